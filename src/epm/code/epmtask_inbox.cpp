// Inbox placement: every running task lies in the right folders of the task inboxes of
// the parties that act on it or follow it. So far only the look-up of a sub-task by its
// type is built; placement itself comes with the inboxes.

#include "epm/include/epmtask.h"

#include "epm/code/epm_handler_placeholder.h"
#include "epm/code/epm_method_journal.h"

#if WF_RELEASE9
status_t EPMTask::updateInboxPlacement() {
    // PLACEHOLDER(epmtask_inbox): passes, placing nothing, until the inboxes exist; the
    // state changes that call it must get through.
    return status_t::OK;
}
#else
status_t EPMTask::updateInboxPlacement(bool /*alsoExisting*/) {
    // PLACEHOLDER(epmtask_inbox): passes, placing nothing, until the inboxes exist; the
    // state changes that call it must get through.
    return status_t::OK;
}
#endif

status_t EPMTask::updatePlacement(TaskInbox& /*folder*/) {
    // PLACEHOLDER(epmtask_inbox)
    return EPM__method_not_built_status("EPMTask::updatePlacement");
}

status_t EPMTask::updateSignoffTaskPlacement() {
    // PLACEHOLDER(epmtask_inbox)
    return EPM__method_not_built_status("EPMTask::updateSignoffTaskPlacement");
}

status_t EPMTask::updateDelegatedSignoffTaskPlacement(signoff_type_e /*oldKind*/, unsigned int /*oldHolder*/,
                                                      signoff_type_e /*newKind*/, unsigned int /*newHolder*/) {
    // PLACEHOLDER(epmtask_inbox): passes, placing nothing, until the inboxes exist; a
    // delegation must get through.
    return status_t::OK;
}

status_t EPMTask::getReferencingInboxFolders(Collection& folders) const {
    // PLACEHOLDER(epmtask_inbox)
    folders.clear();
    return EPM__method_not_built_status("EPMTask::getReferencingInboxFolders");
}

bool EPMTask::isMineToPerform(unsigned int /*party*/) {
    // PLACEHOLDER(epmtask_inbox)
    (void)EPM__method_not_built("EPMTask::isMineToPerform");
    return false;
}

status_t EPMTask::getTaskInbox(unsigned int /*party*/, TaskInbox** inbox) {
    // PLACEHOLDER(epmtask_inbox)
    *inbox = nullptr;
    return EPM__method_not_built_status("EPMTask::getTaskInbox");
}

status_t EPMTask::getSubTask(const char* typeName, EPMTask** subTask) {
    EPMMethodJournal journal(kClassName, "getSubTask");
    journal->in(tag());
    journal->call();
    *subTask = nullptr;
    status_t result = status_t::OK;
    if (Collection* children = subTasks()) {
        for (int i = 0; typeName != nullptr && i < children->size(); ++i) {
            auto* child = static_cast<EPMTask*>(children->at(i));
            String childType;
            // A sub-task whose type cannot be read is passed over.
            if (child->askTypeName(childType).ok() && childType == typeName) {
                *subTask = child;
                break;
            }
        }
    } else {
        result = status_t::NOT_OK;
    }
    journal->out("subTask", *subTask != nullptr ? (*subTask)->tag() : tag_t{0});
    return journal.finish(result);
}

status_t EPMTask::detachFromInboxFolders() {
    // PLACEHOLDER(epmtask_inbox): passes, detaching nothing, until the inboxes exist (no
    // task is placed in one before then); the deletion of a process must get through.
    return status_t::OK;
}
