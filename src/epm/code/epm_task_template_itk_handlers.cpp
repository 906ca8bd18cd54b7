// The exported functions over what a template does at each action: its action handlers,
// business rules and rule handlers, handler arguments, signoff profiles and the start and
// complete dependencies between templates. Each function is the frame's moves
// (epm_itk_frame.hxx) around the few template operations it stands for.
#include "epm/include/epm_task_template_itk.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_journal_logicals.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmbusinessrule.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmsignoffprofile.h"
#include "epm/include/epmtasktemplate.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/journal.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"

namespace {

using epm_itk::Failure;

#if !WF_RELEASE9
constexpr const char* kSubProcessHandler = "EPM-create-sub-process";
#endif
constexpr int kStartKind = EPM_start_action;
constexpr int kCompleteKind = EPM_complete_action;

// The code under which a missing action is created. Every code above 100 is served by the
// perform action, so an action stored under 104 would be found by no lookup: its handlers
// and rules would never run, and the next call would make yet another such action.
int storedActionCode(int action) { return action > EPM_perform_action ? EPM_perform_action : action; }

// The caller's argument texts as the strings the handler classes take; they live as long
// as this object. A null array gives no texts, whatever the count says.
class ArgumentTexts {
public:
    ArgumentTexts(int count, const char* const* texts) {
        if (count <= 0 || texts == nullptr) return;
        texts_.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) texts_.emplace_back(texts[i]);
        for (const String& text : texts_) pointers_.push_back(&text);
    }
    const String** pointers() { return pointers_.empty() ? nullptr : pointers_.data(); }

private:
    std::vector<String> texts_;
    std::vector<const String*> pointers_;
};

// The journal takes a text array as the caller gave it; a null array is recorded empty
// rather than read.
void journalTextsIn(int count, const char* const* texts) {
    JOURNAL_string_array_in(texts != nullptr ? count : 0, texts);
}

// Loads a tag without a class check and takes it as a T. An object of another class is
// not one the function can work on: it fails, and the failure code explains it.
template <class T>
[[nodiscard]] status_t loadAnyAs(tag_t tag, T*& out) {
    out = nullptr;
    POMObject* object = nullptr;
    if (!epm_itk::load_any(tag, object).ok()) return status_t::NOT_OK;
    out = dynamic_cast<T*>(object);
    return out != nullptr ? status_t::OK : status_t::NOT_OK;
}

// The template's action of that type (above 100: the perform action); null when it has none.
[[nodiscard]] status_t actionOf(const EPMTaskTemplate& owner, int action, EPMAction** out) {
    *out = nullptr;
    return owner.getAction(action, out);
}

// A new action for the type, saved; the caller attaches it. `out` holds the new action
// once it exists, so that the caller can release its lock after a later failure.
[[nodiscard]] status_t createAction(const EPMTaskTemplate& owner, int action, EPMAction** out) {
    *out = nullptr;
    if (!EPMAction::createInstance(storedActionCode(action), owner.tag(), out).ok()) return status_t::NOT_OK;
    return (*out)->save();
}

// ---- the steps of EPM_create_action_handler ----
//
// They run inside the caller's markpoint, which takes back everything they did (the new
// action and handler, the lists and the locks) when one of them fails.

// The handler, created, stored and appended to `target`, whose lock the caller holds.
[[nodiscard]] status_t appendNewHandler(EPMAction& target, const char* name, int count, const char* const* texts,
                                        tag_t* out) {
    EPMHandler* handler = nullptr;
    {
        ArgumentTexts arguments(count, texts);
        if (!EPMHandler::createInstance(target.tag(), String(name), count, arguments.pointers(), &handler).ok())
            return status_t::NOT_OK;
    }
    if (!handler->save().ok() || !handler->unlock().ok()) return status_t::NOT_OK;
    if (!target.appendActionHandler(handler).ok()) return status_t::NOT_OK;
    *out = handler->tag();
    return target.save();
}

// The action found and locked, or created; the handler made and appended; the action's
// lock released when this call took it.
[[nodiscard]] status_t createActionHandler(EPMTaskTemplate& owner, int action, const char* name, int count,
                                           const char* const* texts, tag_t* out) {
    EPMAction* target = nullptr;
    if (!actionOf(owner, action, &target).ok()) return status_t::NOT_OK;
    bool lockedHere = true;
    if (target != nullptr) {
        lockedHere = !target->isLocked();
        if (lockedHere && !target->lock(0).ok()) return status_t::NOT_OK;
    } else if (!createAction(owner, action, &target).ok() || !owner.appendActions(1, &target).ok()) {
        return status_t::NOT_OK;
    }
    if (!appendNewHandler(*target, name, count, texts, out).ok()) return status_t::NOT_OK;
    return lockedHere ? target->unlock() : status_t::OK;
}

