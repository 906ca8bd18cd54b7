#pragma once
// The exported functions over running processes and their tasks. Every function has an
// undecorated C name and answers 0 or an error code: the code stored last on the error
// stack, or 33001 for a failure that no layer explained. A tag that is not of the class a
// function expects gives the code the object layer stored, and nothing else happens.
// Arrays handed out are the caller's, freed with SM_free (MEM_free).

#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/tag_t.h"

#ifdef __cplusplus
extern "C" {
#endif

// Buffers the caller passes: a display text (of an action, attachment type or state)
// takes at most EPM_DISPLAY_TEXT_SIZE bytes with its terminating zero, a task name at
// most EPM_NAME_BUFFER_SIZE, a task description EPM_DESCRIPTION_BUFFER_SIZE. Longer texts
// are cut at a character boundary.
enum { EPM_DISPLAY_TEXT_SIZE = 256, EPM_NAME_BUFFER_SIZE = 33, EPM_DESCRIPTION_BUFFER_SIZE = 241 };

// Runs the action on the task with the comment (no actor).
int EPM_trigger_action(tag_t task, int action, const char* comment);
// The task's responsible party (0 when it has none). Journalled ("responsible_party"
// out).
int EPM_ask_responsible_party(tag_t task, tag_t* party);
// Runs the assign action on the task with `party` (a user or a resource pool) as the new
// responsible party, checking that the login may assign it. Journalled.
int EPM_assign_responsible_party(tag_t task, tag_t party);
// Sets the task's due date, saving the task unless the caller holds its lock.
int EPM_set_task_due_date(tag_t task, date_s due_date);

// What the action being performed on a task left there for readers while its event is
// posted (the audit exits): a copy (SM) of the action's comment, null when it has none;
// the action's target; the notification's mail record, copied whole; the notification's
// literal recipients: the count and the task's own array, which the notification owns
// and the caller must not free. Journalled.
int EPM__get_comment(tag_t task, char** comment);
int EPM__get_target(tag_t task, tag_t* target);
int EPM__get_mail_attr(tag_t task, struct mail_attributes_s* attributes);
int EPM__get_recipients(tag_t task, struct counted_list_s* recipients);
// Marks the task's ad-hoc signoff selection as done (or not), saving the task unless the
// caller holds its lock. Journalled.
int EPM_set_adhoc_signoff_selection_done(tag_t task, EPM_logical_t done);
// The display text of an action code (the text of "EPM_action_<code>", else that key).
int EPM_ask_action_string(int action, char* buffer);
// The display text of an attachment type (the text of "EPM_attachment_<type>", else
// that key).
int EPM_ask_attachment_string(int attachment_type, char* buffer);
// The attachments of that type of the task, in stored order.
int EPM_ask_attachments(tag_t task, int attachment_type, int* count, tag_t** attachments);
// The process the task belongs to.
int EPM_ask_job(tag_t task, tag_t* job);
// The root task of a task's process, or of a process.
int EPM_ask_root_task(tag_t task_or_process, tag_t* root_task);
// The name of the review (release level) task a task belongs to: the parent's name for
// a select-signoff or perform-signoff task, else the task's own. The buffer is left as
// it was for a task without type.
int EPM_ask_review_task_name(tag_t task, char* buffer);

// ---- classes and errors ----

// Initialises the engine's classes in their fixed order; 0, or the code of the first
// class that fails (the classes after it are left alone).
int EPM__init_classes(void);
// Stores `code` at severity 3 with `text` as its one text; answers the code.
int EPM__store_error(int code, const char* text);

// ---- creating, starting and refreshing processes ----

// A new process of the template with the objects attached (types per object), started:
// the root task is completed, which assigns and starts it first. All or nothing: on
// failure no process remains and `new_process` is 0.
int EPM_create_process(const char* name, const char* description, tag_t process_template, int attachment_count,
                       const tag_t* attachments, const int* attachment_types, tag_t* new_process);
#if !WF_RELEASE9
// The same with an owner (a user id; null for none), the users (ids; unknown ones are
// passed over) who choose the signoff teams still open, a due date for the root task (the
// null date for none), and the container (its uid; null or "" puts the process into the
// owner's Newstuff folder) with the relation to it (null or "": the container's default).
// 33028 for template 0; 10011 for an owner id that names no user.
int EPM_create_assigned_process(const char* name, const char* description, tag_t process_template,
                                const char* owner, int assignee_count, const char** assignees, date_s due_date,
                                int attachment_count, const tag_t* attachments, const int* attachment_types,
                                const char* container_uid, const char* relation, tag_t* new_process);
#endif
// Obsolete: prints its notice, then EPM__create_job.
int EPM_create_job(const char* name, const char* description, const char* template_name, tag_t* job);
// A new process with its task tree, made from the template of that name (released, else
// under construction), neither started nor given objects. 33005 when no template has the
// name.
int EPM__create_job(const char* name, const char* description, const char* template_name, tag_t* job);
// Obsolete: prints its notice and initialises an existing process object from the
// template of that name. 33020 for process 0.
int EPM_initialize_job(tag_t job, const char* name, const char* description, const char* template_name);
// Starts a process made by EPM__create_job: completes its root task.
int EPM__initiate(tag_t job);
// Reads every task of the process that the caller does not hold again from the database.
int EPM_refresh_entire_job(tag_t job);
// The same, after the signoffs of the release levels that are not completed. 33020 for
// process 0.
int EPM__refresh_job(tag_t job);

// ---- the task tree ----

// The direct sub-task of that name ("select-signoff-team" and "perform-signoffs" name the
// signoff steps by their kind); 0 when there is none.
int EPM_ask_sub_task(tag_t task, const char* name, tag_t* sub_task);
// The parent task; left as the caller set it for a root task.
int EPM_ask_parent_task(tag_t task, tag_t* parent);
// The description of the task's template, cut to EPM_DESCRIPTION_BUFFER_SIZE.
int EPM_ask_description(tag_t task, char* buffer);
// The first task of the task's process, in the process's order, named exactly `name`; 0
// when there is none.
int EPM_search_task_in_job(tag_t task, const char* name, tag_t* found);
// The process's tasks of that kind (EPMTaskType), depth first from the root (SM array).
int EPM_get_type_tasks(tag_t job, int task_type, int* count, tag_t** tasks);
// The process's tasks whose state is exactly `state` (SM array).
int EPM_ask_tasks(tag_t job, int state, int* count, tag_t** tasks);

// ---- procedures and the audit file ----

// The name of the process's template, cut to EPM_NAME_BUFFER_SIZE; the buffer is left as
// it was for a process without template.
int EPM_ask_procedure_name(tag_t job, char* buffer);
// The names of the released process templates, sorted, packed in one block (one
// SM_free).
int EPM_ask_all_procedure_names(int* count, char*** names);
// The released process templates that the group's procedures give for the object types.
int EPM_ask_assigned_process_templates(int type_count, const char** type_names, const char* group, int* count,
                                       tag_t** templates);
// The procedures the group has for the object's type: `count` names of
// EPM_NAME_BUFFER_SIZE bytes each, one after the other in one block (one SM_free).
int EPM_ask_assigned_processes(tag_t object, const char* group, int* count, char** names);
// The release procedure the site configured for an object type, or for the type of an
// object; "" when none. The buffer holds EPM_NAME_BUFFER_SIZE bytes.
int EPM_ask_default_process(const char* type_name, char* buffer);
int EPM_ask_default_process_for(tag_t object, char* buffer);
// The process's audit file (0 when it has none).
int EPM_ask_audit_file(tag_t job, tag_t* audit_file);
#if !WF_RELEASE9
// Links processes below the process, in order; a 0 tag fails. All or nothing: after a
// failure the links are as they were.
int EPM_attach_sub_processes(tag_t job, int count, const tag_t* sub_processes);
// Removes the links to the processes (all of them for count 0), all or nothing.
int EPM_remove_sub_processes(tag_t job, int count, tag_t* sub_processes);
int EPM_ask_sub_processes(tag_t job, int* count, tag_t** sub_processes);
#endif

// ---- organisation set-up ----

// The group of that name, made when missing: a dotted name "own.parent.grandparent"
// makes its missing parents first. 26003 when a parent cannot be made.
int create_new_group(const char* name, tag_t* group);
// The role of that name, made when missing.
int create_new_role(const char* name, tag_t* role);
// Makes the role available in the group.
int add_role_to_group(tag_t group, tag_t role);

// ---- actions and decisions ----

// Runs the action after checking the login user's password (not for the completion of a
// perform-signoffs task). Journalled.
int EPM_trigger_secure_action(tag_t task, int action, const char* comment, const char* password);
// Runs the action on every sub-task, recursively.
int EPM_trigger_action_on_sub_tasks(tag_t task, int action);
// Records the member's decision ('Y', 'N', or another character the signoff accepts) on
// its signoff of the task's release level, then runs approve ('Y') or reject ('N') on the
// task; with `complete_on_quorum` an approval that meets the quorum completes the task.
// The decision and its action are one step: when the action fails, the decision is not
// kept either.
int EPM_set_decision(tag_t task, tag_t member, char decision, const char* comments, EPM_logical_t complete_on_quorum);
// The same on the process's current release level; nothing when no level is started.
int EPM__set_decision(tag_t job, tag_t member, int decision, const char* comments);
// Promotes (demotes) the process's current release level; nothing when none is started.
int EPM__promote_target_objects(tag_t job, const char* comment);
int EPM__demote_target_objects(tag_t job, const char* comment);

// ---- task settings ----

// The task's start predecessors (SM array).
int EPM_ask_task_dependencies(tag_t task, int* count, tag_t** predecessors);
// The result of the start predecessor as the task's start depends on it (0 first).
int EPM_ask_task_result_dependency(tag_t task, tag_t predecessor, int* result);
// The decision of the business rules of the action (no actor).
int EPM_check_rule(tag_t task, int action, EPM_decision_e* decision);
// The argument block (one SM_free) of the first rule handler of that name among the
// rules of the task template's action; 33061 when there is none.
int EPM_ask_rule_handler_arguments(tag_t task, int action, const char* name, ZELK_argument_list_s** arguments);
// Releases a started task held by an "EPM-hold" rule of its completion; nothing else
// changes anything.
int EPM_remove_task_hold(tag_t task);
int EPM_get_adhoc_signoff_selection_done(tag_t task, EPM_logical_t* done);
// The result of a condition task, saved unless the caller holds the task.
int EPM_set_condition_task_result(tag_t task, int result);
int EPM_get_condition_task_result(tag_t task, int* result);
// The forms attached to the root task of the task's process (SM array).
int EPM_ask_task_forms(tag_t task, int* count, tag_t** forms);
// Takes the process's tasks off the task lists of its targets.
int EPM_clear_process_stage(tag_t task);
// The user's work list by the enquiry selector (SM array).
int EPM_ask_assigned_tasks(tag_t user, int selector, int* count, tag_t** tasks);

// ---- attachments ----

// Every attachment of the task with its type, in parallel SM arrays.
int EPM_ask_all_attachments(tag_t task, int* count, tag_t** attachments, int** types);
#if !WF_RELEASE9
// The item revisions of the object type whose process stage list holds the task (SM
// array); the outputs are left as the caller set them when there are none.
int EPM_ask_typed_attachments(tag_t task, const char* type_name, int* count, tag_t** attachments);
#endif
// Attaches the objects with their types.
int EPM_add_attachments(tag_t task, int count, const tag_t* attachments, const int* types);
// Detaches the objects in order, stopping at the first failure; 33017 on a completed task.
int EPM_remove_attachments(tag_t task, int count, const tag_t* attachments);
// The targets (references) of the process of a task or of a process.
int EPM__ask_target_objects(tag_t job_or_task, int* count, tag_t** targets);
int EPM__ask_reference_objects(tag_t job_or_task, int* count, tag_t** references);
// Attaches the objects as targets (references) to the root task.
int EPM__add_target_objects(tag_t job_or_task, int count, const tag_t* objects);
int EPM__add_reference_objects(tag_t job_or_task, int count, const tag_t* objects);
// Detaches the objects from the root task, whatever their attachment type.
int EPM__remove_target_objects(tag_t job_or_task, int count, const tag_t* objects);
int EPM__remove_reference_objects(tag_t job_or_task, int count, const tag_t* objects);

// The task of that name in the sub-tree of `task`: its children first, then each
// child's sub-tree depth first, then the task itself ("select-signoff-team" and
// "perform-signoffs" name children of those kinds). 33080 when there is none.
int EPM__ask_task(tag_t task, const char* name, tag_t* found);

// The display text of a state (the text of "EPM_state_<state>", else that key); every
// suspended state shows as 128. Journalled ("string" out).
int EPM_ask_state_string(int state, char* buffer);
// The task's name, at most 32 characters and the terminating zero, into a buffer of
// EPM_NAME_BUFFER_SIZE; a task without a name leaves the buffer as it was and answers
// the failure. Journalled ("name" out).
int EPM_ask_name(tag_t task, char* buffer);

// ---- schedules and recipients ----
//
// The setters change the task under its lock and save it, unless the caller holds the
// lock (the caller saves then). Journalled, but for the last one.

// Takes the due date off the task.
int EPM_reset_task_due_date(tag_t task);
// The task's due date; a task without one leaves the caller's date. Journalled
// ("dueDate" out).
int EPM_ask_task_due_date(tag_t task, date_s* due_date);
// Sets the late flag and sends the late notice about the task to its recipients.
int EPM_set_task_late(tag_t task, EPM_logical_t late);
// The late flag; a flag never set leaves the caller's value. Journalled ("lateFlag"
// out).
int EPM_ask_task_late(tag_t task, EPM_logical_t* late);
// The expected duration in years, weeks, days, hours and minutes (stored as minutes:
// a year of 525600, a week of 10080); 33081 for a total the task cannot keep.
int EPM_set_task_duration(tag_t task, int years, int weeks, int days, int hours, int minutes);
// The duration as those five parts; all 0 (and 0 answered) for a task without one.
// Journalled ("years", "weeks", "days", "hours", "minutes" out).
int EPM_ask_task_duration(tag_t task, int* years, int* weeks, int* days, int* hours, int* minutes);
// The user's open tasks (not suspended) that are late (SM array). Every task is asked;
// a task whose flag cannot be read is left out and the first such failure is answered,
// with the late tasks found. Journalled ("count", "lateTasks" out).
int EPM_ask_users_late_tasks(tag_t user, int* count, tag_t** late_tasks);
// The users, group members and pools told when the task is late.
int EPM_set_late_task_recipients(tag_t task, int count, tag_t* recipients);
// Those recipients (SM array); none gives a count of 0 and leaves the array. Journalled
// ("count", "recipients" out).
int EPM_ask_late_task_recipients(tag_t task, int* count, tag_t** recipients);
// The users a recipient token ("$USER", "$REVIEWERS", "$RESOURCE_POOL_ALL", ...) names
// for the task (SM array; 0 and null for none); the token's answer is the result.
// Journalled ("count", "recipient_tags" out).
int EPM_ask_recipients_for_token(tag_t task, const char* token, int* count, tag_t** recipients);
// The users of the task's resource pools that the site's "EPM_resource_pool_recipients"
// asks for: "all" every user of the pools, "subscribed" (and no value) their
// subscribers, anything else (exactly compared) nobody. Nobody either while the task's
// mail record says the pools' recipients were decided.
int EPM_add_resource_pool_recipients_for_preference(tag_t task, int* count, tag_t** recipients);

#ifdef __cplusplus
}
#endif
