// What the cross-process and site-command handlers look up and trace: a task of a
// process by name or dotted path, the running processes that hold an object, and one
// log line per object (see epm_canned_handlers.h).

#include "epm/code/epm_canned_handlers.h"

#include <cstring>
#include <string>

#include "epm/code/epm_dropped_errors.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelkcore/workspace_uil.h"
#include "platform/libzelkcore/workspace_wsom.h"

int tags_equal(tag_t a, tag_t b) { return a == b ? 1 : 0; }

// ---- one line per object ----

namespace {

// The workspace-object class, looked up at the first use in the process (whether or not
// that lookup succeeds). The definition outlives a change of the open store and its id
// follows it; the flag goes through the undo buffer, so that rolling back past the lookup
// makes the next call look again.
bool g_wso_class_unread = true;
POMClass* g_wso_class = nullptr;

}  // namespace

int show_wso(tag_t object) {
    constexpr const char* kLabel = "show_wso";
    constexpr int kDebug = 1;
    int status = 0;
    if (g_wso_class_unread) {
        int id = 0;
        guarded_call(&status, kLabel, kDebug, [&] { return POM_class_id_of_class("WorkspaceObject", &id); });
        UNDO_save_bytes(&g_wso_class_unread, sizeof g_wso_class_unread);
        UNDO_save_bytes(&g_wso_class, sizeof g_wso_class);
        g_wso_class_unread = false;
        g_wso_class = status == 0 ? POM_find_class(id) : nullptr;
    }
    if (tags_equal(object, 0) != 0) {
        ERROR_lprintf("show_wso: Can't show info for a NULL_TAG\n");
        return status;
    }
    int cls = 0;
    bool workspace = false;
    const int wsoClass = g_wso_class != nullptr ? g_wso_class->pomId() : 0;
    guarded_call(&status, kLabel, kDebug, [&] { return POM_class_of_instance(object, &cls); });
    guarded_call(&status, kLabel, kDebug, [&] { return POM_is_descendant(wsoClass, cls, &workspace); });
    if (status != 0 || !workspace) {
        char* name = nullptr;
        guarded_call(&status, kLabel, kDebug, [&] { return POM_name_of_class(cls, &name); });
        // The line is ended all the same: callers print their prefix first.
        ERROR_lprintf("show_wso: Instance is not a WorkspaceObject but a >%s<\n", name != nullptr ? name : "");
        SM_free(name);
        return status;
    }
    WSOM_description_t d{};
    char* id = nullptr;
    guarded_call(&status, kLabel, kDebug, [&] { return WSOM_describe(object, &d); });
    guarded_call(&status, kLabel, kDebug, [&] { return WSOM_ask_object_id_string(object, &id); });
    ERROR_lprintf("obj_id=%s", id != nullptr ? id : "");
    if (status == 0) {
        ERROR_lprintf(", name=%s", d.name);
        ERROR_lprintf(", description=%s", d.description);
        ERROR_lprintf(", type=%s", d.type);
        ERROR_lprintf(", owner=%s", d.owner);
        ERROR_lprintf(", owning_group=%s", d.owning_group);
        ERROR_lprintf(", appl=%s", d.appl);
        ERROR_lprintf(", created=%s", d.created);
        ERROR_lprintf(", modified=%s", d.modified);
        ERROR_lprintf(", last_modifying_user=%s", d.last_modifying_user);
        ERROR_lprintf(", release_date=%s", d.release_date);
        ERROR_lprintf(", release_status=%s", d.release_status);
        ERROR_lprintf(", id=%s", d.id);
        ERROR_lprintf(", revision=%d", d.revision);
        ERROR_lprintf(", revision_limit=%d", d.revision_limit);
        ERROR_lprintf(", archive_date=%s", d.archive_date);
        ERROR_lprintf(", backup_date=%s", d.backup_date);
        ERROR_lprintf(", is_frozen=%d", d.is_frozen);
        ERROR_lprintf(", is_reserved=%d", d.is_reserved);
        ERROR_lprintf(", revision_id=%s", d.revision_id);
        ERROR_lprintf(", owning_site=%s", d.owning_site);
    }
    ERROR_lprintf("\n");
    SM_free(id);
    return status;
}

