// Exported functions over processes: creating and starting them, reading them again from
// the database, walking their task tree, the procedures (process templates) that apply,
// the audit file and the links to sub-processes.

#include "epm/include/epm_itk.h"

#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/epm_texts.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmtask.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/rlm.h"
#include "platform/codes.h"
#include "platform/libadmin/sa.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libmessages/group_rel_proc.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libzelk/pack.h"
#include "platform/libzelkcore/workspace_wsom.h"

using epm_itk::CallJournal;
using epm_itk::Failure;
using epm_itk::UnguardedJournal;

namespace {

// Names of tasks, templates and procedures as the caller's buffers hold them.
constexpr int kNameWidth = EPM_NAME_BUFFER_SIZE;

// Answers what ERROR_store returns, so that an action can store the error and leave in one
// statement. The actions make this test before they load anything, so a call with nowhere to put
// its answer does no work.
int missing_output() { return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument); }

// The template a process is made from by name: released, else under construction.
int template_named(const char* name, const Failure& failed, tag_t& found) {
    // Set to 0 first, so that code 0 with tag 0 can mean "no such template"; callers must be ready
    // for that pair. The lookup's code goes through failed() on success too, which therefore has
    // to give 0 for 0.
    found = 0;
    return failed(EPM_find_template(name, 0, &found));
}

// The creation of a process for the caller's `made_out`, as one action: `create` fills
// in the tag it made and answers 0, or answers the code.
template <class Create>
int create_for_caller(tag_t* made_out, Create&& create) {
    // A missing output is refused before `create` runs, so no process is made that could not be
    // handed out. `create` writes to a local tag, which is copied to the caller only after it
    // answered 0.
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        if (made_out == nullptr) return missing_output();
        tag_t made = 0;
        if (const int code = create(failed, made)) return code;
        *made_out = made;
        return 0;
    });
    // The transaction may still fail after the process was made (its commit, or a lost
    // allocation found at its end): then no process remains, and none is handed out.
    if (result != 0 && made_out != nullptr) *made_out = 0;
    return result;
}

// The same, with the journal recording the tag made.
template <class Create>
int hand_out_new_process(Journal& journal, tag_t* new_process, Create&& create) {
    // The creation, with its whole transaction, is over before the journal is finished, so the
    // journal shows the final tag. Reading *new_process is allowed when the result is 0, because
    // create_for_caller answers an error for a null pointer.
    const int result = create_for_caller(new_process, create);
    return epm_itk::finish(journal, result, [&] {
        if (result == 0) journal.out("new_process", *new_process);
    });
}

}  // namespace

// ---- creating and starting processes ----

int EPM_create_process(const char* name, const char* description, tag_t process_template, int attachment_count,
                       const tag_t* attachments, const int* attachment_types, tag_t* new_process) {
    // Cleared before anything else, so a call that fails at any later point leaves 0 with the
    // caller. The inputs are then given to the journal before call(), the two arrays as addresses
    // and not as contents.
    epm_itk::clear(new_process);
    Journal journal(kEPMJournalModule, "EPM_create_process");
    journal.in(name);
    journal.in(description);
    journal.in(process_template);
    journal.in(attachment_count);
    journal.in(static_cast<const void*>(attachments));
    journal.in(static_cast<const void*>(attachment_types));
    journal.call();
    return hand_out_new_process(journal, new_process, [&](const Failure& failed, tag_t& made) {
        // createProcess answers a status and not a code, so on failure failed() without an
        // argument supplies the code. The tag goes into the local `made`, never straight to the
        // caller.
        const status_t created = EPMJob::createProcess(name, description, process_template, attachment_count,
                                                       attachments, attachment_types, &made);
        return created.ok() ? 0 : failed();
    });
}

