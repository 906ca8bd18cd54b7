// Resource lists: creation from a record, the content replaced, read back into a record,
// cleaned of a resource and a resource replaced, each change under a markpoint of its
// own; and deletion on request.

#include "epm/include/epmresourcelist.h"

#if !WF_RELEASE9

#include <algorithm>
#include <cstring>
#include <vector>

#include "epm/code/epm_markpoint.h"
#include "epm/code/epmassignmentlist_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"

namespace {

using epm_assignment_list::fail_with;
using epm_assignment_list::layer_failed;

// Clears a list attribute and appends `count` values in order. A null array for a
// positive count has nothing to append from.
template <class Holder, class Value>
status_t set_list(Holder& holder, int count, const Value* values, const char* attribute) {
    // The null check comes before the clear, so a bad call leaves the stored list as it was. A
    // count of 0 with a null array passes it: the list is cleared, nothing is appended and the
    // result is OK.
    const EPMFailureScope scope;
    if (count > 0 && values == nullptr) return layer_failed(scope);
    if (!holder.clear().ok()) {
        ERROR_note(__FILE__, __LINE__, "Clear operation failed for %s attribute ", attribute);
        return layer_failed(scope);
    }
    // A failed append leaves the list cleared and partly filled. Nothing is restored here, so the
    // caller has to run under a markpoint it can roll back.
    for (int i = 0; i < count; ++i) {
        if (holder.append(values[i]).ok()) continue;
        ERROR_note(__FILE__, __LINE__, "Append operation failed for %s attribute ", attribute);
        return layer_failed(scope);
    }
    return status_t::OK;
}

// The values of a list attribute in a new SM array (null when empty).
template <class Holder, class Value>
status_t ask_list(const Holder& holder, int* count, Value** values) {
    // Both outputs are reset first, so a failed read can't leave the caller holding old values.
    // The array belongs to the caller, who releases it with SM_free as describe() does.
    const EPMFailureScope scope;
    *count = 0;
    *values = nullptr;
    return holder.getValues(count, values).ok() ? status_t::OK : layer_failed(scope);
}

}  // namespace

// ---- creation ----

status_t EPMResourceList::validateInputs(EPM_resource_list_s record) {
    // Every bad entry is reported, not only the first.
    status_t result = status_t::OK;
    // A count of 0 skips the loop and passes. Profiles are not looked at, since an entry may go
    // without one.
    for (int i = 0; i < record.count; ++i) {
        const tag_t resource = record.resources != nullptr ? record.resources[i] : 0;
        const int action = record.actions != nullptr ? record.actions[i] : -1;
        if (resource != 0 && action >= 0) continue;
        result = fail_with(EPM_resource_list_null_entry, "Null values for resources or actions attribute");
    }
    return result;
}

status_t EPMResourceList::createInstance(EPM_resource_list_s record, EPMResourceList** list) {
    *list = nullptr;
    // Checked before the markpoint is placed, so a refused record has touched no stored data.
    if (!validateInputs(record).ok())
        return fail_with(EPM_resource_list_not_created, "Failed to validate inputs for Resource List creation");
    EPMMarkpoint mark;
    if (mark.place() != 0) return status_t::NOT_OK;
    EPMResourceList* made = nullptr;
    // Set as soon as the callback runs, which tells the two failures apart. If it is still false,
    // the object was not made and the create error is stored below; if true, the callback has
    // already stored the initialize error and a second one would mislead.
    bool created = false;
    const status_t initialized = createWith(&made, [&](EPMResourceList& object) {
        created = true;
        if (object.initialize(record).ok()) return status_t::OK;
        return fail_with(EPM_resource_list_not_created, "(*newEPMResourceList)->initialize failed");
    });
    if (!initialized.ok()) {
        if (!created) (void)fail_with(EPM_resource_list_not_created, "Failed in (*newEPMResourceList)->create()");
        return status_t::NOT_OK;
    }
    // Whatever fails from here on goes with the markpoint, the new list included.
    if (!made->save().ok()) return fail_with(EPM_resource_list_not_created, "(*newEPMResourceList)->save failed");
    if (!made->unlock().ok()) return fail_with(EPM_resource_list_not_created, "(*newEPMResourceList)->refresh failed");
    // The caller's pointer is filled after the mark is kept. Until then a failure could still undo
    // the new list, and the pointer would refer to an object that is gone.
    if (mark.keep() != 0) return status_t::NOT_OK;
    *list = made;
    return status_t::OK;
}

// Fills the new object attribute by attribute and stops at the first failure. It neither saves nor
// unlocks; createInstance() does both afterwards.
status_t EPMResourceList::initialize(EPM_resource_list_s record) {
    const EPMFailureScope scope;
    status_t result = setGrpMembersAttr(record.count, record.resources);
    if (result.ok()) result = setProfilesAttr(record.count, record.profiles);
    if (result.ok()) result = setActionsAttr(record.count, record.actions);
    if (result.ok()) result = rev_quorum_.assign(record.rev_quorum);
    if (result.ok()) result = ack_quorum_.assign(record.ack_quorum);
    return result.ok() ? result : layer_failed(scope);
}