// ---- the steps of EPM_create_rule ----

// Inside the caller's markpoint: the action when missing, the rule handler, the rule of
// quorum -1 holding it, attached to the action, and the template saved.
[[nodiscard]] status_t createRule(EPMTaskTemplate& owner, EPMAction* target, int action, const char* name,
                                  int count, const char* const* texts, EPMBRHandler** ruleHandler,
                                  EPMBusinessRule** rule) {
    if (target == nullptr) {
        if (!createAction(owner, action, &target).ok() || !target->unlock().ok()) return status_t::NOT_OK;
        if (!owner.appendActions(1, &target).ok()) return status_t::NOT_OK;
    }
    {
        ArgumentTexts arguments(count, texts);
        if (!EPMBRHandler::createInstance(0, String(name), count, arguments.pointers(), false, false, ruleHandler)
                 .ok())
            return status_t::NOT_OK;
    }
    if (!(*ruleHandler)->save().ok() || !(*ruleHandler)->unlock().ok()) return status_t::NOT_OK;
    if (!EPMBusinessRule::createInstance(target->tag(), -1, rule).ok()) return status_t::NOT_OK;
    if (!(*rule)->appendBRHandler(*ruleHandler).ok() || !(*rule)->save().ok()) return status_t::NOT_OK;
    // The new rule is released like the new rule handler: a rule left locked by this
    // session would keep every other user from editing it.
    if (!(*rule)->unlock().ok()) return status_t::NOT_OK;
    if (!owner.appendRule(target, *rule).ok()) return status_t::NOT_OK;
    return owner.save();
}

// ---- handlers without a class check ----

// A rule handler goes through its rule, any other handler through its action; a handler
// that belongs to neither is destroyed (`destroy`) or left as it is.
[[nodiscard]] status_t takeOutOfParent(POMObject& object, bool destroy) {
    if (auto* ruleHandler = dynamic_cast<EPMBRHandler*>(&object)) {
        EPMBusinessRule* rule = nullptr;
        if (!ruleHandler->getParentRule(&rule).ok()) return status_t::NOT_OK;
        if (rule != nullptr) return rule->removeBRHandler(ruleHandler, destroy);
        return destroy ? EPM__destroy_locked(*ruleHandler) : status_t::OK;
    }
    auto* handler = dynamic_cast<EPMHandler*>(&object);
    if (handler == nullptr) return status_t::NOT_OK;
    EPMAction* action = nullptr;
    if (!handler->getParentAction(&action).ok()) return status_t::NOT_OK;
    if (action != nullptr) return action->removeActionHandler(handler, destroy);
    return destroy ? EPM__destroy_locked(*handler) : status_t::OK;
}

// Frees an array of separately allocated texts and the array itself.
void freeTexts(int count, char** texts) {
    if (texts == nullptr) return;
    for (int i = 0; i < count; ++i) SM_free(texts[i]);
    SM_free(texts);
}

// Each argument of the block copied for the caller, in order (a null text stays null).
[[nodiscard]] int copyArguments(ZELK_argument_list_s& list, int* count, char*** out) {
    const int n = list.count;
    if (n <= 0) return 0;
    auto* texts = static_cast<char**>(SM_alloc_persistent(static_cast<size_t>(n) * sizeof(char*)));
    if (texts == nullptr) return epm_itk::internal_failure();
    std::memset(texts, 0, static_cast<size_t>(n) * sizeof(char*));
    for (int i = 0; i < n; ++i) {
        if (const int code = epm_itk::give_text(EPM__next_argument(&list), &texts[i]); code != 0) {
            freeTexts(n, texts);
            return code;
        }
    }
    *count = n;
    *out = texts;
    return 0;
}

// ---- signoff profiles ----

// The four outputs of EPM_ask_signoff_profiles for n profiles.
struct ProfileArrays {
    int n = 0;
    tag_t* roles = nullptr;
    tag_t* groups = nullptr;
    EPM_logical_t* allowSubGroups = nullptr;
    int* numbers = nullptr;

