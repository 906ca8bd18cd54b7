#pragma once
// Dates of the suite. "Now" always comes from the process clock (platform::clock), so
// tests fix it. Every date is calendar time in UTC: decoding and encoding never pass
// through the machine's time zone, so a date written on one machine reads back the
// same on another and tests do not depend on TZ.

#include <compare>
#include <ctime>
#include <string>

#include "platform/libbaseclasses/date_s.h"

// A moment taken from the process clock.
class Time {
public:
    Time();  // now
    std::time_t seconds() const noexcept { return seconds_; }

private:
    std::time_t seconds_;
};

class Date {
public:
    Date();  // now
    explicit Date(const date_s& value) noexcept : value_(value) {}
    explicit Date(const Time& moment);

    // Reads "YYYY/MM/DD HH:MM:SS" (or "YYYY/MM/DD", midnight), the text asString writes.
    // Any other text, or a date that does not exist, gives the null date.
    static Date stringAsDate(const char* text);

    const date_s& value() const noexcept { return value_; }
    bool isNull() const noexcept { return value_ == date_s{}; }

    // "YYYY/MM/DD HH:MM:SS": exactly two words. The null date gives an empty text.
    std::string asString() const;
    // The first 10 characters of asString: "YYYY/MM/DD", or empty for the null date.
    std::string dateAsString() const;

    // Chronological; the null date is earlier than every other date.
    friend std::strong_ordering operator<=>(const Date& a, const Date& b) noexcept;
    friend bool operator==(const Date& a, const Date& b) noexcept { return a.value_ == b.value_; }

private:
    date_s value_;
};

namespace platform::dates {
// The UTC date of seconds since the epoch; the null date when out of range.
date_s from_seconds(std::time_t seconds);
// The calendar fields of a UTC date for the C time functions, weekday and day of the
// year filled in.
std::tm utc_fields(const date_s& date);
// Whether the date is one of the calendar (a four-digit year, a day its month has, a
// time of day); the null date is none.
bool exists(const date_s& date);
}  // namespace platform::dates

// Writes the date with a strftime format into a new SM text (the month counts from 0,
// as in date_s). The null date gives an empty text. Returns 0, or a stored code when
// an argument is null or a field is out of range (nothing handed out).
[[nodiscard]] int DATE_date_to_string(date_s date, const char* format, char** text);
