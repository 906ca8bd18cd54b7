/*
 * Checks the clock services and the date texts against a clock the tests can fix, advance and
 * reset. Date, Time and the CLOCK_ call are read under the same fixed time and must agree.
 * Formatting and parsing are checked against literal texts and against each other, and the failure
 * cases look at the returned code, the cleared output and the stored error together. Clock and
 * error store are shared by the tests, so the fixture resets them around each one.
 */
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "platform/codes.h"
#include "platform/control/clock.h"
#include "platform/control/errors.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/clock.h"
#include "platform/libsysbase/clock_functions.h"
#include "platform/libsysbase/sm.h"

namespace {

// Month counts from 0.
date_s make_date(int year, int month0, int day, int hour = 0, int minute = 0, int second = 0) {
    date_s d;
    // The casts narrow without a check. The out-of-range cases below depend on their values still
    // fitting: up to 255 in the byte fields, 10000 and -5 in the short year.
    d.year = static_cast<short>(year);
    d.month = static_cast<unsigned char>(month0);
    d.day = static_cast<unsigned char>(day);
    d.hour = static_cast<unsigned char>(hour);
    d.minute = static_cast<unsigned char>(minute);
    d.second = static_cast<unsigned char>(second);
    return d;
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::control::reset_clock();
        platform::control::reset_errors();
    }
    // A fixed clock left behind would also be seen by tests outside this fixture.
    void TearDown() override { platform::control::reset_clock(); }
};

TEST_F(ClockTest, EveryNowFollowsTheFixedClock) {
    platform::control::fix_clock(make_date(2024, 1, 29, 23, 59, 30));  // 2024/02/29 23:59:30 UTC

    EXPECT_EQ(Date().asString(), "2024/02/29 23:59:30");
    EXPECT_EQ(Date(Time()).asString(), "2024/02/29 23:59:30");
    date_s now{};
    EXPECT_EQ(CLOCK_local_decoded_time(&now), 0);
    EXPECT_EQ(now, make_date(2024, 1, 29, 23, 59, 30));

    // 23:59:30 plus 45 seconds is 00:00:15 of the next day. 2024 is a leap year, so the day after
    // February 29 is March 1.
    platform::control::advance_clock(45);  // over midnight into March
    EXPECT_EQ(Date().asString(), "2024/03/01 00:00:15");
    EXPECT_EQ(Time().seconds() - platform::clock::now(), 0);

    // The braced time_t picks the overload that takes seconds since the epoch, not the one that
    // takes decoded fields.
    platform::control::fix_clock(std::time_t{0});
    EXPECT_EQ(Date().asString(), "1970/01/01 00:00:00");
}

// Every date is written as year/month/day hour:minute:second, each field zero-padded
// to its width, also at the edges of the widths and past them.
TEST_F(ClockTest, DatesAreWrittenFieldByFieldAlsoOutOfRange) {
    // Widths are minimums, so a longer value widens the text and is not cut: year 10000 takes five
    // characters. The month is written plus one, so 98 gives 99 and 99 gives 100. A minus sign
    // counts toward the width, so -5 becomes -005.
    const struct {
        date_s date;
        const char* text;
    } cases[] = {
        {make_date(2023, 5, 4, 9, 5, 7), "2023/06/04 09:05:07"},
        {make_date(1, 0, 1, 0, 0, 0), "0001/01/01 00:00:00"},
        {make_date(9999, 11, 31, 23, 59, 59), "9999/12/31 23:59:59"},
        {make_date(0, 98, 99, 99, 99, 99), "0000/99/99 99:99:99"},
        {make_date(10000, 0, 1, 0, 0, 0), "10000/01/01 00:00:00"},
        {make_date(-5, 0, 1, 0, 0, 0), "-005/01/01 00:00:00"},
        {make_date(2023, 99, 1, 0, 0, 0), "2023/100/01 00:00:00"},
        {make_date(2023, 0, 255, 100, 0, 255), "2023/01/255 100:00:255"},
    };
    for (const auto& c : cases) EXPECT_EQ(Date(c.date).asString(), c.text);
}

