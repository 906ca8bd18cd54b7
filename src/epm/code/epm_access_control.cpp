// Access checks of running processes against the access manager.

#include "epm/include/epm_access_control.h"

#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epmtask.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/am.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/login_user.h"

namespace {

int denied() {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_privilege_denied);
    ERROR_lprintf("+++ Error from CR_check_access %d\n", int{EPM_privilege_denied});
    return EPM_privilege_denied;
}

}  // namespace

int CR_check_access(tag_t task, const char* privilege) {
    return EPM__exported(__FILE__, __LINE__, [&]() -> int {
        bool bypass = false;
        if (loginUser::isByPassPrivilege(&bypass) == 0 && bypass) return 0;
        POMObject* object = nullptr;
        auto* loaded = Tag(task).object(EPMTask::kClassName, &object).ok() ? dynamic_cast<EPMTask*>(object) : nullptr;
        EPMTask* root = loaded != nullptr ? loaded->rootTask() : nullptr;
        if (root == nullptr) return denied();
        int n = 0;
        tag_t* targets = nullptr;
        if (!root->attachedObjects(EPM_target_attachment, &n, &targets).ok()) return denied();
        const tag_t first = n > 0 ? targets[0] : 0;
        SM_free(targets);
        // A process without targets protects nothing.
        if (first == 0) return 0;
        bool granted = false;
        if (const int code = AM_check_privilege(first, privilege, &granted)) {
            (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
            return int{EPM_privilege_denied};
        }
        return granted ? 0 : denied();
    });
}
