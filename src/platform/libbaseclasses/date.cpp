#include "platform/libbaseclasses/date.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/clock.h"
#include "platform/libsysbase/clock_functions.h"
#include "platform/libsysbase/sm.h"

namespace {

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month0) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month0 == 1 && leap(year) ? 29 : kDays[month0];
}

// A date that exists on the calendar, with a four-digit year.
bool valid(const date_s& d) {
    if (d.year < 1 || d.year > 9999 || d.month > 11) return false;
    if (d.day < 1 || d.day > days_in_month(d.year, d.month)) return false;
    return d.hour <= 23 && d.minute <= 59 && d.second <= 59;
}

}  // namespace

bool platform::dates::exists(const date_s& date) { return valid(date); }

date_s platform::dates::from_seconds(std::time_t seconds) {
    std::tm fields{};
    if (!gmtime_r(&seconds, &fields)) return date_s{};
    date_s d;
    d.year = static_cast<short>(fields.tm_year + 1900);
    d.month = static_cast<unsigned char>(fields.tm_mon);
    d.day = static_cast<unsigned char>(fields.tm_mday);
    d.hour = static_cast<unsigned char>(fields.tm_hour);
    d.minute = static_cast<unsigned char>(fields.tm_min);
    d.second = static_cast<unsigned char>(fields.tm_sec);
    return d;
}

std::tm platform::dates::utc_fields(const date_s& date) {
    std::tm fields{};
    fields.tm_year = date.year - 1900;
    fields.tm_mon = date.month;
    fields.tm_mday = date.day;
    fields.tm_hour = date.hour;
    fields.tm_min = date.minute;
    fields.tm_sec = date.second;
    std::tm filled = fields;
    timegm(&filled);  // fills in the weekday and the day of the year
    fields.tm_wday = filled.tm_wday;
    fields.tm_yday = filled.tm_yday;
    return fields;
}

namespace {

// Reads exactly `width` digits at text[at]; false when any is not a digit.
bool digits(const char* text, size_t at, size_t width, int* value) {
    int result = 0;
    for (size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        result = result * 10 + (text[i] - '0');
    }
    *value = result;
    return true;
}

int fail(int code) { return ERROR_store(ERROR_SEVERITY_ERROR, code); }

}  // namespace

Time::Time() : seconds_(platform::clock::now()) {}

Date::Date() : value_(platform::dates::from_seconds(platform::clock::now())) {}

Date::Date(const Time& moment) : value_(platform::dates::from_seconds(moment.seconds())) {}

Date Date::stringAsDate(const char* text) {
    if (!text) return Date(date_s{});
    size_t length = std::strlen(text);
    if (length != 10 && length != 19) return Date(date_s{});
    if (text[4] != '/' || text[7] != '/') return Date(date_s{});
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool ok = digits(text, 0, 4, &year) && digits(text, 5, 2, &month) && digits(text, 8, 2, &day);
    if (ok && length == 19) {
        ok = text[10] == ' ' && text[13] == ':' && text[16] == ':' && digits(text, 11, 2, &hour) &&
             digits(text, 14, 2, &minute) && digits(text, 17, 2, &second);
    }
    if (!ok || month < 1 || month > 12) return Date(date_s{});
    date_s d;
    d.year = static_cast<short>(year);
    d.month = static_cast<unsigned char>(month - 1);
    d.day = static_cast<unsigned char>(day);
    d.hour = static_cast<unsigned char>(hour);
    d.minute = static_cast<unsigned char>(minute);
    d.second = static_cast<unsigned char>(second);
    return Date(valid(d) ? d : date_s{});
}

std::string Date::asString() const {
    if (isNull()) return {};
    const date_s& d = value_;
    // Written digit by digit where every field fits its width, as every date a clock gives
    // does: each action's audit record writes one.
    if (d.year >= 0 && d.year <= 9999 && d.month < 99 && d.day <= 99 && d.hour <= 99 && d.minute <= 99 &&
        d.second <= 99) {
        std::string text = "0000/00/00 00:00:00";
        auto put = [&text](std::size_t at, int value, std::size_t width) {
            for (std::size_t i = width; i-- > 0; value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
        };
        put(0, d.year, 4);
        put(5, d.month + 1, 2);
        put(8, d.day, 2);
        put(11, d.hour, 2);
        put(14, d.minute, 2);
        put(17, d.second, 2);
        return text;
    }
    // Fields out of range still give a bounded text; they never read outside a table.
    char text[64];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", value_.year, value_.month + 1,
                  value_.day, value_.hour, value_.minute, value_.second);
    return text;
}

std::string Date::dateAsString() const { return asString().substr(0, 10); }

std::strong_ordering operator<=>(const Date& a, const Date& b) noexcept {
    return CLOCK_compare_dates(a.value_, b.value_) <=> 0;
}

int DATE_date_to_string(date_s date, const char* format, char** text) {
    if (!text) return fail(platform::codes::kBadDateArgument);
    *text = nullptr;
    if (!format) return fail(platform::codes::kBadDateArgument);
    if (date == date_s{}) {
        *text = SM_string_copy("");
        return *text ? 0 : fail(platform::codes::kNoMemory);
    }
    // strftime reads month and weekday names from tables indexed by the fields, so a
    // field out of range is refused here rather than handed to it.
    if (!valid(date)) return fail(platform::codes::kInvalidDate);

    std::tm fields = platform::dates::utc_fields(date);

    // strftime gives 0 both for "did not fit" and for an empty result; a trailing
    // blank in the format tells the two apart, and is cut off afterwards.
    std::string guarded = std::string(format) + " ";
    std::vector<char> buffer(guarded.size() * 4 + 64);
    size_t written = 0;
    while ((written = std::strftime(buffer.data(), buffer.size(), guarded.c_str(), &fields)) == 0) {
        if (buffer.size() > (1u << 20)) return fail(platform::codes::kBadDateArgument);
        buffer.resize(buffer.size() * 2);
    }
    buffer[written - 1] = '\0';
    *text = SM_string_copy(buffer.data());
    return *text ? 0 : fail(platform::codes::kNoMemory);
}
