#pragma once
// Property tables: a class registers its properties and their methods for a business type
// as one static table of rows.

#include "platform/libbaseclasses/tag_t.h"
#include "platform/libmodeler/method.h"

// One method of a row: {message, function, 0}. A row's list ends with a null message.
struct PROPUTILS_method_s {
    const char* message;
    METHOD_function_t function;
    const void* reserved;
};

// One row: the property name; its methods; the kind (0 a stored attribute, whose value
// type and limits come from the attribute, or 4/5 a runtime property); the value type (2
// date, 5 int, 6 logical, 8 string, 10 tag; 0 in kind-0 rows); the maximum (1 one value,
// -1 a list, n a string of at most n characters; 0 in kind-0 rows).
struct PROPUTILS_prop_row_s {
    const char* name;
    const PROPUTILS_method_s* methods;
    int kind;
    int value_type;
    int max;
};

// Declares each row's property on the type and registers its methods for the type's name.
// `subtype` says that the type is a subtype registering rows it shares with its parent
// type; its descriptors carry the mark (PropertyDescriptor::isInherited). Registering a
// table again replaces what it registered before, so an initialiser that runs again in a
// fresh world succeeds.
// Every row is checked before any is registered: 0, or a stored code (kBadPropertyRow,
// kNoAttributeForRow, kUnknownType, kBadArgument) with nothing registered.
int PROPUTILS_register_prop_methods(tag_t type, const PROPUTILS_prop_row_s* table, int rows, bool subtype = false);