TEST_F(ClockTest, ResetReturnsToTheRealClock) {
    platform::control::fix_clock(std::time_t{86400});
    platform::control::advance_clock(10);
    platform::control::reset_clock();
    // Taken before now() is read, so now() should not lie earlier. The second below allows for the
    // two sources rounding differently, the five above for a slow run.
    std::time_t real = std::time(nullptr);
    EXPECT_LE(real - 1, platform::clock::now());
    EXPECT_LE(platform::clock::now(), real + 5);
}

TEST_F(ClockTest, DateTextRoundTrips) {
    const date_s dates[] = {
        make_date(2024, 1, 29, 23, 59, 59), make_date(1999, 11, 31, 0, 0, 0),
        make_date(1, 0, 1, 0, 0, 1),        make_date(9999, 11, 31, 23, 59, 59),
        make_date(2023, 6, 4, 9, 5, 7),
    };
    for (const auto& d : dates) {
        std::string text = Date(d).asString();
        // Ten characters of date, one space and eight of time make 19, which puts the space at
        // index 10.
        ASSERT_EQ(text.size(), 19u) << text;
        EXPECT_EQ(text.find(' '), 10u) << "two words: " << text;
        EXPECT_EQ(Date::stringAsDate(text.c_str()).value(), d) << text;

        std::string day = Date(d).dateAsString();
        EXPECT_EQ(day, text.substr(0, 10));
        // A text without a time reads as the start of its day, so the expected value keeps the
        // date and zeroes the time fields.
        date_s midnight = d;
        midnight.hour = midnight.minute = midnight.second = 0;
        EXPECT_EQ(Date::stringAsDate(day.c_str()).value(), midnight) << day;
    }
    // A round trip can't notice the same month error made in both writing and reading, since the
    // two cancel out. This literal pins the offset: month 6 is written 07.
    EXPECT_EQ(Date(make_date(2023, 6, 4, 9, 5, 7)).asString(), "2023/07/04 09:05:07");
}

TEST_F(ClockTest, TextThatIsNotADateReadsAsTheNullDate) {
    // Parsing is strict: a field out of range, a missing zero, another separator, a partial time,
    // or extra characters before or after turn the whole text into the null date. An empty text
    // and a null pointer end the same way.
    const char* texts[] = {
        "",
        nullptr,
        "2024/13/01 00:00:00",  // month 13
        "2023/02/29 00:00:00",  // not a leap year
        "2024/04/31 10:00:00",
        "2024/01/01 24:00:00",
        "2024/1/01 00:00:00",
        "2024-01-01 00:00:00",
        "2024/01/01T00:00:00",
        "2024/01/01 00:00:00x",
        "2024/01/01 00:00",
        " 2024/01/01",
        "0000/01/01",
    };
    for (const char* text : texts) {
        EXPECT_TRUE(Date::stringAsDate(text).isNull()) << (text ? text : "(null)");
    }
}

TEST_F(ClockTest, NullDateHasEmptyTexts) {
    const Date null_date{date_s{}};
    EXPECT_EQ(null_date.asString(), "");
    EXPECT_EQ(null_date.dateAsString(), "");

    // Both forms must hand out a real empty text, not a null pointer, and the caller frees it like
    // any other.
    for (bool date_only : {false, true}) {
        char* text = nullptr;
        ASSERT_EQ(CLOCK_get_date_string(date_s{}, date_only, &text), 0);
        EXPECT_STREQ(text, "");
        SM_free(text);
    }
    char* text = nullptr;
    ASSERT_EQ(DATE_date_to_string(date_s{}, "%Y/%m/%d", &text), 0);
    EXPECT_STREQ(text, "");
    SM_free(text);
}

TEST_F(ClockTest, ClockDateStringGivesDateAndTimeOrDateOnly) {
    const date_s d = make_date(2025, 0, 2, 3, 4, 5);
    char* full = nullptr;
    char* day = nullptr;
    ASSERT_EQ(CLOCK_get_date_string(d, false, &full), 0);
    ASSERT_EQ(CLOCK_get_date_string(d, true, &day), 0);
    EXPECT_STREQ(full, "2025/01/02 03:04:05");
    EXPECT_STREQ(day, "2025/01/02");
    SM_free(full);
    SM_free(day);
}

