#pragma once
// Access checks of running processes against the access manager.

#include "platform/libbaseclasses/tag_t.h"

#ifdef __cplusplus
extern "C" {
#endif

// Whether the login holds `privilege` (the access manager's name, such as "PROMOTE" or
// "DEMOTE") on the first target of the task's process: 0 when it does, when the login
// holds the bypass privilege, or when the process has no target; otherwise 33014, stored
// and written to the system log. A check that cannot be made is a denial.
int CR_check_access(tag_t task, const char* privilege);

#ifdef __cplusplus
}
#endif
