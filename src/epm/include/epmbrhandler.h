#pragma once
// EPMBRHandler: one rule handler of a business rule, that is the name of a registered
// rule-handler function, its arguments, and the two flags with which the rule counts its
// answer: negated (go and no-go swapped) and override (a go decides the rule at once).
// The rule applies the flags; the handler only asks its function for a decision.
//
// Name, arguments, save, refresh, destroy and copy are those of EPMHandler. The class
// also owns the rule-handler registry, through which decide() finds the function.

#include "epm/include/epmhandler.h"

class EPMBusinessRule;

class EPMBRHandler : public EPMPersistentClass<EPMBRHandler, EPMHandler> {
    using Pattern = EPMPersistentClass<EPMBRHandler, EPMHandler>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "EPMBRHandler";
    static constexpr const char* kSourceUnit = "epmbrhandler";
    // Saved, refreshed and destroyed as an EPMHandler.
    static constexpr bool kInheritsLifecycle = true;

    // The rule-handler registry "EPM Rule Handlers", made and kept like
    // EPMHandler::epmDictionary and independent of it: one name may sit in both.
    static KeyedCollection* epmBRDictionary;

    // Every name in the rule registry, as EPMHandler::getAllHandlerNames.
    [[nodiscard]] static status_t getAllHandlerNames(int* count, char*** names);

    // A new rule handler for the rule `parentRule` (0 when not known yet). The caller adds
    // it to the rule's list, whose save stores it. On failure nothing is left behind and
    // `out` is null.
    [[nodiscard]] static status_t createInstance(tag_t parentRule, const String& name, int argc, const String** argv,
                                                 EPM_logical_t negated, EPM_logical_t overrides, EPMBRHandler** out);
    // The rule handler of a tag, loaded; null on failure.
    [[nodiscard]] static status_t loadBRHandler(tag_t tag, EPMBRHandler*& out);

    EPM_logical_t getNegated() const;
    EPM_logical_t getOverride() const;
    // Setter sequence: a handler the caller has locked is only changed in memory.
    [[nodiscard]] status_t setNegated(EPM_logical_t negated);
    [[nodiscard]] status_t setOverride(EPM_logical_t overrides);

    // The rule whose "rule_handlers" holds this handler, loaded; null when there is none
    // (a new handler, or one no rule holds), which is OK. A template for the reason given
    // at EPMHandler::getParentAction.
    template <class Rule = EPMBusinessRule>
    [[nodiscard]] status_t getParentRule(Rule** out) {
        POMObject* object = nullptr;
        const status_t found = loadParentRule(&object);
        return asParent(found, object, out);
    }
    // Caches the rule's tag (0 for null); nothing is stored. Always OK.
    status_t setParentRule(const POMObject* rule);

    // The decision of the registered function of the handler's name, passed on unchanged
    // (the rule applies the flags). An unregistered name logs, stores 33061 and gives
    // EPM_nogo; so does, silently, a name that cannot be read.
    EPM_decision_e decide(tag_t task, int proposedAction, tag_t data);

protected:
    EPMBRHandler() { (void)bindPomDefinition(); }

    [[nodiscard]] status_t initialize(tag_t parentRule, const String& name, int argc, const String** argv,
                                      EPM_logical_t negated, EPM_logical_t overrides);

private:
    [[nodiscard]] status_t loadParentRule(POMObject** out);

    // Runtime property methods.
    static int askOverride(METHOD_message_s* message, va_list arguments);
    static int setOverrideProperty(METHOD_message_s* message, va_list arguments);
    static int askNegated(METHOD_message_s* message, va_list arguments);
    static int setNegatedProperty(METHOD_message_s* message, va_list arguments);
    static int askParentRule(METHOD_message_s* message, va_list arguments);

    static const EPMAttributeBinding<EPMBRHandler> kAttributes[2];
    static const PROPUTILS_method_s kOverrideMethods[3];
    static const PROPUTILS_method_s kNegatedMethods[3];
    static const PROPUTILS_method_s kParentRuleMethods[2];
    static const PROPUTILS_prop_row_s kPropertyRows[3];
#if !WF_RELEASE9
    static const EPMPropMethodEntry kPropMethodEntries[4];
#endif

    POMLogical override_;
    POMLogical negated_;
    // Transient: the rule whose "rule_handlers" holds this handler; never stored.
    EPMOwnerTag parent_rule_;
};
