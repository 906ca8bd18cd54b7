// Exported functions of the engine's public interface: the handler registrations, and
// the functions over running processes and tasks that the engine itself calls.

#include "epm/include/epm_itk.h"

#include <cstring>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_tags.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/epm_texts.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmtask.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/velorater.h"
#include "platform/libsysbase/syslog.h"

namespace {

using AddHandler = int (*)(const char* name, const void* function);

// Journals a registration (name and function in, result out) around the add.
int journalled_registration(const char* routine, const char* name, const void* function, AddHandler add) {
    // The inputs are journalled before the handler is added, and the code of the add goes through
    // journal.end on its way to the caller, so both parts of the entry belong to the same call.
    epm_itk::CallJournal journal(routine, [&] {
        JOURNAL_string_in(name);
        JOURNAL_address_in(function);
    });
    return journal.end(EPM__exported(__FILE__, __LINE__, [&] { return add(name, function); }));
}

}  // namespace

// The description is part of the signature only: it is neither journalled nor passed on to the
// registration.
int EPM_register_action_handler(const char* name, const void* /*description*/, const void* function) {
    return journalled_registration("EPM_register_action_handler", name, function, EPM__register_action_handler);
}

int EPM_register_rule_handler(const char* name, const void* /*description*/, const void* function) {
    return journalled_registration("EPM_register_rule_handler", name, function, EPM__register_rule_handler);
}

// ---- display texts ----

int EPM_ask_action_string(int action, char* buffer) {
    epm_itk::CallJournal journal("EPM_ask_action_string", [&] { JOURNAL_integer_in(action); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure&) {
        // The text is asked for under a key made from the number, so action 5 is looked up as
        // EPM_action_5. The buffer must have room for EPM_DISPLAY_TEXT_SIZE characters, the limit
        // at which a longer text is cut.
        EPM__copy_cut(buffer, EPM_DISPLAY_TEXT_SIZE, EPM__display_text("EPM_action_%d", action).c_str());
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_string_out("name", buffer != nullptr ? buffer : ""); });
}

int EPM_ask_attachment_string(int attachment_type, char* buffer) {
    epm_itk::CallJournal journal("EPM_ask_attachment_string", [&] { JOURNAL_integer_in(attachment_type); });
    // Lookups in this file go through run_query, while functions that change a task go through run
    // or run_cascade. A new function should follow the same split.
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure&) {
        EPM__copy_cut(buffer, EPM_DISPLAY_TEXT_SIZE, EPM__display_text("EPM_attachment_%d", attachment_type).c_str());
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_string_out("Typename", buffer != nullptr ? buffer : ""); });
}

// ---- tasks ----

int EPM_trigger_action(tag_t task, int action, const char* comment) {
    // The inputs are journalled before the task is loaded, so a call with a bad tag still shows
    // what it was given.
    epm_itk::CallJournal journal("EPM_trigger_action", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_integer_in(action);
        JOURNAL_string_in(comment);
    });
    const int result = epm_itk::run_cascade(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        // The task does the work itself: the tag is turned into the loaded object, performAction
        // runs the action on it, and a status that is not ok is turned into the return code by
        // failed(). The second argument is 0 because only an assignment carries a party.
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
#if WF_RELEASE9
        const status_t performed = loaded->performAction(action, 0, comment, true);
#else
        const status_t performed = loaded->performAction(action, 0, comment, true, false);
#endif
        return performed.ok() ? 0 : failed();
    });
    return journal.end(result);
}

int EPM_ask_responsible_party(tag_t task, tag_t* party) {
    epm_itk::CallJournal journal("EPM_ask_responsible_party", [&] { JOURNAL_tag_in(task); });
    // The output is reset before anything can fail, so a caller that ignores the code does not go
    // on with an old party. The reset comes ahead of the null check below, which stands inside the
    // query so that a missing output is stored as an error like other failures.
    epm_itk::clear(party);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        if (party == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        return loaded->responsibleParty(party).ok() ? 0 : failed();
    });
    return journal.end(result, [&] { JOURNAL_tag_out("responsible_party", party != nullptr ? *party : tag_t{0}); });
}