#if !WF_RELEASE9
// Built only where WF_RELEASE9 is zero or undefined. It adds an owner, assignees, a due date and a
// container to the plain creation. All names are turned into tags first, so a lookup that fails
// ends the call before any process is made.
int EPM_create_assigned_process(const char* name, const char* description, tag_t process_template,
                                const char* owner, int assignee_count, const char** assignees, date_s due_date,
                                int attachment_count, const tag_t* attachments, const int* attachment_types,
                                const char* container_uid, const char* relation, tag_t* new_process) {
    epm_itk::clear(new_process);
    Journal journal(kEPMJournalModule, "EPM_create_assigned_process");
    journal.in(name);
    journal.in(description);
    journal.in(owner);
    journal.in(assignee_count);
    journal.in(static_cast<const void*>(assignees));
    journal.in(due_date);
    journal.in(attachment_count);
    journal.in(static_cast<const void*>(attachments));
    journal.in(static_cast<const void*>(attachment_types));
    journal.call();
    return hand_out_new_process(journal, new_process, [&](const Failure& failed, tag_t& made) {
        if (process_template == 0) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_template_not_given);
        tag_t ownerTag = 0;
        // A null or empty owner leaves the tag 0 and the creation goes on. An owner who is named
        // but does not exist is an error, unlike an unknown assignee below, who is merely passed
        // over.
        if (owner != nullptr && *owner != '\0') {
            if (const int code = SA_find_user(owner, &ownerTag)) return failed(code);
            if (ownerTag == 0) return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kUserNotFound);
        }
        // Users that do not exist choose nobody; the others keep their order.
        std::vector<tag_t> users;
        // With a null list the loop does not run, whatever the count says. Not finding a user and
        // failing to look one up are different things: the first skips the name, the second ends
        // the creation with its code.
        for (int i = 0; assignees != nullptr && i < assignee_count; ++i) {
            tag_t user = 0;
            if (const int code = SA_find_user(assignees[i], &user)) return failed(code);
            if (user != 0) users.push_back(user);
        }
        tag_t container = 0;
        if (container_uid != nullptr && *container_uid != '\0') {
            if (const int code = POM_string_to_tag(container_uid, &container)) return failed(code);
        }
        // The number passed must be that of the users found, not assignee_count: with three names
        // of which the second is unknown, `users` holds two tags and 2 is passed. A null relation
        // is turned into an empty string, and a missing container stays tag 0.
        const status_t created = EPMJob::createProcess(
            name, description, process_template, attachment_count, attachments, attachment_types, ownerTag,
            static_cast<int>(users.size()), users.data(), due_date, container, relation != nullptr ? relation : "",
            &made);
        return created.ok() ? 0 : failed();
    });
}
#endif

int EPM_create_job(const char* name, const char* description, const char* template_name, tag_t* job) {
    epm_itk::clear(job);
    CallJournal journal("EPM_create_job", [&] {
        JOURNAL_string_in(name);
        JOURNAL_string_in(description);
        JOURNAL_string_in(template_name);
    });
    epm_itk::obsolete("EPM_create_job", "EPM_create_process");
    // The work, the transaction and the refusal of a null job are all in EPM__create_job, which
    // also writes a journal entry of its own. This function adds the notice that it is obsolete
    // and an outer journal entry, which has to test job again because it is written after a
    // refusal too.
    const int result = EPM__create_job(name, description, template_name, job);
    return journal.end(result, [&] { JOURNAL_tag_out("new_job", job != nullptr ? *job : tag_t{0}); });
}

int EPM__create_job(const char* name, const char* description, const char* template_name, tag_t* job) {
    epm_itk::clear(job);
    UnguardedJournal journal("EPM__create_job", [&] {
        JOURNAL_string_in(name);
        JOURNAL_string_in(description);
        JOURNAL_string_in(template_name);
    });
    const int result = create_for_caller(job, [&](const Failure& failed, tag_t& made) {
        tag_t processTemplate = 0;
        if (const int code = template_named(template_name, failed, processTemplate)) return code;
        // A name that names no template gives template 0, which the creation refuses.
        EPMJob* process = nullptr;
        // A good status alone is not enough: the process must be there as well, because its tag is
        // read straight afterwards. Both cases leave through failed(), and create_for_caller then
        // hands out nothing.
        if (!EPMJob::createInstance(String(name), String(description), processTemplate, &process).ok() ||
            process == nullptr)
            return failed();
        made = process->tag();
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("new_job", job != nullptr ? *job : tag_t{0}); });
}

