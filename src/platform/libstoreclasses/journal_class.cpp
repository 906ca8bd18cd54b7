/*
 * Records one routine's run in the journal: the constructor starts a record, the calls in between
 * add inputs, the call mark, outputs and the return value, and the destructor ends it. Each
 * overload turns its argument into a journal value of the matching kind and adds it under the
 * record number kept in record_. A negative number means there is no record, and the adding
 * methods then do nothing.
 */
#include "platform/libstoreclasses/journal_class.h"

#include "platform/libobjstore/journal_records.h"

using namespace platform::journal;

// Items go to this object's own record rather than to the innermost open one: a
// callee that started a routine and failed before ending it must not receive our
// outputs. With no record (journalling was off) an item is not even put into words.

Journal::Journal(int module, const char* routine) : record_(start(module, routine)) {}

// Ending the record here closes it on every way out of the scope, early returns included.
Journal::~Journal() { end(record_); }

// Inputs are added without a name, unlike outputs, so the order of the calls is what tells them
// apart.
void Journal::in(tag_t value) { if (record_ >= 0) add(record_, Event::kInput, nullptr, tag_value(value)); }
void Journal::in(int value) { if (record_ >= 0) add(record_, Event::kInput, nullptr, integer_value(value)); }
void Journal::in(bool value) { if (record_ >= 0) add(record_, Event::kInput, nullptr, logical_value(value)); }
void Journal::in(const char* text) { if (record_ >= 0) add(record_, Event::kInput, nullptr, string_value(text)); }
void Journal::in(const date_s& date) { if (record_ >= 0) add(record_, Event::kInput, nullptr, date_value(date)); }
// Takes pointers that have no closer overload. A lone int pointer lands here and is recorded as an
// address; its contents are recorded only when a count is passed too.
void Journal::in(const void* address) {
    if (record_ >= 0) add(record_, Event::kInput, nullptr, address_value(address));
}
void Journal::in(int n, const tag_t* values) {
    if (record_ >= 0) add(record_, Event::kInput, nullptr, tag_array_value(n, values));
}
void Journal::in(int n, const int* values) {
    if (record_ >= 0) add(record_, Event::kInput, nullptr, integer_array_value(n, values));
}
void Journal::in(int n, const bool* values) {
    if (record_ >= 0) add(record_, Event::kInput, nullptr, logical_array_value(n, values));
}
void Journal::in(int n, const char* const* values) {
    if (record_ >= 0) add(record_, Event::kInput, nullptr, string_array_value(n, values));
}

// Only marks a point in the record, so the event carries an empty value.
void Journal::call() { if (record_ >= 0) add(record_, Event::kCall, nullptr, Value{}); }

void Journal::out(const char* name, tag_t value) {
    if (record_ >= 0) add(record_, Event::kOutput, name, tag_value(value));
}
void Journal::out(const char* name, int value) {
    if (record_ >= 0) add(record_, Event::kOutput, name, integer_value(value));
}
void Journal::out(const char* name, bool value) {
    if (record_ >= 0) add(record_, Event::kOutput, name, logical_value(value));
}
void Journal::out(const char* name, const char* text) {
    if (record_ >= 0) add(record_, Event::kOutput, name, string_value(text));
}
void Journal::out(const char* name, const date_s& date) {
    if (record_ >= 0) add(record_, Event::kOutput, name, date_value(date));
}
void Journal::out(const char* name, int n, const tag_t* values) {
    if (record_ >= 0) add(record_, Event::kOutput, name, tag_array_value(n, values));
}
void Journal::out(const char* name, int n, const int* values) {
    if (record_ >= 0) add(record_, Event::kOutput, name, integer_array_value(n, values));
}
void Journal::out(const char* name, int n, const bool* values) {
    if (record_ >= 0) add(record_, Event::kOutput, name, logical_array_value(n, values));
}
void Journal::out(const char* name, int n, const char* const* values) {
    if (record_ >= 0) add(record_, Event::kOutput, name, string_array_value(n, values));
}
void Journal::out(const char* name, int n, const date_s* values) {
    if (record_ >= 0) add(record_, Event::kOutput, name, date_array_value(n, values));
}

// Adds the value but does not end the record; that is left to the destructor.
void Journal::returnValue(int value) {
    if (record_ >= 0) add(record_, Event::kReturnValue, nullptr, integer_value(value));
}