// Assigning is not a plain attribute change. It is performed as the action EPM_assign_action with
// the party and an empty comment, through the same performAction that EPM_trigger_action uses, so
// a change to performAction reaches both.
int EPM_assign_responsible_party(tag_t task, tag_t party) {
    epm_itk::CallJournal journal("EPM_assign_responsible_party", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_tag_in(party);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
#if WF_RELEASE9
        const status_t assigned = loaded->performAction(EPM_assign_action, party, "", true);
#else
        // The last argument is true here and false in EPM_trigger_action; the WF_RELEASE9 form of
        // performAction does not take it at all. Keep the two callers apart when changing either.
        const status_t assigned = loaded->performAction(EPM_assign_action, party, "", true, true);
#endif
        return assigned.ok() ? 0 : failed();
    });
    return journal.end(result);
}

int EPM_set_task_due_date(tag_t task, date_s due_date) {
    epm_itk::CallJournal journal("EPM_set_task_due_date", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_date_in(due_date);
    });
    // The setter is not called directly but handed to change_or_return as a function, together
    // with the loaded task and the failure converter, so that the helper decides what goes on
    // around the change.
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        // A task the caller holds is changed for the caller to save.
        return epm_itk::change_or_return(*loaded, failed, [&] { return loaded->dueDate(due_date); });
    });
    return journal.end(result);
}

// ---- the transient values of the running action ----

int EPM__get_comment(tag_t task, char** comment) {
    // The comment is reset before the journal opens and before the task is loaded, so each failure
    // below leaves the caller with the reset value.
    epm_itk::clear(comment);
    epm_itk::CallJournal journal("EPM__get_comment", [&] { JOURNAL_tag_in(task); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        // A missing output counts as an internal failure in these functions, not as
        // EPM_invalid_argument, which EPM_ask_responsible_party stores for the same case.
        if (comment == nullptr) return epm_itk::internal_failure();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        return epm_itk::give_text(loaded->getActionComment(), comment);
    });
    return journal.end(result);
}

// Unlike EPM__get_comment, this does not reset its output first: target is written only once the
// task is loaded, and after a failure it still holds what the caller put there.
int EPM__get_target(tag_t task, tag_t* target) {
    epm_itk::CallJournal journal("EPM__get_target", [&] { JOURNAL_tag_in(task); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        if (target == nullptr) return epm_itk::internal_failure();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        *target = loaded->getActionTarget();
        return 0;
    });
    return journal.end(result);
}

// The caller supplies the structure and the task fills it in place. Once the task is loaded the
// result is 0, since getMailAttributes reports no status that is looked at.
int EPM__get_mail_attr(tag_t task, mail_attributes_s* attributes) {
    epm_itk::CallJournal journal("EPM__get_mail_attr", [&] { JOURNAL_tag_in(task); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        if (attributes == nullptr) return epm_itk::internal_failure();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        loaded->getMailAttributes(attributes);
        return 0;
    });
    return journal.end(result);
}

// Works like EPM__get_mail_attr: the caller's own list structure is filled, and only a null
// pointer or a failed load gives an error.
int EPM__get_recipients(tag_t task, counted_list_s* recipients) {
    epm_itk::CallJournal journal("EPM__get_recipients", [&] { JOURNAL_tag_in(task); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        if (recipients == nullptr) return epm_itk::internal_failure();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        loaded->getRecipients(recipients);
        return 0;
    });
    return journal.end(result);
}

int EPM_set_adhoc_signoff_selection_done(tag_t task, EPM_logical_t done) {
    epm_itk::CallJournal journal("EPM_set_adhoc_signoff_selection_done", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_logical_in(done != 0);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMTask* loaded = nullptr;
        // The flag arrives as an integer type and is reduced with != 0 both for the journal and
        // for the setter, so a value of 2 is journalled and stored as true.
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        // A task the caller holds is changed for the caller to save.
        return epm_itk::change_or_return(*loaded, failed, [&] { return loaded->setDone(done != 0); });
    });
    return journal.end(result);
}

