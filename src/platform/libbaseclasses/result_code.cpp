/*
 * Takes the code of a failed step from the error stack, so ask before another call stores or
 * forgets an entry.
 */
#include "platform/libbaseclasses/result_code.h"

#include "platform/libbaseclasses/error_store.h"

namespace platform {

int last_code(int unstored) {
    int code = ERROR_store_ask_last_ifail();
    return code != 0 ? code : ERROR_store(ERROR_SEVERITY_ERROR, unstored);
}

int code_of(status_t st, int unstored) { return st.ok() ? 0 : last_code(unstored); }

}  // namespace platform
