#pragma once
// The exported release-procedure functions: a release procedure is a process, a release
// level one of its review tasks, found by the task's name. Every function has an
// undecorated C name and answers 0 or an error code: the code stored last on the error
// stack, or 33001 for a failure that no layer explained, unless it names another.
// Arrays handed out are the caller's, freed with SM_free (MEM_free).
//
// Many are the older forms of EPM_ functions: they print the suite's obsolete notice
// naming the newer function and forward to it. Those that act on the current release
// level (the first started one) do nothing and answer 0 when no level is started.

#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/tag_t.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZELK_access_control_list_s;

// Journalled; 0.
int CR_init_module(void);
int CR_exit_module(void);

// ---- processes ----

// Obsolete (EPM_create_process): EPM__create_job.
int CR_create_job(const char* name, const char* description, const char* template_name, tag_t* job);
// EPM_initialize_job (which prints its notice).
int CR_initialize_job(tag_t job, const char* name, const char* description, const char* template_name);
// Obsolete (EPM_create_process): the complete action on the root task, which starts it.
int CR_initiate(tag_t job);
// Obsolete (EPM_ask_attachments, EPM_add_attachments, EPM_remove_attachments): the
// targets or references of the root task, added as targets or references, removed
// whatever their type.
int CR_ask_target_objects(tag_t job, int* n, tag_t** objects);
int CR_add_target_objects(tag_t job, int n, const tag_t* objects);
int CR_remove_target_objects(tag_t job, int n, const tag_t* objects);
int CR_ask_reference_objects(tag_t job, int* n, tag_t** objects);
int CR_add_reference_objects(tag_t job, int n, const tag_t* objects);
int CR_remove_reference_objects(tag_t job, int n, const tag_t* objects);
// Re-reads the signoffs of the levels not completed, then the whole process. 33020 (not
// stored) without a process.
int CR_refresh_job(tag_t job);
// The process of the first task that works on the object: 0 and job 0 when no task
// does; the code of a failed look-up otherwise.
int CR_get_job(tag_t object, tag_t* job);
// The same as an array of one (n 1, or 0 when there is no process); the array is the
// caller's in either case.
int CR_ask_job(tag_t object, int* n, tag_t** jobs);

// ---- release statuses ----

// The release statuses of the root task.
int CR_ask_release_statuses(tag_t job, int* n, tag_t** statuses);
// Attaches the status to the root task and records the process on it (saved).
int CR_add_release_status(tag_t job, tag_t status);
// Takes the status off the root task and off the targets, then deletes it.
int CR_remove_release_status(tag_t job, tag_t status);
// Whether the object carries a release status.
int CR_ask_if_released(tag_t object, EPM_logical_t* released);
// Journalled forms of CR__create_status_type and CR__find_status_type.
int CR_create_status_type(const char* name, tag_t* type);
int CR_find_status_type(const char* name, tag_t* type);

// ---- the current release level ----

// Obsolete (EPM_promote_task, EPM_demote_task): promotes or demotes the current level.
int CR_promote_target_objects(tag_t job, const char* comment);
int CR_promote_job(tag_t job, const char* comment);
int CR_demote_target_objects(tag_t job, const char* comment);
int CR_demote_job(tag_t job, const char* comment);
// Obsolete (EPM_set_decision): the member's decision ('Y', 'N') on the current level,
// which completes it once its quorum is met.
int CR_set_decision(tag_t job, tag_t member, int decision, const char* comments);
// Obsolete (EPM_ask_review_task_name): the current level's name (a buffer of 33);
// emptied, and 22303 (not stored), when no level is started.
int CR_ask_current_release_level(tag_t job, char* name);
// The first direct sub-task of the process's root task that is started now; 0 when none
// is.
int EPM_ask_current_release_level_task(tag_t process, tag_t* task);

// ---- levels and their reviewers ----

