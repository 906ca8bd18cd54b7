#pragma once
// One source of "now" for the whole process. Tests fix or advance it through the
// control API, so nothing depends on the real clock.

#include <ctime>

namespace platform::clock {
// Seconds since the epoch: the fixed time when one is set, else the real time.
std::time_t now();
}  // namespace platform::clock
