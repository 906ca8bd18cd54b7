/*
 * Starts processes through one registered function, so setStarter has to run before startProcess
 * can succeed. Failures leave an error on the stack and a process tag of 0.
 */
#include "platform/libcustomhooks/eim_process.h"

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"

namespace {
EIMProcess::Starter g_starter = nullptr;
}  // namespace

void EIMProcess::setStarter(Starter starter) { g_starter = starter; }

status_t EIMProcess::startProcess(const char* templateName, tag_t* process, const char* state) {
    if (process != nullptr) *process = 0;
    if (process == nullptr || templateName == nullptr) {
        ERROR_store(3, platform::codes::kBadArgument);
        return status_t::NOT_OK;
    }
    if (g_starter == nullptr) {
        ERROR_store(3, platform::codes::kNoProcessStarter);
        return status_t::NOT_OK;
    }
    // The starter writes to a local tag, so a value it sets before failing does not reach the
    // caller.
    tag_t started = 0;
    int code = g_starter(templateName, state, &started);
    if (code != 0) {
        // The starter's failure is the caller's to see, stored or not.
        if (ERROR_store_ask_last_ifail() != code) ERROR_store(3, code);
        *process = 0;
        return status_t::NOT_OK;
    }
    *process = started;
    return status_t::OK;
}
