// The task side of the release-status handlers: the first generation of a task's
// sub-templates and the re-initialisation of a task restarted by an undo. Not built yet:
// every operation is a placeholder.

#include "epm/include/epmtask.h"

#include "epm/code/epm_handler_placeholder.h"

status_t EPMTask::getFirstGenerationChildren(int* n, EPMTaskTemplate*** templates) {
    // PLACEHOLDER(epm_release_status_handlers)
    *n = 0;
    *templates = nullptr;
    return EPM__method_not_built_status("EPMTask::getFirstGenerationChildren");
}

int EPMTask::reInitialize() {
    // PLACEHOLDER(epm_release_status_handlers)
    return EPM__method_not_built("EPMTask::reInitialize");
}

int EPMTask::reInitializeSignoffObjects(EPMTask* /*task*/) {
    // PLACEHOLDER(epm_release_status_handlers)
    return EPM__method_not_built("EPMTask::reInitializeSignoffObjects");
}
