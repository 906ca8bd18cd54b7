/*
 * Turns what a step left on the error stack into the one code its caller returns. The caller reads
 * the depth before the step and hands it back afterwards, so older entries do not count as the
 * step's own.
 */
#include "epm/include/epm_failure.h"

#include "epm/code/epm_markpoint.h"
#include "epm/include/epm_errors.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_depth.h"
#include "platform/libbaseclasses/error_store.h"

int EPM__error_depth() { return ERROR_store_depth(); }

int EPM__failure_code(int depthAtStart) {
    if (EPM__error_depth() > depthAtStart) {
        const int code = ERROR_store_ask_last_ifail();
        if (code != 0) return code;
    }
    return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
}

int EPM__failure_code(int depthAtStart, int answered) {
    if (answered != 0 && EPM__error_depth() <= depthAtStart) return answered;
    return EPM__failure_code(depthAtStart);
}

int EPM__answer(int depthAtStart, int answered) {
    if (answered != 0) return answered;
    const int kept = EPM__store_failure_since(depthAtStart);
    // A later entry may lie above the kept failure; storing its code again makes the stack's last
    // code agree with the answer.
    if (kept != 0 && ERROR_store_ask_last_ifail() != kept) (void)ERROR_store(ERROR_SEVERITY_ERROR, kept);
    return kept;
}

int EPM__out_of_memory() { return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory); }
