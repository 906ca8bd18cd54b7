// The action's runtime properties: its code, its two lists and its template, read and
// written by the suite's clients through the property framework.

#include "epm/include/epmaction.h"

#include <algorithm>

#include "epm/code/epm_itk_frame.hxx"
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

// The class's loader with the class check; the methods hand it in, as it is theirs.
using ActionLoader = status_t (*)(tag_t tag, EPMAction*& out);

// Runs `work` on the action of the message's object; the code the load stored when the
// action cannot be loaded.
template <class Work>
int on_action(METHOD_message_s* message, ActionLoader load, Work&& work) {
    const EPMFailureScope scope;
    EPMAction* action = nullptr;
    if (!load(message->object_tag, action).ok()) return scope.failureCode();
    return work(*action, scope);
}

// A tag-list read: the outputs zeroed, then `read` fills them from the loaded action.
template <class Read>
int ask_tags(METHOD_message_s* message, va_list arguments, ActionLoader load, Read&& read) {
    const auto [n, values] = EPM__prop_list_output<tag_t>(arguments);
    return on_action(message, load, [&](EPMAction& action, const EPMFailureScope& scope) {
        TagList tags;
        return scope.resultCode(read(action, tags, n, values));
    });
}

// A tag-list write of the given tags through `write`.
template <class Write>
int set_tags(METHOD_message_s* message, va_list arguments, ActionLoader load, Write&& write) {
    const auto [n, values] = EPM__prop_list_input<tag_t>(arguments);
    return on_action(message, load, [&](EPMAction& action, const EPMFailureScope& scope) {
        return scope.resultCode(write(action, n, values));
    });
}

}  // namespace

// Each method finds its action by the message's object tag with the class check, and
// answers 0 or the code of the failure. Readers zero their outputs first, so that a
// failed read never leaves the client's old value looking like an answer.

int EPMAction::askActionType(METHOD_message_s* message, va_list arguments) {
    int* value = EPM__prop_output<int>(arguments);
    *value = 0;
    return on_action(message, &loadByTag, [&](EPMAction& action, const EPMFailureScope& scope) {
        return scope.resultCode(action.getActionType(value));
    });
}

int EPMAction::setActionTypeProperty(METHOD_message_s* message, va_list arguments) {
    const int value = EPM__prop_input<int>(arguments);
    return on_action(message, &loadByTag, [&](EPMAction& action, const EPMFailureScope& scope) {
        return scope.resultCode(action.setActionType(value));
    });
}

int EPMAction::askActionHandlers(METHOD_message_s* message, va_list arguments) {
    return ask_tags(message, arguments, &loadByTag, [](EPMAction& action, TagList& tags, int* n, tag_t** values) {
        status_t result = action.getActionHandlers(tags);
        if (result.ok()) result = hand_out_block(tags, n, values);
        return result;
    });
}

int EPMAction::setActionHandlersProperty(METHOD_message_s* message, va_list arguments) {
    return set_tags(message, arguments, &loadByTag, [](EPMAction& action, int n, const tag_t* values) {
        return action.setActionHandlers(n, values);
    });
}

int EPMAction::askRules(METHOD_message_s* message, va_list arguments) {
    // The rules of a template open for editing drop those left without rule handlers as
    // they are read: one unit of the store when they do. The outputs are taken off the
    // arguments once, before a run that may be made again.
    const auto [n, values] = EPM__prop_list_output<tag_t>(arguments);
    const epm_itk::Outputs outputs(n, values);
    return epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&, n = n, values = values](const epm_itk::Failure&) {
        return on_action(message, &loadByTag, [&](EPMAction& action, const EPMFailureScope& scope) {
            TagList tags;
            status_t result = action.getRules(tags);
            if (result.ok()) result = tags.list(n, values);
            return scope.resultCode(result);
        });
    });
}

int EPMAction::setRulesProperty(METHOD_message_s* message, va_list arguments) {
    return set_tags(message, arguments, &loadByTag, [](EPMAction& action, int n, const tag_t* values) {
        return action.setBusinessRules(n, values);
    });
}

int EPMAction::askTaskTemplate(METHOD_message_s* message, va_list arguments) {
    tag_t* value = EPM__prop_output<tag_t>(arguments);
    *value = 0;
    return on_action(message, &loadByTag, [&](EPMAction& action, const EPMFailureScope& scope) {
        EPMTaskTemplate* parent = nullptr;
        // An action that no template lists has no answer: the code the lookup stored (33001).
        if (!action.getParentTaskTemplate(&parent).ok() || parent == nullptr) return scope.failureCode();
        *value = parent->objectTag();
        return 0;
    });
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
