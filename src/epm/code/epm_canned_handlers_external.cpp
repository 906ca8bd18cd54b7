// "EPM-run-external-command": the handler's entry and its settings. Its one argument
// "-lov=" names a list of values whose lines "KIND~VALUE" give the command's arguments
// (ARG), the lines of its configuration file (CFG), requests for data (DATA) and the
// settings (INPUT NAME=VALUE); "${NAME}" in a value is the environment's variable. A list
// that names no application is refused before anything is written or run.

#include "epm/code/epm_canned_handlers_external.h"

#if !WF_RELEASE9

#include <new>
#include <string>

#include "epm/code/epm_canned_handlers.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "platform/libbaseclasses/cstrings.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libossvc/env.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/emh.h"

namespace {

// Turns the handler's argument into a filled run record and hands that record on to the run. The
// entry allocates the record, the list named by the argument is read into it line by line, and the
// path it then holds is resolved from the process to the targets. A line is split into kind and
// value, its environment references are expanded, and only then is the value stored or read as a
// setting. The steps share nothing but the record, and a non-zero code from one skips those after
// it, except for freeing the record.
constexpr int kUnknownArgument = 33020;
constexpr int kMissingArgument = 33032;
constexpr int kEmptyList = 54003;
constexpr int kMissingVariable = 1058;

EPM_RUN_EXT_TRACE_SWITCH(g_handler_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_init_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_free_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_lov_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_line_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_input_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_env_trace);

// The record with the run's settings, or a stored code: the arguments name the list, the
// list is read, and it names the application.
int read_settings(epm_run_ext_app_data_t& data, const EPM_action_message_s& message, EPMTrace& trace) {
    // Holds the split names and values for the whole function, as the loop below reads them
    // through raw pointers.
    EPMArgumentTexts arguments;
    if (const int code = EPM_args_process_args(message.task, message.arguments, &arguments.count, &arguments.names,
                                               &arguments.values))
        return code;
    // Kept apart from the name itself, so "-lov=" with an empty value counts as given and goes on
    // to the list lookup. When the argument comes twice, the last name wins.
    bool listGiven = false;
    for (int i = 0; i < arguments.count; ++i) {
        const char* name = arguments.names[i] != nullptr ? arguments.names[i] : "";
        trace.detail("Argument [%s] = [%s]\n", name, arguments.values[i] != nullptr ? arguments.values[i] : "");
        if (std::string(name) != "lov") {
            EMH_store_error_s1(ERROR_SEVERITY_WRONG_ARGUMENT_NAME, kUnknownArgument, name);
            ERROR_lprintf("%s: Unknown argument [%s]\n", kExternalCommandName, name);
            trace.leave(" Unknown argument ");
            return kUnknownArgument;
        }
        data.lovName = arguments.values[i] != nullptr ? arguments.values[i] : "";
        listGiven = true;
    }
    if (!listGiven) {
        EMH_store_error(ERROR_SEVERITY_ERROR, kMissingArgument);
        ERROR_lprintf("%s: Missing required argument '-lov=<lov_name>' [see documentation for usage]\n",
                      kExternalCommandName);
        trace.leave(" Missing required args ");
        return kMissingArgument;
    }
    // The process must be known before the run: it is the start object of the target search and
    // part of the data files' names.
    if (const int code = EPM_ask_job(message.task, &data.process)) return EPM__store_step_failure(code);
    if (const int code = epm_run_ext_cmd_process_lov(data)) return code;
    // Without an application there is no command to run: nothing is written or run.
    if (!data.applicationGiven || data.application.empty()) {
        const std::string text = "APPLICATION (LOV '" + data.lovName + "')";
        EMH_store_error_s1(ERROR_SEVERITY_ERROR, kMissingArgument, text.c_str());
        ERROR_lprintf("%s: Missing required option 'INPUT~APPLICATION=<command>' in LOV '%s'\n", kExternalCommandName,
                      data.lovName.c_str());
        trace.leave(" Missing APPLICATION ");
        return kMissingArgument;
    }
    return 0;
}

}  // namespace

std::string epm_run_ext_trimmed(const std::string& text) {
    // The trimming works on a writable buffer, so it gets a copy, and the returned string is built
    // while that copy still exists.
    std::string copy = text;
    return trim_blanks(copy.data());
}

std::string epm_run_ext_upper(std::string text) {
    STRNG_to_upper(text.data());
    return text;
}