    ~ProfileArrays() {
        SM_free(roles);
        SM_free(groups);
        SM_free(allowSubGroups);
        SM_free(numbers);
    }
    [[nodiscard]] bool allocate(int count) {
        n = count;
        roles = static_cast<tag_t*>(SM_alloc_persistent(static_cast<size_t>(n) * sizeof(tag_t)));
        groups = static_cast<tag_t*>(SM_alloc_persistent(static_cast<size_t>(n) * sizeof(tag_t)));
        allowSubGroups =
            static_cast<EPM_logical_t*>(SM_alloc_persistent(static_cast<size_t>(n) * sizeof(EPM_logical_t)));
        numbers = static_cast<int*>(SM_alloc_persistent(static_cast<size_t>(n) * sizeof(int)));
        return roles != nullptr && groups != nullptr && allowSubGroups != nullptr && numbers != nullptr;
    }
    // Position i from the profile of `tag`.
    [[nodiscard]] status_t read(int i, tag_t tag) {
        EPMSignoffProfile* profile = nullptr;
        if (!loadAnyAs(tag, profile).ok()) return status_t::NOT_OK;
        if (!profile->getRole(roles[i]).ok() || !profile->getGroup(groups[i]).ok()) return status_t::NOT_OK;
        if (!profile->getNumberOfSignoffs(numbers[i]).ok()) return status_t::NOT_OK;
        allowSubGroups[i] = profile->isAllowSubGroups();
        return status_t::OK;
    }
    // The arrays become the caller's.
    void handOver(tag_t** outRoles, tag_t** outGroups, EPM_logical_t** outAllow, int** outNumbers) {
        *outRoles = std::exchange(roles, nullptr);
        *outGroups = std::exchange(groups, nullptr);
        *outAllow = std::exchange(allowSubGroups, nullptr);
        *outNumbers = std::exchange(numbers, nullptr);
    }
};

// ---- dependencies ----

// The predecessors of a kind: start (2) or complete (4).
[[nodiscard]] status_t askPredecessors(const EPMTaskTemplate& owner, int kind, int* n, EPMTaskTemplate*** out) {
    if (kind == kStartKind) return owner.getStartPredecessors(n, out);
    return owner.getCompletePredecessors(n, out);
}

// Adds (or removes) the predecessors of one kind; any other kind changes nothing.
[[nodiscard]] status_t changePredecessors(EPMTaskTemplate& owner, bool add, int kind, int n,
                                          const EPMTaskTemplate* const* predecessors) {
    if (kind == kStartKind)
        return add ? owner.addStartPredecessors(n, predecessors) : owner.removeStartPredecessors(n, predecessors);
    if (kind == kCompleteKind)
        return add ? owner.addCompletePredecessors(n, predecessors)
                   : owner.removeCompletePredecessors(n, predecessors);
    return status_t::OK;
}

// The body shared by EPM_add_ and EPM_remove_predecessor_task_templates.
int changePredecessorTemplates(const char* routine, bool add, tag_t taskTemplate, int count,
                               const tag_t* predecessors, int kind) {
    epm_itk::CallJournal journal(routine, [&] {
        JOURNAL_tag_in(taskTemplate);
        JOURNAL_integer_in(count);
        JOURNAL_tag_array_in(predecessors != nullptr ? count : 0, predecessors);
        JOURNAL_integer_in(kind);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTaskTemplate* owner = nullptr;
        if (!loadAnyAs(taskTemplate, owner).ok()) return failed();
        if (count > 0 && predecessors == nullptr) return epm_itk::internal_failure();
        // The loaded templates stay with the persistence layer; only the list is ours.
        std::vector<const EPMTaskTemplate*> loaded;
        loaded.reserve(count > 0 ? static_cast<size_t>(count) : 0);
        for (int i = 0; i < count; ++i) {
            EPMTaskTemplate* predecessor = nullptr;
            if (!loadAnyAs(predecessors[i], predecessor).ok()) return failed();
            loaded.push_back(predecessor);
        }
        if (!changePredecessors(*owner, add, kind, count > 0 ? count : 0, loaded.data()).ok()) return failed();
        return 0;
    });
    return journal.end(result);
}

// The journal names of a listing of one action's members.
struct MemberListing {
    const char* routine;
    const char* countName;
    const char* tagsName;
    // Whether listing them may write: the rules of a template open for editing drop those
    // left without rule handlers.
    bool mayWrite = false;
};

