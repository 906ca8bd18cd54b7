/*
 * Describes single properties and finds a description again from a tag. A descriptor starts with
 * just an owning type and a name; describeAttribute or describeRuntime then sets its kind, value
 * type and limits in one go, and the setters adjust single fields afterwards. Calling either
 * describe method again overwrites what the setters changed, apart from the pseudo-folder flag.
 */
#include "platform/libattrdesc/property_descriptor.h"

#include "platform/codes.h"
#include "platform/libattrdesc/property_registry.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libstoreclasses/pom_class.h"

using platform::store::AttrKind;

// areYouA compares the address of this variable, not its value.
int PropertyDescriptor::object_class_id = 0;

namespace {

int value_type_of(AttrKind kind) {
    switch (kind) {
    case AttrKind::kString: return PROP_string;
    case AttrKind::kInteger: return PROP_int;
    case AttrKind::kLogical: return PROP_logical;
    case AttrKind::kDate: return PROP_date;
    case AttrKind::kTypedTag:
    case AttrKind::kUntypedTag: return PROP_tag;
    }
    // A kind that matches no case above counts as a string.
    return PROP_string;
}

}  // namespace

PropertyDescriptor::PropertyDescriptor(tag_t type, const char* name) : type_(type) { (void)EIMObject::name(name); }

status_t PropertyDescriptor::askPropertyDescriptor(tag_t property, PropertyDescriptor** descriptor) {
    if (!descriptor) {
        ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kBadArgument);
        return status_t::NOT_OK;
    }
    *descriptor = nullptr;
    // Handles come first: a property tag leads to a PropertyHandle, which only points at the
    // descriptor, while a descriptor's own tag leads to the descriptor itself.
    if (auto* handle = platform::props::handle_of(property)) {
        *descriptor = handle->descriptor();
        return status_t::OK;
    }
    if (auto* d = dynamic_cast<PropertyDescriptor*>(EIM_transient_object(property))) {
        *descriptor = d;
        return status_t::OK;
    }
    ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNotAProperty);
    return status_t::NOT_OK;
}

status_t PropertyDescriptor::setMaxNumElements(int n) {
    // -1 means a list of any length, so 0 and anything below -1 are refused and the old limit
    // stays.
    if (n == 0 || n < -1) {
        ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kBadArgument);
        return status_t::NOT_OK;
    }
    max_elements_ = n;
    return status_t::OK;
}

status_t PropertyDescriptor::setReadWrite() {
    read_write_ = true;
    return status_t::OK;
}

status_t PropertyDescriptor::setPseudoFolder(bool on) {
    pseudo_folder_ = on;
    return status_t::OK;
}

// The attribute must not be null. The pointer is kept, so the attribute has to live as long as it
// is used through the descriptor.
void PropertyDescriptor::describeAttribute(const POMAttributeDefinition* attribute) {
    attribute_ = attribute;
    kind_ = PROP_attribute;
    value_type_ = value_type_of(attribute->kind());
    max_elements_ = attribute->isList() ? -1 : 1;
    max_length_ = attribute->kind() == AttrKind::kString ? attribute->maxLength() : 0;
    read_write_ = true;
}

void PropertyDescriptor::describeRuntime(int kind, int valueType, int max) {
    attribute_ = nullptr;
    kind_ = kind;
    value_type_ = valueType;
    // A row's maximum counts characters for a single string and elements otherwise: 1 is
    // one value, -1 a list of any length.
    if (max == -1) {
        max_elements_ = -1;
        max_length_ = 0;
    } else if (valueType == PROP_string) {
        max_elements_ = 1;
        // For a string, max 32 gives one value of at most 32 characters; max 1 gives one value
        // with length 0, meaning unbounded.
        max_length_ = max > 1 ? max : 0;
    } else {
        max_elements_ = max > 1 ? max : 1;
        max_length_ = 0;
    }
    // PROP_runtime starts writable and PROP_computed read-only; add_runtime_property takes the
    // write flag away again.
    read_write_ = kind == PROP_runtime;
}
