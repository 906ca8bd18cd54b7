// The tests several rules share on a process's attachments and their release states:
// attachments collected by type, a related object of a type in a release state, the
// release-state test itself, an object's current status name, and whether its process is
// running. None stores an error of its own; each answers the code of the call that failed.

#include "epm/code/ebr_canned_br_handlers_internal.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmtask.h"
#include "epm/include/epm_failure.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

// Appends one tag to a counted SM array, one entry at a time.
int append(int* count, tag_t** objects, tag_t tag) {
    // The result goes into its own pointer, so a failed grow leaves the caller's array and count
    // as they were, still the caller's to free.
    auto* grown = static_cast<tag_t*>(SM_realloc(*objects, sizeof(tag_t) * static_cast<std::size_t>(*count + 1)));
    if (grown == nullptr) return EPM__out_of_memory();
    grown[*count] = tag;
    *objects = grown;
    ++*count;
    return 0;
}

// The object's type, refreshed first so that a change of another session counts.
int type_of(tag_t object, tag_t* type) {
    if (const int code = AOM_refresh(object, 0)) return code;
    return ZELKTYPE_ask_object_type(object, type);
}

// Whether an object matches the wanted type: by the type itself, or, where classes
// count, by the class name of its type equal to the wanted type's name.
int matches(tag_t object, tag_t wanted, bool byClass, bool* match) {
    *match = false;
    tag_t type = 0;
    if (const int code = type_of(object, &type)) return code;
    // Without byClass only the exact type tag counts. With it, an object whose type has the class
    // name Document also matches a wanted type named Document, though the two tags differ.
    if (!byClass) {
        *match = type == wanted;
        return 0;
    }
    char className[33] = "";
    char wantedName[33] = "";
    if (const int code = ZELKTYPE_ask_class_name(type, className)) return code;
    if (const int code = ZELKTYPE_ask_name(wanted, wantedName)) return code;
    *match = type == wanted || std::strcmp(className, wantedName) == 0;
    return 0;
}

// Appends the matching entries of list in their order, duplicates included. A failure stops at
// once and leaves what was already appended in the caller's array.
int collect(int n, const tag_t* list, tag_t wanted, bool byClass, int* count, tag_t** objects) {
    for (int i = 0; i < n; ++i) {
        bool match = false;
        if (const int code = matches(list[i], wanted, byClass, &match)) return code;
        if (match) {
            if (const int code = append(count, objects, list[i])) return code;
        }
    }
    return 0;
}

}  // namespace

// False covers both a missing root task and a failed read. Without a root neither count nor
// targets is written, so the caller must set them beforehand.
bool root_task_targets(EPMTask& task, int* count, tag_t** targets) {
    EPMTask* root = task.rootTask();
    return root != nullptr && root->attachedObjects(EPM_target_attachment, count, targets).ok();
}

// Target or reference as selection reads that list alone; any other value reads both, targets
// first. Matches are appended to what count and objects already hold, so both must be initialised
// on entry, and the array stays the caller's even after an error.
int collect_attachments_of_type(EPMTask& task, int selection, tag_t type, int* count, tag_t** objects) {
    // A read that fails answers its stored code; one that stored none still fails.
    const Failure failed(EPM__error_depth());
    EPMTask* root = task.rootTask();
    if (root == nullptr) return failed();
    const int firstType = selection == EPM_reference_attachment ? EPM_reference_attachment : EPM_target_attachment;
    const bool both = selection != EPM_target_attachment && selection != EPM_reference_attachment;
    int n = 0;
    tag_t* first = nullptr;
    if (!root->attachedObjects(firstType, &n, &first).ok()) return failed();
    const SmFree freeFirst(first);
    int m = 0;
    tag_t* second = nullptr;
    // When one list is enough, m stays 0 and second stays null, so the last collect call adds
    // nothing.
    if (both && !root->attachedObjects(EPM_reference_attachment, &m, &second).ok()) return failed();
    const SmFree freeSecond(second);
#if WF_RELEASE9
    const bool byClass = false;
#else
    const bool byClass = true;
#endif
    // The class-name match applies to the first list only, whichever kind that is; the references
    // read as second list must have the exact type.
    if (const int code = collect(n, first, type, byClass, count, objects)) return code;
    return collect(m, second, type, false, count, objects);
}

// Looks for a related object of exactly secondary_type. With a null test its existence is enough;
// otherwise it must also pass check_object_status. The search ends at the first one that does.
int check_secondary_objects(tag_t object, tag_t relation_type, tag_t secondary_type, const char* test, bool* found) {
    *found = false;
    int n = 0;
    tag_t* secondaries = nullptr;
    int code = GRM_list_secondary_objects_only(object, relation_type, &n, &secondaries);
    if (code != 0) return code;
    const SmFree freeSecondaries(secondaries);
    for (int i = 0; i < n && !*found; ++i) {
        tag_t type = 0;
        code = type_of(secondaries[i], &type);
        if (code != 0 || type != secondary_type) continue;
        if (test != nullptr) {
            code = check_object_status(secondaries[i], test, found);
        } else {
            *found = true;
        }
    }
    return code;
}

