// The rule handlers that let a task wait for others: "check-condition" compares the
// results of the task's start predecessors with the values its arguments expect, and
// "check-process-completion" holds the task until the processes attached as references
// are complete. Both keep their arguments as ten names and values of 32 characters at
// most, and refuse more, or longer, with a code of their own.

#include "epm/include/epm_handlers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/ebr_canned_br_handlers_internal.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmtask.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

constexpr int kMostArguments = 10;
constexpr std::size_t kFieldLength = 32;

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The argument texts, at most ten, each with a key and a value of at most 32 characters:
// 0, or 33031 (more arguments) or 33020 (with the argument whose key or value is longer)
// stored at severity 3.
int bounded_arguments(ZELK_argument_list_s* list, std::vector<const char*>& texts) {
    if (list != nullptr && list->count > kMostArguments)
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_too_many_rule_arguments);
    for (const char* text = EPM__next_argument(list); text != nullptr; text = EPM__next_argument(list)) {
        const EPMKeyValue split = EPM__split_key_value(text);
        if (split.key.size() > kFieldLength || split.value.size() > kFieldLength)
            return ERROR_store(ERROR_SEVERITY_ERROR, EPM_rule_argument_too_long, text);
        texts.push_back(text);
    }
    return 0;
}

// An or-task lets a differing condition pass once a start predecessor that is no
// condition task has completed. `answer` tells; 0 or the failing read's code.
int or_task_lets_go(EPMTask& task, int count, const tag_t* predecessors, bool* answer, const Failure& failed) {
    *answer = false;
    if (task.askTaskType() != EPM_or_task) return 0;
    for (int i = 0; i < count && !*answer; ++i) {
        EPMTask* predecessor = EPMTask::loadTask(predecessors[i]);
        if (predecessor == nullptr) return failed();
        if (predecessor->askTaskType() == EPM_condition_task) continue;
        int state = 0;
        if (const int code = EPM_ask_state(predecessors[i], &state)) return failed(code);
        *answer = state == EPM_completed;
    }
    return 0;
}

// The exact class name of an object.
int class_name_of(tag_t object, std::string& name) {
    int classId = 0;
    if (const int code = POM_class_of_instance(object, &classId)) return code;
    char* text = nullptr;
    if (const int code = POM_name_of_class(classId, &text)) return code;
    name = text != nullptr ? text : "";
    SM_free(text);
    return 0;
}

// Whether the rule looks at the referenced process: every one without arguments, else
// one whose template a "$TEMPLATE" argument names or whose name a "$PROCESS" argument
// names. 0 or the failing read's code.
int process_selected(tag_t process, const char* templateName, const std::vector<EPMKeyValue>& arguments,
                     bool* selected) {
    *selected = arguments.empty();
    for (const EPMKeyValue& argument : arguments) {
        if (argument.key == "$TEMPLATE" && argument.value == templateName) *selected = true;
    }
    if (*selected) return 0;
    const bool byName = std::any_of(arguments.begin(), arguments.end(),
                                    [](const EPMKeyValue& argument) { return argument.key == "$PROCESS"; });
    if (!byName) return 0;
    char name[33] = "";
    if (const int code = WSOM_ask_name(process, name)) return code;
    for (const EPMKeyValue& argument : arguments) {
        if (argument.key == "$PROCESS" && argument.value == name) *selected = true;
    }
    return 0;
}

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

EPMTask* EPM__committed_root(EPMTask& task) {
    EPMTask* root = task.rootTask();
    return root != nullptr ? EPMTask::loadTask(root->tag()) : nullptr;
}

EPMConditionArgument EPM__read_condition_argument(const char* text) {
    EPMKeyValue split = EPM__split_key_value(text);
    return {std::move(split.key), upper(std::move(split.value))};
}

