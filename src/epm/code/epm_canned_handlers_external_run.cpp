// "EPM-run-external-command": the targets. For each target, or once for all, the data
// files the application reads are written (the configuration file of the "CFG" lines,
// the datasets file with one line per stored file of the targets' datasets, exported when
// the list names an export path, and the data file with the property lines of a second
// list), then the command runs and is waited for. A non-zero exit status becomes 33268
// with the site's own texts.
//
// Property references between percent signs are expanded for the current object: a
// property's display value, the data files' names, the login user, the last exit status,
// or the values of objects found by a path. An expansion never fails. Data files are
// never deleted: the site's application owns them once written.

#include "epm/code/epm_canned_handlers_external.h"

#if !WF_RELEASE9

#include <optional>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/include/epm_handler_utils.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/cstrings.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libossvc/process.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

constexpr int kCannotOpen = 1074;
constexpr int kCommandFailed = 33268;
constexpr int kNoSuchReferenceType = 9083;
constexpr int kExportFailed = 14030;
constexpr int kExportTargetExists = 14100;
constexpr int kExportNotNeeded = 1072;
constexpr const char* kUnit = "epm_canned_handlers";

EPM_RUN_EXT_TRACE_SWITCH(g_targets_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_names_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_data_files_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_config_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_datasets_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_refs_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_ref_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_export_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_lovdata_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_run_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_args_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_expand_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_property_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_path_trace);
EPM_RUN_EXT_TRACE_SWITCH(g_user_trace);

// The reports of badly written lines of a data list come once in the life of the process:
// the first data list read switches them off.
bool g_report_data_list_lines = true;

