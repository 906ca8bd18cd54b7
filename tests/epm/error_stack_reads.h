#pragma once
// Reads of the newest and the oldest entry of the error stack for the tests. A call that
// stored nothing where a test expects a code must fail that test where it reads, not
// crash the whole executable on an empty list: each read checks that there is an entry
// and reports an empty stack at the caller's line (answering 0, or an empty entry).

#include <gtest/gtest.h>

#include <source_location>
#include <vector>

#include "platform/control/errors.h"

namespace epm_test {

namespace stack_reads {

template <class Entry>
Entry pick(const std::vector<Entry>& entries, bool newest, const std::source_location& where) {
    if (entries.empty()) {
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "the error stack is empty";
        return Entry{};
    }
    return newest ? entries.back() : entries.front();
}

}  // namespace stack_reads

// The code stored last; 0 and a test failure when nothing is stored.
inline int last_code(std::source_location where = std::source_location::current()) {
    return stack_reads::pick(platform::control::error_codes(), true, where);
}
// The code stored first.
inline int first_code(std::source_location where = std::source_location::current()) {
    return stack_reads::pick(platform::control::error_codes(), false, where);
}
// The entry stored last, with its severity and texts.
inline platform::control::StoredError last_error(std::source_location where = std::source_location::current()) {
    return stack_reads::pick(platform::control::error_stack(), true, where);
}
// The entry stored first.
inline platform::control::StoredError first_error(std::source_location where = std::source_location::current()) {
    return stack_reads::pick(platform::control::error_stack(), false, where);
}

}  // namespace epm_test
