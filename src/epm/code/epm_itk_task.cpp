// Exported functions that act on a running task: actions (plain, secured, on the
// sub-tasks), a reviewer's decision, the current release level's promotion and demotion,
// and the task's dependencies, rules, hold, flags, condition result, forms, process
// stage and work lists.

#include "epm/include/epm_itk.h"

#include <string>

#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmtask.h"
#include "epm/include/epmtasktemplate.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/journal.h"

using epm_itk::CallJournal;
using epm_itk::Failure;
using epm_itk::UnguardedJournal;

namespace {

// Stores the error for a null output pointer and returns the resulting code, which the calling
// lambda hands on as its own result.
int missing_output() { return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument); }

// The state machine's entry without an actor; the earlier release takes one flag.
status_t perform(EPMTask& task, int action, const char* comment, bool completeOnQuorum) {
#if WF_RELEASE9
    return task.performAction(action, 0, comment, completeOnQuorum);
#else
    // The extra flag is fixed at false here, so callers of perform pass the same four arguments in
    // both builds.
    return task.performAction(action, 0, comment, completeOnQuorum, false);
#endif
}

// The first rule handler named `name` among the rules of the task template's action; null
// (and 0) when there is none. 0 or the failure code.
int rule_handler_of(EPMTask& task, int action, const char* name, const Failure& failed, EPMBRHandler*& found) {
    // Cleared before anything can fail, so the caller gets a handler or null, never a leftover
    // pointer. Code 0 with null means "no such handler", which each caller judges for itself.
    found = nullptr;
    EPMTaskTemplate* source = nullptr;
    // A task without a template counts as a failure even when the lookup itself succeeds, unlike a
    // template without the action, which is an ordinary "none" below.
    if (!task.getTaskTemplate(source).ok() || source == nullptr) return failed();
    EPMAction* onAction = nullptr;
    if (!source->getAction(action, &onAction).ok()) return failed();
    // Without the action there are no rules to look through.
    if (onAction == nullptr) return 0;
    // A null name is searched for as an empty String, so the String is never built from a null
    // pointer.
    return source->findFirstBRHandler(onAction, nullptr, String(name != nullptr ? name : ""), &found).ok()
               ? 0
               : failed();
}

// The process's current release level, then `act` on it; nothing when none is started.
template <class Act>
int on_current_level(tag_t job, const Failure& failed, Act&& act) {
    // Stays 0 when no release level is started, which is what the test below relies on.
    tag_t level = 0;
    if (const int code = EPM_ask_current_release_level_task(job, &level)) return failed(code);
    // A quiet success: act is not called and the exported function returns 0. A caller cannot take
    // 0 as proof that a decision, promotion or demotion took place.
    if (level == 0) return 0;
    // The code of act leaves through failed on success too, so failed has to pass 0 on as 0.
    return failed(act(level));
}

}  // namespace

// ---- actions and decisions ----

int EPM_trigger_secure_action(tag_t task, int action, const char* comment, const char* password) {
    CallJournal journal("EPM_trigger_secure_action", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_integer_in(action);
        JOURNAL_string_in(comment);
        JOURNAL_string_in(password);
    });
    const int result = epm_itk::run_cascade(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* loaded = nullptr;
        // Every use of loaded depends on this return: a tag that cannot be loaded as a task ends
        // here with the failure code, before the pointer is dereferenced. The other functions that
        // load a task follow the same order.
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        // This overload takes the password right after the action; perform goes through the one
        // without it. The action and the comment are passed on unchanged.
        return loaded->performAction(action, password, 0, comment).ok() ? 0 : failed();
    });
    return journal.end(result);
}

int EPM_trigger_action_on_sub_tasks(tag_t task, int action) {
    CallJournal journal("EPM_trigger_action_on_sub_tasks", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_integer_in(action);
    });
    const int result = epm_itk::run_cascade(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        // The given task is only the parent here. One status covers the whole pass over the
        // sub-tasks, so the code does not tell which of them failed.
        return loaded->performOnSubTasks(action).ok() ? 0 : failed();
    });
    return journal.end(result);
}

