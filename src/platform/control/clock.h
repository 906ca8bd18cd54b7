#pragma once
// Control API (clock): for tests and fixtures only, never for the engine.

#include <ctime>

#include "platform/libbaseclasses/date_s.h"

namespace platform::control {
// Back to the real clock, with no offset.
void reset_clock();
// From now on "now" is this moment (seconds since the epoch) until the clock is
// advanced or reset.
void fix_clock(std::time_t seconds);
// The same, given as a date in UTC (the month counts from 0).
void fix_clock(const date_s& utc);
// Moves "now" by the given seconds (negative goes back); on the real clock this is an
// offset that stays until the clock is fixed or reset.
void advance_clock(long seconds);
}  // namespace platform::control
