// The entries of assignment lists: the attributes one by one, filling a new list,
// editing a list whole, reading it back, and taking resources out of lists.

#include "epm/include/epmassignmentlist.h"

#if !WF_RELEASE9

#include <algorithm>
#include <vector>

#include "epm/code/epm_markpoint.h"
#include "epm/code/epmassignmentlist_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/aom.h"

namespace {

using epm_assignment_list::fail_with;
using epm_assignment_list::layer_failed;

// An attribute that could not be set (33242) or read (33243), with its name.
status_t attribute_failed(int code, const char* attribute, const char* operation) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, code, attribute);
    // The note is written after the code is stored and names the method that failed, so the log
    // tells which attribute call broke while the error stack holds the code with the attribute's
    // name.
    ERROR_note(__FILE__, __LINE__, " EPMAssignmentList::%s failed", operation);
    return status_t::NOT_OK;
}

// Appends the values one by one, stopping at the first that cannot be appended.
status_t append_tags(POMTagList& holder, int count, const tag_t* values, const char* attribute, const char* operation) {
    // A count of 0 or less appends nothing and never looks at `values`, which may then be null.
    // Values appended before a failure stay in the holder; undoing them is up to the caller's
    // rollback.
    for (int i = 0; i < count; ++i)
        if (!holder.append(values[i]).ok()) return attribute_failed(EPM_assignment_list_attr_not_set, attribute, operation);
    return status_t::OK;
}

// Reads a whole tag attribute into a block for the caller. Count and pointer are cleared before
// the read, so neither keeps what the caller's variables held.
status_t ask_tags(const POMTagList& holder, int* count, tag_t** values, const char* attribute, const char* operation) {
    *count = 0;
    *values = nullptr;
    if (holder.getValues(count, values).ok()) return status_t::OK;
    return attribute_failed(EPM_assignment_list_attr_not_read, attribute, operation);
}

}  // namespace

// ---- attributes ----

status_t EPMAssignmentList::setNameAttr(const char* name) {
    if (list_name_.assign(name).ok()) return status_t::OK;
    return attribute_failed(EPM_assignment_list_attr_not_set, "list_name", "setNameAttr");
}

// Hands out the name only when there is one: a name that is null or empty counts as unreadable,
// just like a failed read.
status_t EPMAssignmentList::askNameAttr(char** name) const {
    *name = nullptr;
    bool isNull = false;
    bool isEmpty = false;
    if (list_name_.getValue(name, &isNull, &isEmpty).ok() && !isNull && !isEmpty && *name != nullptr)
        return status_t::OK;
    // The read may have succeeded and still be refused here, for instance with an empty string, so
    // whatever it handed out is freed before the pointer is cleared.
    SM_free(*name);
    *name = nullptr;
    return attribute_failed(EPM_assignment_list_attr_not_read, "list_name", "askNameAttr");
}

// Replaces the description: the old lines are cleared before the new ones are appended. A count of
// 0 therefore just empties it, and `desc` may then be null. A null `desc` with a positive count
// fails on the first pass, when the old lines have already gone from the object.
status_t EPMAssignmentList::setDescAttr(int count, char** desc) {
    if (!list_desc_.clear().ok()) return status_t::NOT_OK;
    for (int i = 0; i < count; ++i)
        if (desc == nullptr || !list_desc_.append(desc[i]).ok())
            return attribute_failed(EPM_assignment_list_attr_not_set, "list_desc", "setDescAttr");
    return status_t::OK;
}

status_t EPMAssignmentList::askDescAttr(int* count, char*** desc) const {
    *count = 0;
    *desc = nullptr;
    if (list_desc_.getValues(count, desc).ok()) return status_t::OK;
    return attribute_failed(EPM_assignment_list_attr_not_read, "list_desc", "askDescAttr");
}

// Appends behind whatever the attribute already holds, without clearing it as setDescAttr does. It
// suits a new list, which is how initialize uses it; modifyEntries edits an existing list by
// position instead.
status_t EPMAssignmentList::setTaskTemplatesAttr(int count, const tag_t* taskTemplates) {
    return append_tags(task_templates_, count, taskTemplates, "task_templates", "setTaskTemplatesAttr");
}

status_t EPMAssignmentList::askTaskTemplatesAttr(int* count, tag_t** taskTemplates) const {
    return ask_tags(task_templates_, count, taskTemplates, "task_templates", "askTaskTemplatesAttr");
}

// The resource list at place i belongs to the task template at place i, so this must be called
// with the same count and order as setTaskTemplatesAttr.
status_t EPMAssignmentList::setResourcesAttr(int count, const tag_t* resourceLists) {
    return append_tags(resources_, count, resourceLists, "resources", "setResourcesAttr");
}