// The members (handlers or rules) of one action of a template, as a tag array. A template
// without that action has none there; a lookup that failed is a failure, not an empty
// answer. `read` lists the members and answers 0 or its code.
template <class Member, class Read>
int ask_action_members(const MemberListing& names, tag_t task_template, int action, int* count, tag_t** tags,
                       Read&& read) {
    epm_itk::CallJournal journal(names.routine, [&] {
        JOURNAL_tag_in(task_template);
        JOURNAL_integer_in(action);
    });
    const epm_itk::Outputs outputs(count, tags);
    const auto list = [&](const Failure& failed) {
        EPMTaskTemplate* owner = nullptr;
        EPMAction* target = nullptr;
        if (!epm_itk::load_as(task_template, owner).ok() || !actionOf(*owner, action, &target).ok()) return failed();
        if (target == nullptr) return 0;
        int n = 0;
        Member** found = nullptr;
        if (const int code = read(*owner, target, &n, &found, failed); code != 0) return code;
        const epm_itk::SmFree release(found);
        if (const int code = epm_itk::give_tags_of(n, found, tags); code != 0) return code;
        *count = n;
        return 0;
    };
    const int result = names.mayWrite ? epm_itk::run_may_write(__FILE__, __LINE__, outputs, list)
                                      : epm_itk::run_query(__FILE__, __LINE__, list);
    return journal.end(result, [&] {
        JOURNAL_integer_out(names.countName, *count);
        JOURNAL_tag_array_out(names.tagsName, *count, *tags);
    });
}

}  // namespace

extern "C" {

// ---- action handlers, rules and rule handlers ----

int EPM_extent_handler_names_registered(int handler_type, int* no_of_handlers, char*** handler_names) {
    epm_itk::CallJournal journal("EPM_extent_handler_names_registered");
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        const status_t listed = handler_type == EPM_action_handler_type
                                    ? EPMHandler::getAllHandlerNames(no_of_handlers, handler_names)
                                    : EPMBRHandler::getAllHandlerNames(no_of_handlers, handler_names);
        return listed.ok() ? 0 : failed();
    });
    return journal.end(result, [&] {
        JOURNAL_integer_out("no_of_handlers", *no_of_handlers);
        JOURNAL_string_array_out("handler_names", *no_of_handlers, *handler_names);
    });
}

int EPM_ask_action_handlers(tag_t task_template, int action, int* no_of_action_handlers, tag_t** action_handlers) {
    return ask_action_members<EPMHandler>(
        {"EPM_ask_action_handlers", "no_of_action_handlers", "action_handlers"}, task_template, action,
        no_of_action_handlers, action_handlers,
        [](EPMTaskTemplate& owner, EPMAction* target, int* n, EPMHandler*** found, const Failure& failed) {
            return owner.getActionHandlers(target, n, found).ok() ? 0 : failed();
        });
}

int EPM_ask_rules(tag_t task_template, int action, int* no_of_rules, tag_t** rules) {
    return ask_action_members<EPMBusinessRule>(
        {"EPM_ask_rules", "no_of_rules", "rules", true}, task_template, action, no_of_rules, rules,
        [](EPMTaskTemplate& owner, EPMAction* target, int* n, EPMBusinessRule*** found, const Failure&) {
            return owner.getRules(target, n, found).ok() ? 0 : epm_itk::invalid_tag();
        });
}

int EPM_find_handler(tag_t task_template, int handler_type, int action, const char* name, tag_t* handler) {
    epm_itk::CallJournal journal("EPM_find_handler", [&] {
        JOURNAL_tag_in(task_template);
        JOURNAL_integer_in(handler_type);
        JOURNAL_integer_in(action);
        JOURNAL_string_in(name);
    });
    // Finding a rule handler lists the rules, which drops those left without rule handlers
    // while the template is open for editing.
    const epm_itk::Outputs outputs(handler);
    const int result = epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        EPMTaskTemplate* owner = nullptr;
        EPMAction* target = nullptr;
        // Without an action of that type the search runs over every action.
        if (!epm_itk::load_as(task_template, owner).ok() || !actionOf(*owner, action, &target).ok()) return failed();
        if (handler_type == EPM_action_handler_type) {
            EPMHandler* found = nullptr;
            if (!owner->findFirstActionHandler(target, String(name), &found).ok()) return failed();
            *handler = found != nullptr ? found->tag() : 0;
            return 0;
        }
        EPMBRHandler* found = nullptr;
        if (!owner->findFirstBRHandler(target, nullptr, String(name), &found).ok()) return failed();
        *handler = found != nullptr ? found->tag() : 0;
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("handler", *handler); });
}

int EPM_add_action_handler(tag_t task_template, int action, tag_t handler) {
    epm_itk::CallJournal journal("EPM_add_action_handler", [&] {
        JOURNAL_tag_in(task_template);
        JOURNAL_integer_in(action);
        JOURNAL_tag_in(handler);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTaskTemplate* owner = nullptr;
        EPMAction* target = nullptr;
        EPMHandler* added = nullptr;
        if (!epm_itk::load_as(task_template, owner).ok() || !actionOf(*owner, action, &target).ok() ||
            !epm_itk::load_as(handler, added).ok() || !owner->appendActionHandler(target, added).ok())
            return failed();
        return 0;
    });
    return journal.end(result);
}

