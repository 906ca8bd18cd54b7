#pragma once
// The exported release-procedure functions: a release procedure is a process, a release
// level one of its review tasks, found by the task's name. Every function has an
// undecorated C name and answers 0 or an error code.

#include "platform/libbaseclasses/tag_t.h"

#ifdef __cplusplus
extern "C" {
#endif

// The task named `level` below the root task of `process`; 0 first, then the task.
int CR_ask_release_level_task(tag_t process, const char* level, tag_t* task);
// The signoffs of the level: those of its "perform-signoffs" step, else (while that step
// holds none) those of its "select-signoff-team" step (SM array).
int CR_ask_signoffs(tag_t process, const char* level, int* n, tag_t** signoffs);
// The level's signoff of a group member or a resource pool, or of a user (through the
// user's memberships; a pool's signoff is nobody's in particular). 22100 (not stored)
// when there is none, also when a look-up on the way failed.
int CR_ask_signoff(tag_t process, const char* level, tag_t member, tag_t* signoff);
// The first direct sub-task of the process's root task that is started now; 0 when none
// is.
int EPM_ask_current_release_level_task(tag_t process, tag_t* task);

#ifdef __cplusplus
}
#endif