status_t EPMAssignmentList::askResourcesAttr(int* count, tag_t** resourceLists) const {
    return ask_tags(resources_, count, resourceLists, "resources", "askResourcesAttr");
}

status_t EPMAssignmentList::setSharedAttr(bool shared) { return shared_.assign(shared); }

status_t EPMAssignmentList::askSharedAttr(bool* shared) const {
    *shared = false;
    return shared_.getValue(shared);
}

// A negative position appends, any other inserts there. Only the task templates change: the caller
// must do the same at the same position with appendResourcesAttr, or the entries shift against
// each other.
status_t EPMAssignmentList::appendTaskTemplatesAttr(int position, tag_t taskTemplate) {
    return position < 0 ? task_templates_.append(taskTemplate) : task_templates_.insert(position, taskTemplate);
}

status_t EPMAssignmentList::appendResourcesAttr(int position, tag_t resourceList) {
    return position < 0 ? resources_.append(resourceList) : resources_.insert(position, resourceList);
}

// Makes a new resource list from the record and enters its tag. Nothing is entered when the
// resource list cannot be created.
status_t EPMAssignmentList::appendResourcesAttr(int position, EPM_resource_list_s record) {
    EPMResourceList* made = nullptr;
    if (!EPMResourceList::createInstance(record, &made).ok()) return status_t::NOT_OK;
    return appendResourcesAttr(position, made->tag());
}

// ---- filling and editing ----

status_t EPMAssignmentList::initialize(const char* name, int descCount, char** desc, int count, tag_t* taskTemplates,
                                       tag_t* resourceLists, bool shared) {
    // Each step runs only if the one before it succeeded. The one `count` serves both arrays,
    // which is what pairs taskTemplates[i] with resourceLists[i] as entry i.
    status_t result = setNameAttr(name);
    if (result.ok()) result = setDescAttr(descCount, desc);
    if (result.ok()) result = setTaskTemplatesAttr(count, taskTemplates);
    if (result.ok()) result = setResourcesAttr(count, resourceLists);
    if (result.ok()) result = setSharedAttr(shared);
    if (result.ok()) return status_t::OK;
    // Stored on top of the code the failing attribute left, so the stack shows both the attribute
    // and the step it spoiled.
    return fail_with(EPM_assignment_list_not_initialized, "Failed to initialize attributes of AssignmentList ");
}

// Edits the list as one unit: mark, lock, attributes, entries, save, unlock, then keep the mark. A
// failure in the steps after the lock ends in the rollback at the bottom.
status_t EPMAssignmentList::modifyInstance(const char* name, int descCount, char** desc, tag_t /*processTemplate*/,
                                           bool shared, int count, tag_t* taskTemplates, tag_t* resourceLists,
                                           EPM_resource_list_s* records) {
    // Begun before anything can fail, since layer_failed asks it whether a code was stored during
    // this call and adds 33001 only if none was.
    const EPMFailureScope scope;
    // One of the two resource sources must be given even for a count of 0. With a count of 0 the
    // task templates may be null, and the edit then removes every entry.
    if ((resourceLists == nullptr && records == nullptr) || (count > 0 && taskTemplates == nullptr))
        return fail_with(EPM_assignment_list_not_modified, "Invalid inputs");
    EPMMarkpoint mark;
    if (mark.place() != 0) return layer_failed(scope);
    // Locked after the mark, so that a rollback also gives the lock back; a lock the
    // caller holds stays the caller's.
    const bool tookLock = !isLocked();
    if (tookLock && !refresh(1).ok()) return layer_failed(scope);
    // The new name is not looked up here: the unique index refuses a taken one on save.
    status_t result = setNameAttr(name);
    if (result.ok()) result = setDescAttr(descCount, desc);
    if (result.ok()) result = setSharedAttr(shared);
    if (result.ok()) result = modifyEntries(count, taskTemplates, resourceLists, records);
    // The save comes before the unlock, as the changes have to be stored while the lock is still
    // held.
    if (result.ok() && !save().ok())
        result = fail_with(EPM_assignment_list_not_modified, "Failed to save the modified list ");
    if (result.ok() && tookLock && !unlock().ok())
        result = fail_with(EPM_assignment_list_not_modified, "Failed unlock the modified list ");
    // A mark that cannot be kept is treated like any other failure and falls through to the
    // rollback.
    if (result.ok() && mark.keep() == 0) return status_t::OK;
    (void)layer_failed(scope);
    mark.rollBack();
    return status_t::NOT_OK;
}

