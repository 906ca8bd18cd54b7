// Exported functions over the objects attached to a task: listing them (all, or the item
// revisions of a type whose process stage holds the task), adding and removing them, and
// the older forms that work on the targets and references of a process's root task.

#include "epm/include/epm_itk.h"

#include <vector>

#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epmtask.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/journal.h"
#include "platform/libsysbase/syslog.h"

using epm_itk::CallJournal;
using epm_itk::Failure;
using epm_itk::UnguardedJournal;

namespace {

// Used for missing input arrays as well as for missing outputs, so both end in
// EPM_invalid_argument.
int missing_output() { return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument); }

// The root task of a task's process, or of a process, then `act` on it.
template <class Act>
int on_root_task(tag_t job_or_task, const Failure& failed, Act&& act) {
    // EPM_ask_root_task takes either kind of tag, so callers need not know which one they hold.
    // The action runs only if a root was found, and its code passes through failed() even when it
    // is 0.
    tag_t root = 0;
    if (const int code = EPM_ask_root_task(job_or_task, &root)) return failed(code);
    return failed(act(root));
}

// The older forms over a process's targets and references: each journals its call
// under its own name and acts on the root task.

int ask_root_objects(const char* routine, const char* listName, int type, tag_t job_or_task, int* count,
                     tag_t** objects) {
    // The outputs are reset here, ahead of the search for the root, because EPM_ask_attachments
    // and its own reset are not reached when that search fails. Null outputs are left for
    // EPM_ask_attachments to refuse.
    UnguardedJournal journal(routine, [&] { JOURNAL_tag_in(job_or_task); });
    epm_itk::clear(count, objects);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        return on_root_task(job_or_task, failed,
                            [&](tag_t root) { return EPM_ask_attachments(root, type, count, objects); });
    });
    return journal.end(result, [&] { epm_itk::journal_tags_out("count", listName, count, objects); });
}

// Adding and removing share this frame. They differ only in the function passed as change, which
// receives the failure converter from epm_itk::run.
template <class Change>
int change_root_objects(const char* routine, tag_t job_or_task, int count, const tag_t* objects, Change&& change) {
    UnguardedJournal journal(routine, [&] {
        JOURNAL_tag_in(job_or_task);
        JOURNAL_integer_in(count);
        // With a null array the length is journalled as 0 so that nothing is read through it,
        // while the count above is journalled as the caller gave it.
        JOURNAL_tag_array_in(objects != nullptr ? count : 0, objects);
    });
    return journal.end(epm_itk::run(__FILE__, __LINE__, change));
}

// Attaches the objects all of one type to the root task.
int add_root_objects(const char* routine, int type, tag_t job_or_task, int count, const tag_t* objects) {
    return change_root_objects(routine, job_or_task, count, objects, [&](const Failure& failed) {
        // EPM_add_attachments wants one type for each object, so three objects get a vector of
        // three equal types. A negative count is made 0 first, because converted to size_t it
        // would become a huge length.
        std::vector<int> types(count > 0 ? static_cast<std::size_t>(count) : 0, type);
        return on_root_task(job_or_task, failed,
                            [&](tag_t root) { return EPM_add_attachments(root, count, objects, types.data()); });
    });
}

// No attachment type is passed down: EPM_remove_attachments detaches by the object's tag alone.
// The target and reference forms built on this differ only in the name they journal.
int remove_root_objects(const char* routine, tag_t job_or_task, int count, const tag_t* objects) {
    return change_root_objects(routine, job_or_task, count, objects, [&](const Failure& failed) {
        return on_root_task(job_or_task, failed,
                            [&](tag_t root) { return EPM_remove_attachments(root, count, objects); });
    });
}

}  // namespace

int EPM_ask_all_attachments(tag_t task, int* count, tag_t** attachments, int** types) {
    CallJournal journal("EPM_ask_all_attachments", [&] { JOURNAL_tag_in(task); });
    epm_itk::clear(count, attachments, types);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || attachments == nullptr || types == nullptr) return missing_output();
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        // The task's method takes the types before the attachments, the reverse of this function's
        // own parameters. Entries belong together by position: the type at index 2 is that of the
        // attachment at index 2.
        return loaded->attachedObjects(count, types, attachments).ok() ? 0 : failed();
    });
    return journal.end(result, [&] {
        const int n = count != nullptr ? *count : 0;
        JOURNAL_integer_out("count", n);
        JOURNAL_tag_array_out("attachments", n, attachments != nullptr ? *attachments : nullptr);
        JOURNAL_integer_array_out("attachment_types", n, types != nullptr ? *types : nullptr);
    });
}