// The test is IN_PROCESS, ANY or NONE in upper or lower case, or a comma-separated list of status
// names that must match in exact case. With "Released,Obsolete" a current status "Obsolete" passes
// and "obsolete" does not.
int check_object_status(tag_t object, const char* test, bool* passed) {
    *passed = false;
    // This case does not return early: the status is still read below, and the code of that read
    // is the one returned, even when passed is already true.
    if (::strcasecmp(test, "IN_PROCESS") == 0) {
        bool running = false;
        if (is_in_process(object, &running) == 0 && running) *passed = true;
    }
    char* name = nullptr;
    const int code = get_latest_status_name(object, &name);
    const SmFree freeName(name);
    // A null name means either no status or a failed read. NONE therefore passes only when the
    // code is 0 as well.
    if (name != nullptr) {
        if (::strcasecmp(test, "ANY") == 0) {
            *passed = true;
        } else if (::strcasecmp(test, "NONE") != 0) {
            int n = 0;
            char** names = nullptr;
            EPM__parse_input_string(test, ",", &n, &names);
            for (int i = 0; i < n; ++i) {
                if (names[i] != nullptr && std::strcmp(names[i], name) == 0) *passed = true;
                // Each piece is an allocation of its own, so it is freed here before the array
                // that holds it.
                SM_free(names[i]);
            }
            SM_free(names);
        }
    } else if (code == 0 && ::strcasecmp(test, "NONE") == 0) {
        *passed = true;
    }
    return code;
}

// Code 0 with a null name means the object has no status. A name that is returned belongs to the
// caller, who frees it.
int get_latest_status_name(tag_t object, char** name) {
    *name = nullptr;
    const Failure failed(EPM__error_depth());
    if (const int code = AOM_refresh(object, 0)) return code;
    tag_t property = 0;
    if (const int code = PROP_ask_property_by_name(object, "release_status_list", &property)) return code;
    int n = 0;
    tag_t* statuses = nullptr;
    if (const int code = PROP_ask_value_tags(property, &n, &statuses)) return code;
    const SmFree freeStatuses(statuses);
    if (n == 0) return 0;
    int nameAttr = 0;
    if (const int code = POM_attr_id_of_attr("name", "ReleaseStatus", &nameAttr)) return code;
    // The call reported success but gave no attribute id, so failed() turns that into an error
    // instead of reading with id 0.
    if (nameAttr == 0) return failed();
    tag_t current = statuses[0];
    // A single status needs no ordering by date; it is only refreshed before its name is read.
    if (n == 1) {
        if (const int code = AOM_refresh(current, 0)) return code;
    } else {
        int classId = 0;
        int dateAttr = 0;
        if (const int code = POM_class_id_of_class("ReleaseStatus", &classId)) return code;
        if (const int code = POM_attr_id_of_attr("date_released", "ReleaseStatus", &dateAttr)) return code;
        int loaded = 0;
        tag_t* ordered = nullptr;
        if (const int code = POM_load_instances_possible(n, statuses, &loaded, &ordered)) return code;
        const SmFree freeOrdered(ordered);
        // Fewer statuses than n may load, so ordering works on loaded, and with none loaded there
        // is no ordered[0] to take.
        if (loaded == 0) return failed();
        // Descending release date puts the newest first: of statuses dated March and May,
        // ordered[0] is the May one.
        if (const int code = POM_order_instances(loaded, ordered, 1, &dateAttr, POM_order_descending)) return code;
        current = ordered[0];
    }
    return POM_ask_attr_string(current, nameAttr, name);
}

// True when at least one task of the object's process is started. An object without a job, or
// whose job does not load as an EPMJob, answers false with code 0; tasks that cannot be read are
// an error.
int is_in_process(tag_t object, bool* answer) {
    *answer = false;
    const Failure failed(EPM__error_depth());
    tag_t job = 0;
    if (const int code = CR_get_job(object, &job)) return code;
    if (job == 0) return 0;
    EPMJob* process = nullptr;
    if (!epm_itk::load_as(job, process).ok() || process == nullptr) return 0;
    int n = 0;
    tag_t* tasks = nullptr;
    if (!process->allTasks(&n, &tasks).ok()) return failed();
    const SmFree freeTasks(tasks);
    // The loop goes on after a started task, so a later state that cannot be read still comes back
    // as an error, with answer already true.
    for (int i = 0; i < n; ++i) {
        int state = 0;
        if (const int code = EPM_ask_state(tasks[i], &state)) return code;
        if (state == EPM_started) *answer = true;
    }
    return 0;
}
