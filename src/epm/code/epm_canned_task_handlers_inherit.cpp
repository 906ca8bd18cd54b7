// "inherit" copies the targets, references or signoffs of a related task (the root, the
// calling or the previous task) to the handler's own task; "system" runs a command line
// of the template through the command interpreter.

#include "epm/include/epm_handlers.h"

#include <cctype>
#include <cstring>
#include <string>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epmtask.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libossvc/process.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

enum InheritSource { kRootTask = 1, kCallingTask = 2, kPreviousTask = 3 };

constexpr std::size_t kMostSourceLength = 16;
constexpr std::size_t kLeastKindLength = 2;
constexpr std::size_t kMostKindLength = 10;

void log_invalid(const char* argument) { ERROR_lprintf("Invalid inheritance arguments: %s\n", argument); }

// Only a few characters of an argument decide: the first of the source word and the second
// of the kind word ("$TARGET", "$REFERENCE", and a signoff word with an S there). Every
// failed check is written to the system log; the checks after a missing ":" or an unknown
// kind have nothing left to read.
int epm_parse_inherit_argument(const char* argument, int* source, int* type) {
    const char* colon = std::strchr(argument, ':');
    if (colon == nullptr || static_cast<std::size_t>(colon - argument) > kMostSourceLength) {
        log_invalid(argument);
        return EPM_unknown_data_token;
    }
    int result = 0;
    const char* kind = colon + 1;
    const std::size_t kindLength = std::strlen(kind);
    if (kindLength < kLeastKindLength || kindLength > kMostKindLength) {
        log_invalid(argument);
        result = EPM_unknown_data_token;
    }
    switch (std::toupper(static_cast<unsigned char>(argument[0]))) {
        case 'R': *source = kRootTask; break;
        case 'C': *source = kCallingTask; break;
        case 'P': *source = kPreviousTask; break;
        default:
            log_invalid(argument);
            result = EPM_unknown_data_token;
    }
    switch (kindLength < 2 ? '\0' : std::toupper(static_cast<unsigned char>(kind[1]))) {
        case 'T': *type = EPM_target_attachment; break;
        case 'R': *type = EPM_reference_attachment; break;
        case 'S': *type = EPM_signoff_attachment; break;
        default:
            log_invalid(argument);
            return EPM_unknown_data_token;
    }
    return result;
}

EPMTask* source_task(EPMTask& task, int source) {
    switch (source) {
        case kRootTask: return task.rootTask();
        case kCallingTask: return task.callingTask();
        default: return task.previousTask();
    }
}

// Copies the source task's attachments of one type to `task`. An object the task holds
// already is passed over before the attach: a target it holds would be in a process for
// the task itself. A source whose attachments cannot be read fails the copy with the
// read's code: a copy that silently did nothing would let the task start without the
// objects its template promised it.
int epm_inherit_attachments(EPMTask& task, int source, int type, const Failure& failed) {
    EPMTask* from = source_task(task, source);
    if (from == nullptr) return EPM_inherit_source_task_missing;
    int n = 0;
    int* types = nullptr;
    tag_t* objects = nullptr;
    if (!from->attachedObjects(&n, &types, &objects).ok()) return failed();
    const SmFree freeTypes(types);
    const SmFree freeObjects(objects);
    for (int i = 0; i < n; ++i) {
        if (types[i] != type) continue;
        int held = 0;
        if (task.isAttachedObject(objects[i], &held)) continue;
        if (task.attachObject(objects[i], type).ok()) continue;
        if (ERROR_store_ask_last_ifail() == EPM_already_attached) {
            ERROR_store_forget_last_error();
            continue;
        }
        return failed();
    }
    return 0;
}

}  // namespace

int EPM_inherit(EPM_action_message_s message) {
    return EPM__exported(__FILE__, __LINE__, [&]() -> int {
        const Failure failed(EPM__error_depth());
        EPMTask* task = EPMTask::loadTask(message.task);
        if (task == nullptr) return failed();
        int result = 0;
        for (const char* argument = EPM__next_argument(message.arguments); argument != nullptr;
             argument = EPM__next_argument(message.arguments)) {
            int source = 0;
            int type = 0;
            if (const int code = epm_parse_inherit_argument(argument, &source, &type)) return code;
            const int code = epm_inherit_attachments(*task, source, type, failed);
            if (result == 0) result = code;
        }
        return result;
    });
}

int EPM_system(EPM_action_message_s message) {
    return EPM__exported(__FILE__, __LINE__, [&]() -> int {
        const char* command = EPM__next_argument(message.arguments);
        if (command == nullptr) return 0;
        // The site's text goes to the interpreter as written: no engine data is spliced in.
        platform::process::CommandLine line;
        line.text(command);
        int storeCode = 0;
        const int status = platform::process::run_shell(line, &storeCode);
        // The command's status is only noted; but a store that could not keep the action's
        // work for the wait, or take it up after it, has nothing left for the handlers
        // after this one to build on: the handler fails with the store's code, as stored.
        if (storeCode != 0) return storeCode;
        if (status != 0) ERROR_lprintf("system: the command ended with status %d: %s\n", status, command);
        return 0;
    });
}
