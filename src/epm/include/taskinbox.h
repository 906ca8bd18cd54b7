#pragma once
// TaskInbox: the task folders of a user or a resource pool. Built so far: the monitor
// that the state machine switches on and off around an outermost action, and the move of
// a task held back by an interprocess dependency. The folder class with its placement
// and new-task counts comes with the inbox subsystem.

#include "platform/libbaseclasses/status.h"

class EPMTask;

class TaskInbox {
public:
#if !WF_RELEASE9
    // Starts monitoring the inboxes whose new-task counts change, with an empty table,
    // when the site works with remote inboxes (the preference
    // "ZELK_external_local_app_guid" has a value). Always OK.
    static status_t turnMonitorOn();
    // Ends monitoring and empties the table.
    static status_t turnMonitorOff();
    // Moves a task held back by an interprocess dependency from the tasks-to-perform
    // folders into the owner's tasks-to-track folder.
    static status_t moveDependentTasks(EPMTask* task);
#endif
};
