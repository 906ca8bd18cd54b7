// The users who have viewed a task, the new-task counts of the inboxes that hold it, and
// the persistence layer's last-modified-date maintenance around writes that change no
// content. So far the reads of the list and the switch of the maintenance are built; the
// writes are placeholders.

#include "epm/include/epmtask.h"

#include "epm/code/epm_handler_placeholder.h"
#include "epm/code/epm_method_journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"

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
    EPMMethodJournal journal(kClassName, "getViewedBy");
    journal->in(tag());
    journal->call();
    users.clear();
    return journal.finish(viewed_by_.getValues(users));
}

bool EPMTask::isViewedByMe(tag_t user) {
    EPMMethodJournal journal(kClassName, "isViewedByMe");
    journal->in(tag());
    journal->call();
    TagList viewers;
    // A list that cannot be read counts as not viewed.
    const status_t read = getViewedBy(viewers);
    (void)journal.finish(read);
    return read.ok() && viewers.contains(user);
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
    EPMMethodJournal journal(kClassName, "disableLastModifiedDate");
    journal->in(tag());
    journal->call();
    *switchedOff = false;
    int maintained = 0;
    char* text = nullptr;
    const bool read = POM_ask_env_info(POM_env_last_mod_date, &maintained, &text) == 0;
    SM_free(text);
    // Only a switch this call turned off is for its caller to turn on again.
    if (read && maintained != 0 && POM_set_env_info(POM_env_last_mod_date, 0) == 0) *switchedOff = true;
    return journal.finish(status_t::OK);
}

status_t EPMTask::enableLastModifiedDate() {
    EPMMethodJournal journal(kClassName, "enableLastModifiedDate");
    journal->in(tag());
    journal->call();
    (void)POM_set_env_info(POM_env_last_mod_date, 1);
    return journal.finish(status_t::OK);
}
