#pragma once
// The suite's clock functions. Dates are decoded in UTC, like every date of the
// stand-in (see libbaseclasses/date.h); "now" is the process clock.

#include "platform/libbaseclasses/date_s.h"

// Now, as a date. Returns 0, or a stored code when the output is null.
int CLOCK_local_decoded_time(date_s* now);

// Chronological order: below 0 when a is earlier, 0 when equal, above 0 when later.
// The null date is earlier than every other date.
int CLOCK_compare_dates(date_s a, date_s b);

// The date as a new SM text: "YYYY/MM/DD HH:MM:SS", or "YYYY/MM/DD" when date_only is
// true; empty for the null date. Returns 0, or a stored code (nothing handed out).
[[nodiscard]] int CLOCK_get_date_string(date_s date, bool date_only, char** text);