// ---- attributes ----

status_t EPMResourceList::setGrpMembersAttr(int count, const tag_t* resources) {
    return set_list(resources_, count, resources, "resource");
}

status_t EPMResourceList::setActionsAttr(int count, const int* actions) {
    return set_list(actions_, count, actions, "actions");
}

status_t EPMResourceList::setProfilesAttr(int count, const tag_t* profiles) {
    // No profiles given: the entries keep what they have.
    if (profiles == nullptr) return status_t::OK;
    return set_list(profiles_, count, profiles, "profiles");
}

// Changes the attributes in memory order by order, without markpoint, lock or save.
// modifyInstance() supplies these, and its rollback undoes a replacement that stopped halfway.
status_t EPMResourceList::setContent(const EPM_resource_list_s& record) {
    status_t result = setGrpMembersAttr(record.count, record.resources);
    if (result.ok()) result = setActionsAttr(record.count, record.actions);
    if (result.ok()) result = setProfilesAttr(record.count, record.profiles);
    if (result.ok()) result = rev_quorum_.assign(record.rev_quorum);
    if (result.ok()) result = ack_quorum_.assign(record.ack_quorum);
    return result;
}

status_t EPMResourceList::askGrpMembersAttr(int* count, tag_t** resources) const {
    return ask_list(resources_, count, resources);
}

status_t EPMResourceList::askActionsAttr(int* count, int** actions) const { return ask_list(actions_, count, actions); }

status_t EPMResourceList::askProfilesAttr(int* count, tag_t** profiles) const {
    return ask_list(profiles_, count, profiles);
}

status_t EPMResourceList::askRevQuorumAttr(int* quorum) const {
    const EPMFailureScope scope;
    *quorum = 0;
    return rev_quorum_.getValue(quorum).ok() ? status_t::OK : layer_failed(scope);
}

status_t EPMResourceList::askAckQuorumAttr(int* quorum) const {
    const EPMFailureScope scope;
    *quorum = 0;
    return ack_quorum_.getValue(quorum).ok() ? status_t::OK : layer_failed(scope);
}

// ---- changes ----

status_t EPMResourceList::modifyInstance(EPM_resource_list_s record) {
    const EPMFailureScope scope;
    EPMMarkpoint mark;
    if (mark.place() != 0) return status_t::NOT_OK;
    // Locked after the mark, so that a rollback also gives the lock back; a lock the
    // caller holds stays the caller's.
    const bool tookLock = !isLocked();
    if (tookLock && !refresh(1).ok()) return status_t::NOT_OK;
    // Each step runs if the one before it succeeded: content, save, release of the lock, then the
    // mark. The lock is released after the save, since the change must be stored while it is still
    // held.
    status_t result = setContent(record);
    if (result.ok()) result = save();
    if (result.ok() && tookLock) result = unlock();
    // keep() is not called once a step has failed, and a failing keep() also falls through to the
    // rollback below.
    if (result.ok() && mark.keep() == 0) return status_t::OK;
    (void)layer_failed(scope);
    mark.rollBack();
    ERROR_internal(__FILE__, __LINE__, "Failed to modify the instance");
    return status_t::NOT_OK;
}

// Reads the five attributes into locals, checks them, then copies them into arrays of one common
// length. The record is written at the very end, so on failure it keeps what the caller had in it.
// On success the caller owns its three arrays.
status_t EPMResourceList::describe(EPM_resource_list_s* record) {
    const EPMFailureScope scope;
    int nResources = 0;
    int nActions = 0;
    int nProfiles = 0;
    // These start as null because the clean-up at the end frees all three, whichever read broke
    // the chain.
    tag_t* resources = nullptr;
    int* actions = nullptr;
    tag_t* profiles = nullptr;
    int revQuorum = 0;
    int ackQuorum = 0;
    status_t result = askGrpMembersAttr(&nResources, &resources);
    if (result.ok()) result = askActionsAttr(&nActions, &actions);
    if (result.ok()) result = askProfilesAttr(&nProfiles, &profiles);
    if (result.ok()) result = askRevQuorumAttr(&revQuorum);
    if (result.ok()) result = askAckQuorumAttr(&ackQuorum);
    if (!result.ok()) ERROR_internal(__FILE__, __LINE__, "Failed to get attribute values from ResourceList");
    // Entries are matched by position, so 3 resources with 2 actions can't be paired and are
    // refused. An empty list is refused too, which also keeps the allocations below from being of
    // size zero. The number of profiles may differ.
    if (result.ok() && (nResources == 0 || nActions != nResources)) {
        result = fail_with(EPM_resource_list_invalid, "Invalid attribute values, arrays are not of equal length");
    }
    if (result.ok()) {
        const size_t words = static_cast<size_t>(nResources);
        auto* outResources = static_cast<tag_t*>(SM_alloc(words * sizeof(tag_t)));
        auto* outProfiles = static_cast<tag_t*>(SM_alloc(words * sizeof(tag_t)));
        auto* outActions = static_cast<int*>(SM_alloc(words * sizeof(int)));
        // One failed allocation gives up all three arrays, so the caller is not handed a
        // half-built record.
        if (outResources == nullptr || outProfiles == nullptr || outActions == nullptr) {
            SM_free(outResources);
            SM_free(outProfiles);
            SM_free(outActions);
            result = layer_failed(scope);
        } else {
            std::memcpy(outResources, resources, words * sizeof(tag_t));
            std::memcpy(outActions, actions, words * sizeof(int));
            // A list without profiles gives 0 for every entry.
            std::fill(outProfiles, outProfiles + nResources, tag_t{0});
            // The shorter length limits the copy. With 3 resources and 1 profile the result is
            // that profile followed by 0, 0; surplus profiles are dropped.
            if (nProfiles > 0)
                std::memcpy(outProfiles, profiles, static_cast<size_t>(std::min(nProfiles, nResources)) * sizeof(tag_t));
            *record = {nResources, outResources, outProfiles, outActions, revQuorum, ackQuorum};
        }
    }
    // Freed on success as well, since the record holds its own copies.
    SM_free(resources);
    SM_free(actions);
    SM_free(profiles);
    return result;
}

