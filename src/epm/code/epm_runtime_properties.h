#pragma once
// Steps shared by the runtime types and property tables of the engine's classes.

#include "epm/include/epm_errors.h"
#include "epm/include/epm_types.h"
#include "platform/libattrdesc/prop.h"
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

// ---- property tables ----

// Adds to the type a runtime property of the value type that holds a list of any length
// and may be written (a handler's arguments, a task's duration texts): 0, or the code of
// the type or property service.
[[nodiscard]] int EPM__add_list_property(tag_t type, const char* name, int valueType);

// The object of class T that a property belongs to: the owner of the property's tag,
// turned into its object. 0, or the code of the property service; 33001 (stored) when
// the owner is no T.
template <class T>
[[nodiscard]] int EPM__prop_owner(tag_t property, T** out) {
    *out = nullptr;
    tag_t owner = 0;
    if (const int code = PROP_ask_owning_object(property, &owner)) return code;
    EIMObject* object = nullptr;
    if (const int code = PROP_ask_object(owner, &object)) return code;
    *out = dynamic_cast<T*>(object);
    if (*out == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return 0;
}
