#pragma once
// The property framework's per-world state: each type's descriptors, whether its init
// message ran, and the property tags handed out for (object, property) pairs. The
// property services of the platform use it; not for the engine.

#include <string>
#include <vector>

#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libmodeler/method.h"

namespace platform::props {

// The property of one object, as PROP_ask_property_by_name hands it out: the object, the
// object's type when it was asked (methods are found from there), and the descriptor.
class PropertyHandle : public EIMObject {
public:
    PropertyHandle(tag_t object, tag_t type, PropertyDescriptor* descriptor)
        : object_(object), type_(type), descriptor_(descriptor) {}
    const char* className() const override { return "PropertyHandle"; }
    tag_t object() const { return object_; }
    tag_t type() const { return type_; }
    PropertyDescriptor* descriptor() const { return descriptor_; }

private:
    tag_t object_;
    tag_t type_;
    PropertyDescriptor* descriptor_;
};

bool is_value_type(int valueType);

// Runs the init message for the type at its first use in the world, parents first. A type
// without an init method stays uninitialised, so a method registered later still runs.
[[nodiscard]] status_t ensure_initialized(tag_t type);
// The method for the type (or the nearest parent type that has one), or null.
METHOD_function_t find_method(tag_t type, const char* property, const char* message);
// The type's descriptor of that name (its own, a parent type's, or one made for a stored
// attribute of the type's class), or null.
PropertyDescriptor* find_descriptor(tag_t type, const char* name);
[[nodiscard]] status_t describe(tag_t type, std::vector<PropertyDescriptor*>& out);

// The type's own descriptor of that name, made when missing. A stored-attribute kind takes
// its value type and limits from the class; NOT_OK (code stored) for a bad kind, value
// type or a missing attribute.
[[nodiscard]] status_t declare(tag_t type, const char* name, int kind, int valueType, int max,
                               PropertyDescriptor** out);
[[nodiscard]] status_t add_runtime_property(tag_t type, const char* name, int valueType, PropertyDescriptor** out);
tag_t tag_of(const PropertyDescriptor* descriptor);

// The property tag of an object's property (the same tag each time it is asked).
tag_t handle_for(tag_t object, tag_t type, PropertyDescriptor* descriptor);
// The handle behind a property tag, or null.
PropertyHandle* handle_of(tag_t property);

// The object's name as the services show it: its "object_name", else its "name"
// property, else an in-memory object's own name.
[[nodiscard]] status_t object_name(tag_t object, std::string& name);

// Forgets descriptors, handles and init marks (the world changed).
void forget_world();

}  // namespace platform::props
