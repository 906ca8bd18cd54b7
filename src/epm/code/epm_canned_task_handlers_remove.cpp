// "EPM-remove-objects": detaches objects from the process by object paths. A list of
// values names a path per line (lines beginning "$REF" detach references, the others
// targets); a target path and a reference path either name what goes ("remove_...") or
// what stays ("keep_..."), every other target or reference then going.
//
// Objects detached before a later step fails stay detached: detaching them was what the
// handler was asked to do, and nothing the process was meant to keep is lost. The login's
// own access applies; no bypass privilege is taken.

#include "epm/include/epm_handlers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_itk.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/emh.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

constexpr const char* kName = "EPM-remove-objects";

EPMTraceSwitch g_trace{kName, "epm_canned_task_handlers"};

// The calls as the failure report and the trace name them.
constexpr const char* kAskTargets = "EPM__ask_target_objects( tJob, &iTargetsCount, &ptTargets )";
constexpr const char* kAskReferences = "EPM__ask_reference_objects( tJob, &iRefsCount, &ptRefs )";
constexpr const char* kRemoveTargets = "EPM__remove_target_objects( tJob, iObjectsCount, ptObjects )";
constexpr const char* kRemoveReferences = "EPM__remove_reference_objects( tJob, iObjectsCount, ptObjects )";
constexpr const char* kRemoveOneTarget = "EPM__remove_target_objects( tJob, 1, &ptTargets[i] )";
constexpr const char* kRemoveOneReference = "EPM__remove_reference_objects( tJob, 1, &ptRefs[i] )";

struct Lines {
    int count = 0;
    char** lines = nullptr;
    ~Lines() {
        for (int i = 0; i < count; ++i) SM_free(lines[i]);
        SM_free(lines);
    }
};

struct Found {
    int count = 0;
    tag_t* tags = nullptr;
    ~Found() { SM_free(tags); }
    bool holds(tag_t tag) const { return std::find(tags, tags + count, tag) != tags + count; }
};

// A path text the finder may cut (at "~"), copied from the argument.
std::vector<char> editable(const std::string& text) {
    std::vector<char> out(text.begin(), text.end());
    out.push_back('\0');
    return out;
}

// One side of the process: the targets or the references, with the path that picks them.
struct Side {
    int mode = -1;  // -1 no argument, 0 remove what the path finds, 1 keep it
    std::string path;
    const char* processPrefix;  // a path beginning so starts from the process
    const char* askCall;
    const char* removeCall;
    const char* removeOneCall;
    int (*ask)(tag_t, int*, tag_t**);
    int (*remove)(tag_t, int, const tag_t*);

    // A keep argument holds over any remove argument; a later path of the same mode
    // replaces the earlier one.
    void take(int newMode, const char* value) {
        if (newMode == 0 && mode == 1) return;
        mode = newMode;
        path = value;
    }
};

class RemoveRun {
public:
    RemoveRun(EPMTrace& trace, const Failure& failed, tag_t job, EPM__obj_path_find_options_t* options,
              const Side& targets, const Side& references)
        : trace_(trace), failed_(failed), job_(job), options_(options), targets_(targets), references_(references) {}

    // Every line of the list, in order.
    int lov(const char* name) {
        Lines read;
        if (const int code = EPM__lov_read_lov(name, &read.count, &read.lines)) {
            trace_.leave("EPM__lov_read_lov failed");
            return failed_(code);
        }
        trace_.detail("LOV Lines Count = [%d]\n", read.count);
        if (read.count == 0) {
            const std::string text = std::string(name) + " (Empty LOV)";
            EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_lov_not_found, text.c_str());
            trace_.leave("Empty LOV");
            return EPM_lov_not_found;
        }
        for (int i = 0; i < read.count; ++i) trace_.detail("LOV Line [%02d] = [%s]\n", i + 1, read.lines[i]);
        for (int i = 0; i < read.count; ++i) {
            trace_.detail("Processing LOV Line [%02d] = [%s]\n", i + 1, read.lines[i]);
            const bool references = std::strncmp(read.lines[i], "$REF", 4) == 0;
            Found found;
            if (const int code = EPM__obj_find_by_string(1, &job_, read.lines[i], options_, &found.count, &found.tags)) {
                trace_.leave("EPM__obj_find_by_string failed");
                return failed_(code);
            }
            trace_.detail("** Found [%d] objects from path [%s] **\n\n", found.count, read.lines[i]);
            if (found.count == 0) continue;
            const Side& side = references ? references_ : targets_;
            if (const int code = call(side.removeCall, [&] { return side.remove(job_, found.count, found.tags); }))
                return code;
        }
        return 0;
    }

    // The target or reference argument.
    int byPath(const Side& s) {
        if (s.mode < 0) return 0;
        Found attached;
        bool read = false;
        std::vector<tag_t> starts{job_};
        if (std::strncmp(s.path.c_str(), s.processPrefix, std::strlen(s.processPrefix)) != 0) {
            // A relative path starts from each attached object; what could not be read is
            // reported, and the search runs on what was.
            trace_.call(s.askCall);
            const int code = s.ask(job_, &attached.count, &attached.tags);
            if (code != 0) {
                EPM__report_failed_call(code, s.askCall, "epm_canned_task_handlers");
                attached.count = 0;
            }
            read = code == 0;
            starts.assign(attached.tags, attached.tags + attached.count);
        }
        std::vector<char> path = editable(s.path);
        Found found;
        if (const int code = EPM__obj_find_by_string(static_cast<int>(starts.size()), starts.data(), path.data(),
                                                     options_, &found.count, &found.tags)) {
            trace_.leave("EPM__obj_find_by_string failed");
            return failed_(code);
        }
        trace_.detail("** Found [%d] objects from path [%s] **\n\n", found.count, path.data());
        // A path that finds nothing detaches nothing, in either mode.
        if (found.count == 0) return 0;
        if (s.mode == 0) return call(s.removeCall, [&] { return s.remove(job_, found.count, found.tags); });
        if (!read) {
            SM_free(attached.tags);
            attached.tags = nullptr;
            attached.count = 0;
            if (const int code = call(s.askCall, [&] { return s.ask(job_, &attached.count, &attached.tags); }))
                return code;
        }
        for (int i = 0; i < attached.count; ++i) {
            if (found.holds(attached.tags[i])) continue;
            if (const int code = call(s.removeOneCall, [&] { return s.remove(job_, 1, &attached.tags[i]); }))
                return code;
        }
        return 0;
    }

