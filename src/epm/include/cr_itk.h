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

#ifdef __cplusplus
}
#endif
