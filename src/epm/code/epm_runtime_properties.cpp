/*
 * Registers the runtime types of in-memory classes and the properties those types carry. A type is
 * made first and its initialiser registered for it; the initialiser later passes its rows to
 * EPM__register_runtime_properties. Outside WF_RELEASE9, method maps may go to the database
 * instead, and flags owned by the classes record that they were handed over.
 */
#include "epm/code/epm_runtime_properties.h"

#include "epm/include/epm_failure_capture.hxx"
#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libattrdesc/proputils.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/type.h"

tag_t EPM__create_runtime_type(const EPMRuntimeClass& cls) {
    tag_t type = 0;
    if (cls.createType(cls.typeName, cls.className, &type) != 0) {
        // The tag is cleared because the failed call may have written to it; callers take 0 as no
        // type.
        type = 0;
        ERROR_internal(cls.sourceUnit, __LINE__, cls.createFailure, cls.typeName);
    }
    return type;
}

int EPM__register_type_init(const EPMRuntimeClass& cls) {
#if !WF_RELEASE9
    if (cls.methodMap != nullptr && BMF_use_methods_in_DB()) {
        if (!*cls.mapHandedOver && BusinessModelingFramework::addMethodMapEntries(cls.methodMap) == 0)
            *cls.mapHandedOver = true;
        return 0;
    }
#endif
    int id = 0;
    const int result = METHOD_register_method(cls.typeName, METHOD_INIT_PROPS_MESSAGE, cls.initProps, nullptr, &id);
    if (result != 0)
        ERROR_internal(cls.sourceUnit, __LINE__, "Unable to register type properties for '%s' ZELK type",
                       cls.typeName);
    return result;
}

int EPM__register_runtime_class(const EPMRuntimeClass& cls) {
    (void)EPM__create_runtime_type(cls);
    return EPM__register_type_init(cls);
}

int EPM__register_runtime_properties(tag_t type, const EPMRuntimeProperties& props) {
#if !WF_RELEASE9
    if (props.propMethodMap != nullptr && BMF_use_methods_in_DB() && !*props.propMapHandedOver) {
        // A failure returns before the flag is set, so the next call offers the map again, and no
        // rows are registered without it.
        if (const int code = BusinessModelingFramework::addMethodPropMapEntries(props.propMethodMap)) return code;
        *props.propMapHandedOver = true;
    }
#endif
    if (const int code = PROPUTILS_register_prop_methods(type, props.rows, props.count, false)) return code;
    return props.more != nullptr ? props.more(type) : 0;
}

// The BMF_END_OF_MAP row closes the table. The class declares entries before map, so the rows are
// filled before the map is given them.
EPMInitPropsMethodMap::EPMInitPropsMethodMap(const char* className, const char* label, METHOD_function_t initProps)
    : entries{{"", METHOD_INIT_PROPS_MESSAGE, label, BMF_SIGNATURE_CODE, "", initProps},
              {nullptr, nullptr, nullptr, BMF_END_OF_MAP, nullptr, nullptr}},
      map{className, entries} {}

EPMEmptyPropMethodMap::EPMEmptyPropMethodMap(const char* className)
    : entries{{nullptr, nullptr, nullptr, nullptr, BMF_END_OF_MAP, nullptr, nullptr}}, map{className, entries} {}

int EPM__add_list_property(tag_t type, const char* name, int valueType) {
    const EPMFailureScope scope;
    tag_t property = 0;
    if (const int code = ZELKTYPE_add_runtime_property(type, name, valueType, 0, &property)) return code;
    PropertyDescriptor* descriptor = nullptr;
    // The chain stops at the first failure, so the descriptor is not touched unless it was found;
    // -1 lifts the limit on the number of elements.
    if (!PropertyDescriptor::askPropertyDescriptor(property, &descriptor).ok() ||
        !descriptor->setMaxNumElements(-1).ok() || !descriptor->setReadWrite().ok())
        return scope.failureCode();
    return 0;
}
