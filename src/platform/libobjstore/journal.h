#pragma once
// The suite's journal, C form. A routine is journalled as: start, its inputs in
// argument order (unnamed), the call mark, its outputs by name, the return value, the
// end. Every function asks the journalling switch itself, so callers that do not
// guard their journal calls record nothing while it is off.

#include <cstddef>
#include <vector>

#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/tag_t.h"

void JOURNAL_routine_start(const char* name);

void JOURNAL_tag_in(tag_t value);
void JOURNAL_integer_in(int value);
void JOURNAL_string_in(const char* value);
void JOURNAL_logical_in(bool value);
void JOURNAL_date_in(date_s value);
void JOURNAL_address_in(const void* value);
void JOURNAL_tag_array_in(int n, const tag_t* values);
void JOURNAL_integer_array_in(int n, const int* values);
void JOURNAL_logical_array_in(int n, const bool* values);
void JOURNAL_string_array_in(int n, const char* const* values);
// n characters; the record stops early at a terminating zero.
void JOURNAL_char_array_in(int n, const char* chars);

void JOURNAL_routine_call();

void JOURNAL_tag_out(const char* name, tag_t value);
void JOURNAL_integer_out(const char* name, int value);
void JOURNAL_string_out(const char* name, const char* value);
void JOURNAL_logical_out(const char* name, bool value);
void JOURNAL_date_out(const char* name, date_s value);
void JOURNAL_tag_array_out(const char* name, int n, const tag_t* values);
void JOURNAL_integer_array_out(const char* name, int n, const int* values);
void JOURNAL_logical_array_out(const char* name, int n, const bool* values);
void JOURNAL_string_array_out(const char* name, int n, const char* const* values);
void JOURNAL_char_array_out(const char* name, int n, const char* chars);
void JOURNAL_date_array_out(const char* name, int n, const date_s* values);
// Announces an output by name before its value is known.
void JOURNAL_output_argument(const char* name);

void JOURNAL_return_value(int value);
void JOURNAL_routine_end();

// Where the journal stands: the records so far, and the items of each one still open. Work
// that is put back whole and run again from its start (a call that came to write after
// another login committed) takes back what its attempt journalled, so that the journal shows
// the work once, as it ran.
struct JOURNAL_position {
    std::size_t records = 0;
    std::vector<std::size_t> openItems;  // the items of each open record, outermost first
};
JOURNAL_position JOURNAL_ask_position();
void JOURNAL_return_to_position(const JOURNAL_position& position);
