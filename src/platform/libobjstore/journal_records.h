#pragma once
// The journal recorder behind the JOURNAL_ functions and the Journal class: an
// in-memory list of records that the control API reads. Not for the engine, which
// journals through libobjstore/journal.h and libstoreclasses/journal_class.h.

#include <string>
#include <vector>

#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/tag_t.h"

namespace platform::journal {

enum class Event {
    kInput,           // an unnamed input, in argument order
    kCall,            // the inputs are complete; the routine's work starts
    kOutputArgument,  // an output announced by name before its value is known
    kOutput,          // a named output
    kReturnValue,
    kException,  // a journal exception posted to the system log while the routine ran
};

enum class Type {
    kNone,  // the call mark and announced outputs carry no value
    kTag,
    kInteger,
    kString,
    kLogical,
    kDate,
    kAddress,
    kTagArray,
    kIntegerArray,
    kLogicalArray,
    kStringArray,
    kCharArray,
    kDateArray,
};

// A value as the journal writes it: tags and integers in decimal, logicals as
// true/false, texts as given ("(null)" for none), dates as "YYYY/MM/DD HH:MM:SS"
// (empty for the null date), arrays as "[a, b]".
struct Value {
    Type type = Type::kNone;
    std::string text;
};

struct Item {
    Event event;
    Type type;
    std::string name;  // empty for inputs, the call mark and the return value
    std::string value;
};

struct Record {
    long id = 0;
    int module = 0;  // 0 for routines started through the C form, which names none
    std::string routine;
    int depth = 0;  // how many routines were open when this one started
    std::vector<Item> items;  // in the order they were recorded
    bool ended = false;
};

Value tag_value(tag_t tag);
Value integer_value(int value);
Value string_value(const char* text);
Value logical_value(bool value);
Value date_value(const date_s& date);
Value address_value(const void* address);
Value tag_array_value(int n, const tag_t* values);
Value integer_array_value(int n, const int* values);
Value logical_array_value(int n, const bool* values);
Value string_array_value(int n, const char* const* values);
Value char_array_value(int n, const char* chars);
Value date_array_value(int n, const date_s* values);

// Starts a record while journalling is on and gives its id; -1 (nothing started) when off.
long start(int module, const char* routine);
// The innermost open record, -1 when none is open.
long innermost();
// Adds an item to an open record while journalling is on; ignored for -1 or a record
// that has ended.
void add(long record, Event event, const char* name, const Value& value);
// Ends an open record. Routines started inside it and never ended are closed with it
// (they keep ended == false). Closing writes nothing new, so it also works after the
// switch went off, which keeps the nesting of later records right.
void end(long record);

}  // namespace platform::journal
