#pragma once
// EPMAction: a task template's action for one action code. It stores the code and the
// ordered tags of the action handlers and business rules that run at it, and knows the
// template that lists it (transient, found by a reverse enquiry when first asked).
//
// The action owns its handlers and rules: copying it copies them, destroying it destroys
// them. Every handler and rule it hands out knows this action as its parent.
//
// Changes run under the action's lock. An operation on an action the caller has locked
// changes it in memory only, so that several changes are grouped and saved once by the
// caller; otherwise the operation locks, saves and unlocks the action itself.
//
// Arrays handed out come from SM_alloc_persistent and are freed by the caller with
// SM_free; the objects in them belong to the object cache.

#include <concepts>
#include <cstdarg>
#include <cstddef>

#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libbaseclasses/zstring.h"

class EPMBRHandler;
class EPMBusinessRule;
class EPMHandler;
class EPMTaskTemplate;

class EPMAction : public EPMPersistentClass<EPMAction> {
    using Pattern = EPMPersistentClass<EPMAction>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "EPMAction";
    static constexpr const char* kSourceUnit = "epmaction";
    // Clients hear of an action's save only when the action itself was written.
    static constexpr bool kSaveNoticesOnlyWrites = true;
    // refresh(1) that cannot lock the root template refreshes nothing.
    static constexpr bool kRootLockDecidesRefresh = true;

    // A new, unsaved and locked action for `action` (stored as given, never clamped) on the
    // template `parentTemplate`; the caller saves, unlocks and appends it to the template's
    // actions. On failure `out` is null and nothing is left behind.
    [[nodiscard]] static status_t createInstance(int action, tag_t parentTemplate, EPMAction** out);
    // The action object of a tag, loaded when needed; `out` is null on failure.
    [[nodiscard]] static status_t loadAction(tag_t tag, EPMAction*& out);

    // The stored action code; NOT_OK (code stored, 0 given) when it cannot be read.
    [[nodiscard]] status_t getActionType(int* action) const;
    // Changes the code under the setter sequence: saved and unlocked unless the caller
    // holds the lock, in which case only the object in memory changes.
    [[nodiscard]] status_t setActionType(int action);

    // The name of the stored code ("EPM_user_action" for a code without one of its own).
    const char* name() const;
    [[nodiscard]] status_t getName(String& out) const;

    // The tag of the template that lists this action; 0, with nothing stored, when no
    // stored template lists it (an action being copied or deleted, say).
    tag_t getParentTaskTemplate() const;

    // The typed forms. The template class lives in its own unit and the action deals in
    // its tag, so these are completed where the caller knows EPMTaskTemplate.
    //
    // The parent template, loaded; null and OK when there is none.
    template <std::same_as<EPMTaskTemplate> TaskTemplate>
    [[nodiscard]] status_t getParentTaskTemplate(TaskTemplate** out) const {
        *out = nullptr;
        POMObject* object = nullptr;
        const status_t result = loadParentTaskTemplate(&object);
        if (!result.ok() || object == nullptr) return result;
        *out = dynamic_cast<TaskTemplate*>(object);
        return *out != nullptr ? result : notMadeByItsClass();
    }
    // Caches the template's tag (nothing is stored) and tells clients that the action and
    // its template changed. A null template makes the next question find it again.
    template <std::same_as<EPMTaskTemplate> TaskTemplate>
    [[nodiscard]] status_t setParentTaskTemplate(TaskTemplate* parent) {
        return setParentTaskTemplateTag(parent != nullptr ? parent->tag() : 0);
    }
    [[nodiscard]] status_t setParentTaskTemplate(std::nullptr_t) { return setParentTaskTemplateTag(0); }

    // Text utilities of the check-condition code. Each gives a new text (SM_free), or null
    // for a null text. A blank is the space character only.
    //
    // The text without its leading and trailing blanks.
    [[nodiscard]] static char* trim(const char* text);
    // The trimmed part before the first "="; null when there is no "=".
    [[nodiscard]] static char* extractNodeName(const char* text);
    // The bytes in reverse order.
    [[nodiscard]] static char* strrev(const char* text);
    // Each byte in lower case; bytes outside the plain letters are kept.
    [[nodiscard]] static char* strlwr(const char* text);

    // ---- the handler and rule lists (epmaction_lists.cpp) ----
    //
    // Handlers are run and rules asked in list order. A handler is listed once at most
    // (33074 for a second one); a rule appended or inserted twice is refused with 33001,
    // while replacing the rules stores the tags as given. A rule that holds no rule handler
    // is dropped and destroyed when the rules are read while the root template is locked
    // by this session, and when the action is saved.