epm_run_ext_app_data_t* epm_run_ext_app_init_data() {
    EPMTrace trace(g_init_trace, "epm_run_ext_app_init_data");
    // Running out of memory gives null here instead of an exception, which the handler turns into
    // a stored error.
    return new (std::nothrow) epm_run_ext_app_data_t;
}

void epm_run_ext_app_free_data(epm_run_ext_app_data_t* data) {
    EPMTrace trace(g_free_trace, "epm_run_ext_app_free_data");
    if (data == nullptr) return;
    // The run sets a file's pointer back to null once it has closed it, so a file is not closed
    // twice here.
    for (std::FILE* file : {data->configFile, data->dataFile, data->datasetsFile})
        if (file != nullptr) (void)std::fclose(file);
    // The options hold this text as a plain pointer, which deleting the record would not free.
    SM_free(data->options.pszRevRule);
    delete data;
}

int epm_run_ext_cmd_process_lov(epm_run_ext_app_data_t& data) {
    EPMTrace trace(g_lov_trace, "epm_run_ext_cmd_process_lov");
    int count = 0;
    char** lines = nullptr;
    if (const int code = EPM__lov_read_lov(data.lovName.c_str(), &count, &lines)) return code;
    int result = 0;
    // An empty list is a failure of its own; the loops below then do nothing and the array is
    // still released.
    if (count == 0) {
        const std::string text = data.lovName + " (Empty LOV)";
        result = EMH_store_error_s1(ERROR_SEVERITY_ERROR, kEmptyList, text.c_str());
    }
    // Stops at the first line that fails. The line number is set before the line is handled,
    // because the messages of the steps below take it from the record.
    for (int i = 0; i < count && result == 0; ++i) {
        data.lineNumber = i + 1;
        trace.detail("LOV line %d: [%s]\n", data.lineNumber, lines[i]);
        result = epm_run_ext_cmd_process_lov_line(data, lines[i]);
    }
    // Frees all the lines, also those not reached after a failure.
    for (int i = 0; i < count; ++i) SM_free(lines[i]);
    SM_free(lines);
    return result;
}

int epm_run_ext_cmd_process_lov_line(epm_run_ext_app_data_t& data, const char* line) {
    EPMTrace trace(g_line_trace, "epm_run_ext_cmd_process_lov_line");
    const std::string text = line != nullptr ? line : "";
    // Only the first "~" separates, so a value may hold more of them: "DATA~DATASETS=*~*~*" gives
    // the kind DATA and the value "DATASETS=*~*~*". A line without one is skipped silently, before
    // its variables are looked up.
    const std::size_t tilde = text.find('~');
    if (tilde == std::string::npos) return 0;
    const std::string kind = epm_run_ext_upper(epm_run_ext_trimmed(text.substr(0, tilde)));
    std::string value;
    // Expansion comes before the kind is looked at, so an unset variable fails the call even on a
    // line whose kind is unknown.
    if (const int code = epm_run_ext_cmd_expand_env_vars(data, epm_run_ext_trimmed(text.substr(tilde + 1)), value))
        return code;
    if (kind == "ARG") {
        data.argumentLines.push_back(value);
    } else if (kind == "CFG") {
        data.configLines.push_back(value);
    } else if (kind == "INPUT") {
        return epm_run_ext_cmd_process_input_option(data, value);
    } else if (kind == "DATA") {
        data.dataLines.push_back(value);
    } else {
        // An unknown kind is only logged; the reading goes on with the next line.
        ERROR_lprintf("%s: Unknown CFG Option '%s' used in LOV '%s' line %d\n", kExternalCommandName, kind.c_str(),
                      data.lovName.c_str(), data.lineNumber);
    }
    return 0;
}