bool holds(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The parts of a text cut at a separator, each without its blanks.
std::vector<std::string> split(const std::string& text, const char* separator) {
    const EPMListParts parts(text.c_str(), separator);
    return std::vector<std::string>(parts.parts, parts.parts + parts.count);
}

// The objects a path finds from one start object, with fresh options; a failure is the
// finder's stored code.
int find_objects(tag_t start, const std::string& path, std::vector<tag_t>& found) {
    EPM__obj_path_find_options_t options{};
    (void)EPM__obj_path_find_init_options(&options);
    std::vector<char> text(path.begin(), path.end());
    text.push_back('\0');
    int count = 0;
    tag_t* objects = nullptr;
    const int code = EPM__obj_find_by_string(1, &start, text.data(), &options, &count, &objects);
    SM_free(options.pszRevRule);
    found.assign(objects, objects + (objects != nullptr ? count : 0));
    SM_free(objects);
    return code;
}

// The object's display value of the property; none when it cannot be read.
std::string display_value(tag_t object, const std::string& property) {
    return EPM__quietly([&] {
        char* value = nullptr;
        (void)EPM__get_property_display_value(object, property.c_str(), &value);
        std::string text = value != nullptr ? value : "";
        SM_free(value);
        return text;
    });
}

// The login user, asked once in the life of the process.
struct LoginUser {
    tag_t tag = 0;
    std::string name;
};
const LoginUser& login_user() {
    static std::optional<LoginUser> user;
    if (!user) {
        LoginUser asked;
        char* name = nullptr;
        // A login the store failed to read is none for this call only: the next asks again.
        static const LoginUser none{};
        if (EPM__quietly([&] { return POM_get_user(&name, &asked.tag); }) != 0) return none;
        asked.name = name != nullptr ? name : "";
        SM_free(name);
        user = asked;
    }
    return *user;
}

void log_unknown_option(const epm_run_ext_app_data_t& data, const std::string& reference) {
    ERROR_lprintf("%s: Unknown option '%s'.  See LOV '%s', line %d!\n", kExternalCommandName, reference.c_str(),
                  data.lovName.c_str(), data.lineNumber);
}

std::string expand_line(epm_run_ext_app_data_t& data, const std::string& text, tag_t object = 0);

// ---- one reference ----

std::string user_prop_from_path(const std::string& path, const std::string& name) {
    EPMTrace trace(g_user_trace, "epm_run_ext_cmd_get_user_prop_from_path");
    const std::string kind = epm_run_ext_upper(path);
    return EPM__quietly([&] {
        std::string value;
        if (kind == "PERSON") {
            tag_t person = 0;
            char* attribute = nullptr;
            if (SA_ask_user_person(login_user().tag, &person) == 0 &&
                SA_ask_person_attr(person, name.c_str(), &attribute) == 0 && attribute != nullptr)
                value = attribute;
            SM_free(attribute);
        } else if (kind == "GROUP") {
            char* groupName = nullptr;
            tag_t group = 0;
            if (POM_ask_group(&groupName, &group) == 0) value = display_value(group, name);
            SM_free(groupName);
        }
        return value;
    });
}

std::string prop_from_path(tag_t object, const std::string& path, const std::string& name) {
    EPMTrace trace(g_path_trace, "epm_run_ext_cmd_get_prop_from_path");
    int count = 0;
    tag_t* found = nullptr;
    (void)EPM__quietly(
        [&] { return EPM__obj_find_by_strings(1, &object, "*.", path.c_str(), nullptr, nullptr, &count, &found); });
    std::string joined;
    for (int i = 0; i < count; ++i) joined += (i > 0 ? "," : "") + display_value(found[i], name);
    SM_free(found);
    return joined;
}

std::string get_property(epm_run_ext_app_data_t& data, const std::string& reference, tag_t object) {
    EPMTrace trace(g_property_trace, "epm_run_ext_cmd_get_property");
    trace.detail("Reference [%s]\n", reference.c_str());
    if (reference.empty()) return "%";
    const std::size_t firstDot = reference.find('.');
    if (firstDot == std::string::npos) {
        if (reference[0] != '$') return display_value(object, reference);
        if (holds(reference, "CONFIG_FILE")) return data.configFileName;
        if (holds(reference, "DATASET_FILE")) return data.datasetsFileName;
        if (holds(reference, "DATA_FILE")) return data.dataFileName;
        if (holds(reference, "USER")) return login_user().name;
        if (holds(reference, "SYSTEM_ERROR")) return std::to_string(data.exitStatus);
        log_unknown_option(data, reference);
        return "";
    }
    // PREFIX.NAME or PREFIX.PATH.NAME. A prefix with "$" names the object, otherwise the
    // reference's own object is meant.
    const std::size_t lastDot = reference.rfind('.');
    const std::string prefix = reference.substr(0, firstDot);
    const std::string name = reference.substr(lastDot + 1);
    const std::string path = lastDot > firstDot ? reference.substr(firstDot + 1, lastDot - firstDot - 1) : "";
    if (holds(prefix, "$")) {
        if (holds(prefix, "TARGET")) {
            object = data.current;
        } else if (holds(prefix, "PROCESS")) {
            object = data.process;
        } else if (holds(prefix, "USER")) {
            return path.empty() ? display_value(login_user().tag, name) : user_prop_from_path(path, name);
        } else {
            log_unknown_option(data, reference);
            return "";
        }
    }
    return path.empty() ? display_value(object, name) : prop_from_path(object, path, name);
}

// The text with every reference between percent signs replaced by its value for the
// object (the current object when none is given): the pieces between the percent signs
// alternate between literal text and references.
std::string expand_line(epm_run_ext_app_data_t& data, const std::string& text, tag_t object) {
    EPMTrace trace(g_expand_trace, "epm_run_ext_cmd_expand_line");
    if (object == 0) object = data.current;
    std::string expanded;
    std::size_t start = 0;
    for (bool reference = false;; reference = !reference) {
        const std::size_t percent = text.find('%', start);
        const std::string piece =
            text.substr(start, percent == std::string::npos ? std::string::npos : percent - start);
        expanded += reference ? get_property(data, epm_run_ext_trimmed(piece), object) : piece;
        if (percent == std::string::npos) break;
        start = percent + 1;
    }
    trace.detail("[%s] -> [%s]\n", text.c_str(), expanded.c_str());
    return expanded;
}

// ---- the data files ----

int cannot_open(const char* kind, const std::string& name) {
    const std::string text = "'" + name + "' for writing!";
    EMH_store_error_s1(ERROR_SEVERITY_ERROR, kCannotOpen, text.c_str());
    ERROR_lprintf("%s: ERROR: Cannot open %s file '%s' for writing!\n", kExternalCommandName, kind, name.c_str());
    return kCannotOpen;
}

// Opens one of the record's files; 0 or 1074 stored.
int open_file(std::FILE*& file, const std::string& name, const char* mode, const char* kind) {
    file = std::fopen(name.c_str(), mode);
    return file != nullptr ? 0 : cannot_open(kind, name);
}

// Closes one of the record's files: a file whose lines did not all reach the disk is a
// failure as much as one that could not be opened, since the application would read it
// as complete.
int close_file(std::FILE*& file, const std::string& name, const char* kind) {
    const bool written = std::ferror(file) == 0;
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    return written && closed ? 0 : cannot_open(kind, name);
}

void write_line(std::FILE* file, const std::string& line) { (void)std::fprintf(file, "%s\n", line.c_str()); }

int build_data_file_names(epm_run_ext_app_data_t& data) {
    EPMTrace trace(g_names_trace, "epm_run_ext_cmd_build_data_file_names");
    char* text = nullptr;
    if (const int code = POM_tag_to_string(data.process, &text)) return EPM__store_step_failure(code);
    std::string base = data.dataPath + "/" + (text != nullptr ? text : "");
    SM_free(text);
    if (data.callPerTarget) base += "_" + std::to_string(data.targetNumber);
    data.configFileName = base + "_config.txt";
    data.dataFileName = base + "_data.txt";
    data.datasetsFileName = base + "_datasets.txt";
    trace.detail("Data files [%s], [%s], [%s]\n", data.configFileName.c_str(), data.dataFileName.c_str(),
                 data.datasetsFileName.c_str());
    return 0;
}

int write_config_file(epm_run_ext_app_data_t& data) {
    EPMTrace trace(g_config_trace, "epm_run_ext_cmd_write_config_file");
    if (const int code = open_file(data.configFile, data.configFileName, "w", "configuration")) return code;
    for (const std::string& line : data.configLines) write_line(data.configFile, expand_line(data, line));
    return close_file(data.configFile, data.configFileName, "configuration");
}

// The file of one dataset reference, exported into the export path; `shown` becomes what
// the datasets line says of it. The reports of a failed call go to the system log.
int dataset_export_ref(epm_run_ext_app_data_t& data, tag_t reference, std::string& shown) {
    EPMTrace trace(g_export_trace, "epm_run_ext_cmd_dataset_export_ref");
    if (data.exportPath.empty()) {
        shown = "NO EXPORT PATH SPECIFIED";
        return 0;
    }
    char volumePath[SS_MAXPATHLEN + 1] = "";
    int result = IMF_ask_file_pathname(reference, SS_WNT_MACHINE, volumePath);
    if (result != 0)
        EPM__report_failed_call(result, "IMF_ask_file_pathname( tRef, SS_WNT_MACHINE, szVolFileName )", kUnit);
    std::string name;
    if (data.exportUnderRecordedName) {
        char recorded[SS_MAXPATHLEN + 1] = "";
        result = IMF_ask_original_file_name(reference, recorded);
        if (result != 0) EPM__report_failed_call(result, "IMF_ask_original_file_name ( tRef, szOrigFileName)", kUnit);
        name = recorded;
    } else {
        const std::string path = volumePath;
        const std::size_t slash = path.find_last_of("/\\");
        name = slash == std::string::npos ? "" : path.substr(slash + 1);
    }
    // A recorded name is whatever the file was called where it came from: the exported
    // file stays in the export path all the same.
    name = file_name_in_folder(name);
    if (name.empty()) {
        shown = "NO EXPORT NAME";
        ERROR_lprintf("%s: ERROR: Could not get reference file name!  Please test with handler debug.",
                      kExternalCommandName);
        return result;
    }
    const std::string target = data.exportPath + "/" + name;
    shown = target;
    // Only what this export stored can explain its failure; what lay on the stack before
    // belongs to others.
    int before = 0;
    (void)ERROR_store_ask(&before, nullptr, nullptr, nullptr);
    const auto cause = [before] {
        int n = 0;
        const int* codes = nullptr;
        (void)ERROR_store_ask(&n, nullptr, &codes, nullptr);
        return n > before && codes != nullptr ? codes[n - 1] : 0;
    };
    result = IMF_export_file(reference, target.c_str());
    if (result != 0) EPM__report_failed_call(result, "IMF_export_file ( tRef, pszExportedFileName )", kUnit);
    if (result == kExportFailed) {
        EMH_clear_last_error(kExportFailed);
        result = cause();
    }
    if (result != 0 && result != kExportTargetExists && result != kExportNotNeeded)
        return EPM__store_step_failure(result);
    if (result == kExportTargetExists) {
        ERROR_lprintf("%s: Could not export to file '%s'.\n", kExternalCommandName, target.c_str());
        ERROR_lprintf("                          The file already exists.\n");
    }
    while (result == kExportTargetExists || result == kExportNotNeeded) {
        EMH_clear_last_error(result);
        result = cause();
    }
    return result;
}

int dataset_process_ref(epm_run_ext_app_data_t& data, tag_t dataset, tag_t reference, const std::string& relation,
                        const std::string& filter) {
    EPMTrace trace(g_ref_trace, "epm_run_ext_cmd_dataset_process_ref");
    int classId = 0;
    char* className = nullptr;
    if (const int code = POM_class_of_instance(reference, &classId)) return EPM__store_step_failure(code);
    if (const int code = POM_name_of_class(classId, &className)) return EPM__store_step_failure(code);
    const bool file = className != nullptr && std::string(className) == "ZelkFile";
    SM_free(className);
    if (!file) return 0;
    const tag_t target = data.current;
    const std::string item = expand_line(data, "%item.item_id%~%item_revision_id%");
    data.current = dataset;
    const std::string described = expand_line(data, "%object_type%~%object_name%~%TAG%");
    std::string exported;
    const int result = dataset_export_ref(data, reference, exported);
    (void)std::fprintf(data.datasetsFile, "%s~%s~%s~%s~%s\n", item.c_str(), relation.c_str(), described.c_str(),
                       filter.c_str(), exported.c_str());
    data.current = target;
    return result;
}

int dataset_process_refs(epm_run_ext_app_data_t& data, tag_t dataset, const std::string& relation,
                         const std::string& filter) {
    EPMTrace trace(g_refs_trace, "epm_run_ext_cmd_dataset_process_refs");
    char* id = nullptr;
    if (const int code = WSOM_ask_object_id_string(dataset, &id)) return EPM__store_step_failure(code);
    trace.detail("Dataset [%s], references [%s]\n", id != nullptr ? id : "", filter.c_str());
    SM_free(id);
    int count = 0;
    tag_t* references = nullptr;
    if (const int code = EPM__get_dataset_refs(dataset, filter.c_str(), &count, &references)) {
        // A dataset whose type has no reference of that type simply has none to give.
        if (code != kNoSuchReferenceType) return code;
        EMH_clear_last_error(kNoSuchReferenceType);
        return 0;
    }
    int result = 0;
    for (int i = 0; i < count && result == 0; ++i)
        result = dataset_process_ref(data, dataset, references[i], relation, filter);
    SM_free(references);
    return result;
}

// A datasets request "...=RELATIONS~DATASET TYPES~REFERENCE TYPES": one line per stored
// file of the datasets that the relations reach from the current target.
int write_dataset_file(epm_run_ext_app_data_t& data, const std::string& line) {
    EPMTrace trace(g_datasets_trace, "epm_run_ext_cmd_write_dataset_file");
    std::string relations = "*";
    std::string datasetTypes = "(Dataset)";
    std::string referenceTypes = "*";
    if (const std::size_t equals = line.find('='); equals != std::string::npos) {
        const std::vector<std::string> fields = split(epm_run_ext_trimmed(line.substr(equals + 1)), "~");
        if (!fields.empty() && fields.size() <= 3) {
            relations = fields[0];
            if (fields.size() > 1) datasetTypes = fields[1];
            if (fields.size() > 2) referenceTypes = fields[2];
        }
    }
    for (std::string* field : {&relations, &datasetTypes, &referenceTypes})
        if (field->empty()) *field = "*";
    const std::vector<std::string> filters =
        referenceTypes == "*" ? std::vector<std::string>{"*"} : split(referenceTypes, ",");
    for (const std::string& relation : split(relations, ",")) {
        std::vector<tag_t> datasets;
        if (const int code = find_objects(data.current, "*." + relation + "." + datasetTypes, datasets)) return code;
        for (const tag_t dataset : datasets)
            for (const std::string& filter : filters)
                if (const int code = dataset_process_refs(data, dataset, relation, filter)) return code;
    }
    return 0;
}

void report_data_list_line(const std::string& line, const std::string& problem) {
    if (!g_report_data_list_lines) return;
    ERROR_lprintf("%s: DATA~LOV: Ignoring LOV line '%s'\n", kExternalCommandName, line.c_str());
    ERROR_lprintf("%s", problem.c_str());
    ERROR_lprintf("  Correct usage for LOV <lov_name> used in DATA~LOV=<lov_name> is...\n");
    ERROR_lprintf("    %s:<object_path1>\n", "OBJECT");
    ERROR_lprintf("    %s:<%%formatted_string1%%>\n", "PROP");
    ERROR_lprintf("    %s:<object_path2>\n", "OBJECT");
    ERROR_lprintf("    %s:<%%formatted_string2%%>\n", "PROP");
    ERROR_lprintf("    ...\n");
}

// The lines of a second list: "OBJECT:<path>" selects objects, "PROP:<text>" writes the
// text expanded once per object selected (for the current target before any selection).
int write_lovdata_lines(epm_run_ext_app_data_t& data, const std::string& list, int count, char** lines) {
    std::optional<std::vector<tag_t>> selected;
    for (int i = 0; i < count; ++i) {
        const std::string line = lines[i];
        const int number = i + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            report_data_list_line(line, "  Wrong format in LOV '" + list + "', line " + std::to_string(number) + "\n");
            continue;
        }
        const std::string key = epm_run_ext_upper(line.substr(0, colon));
        const std::string value = line.substr(colon + 1);
        if (key == "PROP") {
            if (!selected) {
                write_line(data.dataFile, expand_line(data, value));
            } else {
                for (const tag_t object : *selected) write_line(data.dataFile, expand_line(data, value, object));
            }
        } else if (key == "OBJECT") {
            const std::size_t dot = value.find('.');
            const std::string part = value.substr(0, dot);
            tag_t start = data.current;
            std::string path = value;
            if (holds(part, "$")) {
                const bool target = holds(part, "TARGET");
                if (dot == std::string::npos || (!target && !holds(part, "PROCESS"))) {
                    ERROR_lprintf("%s: DATA~LOV: Ignoring LOV line '%s'.\n", kExternalCommandName, line.c_str());
                    ERROR_lprintf("  Unknown option '%s' in LOV '%s', line %d.\n", part.c_str(), list.c_str(), number);
                    ERROR_lprintf("  Available options are '$%s' or '$%s'.\n", "TARGET", "PROCESS");
                    continue;
                }
                start = target ? data.current : data.process;
                path = value.substr(dot + 1);
            }
            selected.emplace();
            if (const int code = find_objects(start, path, *selected)) return code;
        } else {
            report_data_list_line(line, "  Unknown option '" + key + "' in LOV '" + list + "', line " +
                                            std::to_string(number) + "\n");
        }
    }
    return 0;
}

