// No exception crosses an exported function, and none ends it as a success.

#include "epm/include/epm_failure.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/control/errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/syslog.h"

namespace {

class ExportedBoundary : public ::testing::Test {
protected:
    void SetUp() override { platform::control::reset_world(); }
};

TEST_F(ExportedBoundary, EveryEscapingExceptionBecomesAStoredCode) {
    struct Case {
        const char* what;
        void (*body)();
        int code;
    };
    const Case cases[] = {
        {"lower layer stored its code", [] { ERROR_raise(__FILE__, __LINE__, 4711, "raised"); }, 4711},
        {"lower layer stored nothing", [] { throw Halvet::Error::Exception(4712, "unstored"); }, 33001},
        {"memory exhausted", [] { throw std::bad_alloc(); }, 1023},
        {"anything else", [] { throw std::runtime_error("stray"); }, 33001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ERROR_store_clear();
        const int result = EPM__exported(__FILE__, __LINE__, [&] {
            c.body();
            return 0;
        });
        EXPECT_EQ(result, c.code);
        EXPECT_EQ(ERROR_store_ask_last_ifail(), c.code);
    }
}

TEST_F(ExportedBoundary, SuccessPassesThrough) {
    EXPECT_EQ(EPM__exported(__FILE__, __LINE__, [] { return 0; }), 0);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 0);
}

// A body that went on with "none" past a read the store failed, and answered 0, fails
// with the store's code, on top of the stack; a refusal it left, or a failure stored
// before the call, leaves its success alone.
TEST_F(ExportedBoundary, AStoreFailureLeftUnderASuccessIsTheAnswer) {
    namespace codes = platform::codes;
    const struct {
        const char* left;
        int before;
        std::vector<int> stored;
        int answer;
    } cases[] = {
        {"a failed read, then a note", 0, {codes::kStoreFailure, 7006}, codes::kStoreFailure},
        {"a lock conflict", 0, {codes::kLockedByOther}, codes::kLockedByOther},
        {"a refusal", 0, {7006}, 0},
        {"a store failure of the caller's", codes::kStoreFailure, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        platform::control::reset_errors();
        if (c.before != 0) (void)ERROR_store(ERROR_SEVERITY_ERROR, c.before);
        const int result = EPM__exported(__FILE__, __LINE__, [&] {
            for (const int code : c.stored) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
            return 0;
        });
        EXPECT_EQ(result, c.answer);
        if (c.answer != 0) {
            EXPECT_EQ(ERROR_store_ask_last_ifail(), c.answer);
        }
    }
}

}  // namespace
