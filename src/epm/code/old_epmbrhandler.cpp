// Legacy rule handlers: construction, flags, list links and copies, the legacy rule
// registry they decide through, and their runtime type with its properties.

#include "epm/include/old_epmbrhandler.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "epm/code/epm_runtime_properties.h"
#include "epm/code/epmhandler_registry_steps.h"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/syslog.h"

#if !WF_RELEASE9
EPM_logical_t OLD_EPMBRHandler::is_type_message_initialized = false;
EPM_logical_t OLD_EPMBRHandler::is_prop_message_initialized = false;
#endif

namespace {

constexpr const char* kSourceUnit = "old_epmbrhandler";

// The legacy registry, made on first use; never the current engine's of the same name.
KeyedCollection* legacy_rule_registry = nullptr;

bool class_initialized = false;
bool properties_registered = false;

}  // namespace

// ---- the legacy rule registry ----

KeyedCollection& OLD_EPM__rule_dictionary() {
    return epm_registry::registry(legacy_rule_registry, "EPM Rule Handlers");
}

EPM_rule_handler_t OLD_EPM__find_rule_handler(const char* name) {
    return reinterpret_cast<EPM_rule_handler_t>(
        const_cast<void*>(epm_registry::find_handler(OLD_EPM__rule_dictionary(), name)));
}

int OLD_EPM__register_rule_handler(const char* name, const void* function) {
    return OLD_EPM__register_in(OLD_EPM__rule_dictionary(), name, function, kSourceUnit);
}

status_t OLD_EPMBRHandler::handlerNames(int* count, char*** names) {
    return epm_registry::list_names(OLD_EPM__rule_dictionary(), count, names);
}

// ---- construction ----

OLD_EPMBRHandler::OLD_EPMBRHandler() { initialize(0, 0); }

OLD_EPMBRHandler::OLD_EPMBRHandler(int action, const char* name, int argc, char** argv, int negate, int override)
    : OLD_EPMHandler(action, name, argc, argv) {
    initialize(negate, override);
}

void OLD_EPMBRHandler::initialize(int negate, int override) {
    negate_ = negate;
    override_ = override;
    parent_rule_ = nullptr;
    const EPMClientUpdateGuard pause(kSourceUnit, __LINE__);
    handlerType(EPM_rule_handler_type);
}

bool OLD_EPMBRHandler::areYouA(const char* cls) const { return cls != nullptr && std::strcmp(cls, kClassName) == 0; }

EPMTaskDefinition* OLD_EPMBRHandler::parentTask() const {
    return parent_rule_ != nullptr ? parent_rule_->parentTask() : nullptr;
}

void OLD_EPMBRHandler::remove(OLD_EPMHandler* h, EPM_logical_t destroy) {
    if (!unlinkAfter(h)) return;
    if (destroy) {
        delete h;
        return;
    }
    h->detach();
    if (auto* ruleHandler = dynamic_cast<OLD_EPMBRHandler*>(h)) ruleHandler->parentRule(nullptr);
}

OLD_EPMHandler* OLD_EPMBRHandler::copy() const {
    return new OLD_EPMBRHandler(action(), name(), numberOfArguments(), arguments(), negate_, override_);
}

// ---- deciding ----

EPM_decision_e OLD_EPMBRHandler::decide(tag_t task, int action, tag_t data) {
    ZELK_argument_list_s* arguments = argumentList();
    if (EPM_rule_handler_t function = OLD_EPM__find_rule_handler(name())) {
        const EPMHandlerPrivilege privilege;
        const EPM_decision_e decision = function(EPM_rule_message_s{task, action, arguments, data});
        // A privilege that cannot be given back lets nothing go ahead.
        return privilege.giveBack() == 0 ? decision : EPM_nogo;
    }
    // Every call tells it again: the rule counts the missing check as a refusal, and
    // whoever reads the stack learns which name is missing.
    ERROR_lprintf("BR handler <%s> not registered", name());
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_rule_handler_not_registered, name());
    return EPM_nogo;
}

int OLD_EPMBRHandler::perform(tag_t /*task*/) { return EPM_unexplained_failure; }

void OLD_EPMBRHandler::printOn(FILE* file, const char* indent) {
    if (file == nullptr) file = stdout;
    if (indent == nullptr) indent = "";
    for (const OLD_EPMHandler* handler = this; handler != nullptr; handler = handler->next()) {
        // Every handler of a rule's list is a rule handler (OLD_EPMBusinessRule::adopt).
        const auto* rule = static_cast<const OLD_EPMBRHandler*>(handler);
        std::fprintf(file, "%s    \"%s\"\n", indent, rule->name());
        std::fprintf(file, "%s      (\n", indent);
        for (int i = 0; i < rule->numberOfArguments(); ++i)
            std::fprintf(file, "%s        \"%s\"\n", indent, rule->arguments()[i]);
        std::fprintf(file, "%s      )\n", indent);
        std::fprintf(file, " %s %s\n", rule->override_ != 0 ? "OVERRIDE" : "", rule->negate_ != 0 ? "NOT" : "");
    }
}

