// Sub-processes of a process, the tasks of other processes that hold it as a reference,
// and the application of an assignment list to a running process. Not built yet: every
// operation is a placeholder.

#include "epm/include/epmjob.h"

#include "epm/code/epm_handler_placeholder.h"

#if !WF_RELEASE9
status_t EPMJob::getAllSubprocesses(int* n, tag_t** processes) {
    // PLACEHOLDER(epmjob_subprocess)
    *n = 0;
    *processes = nullptr;
    return EPM__method_not_built_status("EPMJob::getAllSubprocesses");
}

status_t EPMJob::getAllSubprocesses(TagList& /*processes*/) {
    // PLACEHOLDER(epmjob_subprocess)
    return EPM__method_not_built_status("EPMJob::getAllSubprocesses");
}

status_t EPMJob::getAllParentprocess(int* n, tag_t** processes) {
    // PLACEHOLDER(epmjob_subprocess)
    *n = 0;
    *processes = nullptr;
    return EPM__method_not_built_status("EPMJob::getAllParentprocess");
}

status_t EPMJob::attachSubprocess(tag_t /*subProcess*/) {
    // PLACEHOLDER(epmjob_subprocess)
    return EPM__method_not_built_status("EPMJob::attachSubprocess");
}

status_t EPMJob::removeSubprocesses(int /*n*/, tag_t* /*subProcesses*/) {
    // PLACEHOLDER(epmjob_subprocess)
    return EPM__method_not_built_status("EPMJob::removeSubprocesses");
}
#endif

int EPMJob::getTasksReferencingThisProcess(int* n, tag_t** tasks) {
    // PLACEHOLDER(epmjob_subprocess): answers that no task of another process waits for
    // this one until the enquiry is built; the completion of a root task must get
    // through.
    *n = 0;
    *tasks = nullptr;
    return 0;
}

#if !WF_RELEASE9
status_t EPMJob::assignAllTasks(int /*n*/, tag_t* /*templates*/, EPM_resource_list_s* /*lists*/) {
    // PLACEHOLDER(epmjob_subprocess)
    return EPM__method_not_built_status("EPMJob::assignAllTasks");
}
#endif