int EPM_remove_action_handler(tag_t task_template, int action, tag_t handler, EPM_logical_t destroy) {
    Journal journal(kEPMJournalModule, "EPM_remove_action_handler");
    journal.in(task_template);
    journal.in(action);
    journal.in(handler);
    epm_itk::in_logical(journal, destroy);
    journal.call();
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTaskTemplate* owner = nullptr;
        EPMAction* target = nullptr;
        EPMHandler* removed = nullptr;
        if (!epm_itk::load_as(task_template, owner).ok() || !actionOf(*owner, action, &target).ok() ||
            !epm_itk::load_as(handler, removed).ok() || !owner->removeActionHandler(target, removed, destroy).ok())
            return failed();
        return 0;
    });
    return epm_itk::finish(journal, result);
}

int EPM_add_rule(tag_t task_template, int action, tag_t rule) {
    epm_itk::CallJournal journal("EPM_add_rule", [&] {
        JOURNAL_tag_in(task_template);
        JOURNAL_integer_in(action);
        JOURNAL_tag_in(rule);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTaskTemplate* owner = nullptr;
        EPMBusinessRule* added = nullptr;
        EPMAction* target = nullptr;
        if (!epm_itk::load_as(task_template, owner).ok() || !epm_itk::load_as(rule, added).ok() ||
            !actionOf(*owner, action, &target).ok() || !owner->appendRule(target, added).ok())
            return failed();
        return 0;
    });
    return journal.end(result);
}

int EPM_remove_rule(tag_t task_template, tag_t rule) {
    epm_itk::CallJournal journal("EPM_remove_rule", [&] {
        JOURNAL_tag_in(task_template);
        JOURNAL_tag_in(rule);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTaskTemplate* owner = nullptr;
        EPMBusinessRule* removed = nullptr;
        EPMAction* parent = nullptr;
        if (!epm_itk::load_as(task_template, owner).ok() || !epm_itk::load_as(rule, removed).ok() ||
            !removed->getParentAction(&parent).ok() || !owner->removeRule(parent, removed, false).ok())
            return failed();
        return 0;
    });
    return journal.end(result);
}

int EPM_create_action_handler(tag_t task_template, int action, const char* handler_name, int argument_count,
                              const char* const* arguments, tag_t* action_handler) {
    epm_itk::CallJournal journal("EPM_create_action_handler", [&] {
        JOURNAL_tag_in(task_template);
        JOURNAL_integer_in(action);
        JOURNAL_string_in(handler_name);
        JOURNAL_integer_in(argument_count);
        journalTextsIn(argument_count, arguments);
    });
    const epm_itk::Outputs outputs(action_handler);
    const int result = epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        EPMTaskTemplate* owner = nullptr;
        if (!epm_itk::load_as(task_template, owner).ok()) return failed();
        const int code = epm_itk::all_or_nothing(failed, [&] {
            return createActionHandler(*owner, action, handler_name, argument_count, arguments, action_handler);
        });
        // A handler that was rolled away has no tag to hand out.
        if (code != 0) *action_handler = 0;
#if !WF_RELEASE9
        if (handler_name != nullptr && std::strcmp(handler_name, kSubProcessHandler) == 0)
            EPMHandler::warnWhenTreeLoops(*owner);
#endif
        return code;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("action_handler", *action_handler); });
}

int EPM_create_rule(tag_t task_template, int action, const char* rule_handler_name, int argument_count,
                    const char* const* arguments, tag_t* rule_handler, tag_t* rule_definition) {
    epm_itk::CallJournal journal("EPM_create_rule", [&] {
        JOURNAL_tag_in(task_template);
        JOURNAL_integer_in(action);
        JOURNAL_string_in(rule_handler_name);
        JOURNAL_integer_in(argument_count);
        journalTextsIn(argument_count, arguments);
    });
    const epm_itk::Outputs outputs(rule_handler, rule_definition);
    const int result = epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        EPMTaskTemplate* owner = nullptr;
        EPMAction* target = nullptr;
        if (!epm_itk::load_as(task_template, owner).ok() || !actionOf(*owner, action, &target).ok())
            return epm_itk::invalid_tag();
        epm_itk::Markpoint markpoint;
        if (const int code = markpoint.place(); code != 0) return ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
        EPMBRHandler* newHandler = nullptr;
        EPMBusinessRule* newRule = nullptr;
        if (!createRule(*owner, target, action, rule_handler_name, argument_count, arguments, &newHandler, &newRule)
                 .ok()) {
            // Everything this call made goes with the markpoint.
            const int code = failed();
            markpoint.rollBack();
            return code;
        }
        if (const int code = markpoint.keep(); code != 0) return failed(code);
        *rule_handler = newHandler->tag();
        *rule_definition = newRule->tag();
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_tag_out("rule_handler", *rule_handler);
        JOURNAL_tag_out("rule_definition", *rule_definition);
    });
}