int EPM_initialize_job(tag_t job, const char* name, const char* description, const char* template_name) {
    CallJournal journal("EPM_initialize_job", [&] {
        JOURNAL_tag_in(job);
        JOURNAL_string_in(name);
        JOURNAL_string_in(description);
        JOURNAL_string_in(template_name);
    });
    epm_itk::obsolete("EPM_initialize_job", "EPM_create_process");
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        // The cast makes this return an int: the lambda declares no return type, so all its
        // returns must agree on one.
        if (job == 0) return static_cast<int>(EPM_no_process_given);
        EPMJob* process = nullptr;
        if (!epm_itk::load_as(job, process).ok()) return failed();
        tag_t processTemplate = 0;
        // The process is loaded before the template is looked up, so a bad process is reported
        // ahead of a bad template name. A name that fits no template gives code 0 and tag 0, and
        // it is then initialize() that has to judge it.
        if (const int code = template_named(template_name, failed, processTemplate)) return code;
        return process->initialize(String(name), String(description), processTemplate).ok() ? 0 : failed();
    });
    return journal.end(result);
}

int EPM__initiate(tag_t job) {
    UnguardedJournal journal("EPM__initiate", [&] { JOURNAL_tag_in(job); });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        tag_t root = 0;
        if (const int code = EPM_ask_root_task(job, &root)) return failed(code);
        // A process is started by triggering the complete action on its root task; there is no
        // separate start call. The action's code becomes the result, 0 included.
        return failed(EPM_trigger_action(root, EPM_complete_action, ""));
    });
    return journal.end(result);
}

// ---- reading processes again ----

int EPM_refresh_entire_job(tag_t job) {
    CallJournal journal("EPM_refresh_entire_job", [&] { JOURNAL_tag_in(job); });
    // Reading the tasks again saves and lets go of the signoffs the session holds.
    const int result = epm_itk::run_may_write(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMJob* process = nullptr;
        if (!epm_itk::load_as(job, process).ok()) return failed();
        if (process->refreshEntireJob().ok()) return 0;
        // A refresh can fail without storing an error, and failed() would then have nothing to
        // report. The general code is given instead, so that the caller does not take the failure
        // for success.
        return failed.anythingStored() ? failed() : static_cast<int>(EPM_unexplained_failure);
    });
    return journal.end(result);
}

int EPM__refresh_job(tag_t job) {
    UnguardedJournal journal("EPM__refresh_job", [&] { JOURNAL_tag_in(job); });
    // Lets go of the signoffs the session holds, as the whole process read again does.
    const int result = epm_itk::run_may_write(__FILE__, __LINE__, [&](const Failure&) {
        if (job == 0) return static_cast<int>(EPM_no_process_given);
        // The signoffs of the release levels still under way come first; a step that
        // fails there only ends this part.
        tag_t root = 0;
        int n = 0;
        tag_t* levels = nullptr;
        // The sub-tasks of the root serve as the release levels. They are asked for only when the
        // root was found; if either call fails the loop is passed over, and the refresh of the
        // whole process below still takes place.
        if (EPM_ask_root_task(job, &root) == 0 && EPM_ask_sub_tasks(root, &n, &levels) == 0) {
            for (int i = 0; i < n; ++i) {
                int state = 0;
                if (EPM_ask_state(levels[i], &state) != 0) break;
                // A completed level is skipped and the next one looked at, whereas a failing call
                // leaves the loop altogether. With levels completed, started, started, only the
                // signoffs of the second and third are refreshed.
                if (state == EPM_completed) continue;
                char level[EPM_NAME_BUFFER_SIZE] = "";
                if (EPM_ask_name(levels[i], level) != 0) break;
                int count = 0;
                tag_t* signoffs = nullptr;
                if (CR_ask_signoffs(job, level, &count, &signoffs) != 0) break;
                // Each signoff is refreshed on its own and the code ignored, so one that fails
                // does not keep the others from their turn. The array belongs to this loop and is
                // freed for each level.
                for (int j = 0; j < count; ++j) (void)AOM_refresh(signoffs[j], 0);
                SM_free(signoffs);
            }
        }
        SM_free(levels);
        // This is the exported function, so its own frame and journal entry are nested in the ones
        // here. Its code alone decides the result; nothing that failed in the signoff part reaches
        // the caller.
        return EPM_refresh_entire_job(job);
    });
    return journal.end(result);
}

