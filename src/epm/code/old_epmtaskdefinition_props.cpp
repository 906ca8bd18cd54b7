// The runtime types of legacy task definitions: the five types made when the class is
// initialised, the type a definition carries by the task type its layout handler
// names, and the type-init methods that register the types' property tables.

#include "epm/include/old_epmtaskdefinition.h"

#include <cstring>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_runtime_properties.h"
#include "epm/code/old_epm_internal.h"
#include "epm/code/old_epmtaskdefinition_props.h"
#include "epm/include/old_epmhandler.h"
#include "platform/libzelkcore/type.h"

tag_t EPMTaskDefinition::processDefinitionTypeTag = 0;
tag_t EPMTaskDefinition::taskDefinitionTypeTag = 0;
tag_t EPMTaskDefinition::selectSignoffTaskDefinitionTypeTag = 0;
tag_t EPMTaskDefinition::performSignoffTaskDefinitionTypeTag = 0;
tag_t EPMTaskDefinition::doTaskDefinitionTypeTag = 0;
#if !WF_RELEASE9
EPM_logical_t EPMTaskDefinition::is_type_message_initialized = false;
EPM_logical_t EPMTaskDefinition::is_prop_message_initialized = false;
#endif

namespace {

constexpr const char* kSourceUnit = "old_epmtaskdefinition";
constexpr const char* kClassName = "EPMTaskDefinition";
constexpr const char* kDefaultTaskType = "EPMTask";
constexpr int kPlainTaskTypeNumber = 1;

bool class_initialized = false;

// One runtime type of legacy definitions: its name, its number for
// setTaskDefinitionTypeTag(int), where its tag is kept, the task type name of a layout
// handler that asks for it, and its type-init method (ProcessDefinition has none).
struct RuntimeType {
    const char* name;
    int number;
    tag_t* tag;
    const char* taskType;
    METHOD_function_t initProps;
};

// In the order the types are made.
const RuntimeType kRuntimeTypes[] = {
    {"EPMTaskDefinition", 1, &EPMTaskDefinition::taskDefinitionTypeTag, "EPMTask", &EPMTaskDefinition::initProps},
    {"EPMPerformSignoffTaskDefinition", 3, &EPMTaskDefinition::performSignoffTaskDefinitionTypeTag,
     "EPMPerformSignoffTask", &EPMTaskDefinition::initPropsPerformSignoff},
    {"EPMSelectSignoffTaskDefinition", 2, &EPMTaskDefinition::selectSignoffTaskDefinitionTypeTag,
     "EPMSelectSignoffTask", &EPMTaskDefinition::initPropsSelectSignoff},
    {"ProcessDefinition", 0, &EPMTaskDefinition::processDefinitionTypeTag, nullptr, nullptr},
    {"EPMDoTaskDefinition", 4, &EPMTaskDefinition::doTaskDefinitionTypeTag, "EPMDoTask",
     &EPMTaskDefinition::initPropsDo},
};

EPMRuntimeClass runtime_class(const RuntimeType& type) {
    return EPMRuntimeClass{type.name, kClassName, OLD_EPM__create_type, kSourceUnit, "Unable to create %s ZELK type",
                           type.initProps};
}

const RuntimeType* type_numbered(int number) {
    for (const RuntimeType& type : kRuntimeTypes)
        if (type.number == number) return &type;
    return nullptr;
}

// A type the site made for legacy definitions (one of class "EPMTaskDefinition") named
// so; 0 when there is none. Its lookup's failures only mean "none".
tag_t site_type_named(const char* name) {
    const EPMDroppedErrors dropped;
    tag_t type = 0;
    if (ZELKTYPE_ask_type(name, &type) != 0 || type == 0) return 0;
    char className[33] = "";
    if (ZELKTYPE_ask_class_name(type, className) != 0 || std::strcmp(className, kClassName) != 0) return 0;
    return type;
}

}  // namespace

// ---- class initialisation ----

int EPMTaskDefinition::initializeClass() {
    if (class_initialized) return 0;
    for (const RuntimeType& type : kRuntimeTypes) *type.tag = 0;
    for (const RuntimeType& type : kRuntimeTypes) *type.tag = EPM__create_runtime_type(runtime_class(type));

    // The task definition's own initialiser comes from the class's method map when the
    // site keeps its methods in the database; the signoff and do types always register
    // theirs, and the last registration decides the result.
    int result = 0;
    for (const RuntimeType& type : kRuntimeTypes) {
        if (type.initProps == nullptr) continue;
        EPMRuntimeClass cls = runtime_class(type);
#if !WF_RELEASE9
        if (type.number == kPlainTaskTypeNumber) {
            cls.methodMap = GetMethodMap();
            cls.mapHandedOver = &is_type_message_initialized;
        }
#endif
        result = EPM__register_type_init(cls);
    }
    // Done also when a step failed: a later call answers 0 without trying again.
    class_initialized = true;
    return result;
}

