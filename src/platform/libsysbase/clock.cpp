/*
 * Computes the process's time from one shared state: a base, either fixed or real, plus an offset.
 */
#include "platform/libsysbase/clock.h"

#include "platform/control/clock.h"
#include "platform/libbaseclasses/date.h"

namespace {

struct ClockState {
    bool fixed = false;
    std::time_t fixed_at = 0;
    long offset = 0;
};

ClockState state;

}  // namespace

namespace platform::clock {

std::time_t now() {
    std::time_t base = state.fixed ? state.fixed_at : std::time(nullptr);
    // The offset applies to the real time too, so the clock can be advanced without being fixed.
    return base + state.offset;
}

}  // namespace platform::clock

namespace platform::control {

void reset_clock() { state = ClockState{}; }

// Drops any earlier advance: fixed at 1000 and advanced by 60 it reads 1060, fixed again at 500 it
// reads 500.
void fix_clock(std::time_t seconds) { state = ClockState{true, seconds, 0}; }

void fix_clock(const date_s& utc) {
    std::tm fields = platform::dates::utc_fields(utc);
    fix_clock(timegm(&fields));
}

void advance_clock(long seconds) { state.offset += seconds; }

}  // namespace platform::control
