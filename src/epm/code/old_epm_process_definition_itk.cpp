// The exported functions over the legacy process definitions: the site's definition file
// kept as the process-wide current file, found by name, and the status names of release
// procedures.

#include "epm/include/old_epm_process_definition_itk.h"

#include <cstring>

#include "epm/code/epm_task_template_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/journal.h"
#include "platform/libsysbase/syslog.h"

namespace {

// The file the legacy functions work on, and the revision it was compiled at (-1: none).
OLD_EPMFile* current_proc_def_file = nullptr;
int loaded_proc_def_revision = -1;

constexpr int kStartAction = 2;
constexpr const char* kCreateStatus = "create-status";

}  // namespace

int EPM_load_process_def_file() {
    return EPM__exported(__FILE__, __LINE__, [] {
        int revision = -1;
        if (!OLD_EPMFile::anchor(&revision)) {
            loaded_proc_def_revision = -1;
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_definition_anchor);
            ERROR_note("old_epm_process_definition_itk", __LINE__, "Unable to find named revision anchor.");
            return static_cast<int>(EPM_no_definition_anchor);
        }
        if (current_proc_def_file == nullptr || revision > loaded_proc_def_revision) {
            if (OLD_EPMFile* latest = OLD_EPMFile::latest()) {
                current_proc_def_file = latest;
                loaded_proc_def_revision = revision;
            }
        }
        return current_proc_def_file != nullptr ? 0 : ERROR_store_ask_last_ifail();
    });
}

int EPM_find_process_def(const char* name, tag_t* process_def) {
    epm_itk::CallJournal journal("EPM_find_process_def", [&] { JOURNAL_string_in(name); });
    epm_itk::clear(process_def);
    // Every way out ends the routine: a refused call is journalled like any other.
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure&) {
        if (process_def == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        if (current_proc_def_file == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_no_definition_file);
        if (EPMTaskDefinition* found = current_proc_def_file->lookupProcess(name)) *process_def = found->objectTag();
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_tag_out("process_task_definition", process_def != nullptr ? *process_def : tag_t{0});
    });
}

int CR_ask_process_def_status_name(tag_t process_def, char* status_name) {
    epm_itk::CallJournal journal("CR_ask_process_def_status_name", [&] { JOURNAL_tag_in(process_def); });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure&) {
        if (status_name == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        status_name[0] = '\0';
        EIMObject* object = nullptr;
        if (PROP_ask_object(process_def, &object) != 0 || object == nullptr)
            return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_tag, "");
        const auto* procedure = dynamic_cast<const EPMTaskDefinition*>(object);
        if (procedure == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_tag, "");
        const OLD_EPMHandler* handler = procedure->findActionHandler(kStartAction, kCreateStatus);
        if (const char* status = handler != nullptr ? handler->firstArgument() : nullptr) {
            // A status name has at most 32 characters; the caller's buffer holds 33.
            std::strncpy(status_name, status, 32);
            status_name[32] = '\0';
        }
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_string_out("status_name", status_name != nullptr ? epm_itk::buffer_text(status_name, 33).c_str() : "");
    });
}
