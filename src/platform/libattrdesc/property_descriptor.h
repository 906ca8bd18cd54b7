#pragma once
// The description of one property of a business type: its name, value type and limits,
// and whether a stored attribute stands behind it (kind 0) or only the methods registered
// for it (runtime kinds 4 and 5). A descriptor belongs to its type in the open world and
// has a tag of its own, the tag ZELKTYPE_add_runtime_property gives.

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/eim_object.h"

class POMAttributeDefinition;

// Value types of properties.
enum PROP_value_type_e : int {
    PROP_date = 2,
    PROP_double = 3,
    PROP_float = 4,
    PROP_int = 5,
    PROP_logical = 6,
    PROP_string = 8,
    PROP_tag = 10,
};

// Property kinds: a stored attribute, or a runtime property (5: computed, ask only).
enum PROP_kind_e : int {
    PROP_attribute = 0,
    PROP_runtime = 4,
    PROP_computed = 5,
};

class PropertyDescriptor : public EIMObject {
public:
    static int object_class_id;

    PropertyDescriptor(tag_t type, const char* name);
    const char* className() const override { return "PropertyDescriptor"; }
    const int* classId() const override { return &object_class_id; }
    using EIMObject::areYouA;  // keeps the by-name form next to the id form
    bool areYouA(const int* id) const override { return id == &object_class_id || EIMObject::areYouA(id); }

    // The descriptor of a property tag (from PROP_ask_property_by_name) or of a descriptor
    // tag (from ZELKTYPE_add_runtime_property); NOT_OK (kNotAProperty) for any other tag.
    [[nodiscard]] static status_t askPropertyDescriptor(tag_t property, PropertyDescriptor** descriptor);

    tag_t owningType() const { return type_; }
    int kind() const { return kind_; }
    int valueType() const { return value_type_; }
    // 1 for a single value, -1 for a list of any length, n for a list of at most n.
    int maxNumElements() const { return max_elements_; }
    bool isList() const { return max_elements_ != 1; }
    // The longest text a string property takes; 0 when unbounded.
    int maxStringLength() const { return max_length_; }
    bool isReadWrite() const { return read_write_; }
    bool isPseudoFolder() const { return pseudo_folder_; }
    // Registered by a subtype's initialiser with rows it shares with its parent type.
    bool isInherited() const { return inherited_; }
    // The stored attribute behind a kind-0 property, else null.
    const POMAttributeDefinition* attribute() const { return attribute_; }

    [[nodiscard]] status_t setMaxNumElements(int n);
    [[nodiscard]] status_t setReadWrite();
    [[nodiscard]] status_t setPseudoFolder(bool on);

    // Set up by the property framework (tables, runtime properties, stored attributes).
    void describeAttribute(const POMAttributeDefinition* attribute);
    void describeRuntime(int kind, int valueType, int max);
    void markInherited(bool inherited) { inherited_ = inherited; }
    void markReadOnly() { read_write_ = false; }

private:
    tag_t type_;
    int kind_ = PROP_runtime;
    int value_type_ = PROP_string;
    int max_elements_ = 1;
    int max_length_ = 0;
    bool read_write_ = false;
    bool pseudo_folder_ = false;
    bool inherited_ = false;
    const POMAttributeDefinition* attribute_ = nullptr;
};
