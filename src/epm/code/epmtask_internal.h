#pragma once
// What the units of the task class share beyond its public declaration.

#include "epm/include/epmtask.h"
#include "platform/libbaseclasses/tag_t.h"

// After a task changed: when clients hear of changes, the task and its parent task go on
// the changed-tag list and, for a task of a process, the change library's
// tasks-to-perform folder is refreshed.
void noteTaskChangedForClients(EPMTask* task);

// The current user, asked at the first use and kept for the life of the process.
tag_t cachedCurrentUserTag();
