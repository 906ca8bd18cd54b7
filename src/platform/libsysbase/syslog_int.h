#pragma once
// Inside view of the system log and the diagnostics switches, for the control API.

#include <string>

namespace platform::syslog {

// Everything written to the log since the process started or the last clear.
std::string text();
void clear();
// Also copy every line written through the log functions to standard error.
void set_mirror(bool on);
int internal_error_count();
void set_checking_level(int level);
// r9 guards: the number of guards set, the failures acknowledged as handled, and the
// code last given to ERROR__default_handler (0 when none).
int guard_depth();
int acknowledged_count();
int last_handled_code();
// Empties the log and puts every switch and counter back to its start value.
void reset();

}  // namespace platform::syslog
