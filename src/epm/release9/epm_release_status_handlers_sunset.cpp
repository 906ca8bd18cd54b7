// "EPM-sunset": the earlier release's handler that marks the targets of a process
// obsolete with a release status of the site's choosing.
//
// The targets are changed one by one, each locked, given the status, saved and unlocked;
// the handler places no markpoint of its own, so the first failure ends the walk with the
// targets before it changed (the action's rollback takes them back when the action fails).

#include "epm/include/epm_handlers.h"

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_release_status_handlers_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_itk.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmtask.h"
#include "epm/include/releasestatus.h"
#include "platform/libnotifyevents/zelkeventmgr.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/dataset.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/workspace_object.h"

namespace {

constexpr const char* kStatusPreference = "KMX_product_obsoletion_status";
constexpr int kSiteScope = 4;

// The new status, saved, released and attached to the root task; null (the failure's
// code in `result`) when a step failed.
ReleaseStatus* attach_new_status(EPMTask& root, const char* name, const epm_itk::Failure& failed, int& result) {
    ReleaseStatus* status = nullptr;
    if (!ReleaseStatus::createInstance(name, &status).ok() || !status->save().ok() || !status->unlock().ok() ||
        !root.attachObject(status->tag(), EPM_release_status_attachment).ok()) {
        result = failed();
        return nullptr;
    }
    return status;
}

// The object that takes the status in place of a target: an older dataset version makes
// way among the targets for its version 0, which takes it; any other target takes it
// itself. A failed detach leaves the older version a target (its failure is no failure
// of the handler) and the status still goes to version 0. `added` is the code of adding
// version 0 to the targets.
WorkspaceObject* status_holder(WorkspaceObject* target, EPMTask& root, EPMJob& job, int& added) {
    auto* dataset = dynamic_cast<Dataset*>(target);
    if (dataset == nullptr) return target;
    Dataset* latest = dataset->version0();
    if (latest == nullptr || latest == dataset) return latest;
    if (EPM__quietly_on_failure([&] { return root.detachObject(dataset->tag()); }).ok()) {
        const tag_t replacement = latest->tag();
        added = EPM__add_target_objects(job.tag(), 1, &replacement);
    }
    return latest;
}

int sunset(const EPM_action_message_s& message, const epm_itk::Failure& failed) {
    EPMTask* task = nullptr;
    if (!epm_itk::load_as(message.task, task).ok()) return failed();
    EPMJob* job = task->parentProcess();
    if (job == nullptr) return 0;
    EPMTask* root = task->rootTask();
    if (root == nullptr) return failed();

    // The scope only says where the name is looked for: one that cannot be set leaves the
    // caller's, and the name is read there; its failure is no failure of the handler.
    (void)EPM__quietly([] { return PREF_set_search_scope(kSiteScope); });
    char* name = nullptr;
    int result = PREF_ask_char_value(kStatusPreference, 0, &name);
    // The status is made and attached whatever the read answered, as long as it gave a
    // name; a failed read keeps the targets from being visited and stays the answer.
    ReleaseStatus* status = nullptr;
    if (name != nullptr || result == 0) {
        int made = 0;
        status = attach_new_status(*root, name, failed, made);
        if (result == 0) result = made;
    }
    SM_free(name);

    int n = 0;
    int* types = nullptr;
    tag_t* objects = nullptr;
    if (!root->attachedObjects(&n, &types, &objects).ok()) return result != 0 ? result : failed();
    const epm_itk::SmFree freeTypes(types);
    const epm_itk::SmFree freeObjects(objects);

    for (int i = 0; result == 0 && i < n; ++i) {
        if (types[i] != EPM_target_attachment) continue;
        POMObject* loaded = nullptr;
        auto* target = Tag(objects[i]).object(WorkspaceObject::pomClassName(), &loaded).ok()
                           ? dynamic_cast<WorkspaceObject*>(loaded)
                           : nullptr;
        if (target == nullptr) {
            result = failed();
            continue;
        }
        int added = 0;
        WorkspaceObject* holder = status_holder(target, *root, *job, added);
        if (holder == nullptr) {
            result = failed();
            continue;
        }
        // A target lost on the way (detached, its replacement not added) is the handler's
        // failure: the status still goes to version 0 and the event is posted, then the
        // walk ends with the code of the adding.
        status_t own = holder->lock(0);
        if (own.ok()) own = holder->addStatus(status->tag(), false);
        if (own.ok()) own = save_status_target(*holder);
        if (own.ok()) {
            own = holder->unlock();
            const int posted = ZELKEVENTMGR_post_assign_status_event(objects[i], status->name());
            result = added != 0 ? added : posted;
        } else {
            (void)holder->unlock();
            if (added != 0) result = added;
        }
        if (holder->tag() != 0) (void)ZelkType::addToChangedTagList(holder->tag(), nullptr);
        if (result == 0 && !own.ok()) result = failed();
    }
    return result;
}

}  // namespace

int EPM_sunset(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) { return sunset(message, failed); });
}