#if !WF_RELEASE9
namespace {

constexpr const char* kTypedEnquiry = "wf-object-type-enquiry";

// Built once per persistence session; the session's end resets it.
bool typed_enquiry_built = false;

// One step of the enquiry's making or use: a failure is noted with the step, its place
// and its code, and ends the work.
int noted(int code, const char* step, int line) {
    // The code is returned unchanged, so a call can be wrapped where it is tested. The line comes
    // in as an argument because __LINE__ written here would name this function instead of the step
    // that failed.
    if (code != 0)
        ERROR_note(__FILE__, line, "Failed to execute the function %s at line %d in file %s with error %d. \n", step,
                   line, __FILE__, code);
    return code;
}

// Makes an enquiry for the puid of each ItemRevision whose object_type equals objectType and whose
// process_stage_list contains processStageList. Both are named places for values, not values, so
// one enquiry serves every type and task. The order matters: the two conditions are made first,
// then joined under a name, and that name becomes the where clause.
int build_typed_enquiry() {
    const char* select[] = {"puid"};
    if (const int code = noted(POM_enquiry_create(kTypedEnquiry), "POM_enquiry_create", __LINE__)) return code;
    if (const int code = noted(POM_enquiry_add_select_attrs(kTypedEnquiry, "ItemRevision", 1, select),
                               "POM_enquiry_add_select_attrs", __LINE__))
        return code;
    if (const int code = noted(POM_enquiry_set_attr_expr(kTypedEnquiry, "WorkspaceObject_object_type", "ItemRevision",
                                                         "object_type", POM_enquiry_equal, "objectType"),
                               "POM_enquiry_set_attr_expr", __LINE__))
        return code;
    if (const int code =
            noted(POM_enquiry_set_attr_expr(kTypedEnquiry, "WorkspaceObject_process_stage_list", "ItemRevision",
                                            "process_stage_list", POM_enquiry_in, "processStageList"),
                  "POM_enquiry_set_attr_expr", __LINE__))
        return code;
    if (const int code = noted(POM_enquiry_set_expr(kTypedEnquiry, "FindObjectOfTypeEngChange",
                                                    "WorkspaceObject_object_type", POM_enquiry_and,
                                                    "WorkspaceObject_process_stage_list"),
                               "POM_enquiry_set_expr", __LINE__))
        return code;
    return noted(POM_enquiry_set_where_expr(kTypedEnquiry, "FindObjectOfTypeEngChange"), "POM_enquiry_set_where_expr",
                 __LINE__);
}

// Must run before each execution, since the enquiry outlives the call and would otherwise still
// carry the type and task of the one before. A null type name arrives here as an empty text.
int bind_typed_enquiry(const char* typeName, tag_t task) {
    const char* types[] = {typeName};
    if (const int code =
            noted(POM_enquiry_bind_value(kTypedEnquiry, "objectType", 1, types), "POM_enquiry_bind_value", __LINE__))
        return code;
    return noted(POM_enquiry_bind_value(kTypedEnquiry, "processStageList", 1, &task), "POM_enquiry_bind_value",
                 __LINE__);
}

}  // namespace

int EPM_ask_typed_attachments(tag_t task, const char* type_name, int* count, tag_t** attachments) {
    return epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || attachments == nullptr) return missing_output();
        if (!typed_enquiry_built) {
            if (const int code = build_typed_enquiry()) return failed(code);
            if (const int code = bind_typed_enquiry(type_name != nullptr ? type_name : "", task)) return failed(code);
            // The flag is handed to the session before it is set, so it does not become true
            // unless the session's end can reset it. It is also set only after building and
            // binding have succeeded.
            if (const int code = POM_cache_for_session(&typed_enquiry_built)) return failed(code);
            typed_enquiry_built = true;
        } else if (const int code = bind_typed_enquiry(type_name != nullptr ? type_name : "", task)) {
            return failed(code);
        }
        int rows = 0;
        int columns = 0;
        void*** report = nullptr;
        if (const int code =
                noted(POM_enquiry_execute(kTypedEnquiry, &rows, &columns, &report), "POM_enquiry_execute", __LINE__))
            return failed(code);
        const epm_itk::SmFree release(report);
        // Finding nothing is a success that writes neither output, so the caller must set count
        // and attachments before the call.
        if (rows <= 0) return 0;
        // The tags are copied into memory of their own because the report is released when this
        // function returns. The new array passes to the caller through attachments.
        auto* found = static_cast<tag_t*>(SM_alloc_persistent(static_cast<std::size_t>(rows) * sizeof(tag_t)));
        if (found == nullptr) return epm_itk::internal_failure();
        // A report cell holds a pointer to its value, not the value. Column 0 is the puid, the
        // only attribute selected. The outputs are written after the copy, so a failed allocation
        // leaves them alone.
        for (int r = 0; r < rows; ++r) found[r] = *static_cast<tag_t*>(report[r][0]);
        *count = rows;
        *attachments = found;
        return 0;
    });
}
#endif

