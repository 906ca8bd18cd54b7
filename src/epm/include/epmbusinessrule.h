#pragma once
// EPMBusinessRule: one precondition of a template action. A rule holds an ordered list
// of rule handlers and a quorum, the number of them that must answer go for the action
// to proceed (-1: all of them). The action keeps its rules in its "rules" list and asks
// each in turn through checkIfRuleHandlersMetQuorum before it may run.
//
// A rule owns its rule handlers: copying the rule copies them, destroying it destroys
// them. The rule's action is known in memory only; a rule loaded from the database finds
// it through the actions' stored "rules" lists when first asked.
//
// Arrays handed out (handler arrays, the no-go list) come from SM_alloc_persistent and are
// freed by the caller with SM_free; the objects in them belong to the object cache.

#include <cstdarg>

#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"

class EPMAction;
class EPMBRHandler;
class EPMTaskTemplate;

class EPMBusinessRule : public EPMPersistentClass<EPMBusinessRule> {
    using Pattern = EPMPersistentClass<EPMBusinessRule>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "EPMBusinessRule";
    static constexpr const char* kSourceUnit = "epmbusinessrule";
    // Clients hear of a rule's save only when the rule itself was written, and of its
    // destruction only through the deleted rule.
    static constexpr bool kSaveNoticesOnlyWrites = true;
    static constexpr bool kDestroyNoticesParents = false;

    // ---- creation and loading ----

    // A new, unsaved rule with `quorum` and no handlers for the action `parentAction` (0
    // when not known yet). The caller adds it to the action's rules and saves it. On
    // failure nothing is left behind and `rule` is null.
    [[nodiscard]] static status_t createInstance(tag_t parentAction, int quorum, EPMBusinessRule** rule);
    // The rule of a tag, loaded; null on failure.
    [[nodiscard]] static status_t loadRule(tag_t tag, EPMBusinessRule*& rule);

    // ---- evaluation ----

    // Asks the rule handlers in list order until `quorum` of them answered go (a negated
    // handler's go and no-go are swapped first; an override handler's go decides at once)
    // and answers go, undecided (go and undecided answers together reach the quorum) or
    // no-go. The handlers that answered no-go, in the order met, go to `nNogo` and
    // `nogoHandlers` whatever the answer; both are 0 and null when there are none.
    //
    // A rule without handlers answers go. A rule whose handlers or quorum cannot be read
    // answers no-go with the failing layer's code on the error stack. A rule that passes
    // with a quorum below its handler count empties the error store in libwfengine, since
    // the refusals it outvoted no longer matter; libwfengine_r9 leaves the store alone.
    [[nodiscard]] EPM_decision_e checkIfRuleHandlersMetQuorum(tag_t task, int proposedAction, tag_t data, int* nNogo,
                                                              tag_t** nogoHandlers);

    // ---- quorum ----

    [[nodiscard]] status_t getRuleQuorum(int* quorum) const;
    // Any integer is accepted; -1 counts the handlers at evaluation time. Setter sequence:
    // saved and unlocked unless the caller holds the lock. Journalled.
    [[nodiscard]] status_t setRuleQuorum(int quorum);

    // ---- the handler list ----

    // The stored handler tags in order; nothing is loaded.
    [[nodiscard]] status_t getBRHandlers(TagList& tags) const;
    // Every handler, loaded and told this rule is its parent; 0 and null for an empty list
    // or on failure.
    [[nodiscard]] status_t getBRHandlers(int* n, EPMBRHandler*** handlers);
    // Replaces the whole list by the `n` tags in their order (0: empties it). Setter
    // sequence. Journalled.
    [[nodiscard]] status_t setBRHandlers(int n, const tag_t* tags);
    // The first handler; null for an empty list.
    [[nodiscard]] status_t getFirstBRHandler(EPMBRHandler** first) const;
    // The handler after `handler` (after the first place its tag stands), null after the
    // last; with a null `handler`, the first. 33001 when `handler` is not in this rule.
    [[nodiscard]] status_t getNextBRHandler(EPMBRHandler* handler, EPMBRHandler*& next);
    // Adds `handler` at the end (setter sequence); the caller makes sure it is not in the
    // list already.
    [[nodiscard]] status_t appendBRHandler(EPMBRHandler* handler);
    // Inserts `handler` at `position` (setter sequence); 33074 when it is in the list
    // already. A null handler does nothing.
    [[nodiscard]] status_t insertBRHandler(int position, EPMBRHandler* handler);
    // Takes `handler` out of the list and stores the list at once; then destroys the
    // handler or, without `destroy`, leaves it without a parent rule. A handler not in
    // the list, or null, changes nothing. Journalled.
    [[nodiscard]] status_t removeBRHandler(EPMBRHandler* handler, EPM_logical_t destroy);
    // The handlers named exactly `name`, in list order; null when none. When a name cannot
    // be read the search stops there: the handlers found so far come with the failure,
    // and the caller frees the array in that case as well.
    [[nodiscard]] status_t findBRHandlers(const String& name, int* n, EPMBRHandler*** found);
    // The first handler named exactly `name`; `first` keeps the caller's value when there
    // is none (OK) or the search fails.
    [[nodiscard]] status_t findFirstBRHandler(const String& name, EPMBRHandler** first);
    // Moves `handler` by `offset` places (negative: towards the front); a target beyond
    // either end puts it first or last. 33001 when `handler` is not in this rule.
    [[nodiscard]] status_t moveBRHandler(EPMBRHandler* handler, int offset);

