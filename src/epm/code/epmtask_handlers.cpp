// The rules and handlers run at an action of a task, the readiness checks before a task
// completes, the signoff decisions and the interprocess dependencies. Not built yet:
// every operation is a placeholder.

#include "epm/include/epmtask.h"

#include "epm/code/epm_handler_placeholder.h"

status_t EPMTask::executeHandler(int /*action*/, EPM_state_e /*proposedState*/, tag_t /*data*/) {
    // PLACEHOLDER(epmtask_handlers)
    return EPM__method_not_built_status("EPMTask::executeHandler");
}

EPM_decision_e EPMTask::checkActionPrecondition(int /*action*/, tag_t /*data*/) {
    // PLACEHOLDER(epmtask_handlers)
    (void)EPM__method_not_built("EPMTask::checkActionPrecondition");
    return EPM_nogo;
}

EPM_decision_e EPMTask::checkActionPrecondition(int /*action*/, tag_t /*data*/, char** failedHandler) {
    // PLACEHOLDER(epmtask_handlers)
    *failedHandler = nullptr;
    (void)EPM__method_not_built("EPMTask::checkActionPrecondition");
    return EPM_nogo;
}

#if !WF_RELEASE9
EPM_decision_e EPMTask::checkInterprocessTaskDependencies(String& /*pending*/) {
    // PLACEHOLDER(epmtask_handlers)
    (void)EPM__method_not_built("EPMTask::checkInterprocessTaskDependencies");
    return EPM_nogo;
}

int EPMTask::getDependentInterprocessTasks(int* n, tag_t** tasks) {
    // PLACEHOLDER(epmtask_handlers)
    *n = 0;
    *tasks = nullptr;
    return EPM__method_not_built("EPMTask::getDependentInterprocessTasks");
}
#endif

status_t EPMTask::okToCompleteTask(bool* ok) {
    // PLACEHOLDER(epmtask_handlers)
    if (ok != nullptr) *ok = false;
    return EPM__method_not_built_status("EPMTask::okToCompleteTask");
}

status_t EPMTask::okToCompleteDoTask(bool* ok) {
    // PLACEHOLDER(epmtask_handlers)
    if (ok != nullptr) *ok = false;
    return EPM__method_not_built_status("EPMTask::okToCompleteDoTask");
}

status_t EPMTask::okToCompleteSelectSignoffTask(bool* ok) {
    // PLACEHOLDER(epmtask_handlers)
    if (ok != nullptr) *ok = false;
    return EPM__method_not_built_status("EPMTask::okToCompleteSelectSignoffTask");
}

status_t EPMTask::okToCompletePerformSignoffTask(bool* ok) {
    // PLACEHOLDER(epmtask_handlers)
    if (ok != nullptr) *ok = false;
    return EPM__method_not_built_status("EPMTask::okToCompletePerformSignoffTask");
}

status_t EPMTask::okToCompleteNotifyTask(bool* ok) {
    // PLACEHOLDER(epmtask_handlers)
    if (ok != nullptr) *ok = false;
    return EPM__method_not_built_status("EPMTask::okToCompleteNotifyTask");
}

status_t EPMTask::okToCompleteRouteTask(bool* ok) {
    // PLACEHOLDER(epmtask_handlers)
    if (ok != nullptr) *ok = false;
    return EPM__method_not_built_status("EPMTask::okToCompleteRouteTask");
}

status_t EPMTask::isSignoffQuorumMet(bool* met) {
    // PLACEHOLDER(epmtask_handlers)
    if (met != nullptr) *met = false;
    return EPM__method_not_built_status("EPMTask::isSignoffQuorumMet");
}

status_t EPMTask::checkSignoffTeam(EPM_decision_e* decision) {
    // PLACEHOLDER(epmtask_handlers)
    *decision = EPM_nogo;
    return EPM__method_not_built_status("EPMTask::checkSignoffTeam");
}

status_t EPMTask::checkSignoff(EPM_decision_e* decision) {
    // PLACEHOLDER(epmtask_handlers)
    *decision = EPM_undecided;
    return EPM__method_not_built_status("EPMTask::checkSignoff");
}