int EPM_add_attachments(tag_t task, int count, const tag_t* attachments, const int* types) {
    CallJournal journal("EPM_add_attachments", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_integer_in(count);
        JOURNAL_tag_array_in(attachments != nullptr ? count : 0, attachments);
        JOURNAL_integer_array_in(types != nullptr ? count : 0, types);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        // The arrays are needed only for a positive count; a count of 0 with null arrays goes
        // through and attaches nothing. The test comes after the load, so a bad task tag is
        // reported first.
        if (count > 0 && (attachments == nullptr || types == nullptr)) return missing_output();
        return epm_itk::change_chained(*loaded, failed, [&] {
#if WF_RELEASE9
            // The earlier release attaches one object at a time and stops at the first
            // that fails.
            status_t attached = status_t::OK;
            for (int i = 0; attached.ok() && i < count; ++i) attached = loaded->attachObject(attachments[i], types[i]);
            return attached;
#else
            // The whole list goes down in one call here, so what happens to the others when one
            // object fails is decided in attachObjects, not by a loop in this function.
            return loaded->attachObjects(count, attachments, types);
#endif
        });
    });
    return journal.end(result);
}

int EPM_remove_attachments(tag_t task, int count, const tag_t* attachments) {
    CallJournal journal("EPM_remove_attachments", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_integer_in(count);
        JOURNAL_tag_array_in(attachments != nullptr ? count : 0, attachments);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        EPMTask* loaded = nullptr;
        if (!epm_itk::load_as(task, loaded).ok()) return failed();
        EPM_state_e state = EPM_unassigned;
        if (!loaded->state(&state).ok()) return failed();
        // A completed task keeps its attachments. This is tested before the array, so for such a
        // task the caller gets EPM_task_completed even when attachments is null.
        // EPM_add_attachments makes no such test itself.
        if (state == EPM_completed) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_task_completed);
        if (count > 0 && attachments == nullptr) return missing_output();
        return epm_itk::change_chained(*loaded, failed, [&] {
            status_t detached = status_t::OK;
            // Stops at the first object that cannot be detached: if the second of three fails, the
            // third is not tried, and the failed status is what the change returns.
            for (int i = 0; detached.ok() && i < count; ++i) detached = loaded->detachObject(attachments[i]);
            return detached;
        });
    });
    return journal.end(result);
}

// Called with a sub-task, this lists the targets of its process's root task, not those attached to
// the sub-task itself. The same holds for the other target and reference functions below.
int EPM__ask_target_objects(tag_t job_or_task, int* count, tag_t** targets) {
    return ask_root_objects("EPM__ask_target_objects", "target_objects", EPM_target_attachment, job_or_task, count,
                            targets);
}

int EPM__ask_reference_objects(tag_t job_or_task, int* count, tag_t** references) {
    return ask_root_objects("EPM__ask_reference_objects", "reference_objects", EPM_reference_attachment, job_or_task,
                            count, references);
}

int EPM__add_target_objects(tag_t job_or_task, int count, const tag_t* objects) {
    return add_root_objects("EPM__add_target_objects", EPM_target_attachment, job_or_task, count, objects);
}

int EPM__add_reference_objects(tag_t job_or_task, int count, const tag_t* objects) {
    return add_root_objects("EPM__add_reference_objects", EPM_reference_attachment, job_or_task, count, objects);
}

int EPM__remove_target_objects(tag_t job_or_task, int count, const tag_t* objects) {
    return remove_root_objects("EPM__remove_target_objects", job_or_task, count, objects);
}

int EPM__remove_reference_objects(tag_t job_or_task, int count, const tag_t* objects) {
    return remove_root_objects("EPM__remove_reference_objects", job_or_task, count, objects);
}
