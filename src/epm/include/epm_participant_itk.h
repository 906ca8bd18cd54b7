#pragma once
// The exported functions over the participants of a task: its reviewers as group members
// and resource pools, the signoffs of a release level and their decisions, the members
// and subscribers of resource pools and the pools a user subscribes to. Every function
// has an undecorated C name and answers 0 or an error code: the code stored last on the
// error stack, or 33001 for a failure that no layer explained, unless it names another.
// Arrays handed out are the caller's, freed with SM_free (MEM_free).

#include "epm/include/epm_signoff_itk.h"
#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/tag_t.h"

struct counted_list_s;

#ifdef __cplusplus
extern "C" {
#endif

// ---- the signoff profiles of a review level ----

// The signoff profiles of the template of the review task's "select-signoff-team" step;
// 0 and none without a task or such a step. Journalled ("count",
// "required_reviewer_types" out).
int EPM_ask_required_profiles(tag_t job, tag_t task, int* count, tag_t** profiles);
// One reviewer type text "group[++]::role" per slot of the required profiles, packed
// into one block (one SM_free). Journalled ("count" out).
int EPM_ask_required_roles(tag_t job, tag_t task, int* count, char*** texts);
// The texts of the open slots of a select-signoff task, packed likewise. Journalled
// ("count" out).
int EPM_ask_unassigned_roles(tag_t job, tag_t task, int* count, char*** texts);
// The assignees of the level's valid signoffs that came from a profile (origin type 0).
// Journalled ("count", "members" out).
int EPM_ask_profile_reviewers(tag_t job, tag_t task, int* count, tag_t** members);
// The same for the level of that name. Journalled ("count", "members" out).
int CR_ask_profile_reviewers(tag_t job, const char* level, int* count, tag_t** members);
// Takes off the level's profile reviewers that fit none of its profiles (by tags),
// however many fit one. The first failure ends it.
int EPM_update_signoffs(tag_t job, tag_t task);
// The same for the level of that name, by its reviewer type texts.
int CR__update_signoffs(tag_t job, const char* level);
// Brings the signoffs of a level's team in line with the profiles: each profile keeps at
// most the signoffs it asks for, a profile signoff that fits no open slot is deleted, one
// whose reviewer fits another profile is tied to it. Ad-hoc, pool and address-list
// signoffs stay. `changed` tells whether any signoff was deleted. The first failure ends
// it; a signoff that cannot be removed stays.
int CR__revalidate_signoffs(tag_t task, int n, const tag_t* signoffs, tag_t selectTask, tag_t performTask,
                            tag_t job, EPM_logical_t* changed);

// The assignee (group member or resource pool) of each valid signoff of the task, in
// signoff order; on failure 0 and null. Journalled ("count", "members" out).
int EPM__ask_reviewers(tag_t task, int* count, tag_t** members);
// The signoffs of a review level task: those its select-signoff step holds, revalidated
// against the profiles (under the bypass privilege) while the team can still change.
// 33001 (stored) without a job or a task; a level without its two signoff steps fails.
int CR__ask_valid_signoffs(tag_t job, tag_t task, int* count, tag_t** signoffs);
// The group member or resource pool of the signoff.
int CR_ask_signoff_member(tag_t signoff, tag_t* member);
// The task's reviewers: as group members, as users, the users still to decide, the
// resource pools. The task's answer is the function's.
int CR_ask_task_reviewers_group_member(tag_t task, int* count, tag_t** members);
int CR_ask_task_reviewers_users(tag_t task, int* count, tag_t** users);
int CR_ask_task_undecided_reviewers_users(tag_t task, int* count, tag_t** users);
int CR_ask_task_reviewers_resource_pool(tag_t task, int* count, tag_t** pools);
// Whether the login may perform the task; anything that is no task leaves it 1. Always
// 0. Journalled ("valid" out).
int EPM_is_valid_performer(tag_t task, EPM_logical_t* valid);

// ---- mail recipients ----

// Appends a persistent copy of the text (a null text: nothing) to the list, growing its
// array whenever it has no room for one more entry (a null array is allocated). 1023
// (not stored) with the list unchanged when memory runs out.
int EPM_add_to_list(counted_list_s* list, const char* text);
#if WF_RELEASE9
// A buffer for a mail address takes this many bytes with the terminator.
enum { EPM_EMAIL_ADDRESS_BUFFER_SIZE = 241 };
// The user's mail address (the person's "PA9"), else the user's system account name,
// into a buffer of EPM_EMAIL_ADDRESS_BUFFER_SIZE (cut beyond); emptied first.
int EPM_get_user_email_addr(tag_t user, char* address);
#else
// The user's mail address, else the user's system account name, as a new persistent
// text (the caller's); null first.
int EPM_get_user_email_addr(tag_t user, char** address);
#endif
// Appends the address of each reviewer user of the task still to decide. The first
// failure ends it; addresses added before stay.
int EPM_add_undecided_reviewers_as_recipients(tag_t task, counted_list_s* list);
// The group members of a pool: the members of its group that have its role, or every
// member of its group when it has no role (the earlier release asks by group and role
// also then, and the organisation service refuses a role of 0). Journalled
// ("groupmembers_tags" out).
int EPM__ask_groupmembers_for_resource_pool(tag_t pool, int* count, tag_t** members);
// The pool's display name, "grp/role" with "*" for a part it does not name: a new SM
// text, or null when the name is empty. Journalled ("resourcepool_name" out).
int EPM_get_resource_pool_name(tag_t pool, char** name);
// The users whose inboxes subscribe to the pool's task inbox. Journalled.
int EPM_ask_resource_pool_subscribers(tag_t pool, int* count, tag_t** users);
// The resource pools whose task inboxes the user's inbox subscribes to (the user inbox
// made when missing). Journalled ("count", "resourcePools" out).
int EPM_ask_subscribed_resource_pools(tag_t user, int* count, tag_t** pools);
// The pool of the group and the role (0 for none), made and saved when there is none;
// the sub-group flag takes no part in finding it. 33072 for neither a group nor a role;
// the output is written only on success. Journalled ("resourcePool" out).
int EPM_get_resource_pool(tag_t group, tag_t role, EPM_logical_t allow_sub_groups, tag_t* pool);
// The pool's stored group and role (0 for a part it does not name) and its sub-group flag
// (false for every pool made by this engine); 0 and false first. Journalled ("group",
// "role", "allowSubGroup" out).
int EPM_ask_resource_pool_group_role(tag_t pool, tag_t* group, tag_t* role, EPM_logical_t* allow_sub_groups);
// Subscribes the user's inbox (made when missing) to the pools' task inboxes, or takes
// them out. Only the owner, a system administrator or an administrator of the login
// group may (10012 and 10013 otherwise). The inbox is locked, saved and released here
// unless the caller holds it, in which case the caller saves. Journalled.
int EPM_add_subscribed_resource_pools(tag_t user, int count, tag_t* pools);
int EPM_remove_subscribed_resource_pools(tag_t user, int count, tag_t* pools);
// CR_ask_signoff_decision of the signoff that CR_ask_signoff finds for a group member,
// a resource pool or a user on the release level `level` of the process. 22100 (not
// stored) when there is none. Journalled ("decision", "comments", "decision_date" out).
int CR_ask_decision(tag_t job, const char* level, tag_t reviewer, int* decision, char* comments,
                    date_s* decision_date);

#ifdef __cplusplus
}
#endif
