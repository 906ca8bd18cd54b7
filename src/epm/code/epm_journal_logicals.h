/*
 * Passes arrays of EPM_logical_t to the journal under one pair of function names for both
 * releases, copying them to bool first where the journal demands it.
 */
#pragma once
// Logical arrays in the journal of the exported functions.

#include <cstddef>
#include <memory>

#include "epm/include/epm_types.h"
#include "platform/libobjstore/journal.h"

// The journal records logical arrays as bool; the earlier release takes them as bytes.
#if WF_RELEASE9
inline std::unique_ptr<bool[]> EPM__as_bools(int n, const EPM_logical_t* values) {
    // Null stands for "nothing to copy", and the callers turn it into a count of 0.
    if (n <= 0 || values == nullptr) return nullptr;
    auto out = std::make_unique<bool[]>(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out[i] = values[i] != 0;
    return out;
}
inline void EPM__journal_logicals_in(int n, const EPM_logical_t* values) {
    const std::unique_ptr<bool[]> bools = EPM__as_bools(n, values);
    // Count and pointer must agree: three values announced with a null array are journaled as 0
    // elements. The copy lives until the function returns, past this call.
    JOURNAL_logical_array_in(bools != nullptr ? n : 0, bools.get());
}
inline void EPM__journal_logicals_out(const char* name, int n, const EPM_logical_t* values) {
    const std::unique_ptr<bool[]> bools = EPM__as_bools(n, values);
    JOURNAL_logical_array_out(name, bools != nullptr ? n : 0, bools.get());
}
#else
inline void EPM__journal_logicals_in(int n, const EPM_logical_t* values) {
    JOURNAL_logical_array_in(values != nullptr ? n : 0, values);
}
inline void EPM__journal_logicals_out(const char* name, int n, const EPM_logical_t* values) {
    JOURNAL_logical_array_out(name, values != nullptr ? n : 0, values);
}
#endif
