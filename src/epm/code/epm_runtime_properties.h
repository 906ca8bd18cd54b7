#pragma once
// Steps shared by the runtime types and property tables of the engine's classes.

#include <cstdarg>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/epm_types.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libattrdesc/proputils.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libmodeler/bmf.h"
#include "platform/libmodeler/method.h"
#include "platform/libstoreclasses/eim_object.h"

// ---- runtime types of classes that live in memory only ----

// What the registration of such a class needs: its type and class names, how the type
// is made, the unit reports name, the text reported when the type cannot be made (the
// type name fills its %s), its property initialiser and, for a site that keeps its
// methods in the database, its method map and the flag that it was handed over.
struct EPMRuntimeClass {
    const char* typeName;
    const char* className;
    int (*createType)(const char* typeName, const char* cls, tag_t* type);
    const char* sourceUnit;
    const char* createFailure;
    METHOD_function_t initProps;
    const BMF_MSG_MAP* methodMap = nullptr;
    EPM_logical_t* mapHandedOver = nullptr;
};

// Makes the runtime type (a failure is reported and passed over), then registers the
// property initialiser for it: directly, or, in the later release when the site keeps
// its methods in the database, by handing the method map over once. 0, or the code of
// the direct registration (reported).
[[nodiscard]] int EPM__register_runtime_class(const EPMRuntimeClass& cls);
// The two steps apart, for a class that makes several types before it registers: the
// type's tag (0, reported, when it cannot be made), and the registration (a class
// without a method map always registers directly).
tag_t EPM__create_runtime_type(const EPMRuntimeClass& cls);
[[nodiscard]] int EPM__register_type_init(const EPMRuntimeClass& cls);

// What the property initialiser of an in-memory class registers: its rows and, when
// given, what `more` adds to the type after them; in the later release, when the site
// keeps its methods in the database, the class's property-method map is handed over
// first, once.
struct EPMRuntimeProperties {
    const PROPUTILS_prop_row_s* rows;
    int count;
    int (*more)(tag_t type) = nullptr;
#if !WF_RELEASE9
    const BMF_PROP_MSG_MAP* propMethodMap = nullptr;
    EPM_logical_t* propMapHandedOver = nullptr;
#endif
};

// Registers the properties for the type: 0, or the first failing code.
[[nodiscard]] int EPM__register_runtime_properties(tag_t type, const EPMRuntimeProperties& props);

// The registration of Class's type as given, in the later release with the class's
// method map (GetMethodMap) and the flag that it was handed over
// (is_type_message_initialized).
template <class Class>
EPMRuntimeClass EPM__runtime_class_of(EPMRuntimeClass cls) {
#if !WF_RELEASE9
    cls.methodMap = Class::GetMethodMap();
    cls.mapHandedOver = &Class::is_type_message_initialized;
#endif
    return cls;
}

// The body of Class's property initialiser (the type's tag first in `args`): once per
// process (`done`, set when all went well) the rows and what `more` adds, in the later
// release after the class's property-method map (GetPropMethodMap,
// is_prop_message_initialized). 0, or the first failing code.
template <class Class>
int EPM__init_class_properties(va_list args, bool* done, const PROPUTILS_prop_row_s* rows, int count,
                               int (*more)(tag_t type) = nullptr) {
    if (*done) return 0;
    const tag_t type = va_arg(args, tag_t);
    EPMRuntimeProperties props{rows, count, more};
#if !WF_RELEASE9
    props.propMethodMap = Class::GetPropMethodMap();
    props.propMapHandedOver = &Class::is_prop_message_initialized;
#endif
    const int result = EPM__register_runtime_properties(type, props);
    if (result == 0) *done = true;
    return result;
}

// The method map of a class whose only method is its property initialiser, and the
// empty property-method map of a class whose properties bring their methods in their
// rows.
struct EPMInitPropsMethodMap {
    EPMInitPropsMethodMap(const char* className, const char* label, METHOD_function_t initProps);
    BMF_MSG_MAP_ENTRY entries[2];
    BMF_MSG_MAP map;
};
struct EPMEmptyPropMethodMap {
    explicit EPMEmptyPropMethodMap(const char* className);
    BMF_PROP_MSG_MAP_ENTRY entries[1];
    BMF_PROP_MSG_MAP map;
};

// The registration of an in-memory class Class (type and class named Class::kClassName,
// property initialiser Class::initProps) that counts as done after its first try: a
// failed registration is reported and answered once, and every later call answers 0.
template <class Class>
int EPM__register_class_once(bool* done, int (*createType)(const char*, const char*, tag_t*),
                             const char* sourceUnit) {
    if (*done) return 0;
    const int result = EPM__register_runtime_class(EPM__runtime_class_of<Class>(
        {Class::kClassName, Class::kClassName, createType, sourceUnit, "Unable to create '%s' ZELK type",
         &Class::initProps}));
    *done = true;
    return result;
}

#if !WF_RELEASE9
// Class's method map with its property initialiser under `label`, and its empty
// property-method map (the properties bring their methods in their rows).
template <class Class>
const BMF_MSG_MAP* EPM__init_props_method_map(const char* label) {
    static const EPMInitPropsMethodMap map(Class::kClassName, label, &Class::initProps);
    return &map.map;
}
template <class Class>
const BMF_PROP_MSG_MAP* EPM__empty_prop_method_map() {
    static const EPMEmptyPropMethodMap map(Class::kClassName);
    return &map.map;
}
#endif

// ---- property tables ----

// Adds to the type a runtime property of the value type that holds a list of any length
// and may be written (a handler's arguments, a task's duration texts): 0, or the code of
// the type or property service.
[[nodiscard]] int EPM__add_list_property(tag_t type, const char* name, int valueType);

// The object of class T behind a tag: 0, or the code of the property service; 33001
// (stored) when the object is no T.
template <class T>
[[nodiscard]] int EPM__prop_object(tag_t tag, T** out) {
    *out = nullptr;
    EIMObject* object = nullptr;
    if (const int code = PROP_ask_object(tag, &object)) return code;
    *out = dynamic_cast<T*>(object);
    if (*out == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return 0;
}

// The object of class T that a property belongs to: the owner of the property's tag,
// turned into its object, as EPM__prop_object.
template <class T>
[[nodiscard]] int EPM__prop_owner(tag_t property, T** out) {
    *out = nullptr;
    tag_t owner = 0;
    if (const int code = PROP_ask_owning_object(property, &owner)) return code;
    return EPM__prop_object(owner, out);
}

// A property method of an in-memory class T that answers `read(object)` (a Value) for
// the object the property belongs to.
template <class T, class Value, auto read>
int EPM__prop_ask(METHOD_message_s* message, va_list args) {
    Value* value = EPM__prop_output<Value>(args);
    T* object = nullptr;
    if (const int code = EPM__prop_owner(message->prop_tag, &object)) return code;
    *value = read(*object);
    return 0;
}

// A property method of an in-memory class T that gives the value of a set message to
// `write(object, value)`.
template <class T, class Value, auto write>
int EPM__prop_set(METHOD_message_s* message, va_list args) {
    const Value value = EPM__prop_input<Value>(args);
    T* object = nullptr;
    if (const int code = EPM__prop_owner(message->prop_tag, &object)) return code;
    write(*object, value);
    return 0;
}

// The tag of an in-memory object; 0 for none.
inline tag_t EPM__tag_of(const EIMObject* object) { return object != nullptr ? object->objectTag() : 0; }
