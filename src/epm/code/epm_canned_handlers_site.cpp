// "invoke-system-action" and "invoke-system-rule", and the site-command engine behind
// them: the options of a run, its temporary file and the command's run (see
// epm_canned_handlers_site.h).

#include "epm/code/epm_canned_handlers_site.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_login_cookie.h"
#include "epm/code/epm_site_scope.h"
#include "epm/code/epm_texts.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "platform/codes.h"
#include "platform/libossvc/env.h"
#include "platform/libossvc/process.h"
#include "platform/libossvc/ss_files.h"
#include "platform/libossvc/tempfile.h"
#include "platform/librevrules/cfm.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/preferences.h"

namespace {

constexpr const char* kActionHandler = "invoke-system-action";
constexpr const char* kRuleHandler = "invoke-system-rule";
// One count of runs under way for both handlers: a run nested in either is refused alike.
constexpr const char* kEngineCounter = "invoke_system_handler";

constexpr const char* kSkipPreference = "INVOKE_SYSTEM_HANDLERS_skip_unreadable_objs";
constexpr const char* kSetDefaultVariantCommand = "kmx_set_default_variant_condition_pl";
constexpr const char* kVariantCheckCommand = "kmx_variant_condition_check_pl";
constexpr const char* kFilePrefix = "TM";

int set_default_variant_mode = 0;
#if !WF_RELEASE9
int variant_check_mode = 0;
int nve_check_setting = 0;
#endif

int& site_command_depth() { return handler_recursion_counter(kEngineCounter); }

// The words of a command text (split_command_words). Each word after the program has its
// %NAME% references expanded; the program is resolved by the runner, which expands it the
// same way.
std::vector<std::string> command_words(const std::string& text) {
    std::vector<std::string> words;
    for (EPMCommandWord& word : split_command_words(text)) words.push_back(std::move(word.text));
    for (std::size_t i = 1; i < words.size(); ++i) words[i] = platform::env::expand_percent_names(words[i]);
    return words;
}

// ---- the options ----

// How a row takes its value from the argument: E the text after the option (which ends
// in "="); V the text after the option name, without one "=" right after it; N the text
// after the option unchanged; W the whole argument; none for "-debug".
enum class Value { E, V, N, W, none };

// When a row is taken; an argument of a row that is not taken is dropped.
enum class Gate { always, eitherVariantMode, setDefaultVariantMode, variantCheckMode };

// What a row does beyond keeping its value.
enum class Effect { keep, command, revisionRule, nveCheck, depth, siblings, skipUnreadable, debug };

struct OptionRow {
    const char* option;
    bool whole;  // the argument must equal the option; otherwise it begins with it
    Value value;
    Gate gate;
    Effect effect;
    EPMSiteOption EPMSiteCommandRun::*field;  // where the value is kept; null for none
    const char* trace;                         // with the engine label and the value
};

// Read in this order; the first row that matches takes the argument.
const OptionRow kOptionRows[] = {
    {"-system=", false, Value::E, Gate::always, Effect::command, nullptr, "%s: cmd=%s\n"},
    {"-change_status_on_go=", false, Value::E, Gate::always, Effect::keep, &EPMSiteCommandRun::statusOnGo,
     "%s: status_on_go=%s\n"},
    {"-revision_rule=", false, Value::E, Gate::eitherVariantMode, Effect::revisionRule,
     &EPMSiteCommandRun::revisionRule, "%s: revision_rule=%s\n"},
    {"-variant_condition=", false, Value::E, Gate::setDefaultVariantMode, Effect::keep,
     &EPMSiteCommandRun::variantCondition, "%s: variant_data=%s\n"},
    {"-delimitor=", false, Value::E, Gate::setDefaultVariantMode, Effect::keep, &EPMSiteCommandRun::delimiter,
     "%s: Delimitor=%s\n"},
    {"-qualified_occu_scan_depth=", false, Value::E, Gate::eitherVariantMode, Effect::keep,
     &EPMSiteCommandRun::qualifiedOccurrenceScanDepth, "%s: qualified_occu_scan_depth=%s\n"},
#if !WF_RELEASE9
    {"-nve_check", false, Value::N, Gate::variantCheckMode, Effect::nveCheck, &EPMSiteCommandRun::nveCheck,
     "%s: nve_check=%s\n"},
#endif
    {"-change_status_on_nogo=", false, Value::E, Gate::always, Effect::keep, &EPMSiteCommandRun::statusOnNogo,
     "%s: status_on_nogo=%s\n"},
    {"-change_status_on_nodecision=", false, Value::E, Gate::always, Effect::keep,
     &EPMSiteCommandRun::statusOnNodecision, "%s: status_on_nodec=%s\n"},
    {"-trigger_on_go=", false, Value::E, Gate::always, Effect::keep, &EPMSiteCommandRun::triggerOnGo,
     "%s: trigger_on_go=%s\n"},
    {"-trigger_on_nogo=", false, Value::E, Gate::always, Effect::keep, &EPMSiteCommandRun::triggerOnNogo,
     "%s: trigger_on_nogo=%s\n"},
    {"-trigger_on_nodecision=", false, Value::E, Gate::always, Effect::keep, &EPMSiteCommandRun::triggerOnNodecision,
     "%s: trigger_on_nodec=%s\n"},
    {"-depth=", false, Value::E, Gate::always, Effect::depth, nullptr, nullptr},
    {"-list_sibling_processes", false, Value::V, Gate::always, Effect::siblings, &EPMSiteCommandRun::siblings,
     "%s: write_sister_jobs=%s\n"},
    {"-where_used", false, Value::V, Gate::always, Effect::keep, &EPMSiteCommandRun::whereUsed, "%s: where_used"},
    {"-add_occurrence_notes", false, Value::V, Gate::always, Effect::keep, &EPMSiteCommandRun::occurrenceNotes,
     "%s: add_occ_notes"},
    {"-expand", false, Value::V, Gate::always, Effect::keep, &EPMSiteCommandRun::expand, "%s: expand"},
    {"-signoff", false, Value::V, Gate::always, Effect::keep, &EPMSiteCommandRun::signoff, "%s: signoff_comment"},
    {"-responsible_party", false, Value::V, Gate::always, Effect::keep, &EPMSiteCommandRun::responsibleParty,
     "%s: resp_party_arg"},
    {"-reviewer", false, Value::V, Gate::always, Effect::keep, &EPMSiteCommandRun::reviewer, "%s: reviewer_arg"},
    {"-send_mail", false, Value::V, Gate::always, Effect::keep, &EPMSiteCommandRun::sendMail, "%s: send_mail_arg"},
    {"-initiate_process", false, Value::V, Gate::always, Effect::keep, &EPMSiteCommandRun::initiate,
     "%s: initiate_job_arg"},
    {"-skip_unreadable_objs", true, Value::W, Gate::always, Effect::skipUnreadable, &EPMSiteCommandRun::skipUnreadable,
     nullptr},
    {"-debug", true, Value::none, Gate::always, Effect::debug, nullptr, nullptr},
};

// The usage text after "USAGE: <handler label>": a format and its option per line. It
// names neither "-skip_unreadable_objs" nor the variant options.
struct UsageLine {
    const char* format;
    const char* option;
};
constexpr UsageLine kUsageLines[] = {
    {"\t%sCOMMAND\n", "-system="},
    {"\t[%s[[OLD_STATUS]:[NEW_STATUS]]]\n", "-change_status_on_go="},
    {"\t[%s[[OLD_STATUS]:[NEW_STATUS]]]\n", "-change_status_on_nogo="},
    {"\t[%s[[OLD_STATUS]:[NEW_STATUS]]]\n", "-change_status_on_nodecision="},
    {"\t[%sACTION]\n", "-trigger_on_go="},
    {"\t[%sACTION]\n", "-trigger_on_nogo="},
    {"\t[%sACTION]\n", "-trigger_on_nodecision="},
    {"\t[%s[=ITEMREVTYPE]]\n", "-where_used"},
    {"\t[%s[=ITEMREVTYPE]]\n", "-expand"},
    {"\t[%s[=SIGNOFF_COMMENT]]\n", "-signoff"},
    {"\t[%s[=RESPONSIBLE_PARRTY]]\n", "-responsible_party"},
    {"\t[%s[=REVIEWER]]\n", "-reviewer"},
    {"\t[%s[=USERIDS]]\n", "-send_mail"},
    {"\t[%s]\n", "-initiate_process"},
    {"\t[%s[=WILDCARDED_PROCNAME]\n", "-list_sibling_processes"},
};

void print_usage(const EPMSiteCommandRun& run) {
    ERROR_lprintf("USAGE: %s\n", run.handlerLabel);
    for (const UsageLine& line : kUsageLines) ERROR_lprintf(line.format, line.option);
    ERROR_lprintf("\t[%s%d]\n", "-depth=", 1);
    ERROR_lprintf("\t[%s (adds Occurrence Notes)]\n", "-add_occurrence_notes");
    ERROR_lprintf("\t[%s (turns on debugging)]\n", "-debug");
}

bool taken(Gate gate) {
#if WF_RELEASE9
    // The earlier release knows only the set-default-variant command and takes the variant
    // options whatever the command.
    return gate != Gate::variantCheckMode;
#else
    switch (gate) {
        case Gate::always: return true;
        case Gate::eitherVariantMode: return set_default_variant_mode != 0 || variant_check_mode != 0;
        case Gate::setDefaultVariantMode: return set_default_variant_mode != 0;
        case Gate::variantCheckMode: return variant_check_mode != 0;
    }
    return false;
#endif
}

bool matches(const OptionRow& row, const char* argument) {
    if (row.whole) return std::strcmp(argument, row.option) == 0;
    return std::strncmp(argument, row.option, std::strlen(row.option)) == 0;
}

std::string value_of(const OptionRow& row, const char* argument) {
    const char* after = argument + std::strlen(row.option);
    switch (row.value) {
        case Value::E:
        case Value::N: return after;
        case Value::V: return *after == '=' ? after + 1 : after;
        case Value::W: return argument;
        case Value::none: return {};
    }
    return {};
}

void read_command(EPMSiteCommandRun& run, const std::string& value) {
    // The command replaces everything before it, the unmatched arguments included.
    run.commandText = value;
    run.commandWords = command_words(value);
    if (value == kSetDefaultVariantCommand) {
        set_default_variant_mode = 1;
#if !WF_RELEASE9
    } else if (value == kVariantCheckCommand) {
        variant_check_mode = 1;
#endif
    }
}

// The rule's tag for the document writers. A rule that cannot be found leaves the tag
// null and is no failure of the run; what the search stored goes with it. A failure
// pending from the setup stays pending.
void read_revision_rule(EPMSiteCommandRun& run, const std::string& value) {
    run.revisionRuleTag = 0;
    if (value.empty()) return;
    (void)EPM__quietly([&] { return CFM_find(value.c_str(), &run.revisionRuleTag); });
}

void read_debug(EPMSiteCommandRun& run) {
    ++run.debug;
    *run.callerDebug = run.debug;
    ERROR_lprintf("%s: debug=%d\n", run.engineLabel, run.debug);
    print_usage(run);
}

void read_option(EPMSiteCommandRun& run, const OptionRow& row, const char* argument) {
    std::string value = value_of(row, argument);
    if (row.effect == Effect::siblings && value.empty()) value = "*";
    if (row.field != nullptr) run.*row.field = value;
    switch (row.effect) {
        case Effect::keep:
            break;
        case Effect::command:
            read_command(run, value);
            break;
        case Effect::revisionRule:
            read_revision_rule(run, value);
            break;
        case Effect::nveCheck:
#if !WF_RELEASE9
            nve_check_setting = 1;
#endif
            break;
        case Effect::depth:
            (void)read_depth_argument(argument, run.engineLabel, run.handlerLabel, run.debug, &run.maxDepth);
            return;
        case Effect::siblings:
            run.trace(row.trace, run.engineLabel, value.c_str());
            return;
        case Effect::skipUnreadable:
            run.trace("%s: skip_unreadable_objs=%s\n", run.handlerLabel, argument);
            return;
        case Effect::debug:
            read_debug(run);
            return;
    }
    if (row.value == Value::V) {
        run.trace("%s%s\n", format_handler_text(row.trace, run.engineLabel).c_str(), value.empty() ? "" : ("=" + value).c_str());
    } else {
        run.trace(row.trace, run.engineLabel, value.c_str());
    }
}

// Any other argument goes to the command as one word of its own, exactly as written.
void pass_on(EPMSiteCommandRun& run, const char* argument) {
    run.commandText += " \"";
    run.commandText += argument;
    run.commandText += '"';
    run.commandWords.emplace_back(argument);
}

void read_options(EPMSiteCommandRun& run) {
    while (const char* argument = EPM__next_argument(run.arguments)) {
        const OptionRow* found = nullptr;
        for (const OptionRow& row : kOptionRows) {
            if (!matches(row, argument)) continue;
            found = &row;
            break;
        }
        if (found == nullptr) {
            pass_on(run, argument);
        } else if (taken(found->gate)) {
            read_option(run, *found, argument);
        }
    }
}

// Skip unreadable objects when the site says exactly "YES". The caller's search scope is
// put back on every way out.
void read_skip_preference(EPMSiteCommandRun& run) {
    if (run.status != 0) return;
    const EPMSiteScope scope;
    run.call([&] { return scope.code(); });
    char* value = nullptr;
    run.call([&] { return ask_optional_preference(kSkipPreference, &value); });
    if (value != nullptr && std::strcmp(value, "YES") == 0) run.skipUnreadable = "";
    SM_free(value);
}

// ---- the run ----

void ask_who_runs(EPMSiteCommandRun& run) {
    ask_site_run_identity(&run.status, run.handlerLabel, run.debug, run.task, run.action, run.identity,
                          &run.errorMark);
    run.call([&] { return SA_ask_current_groupmember(&run.groupMember); });
    run.call([&] { return SA_ask_groupmember_user(run.groupMember, &run.user); });
    run.call([&] { return SA_ask_user_identifier(run.user, run.userId); });
    run.call([&] { return SA_ask_groupmember_group(run.groupMember, &run.group); });
    run.call([&] { return SA_ask_group_name(run.group, run.groupName); });
    run.call([&] { return SA_ask_groupmember_role(run.groupMember, &run.role); });
    run.call([&] { return SA_ask_role_name(run.role, run.roleName); });
}

// A run past the recursion guard counts as under way until it returns.
class UnderWay {
public:
    UnderWay() : depth_(site_command_depth()) { ++depth_; }
    ~UnderWay() { --depth_; }
    UnderWay(const UnderWay&) = delete;
    UnderWay& operator=(const UnderWay&) = delete;

private:
    int& depth_;
};

// The new, empty job description file, open for writing. False when it cannot be had,
// with the report made and nothing left behind.
bool create_file(EPMSiteCommandRun& run) {
    errno = 0;
    run.fileName = platform::tempfile::name(nullptr, kFilePrefix);
    if (run.fileName == nullptr) {
        const int error = errno;
        ERROR_lprintf("%s: Cannot obtain temporary file name for job XML file\n", run.engineLabel);
        run.defer(format_handler_text(": Cannot obtain temporary file name for job XML file, errno=%d", error).c_str());
        return false;
    }
    errno = 0;
    run.file = SS_fopen(run.fileName, "w");
    if (run.file == nullptr) {
        const int error = errno;
        ERROR_lprintf("%s: Cannot create temporary job XML file %s\n", run.engineLabel, run.fileName);
        run.defer(format_handler_text(": Cannot create temporary job XML file %s, errno=%d", run.fileName, error).c_str());
        // The name was made as an empty file, so that nobody else is given it.
        (void)::unlink(run.fileName);
        std::free(run.fileName);
        run.fileName = nullptr;
        return false;
    }
    return true;
}

void remove_file(EPMSiteCommandRun& run) {
    if (run.file != nullptr) {
        (void)std::fclose(run.file);
        run.file = nullptr;
    }
    errno = 0;
    if (run.fileName == nullptr || ::unlink(run.fileName) != 0)
        ERROR_lprintf("%s: failed to remove temporary XML file %s \n", run.engineLabel,
                      run.fileName != nullptr ? run.fileName : "NULL");
    std::free(run.fileName);
    run.fileName = nullptr;
}

void trace_outcome(const EPMSiteCommandRun& run) {
    switch (run.outcome) {
        case 1: run.trace("%s: decision is EPM_nogo\n", run.engineLabel); break;
        case 2: run.trace("%s: decision is EPM_undecided\n", run.engineLabel); break;
        case 0: run.trace("%s: decision is EPM_go\n", run.engineLabel); break;
        default: run.trace("%s: decision is %d\n", run.engineLabel, run.outcome); break;
    }
}

int run_engine(EPMSiteCommandRun& run) {
    ask_who_runs(run);
    read_options(run);
    if (!run.skipUnreadable) read_skip_preference(run);
    run.trace("%s: Command is >%s<\n", run.engineLabel, run.commandText.c_str());

    if (site_command_depth() >= run.maxDepth) {
        run.trace("%s: exceeding maximum recursion depth of %d (infinite loop)\n", run.engineLabel, run.maxDepth);
        run.trace("%s: Use %s to change maximum level if you know what you're doing\n", run.engineLabel, "-depth=");
        return kSiteCommandRefused;
    }
    const UnderWay underWay;
    if (run.status == 0) set_login_cookie(run.userId, run.groupName, run.roleName);
    if (!create_file(run)) return kSiteCommandNoFile;

    run.commandText += " -f ";
    run.commandText += run.fileName;
    run.commandWords.emplace_back("-f");
    run.commandWords.emplace_back(run.fileName);
    run.trace("%s: Command is set to >%s<\n", run.engineLabel, run.commandText.c_str());

    write_job_description(run);
    // The runner commits the action's work before the wait and begins it again after, so
    // that no write lock is held while the command runs.
    if (run.status == 0) run.outcome = platform::process::run(run.commandWords, &run.signalled);
    if (run.status == 0) read_site_command_results(run);
    remove_file(run);
    trace_outcome(run);
    return run.outcome;
}

}  // namespace