// Entry p is task_templates_[p] with resources_[p]. Example with records: the list holds A, B, C
// and C, D are given. C is found at 2 and its resource list takes records[0]; D is appended with a
// resource list made from records[1], giving A, B, C, D. The removal then visits 2, 1, 0, keeps C,
// and drops B and A, which leaves C, D.
status_t EPMAssignmentList::modifyEntries(int count, tag_t* taskTemplates, tag_t* resourceLists,
                                          EPM_resource_list_s* records) {
    // Both lists are copied before the first change. New entries are only appended, so a position
    // found in the copy still names the same entry in the stored attributes.
    TagList old;
    TagList oldResourceLists;
    if (!task_templates_.getValues(old).ok() || !resources_.getValues(oldResourceLists).ok())
        return fail_with(EPM_assignment_list_not_modified, "Failed to append the task templates and resources ");
    // Entries of task templates given again stay; new task templates are appended.
    for (int i = 0; i < count; ++i) {
        // Looked up in the copy, not in the growing attribute; a negative result means the task
        // template had no entry when the edit began.
        const int p = old.index(taskTemplates[i]);
        status_t step = status_t::OK;
        if (p < 0) {
            step = appendTaskTemplatesAttr(-1, taskTemplates[i]);
            if (step.ok())
                step = records != nullptr ? appendResourcesAttr(-1, records[i]) : appendResourcesAttr(-1, resourceLists[i]);
        } else if (records != nullptr) {
            // The entry keeps its resource list, which takes the record's content.
            EPMResourceList* kept = nullptr;
            step = EPMResourceList::loadByTag(oldResourceLists.at(p), kept);
            if (step.ok()) step = kept->modifyInstance(records[i]);
        }
        if (!step.ok())
            return fail_with(EPM_assignment_list_not_modified, "Failed to append the task templates and resources ");
    }
    // Entries of task templates no longer given go, from the last one, so that the
    // positions still to visit stay where they were. Their resource lists are left.
    const std::vector<tag_t> given(taskTemplates, taskTemplates + std::max(count, 0));
    // Starts at the end of the copy, so the entries just appended lie beyond the walk and cannot
    // be removed by it.
    for (int p = old.size() - 1; p >= 0; --p) {
        if (std::find(given.begin(), given.end(), old.at(p)) != given.end()) continue;
        // Both lists lose the position or neither does: they must stay in step.
        if (!task_templates_.removeAt(p).ok() || !resources_.removeAt(p).ok())
            return fail_with(EPM_assignment_list_not_modified, "Failed to remove an entry of the modified list ");
    }
    return status_t::OK;
}

// ---- reading ----

status_t EPMAssignmentList::describe(char** name, int* descCount, char*** desc, bool* shared, tag_t* processTemplate,
                                     int* count, tag_t** taskTemplates, tag_t** resourceLists) {
    *count = 0;
    *taskTemplates = nullptr;
    *resourceLists = nullptr;
    // The outputs are filled in this order until one cannot be read; the entry outputs are cleared
    // beforehand because getDetails may not be reached.
    status_t result = askNameAttr(name);
    if (result.ok()) result = askDescAttr(descCount, desc);
    if (result.ok()) result = askSharedAttr(shared);
    if (result.ok()) result = getDetails(count, taskTemplates, resourceLists);
    if (!result.ok()) ERROR_note(__FILE__, __LINE__, "Failed to get attribute values of AssignmentList");
    // Asked even when an attribute above could not be read, so its own failure is noted too.
    // Either failure makes the whole call fail.
    if (!getProcessTemplate(processTemplate).ok()) {
        ERROR_note(__FILE__, __LINE__, "Failed to get the process template of AssignmentList");
        result = status_t::NOT_OK;
    }
    return result;
}

// Hands out one count for two arrays, which holds because each edit changes both lists at the same
// position. The resource lists are cleared first, since they are not asked for when the task
// templates cannot be read.
status_t EPMAssignmentList::getDetails(int* count, tag_t** taskTemplates, tag_t** resourceLists) {
    *resourceLists = nullptr;
    // Needed only as the place ask_tags writes to; the caller gets the number of task templates.
    int resourceCount = 0;
    status_t result = askTaskTemplatesAttr(count, taskTemplates);
    if (result.ok()) result = askResourcesAttr(&resourceCount, resourceLists);
    if (result.ok()) return status_t::OK;
    ERROR_note(__FILE__, __LINE__, "Getting the attribute values of AssignmentList");
    return status_t::NOT_OK;
}

// ---- taking resources out ----