int write_lovdata_file(epm_run_ext_app_data_t& data, const std::string& line) {
    EPMTrace trace(g_lovdata_trace, "epm_run_ext_cmd_write_lovdata_file");
    const std::size_t equals = line.find('=');
    const std::string list = equals == std::string::npos ? "" : epm_run_ext_trimmed(line.substr(equals + 1));
    if (list.empty()) return 0;
    int count = 0;
    char** lines = nullptr;
    int result = EPM__lov_read_lov(list.c_str(), &count, &lines);
    if (result == 0) result = write_lovdata_lines(data, list, count, lines);
    for (int i = 0; i < count; ++i) SM_free(lines[i]);
    SM_free(lines);
    g_report_data_list_lines = false;
    return result;
}

int write_data_files(epm_run_ext_app_data_t& data) {
    EPMTrace trace(g_data_files_trace, "epm_run_ext_cmd_write_data_files");
    if (!data.configLines.empty()) {
        if (const int code = write_config_file(data)) return code;
    }
    // One call for all targets gathers the lines of every target in one file.
    const char* mode = data.callPerTarget || data.targetNumber == 1 ? "w" : "a";
    int result = 0;
    for (std::size_t i = 0; i < data.dataLines.size() && result == 0; ++i) {
        const std::string& line = data.dataLines[i];
        if (holds(line, "DATASETS")) {
            result = open_file(data.datasetsFile, data.datasetsFileName, mode, "datasets");
            if (result == 0) {
                result = write_dataset_file(data, line);
                const int closed = close_file(data.datasetsFile, data.datasetsFileName, "datasets");
                if (result == 0) result = closed;
            }
        }
        if (result == 0 && holds(line, "LOV")) {
            result = open_file(data.dataFile, data.dataFileName, mode, "data");
            if (result == 0) {
                result = write_lovdata_file(data, line);
                const int closed = close_file(data.dataFile, data.dataFileName, "data");
                if (result == 0) result = closed;
            }
        }
    }
    return result;
}

