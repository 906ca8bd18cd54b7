#include "platform/libzelkcore/type.h"

#include <cstring>

#include "platform/codes.h"
#include "platform/libattrdesc/property_registry.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/type_store.h"

namespace codes = platform::codes;
using platform::types::TypeInfo;

int ZelkType::object_class_id = 0;

namespace {

// The object layer names an object's type through this hook (it lies below the type
// service); installed once, when the library is loaded, so every world has it.
[[maybe_unused]] const bool g_namer_installed = [] {
    platform::store::install_type_namer([](tag_t type, std::string* name) {
        return ZelkType::askName(type, *name).ok();
    });
    return true;
}();

}  // namespace

ZelkType::ZelkType() : type_name_(platform::types::kMaxNameLength), type_class_(platform::types::kMaxNameLength) {
    bindHolders(pomClassName(),
                {{&type_name_, "type_name"}, {&type_class_, "type_class"}, {&parent_type_, "parent_type"}});
}

bool ZelkType::areYouA(const int* id) const { return id == &object_class_id || POMAppObject::areYouA(id); }

status_t ZelkType::initialize(const char* name, const char* cls, tag_t parent) {
    status_t st = type_name_.assign(name);
    if (st.ok()) st = type_class_.assign(cls);
    if (st.ok()) st = parent_type_.assign(parent);
    return st;
}

std::string ZelkType::typeName() const {
    std::string text;
    (void)type_name_.getValue(text);
    return text;
}

std::string ZelkType::typeClassName() const {
    std::string text;
    (void)type_class_.getValue(text);
    return text;
}

tag_t ZelkType::parentType() const {
    tag_t parent = 0;
    (void)parent_type_.getValue(&parent);
    return parent;
}

tag_t ZelkType::fixedType(const char* name) { return platform::types::fixed_type(name); }

status_t ZelkType::findType(const char* name, const char* cls, tag_t* type) {
    if (!type) {
        ERROR_store(ERROR_SEVERITY_ERROR, codes::kBadArgument);
        return status_t::NOT_OK;
    }
    return platform::types::find(name, cls, type);
}

status_t ZelkType::askName(tag_t type, std::string& name) { return platform::types::name_of(type, &name); }

status_t ZelkType::askName(tag_t type, char** name) {
    std::string text;
    if (!name || !askName(type, text).ok()) {
        if (!name) ERROR_store(ERROR_SEVERITY_ERROR, codes::kBadArgument);
        return status_t::NOT_OK;
    }
    *name = SM_string_copy(text.c_str());
    if (*name) return status_t::OK;
    ERROR_store(ERROR_SEVERITY_ERROR, codes::kNoMemory);
    return status_t::NOT_OK;
}

status_t ZelkType::describe(tag_t type, std::vector<PropertyDescriptor*>& descriptors) {
    return platform::props::describe(type, descriptors);
}

// ---- C forms ----

namespace {

int code_of(status_t st) {
    if (st.ok()) return 0;
    int code = ERROR_store_ask_last_ifail();
    return code != 0 ? code : ERROR_store(ERROR_SEVERITY_ERROR, codes::kUnknownType);
}

int bad_argument() { return ERROR_store(ERROR_SEVERITY_ERROR, codes::kBadArgument); }

// A name into the caller's buffer of 33: the stored names are at most 32 characters, and
// the copy is bounded all the same.
int copy_name(const std::string& text, char* buffer) {
    std::strncpy(buffer, text.c_str(), platform::types::kMaxNameLength);
    buffer[platform::types::kMaxNameLength] = '\0';
    return 0;
}

int copy_name(const std::string& text, char** out) {
    *out = SM_string_copy(text.c_str());
    return *out ? 0 : ERROR_store(ERROR_SEVERITY_ERROR, codes::kNoMemory);
}

template <typename Out>
int ask_field(tag_t type, Out out, std::string TypeInfo::*field) {
    if (!out) return bad_argument();
    TypeInfo t;
    if (!platform::types::info(type, &t).ok()) return code_of(status_t::NOT_OK);
    return copy_name(t.*field, out);
}

}  // namespace

int ZELKTYPE_ask_type(const char* name, tag_t* type) { return ZELKTYPE_find_type(name, nullptr, type); }

int ZELKTYPE_find_type(const char* name, const char* cls, tag_t* type) {
    if (!type) return bad_argument();
    return code_of(platform::types::find(name, cls, type));
}

int ZELKTYPE_ask_object_type(tag_t object, tag_t* type) {
    if (!type) return bad_argument();
    // The switch stands for an object whose type cannot be read (a damaged or foreign
    // record), which no stored object of this store otherwise is.
    if (int code = 0; platform::faults::take("object_type", &code)) {
        *type = 0;
        return ERROR_store(ERROR_SEVERITY_ERROR, code);
    }
    return code_of(platform::types::of_object(object, type));
}

int ZELKTYPE_find_types_for_class(const char* cls, int* n, tag_t** types) {
    if (!cls || !n || !types) return bad_argument();
    TagList found;
    if (!platform::types::of_class(cls, found).ok()) return code_of(status_t::NOT_OK);
    return code_of(found.list(n, types));
}

int ZELKTYPE_ask_name(tag_t type, char* name) { return ask_field(type, name, &TypeInfo::name); }
int ZELKTYPE_ask_name(tag_t type, char** name) { return ask_field(type, name, &TypeInfo::name); }
int ZELKTYPE_ask_class_name(tag_t type, char* name) { return ask_field(type, name, &TypeInfo::className); }
int ZELKTYPE_ask_class_name(tag_t type, char** name) { return ask_field(type, name, &TypeInfo::className); }

int ZELKTYPE_create_for_runtime_class(const char* typeName, const char* cls, tag_t* type) {
    if (!type) return bad_argument();
    *type = 0;
    tag_t own = 0;
    if (!platform::types::find_of_class(typeName, cls, &own).ok()) return code_of(status_t::NOT_OK);
    if (own != 0) {
        *type = own;
        return 0;
    }
    // The objects of a class that lives in memory carry their type itself, never its
    // name, so such a class may give a type a name that a type of another class has:
    // its types are known by name and class. A stored object finds its type by name
    // alone, so for a stored class (or none) the name must be free.
    const bool inMemory = cls != nullptr && POM_find_class(cls) == nullptr;
    tag_t existing = 0;
    if (!platform::types::find(typeName, nullptr, &existing).ok()) return code_of(status_t::NOT_OK);
    if (existing != 0 && !inMemory) return ERROR_store(ERROR_SEVERITY_ERROR, codes::kTypeNameTaken);
    // Types of one in-memory class hang under the type named like the class.
    tag_t parent = 0;
    if (cls && std::strcmp(cls, typeName) != 0) {
        if (!platform::types::find_of_class(cls, cls, &parent).ok()) return code_of(status_t::NOT_OK);
        if (parent == 0 && !platform::types::find(cls, nullptr, &parent).ok()) return code_of(status_t::NOT_OK);
    }
    return code_of(platform::types::create(typeName, cls, parent, type, inMemory));
}

int ZELKTYPE_create(const char* typeName, const char* cls, tag_t* type) {
    return ZELKTYPE_create_for_runtime_class(typeName, cls, type);
}

int ZELKTYPE_add_runtime_property(tag_t type, const char* name, int valueType, int /*reserved*/, tag_t* property) {
    if (!property) return bad_argument();
    *property = 0;
    PropertyDescriptor* d = nullptr;
    if (!platform::props::add_runtime_property(type, name, valueType, &d).ok()) return code_of(status_t::NOT_OK);
    *property = platform::props::tag_of(d);
    return 0;
}
