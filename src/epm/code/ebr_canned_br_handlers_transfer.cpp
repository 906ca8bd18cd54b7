// "EPM-check-oramfg-transfer-status": a task waits for the outcome of a transfer to the
// manufacturing system. The sending handler leaves an "OraMfgTransferInfo" form among the
// process's references; the outside system writes its "OverallTransferStatus". Only
// "SUCCESS" lets the action go, so the task stays until the action is tried again after
// the transfer has succeeded.

#include "epm/include/epm_handlers.h"

#include <cstring>
#include <string>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/type.h"

namespace {

using epm_itk::SmFree;

constexpr const char* kTransferType = "OraMfgTransferInfo";

EPM_decision_e refuse(int code) {
    ERROR_store(ERROR_SEVERITY_ERROR, code);
    return EPM_nogo;
}

EPM_decision_e decide_by_status(const char* status) {
    if (std::strcmp(status, "SUCCESS") == 0) return EPM_go;
    if (std::strcmp(status, "FAILED") == 0) return refuse(EPM_transfer_failed);
    if (std::strcmp(status, "InProgress") == 0) return refuse(EPM_transfer_in_progress);
    if (status[0] == '\0') return refuse(EPM_transfer_status_empty);
    // A status this rule does not know is no success either; nothing explains it.
    return EPM_nogo;
}

}  // namespace

EPM_decision_e EPM_check_oramfg_transfer_status(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        tag_t job = 0;
        if (EPM_ask_job(message.task, &job) != 0 || job == 0) return EPM_nogo;
        int n = 0;
        tag_t* references = nullptr;
        if (EPM__ask_reference_objects(job, &n, &references) != 0) return EPM_nogo;
        const SmFree freeReferences(references);
        for (int i = 0; i < n; ++i) {
            tag_t type = 0;
            char typeName[33] = "";
            if (ZELKTYPE_ask_object_type(references[i], &type) != 0 || ZELKTYPE_ask_name(type, typeName) != 0)
                return EPM_nogo;
            if (std::strcmp(typeName, kTransferType) != 0) continue;
            char* status = nullptr;
            if (AOM_UIF_ask_value(references[i], "OverallTransferStatus", &status) != 0) return EPM_nogo;
            const SmFree freeStatus(status);
            return decide_by_status(status != nullptr ? status : "");
        }
        return refuse(EPM_transfer_form_missing);
    });
}
