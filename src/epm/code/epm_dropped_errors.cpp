#include "epm/code/epm_dropped_errors.h"

#include <vector>

#include "epm/include/epm_failure.h"

void EPM__drop_errors_since(int depth, int expected) {
    if (EPM__error_depth() <= depth) return;
    if (EPM__store_failure_since(depth, expected) == 0) {
        while (EPM__error_depth() > depth) ERROR_store_forget_last_error();
        return;
    }
    // The entries' codes as they stand, since the stack changes under each forget. Going
    // from the latest down, the latest entry with a code is the one at hand: those above
    // it with the same code went before it, or all stay.
    int n = 0;
    const int* asked = nullptr;
    (void)ERROR_store_ask(&n, nullptr, &asked, nullptr);
    const std::vector<int> codes(asked + depth, asked + n);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
        if (*code == expected || !EPM__stays_stored(*code)) ERROR_store_forget_last_error(*code);
    }
}

bool EPM__drop_expected_alone(int depth, int expected) {
    int n = 0;
    const int* codes = nullptr;
    (void)ERROR_store_ask(&n, nullptr, &codes, nullptr);
    if (n <= depth) return false;
    for (int i = depth; i < n; ++i) {
        if (codes[i] != expected) return false;
    }
    while (EPM__error_depth() > depth) ERROR_store_forget_last_error();
    return true;
}

EPMDroppedErrors::EPMDroppedErrors(int expected) : depth_(EPM__error_depth()), expected_(expected) {
    (void)ERROR_store__set_protect_mark(&mark_, __FILE__, __LINE__);
}

EPMDroppedErrors::~EPMDroppedErrors() {
    // Without a failure of the store among them, all that was stored above the mark goes,
    // as the mark counts it.
    if (dropping_) {
        if (storeFailure() == 0)
            ERROR_store_clear();
        else
            EPM__drop_errors_since(depth_, expected_);
    }
    ERROR_store_clear_protect_mark(mark_);
}