status_t EPMResourceList::removeResource(tag_t resource, bool* emptied) {
    const EPMFailureScope scope;
    *emptied = false;
    EPMMarkpoint mark;
    if (mark.place() != 0) return status_t::NOT_OK;
    // A list that cannot be locked or read is left as it is, with the layer's code.
    const bool tookLock = !isLocked();
    if (tookLock && !refresh(1).ok()) return layer_failed(scope);
    TagList resources;
    if (!resources_.getValues(resources).ok()) return layer_failed(scope);
    status_t result = status_t::OK;
    // Read once before anything is removed, so the answer stays the same for the whole loop. A
    // list without profiles has no third entry to take out.
    const bool withProfiles = profiles_.size() > 0;
    // Goes from the end so that a removal doesn't shift positions still to be visited, and the
    // indexes of the copy stay valid for the stored lists. Removing 5 from {5, 7, 5} takes out
    // index 2, then index 0, and leaves {7}. Going forward, index 2 would no longer exist after
    // the first removal.
    for (int i = resources.size() - 1; i >= 0 && result.ok(); --i) {
        if (resources.at(i) != resource) continue;
        result = resources_.removeAt(i);
        if (result.ok()) result = actions_.removeAt(i);
        if (result.ok() && withProfiles) result = profiles_.removeAt(i);
    }
    if (result.ok() && resources_.size() == 0) {
        // Its owner deletes it: neither saved nor released.
        *emptied = true;
    } else if (result.ok()) {
        // Also reached when the resource was not in the list: the unchanged list is saved and the
        // call succeeds.
        result = save();
        if (result.ok() && tookLock) result = unlock();
    }
    // Keeps the mark for an emptied list too, so the removals stand when the owner is told to
    // delete it.
    if (result.ok() && mark.keep() == 0) return status_t::OK;
    *emptied = false;
    mark.rollBack();
    (void)layer_failed(scope);
    return fail_with(EPM_resource_not_removed, "Failed to remove the resource");
}

// Swaps the tag at its position, so actions and profiles still belong to the same entries and need
// no change.
status_t EPMResourceList::replace(tag_t oldResource, tag_t newResource) {
    TagList resources;
    if (!resources_.getValues(resources).ok())
        return fail_with(EPM_resource_not_removed, "Failed to get the resources attribute value ");
    std::vector<tag_t> values = resources.tags();
    // Nothing to replace counts as success, and leaves before any markpoint, lock or save.
    if (std::find(values.begin(), values.end(), oldResource) == values.end()) return status_t::OK;
    // Changes each occurrence: 5 to 9 turns {5, 7, 5} into {9, 7, 9}. Duplicates are not merged. A
    // zero replacement is not applied, which keeps out an entry that validateInputs() would
    // refuse.
    if (newResource != 0) std::replace(values.begin(), values.end(), oldResource, newResource);

    EPMMarkpoint mark;
    if (mark.place() != 0) return fail_with(EPM_resource_not_removed, "Failed to replace the resource");
    const bool tookLock = !isLocked();
    status_t result = tookLock ? refresh(1) : status_t::OK;
    if (result.ok()) result = setGrpMembersAttr(static_cast<int>(values.size()), values.data());
    if (result.ok()) result = save();
    if (result.ok() && tookLock) result = unlock();
    if (result.ok() && mark.keep() == 0) return status_t::OK;
    mark.rollBack();
    return fail_with(EPM_resource_not_removed, "Failed to replace the resource");
}

// ---- deletion ----

status_t EPMResourceList::deleteInstance() {
    // Asked first, so a refused deletion takes no lock.
    if (!okToDelete().ok()) return status_t::NOT_OK;
    // The condition groups as (isLocked() || isNew()): a list that is already locked, or is new,
    // goes straight to destroy(); others must be locked first.
    status_t result = isLocked() || isNew() ? status_t::OK : lockForDelete();
    if (result.ok()) result = destroy();
    if (result.ok()) return status_t::OK;
    return fail_with(EPM_resource_list_delete_failed, "deleteInstance failed for EPMResourceList ");
}

#endif  // !WF_RELEASE9