TEST_F(ClockTest, DateToStringFormatsTheFields) {
    // The struct holds no weekday or day of the year, so %a and %j must be derived from the date:
    // 31 days of January plus 29 make day 060.
    const date_s d = make_date(2024, 1, 29, 7, 8, 9);  // a Thursday
    struct Case {
        const char* format;
        const char* expected;
    };
    const Case cases[] = {
        {"%Y/%m/%d %H:%M:%S", "2024/02/29 07:08:09"},  // month 1 is February
        {"%d", "29"},
        {"%Y", "2024"},
        {"%a %b %j", "Thu Feb 060"},  // weekday and day of the year are filled in
        {"", ""},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        char* text = nullptr;
        ASSERT_EQ(DATE_date_to_string(d, c.format, &text), 0) << c.format;
        EXPECT_STREQ(text, c.expected) << c.format;
        SM_free(text);
    }

    // A long result is not cut off.
    std::string many(300, 'x');
    // The year goes last, so a result cut short anywhere would lose it. The full text has 304
    // characters.
    many += "%Y";
    char* text = nullptr;
    ASSERT_EQ(DATE_date_to_string(d, many.c_str(), &text), 0);
    EXPECT_EQ(std::string(text), std::string(300, 'x') + "2024");
    SM_free(text);
}

TEST_F(ClockTest, DateToStringRefusesBadInput) {
    // Gives text a non-null start value, so that the null check below proves a failed call clears
    // the output.
    char stale[1];
    struct Case {
        const char* what;
        date_s date;
        const char* format;
        int code;
    };
    const Case cases[] = {
        {"month 12", make_date(2024, 12, 1), "%b", platform::codes::kInvalidDate},
        {"month 255", make_date(2024, 255, 1), "%B", platform::codes::kInvalidDate},
        {"day 0", make_date(2024, 0, 0, 1), "%d", platform::codes::kInvalidDate},
        {"February 30", make_date(2024, 1, 30), "%d", platform::codes::kInvalidDate},
        {"hour 24", make_date(2024, 0, 1, 24), "%H", platform::codes::kInvalidDate},
        {"null format", make_date(2024, 0, 1), nullptr, platform::codes::kBadDateArgument},
    };
    for (const auto& c : cases) {
        // Several cases expect the same code. Without this reset, an error stored by the previous
        // case could pass for this one's.
        platform::control::reset_errors();
        char* text = stale;
        EXPECT_EQ(DATE_date_to_string(c.date, c.format, &text), c.code) << c.what;
        EXPECT_EQ(text, nullptr) << c.what;
        EXPECT_EQ(ERROR_store_ask_last_ifail(), c.code) << c.what;
    }
    // With no output pointer there is nothing to clear, so just the code is checked.
    EXPECT_EQ(DATE_date_to_string(make_date(2024, 0, 1), "%Y", nullptr), platform::codes::kBadDateArgument);
    EXPECT_EQ(CLOCK_local_decoded_time(nullptr), platform::codes::kBadDateArgument);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kBadDateArgument);
}

TEST_F(ClockTest, DatesCompareChronologically) {
    const date_s null_date{};
    struct Case {
        date_s a, b;
        int sign;
    };
    // Each row differs from its neighbour date in a way that tests the rank of the fields: a later
    // year beats a larger month, day and time, and February 1 comes after January 31. The null
    // date sorts before year 1.
    const Case cases[] = {
        {make_date(2024, 0, 1), make_date(2024, 0, 1), 0},
        {make_date(2023, 11, 31, 23, 59, 59), make_date(2024, 0, 1), -1},
        {make_date(2024, 1, 1), make_date(2024, 0, 31), 1},  // month outranks day
        {make_date(2024, 0, 1, 0, 0, 1), make_date(2024, 0, 1, 0, 0, 0), 1},
        {null_date, make_date(1, 0, 1), -1},
    };
    // Only the sign of the comparison matters, not its size: a result of -20 becomes 0 - 1 = -1.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(CLOCK_compare_dates(c.a, c.b)), c.sign);
        // Swapping the arguments must flip the sign, and the <= of Date must agree with the same
        // order.
        EXPECT_EQ(sign(CLOCK_compare_dates(c.b, c.a)), -c.sign);
        EXPECT_EQ(Date(c.a) <= Date(c.b), c.sign <= 0);
    }
}

}  // namespace