int EPM_create_rule_handler(tag_t rule, int quorum, const char* rule_handler_name, int argument_count,
                            const char* const* arguments, EPM_logical_t negated, EPM_logical_t override_flag,
                            tag_t* rule_handler) {
    epm_itk::CallJournal journal("EPM_create_rule_handler", [&] {
        JOURNAL_tag_in(rule);
        JOURNAL_integer_in(quorum);
        JOURNAL_string_in(rule_handler_name);
        JOURNAL_integer_in(argument_count);
        journalTextsIn(argument_count, arguments);
        JOURNAL_logical_in(negated != 0);
        JOURNAL_logical_in(override_flag != 0);
    });
    const epm_itk::Outputs outputs(rule_handler);
    const int result = epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        // The rule is loaded before anything is made, so that a rule tag that names
        // nothing leaves no rule handler behind.
        EPMBusinessRule* owner = nullptr;
        if (!epm_itk::load_as(rule, owner).ok()) return failed();
        EPMBRHandler* handler = nullptr;
        {
            ArgumentTexts texts(argument_count, arguments);
            if (!EPMBRHandler::createInstance(rule, String(rule_handler_name), argument_count, texts.pointers(),
                                              negated, override_flag, &handler)
                     .ok())
                return failed();
        }
        if (!handler->save().ok() || !handler->unlock().ok() || !owner->appendBRHandler(handler).ok())
            return failed();
        // Then the quorum, in the same unit: a call that fails keeps neither.
        if (const int code = EPM_set_rule_quorum(rule, quorum)) return code;
        *rule_handler = handler->tag();
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("rule_handler", *rule_handler); });
}

int EPM_ask_rule_handlers(tag_t rule, int* count, tag_t** rule_handlers) {
    epm_itk::CallJournal journal("EPM_ask_rule_handlers", [&] { JOURNAL_tag_in(rule); });
    epm_itk::clear(count, rule_handlers);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMBusinessRule* owner = nullptr;
        int n = 0;
        EPMBRHandler** handlers = nullptr;
        if (!epm_itk::load_as(rule, owner).ok() || !owner->getBRHandlers(&n, &handlers).ok()) return failed();
        const epm_itk::SmFree release(handlers);
        if (const int code = epm_itk::give_tags_of(n, handlers, rule_handlers, true); code != 0) return code;
        *count = n;
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_integer_out("count", *count);
        JOURNAL_tag_array_out("rule_handlers", *count, *rule_handlers);
    });
}

int EPM_add_rule_handler(tag_t rule, tag_t rule_handler) {
    epm_itk::CallJournal journal("EPM_add_rule_handler", [&] {
        JOURNAL_tag_in(rule);
        JOURNAL_tag_in(rule_handler);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMBusinessRule* owner = nullptr;
        EPMBRHandler* added = nullptr;
        TagList held;
        if (!epm_itk::load_as(rule, owner).ok() || !epm_itk::load_as(rule_handler, added).ok() ||
            !owner->getBRHandlers(held).ok())
            return failed();
        // The rule counts each listed handler towards its quorum: one listed twice would be
        // asked twice.
        if (held.contains(added->tag())) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_handler_already_in_list);
        if (!owner->appendBRHandler(added).ok()) return failed();
        return 0;
    });
    return journal.end(result);
}

int EPM_remove_rule_handler(tag_t task_template, tag_t rule, tag_t rule_handler, EPM_logical_t destroy) {
    epm_itk::CallJournal journal("EPM_remove_rule_handler", [&] {
        JOURNAL_tag_in(task_template);
        JOURNAL_tag_in(rule);
        JOURNAL_tag_in(rule_handler);
        // Recorded through the tag input, as the journal readers of this routine expect.
        JOURNAL_tag_in(static_cast<tag_t>(destroy));
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTaskTemplate* owner = nullptr;
        EPMBusinessRule* from = nullptr;
        EPMBRHandler* removed = nullptr;
        if (!epm_itk::load_as(task_template, owner).ok() || !epm_itk::load_as(rule, from).ok() ||
            !epm_itk::load_as(rule_handler, removed).ok() || !owner->removeBRHandler(from, removed, destroy).ok())
            return failed();
        return 0;
    });
    return journal.end(result);
}

