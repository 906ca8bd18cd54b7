// The runtime properties of the process type: the tasks, whether the process runs tasks
// side by side, the project's due date and status, and the parent processes. Each method
// finds its process from the property and answers 0 or the code of the failure; values
// handed out are new persistent arrays and texts that the caller frees.

#include "epm/include/epmjob.h"

#include <cstdarg>

#include "epm/include/epm_errors.h"
#include "epm/include/epmtasktemplate.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/clock_functions.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"

namespace {

// Every method of the table reads the property tag first; the outputs follow.
template <class Work>
int on_job(METHOD_message_s* message, Work&& work) {
    return EPMJob::onObjectOfMessage(message, [&](EPMJob& job, const EPMFailureScope& scope) { return work(job, scope); });
}

// The legacy process definition has no value for a process made from a template.
int ask_process_definition(METHOD_message_s* /*message*/, va_list /*arguments*/) { return 0; }

int ask_all_tasks(METHOD_message_s* message, va_list arguments) {
    const auto out = EPM__prop_list_output<tag_t>(arguments);
    return on_job(message, [&](EPMJob& job, const EPMFailureScope& scope) {
        return scope.resultCode(job.allTasks(out.n, out.values));
    });
}

// True when the template of some task starts more than one task after it.
int ask_is_parallel_process(METHOD_message_s* message, va_list arguments) {
    bool* parallel = EPM__prop_output<bool>(arguments);
    *parallel = false;
    return on_job(message, [&](EPMJob& job, const EPMFailureScope& scope) {
        Collection* tasks = job.allTasks();
        if (tasks == nullptr) return scope.failureCode();
        int code = 0;
        for (int i = 0; code == 0 && !*parallel && i < tasks->size(); ++i) {
            Tag made;
            if (!static_cast<EPMTask*>(tasks->at(i))->getTaskTemplate(made).ok()) {
                code = scope.failureCode();
                break;
            }
            int n = 0;
            tag_t* successors = nullptr;
            code = AOM_ask_value_tags(made, "successors", &n, &successors);
            SM_free(successors);
            if (code == 0 && n > 1) *parallel = true;
        }
        delete tasks;
        return code;
    });
}

#if !WF_RELEASE9
// The due date of the process is its root task's.
int ask_due_date_project(METHOD_message_s* message, va_list arguments) {
    date_s* value = EPM__prop_output<date_s>(arguments);
    return on_job(message, [&](EPMJob& job, const EPMFailureScope& scope) {
        EPMTask* root = job.rootTask();
        if (root == nullptr) return scope.failureCode();
        date_s due{};
        bool unset = true;
        if (!root->dueDate(&due, &unset).ok()) return scope.failureCode();
        // A process without a due date leaves the caller's value as it was.
        if (!unset) *value = due;
        return 0;
    });
}

int set_due_date_project(METHOD_message_s* message, va_list arguments) {
    const date_s value = EPM__prop_input<date_s>(arguments);
    return on_job(message, [&](EPMJob& job, const EPMFailureScope& scope) {
        EPMTask* root = job.rootTask();
        if (root == nullptr) return scope.failureCode();
        date_s due{};
        bool unset = true;
        if (!root->dueDate(&due, &unset).ok()) return scope.failureCode();
        // The same date again changes nothing.
        if (!unset && CLOCK_compare_dates(due, value) == 0) return 0;
        const bool tookLock = !root->isLocked();
        if (tookLock && !root->lock(0).ok()) return scope.failureCode();
        status_t result = root->dueDateProject(value);
        if (result.ok()) result = root->save();
        result = EPM__end_own_change(*root, tookLock, result);
        return scope.resultCode(result);
    });
}

int ask_project_status(METHOD_message_s* message, va_list arguments) {
    char** value = EPM__prop_output<char*>(arguments);
    return on_job(message, [&](EPMJob& job, const EPMFailureScope& scope) {
        EPMTask* root = job.rootTask();
        if (root == nullptr) return 0;
        String status;
        if (!root->getProjectStatus(status).ok()) return scope.failureCode();
        char* copy = SM_string_copy_persistent(status.c_str());
        if (copy == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        *value = copy;
        return 0;
    });
}

int ask_parent_processes(METHOD_message_s* message, va_list arguments) {
    const auto out = EPM__prop_list_output<tag_t>(arguments);
    return on_job(message, [&](EPMJob& job, const EPMFailureScope& scope) {
        return scope.resultCode(job.getAllParentprocess(out.n, out.values));
    });
}
#endif

constexpr PROPUTILS_method_s kProcessDefinitionMethods[] = {{"PROP_ask_value_tag", &ask_process_definition, nullptr}, {}};
constexpr PROPUTILS_method_s kAllTasksMethods[] = {{"PROP_ask_value_tags", &ask_all_tasks, nullptr}, {}};
constexpr PROPUTILS_method_s kParallelMethods[] = {{"PROP_ask_value_logical", &ask_is_parallel_process, nullptr}, {}};
#if !WF_RELEASE9
constexpr PROPUTILS_method_s kDueDateMethods[] = {{"PROP_ask_value_date", &ask_due_date_project, nullptr},
                                                  {"PROP_set_value_date", &set_due_date_project, nullptr},
                                                  {}};
constexpr PROPUTILS_method_s kProjectStatusMethods[] = {{"PROP_ask_value_string", &ask_project_status, nullptr}, {}};
constexpr PROPUTILS_method_s kParentProcessMethods[] = {{"PROP_ask_value_tags", &ask_parent_processes, nullptr}, {}};
#endif

}  // namespace

// {name, methods, kind, value type, maximum}. The project status is declared as a tag
// list although its method answers a text: clients rely on the row as it stands.
#if WF_RELEASE9
const PROPUTILS_prop_row_s EPMJob::kPropertyRows[3] = {
#else
const PROPUTILS_prop_row_s EPMJob::kPropertyRows[6] = {
#endif
    {"process_definition", kProcessDefinitionMethods, 5, 10, 1},
    {"all_tasks", kAllTasksMethods, 5, 10, -1},
    {"is_parallel_process", kParallelMethods, 5, 6, 1},
#if !WF_RELEASE9
    {"due_date_project", kDueDateMethods, 4, 2, 0},
    {"project_status", kProjectStatusMethods, 4, 10, -1},
    {"epm_parentprocess", kParentProcessMethods, 5, 10, -1},
#endif
};
