// The users who have viewed a task, the new-task counts of the inboxes that hold it, and
// the persistence layer's last-modified-date maintenance around writes that change no
// content.
//
// Viewing is bookkeeping, not a change of the task: every write of the list keeps the
// task's last-modified date. An inbox counts a task as new for its viewer while the
// viewer is not on the list, so adding or removing a viewer moves the counts of the
// inboxes that hold the task (the earlier release: of the viewer's own user inbox).

#include "epm/include/epmtask.h"

#include "epm/code/epm_method_journal.h"
#include "epm/code/epmtask_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/taskinbox.h"
#include "epm/include/userinbox.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"

namespace {

// Writes the viewed-by list of `task` through `change`: the task is locked unless the
// caller holds it, and saved with the date maintenance switched off (back on only when
// this write switched it off). A lock taken here is released also after a failure; a
// change that did not reach the store is then discarded.
template <class Change>
status_t write_list(EPMTask& task, Change&& change) {
    const bool tookLock = !task.isLocked();
    if (tookLock && !task.lock(0).ok()) return status_t::NOT_OK;
    bool switchedOff = false;
    (void)task.disableLastModifiedDate(&switchedOff);
    status_t result = change();
    const bool saved = result.ok() && (result = task.save()).ok();
    if (switchedOff) (void)task.enableLastModifiedDate();
    if (!tookLock) return result;
    if (saved) return task.unlock();
    EPM__release_after_failed_change(task);
    return result;
}

// Moves by `delta` the new-task counts that a change of `user`'s viewing touches: each
// inbox folder holding the task whose viewer is the user (a pool's folder is viewed by the
// login user and keeps no count of its own); in the earlier release the user's own user
// inbox. Under the bypass privilege, which ends as it began.
status_t adjust_new_task_counts(const EPMTask& task, tag_t user, int delta) {
    bool heldBefore = false;
    if (grantBypassPrivilegeIfNeeded(&heldBefore) != 0) return status_t::NOT_OK;
#if WF_RELEASE9
    (void)task;
    const auto adjust = [&]() -> status_t {
        POMObject* object = nullptr;
        if (!Tag(user).object(&object).ok()) return status_t::NOT_OK;
        auto* viewer = dynamic_cast<User*>(object);
        if (viewer == nullptr) return status_t::OK;
        if (UserInbox::initializeClass() != 0) return status_t::NOT_OK;
        UserInbox* inbox = nullptr;
        if (!viewer->userInbox(inbox, true).ok() || inbox == nullptr) return status_t::NOT_OK;
        return inbox->updateNewTasks(delta);
    };
#else
    const auto adjust = [&]() -> status_t {
        Collection folders;
        if (!task.getReferencingInboxFolders(folders).ok()) return status_t::NOT_OK;
        for (int i = 0; i < folders.size(); ++i) {
            auto* folder = static_cast<TaskInbox*>(folders.at(i));
            tag_t viewer = 0;
            if (!folder->getViewerTag(&viewer).ok()) return status_t::NOT_OK;
            if (viewer == user && !folder->updateNewTasks(delta).ok()) return status_t::NOT_OK;
        }
        return status_t::OK;
    };
#endif
    const status_t result = adjust();
    if (revokeBypassPrivilegeIfGranted(&heldBefore) != 0) return status_t::NOT_OK;
    return result;
}

bool counts_select_step_viewers(EPM_state_e state) {
    return state == EPM_unassigned || state == EPM_pending || state == EPM_started;
}

}  // namespace

status_t EPMTask::setViewedBy(int n, tag_t* users) {
    EPMMethodJournal journal(kClassName, "setViewedBy");
    journal->in(tag());
    journal->call();
    if (n < 0 || (n > 0 && users == nullptr)) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        return journal.finish(status_t::NOT_OK);
    }
    return journal.finish(write_list(*this, [&] { return viewed_by_.reset(n, users); }));
}

