#pragma once
// The method registry of the type framework: a function registered for a business type
// by name and a message ("ZELKTYPE_init_intl_props", "PROP_ask_value_tags", ...), either
// for the type as a whole or for one of its properties. A subtype inherits every method
// of its parent types; its own registration of the same message wins.
//
// Registrations live for the process, not for one world: a class registers its methods
// once, however many worlds the tests open, so the registry must outlive a world reset.
// What an init message builds (property descriptors) belongs to the world and is built
// again when a fresh world first uses the type.

#include <cstdarg>

#include "platform/libbaseclasses/tag_t.h"

// The message a method receives. For a type message (the init message) the object is the
// type and the property is 0; for a property message the object is the object whose
// property is asked or set and the property is the property's tag.
struct METHOD_message_s {
    tag_t object_tag;
    tag_t prop_tag;
    const char* method_name;
};

// A method: the message and the message's further arguments. The init message passes the
// type's tag. A property message passes the property's tag, then the address to fill (ask)
// or the value (set); list messages pass a count and an array instead of the one value.
// Logicals set by value arrive promoted to int (read them with va_arg(args, int)).
using METHOD_function_t = int (*)(METHOD_message_s* message, va_list args);

// The message a type's property initialiser is registered under; the type framework sends
// it once per type (and per subtype) at the type's first use in a world.
inline constexpr const char* METHOD_INIT_PROPS_MESSAGE = "ZELKTYPE_init_intl_props";

// Registers fn for the type and message. 0 and a new method id, or 36003 (stored) when
// that type already has a method for that message; a null or empty name or a null
// function stores kBadArgument. `reserved` is 0.
int METHOD_register_method(const char* typeName, const char* message, METHOD_function_t fn,
                           const void* reserved, int* id);

// The same for one property of the type.
int METHOD_register_prop_method(const char* typeName, const char* property, const char* message,
                                METHOD_function_t fn, const void* reserved, int* id);