    // Replaces the handlers; duplicate tags are stored once. Journalled.
    [[nodiscard]] status_t setActionHandlers(int count, const tag_t* tags);
    // The same; the duplicates are removed from `handlers` itself. Journalled.
    [[nodiscard]] status_t setActionHandlers(TagList& handlers);
    // The same for objects: null entries are skipped, the others learn this action as
    // their parent. A count of 0 empties the list.
    [[nodiscard]] status_t setActionHandlers(int count, const EPMHandler* const* handlers);
    // Replaces the rules by exactly the given tags, duplicates included. After a failure
    // the action is unlocked only when this call locked it. Journalled.
    [[nodiscard]] status_t setBusinessRules(int count, const tag_t* tags);
    // The same for objects (no null entries); each learns this action as its parent.
    [[nodiscard]] status_t setBusinessRules(int count, const EPMBusinessRule* const* rules);

    // The handler tags in order; nothing is loaded.
    [[nodiscard]] status_t getActionHandlers(TagList& handlers) const;
    // Every handler, loaded; 0 and null for none and on failure. Journalled.
    [[nodiscard]] status_t getActionHandlers(int* count, EPMHandler*** handlers);
    // The rule tags in order, after dropping the rules without rule handlers when the
    // root template is locked by this session.
    [[nodiscard]] status_t getRules(TagList& rules);
    // Every rule, loaded (after the dropping above); 0 and null for none and on failure.
    // Journalled.
    [[nodiscard]] status_t getRules(int* count, EPMBusinessRule*** rules);
    // The first member; null for an empty list. Journalled.
    [[nodiscard]] status_t getFirstActionHandler(EPMHandler** first);
    [[nodiscard]] status_t getFirstRule(EPMBusinessRule** first);
    // The member after `current` (the first for null); null after the last. 33001 when
    // `current` is not in this action's list. Journalled.
    [[nodiscard]] status_t getNextActionHandler(EPMHandler* current, EPMHandler*& next);
    [[nodiscard]] status_t getNextRule(EPMBusinessRule* current, EPMBusinessRule*& next);
    // The handlers named exactly `name`, in list order; count 0 when none. Journalled.
    [[nodiscard]] status_t findActionHandlers(const String& name, int* count, EPMHandler*** handlers);
    // The rule handlers named exactly `name` over all rules in order, each once; their
    // parent rules are not set. Journalled.
    [[nodiscard]] status_t findBRHandlers(const String& name, int* count, EPMBRHandler*** ruleHandlers);

    // Adds a member at the end or at `position` (passed to the list as given). A null
    // member does nothing. Journalled.
    [[nodiscard]] status_t appendActionHandler(EPMHandler* handler);
    [[nodiscard]] status_t appendRule(EPMBusinessRule* rule);
    [[nodiscard]] status_t insertActionHandler(int position, EPMHandler* handler);
    [[nodiscard]] status_t insertRule(int position, EPMBusinessRule* rule);
    // Inserts `ruleHandler` into `rule` (which saves itself) under this action's lock;
    // after a failure the action is unlocked only when this call locked it. Journalled.
    [[nodiscard]] status_t insertBRHandler(EPMBusinessRule* rule, int position, EPMBRHandler* ruleHandler);
    // Takes a member out of the list; with `destroy` the action is stored without it and
    // the member destroyed, else the member lives on without a parent. A null member, or
    // one not in the list, changes nothing and takes no lock. Journalled.
    [[nodiscard]] status_t removeActionHandler(EPMHandler* handler, EPM_logical_t destroy);
    [[nodiscard]] status_t removeRule(EPMBusinessRule* rule, EPM_logical_t destroy);
    // Empties a list; the former members keep existing. No lock for an empty list.
    // Journalled.
    [[nodiscard]] status_t removeAllActionHandlers();
    [[nodiscard]] status_t removeAllRules();

    // Saves the rules (dropping those without rule handlers) and the handlers, then the
    // action's own record when this session holds its lock. Nothing for an action that is
    // not loaded. Journalled.
    [[nodiscard]] status_t save() override;
    // refresh(lockTemplate) is the pattern's: with a lock, the root template is locked
    // (when that fails, nothing is refreshed) and the members are not refreshed; without,
    // the rules and handlers of a loaded action are refreshed first. Then the own record.

    // ---- evaluation, copy and removal (epmaction_lifecycle.cpp) ----

    // Whether the proposed `action` may proceed on `task`: the rules are asked in order
    // and the first answer other than go decides. A code above 100 is answered by the
    // perform action (100); an action stored for another code answers go. The rule
    // handlers that said no-go come out in `failedCount`/`failedHandlers` (what the last
    // rule asked left there; SM_free). Rules that cannot be loaded answer no-go.
    [[nodiscard]] EPM_decision_e checkAction(int action, tag_t task, tag_t data, int* failedCount,
                                             tag_t** failedHandlers);
    // A new, unsaved copy with new rules, rule handlers and handlers in the same order,
    // for `target` (null: no template yet). `copy` is set only on success.
    [[nodiscard]] status_t copyAction(EPMTaskTemplate* target, EPMAction** copy);
    // Stores the lists empty, destroys the rules, the handlers, then the action. The
    // template removes the action from its "actions" itself. A lock this call took is
    // released again when it fails. Journalled.
    [[nodiscard]] status_t destroy() override;

