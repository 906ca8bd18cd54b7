/*
 * Fails every call to a handler or method without a real body, leaving a text on the error stack
 * that says what is not built.
 */
#include "epm/code/epm_handler_placeholder.h"

#include <string>

#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/error_store.h"

namespace {

constexpr const char* kNotBuilt = "built-in handler not built yet";

}  // namespace

int EPM__handler_not_built(EPM_action_message_s /*message*/) {
    return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error, kNotBuilt);
}

EPM_decision_e EPM__handler_not_built(EPM_rule_message_s /*message*/) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error, kNotBuilt);
    // The decision carries no code, so the reason travels on the stack alone.
    return EPM_nogo;
}

int EPM__method_not_built(const char* method) {
    // A null name gives "method not built yet".
    const std::string text = std::string(method != nullptr ? method : "method") + " not built yet";
    return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error, text.c_str());
}