// ---- the task tree ----

int EPM_ask_sub_task(tag_t task, const char* name, tag_t* sub_task) {
    CallJournal journal("EPM_ask_sub_task", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_string_in(name);
    });
    epm_itk::clear(sub_task);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (sub_task == nullptr) return missing_output();
        EPMTask* parent = nullptr;
        if (!epm_itk::load_as(task, parent).ok()) return failed();
        // A null name and a name that no child bears are treated alike: the call answers 0 and the
        // tag stays cleared. Callers must therefore test the tag and not only the code.
        EPMTask* child = name != nullptr ? parent->subTask(name) : nullptr;
        if (child != nullptr) *sub_task = child->tag();
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("sub_task", sub_task != nullptr ? *sub_task : tag_t{0}); });
}

int EPM_ask_parent_task(tag_t task, tag_t* parent) {
    CallJournal journal("EPM_ask_parent_task", [&] { JOURNAL_tag_in(task); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (parent == nullptr) return missing_output();
        EPMTask* child = nullptr;
        if (!epm_itk::load_as(task, child).ok()) return failed();
        EPMTask* above = child->parentTask();
        // A root has no parent; a parent that cannot be read is a failure.
        if (above == nullptr) return failed.anythingStored() ? failed() : 0;
        *parent = above->tag();
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("parent_task", parent != nullptr ? *parent : tag_t{0}); });
}

int EPM_ask_description(tag_t task, char* buffer) {
    CallJournal journal("EPM_ask_description", [&] { JOURNAL_tag_in(task); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (buffer == nullptr) return missing_output();
        EPMTask* described = nullptr;
        if (!epm_itk::load_as(task, described).ok()) return failed();
        // The text returned is this function's to free once it is copied. A null text counts as a
        // failure, not as an empty description. Longer texts are cut to
        // EPM_DESCRIPTION_BUFFER_SIZE, which is the room the caller's buffer must have.
        char* text = described->description();
        if (text == nullptr) return failed();
        EPM__copy_cut(buffer, EPM_DESCRIPTION_BUFFER_SIZE, text);
        SM_free(text);
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_string_out("description", epm_itk::buffer_text(buffer, EPM_DESCRIPTION_BUFFER_SIZE).c_str());
    });
}

int EPM_search_task_in_job(tag_t task, const char* name, tag_t* found) {
    CallJournal journal("EPM_search_task_in_job", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_string_in(name);
    });
    epm_itk::clear(found);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (found == nullptr) return missing_output();
        EPMTask* from = nullptr;
        if (!epm_itk::load_as(task, from).ok()) return failed();
        // The search starts from the root, not from the task given, so it covers the whole tree
        // and any task of the process will do as the starting point.
        EPMTask* root = from->rootTask();
        if (root == nullptr) return failed();
        Collection* all = root->allTasks();
        if (all == nullptr) return failed();
        // A null name skips the loop, and the call answers 0 with a cleared tag, as it does when
        // nothing matches. The comparison is exact, case included. If several tasks bear the name,
        // the first in the order of allTasks() is taken.
        for (int i = 0; name != nullptr && i < all->size(); ++i) {
            auto* candidate = static_cast<EPMTask*>(all->at(i));
            const char* candidateName = candidate->name();
            if (candidateName != nullptr && std::strcmp(candidateName, name) == 0) {
                *found = candidate->tag();
                break;
            }
        }
        // The collection was made for this call and has to be deleted here. That is why the loop
        // above leaves with a break: a return from inside it would pass this line by.
        delete all;
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("sub_task", found != nullptr ? *found : tag_t{0}); });
}

