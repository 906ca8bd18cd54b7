// The skeleton of the unit's handlers: the label, the common arguments "-active=",
// "-depth=" and "-debug" with the usage text, the recursion guard and the exit that
// replays the deferred errors (see epm_canned_handlers.h).

#include "epm/code/epm_canned_handlers.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "epm/include/epm_itk.h"
#include "platform/libsysbase/syslog.h"

namespace {

constexpr const char* kActive = "-active=";
constexpr const char* kDepth = "-depth=";
constexpr const char* kDebug = "-debug";
constexpr int kDefaultDepth = 1;

static_assert(kHandlerLabelSize >= EPM_DISPLAY_TEXT_SIZE, "an action text fits the run's buffer");

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Exactly one decimal integer, blanks before it allowed, nothing after it; a number out
// of the range of an int is no integer here.
bool read_integer(const char* text, int* value) {
    // An end pointer still at the start means no digits were read, as for an empty value; one
    // short of the terminator means trailing text, so "3x" is refused. errno is cleared first
    // because strtol sets it on overflow but does not reset it on success.
    char* end = nullptr;
    errno = 0;
    const long read = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || read < INT_MIN || read > INT_MAX) return false;
    *value = static_cast<int>(read);
    return true;
}

}  // namespace

// A null own leaves just the two common options; otherwise the handler's own lines come between
// the heading and them.
void print_handler_usage(const char* label, EPMUsageLines own) {
    ERROR_lprintf("USAGE: %s\n", label);
    if (own != nullptr) own(label);
    ERROR_lprintf("\t[%s%d (default)]\n", kDepth, kDefaultDepth);
    ERROR_lprintf("\t[%s (turns on debugging)]\n", kDebug);
}

// Only the exact word matches, and each repetition raises the debug level by one.
bool read_debug_argument(const char* text, const char* label, int* debug, EPMUsageLines usage) {
    if (std::strcmp(text, kDebug) != 0) return false;
    ++*debug;
    print_handler_usage(label, usage);
    return true;
}

// True means the argument was recognised, even if its value was bad. "-depth=2x" defers a step
// error and sets the limit to 1, replacing the value of an earlier valid "-depth=".
bool read_depth_argument(const char* text, const char* label, const char* storingLabel, int debug, int* maxDepth,
                         std::source_location where) {
    if (!starts_with(text, kDepth)) return false;
    if (!read_integer(text + std::strlen(kDepth), maxDepth)) {
        if (debug != 0) ERROR_lprintf("%s: malformatted argument: %s\n", label, text);
        defer_handler_error(storingLabel, debug, kHandlerStepFailed, {label, text}, where);
        *maxDepth = kDefaultDepth;
    }
    if (debug != 0) ERROR_lprintf("%s: max_depth=%d\n", label, *maxDepth);
    return true;
}

// Runs with the same handler name share one counter, so the returned reference must outlive each
// of them. A name seen for the first time starts at 0.
int& handler_recursion_counter(const char* handler) {
    // Kept for the life of the process; the nodes of a map stay where they are.
    static auto* counters = new std::map<std::string, int, std::less<>>();
    return (*counters)[handler != nullptr ? handler : ""];
}

// ---- one run ----

EPMHandlerRun::EPMHandlerRun(const char* handler, const EPM_action_message_s& message, EPMUsageLines usage)
    : usage_(usage), counter_(handler_recursion_counter(handler)) {
    // The bare name serves as the label until the lookups below have succeeded; if one fails, it
    // stays.
    format_handler_label(label_, "%s", handler);
    char task[EPM_NAME_BUFFER_SIZE] = "";
    char procedure[EPM_NAME_BUFFER_SIZE] = "";
    call([&] { return EPM_ask_job(message.task, &job_); });
    call([&] { return EPM_ask_root_task(message.task, &root_); });
    call([&] { return EPM_ask_action_string(message.action, actionText_); });
    call([&] { return EPM_ask_name(message.task, task); });
    call([&] { return EPM_ask_procedure_name(job_, procedure); });
    // The last number counts the runs of this handler already under way, so an outermost run shows
    // (0).
    if (status_ == 0) format_handler_label(label_, "%s(%s:%s.%s)(%d)", handler, procedure, task, actionText_, counter_);
}

// Covers runs that end without finish(); underWay_ keeps the counter from being lowered twice.
EPMHandlerRun::~EPMHandlerRun() {
    if (underWay_) --counter_;
    replay();
}

// One match among several "-active=" arguments is enough, since a later mismatch does not clear
// activeMatched_.
bool EPMHandlerRun::readActive(const char* text) {
    if (!starts_with(text, kActive)) return false;
    activeGiven_ = true;
    if (std::strcmp(text + std::strlen(kActive), actionText_) == 0) activeMatched_ = true;
    trace("%s: active=%d\n", label_, activeMatched_ ? 1 : 0);
    return true;
}

bool EPMHandlerRun::readDepth(const char* text, std::source_location where) {
    return read_depth_argument(text, label_, label_, debug_, &maxDepth_, where);
}

bool EPMHandlerRun::readDebug(const char* text) { return read_debug_argument(text, label_, &debug_, usage_); }

// Leaves status_ alone, so an unknown argument by itself does not make finish() report failure.
void EPMHandlerRun::unknownArgument(const char* text, std::source_location where) {
    defer(text, where);
    print_handler_usage(label_, usage_);
    ERROR_lprintf("%s: Unknown argument >%s< ignored\n", label_, text);
}

// Call this after the arguments are read, as it relies on the depth limit and the active flags.
// With a limit of 1, the first run sees 0 and raises the counter to 1; a nested run of the same
// handler sees 1 and is refused.
bool EPMHandlerRun::mayWork(std::source_location where) {
    if (counter_ >= maxDepth_) {
        replay();
        trace("%s: exceeding maximum recursion depth of %d (infinite loop)\n", label_, maxDepth_);
        trace("%s: Use %s to change maximum level if you know what you're doing\n", label_, kDepth);
        return false;
    }
    ++counter_;
    underWay_ = true;
    if (activeGiven_ && !activeMatched_) {
        defer(format_handler_text(": action >%s< does not match any %s parameter", actionText_, kActive).c_str(), where);
        trace("%s: action >%s< does not match any %s parameter\n", label_, actionText_, kActive);
        // Gives the level back at once and clears the flag, so the destructor does not lower the
        // counter again.
        --counter_;
        underWay_ = false;
        replay();
        return false;
    }
    return true;
}

// Does not lower the counter; the destructor does that if the run was under way.
int EPMHandlerRun::abandon() {
    defer_handler_error(label_, debug_, kHandlerRunFailed, {});
    status_ = kHandlerRunFailed;
    replay();
    return status_;
}

int EPMHandlerRun::finish() {
    // Traced before the status is replaced below, so the log keeps the original code.
    trace("%s: exit status is %d\n", label_, status_);
    if (underWay_) {
        --counter_;
        underWay_ = false;
    }
    // Any failure reaches the caller as kHandlerRunFailed, deferred after the errors of the steps.
    if (status_ != 0) {
        defer_handler_error(label_, debug_, kHandlerRunFailed, {});
        status_ = kHandlerRunFailed;
    }
    replay();
    return status_;
}

void EPMHandlerRun::defer(const char* message, std::source_location where) {
    defer_handler_error(label_, debug_, kHandlerStepFailed, {label_, message}, where);
}

void EPMHandlerRun::trace(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    trace_handler_run_v(debug_, format, args);
    va_end(args);
}