// Lists the attachments of a single type; EPM_ask_all_attachments gives those of every type with
// the type of each. The older target and reference functions also end here, with the root task as
// the task.
int EPM_ask_attachments(tag_t task, int attachment_type, int* count, tag_t** attachments) {
    epm_itk::CallJournal journal("EPM_ask_attachments", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_integer_in(attachment_type);
    });
    epm_itk::clear(count, attachments);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        if (count == nullptr || attachments == nullptr) return epm_itk::internal_failure();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        return loaded->attachedObjects(attachment_type, count, attachments).ok() ? 0 : failed();
    });
    // The pointers themselves are handed over, not their values, because either may be null when
    // the call was refused above.
    return journal.end(result, [&] { epm_itk::journal_tags_out("count", "attachments", count, attachments); });
}

int EPM_ask_job(tag_t task, tag_t* job) {
    epm_itk::CallJournal journal("EPM_ask_job", [&] { JOURNAL_tag_in(task); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        // A task without process leaves the output as the caller set it.
        EPMJob* process = loaded->parentProcess();
        // The process is looked for before the output is checked, so a task without process ends
        // here even when job is null.
        if (process == nullptr) return failed();
        if (job == nullptr) return epm_itk::internal_failure();
        *job = process->tag();
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("job", job != nullptr ? *job : tag_t{0}); });
}

// The tag may name a task or a process. It is tried as a task first and, failing that, loaded as a
// process; either way the root comes from the loaded object. EPM_ask_attachments does not do this
// step, which is why the older forms call this function first.
int EPM_ask_root_task(tag_t task_or_process, tag_t* root_task) {
    epm_itk::CallJournal journal("EPM_ask_root_task", [&] { JOURNAL_tag_in(task_or_process); });
    epm_itk::clear(root_task);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMTask* root = nullptr;
        POMObject* object = nullptr;
        // What the tries of a task store is no answer when the tag is a process: it is
        // dropped, and only it, since the caller's own entries lie beneath the mark.
        const bool isTask = EPM__quietly_on_failure([&] {
            return epm_itk::load_any(task_or_process, object).ok() &&
                   EPM__is_valid_tag(task_or_process, EPMTask::kClassName);
        });
        if (isTask) {
            // The class check above went by the tag, while this cast looks at the loaded object.
            // Should the two disagree, the call ends as an internal failure instead of using a
            // null task.
            auto* task = dynamic_cast<EPMTask*>(object);
            if (task == nullptr) return epm_itk::internal_failure();
            root = task->rootTask();
        } else {
            EPMJob* job = nullptr;
            // This second try is not quiet: for a tag that is neither task nor process, the
            // failure to load it as a process is the one the caller gets.
            if (!epm_itk::load_as(task_or_process, job).ok()) return failed();
            root = job->rootTask();
        }
        if (root == nullptr) return failed();
        if (root_task == nullptr) return epm_itk::internal_failure();
        *root_task = root->tag();
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("rootTask", root_task != nullptr ? *root_task : tag_t{0}); });
}

// Gives the name to show for a review: the task's own name, or the parent's for the two signoff
// steps. For an EPMPerformSignoffTask under a task named "Design Check" the buffer receives
// "Design Check". It must hold EPM_NAME_BUFFER_SIZE characters, since EPM_ask_name fills it.
int EPM_ask_review_task_name(tag_t task, char* buffer) {
    return epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        tag_t property = 0;
        if (const int code = PROP_ask_property_by_name(task, "task_type", &property)) return failed(code);
        char* type = nullptr;
        if (const int code = PROP_ask_value_string(property, &type)) return failed(code);
        // The type is copied before its memory is freed, because it is still compared further
        // down. A null value becomes an empty text and returns 0 with the buffer untouched.
        const std::string typeName = type != nullptr ? type : "";
        SM_free(type);
        if (typeName.empty()) return 0;
        // The signoff steps of a review are named after it through their parent.
        tag_t named = task;
        if (typeName == "EPMSelectSignoffTask" || typeName == "EPMPerformSignoffTask") {
            if (const int code = EPM_ask_parent_task(task, &named)) return failed(code);
        }
        // The code goes through failed() even when it is 0, so this relies on failed() passing
        // success through unchanged.
        return failed(EPM_ask_name(named, buffer));
    });
}

