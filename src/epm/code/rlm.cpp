// The release-level access module: the registration of the application "RLM" and the id
// and code that let the engine act as it.

#include "epm/include/rlm.h"

#include <cstring>

#include "epm/code/epm_task_template_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/undo.h"

namespace {

// The application's credentials, as the installation declared the application with them.
constexpr const char* kApplicationName = "RLM";
constexpr const char* kApplicationPassword = "quaxFlimPlex";

// Set once the registration of this process succeeded. It goes through the undo buffer,
// so that rolling back past the registration makes the next call register again.
unsigned char registered = 0;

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

int RLM_init_module() {
    epm_itk::CallJournal journal("RLM_init_module");
    const int result =
        EPM__exported(__FILE__, __LINE__, [] { return RLM::init().ok() ? 0 : int{RLM_registration_failed}; });
    return journal.end(result);
}
