// Deferred errors: records kept during a run and put on the error stack in the order of
// creation when the owning run ends; nested runs add records without replaying; the
// benign-error filter.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "platform/control/errors.h"
#include "platform/libzelk/emh.h"

namespace {

namespace control = platform::control;

// The deferred list, its ownership flag and the error stack outlive a single test, so the fixture
// empties the stack on both sides of each test and ends any run that is still owned.
class DeferredErrorsTest : public ::testing::Test {
protected:
    void SetUp() override { control::reset_errors(); }
    void TearDown() override {
        // A failed ASSERT can leave a test between its claim and its replay. Replaying here clears
        // the ownership, without which the next test's claim would return false. It comes before
        // the reset because a replay puts its records on the error stack.
        if (deferred_errors_owned != 0) replay_deferred_errors();
        control::reset_errors();
    }
};

TEST_F(DeferredErrorsTest, RecordsWithNoneAndFiveStringsAreReplayedInCreationOrder) {
    ASSERT_TRUE(claim_deferred_errors());
    defer_error(3, 22100, 0);
    defer_error(2, 33094, 5, "a", "b", "c", "d", "e");
    ASSERT_NE(deferred_errors, nullptr);
    EXPECT_EQ(vector_count(deferred_errors), 2);
    const auto* second = static_cast<const EPM_deferred_error_s*>(vector_at(deferred_errors, 1));
    EXPECT_EQ(second->n_strings, 5);
    EXPECT_STREQ(second->strings[4], "e");
    EXPECT_TRUE(control::error_stack().empty()) << "nothing reaches the stack before the replay";

    replay_deferred_errors();
    EXPECT_EQ(deferred_errors, nullptr);
    EXPECT_EQ(deferred_errors_owned, 0);
    const auto stack = control::error_stack();
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(stack[0].code, 22100);
    EXPECT_EQ(stack[0].severity, 3);
    // A record without strings may reach the stack with no texts or with an empty first one; both
    // are accepted.
    EXPECT_TRUE(stack[0].texts.empty() || stack[0].texts[0].empty());
    EXPECT_EQ(stack[1].code, 33094);
    EXPECT_EQ(stack[1].severity, 2);
    EXPECT_EQ(stack[1].texts, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST_F(DeferredErrorsTest, TheFirstRunOwnsTheReplayAndANestedRunOnlyAddsRecords) {
    ASSERT_TRUE(claim_deferred_errors());
    defer_error(3, 22100, 2, "outer", "first");
    // A nested run in the same process finds an owner and does not replay.
    EXPECT_FALSE(claim_deferred_errors());
    defer_error(3, 22100, 2, "inner", "second");
    EXPECT_TRUE(control::error_stack().empty());
    EXPECT_EQ(deferred_errors_owned, 1);

    replay_deferred_errors();
    const auto stack = control::error_stack();
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(stack[0].texts, (std::vector<std::string>{"outer", "first"}));
    EXPECT_EQ(stack[1].texts, (std::vector<std::string>{"inner", "second"}));
    // Cleared by the replay: the next run owns again.
    EXPECT_TRUE(claim_deferred_errors());
    // The claim just above took ownership again, so it is given back here; no record was added,
    // and the ownership is all there is to clear.
    replay_deferred_errors();
}

TEST_F(DeferredErrorsTest, AListOfItsOwnIsReplayedTheSameWay) {
    ptr_vector* list = nullptr;
    const char* texts[] = {"one", "two", "three"};
    // The list is passed by address because it starts as null and the first record has to create
    // it. No claim is made: ownership concerns only the shared list.
    defer_error_to(&list, 3, 33257, 3, texts);
    defer_error_to(&list, 3, 54003, 0, nullptr);
    EXPECT_EQ(deferred_errors, nullptr) << "the unit's list is untouched";
    replay_deferred_error_list(&list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(control::error_codes(), (std::vector<int>{33257, 54003}));
}

TEST_F(DeferredErrorsTest, BenignCodesAnywhereOnTheStackClearTheFailureSilently) {
    struct Case {
        std::vector<int> stack;
        int status;
        int expected;
    };
    const Case cases[] = {
        {{7028, 33001, 33002}, 33002, 0},  // deep in the stack
        {{515177}, 515177, 0},
        {{33001, 33002}, 33002, 33002},    // neither code: left as it was
        {{7028}, 0, 0},
    };
    for (const Case& c : cases) {
        control::reset_errors();
        // Codes are stored left to right, so in the first row 7028 lies beneath 33001 and 33002,
        // and the filter must look past the newest error to find it.
        for (int code : c.stack) EMH_store_error(3, code);
        int status = c.status;
        // Capturing starts after the errors are stored, so only what the filter prints counts.
        // Both captures are collected before the next row, as the framework allows one per stream
        // at a time.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ignore_benign_errors(&status);
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(out, "") << "nothing printed";
        EXPECT_EQ(control::error_codes(), c.stack) << "the stack is left as it was";
    }
}

}  // namespace
