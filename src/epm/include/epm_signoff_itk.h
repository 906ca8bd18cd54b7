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
// attached: the caller sets its origin, saves and attaches it. 33001 (stored, nothing
// made) for an assignee that is neither. Journalled ("signoff" out).
int CR_create_signoff(tag_t assignee, tag_t* signoff);
// A new signoff of origin type 0 with `profile` as origin, saved and attached to the task
// as a signoff; 33001 (stored, nothing made) for an assignee that is neither a group
// member nor a pool. Journalled ("signoff" out).
int EPM_create_profile_signoff(tag_t task, tag_t assignee, tag_t profile, tag_t* signoff);
// A new signoff for a group member (else a resource pool) with its origin type (0 to 3;
// 1 to 3 only while ad-hoc signoffs are on) and origin object, neither saved nor
// attached. A refused origin fails the call, which keeps no signoff and hands none out
// (`signoff` is 0). Journalled ("signoff" out).
int EPM_create_signoff(tag_t assignee, int origin_type, tag_t origin, tag_t* signoff);
// Makes an existing signoff one of a group member or a resource pool (33001 for
// anything else). Journalled.
int CR_initialize_signoff(tag_t signoff, tag_t assignee);
// Ad-hoc signoffs for a user (as the first membership in the login group), a group member
// (22109 when it holds a signoff on the task), a resource pool or an address list, saved
// and attached to the task; an object of another class, or ad-hoc signoffs switched off,
// make none. 33072 for a null task or assignee. `signoffs` is a new persistent array (the
// caller's). Journalled ("count", "signoffs" out).
int EPM_create_adhoc_signoff(tag_t task, tag_t assignee, int* count, tag_t** signoffs);
// The group member of a member's signoff (0 first); a pool's signoff has none, which
// fails. Journalled ("group_member" out).
int CR_ask_signoff_groupmember(tag_t signoff, tag_t* group_member);
// The pool of a pool's signoff (0 first); a member's signoff has none, which fails.
// Journalled ("resource_pool" out).
int CR_ask_signoff_resource_pool(tag_t signoff, tag_t* resource_pool);
// The user recorded as acting on the signoff, as loaded. Journalled ("accessor" out).
int CR_ask_signoff_accessor(tag_t signoff, tag_t* accessor);
// Every signoff in the database (a new persistent array). Journalled ("n_instances",
// "instances" out).
int CR_signoff_extent(int* n_instances, tag_t** instances);
// Type outputs are preset to 9999, tag outputs to 0; they keep the preset when the
// signoff cannot be read.
// Origin type (0 profile, 1 ad hoc, 2 pool, 3 address list) and origin object.
int SIGNOFF_ask_origin(tag_t signoff, int* origin_type, tag_t* origin);
// 0 group member, 1 resource pool.
int SIGNOFF_ask_type(tag_t signoff, int* type);
// The assignee, member or pool. Journalled ("member" out).
int SIGNOFF_ask_member(tag_t signoff, tag_t* member);
// The assignee and the signoff type. Journalled ("memberTag" out).
int EPM_ask_signoff_member(tag_t signoff, tag_t* member, int* type);
// As SIGNOFF_ask_origin. Journalled ("origin", "originObject" out).
int EPM_ask_signoff_origin_type(tag_t signoff, int* origin_type, tag_t* origin);
// The origin object. Journalled ("originProfile" out).
int EPM_ask_signoff_origin_profile(tag_t signoff, tag_t* origin);
// Sets the origin object in memory; the caller locks and saves.
int SIGNOFF_set_origin_profile(tag_t signoff, tag_t origin);
// Sets and saves the origin object (locking the signoff unless the caller holds it).
// Journalled.
int EPM_set_signoff_origin_profile(tag_t signoff, tag_t origin);
// Obsolete: print a notice and answer 0; nothing is read or written.
int CR_ask_signoff_index(tag_t signoff, int* index);
int CR_set_signoff_index(tag_t signoff, int index);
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
// The same, checking the login user's password first (515144 when wrong). Journalled
// (the password only as a mask).
int EPM_set_secure_signoff_decision(tag_t signoff, int decision, const char* comments, const char* password);
// The worker of both: the password form when a password is given.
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
// The same against reviewer type texts "group[++]::role": role names compare exactly,
// or without regard to case while the site's ZELK_ignore_case_on_search is non-zero;
// groups through groupIsOk. Null texts are passed over.
int CR_compare_reviewer(tag_t reviewer, int n, char** types, int* index);
// Whether `group` is one of the groups named `name` or, with `subGroups`, one of the
// groups below one of them. A lookup that fails counts as no; a failure of the store
// stays on the error stack, for the caller's frame to fail with (the comparisons above
// answer it).
EPM_logical_t groupIsOk(tag_t group, const char* name, EPM_logical_t subGroups);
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
// out-of-office delegate when there is one; 22110 for a decided signoff, 22033 when the
// move fails), releases its active surrogate (later release) and tells the new assignee
// (EPM_delegate_notification). With `record` the assign-approver action runs on the
// review's "select-signoff-team" step with a text (at most 319 bytes; empty while the
// site's audit service keeps the records) naming the former and the new assignee, the
// reviewer type of the level that the assignee meets as "group/role" and an
// out-of-office delegate. All or nothing: a later step that fails takes the move back
// too. Journalled.
int CR_delegate_signoff(tag_t signoff, tag_t assignee, EPM_logical_t record);
// Tells the new assignee (a user or a resource pool) of a started task through the
// task's notification handlers: the first "CR-notify", else "notify", handler of the
// start action (and, for the reviewer notice asked by `signoffFlag`, of the complete
// action of the review's team step) whose recipients name the responsible party (the
// reviewers) runs once more with the new assignee as its only recipients. Nothing
// happens for a task that is not started, or, for the reviewer notice, that performs no
// signoffs. 33032 (not stored) for such a handler without arguments.
int EPM_delegate_notification(tag_t task, tag_t assignee, EPM_logical_t signoffFlag);
// One handler of that notice: when the handler's recipients take in the new assignee
// ("$REVIEWERS" with the signoff flag, else "$RESPONSIBLE_PARTY", also through a site
// data token; "-report=review" for a reviewer), it runs once more (`crNotify`: the site's
// CR_notify, else EPM_notify) with the handler's other arguments and one
// "-recipient=User:<id>" per user told: the assignee user, or the users of a pool as its
// "$RESOURCE_POOL_..." token or the site's EPM_resource_pool_recipients say ("none",
// and a site value that names no choice, tell nobody). `sent` tells whether it ran and
// succeeded. 33032 (not stored) for a handler without arguments.
int EPM__notify_delegate(EPM_logical_t signoffFlag, EPM_logical_t crNotify, tag_t task, tag_t handler,
                         tag_t assignee, EPM_logical_t* sent);

// ---- tasks ----

// The task's state; any suspended state is 128. Journalled ("state" out).
int EPM_ask_state(tag_t task, int* state);
// The direct sub-tasks in their order, as a new SM array (the caller frees it).
// Journalled ("count", "tasks" out).
int EPM_ask_sub_tasks(tag_t task, int* count, tag_t** tasks);

#ifdef __cplusplus
}
#endif
