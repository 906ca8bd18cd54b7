#include "platform/libstoreclasses/journal_class.h"

#include "platform/libobjstore/journal_records.h"

using namespace platform::journal;

// Items go to this object's own record rather than to the innermost open one: a
// callee that started a routine and failed before ending it must not receive our
// outputs.

Journal::Journal(int module, const char* routine) : record_(start(module, routine)) {}

Journal::~Journal() { end(record_); }

void Journal::in(tag_t value) { add(record_, Event::kInput, nullptr, tag_value(value)); }
void Journal::in(int value) { add(record_, Event::kInput, nullptr, integer_value(value)); }
void Journal::in(bool value) { add(record_, Event::kInput, nullptr, logical_value(value)); }
void Journal::in(const char* text) { add(record_, Event::kInput, nullptr, string_value(text)); }
void Journal::in(const date_s& date) { add(record_, Event::kInput, nullptr, date_value(date)); }
void Journal::in(const void* address) {
    add(record_, Event::kInput, nullptr, address_value(address));
}
void Journal::in(int n, const tag_t* values) {
    add(record_, Event::kInput, nullptr, tag_array_value(n, values));
}
void Journal::in(int n, const int* values) {
    add(record_, Event::kInput, nullptr, integer_array_value(n, values));
}
void Journal::in(int n, const bool* values) {
    add(record_, Event::kInput, nullptr, logical_array_value(n, values));
}
void Journal::in(int n, const char* const* values) {
    add(record_, Event::kInput, nullptr, string_array_value(n, values));
}

void Journal::call() { add(record_, Event::kCall, nullptr, Value{}); }

void Journal::out(const char* name, tag_t value) { add(record_, Event::kOutput, name, tag_value(value)); }
void Journal::out(const char* name, int value) {
    add(record_, Event::kOutput, name, integer_value(value));
}
void Journal::out(const char* name, bool value) {
    add(record_, Event::kOutput, name, logical_value(value));
}
void Journal::out(const char* name, const char* text) {
    add(record_, Event::kOutput, name, string_value(text));
}
void Journal::out(const char* name, const date_s& date) {
    add(record_, Event::kOutput, name, date_value(date));
}
void Journal::out(const char* name, int n, const tag_t* values) {
    add(record_, Event::kOutput, name, tag_array_value(n, values));
}
void Journal::out(const char* name, int n, const int* values) {
    add(record_, Event::kOutput, name, integer_array_value(n, values));
}
void Journal::out(const char* name, int n, const bool* values) {
    add(record_, Event::kOutput, name, logical_array_value(n, values));
}
void Journal::out(const char* name, int n, const char* const* values) {
    add(record_, Event::kOutput, name, string_array_value(n, values));
}
void Journal::out(const char* name, int n, const date_s* values) {
    add(record_, Event::kOutput, name, date_array_value(n, values));
}

void Journal::returnValue(int value) {
    add(record_, Event::kReturnValue, nullptr, integer_value(value));
}