EPM_decision_e EPM_check_condition(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        const Failure failed(EPM__error_depth());
        std::vector<const char*> texts;
        if (bounded_arguments(message.arguments, texts) != 0) return EPM_nogo;
        std::vector<EPMConditionArgument> conditions;
        for (const char* text : texts) conditions.push_back(EPM__read_condition_argument(text));
        EPMTask* task = EPMTask::loadTask(message.task);
        if (task == nullptr) return EPM_nogo;
        if (conditions.empty()) {
            // Alone, the rule waits for its own task to be decided.
            int result = 2;
            if (!task->getResult(result).ok()) return EPM__refuse(failed);
            return result == 0 || result == 1 ? EPM_go : EPM_nogo;
        }
        int count = 0;
        tag_t* predecessors = nullptr;
        if (!task->askDependencies(&count, &predecessors).ok()) return EPM__refuse(failed);
        const SmFree freePredecessors(predecessors);
        for (int i = 0; i < count; ++i) {
            char name[EPM_NAME_BUFFER_SIZE] = "";
            if (EPM_ask_name(predecessors[i], name) != 0) return EPM__refuse(failed);
            for (const EPMConditionArgument& condition : conditions) {
                if (condition.task != name) continue;
                EPMTask* predecessor = EPMTask::loadTask(predecessors[i]);
                int result = 2;
                if (predecessor == nullptr || !predecessor->getResult(result).ok()) return EPM__refuse(failed);
                if ((result == 0 && condition.value == "FALSE") || (result == 1 && condition.value == "TRUE")) continue;
                bool passes = false;
                if (or_task_lets_go(*task, count, predecessors, &passes, failed) != 0) return EPM_nogo;
                if (!passes) return EPM_nogo;
            }
        }
        return EPM_go;
    });
}

EPM_decision_e EPM_check_process_completion(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        const Failure failed(EPM__error_depth());
        std::vector<const char*> texts;
        if (bounded_arguments(message.arguments, texts) != 0) return EPM_nogo;
        // Keys in any case; values as written.
        std::vector<EPMKeyValue> arguments;
        for (const char* text : texts) {
            EPMKeyValue split = EPM__split_key_value(text);
            split.key = upper(std::move(split.key));
            arguments.push_back(std::move(split));
        }
        tag_t job = 0;
        if (EPM_ask_job(message.task, &job) != 0) return EPM__refuse(failed);
        say("Got job tag \n");
        EPMTask* task = EPMTask::loadTask(message.task);
        if (task == nullptr) return EPM_nogo;
        EPMTask* root = EPM__committed_root(*task);
        if (root == nullptr) return EPM__refuse(failed);
        int count = 0;
        tag_t* references = nullptr;
        if (!root->attachedObjects(EPM_reference_attachment, &count, &references).ok()) return EPM__refuse(failed);
        const SmFree freeReferences(references);
        for (int i = 0; i < count; ++i) {
            std::string cls;
            if (class_name_of(references[i], cls) != 0) return EPM__refuse(failed);
            if (cls != "EPMJob") continue;
            char templateName[EPM_NAME_BUFFER_SIZE] = "";
            if (EPM_ask_procedure_name(references[i], templateName) != 0) return EPM__refuse(failed);
            bool selected = false;
            if (process_selected(references[i], templateName, arguments, &selected) != 0) return EPM__refuse(failed);
            if (!selected) continue;
            // The other process's state as committed: it may have moved on in another session.
            tag_t referencedRoot = 0;
            int state = 0;
            char text[EPM_DISPLAY_TEXT_SIZE] = "";
            if (EPM_ask_root_task(references[i], &referencedRoot) != 0) return EPM__refuse(failed);
            if (EPMTask::loadTask(referencedRoot) == nullptr) return EPM_nogo;
            if (EPM_ask_state(referencedRoot, &state) != 0 || EPM_ask_state_string(state, text) != 0)
                return EPM__refuse(failed);
            std::printf("State string found = <%s>\n ", text);
            // The display text decides: a site whose texts call the state otherwise waits.
            if (std::strcmp(text, "Completed") != 0) {
                say("Reference JOB not complete: This is a condition for NO GO\n");
                return EPM_nogo;
            }
        }
        return EPM_go;
    });
}