int EPM_get_type_tasks(tag_t job, int task_type, int* count, tag_t** tasks) {
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || tasks == nullptr) return missing_output();
        EPMJob* process = nullptr;
        if (!epm_itk::load_as(job, process).ok()) return failed();
        Collection found;
        (void)process->getTypeTasks(static_cast<EPMTaskType>(task_type), &found);
        std::vector<EPMTask*> objects;
        for (int i = 0; i < found.size(); ++i) objects.push_back(static_cast<EPMTask*>(found.at(i)));
        const int n = static_cast<int>(objects.size());
        // give_tags_of takes a plain array of task pointers, which is why the collection's
        // elements were first cast and copied into a vector. The count is written only after the
        // tags were handed out, so it never announces an array that is not there.
        if (const int code = epm_itk::give_tags_of(n, objects.data(), tasks)) return code;
        *count = n;
        return 0;
    });
}

int EPM_ask_tasks(tag_t job, int state, int* count, tag_t** tasks) {
    epm_itk::clear(count, tasks);
    Journal journal(kEPMJournalModule, "EPM_ask_tasks");
    journal.in(job);
    journal.call();
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || tasks == nullptr) return missing_output();
        // getAllTasks writes straight into the caller's count and array, so both pointers have to
        // be tested first. The same test lets the journal read *count below, since a result of 0
        // shows that it was not null.
        return EPMJob::getAllTasks(job, static_cast<EPM_state_e>(state), count, tasks).ok() ? 0 : failed();
    });
    return epm_itk::finish(journal, result, [&] {
        if (result == 0) journal.out("count", *count);
    });
}

// ---- procedures and the audit file ----

int EPM_ask_procedure_name(tag_t job, char* buffer) {
    CallJournal journal("EPM_ask_procedure_name", [&] { JOURNAL_tag_in(job); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (buffer == nullptr) return missing_output();
        tag_t processTemplate = 0;
        if (!EPMJob::askProcessTemplate(job, &processTemplate).ok()) return failed();
        if (processTemplate == 0) return 0;
        tag_t property = 0;
        // The name is read in two steps, first the property and then its value, and a failure in
        // either ends the call with its code. The text obtained is freed here after being copied,
        // cut to kNameWidth, into the caller's buffer.
        if (const int code = PROP_ask_property_by_name(processTemplate, "template_name", &property))
            return failed(code);
        char* name = nullptr;
        if (const int code = PROP_ask_value_string(property, &name)) return failed(code);
        EPM__copy_cut(buffer, kNameWidth, name);
        SM_free(name);
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_string_out("procedure_name", epm_itk::buffer_text(buffer, kNameWidth).c_str());
    });
}

int EPM_ask_all_procedure_names(int* count, char*** names) {
    // Journalled under the name the suite's journals have always shown for it.
    CallJournal journal("EPM_ask_procedure_names");
    epm_itk::clear(count, names);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || names == nullptr) return missing_output();
        int n = 0;
        int* stages = nullptr;
        tag_t* templates = nullptr;
        // The call fills two arrays, and both have to be freed on either path, although only the
        // templates are read. They can go as soon as the loading loop is done, because `sorted`
        // holds the loaded objects and not the tags.
        if (const int code = EPM_extent_ready_template_and_stage(true, &n, &stages, &templates)) {
            SM_free(stages);
            SM_free(templates);
            return failed(code);
        }
        // A template that does not load is left out, and what its load stored with it.
        SortedCollection sorted(SortedCollection::sortByName);
        EPM__quietly([&] {
            for (int i = 0; i < n; ++i) {
                EPMTaskTemplate* loaded = nullptr;
                if (EPMTaskTemplate::loadTaskTemplate(templates[i], loaded).ok() && loaded != nullptr)
                    sorted.add(loaded);
            }
        });
        SM_free(stages);
        SM_free(templates);
        // The count is always that of the names handed out.
        std::vector<const char*> texts;
        // Templates without a name are left out as well, so the count can be lower than n: of five
        // templates, with one that does not load and one that has no name, three names remain. The
        // vector only borrows the pointers, in the order the sorted collection gives.
        for (int i = 0; i < sorted.size(); ++i) {
            if (const char* name = sorted.at(i)->name()) texts.push_back(name);
        }
        const int packed = static_cast<int>(texts.size());
        // With nothing to pack the call succeeds, and the outputs keep the values that clear()
        // gave them at the start.
        if (packed == 0) return 0;
        if (const int code = ZELK_pack_strings(packed, texts.data(), names)) return failed(code);
        *count = packed;
        return 0;
    });
    return journal.endResultFirst(result, [&] {
        epm_itk::journal_texts_out("number_of_procedures", "procedure_names", count, names);
    });
}