// ---- running processes that hold an object ----

namespace {

constexpr const char* kRelatedEnquiry = "tasks for a given attachment object in core";

// Built at the first use and kept for the session, then only bound again; a dropped
// session cache clears the flag, and so does a rollback past the build (the flag goes
// through the undo buffer).
bool g_related_built = false;

// Declares the enquiry. Processes as creation makes them carry the class's display name
// as their type and no definition name of their own, so both types are taken and the
// pattern is matched on the name of each process's template.
int build_related_enquiry(int debug, const char* label, const char* pattern, int type, tag_t object) {
    const char* q = kRelatedEnquiry;
    const char* const select[] = {"root_task"};
    const char* const jobTypes[] = {UIIL__pom_class_as_uil_string("Job"), "CR Job"};
    const int completed = EPM_completed;
    int status = 0;
    const auto step = [&](auto&& call, std::source_location where = std::source_location::current()) {
        guarded_call(&status, label, debug, call, where);
    };
    step([&] { return POM_enquiry_create(q); });
    step([&] { return POM_enquiry_set_distinct(q, true); });
    step([&] { return POM_enquiry_add_select_attrs(q, "EPMJob", 1, select); });
    step([&] { return POM_enquiry_set_string_value(q, "proc_name_val", 1, &pattern, 1); });
    step([&] { return POM_enquiry_set_string_value(q, "epmjob_type_val", 2, jobTypes, 0); });
    step([&] { return POM_enquiry_set_tag_value(q, "tagval", 1, &object, 1); });
    step([&] { return POM_enquiry_set_int_value(q, "intval", 1, &completed, 0); });
    step([&] { return POM_enquiry_set_int_value(q, "intval2", 1, &type, 1); });
    step([&] {
        return POM_enquiry_set_attr_expr(q, "expr0", "EPMTaskTemplate", "template_name", POM_enquiry_like,
                                         "proc_name_val");
    });
    step([&] { return POM_enquiry_set_attr_expr(q, "expr1", "EPMJob", "object_type", POM_enquiry_in, "epmjob_type_val"); });
    step([&] {
        return POM_enquiry_set_join_expr(q, "join_expr0", "EPMJob", "process_template", POM_enquiry_equal,
                                         "EPMTaskTemplate", "puid");
    });
    step([&] {
        return POM_enquiry_set_join_expr(q, "join_expr1", "EPMJob", "root_task", POM_enquiry_equal, "EPMTask", "puid");
    });
    step([&] {
        return POM_enquiry_set_attr_expr(q, "expr2", "EPMTask", "state_value", POM_enquiry_not_equal, "intval");
    });
    step([&] { return POM_enquiry_set_pseudo_calias(q, "EPMTask", "attachments", "attachement_class"); });
    step([&] { return POM_enquiry_set_pseudo_calias(q, "EPMTask", "attachment_types", "attachement_types_class"); });
    step([&] { return POM_enquiry_set_attr_expr(q, "expr3", "attachement_class", "pval", POM_enquiry_equal, "tagval"); });
    step([&] {
        return POM_enquiry_set_attr_expr(q, "expr4", "attachement_types_class", "pval", POM_enquiry_equal, "intval2");
    });
    step([&] {
        return POM_enquiry_set_join_expr(q, "join_expr2", "attachement_class", "puid", POM_enquiry_equal,
                                         "attachement_types_class", "puid");
    });
    step([&] {
        return POM_enquiry_set_join_expr(q, "join_expr3", "attachement_class", "pseq", POM_enquiry_equal,
                                         "attachement_types_class", "pseq");
    });
    // expr5 and on: each joins the one before it and the next of these with "and".
    const char* const conditions[] = {"join_expr0", "expr1", "join_expr1", "expr2",
                                      "join_expr2", "join_expr3", "expr3", "expr4"};
    std::string previous = "expr0";
    int number = 5;
    for (const char* next : conditions) {
        const std::string name = "expr" + std::to_string(number++);
        step([&] { return POM_enquiry_set_expr(q, name.c_str(), previous.c_str(), POM_enquiry_and, next); });
        previous = name;
    }
    step([&] { return POM_enquiry_set_where_expr(q, previous.c_str()); });
    step([&] { return POM_cache_for_session(&g_related_built); });
    return status;
}

const char* attachment_type_name(int type) {
    switch (type) {
        case EPM_target_attachment: return "EPM_target_attachment";
        case EPM_reference_attachment: return "EPM_reference_attachment";
        default: return "???";
    }
}

}  // namespace