int EPM_set_rule_quorum(tag_t rule, int quorum) {
    epm_itk::CallJournal journal("EPM_set_rule_quorum", [&] {
        JOURNAL_tag_in(rule);
        JOURNAL_integer_in(quorum);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMBusinessRule* owner = nullptr;
        if (!epm_itk::load_as(rule, owner).ok() || !owner->setRuleQuorum(quorum).ok()) return failed();
        return 0;
    });
    return journal.end(result);
}

int EPM_delete_handler(tag_t handler) {
    epm_itk::CallJournal journal("EPM_delete_handler", [&] { JOURNAL_tag_in(handler); });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        POMObject* object = nullptr;
        if (!epm_itk::load_any(handler, object).ok() || !takeOutOfParent(*object, true).ok()) return failed();
        return 0;
    });
    return journal.end(result);
}

int EPM_cut_handler(tag_t handler) {
    epm_itk::CallJournal journal("EPM_cut_handler", [&] { JOURNAL_tag_in(handler); });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        POMObject* object = nullptr;
        if (!epm_itk::load_any(handler, object).ok() || !takeOutOfParent(*object, false).ok()) return failed();
        return 0;
    });
    return journal.end(result);
}

int EPM_ask_handler_arguments(tag_t handler, int* argument_count, char*** arguments) {
    epm_itk::CallJournal journal("EPM_ask_handler_arguments", [&] { JOURNAL_tag_in(handler); });
    epm_itk::clear(argument_count, arguments);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMHandler* owner = nullptr;
        if (const int code = epm_itk::fetch_as(handler, owner); code != 0) return code;
        ZELK_argument_list_s* list = nullptr;
        if (!owner->getArgumentList(&list).ok()) return failed();
        const epm_itk::SmFree release(list);
        if (list == nullptr) return 0;
        return copyArguments(*list, argument_count, arguments);
    });
    return journal.end(result, [&] {
        JOURNAL_integer_out("argument_count", *argument_count);
        JOURNAL_string_array_out("arguments", *argument_count, *arguments);
    });
}

int EPM_set_handler_arguments(tag_t handler, int argument_count, const char* const* arguments) {
    epm_itk::CallJournal journal("EPM_set_handler_arguments", [&] {
        JOURNAL_integer_in(argument_count);
        journalTextsIn(argument_count, arguments);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMHandler* owner = nullptr;
        if (const int code = epm_itk::fetch_as(handler, owner); code != 0) return code;
        // The handler checks a sub-process handler for a loop itself.
        if (!owner->setArguments(argument_count, arguments).ok()) return failed();
        return 0;
    });
    return journal.end(result);
}

int EPM_copy_handler(tag_t handler, tag_t* handler_copy) {
    epm_itk::CallJournal journal("EPM_copy_handler", [&] { JOURNAL_tag_in(handler); });
    const epm_itk::Outputs outputs(handler_copy);
    const int result = epm_itk::run(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        EPMHandler* owner = nullptr;
        if (const int code = epm_itk::fetch_as(handler, owner); code != 0) return code;
        EPMHandler* copy = nullptr;
        if (!owner->copyHandler(&copy).ok() || copy == nullptr) return failed();
        *handler_copy = copy->tag();
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("handler_copy", *handler_copy); });
}

// ---- signoff profiles ----

int EPM_ask_signoff_profiles(tag_t task_template, int* quorum, int* num_signoff_profiles, tag_t** roles,
                             tag_t** groups, EPM_logical_t** allow_sub_groups, int** num_reviewers) {
    epm_itk::CallJournal journal("EPM_ask_signoff_profiles", [&] { JOURNAL_tag_in(task_template); });
    epm_itk::clear(quorum, num_signoff_profiles, roles, groups, allow_sub_groups, num_reviewers);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTaskTemplate* owner = nullptr;
        int signoffQuorum = 0;
        int n = 0;
        tag_t* profiles = nullptr;
        if (!epm_itk::load_as(task_template, owner).ok() || !owner->getSignoffQuorum(&signoffQuorum).ok() ||
            !owner->getAllSignoffProfiles(&n, &profiles).ok())
            return failed();
        const epm_itk::SmFree release(profiles);
        ProfileArrays arrays;
        if (n > 0) {
            if (!arrays.allocate(n)) return epm_itk::internal_failure();
            // A failed read hands out nothing: four arrays of which some positions were
            // never read would be taken for answers.
            for (int i = 0; i < n; ++i) {
                if (!arrays.read(i, profiles[i]).ok()) return failed();
            }
            arrays.handOver(roles, groups, allow_sub_groups, num_reviewers);
        }
        *quorum = signoffQuorum;
        *num_signoff_profiles = n;
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_integer_out("quorum", *quorum);
        JOURNAL_integer_out("num_signoff_profiles", *num_signoff_profiles);
        JOURNAL_tag_array_out("roles", *num_signoff_profiles, *roles);
        JOURNAL_tag_array_out("groups", *num_signoff_profiles, *groups);
        EPM__journal_logicals_out("allow_sub_groups", *num_signoff_profiles, *allow_sub_groups);
        JOURNAL_integer_array_out("num_reviewers", *num_signoff_profiles, *num_reviewers);
    });
}

