#pragma once
// Control API (types, properties, relations): for tests and fixtures only, never for the
// engine.

#include <string>
#include <vector>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::control {

// Forgets what the type and property services kept for the last world (types made at
// run time, property descriptors, which types were initialised), empties the client
// lists, turns client updates on and methods-in-database off. Registered methods stay:
// classes register them once per process.
void reset_types();

// A business type; a null parent name hangs it under the type of its class (when that is
// another type). 0 or the code.
[[nodiscard]] int create_type(const char* name, const char* className, const char* parentTypeName,
                              tag_t* type = nullptr);
// A relation type (class "ZelkRelation").
[[nodiscard]] int create_relation_type(const char* name, tag_t* type = nullptr);
// Runs the type's init message now (parents first), as its first use would.
[[nodiscard]] int init_type(const char* typeName);

// Client update lists: what the client has been told so far (held entries not included).
struct ClientChange {
    tag_t tag = 0;
    std::string property;  // "" for the object as a whole
};
void set_client_update_enabled(bool on);
std::vector<ClientChange> client_changes();
// The changed tags, each once, in the order of their first entry.
std::vector<tag_t> client_changed_tags();
std::vector<tag_t> client_deleted_tags();
bool client_list_suspended();

// Method maps handed over (BusinessModelingFramework), in hand-over order.
struct MethodMapEntry {
    std::string className;
    std::string message;
    std::string property;  // "" for a method entry
    std::string label;     // "" for a property-method entry
};
void set_methods_in_db(bool on);
std::vector<MethodMapEntry> method_map_entries();

// Sends a property message to an object's property by name, with the message's further
// arguments after the property (the address to fill, or the value; for lists the count
// and the array), as a client of the property framework would. The PROP_ask_value_* and
// PROP_set_value_* messages are known; any other gives kNoPropertyMethod.
[[nodiscard]] int invoke_property_message(tag_t object, const char* property, const char* message, ...);

}  // namespace platform::control
