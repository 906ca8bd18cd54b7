// The release-level access module: the registration of the application "RLM" and the id
// and code that let the engine act as it.

#include "epm/include/rlm.h"

#include <cstring>

#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/epm_texts.h"
#include "epm/include/epm_errors.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libmessages/group_rel_proc.h"
#include "platform/libobjstore/journal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/workspace_wsom.h"

namespace {

// The application's credentials, as the installation declared the application with them.
constexpr const char* kApplicationName = "RLM";
constexpr const char* kApplicationPassword = "quaxFlimPlex";

// Set once the registration of this process succeeded. It goes through the undo buffer,
// so that rolling back past the registration makes the next call register again.
unsigned char registered = 0;

// Release procedures are configured per group; the procedure name fills a buffer of 33.
constexpr int kGroupScope = 3;
constexpr int kProcedureBufferSize = 33;

}  // namespace

int RLM::applicationId = 0;
int RLM::applicationCode = 0;

bool RLM::areYouA(const char* name) const {
    if (name != nullptr && std::strcmp(name, "RLM") == 0) return true;
    return EIMObject::areYouA(name);
}

status_t RLM::init() {
    if (registered != 0) return status_t::OK;
    int id = 0;
    int code = 0;
    if (POM_register_application(kApplicationName, kApplicationPassword, &id, &code) != 0) {
#if !WF_RELEASE9
        (void)ERROR_store(ERROR_SEVERITY_ERROR, RLM_registration_failed);
#endif
        return status_t::NOT_OK;
    }
    applicationId = id;
    applicationCode = code;
    UNDO_save_bytes(&registered, sizeof registered);
    registered = 1;
    return status_t::OK;
}

status_t RLM::exit() {
    // The store is not told: the next init simply registers again.
    registered = 0;
    return status_t::OK;
}

int RLM_init_module() {
    epm_itk::CallJournal journal("RLM_init_module");
    const int result =
        EPM__exported(__FILE__, __LINE__, [] { return RLM::init().ok() ? 0 : int{RLM_registration_failed}; });
    return journal.end(result);
}

int RLM_exit_module() {
    epm_itk::CallJournal journal("RLM_exit_module");
    // Nothing to give up before a registration; the answer says so without a stored code.
    if (registered == 0) return journal.end(RLM_registration_failed);
    return journal.end(RLM::exit().ok() ? 0 : int{RLM_registration_failed});
}

int RLM_ask_release_procedure(const char* type_name, char* procedure) {
    if (procedure != nullptr) procedure[0] = '\0';
    epm_itk::CallJournal journal("RLM_ask_release_procedure", [&] { JOURNAL_string_in(type_name); });
    bool found = false;
    const int result = EPM__exported(__FILE__, __LINE__, [&]() -> int {
        int scope = 0;
        if (const int code = PREF_ask_search_scope(&scope)) return code;
        if (const int code = PREF_set_search_scope(kGroupScope)) return code;
        char* name = GroupRelProcEditor::encryptObjectType(type_name);
        char* value = nullptr;
        int code = PREF_ask_char_value(name, 0, &value);
        // A type the site configured nothing for has no procedure; that is no failure.
        if (code == platform::codes::kPrefNotDefined) {
            ERROR_store_forget_last_error(code);
            code = 0;
        }
        if (code == 0 && value != nullptr && procedure != nullptr) {
            EPM__copy_cut(procedure, kProcedureBufferSize, value);
            found = true;
        }
        SM_free(value);
        delete[] name;
        (void)PREF_set_search_scope(scope);
        return code;
    });
    return journal.end(result, [&] {
        if (found) JOURNAL_string_out("procedure_name", procedure);
    });
}

int RLM_ask_release_procedure_for(tag_t object, char* procedure) {
    epm_itk::CallJournal journal("RLM_ask_release_procedure_for", [&] { JOURNAL_tag_in(object); });
    const int result = EPM__exported(__FILE__, __LINE__, [&]() -> int {
        WSOM_description_t description{};
        if (const int code = WSOM_describe(object, &description)) return code;
        return RLM_ask_release_procedure(description.type, procedure);
    });
    return journal.end(result, [&] {
        JOURNAL_string_out("procedure_name", epm_itk::buffer_text(procedure, kProcedureBufferSize).c_str());
    });
}