    // ---- check-condition rules (epmaction_checkcondition.cpp) ----
    //
    // On a template's start action, a "check-condition" rule handler per condition
    // predecessor, with the one argument "<condition template name>=true|false" (lower
    // case, no blanks). An OR template gathers them in one rule of quorum 1; any other
    // template gets one rule of quorum -1 for each.

    // Adds handlers for the condition templates among `templates` (no null entries); a
    // template already named by a handler is skipped.
    [[nodiscard]] status_t addCheckConditionHandlers(int count, const EPMTaskTemplate* const* templates);
    // Rewrites the handler naming `oldName` to name `newName`, keeping its value. No such
    // handler is no error. Journalled.
    [[nodiscard]] status_t updateCheckConditionHandler(const String& oldName, const String& newName);
    // Removes and destroys the handler naming `name`, and its rule when that is left
    // empty. No such handler is no error. Journalled.
    [[nodiscard]] status_t removeCheckConditionHandler(const String& name);
    // The first check-condition handler naming exactly `name`; `handler` is left as the
    // caller set it when there is none. Always OK.
    status_t findCheckConditionHandler(const String& name, EPMBRHandler** handler);
    // The rule that holds the first check-condition handler; null when none. Always OK.
    status_t findCheckConditionRuleForOrTask(EPMBusinessRule** rule);

protected:
    EPMAction() { (void)bindPomDefinition(); }

    [[nodiscard]] status_t initialize(int action, tag_t parentTemplate);

    // For the lifecycle of the pattern.
    // Clients of the template hear of the action's changes too.
    void changeNoticeParents(TagList& parents) const;
    [[nodiscard]] status_t saveMembers();
    [[nodiscard]] status_t refreshMembers(int lock);
    [[nodiscard]] status_t destroyMembers();
    tag_t refreshRoot() const;

private:
    // Journalled: the template of getParentTaskTemplate(), loaded with the class check.
    [[nodiscard]] status_t loadParentTaskTemplate(POMObject** out) const;
    [[nodiscard]] status_t setParentTaskTemplateTag(tag_t parent);
    // 33001: the template's object was not made by its class (the class is not initialised).
    [[nodiscard]] static status_t notMadeByItsClass();

    // The rule tags as stored, without dropping.
    [[nodiscard]] status_t storedRules(TagList& rules) const;
    // Drops the rules of `rules` that hold no rule handler, while the root template is
    // locked by this session; `dropped` tells whether any went.
    [[nodiscard]] status_t dropEmptyRules(const TagList& rules, bool* dropped);
    // Adds a member at the end, or at `position` (passed to the list as given).
    [[nodiscard]] status_t addHandler(bool atEnd, int position, EPMHandler* handler);
    [[nodiscard]] status_t addRule(bool atEnd, int position, EPMBusinessRule* rule);
    // Whether the action's template is an OR template: one allowing condition suffices.
    bool dependsOnAny() const;
    // One check-condition handler, with its rule, for the condition template `name`.
    [[nodiscard]] status_t addCheckConditionHandler(const String& name, bool orTemplate);

    // Runtime property methods (epmaction_properties.cpp).
    static int askActionType(METHOD_message_s* message, va_list arguments);
    static int setActionTypeProperty(METHOD_message_s* message, va_list arguments);
    static int askActionHandlers(METHOD_message_s* message, va_list arguments);
    static int setActionHandlersProperty(METHOD_message_s* message, va_list arguments);
    static int askRules(METHOD_message_s* message, va_list arguments);
    static int setRulesProperty(METHOD_message_s* message, va_list arguments);
    static int askTaskTemplate(METHOD_message_s* message, va_list arguments);

    static const PROPUTILS_method_s kActionTypeMethods[3];
    static const PROPUTILS_method_s kActionHandlersMethods[3];
    static const PROPUTILS_method_s kRulesMethods[3];
    static const PROPUTILS_method_s kTaskTemplateMethods[2];
    static const PROPUTILS_prop_row_s kPropertyRows[4];
#if !WF_RELEASE9
    static const EPMPropMethodEntry kPropMethodEntries[6];
#endif

    POMInteger action_type_;
    POMTagList action_handlers_;
    POMTagList rules_;
    // Transient: 0 until found or given, never stored.
    mutable EPMTransientTag parent_template_;

    static constexpr EPMAttributeBinding<EPMAction> kAttributes[] = {
        {"action_type", &EPM_holder<&EPMAction::action_type_>},
        {"action_handlers", &EPM_holder<&EPMAction::action_handlers_>},
        {"rules", &EPM_holder<&EPMAction::rules_>},
    };
};
