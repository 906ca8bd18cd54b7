// Fault switches: a test arms an operation, and the service that owns it asks at each
// call. Later steps of a multi-step change are reached by letting earlier calls pass.

#include "platform/libsysbase/faults.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/control/faults.h"

namespace {

std::vector<int> codes_of_calls(const char* operation, int calls) {
    std::vector<int> out;
    for (int i = 0; i < calls; ++i) {
        int code = 0;
        out.push_back(platform::faults::take(operation, &code) ? code : 0);
    }
    return out;
}

TEST(Faults, ArmedCallsFailInTurnAndOthersPass) {
    struct Case {
        const char* what;
        int skip;
        int count;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"next two calls", 0, 2, {7, 7, 0, 0}},
        {"after two good calls", 2, 1, {0, 0, 7, 0}},
        {"disarmed", 0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::control::clear_faults();
        platform::control::fail_calls_after("save", c.skip, c.count, 7);
        EXPECT_EQ(codes_of_calls("save", 4), c.expected);
        EXPECT_EQ(codes_of_calls("lock", 1), std::vector<int>{0}) << "other operations stay untouched";
    }
}

TEST(Faults, NthAllocationFailsOnce) {
    platform::control::fail_nth_allocation(3);
    std::vector<bool> failed;
    for (int i = 0; i < 4; ++i) failed.push_back(platform::faults::take_allocation());
    EXPECT_EQ(failed, (std::vector<bool>{false, false, true, false}));
}

}  // namespace