status_t EPMAssignmentList::removeResource(tag_t resourceList) {
    const EPMFailureScope scope;
    const int p = resources_.index(resourceList);
    // A resource list that is not entered is no failure: nothing is marked, locked or saved.
    if (p < 0) return status_t::OK;
    EPMMarkpoint mark;
    if (mark.place() != 0) return layer_failed(scope);
    const bool tookLock = !isLocked();
    if (tookLock && !refresh(1).ok()) return layer_failed(scope);
    // The position found above is used for both lists, so the task template paired with the
    // resource list goes with it. If the second removal fails, nothing is saved and the mark is
    // rolled back.
    status_t result = resources_.removeAt(p);
    if (result.ok()) result = task_templates_.removeAt(p);
    if (!result.ok()) {
        ERROR_internal(__FILE__, __LINE__, "Failed to remove resource list [%u] of assignment list [%u] ", resourceList,
                       tag());
    }
    if (result.ok()) result = save();
    if (result.ok() && tookLock) result = unlock();
    // A list without entries has no more use.
    if (result.ok() && task_templates_.size() == 0) result = destroy();
    if (result.ok() && mark.keep() == 0) return status_t::OK;
    (void)layer_failed(scope);
    mark.rollBack();
    return status_t::NOT_OK;
}

// Replaces a resource in every resource list of the given assignment lists, or takes it out of
// them when `newResource` is 0. An emptied resource list loses its entry and is then deleted.
status_t EPMAssignmentList::replaceResource(int count, tag_t* lists, tag_t oldResource, tag_t newResource) {
    const EPMFailureScope scope;
    // Each assignment list on its own: one that fails does not stop the others, but the
    // call then fails.
    status_t result = status_t::OK;
    for (int i = 0; i < count && lists != nullptr; ++i) {
        POMObject* object = nullptr;
        // Gives null both for a tag that cannot be loaded and for an object of another class, so
        // the two are reported alike.
        auto* list = Tag(lists[i]).object(&object).ok() ? dynamic_cast<EPMAssignmentList*>(object) : nullptr;
        if (list == nullptr) {
            ERROR_internal(__FILE__, __LINE__, "Inavlid tag passed, EPMAssignmentList::replaceResource ");
            result = status_t::NOT_OK;
            continue;
        }
        // The walk goes over a copy because list->removeResource below shortens the stored
        // attribute; the positions in the copy do not move.
        TagList resourceLists;
        if (!list->resources_.getValues(resourceLists).ok()) {
            ERROR_note(__FILE__, __LINE__, "Failed to get resourcelist objects from assignment list ");
            result = status_t::NOT_OK;
            continue;
        }
        for (int j = resourceLists.size() - 1; j >= 0; --j) {
            const tag_t resourceListTag = resourceLists.at(j);
            EPMResourceList* resourceList = nullptr;
            // A resource list that cannot be loaded is passed over and the others are still tried,
            // while a failed change further down ends the work on this assignment list.
            if (!EPMResourceList::loadByTag(resourceListTag, resourceList).ok()) {
                result = status_t::NOT_OK;
                continue;
            }
            if (newResource != 0) {
                if (resourceList->replace(oldResource, newResource).ok()) continue;
                ERROR_internal(__FILE__, __LINE__,
                               "Failed to replace resource [%u] with resource [%u] in resource list [%u] of assignment "
                               "list [%u] ",
                               oldResource, newResource, resourceListTag, lists[i]);
                result = status_t::NOT_OK;
                break;
            }
            bool emptied = false;
            if (!resourceList->removeResource(oldResource, &emptied).ok()) {
                ERROR_internal(__FILE__, __LINE__,
                               "Failed to remove resource [%u] in resource list [%u] of assignment list [%u] ",
                               oldResource, resourceListTag, lists[i]);
                result = status_t::NOT_OK;
                break;
            }
            // A resource list that still holds other resources keeps its entry; only an emptied
            // one goes on to the steps below.
            if (!emptied) continue;
            // The emptied resource list leaves its entry, then the database.
            if (!list->removeResource(resourceListTag).ok()) {
                // The entry is still there, so the resource list must not be deleted; its own
                // unfinished change is released instead.
                EPM__release_after_failed_change(*resourceList);
                result = status_t::NOT_OK;
                break;
            }
            // Comes only after the entry is gone, so that no assignment list still refers to the
            // resource list when it is deleted.
            if (AOM_delete(resourceListTag) != 0) result = status_t::NOT_OK;
        }
    }
    // Failures that stored no code of their own still leave one: layer_failed adds 33001 if
    // nothing was stored since the call began.
    return result.ok() ? result : layer_failed(scope);
}

#endif  // !WF_RELEASE9
