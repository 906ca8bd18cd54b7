// The bookkeeping after a transition: the state change with what entering a state
// implies, the audit record and event of an action, the process stage of the targets and
// the property checks before a decision. Not built yet: every operation is a
// placeholder.

#include "epm/include/epmtask.h"

#include "epm/code/epm_handler_placeholder.h"

status_t EPMTask::changeState(EPM_state_e /*newState*/) {
    // PLACEHOLDER(epmtask_audit)
    return EPM__method_not_built_status("EPMTask::changeState");
}

status_t EPMTask::addAuditInfo(int /*action*/, tag_t /*actor*/, const char* /*comment*/) {
    // PLACEHOLDER(epmtask_audit)
    return EPM__method_not_built_status("EPMTask::addAuditInfo");
}

status_t EPMTask::addTaskToTargets() {
    // PLACEHOLDER(epmtask_audit)
    return EPM__method_not_built_status("EPMTask::addTaskToTargets");
}

status_t EPMTask::process_check_object_property_handler() {
    // PLACEHOLDER(epmtask_audit)
    return EPM__method_not_built_status("EPMTask::process_check_object_property_handler");
}