// Finds the level name, the job and the member's signoff first, then places the markpoint, records
// the decision and performs the matching action. The lookups stand before the markpoint because
// they leave nothing to take back.
int EPM_set_decision(tag_t task, tag_t member, char decision, const char* comments,
                     EPM_logical_t complete_on_quorum) {
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        // The decision goes on the member's signoff of the release level the task belongs
        // to. It and the action it triggers are one step: a decision that its action
        // refuses (a handler wanting a comment) is taken back with the action.
        char level[EPM_NAME_BUFFER_SIZE] = "";
        // The name is written into a local buffer of EPM_NAME_BUFFER_SIZE characters, the size to
        // keep if this call is moved. It serves only as part of the key for the signoff lookup.
        if (const int code = EPM_ask_review_task_name(task, level)) return failed(code);
        tag_t job = 0;
        if (const int code = EPM_ask_job(task, &job)) return failed(code);
        tag_t signoff = 0;
        // A signoff is found by job, level name and member together, so both earlier lookups must
        // have succeeded.
        if (const int code = CR_ask_signoff(job, level, member, &signoff)) return failed(code);
        epm_itk::Markpoint step;
        // Placed before the first change: without a markpoint to return to, the decision is not
        // recorded at all.
        if (step.place() != 0) return failed();
        // The signoff is changed inside aom_change, and its code covers the whole change, not just
        // the setter. It has to be 0 before any action is tried.
        const int recorded = epm_itk::aom_change(
            signoff, [&] { return CR_set_signoff_decision(signoff, static_cast<unsigned char>(decision), comments); });
        if (recorded != 0) return failed(recorded);

        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        // 'N' rejects and 'Y' approves. Any other character gives 0, which means that the decision
        // is recorded but no action follows.
        const int action = decision == 'N' ? EPM_reject_action : decision == 'Y' ? EPM_approve_action : 0;
        // With action 0 the test stops at its first half, so perform is not called and control
        // goes straight to keeping the step.
        if (action != 0 && !perform(*loaded, action, comments, complete_on_quorum != 0).ok()) {
            // The code first: what the rollback may store is not the news.
            const int code = failed();
            step.rollBack();
            return code;
        }
        // The decision counts as made only once the markpoint is kept; a failure here is reported
        // although the action itself went through.
        return step.keep() == 0 ? 0 : failed();
    });
}

// Takes a job instead of a task: the current release level is looked up and the rest is left to
// EPM_set_decision, which runs in a frame of its own inside this one.
int EPM__set_decision(tag_t job, tag_t member, int decision, const char* comments) {
    UnguardedJournal journal("EPM__set_decision", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_tag_in(member);
        JOURNAL_integer_in(decision);
        JOURNAL_string_in(comments);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        return on_current_level(job, failed, [&](tag_t level) {
            // The integer is narrowed to the character that EPM_set_decision compares: in ASCII 89
            // arrives as 'Y' and 78 as 'N'. Completion on quorum is always requested on this path,
            // as the signature offers no choice.
            return EPM_set_decision(level, member, static_cast<char>(decision), comments, true);
        });
    });
    return journal.end(result);
}

int EPM__promote_target_objects(tag_t job, const char* comment) {
    UnguardedJournal journal("EPM__promote_target_objects", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_string_in(comment);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        // Only the level task is handed over, so the code returned is that of EPM_promote_task, or
        // 0 when no level is started.
        return on_current_level(job, failed, [&](tag_t level) { return EPM_promote_task(level, comment); });
    });
    return journal.end(result);
}

int EPM__demote_target_objects(tag_t job, const char* comment) {
    UnguardedJournal journal("EPM__demote_target_objects", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_string_in(comment);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        // The counterpart of the promotion, with the same lookup and the same 0 without a started
        // level; only the call made on the level differs.
        return on_current_level(job, failed, [&](tag_t level) { return EPM_demote_task(level, comment); });
    });
    return journal.end(result);
}

// ---- task settings ----

int EPM_ask_task_dependencies(tag_t task, int* count, tag_t** predecessors) {
    CallJournal journal("EPM_ask_task_dependencies", [&] { JOURNAL_tag_in(task); });
    // Runs before the null check below, so clear itself has to accept null pointers. It also means
    // that a failed call does not leave the caller with old values.
    epm_itk::clear(count, predecessors);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || predecessors == nullptr) return missing_output();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        return loaded->askDependencies(count, predecessors).ok() ? 0 : failed();
    });
    return journal.end(result, [&] {
        // Passes the pointers rather than their values, because this also runs after a failure,
        // when either of them may be null.
        epm_itk::journal_tags_out("no_of_predecessors", "predecessor_task_tags", count, predecessors);
    });
}

int EPM_ask_task_result_dependency(tag_t task, tag_t predecessor, int* result_out) {
    epm_itk::clear(result_out);
    Journal journal(kEPMJournalModule, "EPM_ask_task_result_dependency");
    journal.in(task);
    journal.in(predecessor);
    // Comes after the inputs and before the work, the order the functions using Journal directly
    // keep; finish then adds the result and outputs.
    journal.call();
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (result_out == nullptr) return missing_output();
        EPMTask* loaded = nullptr;
        // Loading serves as a check that the tag is a task. The static lookup below works from the
        // tags, and loaded is not used again.
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        return EPMTask::askTaskResultDependency(task, predecessor, result_out).ok() ? 0 : failed();
    });
    return epm_itk::finish(journal, result, [&] {
        // The output is read only on success, since a null result_out has already ended in an
        // error code.
        if (result == 0) journal.out("result", *result_out);
    });
}

// The rule's verdict travels in decision, not in the return value: a verdict against the action
// still returns 0. A nonzero code means that the check could not be made.
int EPM_check_rule(tag_t task, int action, EPM_decision_e* decision) {
    CallJournal journal("EPM_check_rule", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_integer_in(action);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        if (decision == nullptr) return missing_output();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        *decision = loaded->checkActionPrecondition(action, 0);
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_integer_out("decision", decision != nullptr ? *decision : 0); });
}

