// The action's runtime properties: its code, its two lists and its template, read and
// written by the suite's clients through the property framework.

#include "epm/include/epmaction.h"

#include <algorithm>

#include "epm/code/epmaction_internal.h"
#include "epm/include/epmtasktemplate.h"
#include "platform/libsysbase/sm.h"

namespace {

// A tag array for a client: a block also for no tags, since the client frees what it
// gets either way.
status_t hand_out_block(const TagList& tags, int* n, tag_t** values) {
    auto* block = static_cast<tag_t*>(SM_alloc_persistent(static_cast<size_t>(tags.size()) * sizeof(tag_t)));
    if (block == nullptr) return epm_action::internal_error();
    std::copy(tags.tags().begin(), tags.tags().end(), block);
    *n = tags.size();
    *values = block;
    return status_t::OK;
}

}  // namespace

// Each method finds its action by the message's object tag with the class check, and
// answers 0 or the code of the failure. Readers zero their outputs first, so that a
// failed read never leaves the client's old value looking like an answer.

int EPMAction::askActionType(METHOD_message_s* message, va_list arguments) {
    (void)va_arg(arguments, tag_t);
    int* value = va_arg(arguments, int*);
    *value = 0;
    const EPMFailureScope scope;
    EPMAction* action = nullptr;
    if (!loadByTag(message->object_tag, action).ok()) return scope.failureCode();
    return scope.resultCode(action->getActionType(value));
}

int EPMAction::setActionTypeProperty(METHOD_message_s* message, va_list arguments) {
    (void)va_arg(arguments, tag_t);
    const int value = va_arg(arguments, int);
    const EPMFailureScope scope;
    EPMAction* action = nullptr;
    if (!loadByTag(message->object_tag, action).ok()) return scope.failureCode();
    return scope.resultCode(action->setActionType(value));
}

int EPMAction::askActionHandlers(METHOD_message_s* message, va_list arguments) {
    (void)va_arg(arguments, tag_t);
    int* n = va_arg(arguments, int*);
    tag_t** values = va_arg(arguments, tag_t**);
    *n = 0;
    *values = nullptr;
    const EPMFailureScope scope;
    EPMAction* action = nullptr;
    if (!loadByTag(message->object_tag, action).ok()) return scope.failureCode();
    TagList tags;
    status_t result = action->getActionHandlers(tags);
    if (result.ok()) result = hand_out_block(tags, n, values);
    return scope.resultCode(result);
}

int EPMAction::setActionHandlersProperty(METHOD_message_s* message, va_list arguments) {
    (void)va_arg(arguments, tag_t);
    const int n = va_arg(arguments, int);
    const tag_t* values = va_arg(arguments, const tag_t*);
    const EPMFailureScope scope;
    EPMAction* action = nullptr;
    if (!loadByTag(message->object_tag, action).ok()) return scope.failureCode();
    return scope.resultCode(action->setActionHandlers(n, values));
}

int EPMAction::askRules(METHOD_message_s* message, va_list arguments) {
    (void)va_arg(arguments, tag_t);
    int* n = va_arg(arguments, int*);
    tag_t** values = va_arg(arguments, tag_t**);
    *n = 0;
    *values = nullptr;
    const EPMFailureScope scope;
    EPMAction* action = nullptr;
    if (!loadByTag(message->object_tag, action).ok()) return scope.failureCode();
    TagList tags;
    status_t result = action->getRules(tags);
    if (result.ok()) result = tags.list(n, values);
    return scope.resultCode(result);
}

int EPMAction::setRulesProperty(METHOD_message_s* message, va_list arguments) {
    (void)va_arg(arguments, tag_t);
    const int n = va_arg(arguments, int);
    const tag_t* values = va_arg(arguments, const tag_t*);
    const EPMFailureScope scope;
    EPMAction* action = nullptr;
    if (!loadByTag(message->object_tag, action).ok()) return scope.failureCode();
    return scope.resultCode(action->setBusinessRules(n, values));
}

int EPMAction::askTaskTemplate(METHOD_message_s* message, va_list arguments) {
    (void)va_arg(arguments, tag_t);
    tag_t* value = va_arg(arguments, tag_t*);
    *value = 0;
    const EPMFailureScope scope;
    EPMAction* action = nullptr;
    if (!loadByTag(message->object_tag, action).ok()) return scope.failureCode();
    EPMTaskTemplate* parent = nullptr;
    // An action that no template lists has no answer: the code the lookup stored (33001).
    if (!action->getParentTaskTemplate(&parent).ok() || parent == nullptr) return scope.failureCode();
    *value = parent->objectTag();
    return 0;
}

// ---- tables ----

const PROPUTILS_method_s EPMAction::kActionTypeMethods[3] = {
    {"PROP_ask_value_int", &EPMAction::askActionType, nullptr},
    {"PROP_set_value_int", &EPMAction::setActionTypeProperty, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s EPMAction::kActionHandlersMethods[3] = {
    {"PROP_ask_value_tags", &EPMAction::askActionHandlers, nullptr},
    {"PROP_set_value_tags", &EPMAction::setActionHandlersProperty, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s EPMAction::kRulesMethods[3] = {
    {"PROP_ask_value_tags", &EPMAction::askRules, nullptr},
    {"PROP_set_value_tags", &EPMAction::setRulesProperty, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s EPMAction::kTaskTemplateMethods[2] = {
    {"PROP_ask_value_tag", &EPMAction::askTaskTemplate, nullptr},
    {nullptr, nullptr, nullptr},
};

// {name, methods, kind, value type, maximum}; kind 0 rows take the rest from the stored
// attribute.
const PROPUTILS_prop_row_s EPMAction::kPropertyRows[4] = {
    {"action_type", kActionTypeMethods, 0, 0, 0},
    {"action_handlers", kActionHandlersMethods, 0, 0, 0},
    {"rules", kRulesMethods, 0, 0, 0},
    {"tasktemplate", kTaskTemplateMethods, 4, 10, 1},
};

#if !WF_RELEASE9
// The runtime row "tasktemplate" is always registered through the table.
const EPMPropMethodEntry EPMAction::kPropMethodEntries[6] = {
    {"PROP_ask_value_int", "action_type", &EPMAction::askActionType},
    {"PROP_set_value_int", "action_type", &EPMAction::setActionTypeProperty},
    {"PROP_ask_value_tags", "action_handlers", &EPMAction::askActionHandlers},
    {"PROP_set_value_tags", "action_handlers", &EPMAction::setActionHandlersProperty},
    {"PROP_ask_value_tags", "rules", &EPMAction::askRules},
    {"PROP_set_value_tags", "rules", &EPMAction::setRulesProperty},
};
#endif
