// The runtime properties of the task types. Each method finds its task from the property
// and answers 0 or the code of the failure; the class's property initialiser, method
// maps and registration are the persistent-class pattern's.

#include "epm/include/epmtask.h"

#include <cstdarg>

#include "epm/include/epmaction.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmtasktemplate.h"

namespace {

// Every method of the table reads the property tag first; the outputs follow.
template <class Work>
int on_task(METHOD_message_s* message, Work&& work) {
    return EPMTask::onObjectOfMessage(message,
                                      [&](EPMTask& task, const EPMFailureScope& scope) { return work(task, scope); });
}

// A task is secured when its template's perform action holds the handler
// "require-authentication": a plain perform then needs the user's password.
int ask_secure_task(METHOD_message_s* message, va_list arguments) {
    (void)va_arg(arguments, tag_t);
    bool* secure = va_arg(arguments, bool*);
    *secure = false;
    return on_task(message, [&](EPMTask& task, const EPMFailureScope& scope) {
        EPMTaskTemplate* taskTemplate = nullptr;
        if (!task.getTaskTemplate(taskTemplate).ok() || taskTemplate == nullptr) return scope.failureCode();
        EPMAction* perform = nullptr;
        if (!taskTemplate->getAction(EPM_perform_action, &perform).ok()) return scope.failureCode();
        if (perform == nullptr) return 0;
        EPMHandler* handler = nullptr;
        if (!taskTemplate->findFirstActionHandler(perform, String("require-authentication"), &handler).ok())
            return scope.failureCode();
        *secure = handler != nullptr;
        return 0;
    });
}

constexpr PROPUTILS_method_s kSecureTaskMethods[] = {{"PROP_ask_value_logical", &ask_secure_task, nullptr}, {}};

}  // namespace

// {name, methods, kind, value type, maximum}.
const PROPUTILS_prop_row_s EPMTask::kPropertyRows[1] = {
    {"secure_task", kSecureTaskMethods, 5, 6, 1},
};

// Debugging entries that callers outside the engine may still name; they print nothing.
void EPMTask::dumpTaskTree() {}

void EPMTask::dumpTask(int /*depth*/) {}
