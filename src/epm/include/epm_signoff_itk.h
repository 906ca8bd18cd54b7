#pragma once
// The engine's exported functions over signoffs and the release-procedure reviewers,
// with undecorated C names, and the task enquiries they rest on. Every function answers
// 0, or the code of the failure (the code stored last during the call, or one it names).

#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/date_s.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- signoffs ----

// A buffer for the comments of a decision takes this many bytes with the terminator.
enum { CR_COMMENTS_BUFFER_SIZE = 241 };

// A new signoff for a group member or a resource pool, created but neither saved nor
// attached: the caller sets its origin, saves and attaches it. 33072 for an assignee
// that is neither. Journalled ("signoff" out).
int CR_create_signoff(tag_t assignee, tag_t* signoff);
// A new signoff of origin type 0 with `profile` as origin, saved and attached to the task
// as a signoff. Journalled ("signoff" out).
int EPM_create_profile_signoff(tag_t task, tag_t assignee, tag_t profile, tag_t* signoff);
// Ad-hoc signoffs for a user (as the first membership in the login group), a group member
// (22109 when it holds a signoff on the task), a resource pool or an address list, saved
// and attached to the task; an object of another class, or ad-hoc signoffs switched off,
// make none. 33072 for a null task or assignee. `signoffs` is a new persistent array (the
// caller's). Journalled ("count", "signoffs" out).
int EPM_create_adhoc_signoff(tag_t task, tag_t assignee, int* count, tag_t** signoffs);
// The group member of a member's signoff (0 first); a pool's signoff has none, which
// fails. Journalled ("group_member" out).
int CR_ask_signoff_groupmember(tag_t signoff, tag_t* group_member);
// The signoff's decision, its comments (into a buffer of CR_COMMENTS_BUFFER_SIZE, cut
// beyond) and its decision date (the null date while undecided), read again from the
// database unless the caller holds the signoff. Comments that cannot be read leave the
// buffer empty and fail the call; decision and date are still given. Journalled
// ("decision", "comments", "decision_date" out).
int CR_ask_signoff_decision(tag_t signoff, int* decision, char* comments, date_s* decision_date);
// Records a decision (0, 'Y' or 'N') with its comments on the signoff: 22126 when the
// login user may not act on it (see CR_compare_role_and_group), 22127 while the review's
// "select-signoff-team" step is not completed; an approval first needs the object
// properties its perform step checks. Journalled.
int CR_set_signoff_decision(tag_t signoff, int decision, const char* comments);
// The same, checking the login user's password first when one is given.
int EPM__set_signoff_decision(tag_t signoff, int decision, const char* comments, const char* password);
// Stores the user acting on the signoff (0: none). Journalled.
int CR_set_signoff_accessor(tag_t signoff, tag_t accessor);
// Whether the login user may act on the signoff: by the preference
// "SIGNOFF_required_group_and_role", any membership with the signoff's group and role
// (a value starting with "0") or the current group and role.
int CR_compare_role_and_group(tag_t signoff, EPM_logical_t* allowed);
// 22109 (stored) when the group member already holds a signoff on the task; a resource
// pool is never a duplicate.
int CR_check_if_duplicate_reviewer(tag_t task, tag_t member);
// The signoff profile slot (index into `profiles`) that a group member or a resource pool
// satisfies; -1 when none. An exact role-and-group match wins, else the first match by
// role alone or by group alone.
int EPM_compare_reviewer(tag_t reviewer, int n, const tag_t* profiles, int* index);
// The profile slots of signoff profiles: each profile repeated by its number of
// signoffs, in order, as a new persistent array (the caller's); null tags are passed
// over. 33001 for a tag that is no signoff profile. Journalled ("roles" out).
int EPM_ask_roles_from_profiles(int n, const tag_t* profiles, int* count, tag_t** slots);
// The open signoff slots of a select-signoff task: each signoff profile of its template
// repeated by its number of signoffs, less the slots its valid profile signoffs fill. A
// new persistent array (the caller's); 0 and null when none is open.
int EPM_ask_unassigned_profiles(tag_t job, tag_t task, int* count, tag_t** profiles);
// The step of the signoff's review level that runs now: the last started sub-task of the
// review task. `task` is left alone when none is started or the signoff's task has no
// parent.
int EPM_ask_signoff_current_task(tag_t signoff, tag_t* task);
// Hands an undecided signoff to a group member or a resource pool (the assignee's
// out-of-office delegate when there is one), releases its active surrogate and tells the
// new assignee. With `record` the assign-approver action runs on the review's
// "select-signoff-team" step with a text (at most 319 characters; empty while the site's
// audit service keeps the records) naming the former and the new assignee, the reviewer
// criterion met and an out-of-office delegate. Journalled.
int CR_delegate_signoff(tag_t signoff, tag_t assignee, EPM_logical_t record);
// Tells the new assignee (a user or a resource pool) of a started task through the
// task's notification handlers: the first "CR-notify", else "notify", handler of the
// start action (and, for the reviewer notice asked by `signoffFlag`, of the complete
// action of the review's team step) whose recipients name the responsible party (the
// reviewers) runs once more with the new assignee as its only recipients. Nothing
// happens for a task that is not started, or, for the reviewer notice, that performs no
// signoffs. 33032 (not stored) for such a handler without arguments.
int EPM_delegate_notification(tag_t task, tag_t assignee, EPM_logical_t signoffFlag);

// ---- tasks ----

// The task's state; any suspended state is 128. Journalled ("state" out).
int EPM_ask_state(tag_t task, int* state);
// The direct sub-tasks in their order, as a new SM array (the caller frees it).
// Journalled ("count", "tasks" out).
int EPM_ask_sub_tasks(tag_t task, int* count, tag_t** tasks);

#ifdef __cplusplus
}
#endif
