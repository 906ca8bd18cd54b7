#include "epm/include/epmbrhandler.h"

#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epmhandler_registry.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"

namespace {

EPMReverseEnquiry& rules_holding_handler() {
    static EPMReverseEnquiry enquiry{"EPMBusinessRule", "rule_handlers"};
    return enquiry;
}

// A flag asked as an integer, 1 or 0 from `get`.
int ask_flag(METHOD_message_s* message, va_list arguments, EPM_logical_t (EPMBRHandler::*get)() const) {
    int* value = EPM__prop_output<int>(arguments);
    return EPMBRHandler::onObjectOfMessage(message, [&](EPMBRHandler& handler, const EPMFailureScope&) {
        *value = (handler.*get)() ? 1 : 0;
        return 0;
    });
}

// A flag set from an integer through `set`.
int set_flag(METHOD_message_s* message, va_list arguments, status_t (EPMBRHandler::*set)(EPM_logical_t)) {
    const int value = EPM__prop_input<int>(arguments);
    return EPMBRHandler::onObjectOfMessage(message, [&](EPMBRHandler& handler, const EPMFailureScope& scope) {
        return scope.resultCode((handler.*set)(value != 0));
    });
}

}  // namespace

// ---- class facts ----

const EPMAttributeBinding<EPMBRHandler> EPMBRHandler::kAttributes[2] = {
    {"override", &EPM_holder<&EPMBRHandler::override_>},
    {"negated", &EPM_holder<&EPMBRHandler::negated_>},
};