int epm_run_ext_cmd_process_input_option(epm_run_ext_app_data_t& data, const std::string& setting) {
    EPMTrace trace(g_input_trace, "epm_run_ext_cmd_process_input_option");
    // The first "=" separates: "application = run --mode=fast" gives the name APPLICATION and the
    // value "run --mode=fast". A setting without "=" is ignored. A text setting given twice keeps
    // the last value.
    const std::size_t equals = setting.find('=');
    if (equals == std::string::npos) return 0;
    const std::string name = epm_run_ext_upper(epm_run_ext_trimmed(setting.substr(0, equals)));
    const std::string value = epm_run_ext_trimmed(setting.substr(equals + 1));
    trace.detail("INPUT [%s] = [%s]\n", name.c_str(), value.c_str());
    if (name == "TARGET") {
        data.targetPath = value;
    } else if (name == "APPLICATION") {
        data.application = value;
        data.applicationGiven = true;
    } else if (name == "CALLPERTARGET") {
        // Any value that the list of "off" words holds, the empty one among them.
        if (std::string("0|FALSE|NO|OFF").find(epm_run_ext_upper(value)) != std::string::npos)
            data.callPerTarget = false;
    } else if (name == "ERRORMSG1") {
        data.errorText1 = value;
    } else if (name == "ERRORMSG2") {
        data.errorText2 = value;
    } else if (name == "EXPORTPATH") {
        data.exportPath = value;
    } else if (name == "EXPORTORIGFILE") {
        // Naming the option is enough; its value is not looked at.
        data.exportUnderRecordedName = true;
    } else if (name == "DATAPATH") {
        data.dataPath = value;
    } else {
        ERROR_lprintf("%s: Unknown INPUT Option '%s' used in LOV '%s' line %d\n", kExternalCommandName, name.c_str(),
                      data.lovName.c_str(), data.lineNumber);
    }
    return 0;
}

// Copies literal text and variable values in turn, with `at` just past the last reference handled.
// For "${HOME}/bin" the brace closes at 6, the name is the 4 characters from 2, and the copying
// resumes at 7 with "/bin". A value put in is not scanned again, so a "${" inside it stays as
// text.
int epm_run_ext_cmd_expand_env_vars(epm_run_ext_app_data_t& data, const std::string& value, std::string& expanded) {
    EPMTrace trace(g_env_trace, "epm_run_ext_cmd_expand_env_vars");
    expanded.clear();
    std::size_t at = 0;
    while (at < value.size()) {
        const std::size_t open = value.find("${", at);
        const std::size_t close = open == std::string::npos ? open : value.find('}', open + 2);
        // Without a further "${", or with one that is not closed, the rest is literal and is added
        // after the loop.
        if (close == std::string::npos) break;
        expanded += value.substr(at, open - at);
        const std::string name = value.substr(open + 2, close - open - 2);
        const char* variable = SS_getenv(name.c_str());
        // An empty variable counts as missing. The caller gets the code and drops the partly
        // expanded text.
        if (variable == nullptr || *variable == '\0') {
            const std::string text =
                name + " (In LOV '" + data.lovName + "', line " + std::to_string(data.lineNumber) + ")";
            EMH_store_error_s1(ERROR_SEVERITY_ERROR, kMissingVariable, text.c_str());
            ERROR_lprintf("%s: ERROR: Environment variable '%s' not found.  See LOV '%s', line %d!\n",
                          kExternalCommandName, name.c_str(), data.lovName.c_str(), data.lineNumber);
            trace.leave(" Environment variable not found ");
            return kMissingVariable;
        }
        trace.detail("${%s} = [%s]\n", name.c_str(), variable);
        expanded += variable;
        at = close + 1;
    }
    if (at < value.size()) expanded += value.substr(at);
    return 0;
}

int EPM_run_external_command(EPM_action_message_s message) {
    EPMTrace trace(g_handler_trace, "EPM_run_external_command");
    epm_run_ext_app_data_t* data = epm_run_ext_app_init_data();
    // No record exists yet, so there is nothing to free on this way out.
    if (data == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, 1023);
    (void)EPM__obj_path_find_init_options(&data->options);
    int result = read_settings(*data, message, trace);
    if (result == 0) {
        // The finder takes a writable, null-terminated text, so the path is copied into a buffer
        // of its own.
        std::vector<char> path(data->targetPath.begin(), data->targetPath.end());
        path.push_back('\0');
        int count = 0;
        tag_t* targets = nullptr;
        result = EPM__obj_find_by_string(1, &data->process, path.data(), &data->options, &count, &targets);
        // The targets are copied into the record, so the finder's array can be freed at once,
        // whatever the result.
        if (targets != nullptr) data->targets.assign(targets, targets + count);
        SM_free(targets);
        trace.detail("%d target(s) found by [%s]\n", count, data->targetPath.c_str());
    }
    // An empty target list is no failure: with one call per target nothing runs, with one call for
    // all the command still runs once.
    if (result == 0) result = epm_run_ext_cmd_process_targets(*data);
    epm_run_ext_app_free_data(data);
    return result;
}

#endif  // !WF_RELEASE9