int EPM_ask_assigned_process_templates(int type_count, const char** type_names, const char* group, int* count,
                                       tag_t** templates) {
    CallJournal journal("EPM_ask_assigned_process_templates", [&] {
        JOURNAL_integer_in(type_count);
        // A null list is journalled with length 0, so that the journal does not walk type_count
        // entries from a null pointer.
        JOURNAL_string_array_in(type_names != nullptr ? type_count : 0, type_names);
        JOURNAL_string_in(group);
    });
    epm_itk::clear(count, templates);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || templates == nullptr) return missing_output();
        // The callee fills the caller's outputs directly, which is why they were tested just
        // before. The const_cast only fits the names to a parameter declared without const; the
        // strings remain the caller's.
        return EPMTaskTemplate::getAssignedProcessTemplates(true, type_count, const_cast<char**>(type_names), group,
                                                            count, templates)
                       .ok()
                   ? 0
                   : failed();
    });
    return journal.end(result, [&] { epm_itk::journal_tags_out("count", "process_templates", count, templates); });
}

int EPM_ask_assigned_processes(tag_t object, const char* group, int* count, char** names) {
    CallJournal journal("EPM_ask_assigned_processes", [&] {
        JOURNAL_tag_in(object);
        JOURNAL_string_in(group);
    });
    epm_itk::clear(count, names);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || names == nullptr) return missing_output();
        // One character more than the type's size leaves room for the terminating null. The lookup
        // below takes a list of types, so this single name is wrapped in an array of one.
        char type[WSO_type_size_c + 1] = "";
        if (const int code = WSOM_ask_object_type(object, type)) return ERROR_store(ERROR_SEVERITY_ERROR, code);
        const char* types[] = {type};
        Set* procedures = GroupRelProcEditor::assignedProcs(types, 1, group);
        const int n = procedures != nullptr ? procedures->size() : 0;
        char* block = nullptr;
        // All names share one block of n slots, each kNameWidth wide, so the caller receives a
        // single pointer and the third name starts at 2 * kNameWidth. The index is widened before
        // the multiplication, so the offset is not computed in int.
        const int code = ZELK_alloc_fixed_array(n, kNameWidth, &block);
        // The code is part of the loop's condition, so a failed allocation copies nothing and yet
        // still reaches the deletion of the set below. Only after that is the code looked at,
        // which frees the set on both paths.
        for (int i = 0; code == 0 && i < n; ++i) {
            EPM__copy_cut(block + static_cast<std::ptrdiff_t>(i) * kNameWidth, kNameWidth,
                          procedures->at(i)->name());
        }
        delete procedures;
        if (code != 0) return failed(code);
        *names = block;
        *count = n;
        return 0;
    });
    // Callers have always found 0 recorded as the result, whatever the call answered.
    journal.end(0, [&] {
        // The journal wants an array of strings, so pointers to the slots are built again from the
        // block. *names is read only when the count is above 0, which is the case only after the
        // block was handed out.
        const int n = count != nullptr ? *count : 0;
        std::vector<const char*> texts;
        for (int i = 0; i < n; ++i) texts.push_back(*names + static_cast<std::ptrdiff_t>(i) * kNameWidth);
        JOURNAL_integer_out("count", n);
        JOURNAL_string_array_out("process_names", n, texts.data());
    });
    return result;
}

