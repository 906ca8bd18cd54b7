#pragma once
// The suite's error stack: one process-wide list of entries (severity, code, up to
// seven texts, chain-start flag) and a stack of protect marks. The EMH_ forms of
// libzelk are views of the same stack.

#include <cstdio>

// Severities. 100 is only ever compared by callers, never stored.
inline constexpr int ERROR_SEVERITY_NOTE = 1;
inline constexpr int ERROR_SEVERITY_WARNING = 2;
inline constexpr int ERROR_SEVERITY_ERROR = 3;
inline constexpr int ERROR_SEVERITY_WRONG_ARGUMENT_NAME = 4;

// Pushes an entry; returns the code. A null text ends nothing: t3 may be given with
// t2 null, which then reads as the empty text.
int ERROR_store(int severity, int code, const char* t1 = nullptr, const char* t2 = nullptr,
                const char* t3 = nullptr, const char* t4 = nullptr, const char* t5 = nullptr,
                const char* t6 = nullptr, const char* t7 = nullptr);
// Pushes an entry that starts a chain of related errors; otherwise as ERROR_store.
int ERROR_store_initial_error(int severity, int code, const char* t1 = nullptr,
                              const char* t2 = nullptr, const char* t3 = nullptr,
                              const char* t4 = nullptr, const char* t5 = nullptr,
                              const char* t6 = nullptr, const char* t7 = nullptr);
// Inserts beneath the top entry, or pushes when the stack is empty; returns the code.
int ERROR_store_before_latest(int severity, int code, const char* text = nullptr);

// A failure whose cause was stored first, at `index` (0 = the oldest entry): the cause
// goes back on top, over what the steps that failed after it stored, which stay beneath it
// in their order, so that the answer read from the top is the cause. Returns its code; 0,
// with nothing moved, when the stack holds no entry at `index`.
int ERROR_store_keep_on_top(int index);
// Where the entry stored first of those at `from` or above whose code `matches` stands
// now: the order in time, not the place, which ERROR_store_keep_on_top and
// ERROR_store_before_latest change. -1 when none matches.
int ERROR_store_first_stored(int from, bool (*matches)(int code));

// The top code, 0 when the stack is empty; protect marks hide nothing.
int ERROR_store_ask_last_ifail();
// All entries, oldest first; returns 0. The arrays belong to the stack and stay valid
// until it next changes. texts[i] is the first text of entry i, or null. With null array
// pointers only the count is given.
int ERROR_store_ask(int* n, const int** severities, const int** codes, const char* const** texts);
// True when an entry with that code is anywhere on the stack.
bool ERROR_store_ask_had_error(int code);
// Removes the most recent entry with that code, wherever it stands (nothing when none
// has it); the form without a code pops the top. Marks hide nothing here either.
void ERROR_store_forget_last_error(int code);
void ERROR_store_forget_last_error();
// Drops the entries above the innermost protect mark, all of them when there is none.
void ERROR_store_clear();

// Protect marks. Setting one returns 0 and gives its number (when `mark` is not null);
// numbers are not reused until the control API resets the stack. Clearing a mark
// drops the mark only: the entries stored inside it stay. The form without a number
// clears the innermost mark. Clearing an outer mark while inner ones are still set
// drops those too and reports an internal error; so does an unknown number (nothing
// else happens then). The file and line are the caller's, kept for nothing here.
int ERROR_store__set_protect_mark(int* mark, const char* file, int line);
int ERROR_store__set_protect_mark(const char* file, int line);
int ERROR_store_set_protect_mark(int* mark, const char* file, int line);
int ERROR_store_set_protect_mark(const char* file, int line);
void ERROR_store_clear_protect_mark(int mark);
void ERROR_store_clear_protect_mark();

// Prints every entry, oldest first, with its text from the message catalogue:
//   "Error stack: <n> entries\n", then per entry (i from 1)
//   "  [<i>] severity <s>, error <code>: <text>\n", with " (chain start)" after the
// code of an entry that starts a chain. A code the catalogue does not know prints as
// "error <code>" followed by its stored texts: " [<t1> | <t2>]".
void ERROR_store_print(FILE* stream);
