#pragma once
// EPMAction: a task template's action for one action code. It stores the code and the
// ordered tags of the action handlers and business rules that run at it, and knows the
// template that lists it (transient, found by a reverse enquiry when first asked). The
// list operations, the runtime properties, evaluation, copy and removal extend this
// declaration.

#include <concepts>
#include <cstddef>

#include "epm/code/epm_persistent_class.hxx"
#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libbaseclasses/zstring.h"

class EPMTaskTemplate;

class EPMAction : public EPMPersistentClass<EPMAction> {
    using Pattern = EPMPersistentClass<EPMAction>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "EPMAction";
    static constexpr const char* kSourceUnit = "epmaction";

    // A new, unsaved and locked action for `action` (stored as given, never clamped) on the
    // template `parentTemplate`; the caller saves, unlocks and appends it to the template's
    // actions. On failure `out` is null and nothing is left behind.
    [[nodiscard]] static status_t createInstance(int action, tag_t parentTemplate, EPMAction** out);
    // The action object of a tag, loaded when needed; `out` is null on failure.
    [[nodiscard]] static status_t loadAction(tag_t tag, EPMAction*& out);

    // The stored action code; always OK.
    status_t getActionType(int* action) const;
    // Changes the code under the setter sequence: saved and unlocked unless the caller
    // holds the lock, in which case only the object in memory changes.
    [[nodiscard]] status_t setActionType(int action);

    // The name of the stored code ("EPM_user_action" for a code without one of its own).
    const char* name() const;
    [[nodiscard]] status_t getName(String& out) const;

    // The tag of the template that lists this action; 0 (and 33001 stored) when no stored
    // template lists it.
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

protected:
    EPMAction() { (void)bindPomDefinition(); }

    [[nodiscard]] status_t initialize(int action, tag_t parentTemplate);

    // Clients of the template hear of the action's changes too.
    void changeNoticeParents(TagList& parents) const;

private:
    // Journalled: the template of getParentTaskTemplate(), loaded with the class check.
    [[nodiscard]] status_t loadParentTaskTemplate(POMObject** out) const;
    [[nodiscard]] status_t setParentTaskTemplateTag(tag_t parent);
    // 33001: the template's object was not made by its class (the class is not initialised).
    [[nodiscard]] static status_t notMadeByItsClass();

    POMInteger action_type_;
    POMTagList action_handlers_;
    POMTagList rules_;
    // Transient: 0 until found or given, never stored.
    mutable tag_t parent_template_ = 0;

    static constexpr EPMAttributeBinding<EPMAction> kAttributes[] = {
        {"action_type", &EPM_holder<&EPMAction::action_type_>},
        {"action_handlers", &EPM_holder<&EPMAction::action_handlers_>},
        {"rules", &EPM_holder<&EPMAction::rules_>},
    };
};
