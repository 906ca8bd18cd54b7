// The users who have viewed a task, the new-task counts of the inboxes that hold it, and
// the persistence layer's last-modified-date maintenance around writes that change no
// content. Not built yet: every operation is a placeholder.

#include "epm/include/epmtask.h"

#include "epm/code/epm_handler_placeholder.h"

status_t EPMTask::setViewedBy(int /*n*/, tag_t* /*users*/) {
    // PLACEHOLDER(epmtask_viewedby)
    return EPM__method_not_built_status("EPMTask::setViewedBy");
}

status_t EPMTask::addViewedBy(tag_t /*user*/) {
    // PLACEHOLDER(epmtask_viewedby): passes, recording nothing, until the viewed-by list
    // is built; performing a task must get through.
    return status_t::OK;
}

status_t EPMTask::getViewedBy(TagList& users) {
    // PLACEHOLDER(epmtask_viewedby)
    users.clear();
    return EPM__method_not_built_status("EPMTask::getViewedBy");
}

bool EPMTask::isViewedByMe(tag_t /*user*/) {
    // PLACEHOLDER(epmtask_viewedby)
    (void)EPM__method_not_built("EPMTask::isViewedByMe");
    return false;
}

status_t EPMTask::removeViewedBy(tag_t /*user*/) {
    // PLACEHOLDER(epmtask_viewedby): passes, changing nothing, until the viewed-by list
    // is built; assignments and delegations must get through.
    return status_t::OK;
}

status_t EPMTask::clearViewedBy() {
    // PLACEHOLDER(epmtask_viewedby): passes, changing nothing, until the viewed-by list
    // is built; resume and demote must get through.
    return status_t::OK;
}

#if !WF_RELEASE9
status_t EPMTask::clearViewedByForSubTasks() {
    // PLACEHOLDER(epmtask_viewedby): passes, changing nothing, until the viewed-by list
    // is built; a demotion must get through.
    return status_t::OK;
}
#endif

status_t EPMTask::disableLastModifiedDate(bool* switchedOff) {
    // PLACEHOLDER(epmtask_viewedby)
    *switchedOff = false;
    return EPM__method_not_built_status("EPMTask::disableLastModifiedDate");
}

status_t EPMTask::enableLastModifiedDate() {
    // PLACEHOLDER(epmtask_viewedby)
    return EPM__method_not_built_status("EPMTask::enableLastModifiedDate");
}
