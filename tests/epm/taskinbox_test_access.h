#pragma once
// Test access to the task inbox's private removal of a task's parent (earlier release).

#include "epm/include/epmtask.h"
#include "epm/include/taskinbox.h"

#if WF_RELEASE9
struct TaskInboxTestAccess {
    [[nodiscard]] static status_t removeParent(TaskInbox& folder, EPMTask* task) { return folder.removeParent(task); }
};
#endif
