// Task attachments: the objects a task works on with their attachment types, the test
// that decides whether an object may become a target, the right to change the targets
// once work has begun, the back-references that targets keep to the tasks working on
// them, and the task's named access-control list. So far only the reading of the
// attachments is built; the rest comes with the attachment operations.

#include "epm/include/epmtask.h"

#include "epm/code/epm_handler_placeholder.h"
#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

int EPM_check_target(WorkspaceObject* /*object*/) {
    // PLACEHOLDER(epmtask_attachments)
    return EPM__method_not_built("EPM_check_target");
}

status_t EPMTask::attachObjects(int /*n*/, const tag_t* /*objects*/, const int* /*types*/) {
    // PLACEHOLDER(epmtask_attachments)
    return EPM__method_not_built_status("EPMTask::attachObjects");
}

status_t EPMTask::attachObject(tag_t /*object*/, int /*type*/) {
    // PLACEHOLDER(epmtask_attachments)
    return EPM__method_not_built_status("EPMTask::attachObject");
}

status_t EPMTask::attachObjectFully(WorkspaceObject* /*object*/, int /*type*/) {
    // PLACEHOLDER(epmtask_attachments)
    return EPM__method_not_built_status("EPMTask::attachObjectFully");
}

status_t EPMTask::detachObject(tag_t /*object*/) {
    // PLACEHOLDER(epmtask_attachments)
    return EPM__method_not_built_status("EPMTask::detachObject");
}

status_t EPMTask::detachObjectFully(tag_t /*object*/) {
    // PLACEHOLDER(epmtask_attachments)
    return EPM__method_not_built_status("EPMTask::detachObjectFully");
}

status_t EPMTask::attachedObjects(int* n, int** types, tag_t** objects) const {
    *n = 0;
    *types = nullptr;
    *objects = nullptr;
    int count = 0;
    tag_t* tags = nullptr;
    if (!attachments_.getValues(&count, &tags).ok()) return status_t::NOT_OK;
    int typeCount = 0;
    int* typeValues = nullptr;
    status_t result = attachment_types_.getValues(&typeCount, &typeValues);
    // The two lists go position by position; lists of different lengths are a damaged
    // task, and a reader walking one by the other's count would run past its end.
    if (result.ok() && typeCount != count) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        result = status_t::NOT_OK;
    }
    if (!result.ok()) {
        SM_free(tags);
        SM_free(typeValues);
        return result;
    }
    *n = count;
    *types = typeValues;
    *objects = tags;
    return status_t::OK;
}

status_t EPMTask::attachedObjects(int type, int* n, tag_t** objects) const {
    *n = 0;
    *objects = nullptr;
    int count = 0;
    int* types = nullptr;
    tag_t* tags = nullptr;
    if (!attachedObjects(&count, &types, &tags).ok()) return status_t::NOT_OK;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (types[i] == type) tags[kept++] = tags[i];
    }
    SM_free(types);
    if (kept == 0) {
        SM_free(tags);
        return status_t::OK;
    }
    *n = kept;
    *objects = tags;
    return status_t::OK;
}

bool EPMTask::isATargetObject(tag_t /*object*/) {
    // PLACEHOLDER(epmtask_attachments)
    (void)EPM__method_not_built("EPMTask::isATargetObject");
    return false;
}

bool EPMTask::isAttachedObject(tag_t /*object*/, int* type) {
    // PLACEHOLDER(epmtask_attachments)
    *type = 0;
    (void)EPM__method_not_built("EPMTask::isAttachedObject");
    return false;
}

EPM_decision_e EPMTask::checkAccess() {
    // PLACEHOLDER(epmtask_attachments)
    (void)EPM__method_not_built("EPMTask::checkAccess");
    return EPM_nogo;
}

status_t EPMTask::changeTargetsAllowed(bool* allowed) {
    // PLACEHOLDER(epmtask_attachments)
    *allowed = false;
    return EPM__method_not_built_status("EPMTask::changeTargetsAllowed");
}

status_t EPMTask::addTaskToWSO(WorkspaceObject* /*object*/) {
    // PLACEHOLDER(epmtask_attachments)
    return EPM__method_not_built_status("EPMTask::addTaskToWSO");
}

status_t EPMTask::removeTaskFromWSO(WorkspaceObject* /*object*/) {
    // PLACEHOLDER(epmtask_attachments)
    return EPM__method_not_built_status("EPMTask::removeTaskFromWSO");
}

#if !WF_RELEASE9
status_t EPMTask::setNamedACL(tag_t /*acl*/) {
    // PLACEHOLDER(epmtask_attachments)
    return EPM__method_not_built_status("EPMTask::setNamedACL");
}

status_t EPMTask::getNamedACL(tag_t* acl) {
    // PLACEHOLDER(epmtask_attachments)
    *acl = 0;
    return EPM__method_not_built_status("EPMTask::getNamedACL");
}
#endif
