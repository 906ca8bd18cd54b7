#pragma once
// Control API (errors): for tests and fixtures only, never for the engine.
// The error stack, the message catalogue, the system log and the diagnostics switches.

#include <string>
#include <vector>

namespace platform::control {

// Empties the error stack and drops its marks, empties the system log, sets the
// checking level to 0, zeroes the diagnostics counters and drops added catalogue texts.
void reset_errors();

struct StoredError {
    int severity = 0;
    int code = 0;
    // The texts as stored; a null text before a given one reads as "".
    std::vector<std::string> texts;
    bool chain_start = false;
};
// The error stack, oldest first.
std::vector<StoredError> error_stack();
// The codes only, oldest first.
std::vector<int> error_codes();
// The number of entries beneath each protect mark that is set, outermost first.
std::vector<int> protect_mark_depths();

// Everything written to the system log since the start or the last clear.
std::string system_log();
void clear_system_log();
// Copies every log line to standard error as well (for debugging a test).
void mirror_system_log(bool on);

// Internal errors reported through ERROR_internal since the last reset.
int internal_error_count();
void set_checking_level(int level);

// r9 guards: guards set and not cancelled; failures acknowledged as handled.
int error_guard_depth();
int acknowledged_error_count();

// Adds or replaces the catalogue text of a code (%1..%7 stand for the stored texts).
void add_error_text(int code, const std::string& text);

}  // namespace platform::control
