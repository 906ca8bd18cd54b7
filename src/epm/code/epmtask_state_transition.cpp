// The action dispatch of a task and its transitions: assign, start, complete and the
// perform-type actions, suspend, resume, abort, skip and undo, and the composite promote
// and demote. Not built yet: every operation is a placeholder.

#include "epm/include/epmtask.h"

#include "epm/code/epm_handler_placeholder.h"

#if WF_RELEASE9
status_t EPMTask::performAction(int /*action*/, tag_t /*actor*/, const char* /*comment*/, bool /*completeOnQuorum*/) {
    // PLACEHOLDER(epmtask_state_transition): passes, changing nothing, until the state
    // machine is built; attaching and detaching run their actions through it.
    return status_t::OK;
}
#else
status_t EPMTask::performAction(int /*action*/, tag_t /*actor*/, const char* /*comment*/, bool /*completeOnQuorum*/,
                                bool /*checkAssignRights*/) {
    // PLACEHOLDER(epmtask_state_transition): passes, changing nothing, until the state
    // machine is built; attaching and detaching run their actions through it.
    return status_t::OK;
}
#endif

status_t EPMTask::performAction(int /*action*/, const char* /*password*/, tag_t /*actor*/,
                                const char* /*comment*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::performAction");
}

status_t EPMTask::adjustStatus(tag_t /*task*/, status_t /*status*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::adjustStatus");
}

#if WF_RELEASE9
status_t EPMTask::assign(EPM_state_e /*state*/, tag_t /*party*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::assign");
}
#else
status_t EPMTask::assign(EPM_state_e /*state*/, tag_t /*party*/, bool /*checkAssignRights*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::assign");
}
#endif

status_t EPMTask::start(EPM_state_e /*state*/, tag_t /*actor*/, const char* /*comment*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::start");
}

status_t EPMTask::complete(EPM_state_e /*state*/, tag_t /*actor*/, const char* /*comment*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::complete");
}

status_t EPMTask::doTask(EPM_state_e /*state*/, int /*action*/, tag_t /*actor*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::doTask");
}

status_t EPMTask::performOnSubTasks(int /*action*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::performOnSubTasks");
}

status_t EPMTask::performOnFirstGenerationChildrenTasks(int /*action*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::performOnFirstGenerationChildrenTasks");
}

status_t EPMTask::performOnSuccessors(int /*action*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::performOnSuccessors");
}

bool EPMTask::completePredecessorsAreAllDone(EPMJob* /*job*/, EPMTaskTemplate* /*taskTemplate*/) {
    // PLACEHOLDER(epmtask_state_transition)
    (void)EPM__method_not_built("EPMTask::completePredecessorsAreAllDone");
    return false;
}

bool EPMTask::childrenAreAllDone(EPMJob* /*job*/, EPMTaskTemplate* /*taskTemplate*/) {
    // PLACEHOLDER(epmtask_state_transition)
    (void)EPM__method_not_built("EPMTask::childrenAreAllDone");
    return false;
}

status_t EPMTask::calDueDate(date_s* date, bool* hasDuration) {
    // PLACEHOLDER(epmtask_state_transition)
    *date = date_s{};
    *hasDuration = false;
    return EPM__method_not_built_status("EPMTask::calDueDate");
}

status_t EPMTask::suspend(EPM_state_e /*state*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::suspend");
}

status_t EPMTask::resume(EPM_state_e /*state*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::resume");
}

status_t EPMTask::suspendAll() {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::suspendAll");
}

status_t EPMTask::resumeAll() {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::resumeAll");
}

status_t EPMTask::abort(EPM_state_e /*state*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::abort");
}

status_t EPMTask::skipTask(EPM_state_e /*state*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::skipTask");
}

status_t EPMTask::undo(EPM_state_e /*state*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::undo");
}

status_t EPMTask::undo(const char* /*comment*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::undo");
}

status_t EPMTask::undoChildren(const char* /*comment*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::undoChildren");
}

status_t EPMTask::removeFromTargets() {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::removeFromTargets");
}

status_t EPMTask::promote(EPM_state_e /*state*/, const char* /*comment*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::promote");
}

int EPMTask::promote(const char* /*comment*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built("EPMTask::promote");
}

status_t EPMTask::demote(EPM_state_e /*state*/, const char* /*comment*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built_status("EPMTask::demote");
}

int EPMTask::demotedTo(EPMTask* /*target*/, const char* /*comment*/) {
    // PLACEHOLDER(epmtask_state_transition)
    return EPM__method_not_built("EPMTask::demotedTo");
}

int EPMTask::getDemoteHandlerInUndoAction(EPMHandler** handler) {
    // PLACEHOLDER(epmtask_state_transition)
    *handler = nullptr;
    return EPM__method_not_built("EPMTask::getDemoteHandlerInUndoAction");
}

int EPMTask::getDemotedToTaskTagFromDemoteHandler(EPMHandler* /*handler*/, tag_t* target) {
    // PLACEHOLDER(epmtask_state_transition)
    *target = 0;
    return EPM__method_not_built("EPMTask::getDemotedToTaskTagFromDemoteHandler");
}