int find_tasks_by_attachs(int debug, const char* label, const char* pattern, int attachmentType, tag_t object,
                          int* count, tag_t** tasks) {
    *count = 0;
    const char* q = kRelatedEnquiry;
    const char* match = pattern != nullptr && pattern[0] != '\0' ? pattern : "*";
    if (debug != 0) {
        ERROR_lprintf("%s: find_tasks_by_attachs: proc_name=>%s<, attachment_type=%d(%s), attachment: ", label, match,
                      attachmentType, attachment_type_name(attachmentType));
        (void)show_wso(object);
    }
    int status = 0;
    if (!g_related_built) {
        status = build_related_enquiry(debug, label, match, attachmentType, object);
        if (status != 0) {
            // A half-built enquiry is no enquiry: the next call builds it again.
            (void)EPM__quietly([&] { return POM_enquiry_delete(q); });
            return status;
        }
        UNDO_save_bytes(&g_related_built, sizeof g_related_built);
        g_related_built = true;
    } else {
        guarded_call(&status, label, debug, [&] { return POM_enquiry_bind_value(q, "proc_name_val", 1, &match); });
        guarded_call(&status, label, debug, [&] { return POM_enquiry_bind_value(q, "tagval", 1, &object); });
        guarded_call(&status, label, debug, [&] { return POM_enquiry_bind_value(q, "intval2", 1, &attachmentType); });
    }
    int rows = 0;
    int cols = 0;
    void*** report = nullptr;
    guarded_call(&status, label, debug, [&] { return POM_enquiry_execute(q, &rows, &cols, &report); });
    if (status != 0) {
        SM_free(report);
        return status;
    }
    if (debug != 0) {
        ERROR_lprintf("%s: find_tasks_by_attachs: found %d matching tasks with attachment: ", label, rows);
        (void)show_wso(object);
    }
    if (rows > 0) {
        auto* found = static_cast<tag_t*>(SM_alloc_persistent(static_cast<std::size_t>(rows) * sizeof(tag_t)));
        guarded_call(&status, label, debug, [&] { return found != nullptr ? 0 : ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error); });
        for (int r = 0; status == 0 && r < rows; ++r) {
            found[r] = *static_cast<const tag_t*>(report[r][0]);
            if (debug == 0) continue;
            tag_t job = 0;
            guarded_call(&status, label, debug, [&] { return EPM_ask_job(found[r], &job); });
            ERROR_lprintf("%s: find_tasks_by_attachs: job %d: ", label, r);
            (void)show_wso(job);
        }
        if (status == 0) {
            *count = rows;
            *tasks = found;
        } else {
            SM_free(found);
        }
    }
    SM_free(report);
    return status;
}

// ---- a task of a process by name or dotted path ----

