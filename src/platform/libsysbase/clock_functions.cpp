/*
 * Wraps the Date class in C-style functions that return 0 or a stored error code, and compares raw
 * dates field by field.
 */
#include "platform/libsysbase/clock_functions.h"

#include <string>

#include "platform/codes.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

int CLOCK_local_decoded_time(date_s* now) {
    if (!now) return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kBadDateArgument);
    *now = Date().value();
    return 0;
}

int CLOCK_compare_dates(date_s a, date_s b) {
    const int left[6] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const int right[6] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    // Fields run from year to second, so the first difference decides: 2024/01/31 is before
    // 2024/02/01 on the month, and the days are not compared.
    for (int i = 0; i < 6; ++i) {
        if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

int CLOCK_get_date_string(date_s date, bool date_only, char** text) {
    if (!text) return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kBadDateArgument);
    const Date value(date);
    // This text lives only until the function returns, hence the SM copy, which the caller owns.
    const std::string written = date_only ? value.dateAsString() : value.asString();
    *text = SM_string_copy(written.c_str());
    if (!*text) return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
    return 0;
}
