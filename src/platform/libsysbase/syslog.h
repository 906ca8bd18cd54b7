#pragma once
// The suite's system log and diagnostics. The log is a real stream (an unlinked file in
// the temporary directory) that the control API reads back and clears; the engine may
// also write to it directly through ERROR_ask_system_log_stream().

#include <cstdio>

// Appends exactly the formatted text; no newline is added.
void ERROR_lprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same as ERROR_lprintf.
void ZELK_write_syslog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes the line "NOTE <file>:<line>: <text>"; a newline ends it unless the text
// already ends with one. The error stack is untouched.
void ERROR_note(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Writes "INTERNAL ERROR <file>:<line>: <text>" (newline as for ERROR_note), counts it
// for the tests and returns; it never aborts.
void ERROR_internal(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Pushes (3, code, text) on the error stack, then throws Halvet::Error::Exception with
// the code, the text and the position.
[[noreturn]] void ERROR_raise(const char* file, int line, int code, const char* text);

// The stream of the system log. Never null.
FILE* ERROR_ask_system_log_stream();
FILE* EIM_ask_system_log_stream();
// Prints the error stack newest first: "Error trace back: <n> entries\n", then per
// entry "  #<i> error <code> (severity <s>): <text>\n", i counting from 1 at the top.
void ERROR_trace_back(FILE* stream);
// Writes "JOURNAL EXCEPTION <file>:<line>: error <code>: <text>\n" to the log and hands
// the code and text to the journal recorder's hook when one is installed.
void LM_post_journal_exception(const char* file, int line, int code, const char* text);

// The suite's checking level: 0 unless the control API sets it. At 1 or more some
// callers write extra notes and warnings.
int MACH__checking_level();

// Guards of the earlier release (libwfengine_r9). The suite's handler-based error stack
// is built on exceptions here: a guarded body runs in try/catch and lower layers throw;
// nothing jumps across C++ frames. Setting a handler counts one guard level, cancelling
// it takes the innermost off; the handler and the return point are kept for the record.
struct ERROR_return_point_t {
    int depth = 0;  // the guard depth that this return point opened
};
using ERROR_handler_t = void (*)(int code);
// The suite's default handler. Its work (returning to the saved point) is done by the
// guard's catch; calling it only records the code that ended the guarded body.
void ERROR__default_handler(int code);
// Returns 0 and fills the return point.
int ERROR_set_handler(ERROR_handler_t handler, ERROR_return_point_t& point);
// Takes the innermost guard off; without a guard set it reports an internal error.
void ERROR_cancel_handler();
// Marks the failure that reached the innermost guard as handled.
void ERROR_acknowledge_handled();

namespace platform::syslog {
// The journal recorder (another service) may install a hook for journal exceptions;
// null removes it.
using JournalExceptionHook = void (*)(int code, const char* text);
void set_journal_exception_hook(JournalExceptionHook hook);
}  // namespace platform::syslog