// Searches in three steps: subTask() on the given task, then this function again on each child,
// then the task's own name. Take A with children B and C, where C holds D. Asked for "D", A has no
// such sub-task, B answers EPM_task_not_found and is passed over, and C finds D, which ends the
// loop with match set.
int EPM__ask_task(tag_t task, const char* name, tag_t* found) {
    epm_itk::clear(found);
    return epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMTask* top = nullptr;
        tag_t match = 0;
        // A zero task or a null name skips the search and falls through to the log line and
        // EPM_task_not_found at the end.
        if (task != 0 && name != nullptr) {
            if (!epm_itk::load_as(task, top).ok()) return failed();
            if (EPMTask* child = top->subTask(name)) {
                if (found != nullptr) *found = child->tag();
                return 0;
            }
            // Each sub-tree in child order, depth first. A sub-tree without the task says
            // so with 33080, which is no news here: it goes, and the next one is asked.
            if (ERROR_store_ask_last_ifail() == EPM_task_not_found) ERROR_store_forget_last_error(EPM_task_not_found);
            // The collection may be null for a task without children, so the loop tests it before
            // asking its size.
            Collection* children = top->subTasks();
            for (int i = 0; children != nullptr && i < children->size(); ++i) {
                const int code = EPM__ask_task(static_cast<EPMTask*>(children->at(i))->tag(), name, &match);
                if (code != EPM_task_not_found) break;
                ERROR_store_forget_last_error(EPM_task_not_found);
            }
            // The task's own name is compared last, so a task further down that bears the same
            // name as the top one is the one returned.
            if (match == 0 && std::strcmp(top->name(), name) == 0) match = task;
        }
        if (match != 0) {
            // Every 33080 of the search is dropped once the task is found.
            while (ERROR_store_ask_had_error(EPM_task_not_found)) ERROR_store_forget_last_error(EPM_task_not_found);
            if (found != nullptr) *found = match;
            return 0;
        }
        char uid[POM_UID_SIZE] = "";
        // The uid serves the log line only, so the result of the call is ignored and the text
        // stays empty for a zero task. When the name was null no task was loaded, and "<null>" is
        // shown in place of the task's name.
        if (task != 0) (void)EIM_uid_of_tag(task, uid);
        const char* taskName = top != nullptr ? top->name() : nullptr;
        ERROR_lprintf("EPM__ask_task on task %s (%08x/%s) failed to find sub-task %s\n",
                      taskName != nullptr ? taskName : "<null>", task, uid, name != nullptr ? name : "<null>");
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_task_not_found);
    });
}

// ---- display state and task name ----

int EPM_ask_state_string(int state, char* buffer) {
    // The journal receives the state as given; the folding of suspended states happens afterwards.
    // A state with the EPM_suspended bit and other bits set is thus journalled whole but shown
    // with the text of EPM_suspended alone.
    epm_itk::CallJournal journal("EPM_ask_state_string", [&] { JOURNAL_integer_in(state); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure&) {
        // Every suspended state shows as suspended.
        const int shown = (state & EPM_suspended) != 0 ? int{EPM_suspended} : state;
        EPM__copy_cut(buffer, EPM_DISPLAY_TEXT_SIZE, EPM__display_text("EPM_state_%d", shown).c_str());
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_string_out("string", buffer != nullptr ? buffer : ""); });
}

int EPM_ask_name(tag_t task, char* buffer) {
    epm_itk::CallJournal journal("EPM_ask_name", [&] { JOURNAL_tag_in(task); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMTask* named = nullptr;
        // The buffer is written only after the task is loaded and a name that is not empty is
        // found. The name is then cut to EPM_NAME_BUFFER_SIZE, so callers must provide that much
        // room, whatever the length they expect.
        if (!epm_itk::load_as(task, named).ok()) return failed();
        String name;
        // A task without a name leaves the buffer as it was.
        if (!named->askName(name).ok() || *name.c_str() == '\0') return failed();
        EPM__copy_cut(buffer, EPM_NAME_BUFFER_SIZE, name.c_str());
        return 0;
    });
    // The buffer is read with its size as a bound: a call that failed has not written to it, and
    // what the caller left there need not end in a zero.
    return journal.end(result, [&] {
        JOURNAL_string_out("name", epm_itk::buffer_text(buffer, EPM_NAME_BUFFER_SIZE).c_str());
    });
}
