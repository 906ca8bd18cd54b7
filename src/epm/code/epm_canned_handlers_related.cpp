// "trigger-action-on-related-process-task": one process drives others. The processes
// related to this one through shared objects are found, a named task is looked up in each
// and an action performed on it with a comment. A process whose task is missing or whose
// action is refused is recorded and the others still run.

#include "epm/code/epm_canned_handlers.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"

namespace {

constexpr const char* kName = "trigger-action-on-related-process-task";
// Task paths, actions and template patterns are names of the interface: 32 characters.
constexpr std::size_t kValueWidth = 32;

constexpr const char* kActionArg = "-action=";
constexpr const char* kTaskArg = "-task=";
constexpr const char* kTemplateArg = "-process_template=";
constexpr const char* kCommentArg = "-comment=";
constexpr const char* kKindArg = "-process_type=";

// Which objects of this process are taken (0: the process itself) and how the related
// processes must hold them.
struct ProcessKind {
    const char* name;
    int taken;
    int sought;
    const char* totalTrace;
    const char* itemTrace;
};
constexpr ProcessKind kKinds[] = {
    {"Processes_Referencing_Target_Objects", EPM_target_attachment, EPM_reference_attachment,
     "%s: Total of %d target attachments found\n", "%s: checking target attach %d\n"},
    {"Reference_Object_Processes", EPM_reference_attachment, EPM_target_attachment,
     "%s: Total of %d reference attachments found\n", "%s: checking reference attachment %d\n"},
    {"Processes_Referencing_This_Process", 0, EPM_reference_attachment, nullptr, "%s: checking target attach %d\n"},
};

void usage_lines(const char*) {
    ERROR_lprintf("\t%sTASK\n", kTaskArg);
    ERROR_lprintf("\t%sACTION\n", kActionArg);
    ERROR_lprintf("\t[%sACTION [%sOTHER_ACTION]]\n", "-active=", "-active=");
    ERROR_lprintf("\t[%sWILDCARDED_PROCNAME]\n", kTemplateArg);
    ERROR_lprintf("\t[%sCOMMENT]\n", kCommentArg);
    ERROR_lprintf("\t[%s%s (default)]\n", kKindArg, kKinds[0].name);
    ERROR_lprintf("\t[%s%s]\n", kKindArg, kKinds[2].name);
    ERROR_lprintf("\t[%s%s]\n", kKindArg, kKinds[1].name);
}

// The value after `prefix`, null when the text does not start with it.
const char* value_of(const char* text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return std::strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

// A value cut to the width of a name, with a line that says so.
std::string bounded(const EPMHandlerRun& run, const char* value, const char* what) {
    if (std::strlen(value) <= kValueWidth) return value;
    ERROR_lprintf("%s: invalid %s length: %s\n", run.label(), what, value);
    return std::string(value, kValueWidth);
}

struct Settings {
    int action = EPM_perform_action;
    std::string task;
    std::string pattern;
    std::string comment = kName;
    const ProcessKind* kind = &kKinds[0];
};

// Reads the arguments; false when a bad action or kind ended the run (its answer is then
// the run's status).
bool read_arguments(EPMHandlerRun& run, ZELK_argument_list_s* arguments, Settings& s) {
    while (const char* text = EPM__next_argument(arguments)) {
        if (run.readActive(text)) continue;
        if (const char* value = value_of(text, kActionArg)) {
            const std::string name = bounded(run, value, "action name");
            const int action = handler_action_of_word(name.c_str());
            if (action == 0) {
                ERROR_lprintf("%s: invalid action name: %s\n", run.label(), name.c_str());
                run.defer((": invalid action name: " + name).c_str());
                (void)run.abandon();
                return false;
            }
            s.action = action;
            run.trace("%s: action=%d\n", run.label(), s.action);
        } else if (const char* task = value_of(text, kTaskArg)) {
            s.task = bounded(run, task, "task name");
            run.trace("%s: task_to_trigger=%s\n", run.label(), s.task.c_str());
        } else if (const char* pattern = value_of(text, kTemplateArg)) {
            s.pattern = bounded(run, pattern, "procedure name");
            run.trace("%s: proc_to_trigger=%s\n", run.label(), s.pattern.c_str());
        } else if (const char* comment = value_of(text, kCommentArg)) {
            s.comment = comment;
            run.trace("%s: comment=%s\n", run.label(), s.comment.c_str());
        } else if (const char* kind = value_of(text, kKindArg)) {
            s.kind = nullptr;
            for (const ProcessKind& row : kKinds)
                if (strcasecmp(row.name, kind) == 0) s.kind = &row;
            if (s.kind == nullptr) {
                ERROR_lprintf("%s: invalid job type: %s\n", run.label(), kind);
                run.defer((std::string(": invalid job type: ") + kind).c_str());
                (void)run.abandon();
                return false;
            }
            run.trace("%s: jobtype=%s\n", run.label(), kind);
        } else if (!run.readDepth(text) && !run.readDebug(text)) {
            run.unknownArgument(text);
        }
    }
    return true;
}

// The task of the path in each related process of one object, the action performed on it.
void trigger_related(EPMHandlerRun& run, const Settings& s, tag_t object) {
    int n = 0;
    tag_t* roots = nullptr;
    run.call([&] {
        return find_tasks_by_attachs(run.debug(), run.label(), s.pattern.c_str(), s.kind->sought, object, &n, &roots);
    });
    for (int i = 0; run.status() == 0 && i < n; ++i) {
        tag_t task = 0;
        // A failed lookup stays and ends the run; a missing task is recorded by the lookup.
        run.call([&] { return find_task_in_job(run.debug(), run.label(), roots[i], s.task.c_str(), &task); });
        if (run.status() != 0 || task == 0) continue;
        run.call([&] { return EPM_trigger_action(task, s.action, s.comment.c_str()); });
        // A refused action is recorded and passed over: the next process is handled.
        run.clearStatus();
    }
    SM_free(roots);
}

// The action words of the unit's handlers.
struct ActionWord {
    const char* word;
    int action;
};
constexpr ActionWord kActionWords[] = {
    {"ASSIGN", EPM_assign_action},   {"START", EPM_start_action},     {"PERFORM", EPM_perform_action},
    {"COMPLETE", EPM_complete_action}, {"SUSPEND", EPM_suspend_action}, {"RESUME", EPM_resume_action},
    {"SKIP", EPM_skip_action},       {"ABORT", EPM_abort_action},     {"REFUSE", EPM_refuse_action},
    {"UNDO", EPM_undo_action},       {"REJECT", EPM_reject_action},   {"APPROVE", EPM_approve_action},
    {"PROMOTE", EPM_promote_action}, {"DEMOTE", EPM_demote_action},
};

}  // namespace

int handler_action_of_word(const char* word) {
    for (const ActionWord& entry : kActionWords)
        if (strcasecmp(entry.word, word) == 0) return entry.action;
    return 0;
}

int EPM_trigger_action_on_related_process_task(EPM_action_message_s message) {
    EPMHandlerRun run(kName, message, usage_lines);
    Settings s;
    if (!read_arguments(run, message.arguments, s)) return run.status();
    if (!run.mayWork()) return run.status();

    int n = 0;
    tag_t* objects = nullptr;
    tag_t self = run.job();
    if (s.kind->taken != 0) {
        run.call([&] { return EPM_ask_attachments(run.rootTask(), s.kind->taken, &n, &objects); });
        run.trace(s.kind->totalTrace, run.label(), n);
    } else if (run.status() == 0) {
        n = 1;
    }
    const tag_t* each = s.kind->taken != 0 ? objects : &self;
    for (int i = 0; run.status() == 0 && i < n; ++i) {
        run.trace(s.kind->itemTrace, run.label(), i + 1);
        trigger_related(run, s, each[i]);
    }
    SM_free(objects);
    return run.finish();
}