int EPM_ask_rule_handler_arguments(tag_t task, int action, const char* name, ZELK_argument_list_s** arguments) {
    CallJournal journal("EPM_ask_rule_handler_arguments", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_integer_in(action);
        JOURNAL_string_in(name);
    });
    // Wraps the output pointer for run_may_write, which needs to know the outputs because the body
    // may write. It is built before the null check, so it can hold null.
    const epm_itk::Outputs outputs(arguments);
    // The rules of a template being edited drop those left without rule handlers as they are read.
    const int result = epm_itk::run_may_write(__FILE__, __LINE__, outputs, [&](const Failure& failed) {
        if (arguments == nullptr) return missing_output();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        EPMBRHandler* handler = nullptr;
        if (const int code = rule_handler_of(*loaded, action, name, failed, handler)) return code;
        // Here a missing handler is an error that names it, whereas EPM_remove_task_hold treats
        // the same finding as nothing to do.
        if (handler == nullptr)
            return ERROR_store(ERROR_SEVERITY_ERROR, EPM_rule_handler_not_registered, name != nullptr ? name : "");
        return handler->getArgumentList(arguments).ok() ? 0 : failed();
    });
    return journal.end(result);
}

// Succeeds without a change when the task is not started or its template has no hold rule, so
// calling it on a task without a hold returns 0.
int EPM_remove_task_hold(tag_t task) {
    CallJournal journal("EPM_remove_task_hold", [&] { JOURNAL_tag_in(task); });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        // Only a started task can be held at its completion.
        if (loaded->getState() != EPM_started) return 0;
        EPMBRHandler* hold = nullptr;
        // A hold is recognised by the rule handler's name on the template's complete action, not
        // by anything read from the task itself.
        if (const int code = rule_handler_of(*loaded, EPM_complete_action, "EPM-hold", failed, hold)) return code;
        if (hold == nullptr) return 0;
        // The hold is lifted by marking the task done; this function does not itself trigger the
        // complete action.
        return loaded->setDone(true).ok() ? 0 : failed();
    });
    return journal.end(result);
}

int EPM_get_adhoc_signoff_selection_done(tag_t task, EPM_logical_t* done) {
    CallJournal journal("EPM_get_adhoc_signoff_selection_done", [&] { JOURNAL_tag_in(task); });
    epm_itk::clear(done);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (done == nullptr) return missing_output();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        *done = loaded->isDone();
        return 0;
    });
    // The null test comes first because this lambda also runs when done was null; the journal then
    // gets false.
    return journal.end(result, [&] { JOURNAL_logical_out("sel_done", done != nullptr && *done != 0); });
}

int EPM_set_condition_task_result(tag_t task, int result_value) {
    CallJournal journal("EPM_set_condition_task_result", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_integer_in(result_value);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        // The setter runs inside change_or_return, which gets both the task and failed. No range
        // is imposed on the value here; a refusal by setResult comes back as the failure code.
        return epm_itk::change_or_return(*loaded, failed, [&] { return loaded->setResult(result_value); });
    });
    return journal.end(result);
}

int EPM_get_condition_task_result(tag_t task, int* condition) {
    CallJournal journal("EPM_get_condition_task_result", [&] { JOURNAL_tag_in(task); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        // Has to precede getResult, which takes the caller's integer by reference and so needs a
        // real one.
        if (condition == nullptr) return missing_output();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        return loaded->getResult(*condition).ok() ? 0 : failed();
    });
    return journal.end(result, [&] { JOURNAL_integer_out("condition", condition != nullptr ? *condition : 0); });
}

int EPM_ask_task_forms(tag_t task, int* count, tag_t** forms) {
    epm_itk::clear(count, forms);
    Journal journal(kEPMJournalModule, "EPM_ask_task_forms");
    journal.in(task);
    journal.call();
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || forms == nullptr) return missing_output();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        // As with the result dependency, the static call works from the tag, and the load before
        // it only checks the task.
        return EPMTask::askTaskForms(task, count, forms).ok() ? 0 : failed();
    });
    return epm_itk::finish(journal, result, [&] {
        // Only the number of forms is journaled, not their tags, and only on success, when count
        // is known not to be null.
        if (result == 0) journal.out("count", *count);
    });
}

int EPM_clear_process_stage(tag_t task) {
    Journal journal(kEPMJournalModule, "EPM_clear_process_stage");
    journal.in(task);
    journal.call();
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        return EPMTask::clearProcessStage(task).ok() ? 0 : failed();
    });
    // There is no output to record, so finish gets only the result.
    return epm_itk::finish(journal, result);
}

int EPM_ask_assigned_tasks(tag_t user, int selector, int* count, tag_t** tasks) {
    CallJournal journal("EPM_ask_assigned_tasks", [&] {
        JOURNAL_tag_in(user);
        JOURNAL_integer_in(selector);
    });
    epm_itk::clear(count, tasks);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || tasks == nullptr) return missing_output();
        // No task is loaded here: the user's tag and the selector go straight to the lookup. It
        // answers an integer code instead of a status, so the code itself is given to failed.
        return failed(EPMTask::getAssignments(user, count, tasks, selector));
    });
    return journal.end(result, [&] { epm_itk::journal_tags_out("count", "tasks", count, tasks); });
}
