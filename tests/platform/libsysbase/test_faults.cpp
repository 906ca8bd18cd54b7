// Fault switches: a test arms an operation, and the service that owns it asks at each
// call. Later steps of a multi-step change are reached by letting earlier calls pass.

#include "platform/libsysbase/faults.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/control/faults.h"
#include "platform/control/store.h"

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

// The services skip the switches while none is armed and nobody observes: arming one
// again after the last ran out, or setting an observer, must be seen at once.
TEST(Faults, SwitchesAndObserverAreSeenAfterEveryChange) {
    static std::vector<const char*> observed;
    observed.clear();
    platform::control::clear_faults();
    EXPECT_FALSE(platform::faults::watched());
    EXPECT_EQ(codes_of_calls("save", 1), std::vector<int>{0});

    platform::control::fail_next_calls("save", 1, 7);
    EXPECT_EQ(codes_of_calls("save", 2), (std::vector<int>{7, 0})) << "the last armed call ran out";
    EXPECT_FALSE(platform::faults::watched());
    platform::control::fail_calls_after("lock", 1, 1, 8);
    EXPECT_EQ(codes_of_calls("lock", 3), (std::vector<int>{0, 8, 0})) << "armed again after running out";

    platform::faults::set_call_observer([](const char* operation) { observed.push_back(operation); });
    EXPECT_EQ(codes_of_calls("save", 2), (std::vector<int>{0, 0}));
    platform::faults::set_call_observer(nullptr);
    EXPECT_EQ(observed.size(), 2u) << "every call is observed with no switch armed";
    EXPECT_FALSE(platform::faults::watched());
}

// A pause at a store call observes the calls until it is reached or dropped, never after.
TEST(Faults, APauseAtAStoreCallIsWatchedUntilReachedOrDropped) {
    platform::control::clear_faults();
    int acted = 0;
    platform::control::at_store_call("file", 2, [&acted] { ++acted; });
    EXPECT_TRUE(platform::faults::watched());
    EXPECT_EQ(codes_of_calls("file", 3), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(acted, 1);
    EXPECT_FALSE(platform::faults::watched()) << "reached";

    platform::control::at_store_call("file", 1, [&acted] { ++acted; });
    platform::control::at_store_call(nullptr, 0, {});
    EXPECT_FALSE(platform::faults::watched()) << "dropped";
    EXPECT_EQ(codes_of_calls("file", 1), std::vector<int>{0});
    EXPECT_EQ(acted, 1);
}

TEST(Faults, NthAllocationFailsOnce) {
    platform::control::fail_nth_allocation(3);
    std::vector<bool> failed;
    for (int i = 0; i < 4; ++i) failed.push_back(platform::faults::take_allocation());
    EXPECT_EQ(failed, (std::vector<bool>{false, false, true, false}));
}

}  // namespace