namespace {

// The search's process-wide state: how deep the calls nest (-1 outside any search, 0 in
// the outermost call) and whether the search found its task. One thread per process.
int g_search_nesting = -1;
bool g_search_found = false;

// The task's name (at most 32 characters) as a guarded call.
void ask_name(int* status, int debug, const char* label, tag_t task, char (&name)[EPM_NAME_BUFFER_SIZE]) {
    name[0] = '\0';
    guarded_call(status, label, debug, [&] { return EPM_ask_name(task, name); });
}

// The task's process and the name of its template.
void ask_procedure(int* status, int debug, const char* label, tag_t task, tag_t* job,
                   char (&procedure)[EPM_NAME_BUFFER_SIZE]) {
    procedure[0] = '\0';
    *job = 0;
    guarded_call(status, label, debug, [&] { return EPM_ask_job(task, job); });
    guarded_call(status, label, debug, [&] { return EPM_ask_procedure_name(*job, procedure); });
}

// The nesting level for the length of one call.
struct Nesting {
    Nesting() { ++g_search_nesting; }
    ~Nesting() { --g_search_nesting; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
};

// The dotted path below `start`, each name looked for below the task found for the one
// before (a name is first compared with that task itself).
int search_path(int debug, const char* label, tag_t start, const char* path, tag_t* found) {
    int status = 0;
    std::string rest = path;
    tag_t task = start;
    for (;;) {
        const std::size_t dot = rest.find('.');
        if (dot == std::string::npos) break;
        const std::string parent = rest.substr(0, dot);
        rest.erase(0, dot + 1);
        if (debug != 0)
            ERROR_lprintf("%s: task name has bin split: child=>%s< parent=>%s< (%d)\n", label, rest.c_str(),
                          parent.c_str(), g_search_nesting);
        char name[EPM_NAME_BUFFER_SIZE];
        ask_name(&status, debug, label, task, name);
        if (status != 0) break;
        if (debug != 0) ERROR_lprintf("%s: task %s\n", label, name);
        if (parent == name) {
            *found = task;
            g_search_found = true;
        } else {
            *found = 0;
            g_search_found = false;
            status = find_task_in_job(debug, label, task, parent.c_str(), found);
        }
        if (status != 0 || !g_search_found) break;
        g_search_found = false;
        task = *found;
        if (debug != 0)
            ERROR_lprintf("%s: parent=>%s< found! now looking for child=>%s< (%d)\n", label, parent.c_str(),
                          rest.c_str(), g_search_nesting);
        status = find_task_in_job(debug, label, task, rest.c_str(), found);
        if (status != 0 || g_search_found) break;
    }
    return status;
}

}  // namespace

int find_task_in_job(int debug, const char* label, tag_t start, const char* name, tag_t* found) {
    const Nesting nesting;
    const bool outermost = g_search_nesting == 0;
    const char* wanted = name != nullptr ? name : "";
    int status = 0;
    char text[EPM_NAME_BUFFER_SIZE];
    if (outermost) {
        g_search_found = false;
        *found = 0;
        if (debug != 0) ERROR_lprintf("%s: searching for subtask %s\n", label, wanted);
        ask_name(&status, debug, label, start, text);
        if (status == 0 && debug != 0) ERROR_lprintf("%s: task %s\n", label, text);
        if (status == 0 && std::strcmp(text, wanted) == 0) {
            *found = start;
            g_search_found = true;
        }
    }
    int n = 0;
    tag_t* subTasks = nullptr;
    if (!g_search_found) guarded_call(&status, label, debug, [&] { return EPM_ask_sub_tasks(start, &n, &subTasks); });
    for (int i = 0; status == 0 && !g_search_found && i < n; ++i) {
        ask_name(&status, debug, label, subTasks[i], text);
        if (status != 0) break;
        if (debug != 0) ERROR_lprintf("%s: subtask %s\n", label, text);
        if (std::strcmp(text, wanted) == 0) {
            *found = subTasks[i];
            g_search_found = true;
        } else {
            status = find_task_in_job(debug, label, subTasks[i], wanted, found);
        }
    }
    SM_free(subTasks);
    if (outermost && status == 0 && !g_search_found) status = search_path(debug, label, start, wanted, found);
    char procedure[EPM_NAME_BUFFER_SIZE];
    tag_t job = 0;
    if (outermost && status == 0 && !g_search_found) {
        *found = 0;
        ask_procedure(&status, debug, label, start, &job, procedure);
        if (status == 0) {
            ERROR_lprintf("%s: task >%s< not found in procedure >%s<\n", label, wanted, procedure);
            const std::string message = std::string(": task >") + wanted + "< not found in procedure >" + procedure + "<";
            defer_handler_error(label, debug, kHandlerStepFailed, {label, message.c_str()});
        }
    }
    if (status == 0 && g_search_found && debug != 0) {
        ask_procedure(&status, debug, label, start, &job, procedure);
        ERROR_lprintf("%s: task >%s< found in procedure >%s< of ", label, wanted, procedure);
        (void)show_wso(job);
    }
    if (status != 0) *found = 0;
    return status;
}
