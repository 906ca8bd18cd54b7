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

#ifdef __cplusplus
extern "C" {
#endif

// The assignee (group member or resource pool) of each valid signoff of the task, in
// signoff order; on failure 0 and null. Journalled ("count", "members" out).
int EPM__ask_reviewers(tag_t task, int* count, tag_t** members);
// The signoffs of a review level task: those its select-signoff step holds. 33001
// (stored) without a job or a task.
int CR__ask_valid_signoffs(tag_t job, tag_t task, int* count, tag_t** signoffs);
// The group member or resource pool of the signoff.
int CR_ask_signoff_member(tag_t signoff, tag_t* member);
// The task's reviewers that are resource pools.
int CR_ask_task_reviewers_resource_pool(tag_t task, int* count, tag_t** pools);
// The group members of a pool: the members of its group that have its role, or every
// member of its group when it has no role. Journalled ("groupmembers_tags" out).
int EPM__ask_groupmembers_for_resource_pool(tag_t pool, int* count, tag_t** members);
// The pool's display name, "grp/role" with "*" for a part it does not name: a new SM
// text, or null when the name is empty. Journalled ("resourcepool_name" out).
int EPM_get_resource_pool_name(tag_t pool, char** name);
// The users whose inboxes subscribe to the pool's task inbox. Journalled.
int EPM_ask_resource_pool_subscribers(tag_t pool, int* count, tag_t** users);
// The resource pools whose task inboxes the user's inbox subscribes to (the user inbox
// made when missing). Journalled ("count", "resourcePools" out).
int EPM_ask_subscribed_resource_pools(tag_t user, int* count, tag_t** pools);
// CR_ask_signoff_decision of the signoff that CR_ask_signoff finds for a group member,
// a resource pool or a user on the release level `level` of the process. 22100 (not
// stored) when there is none. Journalled ("decision", "comments", "decision_date" out).
int CR_ask_decision(tag_t job, const char* level, tag_t reviewer, int* decision, char* comments,
                    date_s* decision_date);

#ifdef __cplusplus
}
#endif
