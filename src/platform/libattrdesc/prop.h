#pragma once
// Property access. A property of an object is found by name; its tag then serves every
// read and write. Each read or write goes to the method registered for the object's type
// (or the nearest parent type) under the message of the same name ("PROP_ask_value_int",
// ...); without one, a stored attribute answers; a runtime property without a method
// gives kNoPropertyMethod.
//
// Each function returns 0 or a code on the error stack (a method's code is stored again
// when the method left it off the stack). On failure the outputs keep what they held, so
// a method that answers "no value" leaves the caller's value as it was.
// Texts and arrays handed out are the caller's, freed with SM_free. A stored list of texts
// comes packed (one SM_free); a method's answer is handed on as the method made it.

#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/tag_t.h"

class EIMObject;

// The property of that name of the object's type (initialising the type at its first
// use); 38015 when the type has none. The same object and name give the same tag.
int PROP_ask_property_by_name(tag_t object, const char* name, tag_t* property);
// The object behind a tag: the owning object of a property tag, an in-memory object, or a
// persistent object loaded when needed. Tag 0 gives 0 and a null object; a tag that names
// nothing gives the store's code.
int PROP_ask_object(tag_t tag, EIMObject** object);
// The tag of the object a property tag belongs to; kNotAProperty for any other tag.
int PROP_ask_owning_object(tag_t property, tag_t* object);
// The property's value type (2 date, 3 double, 4 float, 5 int, 6 logical, 8 string, 10 tag).
int PROP_ask_value_type(tag_t property, int* valueType);

int PROP_ask_value_string(tag_t property, char** value);
int PROP_ask_value_strings(tag_t property, int* n, char*** values);
int PROP_ask_value_int(tag_t property, int* value);
int PROP_ask_value_logical(tag_t property, bool* value);
int PROP_ask_value_logicals(tag_t property, int* n, bool** values);
int PROP_ask_value_tag(tag_t property, tag_t* value);
int PROP_ask_value_tags(tag_t property, int* n, tag_t** values);
int PROP_ask_value_date(tag_t property, date_s* value);
// A stored integer reads as a double as well.
int PROP_ask_value_double(tag_t property, double* value);
// The stored date behind a property, never its method: a date method reads its own
// attribute this way.
int PROP_get_value_date(tag_t property, date_s* value);

// Writes change the object in memory; it must be new or locked, and the caller saves.
int PROP_set_value_string(tag_t property, const char* value);
int PROP_set_value_strings(tag_t property, int n, const char* const* values);
int PROP_set_value_int(tag_t property, int value);
int PROP_set_value_logical(tag_t property, bool value);
int PROP_set_value_tag(tag_t property, tag_t value);
int PROP_set_value_tags(tag_t property, int n, const tag_t* values);
int PROP_set_value_date(tag_t property, date_s value);

// The value as display text (a new SM text): texts as they are, numbers in decimal,
// logicals "Y" or "N", dates "YYYY/MM/DD HH:MM:SS", objects by name; list elements joined
// with ","; no value gives "".
int PROP_UIF_ask_value(tag_t property, char** text);