status_t EPMTask::addViewedBy(tag_t user) {
    EPMMethodJournal journal(kClassName, "addViewedBy");
    journal->in(tag());
    journal->call();
    // Nobody (a null user) has nothing to record.
    if (user == 0) return journal.finish(status_t::OK);
    TagList viewers;
    if (!viewed_by_.getValues(viewers).ok()) return journal.finish(status_t::NOT_OK);
    if (viewers.contains(user)) return journal.finish(status_t::OK);

    // The steps that stand for this task in the viewer's inbox are viewed with it: a
    // route's review and acknowledge, and a review's (or acknowledge's) team step while
    // the team is chosen, its perform step after that. Inside a route the team step is
    // what the route shows, whatever its state.
    const auto passOn = [&]() -> status_t {
        const auto viewSubTask = [&](const char* typeName) -> status_t {
            EPMTask* sub = nullptr;
            if (!getSubTask(typeName, &sub).ok()) return status_t::NOT_OK;
            return sub != nullptr ? sub->addViewedBy(user) : status_t::OK;
        };
        if (isRouteTask()) {
            if (!viewSubTask("EPMReviewTask").ok()) return status_t::NOT_OK;
            return viewSubTask("EPMAcknowledgeTask");
        }
        const EPMTaskType kind = askTaskType();
        tag_t parentTag = 0;
        if ((kind != EPM_review_task && kind != EPM_acknowledge_task) || !parent_task_.getValue(&parentTag).ok() ||
            parentTag == 0)
            return status_t::OK;
        EPMTask* parent = parentTask();
        if (parent == nullptr) return status_t::NOT_OK;
        EPMTask* select = nullptr;
        if (!getSubTask("EPMSelectSignoffTask", &select).ok()) return status_t::NOT_OK;
        if (select != nullptr && (parent->isRouteTask() || counts_select_step_viewers(select->getState())))
            return select->addViewedBy(user);
        return viewSubTask("EPMPerformSignoffTask");
    };
    status_t result = write_list(*this, [&] {
        const status_t appended = viewed_by_.append(user);
        return appended.ok() ? passOn() : appended;
    });
    if (result.ok()) result = adjust_new_task_counts(*this, user, -1);
    if (result.ok()) noteTaskChangedForClients(this);
    return journal.finish(result);
}

status_t EPMTask::getViewedBy(TagList& users) {
    EPMMethodJournal journal(kClassName, "getViewedBy");
    journal->in(tag());
    journal->call();
    users.clear();
    return journal.finish(viewed_by_.getValues(users));
}

status_t EPMTask::isViewedByMe(tag_t user, bool* viewed) {
    EPMMethodJournal journal(kClassName, "isViewedByMe");
    journal->in(tag());
    journal->call();
    *viewed = false;
    TagList viewers;
    // A list that cannot be read is no answer: taken as "not viewed", it would move the
    // new-task counts that follow from it.
    const status_t read = getViewedBy(viewers);
    if (read.ok()) *viewed = viewers.contains(user);
    return journal.finish(read);
}

status_t EPMTask::removeViewedBy(tag_t user) {
    EPMMethodJournal journal(kClassName, "removeViewedBy");
    journal->in(tag());
    journal->call();
    // A user not on the list has nothing to undo; a list that cannot be read fails the
    // call, for the counts would stay as they are.
    TagList viewers;
    if (!viewed_by_.getValues(viewers).ok()) return journal.finish(status_t::NOT_OK);
    if (!viewers.contains(user)) return journal.finish(status_t::OK);
    // The user is no viewer at all afterwards, however often a replaced list named them.
    status_t result = write_list(*this, [&] {
        status_t removed = status_t::OK;
        while (removed.ok() && viewed_by_.index(user) >= 0) removed = viewed_by_.remove(user);
        return removed;
    });
    if (result.ok()) result = adjust_new_task_counts(*this, user, 1);
    return journal.finish(result);
}

status_t EPMTask::clearViewedBy() {
    EPMMethodJournal journal(kClassName, "clearViewedBy");
    journal->in(tag());
    journal->call();
    return journal.finish(write_list(*this, [&] { return viewed_by_.clear(); }));
}

#if !WF_RELEASE9
status_t EPMTask::clearViewedByForSubTasks() {
    EPMMethodJournal journal(kClassName, "clearViewedByForSubTasks");
    journal->call();
    status_t result = clearViewedBy();
    Collection* children = result.ok() ? subTasks() : nullptr;
    if (result.ok() && children == nullptr) result = status_t::NOT_OK;
    for (int i = 0; result.ok() && i < children->size(); ++i)
        result = static_cast<EPMTask*>(children->at(i))->clearViewedByForSubTasks();
    return journal.finish(result);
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