#if !WF_RELEASE9
const BMF_MSG_MAP* EPMTaskDefinition::GetMethodMap() {
    static const EPMInitPropsMethodMap map(kClassName, "EPMTaskDefinition::initProps", &initProps);
    return &map.map;
}

const BMF_PROP_MSG_MAP* EPMTaskDefinition::GetPropMethodMap() {
    static const EPMEmptyPropMethodMap map(kClassName);
    return &map.map;
}
#endif

// ---- the type a definition carries ----

void EPMTaskDefinition::setTaskDefinitionTypeTag() {
    const OLD_EPMHandler* layout = findActionHandler(EPM_start_action, OLD_EPM__kLayoutHandler);
    // The task type is read from a layout handler of seven arguments as well.
    const char* taskType = layout != nullptr && layout->numberOfArguments() > OLD_EPM__kTaskTypeArgument
                               ? layout->arguments()[OLD_EPM__kTaskTypeArgument]
                               : nullptr;
    if (taskType == nullptr) return setTaskDefinitionTypeTag(kPlainTaskTypeNumber);
    for (const RuntimeType& type : kRuntimeTypes)
        if (type.taskType != nullptr && std::strcmp(taskType, type.taskType) == 0)
            return setTaskDefinitionTypeTag(type.number);
    if (const tag_t siteType = site_type_named(taskType)) return setTypeTag(siteType);
    setTaskDefinitionTypeTag(kPlainTaskTypeNumber);
}

void EPMTaskDefinition::setTaskDefinitionTypeTag(int typeNumber) {
    const RuntimeType* type = type_numbered(typeNumber);
    if (type == nullptr) type = type_numbered(kPlainTaskTypeNumber);
    setTypeTag(*type->tag);
}

void EPMTaskDefinition::setProcessDefinitionTypeTag() { setTaskDefinitionTypeTag(0); }

const char* EPMTaskDefinition::getTaskType() {
    const OLD_EPMHandler* layout = findActionHandler(EPM_start_action, OLD_EPM__kLayoutHandler);
    if (layout == nullptr || layout->numberOfArguments() != OLD_EPM__kLayoutArguments) return kDefaultTaskType;
    const char* taskType = layout->arguments()[OLD_EPM__kTaskTypeArgument];
    return taskType != nullptr ? taskType : kDefaultTaskType;
}

// ---- type-init methods ----

namespace {

// Whether the properties of each type (by its number) were registered in this process.
bool properties_registered[5] = {};

// The table of the type and its duration property, once per process: a failed step
// leaves the type to be tried again by its next message. The plain type's initialiser
// first hands over the property-method map, when the site keeps its methods in the
// database.
int register_type_properties(va_list args, int typeNumber, bool handsOverMap) {
    bool& done = properties_registered[typeNumber];
    if (done) return 0;
    const tag_t type = va_arg(args, tag_t);
    EPMRuntimeProperties props{nullptr, 0, &OLD_EPM__add_duration_property};
    props.rows = OLD_EPM__task_definition_rows(typeNumber, &props.count);
#if !WF_RELEASE9
    if (handsOverMap) {
        props.propMethodMap = EPMTaskDefinition::GetPropMethodMap();
        props.propMapHandedOver = EPMTaskDefinition::IsTypePropMessageMapInitialized();
    }
#else
    (void)handsOverMap;
#endif
    const int result = EPM__register_runtime_properties(type, props);
    if (result == 0) done = true;
    return result;
}

}  // namespace

int EPMTaskDefinition::initProps(METHOD_message_s* /*message*/, va_list args) {
    return register_type_properties(args, kPlainTaskTypeNumber, true);
}

int EPMTaskDefinition::initPropsDo(METHOD_message_s* /*message*/, va_list args) {
    return register_type_properties(args, 4, false);
}

int EPMTaskDefinition::initPropsSelectSignoff(METHOD_message_s* /*message*/, va_list args) {
    return register_type_properties(args, 2, false);
}

int EPMTaskDefinition::initPropsPerformSignoff(METHOD_message_s* /*message*/, va_list args) {
    return register_type_properties(args, 3, false);
}