// The task named `level` below the root task of `process`; 0 first, then the task.
int CR_ask_release_level_task(tag_t process, const char* level, tag_t* task);
// The signoffs of the level: those of its "perform-signoffs" step, else (while that step
// holds none) those of its "select-signoff-team" step (SM array).
int CR_ask_signoffs(tag_t process, const char* level, int* n, tag_t** signoffs);
// The level's signoff of a group member or a resource pool, or of a user (through the
// user's memberships; a pool's signoff is nobody's in particular). 22100 (not stored)
// when there is none, also when a look-up on the way failed.
int CR_ask_signoff(tag_t process, const char* level, tag_t member, tag_t* signoff);
// The assignees (group members or pools) of the level's valid signoffs, in signoff
// order; 0 and none on failure.
int CR_ask_reviewers(tag_t job, const char* level, int* n, tag_t** members);
// The reviewer type texts "group[++]::role" of the level's signoff profiles, one per
// signoff the profiles want, packed into one block (one SM_free). Journalled ("count",
// "required_reviewer_types" out).
int CR_ask_required_roles(tag_t process, const char* level, int* n, char*** types);
// The texts of the profile slots of the level's team still open, packed likewise.
int CR_ask_unassigned_roles(tag_t job, const char* level, int* n, char*** types);
// The reviewer types of the level and, per type, the profile signoff that fills it (0
// when none); each signoff fills one type at most.
int CR_ask_roles(tag_t job, const char* level, int* n, char*** types, tag_t** signoffs);
// The signoff quorum of the level's "perform-signoffs" step; -2 (and 0) without one.
int CR_ask_quorum(tag_t job, const char* level, int* quorum);
// Gives each member (group member or pool) a signoff on the level's team under an open
// profile slot it fits, using the slot up. A member that fits none is left out: 22106
// (not stored) when not all were added. 22109 when a member has a signoff already; 22102
// (not stored) for a completed or skipped level. All or nothing: after a failure no member
// has a new signoff.
int CR_add_reviewers(tag_t job, const char* level, int n, const tag_t* members);
// Takes the signoff of each reviewer (group member or pool) off the level's team and
// deletes it; a reviewer without signoff is passed over. Then the team step is asked to
// complete (its answers that the team is not ready or still waiting count as success).
// 22102 (not stored) for a completed or skipped level. Journalled.
int CR_remove_reviewers(tag_t process, const char* level, int n, const tag_t* members);
// Obsolete: prints its notice and does nothing; 0.
int CR_add_indexed_reviewers(tag_t job, const char* level, int n, const tag_t* members, const int* indexes);

// ---- procedures, levels, protections and status types ----

// The release procedures a group may use, as n texts of 33 bytes (names cut to 32);
// always 0 unless the array cannot be allocated.
int CR_ask_group_release_procedures(const char* group, int* n, char*** names);
// The level names of a procedure (its released template, else the one under
// construction), as texts of 33 bytes; n 0 and 0 for a name no procedure has.
int CR_ask_procedure_release_levels(const char* procedure, int* n, char*** names);
// Procedures keep no protections: 22122 (not stored), outputs untouched.
int CR_ask_protections(const char* procedure, const char* level, struct ZELK_access_control_list_s** protections);
// The same through the older outputs: n 0, the arrays null, 22122.
int CR_ask_procedure_access(const char* procedure, const char* level, int* n, char*** group_names,
                            char*** role_names, int** access_codes);
// Obsolete (EPM_ask_sub_tasks): the names of the root task's direct sub-tasks that are
// review levels, as texts of 33 bytes; n 0 and none on failure.
int CR_ask_release_levels(tag_t job, int* n, char*** names);
// Removes each object from the targets of the task's whole process; the first failure
// ends it.
int CR__remove_target_objects(tag_t task, int n, const tag_t* objects);
// A new status type of that name, saved; on failure nothing of it stays.
int CR__create_status_type(const char* name, tag_t* type);
// The status type of that name; 22111 (stored with the name) when none has it.
int CR__find_status_type(const char* name, tag_t* type);
// The release date of a release status.
int CR__ask_status_release_date(tag_t status, date_s* date);
// The name of a status type into a buffer of 33 (cut to 32 characters).
int CR__ask_status_type(tag_t type, char* name);

// Obsolete: prints its notice, then CR_delegate_signoff(signoff, new_member, true) (the
// delegation goes on record). 33001 (not stored) when any of the three tags is 0; the
// process is not used otherwise. Journalled.
int CR_reassign_reviewer(tag_t job, tag_t new_member, tag_t signoff);

#ifdef __cplusplus
}
#endif