int EPM_ask_default_process(const char* type_name, char* buffer) {
    UnguardedJournal journal("EPM_ask_default_process", [&] { JOURNAL_string_in(type_name); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        // Neither argument is tested here: both go on as they came, and the code answered becomes
        // the result. This function adds the query frame and the journal entry, which takes at
        // most kNameWidth characters from the buffer.
        return failed(RLM_ask_release_procedure(type_name, buffer));
    });
    return journal.end(result, [&] {
        JOURNAL_string_out("process_name", epm_itk::buffer_text(buffer, kNameWidth).c_str());
    });
}

int EPM_ask_default_process_for(tag_t object, char* buffer) {
    UnguardedJournal journal("EPM_ask_default_process_for", [&] { JOURNAL_tag_in(object); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        // Works as EPM_ask_default_process does, except that the procedure is asked for an object
        // instead of a type name.
        return failed(RLM_ask_release_procedure_for(object, buffer));
    });
    return journal.end(result, [&] {
        JOURNAL_string_out("process_name", epm_itk::buffer_text(buffer, kNameWidth).c_str());
    });
}

int EPM_ask_audit_file(tag_t job, tag_t* audit_file) {
    CallJournal journal("EPM_ask_audit_file", [&] { JOURNAL_tag_in(job); });
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (audit_file == nullptr) return missing_output();
        EPMJob* process = nullptr;
        if (!epm_itk::load_as(job, process).ok()) return failed();
        // The tag is read into a local and copied to the caller only once the call has succeeded.
        tag_t file = 0;
        if (!process->auditFileTag(&file).ok()) return failed();
        *audit_file = file;
        return 0;
    });
    return journal.endResultFirst(result, [&] {
        JOURNAL_tag_out("audit_file", audit_file != nullptr ? *audit_file : tag_t{0});
    });
}

// ---- sub-processes ----

#if !WF_RELEASE9
int EPM_attach_sub_processes(tag_t job, int count, const tag_t* sub_processes) {
    // The three functions for sub-processes are built only where WF_RELEASE9 is zero or undefined.
    CallJournal journal("EPM_attach_sub_processes", [&] { JOURNAL_tag_in(job); });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMJob* process = nullptr;
        if (!epm_itk::load_as(job, process).ok()) return failed();
        for (int i = 0; sub_processes != nullptr && i < count; ++i) {
            // No process stops the linking; what was linked before stays.
            if (sub_processes[i] == 0) return failed();
            // The processes are linked one by one in the order of the array, so the first that
            // fails ends the loop and those after it are not tried. A null array or a count of 0
            // links nothing and answers 0.
            if (!process->attachSubprocess(sub_processes[i]).ok()) return failed();
        }
        return 0;
    });
    return journal.end(result);
}

int EPM_remove_sub_processes(tag_t job, int count, tag_t* sub_processes) {
    CallJournal journal("EPM_remove_sub_processes", [&] { JOURNAL_tag_in(job); });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMJob* process = nullptr;
        if (!epm_itk::load_as(job, process).ok()) return failed();
        // Unlike the attaching, the whole list goes over in one call, so a null list or a count
        // that does not fit it is for removeSubprocesses to judge.
        return process->removeSubprocesses(count, sub_processes).ok() ? 0 : failed();
    });
    return journal.end(result);
}

int EPM_ask_sub_processes(tag_t job, int* count, tag_t** sub_processes) {
    CallJournal journal("EPM_ask_sub_processes", [&] { JOURNAL_tag_in(job); });
    epm_itk::clear(count, sub_processes);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || sub_processes == nullptr) return missing_output();
        EPMJob* process = nullptr;
        if (!epm_itk::load_as(job, process).ok()) return failed();
        if (process->getAllSubprocesses(count, sub_processes).ok()) return 0;
        // The order matters on this path. The code is fetched first, before the clean-up makes
        // further calls; the array is freed next, as a failed call may have allocated it already;
        // the outputs are cleared last, since that loses the pointer.
        const int code = failed();
        SM_free(*sub_processes);
        epm_itk::clear(count, sub_processes);
        return code;
    });
    return journal.end(result);
}
#endif
