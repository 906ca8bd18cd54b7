// The deletion of a process with everything it put into the database or onto other
// objects. So far the removal of a process's tasks from one object's task list is built;
// the deletion is the plain one of the object, and the other operations are placeholders.

#include "epm/include/epmjob.h"

#include "epm/code/epm_handler_placeholder.h"
#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libzelkcore/type.h"

status_t EPMJob::destroy() {
    // PLACEHOLDER(epmjob_destroy): deletes the process object alone, as the persistent
    // class pattern does, until the deletion of a process with its tasks is built.
    return Pattern::destroy();
}

bool EPMJob::isDeletable() {
    // PLACEHOLDER(epmjob_destroy)
    (void)EPM__method_not_built("EPMJob::isDeletable");
    return false;
}

status_t EPMJob::processAttachments(EPMTask* /*task*/, int /*type*/, Collection* /*tasks*/) {
    // PLACEHOLDER(epmjob_destroy)
    return EPM__method_not_built_status("EPMJob::processAttachments");
}

status_t EPMJob::removeTasksFromTarget(Collection* /*tasks*/, WorkspaceObject* /*target*/) {
    // PLACEHOLDER(epmjob_destroy)
    return EPM__method_not_built_status("EPMJob::removeTasksFromTarget");
}

status_t EPMJob::removeAllTasksFromWSO(WorkspaceObject* object) {
    if (object == nullptr) return status_t::NOT_OK;
    TagList listed;
    Collection* tasks = object->listMyTasks(listed).ok() ? allTasks() : nullptr;
    if (tasks == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_task_list_not_cleared);
        return status_t::NOT_OK;
    }
    status_t result = status_t::OK;
    for (const tag_t listedTask : listed.tags()) {
        // Tasks of other processes on the list are theirs to remove.
        EPMTask* mine = nullptr;
        for (int i = 0; mine == nullptr && i < tasks->size(); ++i) {
            auto* task = static_cast<EPMTask*>(tasks->at(i));
            if (task->tag() == listedTask) mine = task;
        }
        if (mine == nullptr) continue;
        if (!mine->removeTaskFromWSO(object).ok()) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_task_list_not_cleared);
            result = status_t::NOT_OK;
            break;
        }
    }
    delete tasks;
    if (result.ok()) (void)ZelkType::addToChangedTagList(tag());
    return result;
}

status_t EPMJob::removeWSORefs(Collection* /*tasks*/) {
    // PLACEHOLDER(epmjob_destroy)
    return EPM__method_not_built_status("EPMJob::removeWSORefs");
}

#if !WF_RELEASE9
status_t EPMJob::removeGRMRelations() {
    // PLACEHOLDER(epmjob_destroy)
    return EPM__method_not_built_status("EPMJob::removeGRMRelations");
}
#endif

status_t EPMJob::OLD_destroy() {
    // PLACEHOLDER(epmjob_destroy)
    return EPM__method_not_built_status("EPMJob::OLD_destroy");
}

// Deleting a process does not give the targets their former access back; the call is
// kept for callers that name it.
status_t EPMJob::restoreTargetAcl(POMAppObject* /*target*/) { return status_t::OK; }
