#pragma once
// The suite's preference service. A preference is a name with an ordered list of text
// values, defined at one or more scope layers: 4 site, 3 group, 2 role, 1 user. Reads
// follow the process-wide search scope: one layer, or 0 for all layers searched user,
// role, group, site, the first layer that defines the name answering. The scope is 0
// when the process starts; a caller that changes it puts the old one back.
//
// Codes: 1700 the name is not defined in the scope, 1701 no value at that index
// (class form), 1703 the value does not convert. A call that fails stores its code.
// Outputs are zeroed on failure, except the int and logical values, which are left as
// the caller set them. A null output is not written.
//
// Fault switches (platform::control::fail_next_calls): "PREF_ask_search_scope",
// "PREF_set_search_scope" and "PREF_ask_char_value" make those calls store and return the
// code (the scope stays as it was).

#include "platform/libbaseclasses/status.h"

// Always 0: the stand-in needs no set-up.
int PREF_initialize();

int PREF_ask_search_scope(int* scope);
// Scopes outside 0..4 are refused (the scope stays as it was).
int PREF_set_search_scope(int scope);

// The number of values; 0 for a preference defined without values.
int PREF_ask_value_count(const char* name, int* count);
// A new SM copy of the value at index. An index past the end (or negative) gives 0 and
// null, so a caller can read "no value" as an empty setting.
int PREF_ask_char_value(const char* name, int index, char** value);
// All values in one block: one SM_free releases the array and the texts. No values
// give a count of 0 and null.
int PREF_ask_char_values(const char* name, int* count, char*** values);
// The value at index as a decimal integer (surrounding blanks allowed); 1701 when
// there is no value at the index.
int PREF_ask_int_value(const char* name, int index, int* value);
// The value at index as a truth value: "1", "TRUE", "true", "YES", "yes" are true,
// "0", "FALSE", "false", "NO", "no" are false; 1701 when there is no value.
int PREF_ask_logical_value(const char* name, int index, bool* value);

// The class form over the same store and scope.
class Preferences {
public:
    static int searchScope();
    // NOT_OK (code stored) for a scope outside 0..4.
    static status_t searchScope(int scope);

    // Non-zero when the name is defined in the current scope; stores nothing.
    static int exists(const char* name);
    // The stored text of the value, valid until the preference changes; null with 1700
    // (not defined) or 1701 (no value at the index) stored.
    static const char* valueOf(const char* name, int index);
    // As PREF_ask_char_values.
    static status_t valuesOf(const char* name, int* count, char*** values);
    // The first value converted, or the default on any miss; stores nothing.
    static int intValueOf(const char* name, int defaultValue);
    static bool logicalValueOf(const char* name, bool defaultValue);
};