// ---- runtime properties ----

namespace {

int set_parent_rule(METHOD_message_s* message, va_list args) {
    const tag_t value = EPM__prop_input<tag_t>(args);
    OLD_EPMBRHandler* handler = nullptr;
    if (const int code = EPM__prop_owner(message->prop_tag, &handler)) return code;
    OLD_EPMBusinessRule* rule = nullptr;
    if (const int code = EPM__prop_object(value, &rule)) return code;
    // A handler is in one list at a time: it leaves the rule that holds it before it
    // joins the other, or the two lists would share their tails.
    if (handler->parentRule() != nullptr) handler->parentRule()->removeHandler(handler, false);
    rule->appendHandler(handler);
    return 0;
}

using H = OLD_EPMBRHandler;

const PROPUTILS_method_s kPurposeMethods[] = {
    // The rule decides the action of its handlers; a handler without one has none, and
    // keeps what it answers as its own.
    {"PROP_ask_value_int", &EPM__prop_ask<H, int, [](H& h) {
         h.action(h.parentRule() != nullptr ? h.parentRule()->action() : -1);
         return h.action();
     }>, nullptr},
    {"PROP_set_value_int", &EPM__prop_set<H, int, [](H& h, int v) { h.action(v); }>, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s kParentTaskMethods[] = {
    {"PROP_ask_value_tag", &EPM__prop_ask<H, tag_t, [](H& h) { return EPM__tag_of(h.parentTask()); }>, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s kParentRuleMethods[] = {
    {"PROP_ask_value_tag",
     &EPM__prop_ask<H, tag_t, [](H& h) { return h.parentTask() != nullptr ? EPM__tag_of(h.parentRule()) : 0; }>,
     nullptr},
    {"PROP_set_value_tag", &set_parent_rule, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s kOverrideMethods[] = {
    {"PROP_ask_value_int", &EPM__prop_ask<H, int, [](H& h) { return h.isOverrider(); }>, nullptr},
    {nullptr, nullptr, nullptr},
};

// {name, methods, kind, value type, maximum}
const PROPUTILS_prop_row_s kPropertyRows[] = {
    {"object_name", OLD_EPMHandler_name_methods, PROP_runtime, PROP_string, 32},
    {"object_string", OLD_EPMHandler_name_methods, PROP_runtime, PROP_string, 32},
    {"the_purpose", kPurposeMethods, PROP_computed, PROP_int, 1},
    {"handler_type", OLD_EPMHandler_handler_type_methods, PROP_computed, PROP_int, 1},
    {"parent_taskdefinition", kParentTaskMethods, PROP_computed, PROP_tag, 1},
    {"parent_rule", kParentRuleMethods, PROP_runtime, PROP_tag, 1},
    {"override", kOverrideMethods, PROP_computed, PROP_int, 1},
};

}  // namespace

// ---- runtime type ----

int OLD_EPMBRHandler::initializeClass() {
    if (class_initialized) return 0;
    // The earlier release makes the type for the class the current rule handlers have.
#if WF_RELEASE9
    constexpr const char* kTypeClass = "EPMBRHandler";
#else
    constexpr const char* kTypeClass = kClassName;
#endif
    const int result = EPM__register_runtime_class(EPM__runtime_class_of<OLD_EPMBRHandler>(
        {kClassName, kTypeClass, OLD_EPM__create_type, kSourceUnit, "Unable to create %s ZELK type",
         &initBRHandlerProps}));
    // A failed registration is tried again by the next call.
    if (result == 0) class_initialized = true;
    return result;
}

int OLD_EPMBRHandler::initBRHandlerProps(METHOD_message_s* /*message*/, va_list args) {
    return EPM__init_class_properties<OLD_EPMBRHandler>(args, &properties_registered, kPropertyRows,
                                                        static_cast<int>(std::size(kPropertyRows)),
                                                        &OLD_EPM__add_arguments_property);
}

#if !WF_RELEASE9
const BMF_MSG_MAP* OLD_EPMBRHandler::GetMethodMap() {
    static const EPMInitPropsMethodMap map(kClassName, "OLD_EPMBRHandler::initBRHandlerProps", &initBRHandlerProps);
    return &map.map;
}

const BMF_PROP_MSG_MAP* OLD_EPMBRHandler::GetPropMethodMap() {
    // The properties bring their methods in their rows; the map itself is empty.
    static const EPMEmptyPropMethodMap map(kClassName);
    return &map.map;
}

EPM_logical_t* OLD_EPMBRHandler::IsTypePropMessageMapInitialized() { return &is_prop_message_initialized; }
#endif