    // ---- parents ----

    // The action whose "rules" list holds this rule, loaded; null when there is none (a
    // new rule no action has taken yet, or one no action holds), which is OK. Journalled.
    [[nodiscard]] status_t getParentAction(EPMAction** action) const;
    // The same as a tag (0 when none). Journalled.
    [[nodiscard]] status_t getParentAction(Tag& action) const;
    // Caches the action's tag (0 for null); nothing is stored. Always OK.
    status_t setParentAction(EPMAction* action);
    // The parent action's template; 0 when there is no parent action or it has no template.
    tag_t getParentTaskTemplate() const;
    // The same, loaded; null when there is none. Journalled.
    [[nodiscard]] status_t getParentTaskTemplate(EPMTaskTemplate** taskTemplate) const;

    // ---- copy and lifecycle ----

    // A new rule for `target` with the same quorum and a copy of each handler, in order.
    // `copy` is set only on success; what was made before a failure stays for the caller's
    // rollback. Journalled.
    [[nodiscard]] status_t copyRule(EPMAction* target, EPMBusinessRule** copy);
    // Destroys the handlers (after storing the rule without them), then the rule. A lock
    // this call took is released again when it fails.
    [[nodiscard]] status_t destroy() override;

protected:
    EPMBusinessRule() { (void)bindPomDefinition(); }

    [[nodiscard]] status_t initialize(tag_t parentAction, int quorum);

    // For the lifecycle of the pattern.
    void changeNoticeParents(TagList& parents) const;
    [[nodiscard]] status_t saveMembers();
    [[nodiscard]] status_t refreshMembers(int lock);
    [[nodiscard]] status_t destroyMembers();
    tag_t refreshRoot() const;

private:
    // The parent action's tag, looked up when unknown; 0 when no action holds the rule.
    [[nodiscard]] status_t findParentAction(tag_t* action) const;
    [[nodiscard]] status_t storeWithout(EPMBRHandler* handler, EPM_logical_t destroy);
    // Frees `handlers` and gives `result`.
    static status_t released(EPMBRHandler** handlers, status_t result);

    // Runtime property methods.
    static int askName(METHOD_message_s* message, va_list arguments);
    static int setName(METHOD_message_s* message, va_list arguments);
    static int askQuorum(METHOD_message_s* message, va_list arguments);
    static int setQuorum(METHOD_message_s* message, va_list arguments);
    static int askRuleHandlers(METHOD_message_s* message, va_list arguments);
    static int setRuleHandlers(METHOD_message_s* message, va_list arguments);
    static int askAction(METHOD_message_s* message, va_list arguments);
    static int askParentTaskTemplate(METHOD_message_s* message, va_list arguments);
    static int askNextRule(METHOD_message_s* message, va_list arguments);

    static const EPMAttributeBinding<EPMBusinessRule> kAttributes[2];
    static const PROPUTILS_method_s kNameMethods[3];
    static const PROPUTILS_method_s kQuorumMethods[3];
    static const PROPUTILS_method_s kRuleHandlersMethods[3];
    static const PROPUTILS_method_s kActionMethods[2];
    static const PROPUTILS_method_s kParentTaskTemplateMethods[2];
    static const PROPUTILS_method_s kNextRuleMethods[2];
    static const PROPUTILS_prop_row_s kPropertyRows[7];
#if !WF_RELEASE9
    static const EPMPropMethodEntry kPropMethodEntries[2];
#endif

    POMInteger rule_quorum_;
    POMTagList rule_handlers_;
    // Transient: the action whose "rules" list holds this rule; 0 until known, never stored.
    mutable EPMOwnerTag parent_action_;
};
