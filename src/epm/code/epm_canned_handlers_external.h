#pragma once
// "EPM-run-external-command" (the later release only): a site-defined application run for
// the targets of a process, configured by one list of values. The list is read into the
// run record (epm_canned_handlers_external.cpp); then, per target or once for all, the
// data files are written, the stored files of the targets' datasets exported and the
// command run (epm_canned_handlers_external_run.cpp).
//
// The command never meets a shell: the application and each argument line, as the site
// wrote them, are cut into words first, and only then are the property references between
// percent signs expanded inside their word, so that whatever an object's value holds
// reaches the application as one literal argument.
//
// Unlike the unit's other handlers this one stores its failures on the error stack itself
// and answers the first one; it traces each step, as the handlers of subsystem 8 do, when
// ZELK_HANDLERS_DEBUG names it. Internal to the unit.

#if !WF_RELEASE9

#include <cstdio>
#include <string>
#include <vector>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_types.h"

inline constexpr const char* kExternalCommandName = "EPM-run-external-command";

// One call of the handler: the settings of the list, the targets, where the loop stands,
// the data files and the command's last exit status.
struct epm_run_ext_app_data_t {
    int lineNumber = 0;  // 1-based line of the list being read, for messages
    std::string lovName;
    std::vector<tag_t> targets;
    int targetNumber = 0;  // 1-based number of the target being handled
    tag_t current = 0;     // the target being handled, or for a while one of its datasets
    tag_t process = 0;
    EPM__obj_path_find_options_t options{};

    std::vector<std::string> argumentLines;
    std::vector<std::string> configLines;
    std::vector<std::string> dataLines;
    bool callPerTarget = true;
    int exitStatus = 0;  // the last non-zero exit status, 0 until then

    std::string targetPath = "$TARGET.(ItemRevision)";
    std::string application;
    bool applicationGiven = false;
    std::string errorText1;
    std::string errorText2;
    std::string exportPath;
    bool exportUnderRecordedName = false;
    std::string dataPath = ".";

    std::string configFileName;
    std::string dataFileName;
    std::string datasetsFileName;
    std::FILE* configFile = nullptr;
    std::FILE* dataFile = nullptr;
    std::FILE* datasetsFile = nullptr;
};

// A new empty record; null when memory runs out.
epm_run_ext_app_data_t* epm_run_ext_app_init_data();
// Closes the files still open and frees the record (null is allowed).
void epm_run_ext_app_free_data(epm_run_ext_app_data_t* data);

// The settings: the list's lines read into the record. 0 or the stored code.
int epm_run_ext_cmd_process_lov(epm_run_ext_app_data_t& data);
int epm_run_ext_cmd_process_lov_line(epm_run_ext_app_data_t& data, const char* line);
int epm_run_ext_cmd_process_input_option(epm_run_ext_app_data_t& data, const std::string& setting);
// "${NAME}" references replaced by the environment's values; 1058 stored for a variable
// that is unset or empty.
int epm_run_ext_cmd_expand_env_vars(epm_run_ext_app_data_t& data, const std::string& value, std::string& expanded);

// The targets: data files and the command, per target or once for all. 0 or the first
// failure's code.
int epm_run_ext_cmd_process_targets(epm_run_ext_app_data_t& data);

// The text without the blanks and tabs around it; in upper case.
std::string epm_run_ext_trimmed(const std::string& text);
std::string epm_run_ext_upper(std::string text);

// The trace switch of one step, named by the handler.
#define EPM_RUN_EXT_TRACE_SWITCH(name) EPMTraceSwitch name{kExternalCommandName, "epm_canned_handlers"}

#endif  // !WF_RELEASE9