const PROPUTILS_method_s EPMBRHandler::kOverrideMethods[3] = {
    {"PROP_ask_value_int", &EPMBRHandler::askOverride, nullptr},
    {"PROP_set_value_int", &EPMBRHandler::setOverrideProperty, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s EPMBRHandler::kNegatedMethods[3] = {
    {"PROP_ask_value_int", &EPMBRHandler::askNegated, nullptr},
    {"PROP_set_value_int", &EPMBRHandler::setNegatedProperty, nullptr},
    {nullptr, nullptr, nullptr},
};
const PROPUTILS_method_s EPMBRHandler::kParentRuleMethods[2] = {
    {"PROP_ask_value_tag", &EPMBRHandler::askParentRule, nullptr},
    {nullptr, nullptr, nullptr},
};

const PROPUTILS_prop_row_s EPMBRHandler::kPropertyRows[3] = {
    {"override", kOverrideMethods, 0, 0, 0},
    {"negated", kNegatedMethods, 0, 0, 0},
    {"parent_rule", kParentRuleMethods, 4, 10, 1},
};

#if !WF_RELEASE9
const EPMPropMethodEntry EPMBRHandler::kPropMethodEntries[4] = {
    {"PROP_ask_value_int", "override", &EPMBRHandler::askOverride},
    {"PROP_set_value_int", "override", &EPMBRHandler::setOverrideProperty},
    {"PROP_ask_value_int", "negated", &EPMBRHandler::askNegated},
    {"PROP_set_value_int", "negated", &EPMBRHandler::setNegatedProperty},
};
#endif

// ---- creation and loading ----

status_t EPMBRHandler::createInstance(tag_t parentRule, const String& name, int argc, const String** argv,
                                      EPM_logical_t negated, EPM_logical_t overrides, EPMBRHandler** out) {
    return createWith(out, [&](EPMBRHandler& handler) {
        return handler.initialize(parentRule, name, argc, argv, negated, overrides);
    });
}

status_t EPMBRHandler::initialize(tag_t parentRule, const String& name, int argc, const String** argv,
                                  EPM_logical_t negated, EPM_logical_t overrides) {
    parent_rule_.set(parentRule);
    // A rule handler hangs under its rule, never directly under an action.
    if (!EPMHandler::initialize(0, name, argc, argv).ok()) return status_t::NOT_OK;
    if (!negated_.assign(negated != 0).ok()) return status_t::NOT_OK;
    return override_.assign(overrides != 0);
}

status_t EPMBRHandler::loadBRHandler(tag_t tag, EPMBRHandler*& out) { return loadByTag(tag, out); }

// ---- the flags ----

EPM_logical_t EPMBRHandler::getNegated() const {
    bool value = false;
    (void)negated_.getValue(&value);
    return value;
}

EPM_logical_t EPMBRHandler::getOverride() const {
    bool value = false;
    (void)override_.getValue(&value);
    return value;
}

status_t EPMBRHandler::setNegated(EPM_logical_t negated) {
    return setAttribute([&] { return negated_.assign(negated != 0); });
}

status_t EPMBRHandler::setOverride(EPM_logical_t overrides) {
    return setAttribute([&] { return override_.assign(overrides != 0); });
}

// ---- the parent rule ----

status_t EPMBRHandler::setParentRule(const POMObject* rule) {
    parent_rule_.set(rule != nullptr ? rule->tag() : 0);
    return status_t::OK;
}

status_t EPMBRHandler::loadParentRule(POMObject** out) {
    *out = nullptr;
    if (const tag_t known = parent_rule_.get(*this); known != 0) return Tag(known).object(out);
    // A new handler is in no stored list yet: nothing to ask.
    if (isNew()) return status_t::OK;
    tag_t rule = 0;
    if (!rules_holding_handler().firstOwner(tag(), &rule).ok()) return status_t::NOT_OK;
    if (rule == 0) return status_t::OK;
    parent_rule_.set(rule);
    return Tag(rule).object("EPMBusinessRule", out);
}

// ---- deciding ----

EPM_decision_e EPMBRHandler::decide(tag_t task, int proposedAction, tag_t data) {
    ZELK_argument_list_s* arguments = nullptr;
    // A rule whose arguments cannot be read must not pass on what its function would
    // answer without them.
    if (!getArgumentList(&arguments).ok()) return EPM_nogo;
    if (arguments != nullptr) arguments->cursor = 0;

    EPM_decision_e decision = EPM_nogo;
    EPM_rule_handler_t function = nullptr;
    String handlerName;
    if (getName(handlerName).ok()) {
        (void)EPM__find_rule_handler(handlerName, function);
        if (function != nullptr) {
            const EPMHandlerPrivilege privilege;
            decision = function(EPM_rule_message_s{task, proposedAction, arguments, data});
            // A privilege that cannot be given back lets nothing go ahead.
            if (privilege.giveBack() != 0) decision = EPM_nogo;
        } else {
            ERROR_lprintf("BR handler <%s> not registered", name());
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_rule_handler_not_registered, name());
        }
    }
    SM_free(arguments);
    return decision;
}

// ---- runtime properties ----

// The flags are asked and set as integers. The whole integer is written: a reader that
// filled only one byte would leave the rest of the caller's variable as it was.
int EPMBRHandler::askOverride(METHOD_message_s* message, va_list arguments) {
    return ask_flag(message, arguments, &EPMBRHandler::getOverride);
}

int EPMBRHandler::askNegated(METHOD_message_s* message, va_list arguments) {
    return ask_flag(message, arguments, &EPMBRHandler::getNegated);
}

int EPMBRHandler::setOverrideProperty(METHOD_message_s* message, va_list arguments) {
    return set_flag(message, arguments, &EPMBRHandler::setOverride);
}

int EPMBRHandler::setNegatedProperty(METHOD_message_s* message, va_list arguments) {
    return set_flag(message, arguments, &EPMBRHandler::setNegated);
}

int EPMBRHandler::askParentRule(METHOD_message_s* message, va_list arguments) {
    tag_t* value = EPM__prop_output<tag_t>(arguments);
    // No rule reads as 0, never as whatever the caller's variable held.
    *value = 0;
    return onObjectOfMessage(message, [&](EPMBRHandler& handler, const EPMFailureScope& scope) {
        POMObject* rule = nullptr;
        if (!handler.loadParentRule(&rule).ok()) return scope.failureCode();
        // A handler outside every rule answers with whatever the stack last holds.
        if (rule == nullptr) return ERROR_store_ask_last_ifail();
        *value = rule->tag();
        return 0;
    });
}
