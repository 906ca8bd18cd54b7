// The steps whose stored errors are no news to the caller drop the engine's refusals only:
// a failure of the store stored under them stays on the stack, in its place, whatever the
// step answered; a question that names the one store code it asks about drops that code.

#include "epm/code/epm_dropped_errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/control/errors.h"
#include "platform/libbaseclasses/error_store.h"

namespace {

namespace codes = platform::codes;
namespace control = platform::control;
using Codes = std::vector<int>;

// What the caller stored before the step: it stays whatever the step does.
constexpr int kCallers = EPM_invalid_argument;
constexpr int kRefusal = EPM_not_attached;

// Stores `stored` in order and answers the last of them (0 for none).
int store_all(const Codes& stored) {
    int last = 0;
    for (const int code : stored) last = ERROR_store(ERROR_SEVERITY_ERROR, code);
    return last;
}

class DroppedErrors : public ::testing::Test {
protected:
    void SetUp() override { control::reset_world(); }
};

// Every helper that drops what a failed step stored keeps the store's failures among it,
// in their order, and drops all the rest; what was stored before stays below.
TEST_F(DroppedErrors, AStoreFailureStaysAndARefusalGoes) {
    const struct {
        const char* helper;
        std::function<void(const Codes&)> run;
    } helpers[] = {
        {"EPMDroppedErrors", [](const Codes& stored) {
             const EPMDroppedErrors dropped;
             (void)store_all(stored);
         }},
        {"EPM__quietly", [](const Codes& stored) { (void)EPM__quietly([&] { return store_all(stored); }); }},
        {"EPM__quietly_on_failure",
         [](const Codes& stored) { (void)EPM__quietly_on_failure([&] { return store_all(stored); }); }},
        {"EPM__drop_errors_since", [](const Codes& stored) {
             const int depth = EPM__error_depth();
             (void)store_all(stored);
             EPM__drop_errors_since(depth);
         }},
    };
    const struct {
        const char* stored;
        Codes codes;
        Codes left;
    } rows[] = {
        {"a refusal", {kRefusal}, {}},
        {"a read the store failed", {codes::kStoreFailure}, {codes::kStoreFailure}},
        {"a lock another session holds", {codes::kLockedByOther}, {codes::kLockedByOther}},
        {"a store busy past its time-out", {codes::kStoreBusy}, {codes::kStoreBusy}},
        {"refusals around failures of the store",
         {kRefusal, codes::kStoreFailure, kRefusal, EPM_rules_refused, codes::kNoSuchMarkpoint, kRefusal},
         {codes::kStoreFailure, codes::kNoSuchMarkpoint}},
    };
    for (const auto& helper : helpers) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(helper.helper) + ", " + row.stored);
            control::reset_errors();
            (void)ERROR_store(ERROR_SEVERITY_ERROR, kCallers);
            helper.run(row.codes);
            Codes expected{kCallers};
            expected.insert(expected.end(), row.left.begin(), row.left.end());
            EXPECT_EQ(control::error_codes(), expected);
            EXPECT_TRUE(control::protect_mark_depths().empty());
        }
    }
}

// A question that asks whether another session holds a lock names that code: it is its
// "no" and goes, while any other failure of the store met on the way stays and is the
// answer.
TEST_F(DroppedErrors, AQuestionDropsTheOneStoreCodeItAsksAbout) {
    const struct {
        const char* step;
        Codes stored;
        int answer;
        Codes left;
    } rows[] = {
        {"the lock is another session's", {codes::kLockedByOther}, 0, {}},
        {"the lock could not be read", {codes::kStoreFailure}, codes::kStoreFailure, {codes::kStoreFailure}},
        {"the store failed, then the lock was another's", {codes::kStoreFailure, codes::kLockedByOther},
         codes::kStoreFailure, {codes::kStoreFailure}},
        {"a refusal of another kind", {kRefusal}, kRefusal, {kRefusal}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.step);
        control::reset_errors();
        EXPECT_EQ(EPM__forgiving(codes::kLockedByOther, [&] { return store_all(row.stored); }), row.answer);
        EXPECT_EQ(control::error_codes(), row.left);

        control::reset_errors();
        {
            const EPMDroppedErrors question(codes::kLockedByOther);
            (void)store_all(row.stored);
            EXPECT_EQ(question.storeFailure(), row.answer == codes::kStoreFailure ? codes::kStoreFailure : 0);
        }
        Codes kept;
        for (const int code : row.stored)
            if (code == codes::kStoreFailure) kept.push_back(code);
        EXPECT_EQ(control::error_codes(), kept);
    }
}

// A step whose failure is the "no" its caller expects (an end of file, an object gone)
// drops that code when it is all the step stored; a step that stored anything else
// besides, a refusal or a failure of the store, leaves the stack as it was. What the
// caller stored before stays either way, its own entry of the same code included.
TEST_F(DroppedErrors, AnExpectedNoGoesOnlyAlone) {
    const struct {
        const char* step;
        Codes stored;
        bool dropped;
    } rows[] = {
        {"the end of the file", {codes::kEndOfFile}, true},
        {"the end, met twice", {codes::kEndOfFile, codes::kEndOfFile}, true},
        {"nothing stored", {}, false},
        {"a read that failed", {codes::kFileIoFailed}, false},
        {"the store failed, then the end", {codes::kStoreFailure, codes::kEndOfFile}, false},
        {"the end, then a refusal", {codes::kEndOfFile, kRefusal}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.step);
        control::reset_errors();
        (void)ERROR_store(ERROR_SEVERITY_ERROR, codes::kEndOfFile);
        const int depth = EPM__error_depth();
        (void)store_all(row.stored);
        EXPECT_EQ(EPM__drop_expected_alone(depth, codes::kEndOfFile), row.dropped);
        Codes expected{codes::kEndOfFile};
        if (!row.dropped) expected.insert(expected.end(), row.stored.begin(), row.stored.end());
        EXPECT_EQ(control::error_codes(), expected);
    }
}

// A step that succeeded keeps its notes; a question that kept what it stored leaves it all.
TEST_F(DroppedErrors, WhatAStepKeepsStays) {
    control::reset_errors();
    EXPECT_EQ(EPM__quietly_on_failure([] {
                  (void)ERROR_store(ERROR_SEVERITY_NOTE, kRefusal);
                  return 0;
              }),
              0);
    EXPECT_EQ(control::error_codes(), Codes{kRefusal});

    control::reset_errors();
    {
        EPMDroppedErrors dropped;
        (void)store_all({kRefusal, codes::kStoreFailure});
        dropped.keep();
    }
    EXPECT_EQ(control::error_codes(), (Codes{kRefusal, codes::kStoreFailure}));
}

}  // namespace
