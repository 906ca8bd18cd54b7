#pragma once
// The process environment: the one door through which the platform and the engine read
// and set environment variables. Names are case-sensitive, except in the %NAME%
// expansion, which follows the Windows habit of the command texts it expands.

#include <cstddef>
#include <string>
#include <string_view>

// The value, or null when unset. The text belongs to the environment: not freed, and
// valid until the variable is next set.
const char* ZELK_getenv(const char* name);
const char* SS_getenv(const char* name);

// Size of the buffer that the two-argument SS_getenv writes into, terminator included.
inline constexpr std::size_t SS_GETENV_BUFFER_SIZE = 256;
// Copies the value into buffer (at most SS_GETENV_BUFFER_SIZE - 1 characters, always
// terminated); the empty text when unset. Returns buffer.
char* SS_getenv(const char* name, char* buffer);

// Sets a variable for this process and the programs it starts. Returns 0, or stores
// and returns 990002 (bad name) or 990003 (the environment refused it). A null value
// sets the empty text.
int SS_setenv(const char* name, const char* value);

// The process id, 0 when it cannot be had.
int SS_getpid();

namespace platform::env {

// The value of the variable whose name matches case-insensitively; an exact match
// wins, else the alphabetically first of the matches. Null when none.
const char* get_ignoring_case(std::string_view name);

// Expands every %NAME% (NAME: a letter or "_", then letters, digits or "_") with the
// value found by get_ignoring_case; a reference to an unset variable stays as written.
// In every blank-separated word that held a reference, "\" becomes "/": those words
// are the Windows paths of the Parts ("%ZELK_BIN%\vz_mail_smtp").
std::string expand_percent_names(std::string_view text);

}  // namespace platform::env
