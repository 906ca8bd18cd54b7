// The earlier release's removal of a task's parent from the folders of an inbox.

#include "epm/include/taskinbox.h"

#include <cstring>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/taskinbox_internal.h"
#include "epm/include/epmtask.h"
#include "platform/libbaseclasses/zstring.h"

namespace {

// The task whose place in the inbox the task's parent stands for: a route task above a
// perform-signoff step, else the parent itself; null for a root task.
EPMTask* parent_to_remove(EPMTask* task) {
    EPMTask* parent = task->parentTask();
    if (parent == nullptr || task->askTaskType() != EPM_perform_signoff_task) return parent;
    EPMTask* grandparent = parent->parentTask();
    return grandparent != nullptr && grandparent->isRouteTask() ? grandparent : parent;
}

// Removes the parent from a folder; `removed` tells whether it was there.
status_t remove_from(TaskInbox* folder, tag_t parent, bool* removed) {
    *removed = false;
    if (folder == nullptr) return status_t::OK;
    return folder->removeTaskFromFolder(parent, removed);
}

}  // namespace

status_t TaskInbox::removeParent(EPMTask* task) {
    EPMTask* parent = parent_to_remove(task);
    if (parent == nullptr) return status_t::OK;
    const tag_t parentTag = parent->tag();
    bool removed = false;
    if (!removeTaskFromFolder(parentTag, &removed).ok()) return status_t::NOT_OK;
    if (removed) return status_t::OK;

    String typeName;
    if (!askTypeName(typeName).ok()) return status_t::NOT_OK;
    const char* type = typeName.c_str() != nullptr ? typeName.c_str() : "";
    const bool triedPerform = std::strcmp(type, kPerformType) == 0;
    const bool triedTrack = std::strcmp(type, kTrackType) == 0;
    if (!triedPerform && !triedTrack && std::strcmp(type, kMainType) != 0) return status_t::OK;

    TaskInbox* inbox = this;
    if (std::strcmp(type, kMainType) != 0) {
        tag_t owner = 0;
        if (!getOwner(owner).ok()) return status_t::NOT_OK;
        // An owner that cannot be loaded has no inbox to look in.
        POMObject* party = EPM__quietly_on_failure([&] { return taskinbox_party(owner); });
        if (party == nullptr) return status_t::OK;
        if (!taskinbox_main_inbox_of(party, &inbox).ok()) return status_t::NOT_OK;
        if (inbox == nullptr) return status_t::OK;
    }
    if (!triedPerform) {
        TaskInbox* perform = nullptr;
        if (!inbox->getTasksToPerformFolder(&perform).ok()) return status_t::NOT_OK;
        if (!remove_from(perform, parentTag, &removed).ok()) return status_t::NOT_OK;
        if (removed) return status_t::OK;
    }
    if (!triedTrack) {
        TaskInbox* track = nullptr;
        if (!inbox->getTasksToTrackFolder(&track).ok()) return status_t::NOT_OK;
        if (!remove_from(track, parentTag, &removed).ok()) return status_t::NOT_OK;
    }
    return status_t::OK;
}
