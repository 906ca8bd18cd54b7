#pragma once
// The exported release-procedure functions: a release procedure is a process, a release
// level one of its review tasks, found by the task's name. Every function has an
// undecorated C name and answers 0 or an error code.

#include "platform/libbaseclasses/tag_t.h"

#ifdef __cplusplus
extern "C" {
#endif

// The process of the first task that works on the object: 0 and job 0 when no task
// does; the code of a failed look-up otherwise.
int CR_get_job(tag_t object, tag_t* job);
// The task named `level` below the root task of `process`; 0 first, then the task.
int CR_ask_release_level_task(tag_t process, const char* level, tag_t* task);
// The signoffs of the level: those of its "perform-signoffs" step, else (while that step
// holds none) those of its "select-signoff-team" step (SM array).
int CR_ask_signoffs(tag_t process, const char* level, int* n, tag_t** signoffs);
// The level's signoff of a group member or a resource pool, or of a user (through the
// user's memberships; a pool's signoff is nobody's in particular). 22100 (not stored)
// when there is none, also when a look-up on the way failed.
int CR_ask_signoff(tag_t process, const char* level, tag_t member, tag_t* signoff);
// The reviewer type texts "group[++]::role" of the level's signoff profiles, one per
// signoff the profiles want, packed into one block (one SM_free). Journalled ("count",
// "required_reviewer_types" out).
int CR_ask_required_roles(tag_t process, const char* level, int* n, char*** types);
// Takes the signoff of each reviewer (group member or pool) off the level's team and
// deletes it; a reviewer without signoff is passed over. Then the team step is asked to
// complete (its answers that the team is not ready or still waiting count as success).
// 22102 (not stored) for a completed or skipped level. Journalled.
int CR_remove_reviewers(tag_t process, const char* level, int n, const tag_t* members);
// The first direct sub-task of the process's root task that is started now; 0 when none
// is.
int EPM_ask_current_release_level_task(tag_t process, tag_t* task);

#ifdef __cplusplus
}
#endif