int ask_optional_preference(const char* name, char** value) {
    return EPM__forgiving(platform::codes::kPrefNotDefined, [&] { return PREF_ask_char_value(name, 0, value); });
}

std::vector<EPMCommandWord> split_command_words(std::string_view text) {
    std::vector<EPMCommandWord> words;
    EPMCommandWord word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            word.quoted = true;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(std::move(word));
            word = EPMCommandWord{};
            inWord = false;
        } else {
            word.text += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

// ---- the record of a run ----

EPMSiteCommandRun::EPMSiteCommandRun(int* callerDebug_, const char* handlerLabel_, tag_t task_, int action_,
                                     ZELK_argument_list_s* arguments_)
    : callerDebug(callerDebug_), handlerLabel(handlerLabel_), task(task_), action(action_), arguments(arguments_) {
    format_handler_label(engineLabel, "%s(%d)", handlerLabel, site_command_depth());
}

EPMSiteCommandRun::~EPMSiteCommandRun() {
    if (file != nullptr) (void)std::fclose(file);
    if (fileName != nullptr) {
        (void)::unlink(fileName);
        std::free(fileName);
    }
}

void EPMSiteCommandRun::defer(const char* message, std::source_location where) {
    defer_handler_error(handlerLabel, debug, kHandlerStepFailed, {engineLabel, message}, where);
}

void EPMSiteCommandRun::trace(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    trace_handler_run_v(debug, format, args);
    va_end(args);
}

void ask_site_run_identity(int* status, const char* label, int debug, tag_t task, int action,
                           EPMSiteRunIdentity& identity, int* errorMark) {
    guarded_call(status, label, debug, [&] { return EPM_ask_job(task, &identity.job); });
    const bool lookingUp = *status == 0;
    guarded_call(status, label, debug, [&] { return EPM_ask_root_task(identity.job, &identity.rootTask); });
    if (lookingUp) *errorMark = EPM__error_depth();
    // The display text may be longer than the run keeps.
    char actionText[EPM_DISPLAY_TEXT_SIZE] = "";
    guarded_call(status, label, debug, [&] { return EPM_ask_action_string(action, actionText); });
    EPM__copy_cut(identity.actionText, sizeof identity.actionText, actionText);
    guarded_call(status, label, debug, [&] { return EPM_ask_name(task, identity.taskName); });
    guarded_call(status, label, debug, [&] { return EPM_ask_procedure_name(identity.job, identity.procedureName); });
}

int invoke_system_handler(int* debug, const char* label, tag_t task, int action, ZELK_argument_list_s* arguments,
                          int* errorMark) {
    EPMSiteCommandRun run(debug, label, task, action, arguments);
    run.errorMark = *errorMark;
    const int outcome = run_engine(run);
    *errorMark = run.errorMark;
    return outcome;
}

bool site_command_set_default_variant_mode() { return set_default_variant_mode != 0; }
void clear_site_command_set_default_variant_mode() { set_default_variant_mode = 0; }
#if WF_RELEASE9
bool site_command_variant_check_mode() { return false; }
bool site_command_nve_check_setting() { return false; }
#else
bool site_command_variant_check_mode() { return variant_check_mode != 0; }
bool site_command_nve_check_setting() { return nve_check_setting != 0; }
#endif

// ---- the two handlers ----

namespace {

// What a handler's run leaves for its decision.
struct SiteHandlerRun {
    EPMHandlerLabel label{};
    int debug = 0;
    int outcome = kSiteCommandNotRun;
    // An error was stored, deferred or replayed since the last root-task lookup: errors
    // the caller had on the stack before the run do not count.
    bool erred = false;
};

void run_site_handler(const char* name, tag_t task, int action, ZELK_argument_list_s* arguments,
                      SiteHandlerRun& run) {
    EPMReplayClaim claim;
    format_handler_label(run.label, "%s", name);
    int status = 0;
    int errorMark = EPM__error_depth();
    EPMSiteRunIdentity identity;
    ask_site_run_identity(&status, run.label, run.debug, task, action, identity, &errorMark);
    if (status == 0)
        format_handler_label(run.label, "%s(%s:%s.%s)", name, identity.procedureName, identity.taskName,
                             identity.actionText);
    run.outcome = invoke_system_handler(&run.debug, run.label, task, action, arguments, &errorMark);
    claim.replay();
    run.erred = EPM__error_depth() > errorMark;
}

}  // namespace

int EPM_invoke_system_action(EPM_action_message_s message) {
    SiteHandlerRun run;
    const int failed = EPM__exported(__FILE__, __LINE__, [&] {
        run_site_handler(kActionHandler, message.task, message.action, message.arguments, run);
        return 0;
    });
    // The failure is not stored: the replayed errors explain it.
    const int result = failed == 0 && run.outcome == 0 && !run.erred ? 0 : EPM_handler_failed_silently;
    if (run.debug != 0) {
        if (result == 0)
            ERROR_lprintf("%s: decision is ITK_ok\n", run.label);
        else
            ERROR_lprintf("%s: decision is %d\n", run.label, result);
    }
    return result;
}

EPM_decision_e EPM_invoke_system_rule_handler(EPM_rule_message_s message) {
    SiteHandlerRun run;
    const int failed = EPM__exported(__FILE__, __LINE__, [&] {
        run_site_handler(kRuleHandler, message.task, message.proposed_action, message.arguments, run);
        return 0;
    });
    EPM_decision_e decision = EPM_nogo;
    if (failed == 0 && run.outcome == 0 && !run.erred) decision = EPM_go;
    if (failed == 0 && run.outcome == kSiteCommandNotRun) decision = EPM_undecided;
    if (run.debug != 0) {
        static constexpr const char* kTraces[] = {"%s: decision is EPM_nogo\n", "%s: decision is EPM_undecided\n",
                                                  "%s: decision is EPM_go\n"};
        ERROR_lprintf(kTraces[decision], run.label);
    }
    return decision;
}