// ---- the command ----

// The application's words, then each argument line's, as the site wrote them; the
// references are expanded inside their word, so a value is one argument whatever it
// holds. A word whose expansion is empty is dropped, as a command line would drop it,
// unless the site quoted it.
std::vector<std::string> build_args(epm_run_ext_app_data_t& data) {
    EPMTrace trace(g_args_trace, "epm_run_ext_cmd_build_args");
    std::vector<std::string> argv;
    const auto add = [&](const std::string& text) {
        for (const EPMCommandWord& word : split_command_words(text)) {
            std::string expanded = expand_line(data, word.text);
            if (!expanded.empty() || word.quoted) argv.push_back(std::move(expanded));
        }
    };
    add(data.application);
    for (const std::string& line : data.argumentLines) add(line);
    for (std::size_t i = 0; i < argv.size(); ++i)
        trace.detail("argv[%d] = [%s]\n", static_cast<int>(i), argv[i].c_str());
    return argv;
}

int run_command(epm_run_ext_app_data_t& data) {
    EPMTrace trace(g_run_trace, "epm_run_ext_cmd_run_command");
    int storeCode = 0;
    const int status = platform::process::run(build_args(data), nullptr, &storeCode);
    // The store could not keep the action's work across the wait or take it up after it:
    // the program's status says nothing then (it may well have exited 0), and the action
    // can only fail, with the store's code as stored.
    if (storeCode != 0) return storeCode;
    if (status == 0) return 0;
    data.exitStatus = status;
    if (!data.errorText1.empty()) {
        EMH_store_error_s1(ERROR_SEVERITY_ERROR, kCommandFailed, expand_line(data, data.errorText1).c_str());
        if (!data.errorText2.empty())
            EMH_store_error_s1(ERROR_SEVERITY_ERROR, kCommandFailed, expand_line(data, data.errorText2).c_str());
    } else {
        const std::string text =
            "External Command \"" + data.application + "\" returned error code " + std::to_string(status);
        ERROR_lprintf("%s: %s\n", kExternalCommandName, text.c_str());
        EMH_store_error_s1(ERROR_SEVERITY_ERROR, kCommandFailed, text.c_str());
    }
    trace.leave(" Command failed ");
    return kCommandFailed;
}

}  // namespace

int epm_run_ext_cmd_process_targets(epm_run_ext_app_data_t& data) {
    EPMTrace trace(g_targets_trace, "epm_run_ext_cmd_process_targets");
    int result = 0;
    for (std::size_t i = 0; i < data.targets.size() && result == 0; ++i) {
        data.current = data.targets[i];
        data.targetNumber = static_cast<int>(i) + 1;
        if (data.callPerTarget || data.targetNumber == 1) result = build_data_file_names(data);
        if (result == 0) result = write_data_files(data);
        if (result == 0 && data.callPerTarget) result = run_command(data);
    }
    // One call for all targets runs once, even without targets, on complete files only.
    if (result == 0 && !data.callPerTarget) result = run_command(data);
    return result;
}

#endif  // !WF_RELEASE9
