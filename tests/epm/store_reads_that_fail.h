#pragma once
// Each read of a call failing in turn, as a failing disk fails it: the call answers either
// what it answers without the failure or the store's code, and keeps nothing. For the
// tests that hold a read of the store's failure to be the call's failure, never "none",
// "no", "missing" or "go".

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/libsysbase/faults.h"

namespace epm_test {

// A kind of read and how it fails: a statement of the store (the switch
// "read_statement", failing as SQLite fails on a bad disk; the store stores its code
// 990109), or a value read from a loaded object (the switch "read", with 990109).
struct FailingRead {
    const char* operation;
    int code;
};
inline constexpr FailingRead kStatementRead{"read_statement", SQLITE_IOERR};
inline constexpr FailingRead kValueRead{"read", platform::codes::kStoreFailure};

namespace reads_that_fail {
inline const char* g_operation = nullptr;
inline int g_reads = 0;
inline void count_read(const char* operation) {
    if (g_operation != nullptr && std::strcmp(operation, g_operation) == 0) ++g_reads;
}
}  // namespace reads_that_fail

// Runs `act` once for each read of the kind that it makes, that read failing: the first,
// then the second, ... until a run makes no more reads than it was let through, whose
// answer is handed back. `before` readies each run. Every run that met the failing read
// leaves `committed` as it was and the store's code on the error stack, and answers it,
// the answer on top of the stack; a
// call that refuses without the failure (`refusal`, not 0) may answer its refusal
// instead, the read having failed after it refused. `met` counts those runs.
inline int answer_after_each_read_failing(const std::function<void()>& before, const std::function<int()>& act,
                                          const std::function<std::vector<std::string>()>& committed, int refusal,
                                          int* met, FailingRead read = kStatementRead) {
    namespace control = platform::control;
    *met = 0;
    const std::vector<std::string> kept = committed();
    for (int skip = 0;; ++skip) {
        if (skip >= 5000) {
            ADD_FAILURE() << "the reads never ran out";
            return -1;
        }
        before();
        control::reset_errors();
        reads_that_fail::g_operation = read.operation;
        reads_that_fail::g_reads = 0;
        platform::faults::set_call_observer(&reads_that_fail::count_read);
        control::fail_calls_after(read.operation, skip, 1, read.code);
        const int answer = act();
        control::clear_faults();
        platform::faults::set_call_observer(nullptr);
        if (reads_that_fail::g_reads <= skip) return answer;
        ++*met;
        SCOPED_TRACE(std::string(read.operation) + " " + std::to_string(skip + 1) + " failing");
        const std::vector<int> stack = control::error_codes();
        EXPECT_TRUE(answer == platform::codes::kStoreFailure || (refusal != 0 && answer == refusal))
            << answer << " " << ::testing::PrintToString(stack);
        // A caller that asks the stack why the call failed reads the entry on top: it is the
        // answer, not what was stored over it on the way out.
        EXPECT_TRUE(!stack.empty() && stack.back() == answer) << answer << " " << ::testing::PrintToString(stack);
        // A read that fails while a refused call is taken back leaves the object it read to
        // be read again: the refusal stays the answer.
        if (refusal == 0 || answer != refusal) {
            EXPECT_NE(std::find(stack.begin(), stack.end(), platform::codes::kStoreFailure), stack.end())
                << ::testing::PrintToString(stack);
        }
        EXPECT_EQ(committed(), kept);
    }
}

// For calls that write nothing: there is nothing committed to compare.
inline std::vector<std::string> nothing_committed() { return {}; }

}  // namespace epm_test