private:
    // Announces a call into the suite, makes it and reports it when it failed; the
    // failure code.
    template <class Call>
    int call(const char* text, Call&& suiteCall, std::source_location where = std::source_location::current()) {
        trace_.call(text, where);
        const int code = suiteCall();
        if (code == 0) return 0;
        EPM__report_failed_call(code, text, "epm_canned_task_handlers", where);
        return failed_(code);
    }

    EPMTrace& trace_;
    const Failure& failed_;
    tag_t job_;
    EPM__obj_path_find_options_t* options_;
    const Side& targets_;
    const Side& references_;
};

struct Options {
    EPM__obj_path_find_options_t record{};
    Options() { (void)EPM__obj_path_find_init_options(&record); }
    ~Options() { SM_free(record.pszRevRule); }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
};

int remove_objects(const EPM_action_message_s& message, const Failure& failed) {
    EPMTrace trace(g_trace, "EPM_remove_objects");
    // One record for the whole run: an option line carries over to the later lines and
    // paths.
    Options options;
    EPMArgumentTexts arguments;
    if (const int code = EPM_args_process_args(message.task, message.arguments, &arguments.count, &arguments.names,
                                               &arguments.values)) {
        trace.leave("EPM_args_process_args failed");
        return failed(code);
    }
    Side targets{-1, "", "$TARGET", kAskTargets, kRemoveTargets, kRemoveOneTarget,
                 EPM__ask_target_objects, EPM__remove_target_objects};
    Side references{-1, "", "$REF", kAskReferences, kRemoveReferences, kRemoveOneReference,
                    EPM__ask_reference_objects, EPM__remove_reference_objects};
    bool haveLov = false;
    std::string lov;
    for (int i = 0; i < arguments.count; ++i) {
        const char* name = arguments.names[i] != nullptr ? arguments.names[i] : "";
        const char* value = arguments.values[i] != nullptr ? arguments.values[i] : "";
        if (std::strcmp(name, "lov") == 0) {
            haveLov = true;
            lov = value;
        } else if (std::strcmp(name, "keep_targets") == 0) {
            targets.take(1, value);
        } else if (std::strcmp(name, "remove_targets") == 0) {
            targets.take(0, value);
        } else if (std::strcmp(name, "keep_refs") == 0) {
            references.take(1, value);
        } else if (std::strcmp(name, "remove_refs") == 0) {
            references.take(0, value);
        } else {
            ERROR_store(ERROR_SEVERITY_WRONG_ARGUMENT_NAME, EPM_rule_argument_unknown, name);
            ERROR_lprintf("EPM-remove-objects: Unknown argument [%s]\n", name);
            trace.leave("Unknown argument");
            return EPM_rule_argument_unknown;
        }
    }
    trace.detail("Keep Targets = [%d], Target Path = [%s]\n", targets.mode,
                 targets.mode < 0 ? "NULL" : targets.path.c_str());
    trace.detail("Keep Refs    = [%d], Ref    Path = [%s]\n", references.mode,
                 references.mode < 0 ? "NULL" : references.path.c_str());
    trace.detail("Lov Name = [%s]\n", haveLov ? lov.c_str() : "NULL");
    if (!haveLov && targets.mode < 0 && references.mode < 0) {
        ERROR_store(ERROR_SEVERITY_ERROR, EPM_rule_argument_missing);
        ERROR_lprintf("EPM-remove-objects: Missing required argument [see documentation for usage]\n");
        trace.leave("Missing argument");
        return EPM_rule_argument_missing;
    }
    tag_t job = 0;
    if (const int code = EPM_ask_job(message.task, &job)) {
        trace.leave("EPM_ask_job failed");
        return EPM__store_step_failure(failed(code));
    }
    RemoveRun run(trace, failed, job, &options.record, targets, references);
    if (haveLov) {
        if (const int code = run.lov(lov.c_str())) return code;
    }
    if (const int code = run.byPath(targets)) return code;
    return run.byPath(references);
}

}  // namespace

int EPM_remove_objects(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const Failure& failed) { return remove_objects(message, failed); });
}
