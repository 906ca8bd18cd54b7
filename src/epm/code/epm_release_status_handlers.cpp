// The task side of the release-status handlers: the first generation of a task's
// sub-templates and the re-initialisation of a task restarted by an undo. Built so far:
// the first generation.

#include "epm/include/epmtask.h"

#include "epm/code/epm_handler_placeholder.h"
#include "epm/include/epmtasktemplate.h"

status_t EPMTask::getFirstGenerationChildren(int* n, EPMTaskTemplate*** templates) {
    *n = 0;
    *templates = nullptr;
    EPMTaskTemplate* taskTemplate = nullptr;
    if (!getTaskTemplate(taskTemplate).ok() || taskTemplate == nullptr) return status_t::NOT_OK;
    return taskTemplate->getStartSuccessorTaskTemplates(n, templates);
}

int EPMTask::reInitialize() {
    // PLACEHOLDER(epm_release_status_handlers)
    return EPM__method_not_built("EPMTask::reInitialize");
}

int EPMTask::reInitializeSignoffObjects(EPMTask* /*task*/) {
    // PLACEHOLDER(epm_release_status_handlers)
    return EPM__method_not_built("EPMTask::reInitializeSignoffObjects");
}
