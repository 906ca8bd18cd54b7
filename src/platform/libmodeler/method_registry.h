#pragma once
// The method registry as the type and property frameworks use it. Not for the engine.

#include <string>

#include "platform/libmodeler/method.h"

namespace platform::methods {

// The function registered for exactly this type name, property ("" for a type message)
// and message, or null. Inheritance is the caller's walk over the type chain.
METHOD_function_t find(const char* typeName, const char* property, const char* message);

// Registers without complaint: a property table registered again for a type (or for a
// subtype with the same rows) replaces what it registered before. Gives the method id.
int install(const char* typeName, const char* property, const char* message, METHOD_function_t fn);

// Calls a method with the message's further arguments.
int invoke(METHOD_function_t fn, METHOD_message_s* message, ...);

}  // namespace platform::methods