int EPM_create_signoff_profiles(tag_t task_template, int quorum, int count, const tag_t* roles, const tag_t* groups,
                                const EPM_logical_t* allow_sub_groups, const int* num_reviewers, tag_t** profiles) {
    epm_itk::CallJournal journal("EPM_create_signoff_profiles", [&] {
        JOURNAL_tag_in(task_template);
        JOURNAL_integer_in(quorum);
        JOURNAL_integer_in(count);
        JOURNAL_tag_array_in(roles != nullptr ? count : 0, roles);
        JOURNAL_tag_array_in(groups != nullptr ? count : 0, groups);
        EPM__journal_logicals_in(count, allow_sub_groups);
        JOURNAL_integer_array_in(num_reviewers != nullptr ? count : 0, num_reviewers);
    });
    epm_itk::clear(profiles);
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTaskTemplate* owner = nullptr;
        if (!loadAnyAs(task_template, owner).ok()) return failed();
        if (count > 0 && (roles == nullptr || groups == nullptr || allow_sub_groups == nullptr ||
                          num_reviewers == nullptr))
            return epm_itk::internal_failure();
        // Allocated for every count, 0 included, and zeroed, so that positions after a
        // failure read as no profile.
        const std::vector<tag_t> none(count > 0 ? static_cast<size_t>(count) : 0, tag_t{0});
        if (const int code = epm_itk::give_array(count, none.data(), profiles, true); code != 0) return code;
        for (int i = 0; i < count; ++i) {
            EPMSignoffProfile* profile = nullptr;
            if (!EPMSignoffProfile::createInstance(owner->tag(), roles[i], groups[i], allow_sub_groups[i],
                                                   num_reviewers[i], -1, &profile)
                     .ok() ||
                !profile->save().ok() || !profile->unlock().ok())
                return failed();
            (*profiles)[i] = profile->tag();
            if (!owner->addSignoffProfile(profile->tag()).ok()) return failed();
        }
        if (!owner->setSignoffQuorum(quorum).ok()) return failed();
        return 0;
    });
    // The array stays the caller's after a failure, and says that no profile was made: the
    // call took back those it had made.
    if (result != 0 && profiles != nullptr && *profiles != nullptr && count > 0)
        std::fill(*profiles, *profiles + count, tag_t{0});
    return journal.end(result);
}

// ---- dependencies ----

int EPM_ask_predecessor_task_templates(tag_t task_template, int dependency_kind, int* no_of_predecessors,
                                       tag_t** predecessor_task_templates) {
    epm_itk::CallJournal journal("EPM_ask_predecessor_task_templates", [&] {
        JOURNAL_tag_in(task_template);
        JOURNAL_integer_in(dependency_kind);
    });
    epm_itk::clear(no_of_predecessors, predecessor_task_templates);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTaskTemplate* owner = nullptr;
        if (!loadAnyAs(task_template, owner).ok()) return failed();
        if (dependency_kind != kStartKind && dependency_kind != kCompleteKind) return 0;
        int n = 0;
        EPMTaskTemplate** found = nullptr;
        if (!askPredecessors(*owner, dependency_kind, &n, &found).ok()) return failed();
        const epm_itk::SmFree release(found);
        if (const int code = epm_itk::give_tags_of(n, found, predecessor_task_templates); code != 0) return code;
        *no_of_predecessors = n;
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_integer_out("no_of_predecessors", *no_of_predecessors);
        JOURNAL_tag_array_out("predecessor_task_template", *no_of_predecessors, *predecessor_task_templates);
    });
}

int EPM_add_predecessor_task_templates(tag_t task_template, int count, const tag_t* predecessors,
                                       int dependency_kind) {
    return changePredecessorTemplates("EPM_add_predecessor_task_templates", true, task_template, count, predecessors,
                                      dependency_kind);
}

int EPM_remove_predecessor_task_templates(tag_t task_template, int count, const tag_t* predecessors,
                                          int dependency_kind) {
    return changePredecessorTemplates("EPM_remove_predecessor_task_templates", false, task_template, count,
                                      predecessors, dependency_kind);
}

}  // extern "C"
