// Statuses on objects: a release status given to a list of workspace objects, with its
// release date stamped on first use, and taken off the targets of a task. Each object
// is locked, changed, saved and unlocked by itself; nothing covers the list as a whole,
// so objects handled before a failure keep their change.

#include "epm/include/releasestatus.h"

#include <string>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_markpoint.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_types.h"
#include "epm/include/epmtask.h"
#include "platform/codes.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/dataset.h"
#include "platform/libzelkcore/workspace_object.h"

namespace {

#if !WF_RELEASE9
// The object of a tag as a workspace object; null (the code stored) when it is none.
WorkspaceObject* workspace_object(tag_t tag) {
    POMObject* object = nullptr;
    if (!Tag(tag).object(WorkspaceObject::pomClassName(), &object).ok()) return nullptr;
    return dynamic_cast<WorkspaceObject*>(object);
}
#endif

// Locks the object unless the caller holds its lock, lets `change` alter it and saves
// it; a lock taken here is given back, after a failure without the unsaved change. The
// first failure is the result.
template <class Change>
status_t change_object(POMObject& object, Change&& change) {
    const bool took = !object.isLocked() && !object.isNew();
    if (took && !object.lock(0).ok()) return status_t::NOT_OK;
    status_t result = change();
    if (result.ok()) result = object.save();
    if (!took) return result;
    if (result.ok()) return object.unlock();
    EPM__release_after_failed_change(object);
    return result;
}

}  // namespace

#if !WF_RELEASE9
status_t ReleaseStatus::addStatusToObjects(TagList& objects, bool retain) {
    bool heldBefore = true;
    status_t result = grantBypassPrivilegeIfNeeded(&heldBefore) == 0 ? status_t::OK : status_t::NOT_OK;

    // Stamped once: the date of the first application stays.
    if (result.ok() && dateReleased().value() == POM_null_date())
        result = change_object(*this, [&] { return dateReleased(Date()); });

    if (result.ok()) {
        // Every object is tried; any that failed makes the whole call fail, so that a
        // later success does not hide it.
        for (const tag_t tag : objects.tags()) {
            WorkspaceObject* object = workspace_object(tag);
            if (object != nullptr && object->areYouA(Dataset::pomClassName())) {
                // A dataset carries its statuses on its version 0.
                auto* dataset = dynamic_cast<Dataset*>(object);
                object = dataset != nullptr ? dataset->version0() : nullptr;
            }
            const status_t given = object != nullptr
                                       ? change_object(*object, [&] { return object->addStatus(this->tag(), retain); })
                                       : status_t::NOT_OK;
            if (!given.ok()) result = status_t::NOT_OK;
        }
    }

    // Given back only when taken here; a failed give-back fails the call.
    if (!heldBefore && loginUser::revokeByPassPrivilege() != 0) result = status_t::NOT_OK;
    return result;
}
#endif

status_t ReleaseStatus::removeStatusFromTargets(const Tag& task) {
    // A tag that is no task (kWrongClass, the one "no" of the load asked on purpose) has no
    // targets; any other failure to read the task, the status's name, the attachments or a
    // target fails the removal, which would otherwise leave the status where it was.
    const int depth = EPM__error_depth();
    POMObject* object = nullptr;
    if (!task.object(EPMTask::kClassName, &object).ok())
        return EPM__drop_expected_alone(depth, platform::codes::kWrongClass) ? status_t::OK : status_t::NOT_OK;
    // A task read in from the store is linked to its process on the side, and a read that
    // fails there leaves the store's code without failing the load: it fails the removal
    // all the same, which never succeeds over a failure of the store.
    if (EPM__store_failure_since(depth) != 0) return status_t::NOT_OK;
    const auto* holder = dynamic_cast<const EPMTask*>(object);
    if (holder == nullptr) return status_t::OK;
    std::string statusName;
    if (!askName(statusName).ok()) return status_t::NOT_OK;
    if (statusName.empty()) return status_t::OK;
    int n = 0;
    int* types = nullptr;
    tag_t* attached = nullptr;
    if (!holder->attachedObjects(&n, &types, &attached).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < n; ++i) {
        if (types[i] != EPM_target_attachment) continue;
        // A target that is gone carries no status; one that cannot be read fails the removal.
        const int before = EPM__error_depth();
        POMObject* loaded = nullptr;
        if (!Tag(attached[i]).object(WorkspaceObject::pomClassName(), &loaded).ok()) {
            if (EPM__drop_expected_alone(before, platform::codes::kInstanceGone)) continue;
            result = status_t::NOT_OK;
            break;
        }
        auto* target = dynamic_cast<WorkspaceObject*>(loaded);
        if (target == nullptr) continue;
        result = change_object(*target, [&] { return target->removeStatus(statusName.c_str(), false); });
    }
    SM_free(types);
    SM_free(attached);
    return result;
}
