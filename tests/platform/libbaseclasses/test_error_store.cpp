// The error stack: codes and order of entries, protect marks, forgetting by code.

#include "platform/libbaseclasses/error_store.h"

#include <gtest/gtest.h>

#include <functional>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/control/errors.h"
#include "platform/libbaseclasses/error_depth.h"

namespace {

using Codes = std::vector<int>;
using platform::control::error_codes;

// The stack outlives a single test, so each one starts with a reset.
class ErrorStore : public ::testing::Test {
protected:
    void SetUp() override { platform::control::reset_errors(); }

    static void push_all(const Codes& codes) {
        for (int code : codes) ERROR_store(3, code);
    }
};

TEST_F(ErrorStore, EntriesKeepSeverityCodeTextsAndChainFlagOldestFirst) {
    // Storing returns the code it was given, so a caller can store and return in one statement.
    EXPECT_EQ(ERROR_store(3, 33001, "a", nullptr, "c"), 33001);
    EXPECT_EQ(ERROR_store_initial_error(2, 33002), 33002);
    EXPECT_EQ(ERROR_store(4, 33003, "x", "y", "z", "t4", "t5", "t6", "t7"), 33003);

    const auto stack = platform::control::error_stack();
    ASSERT_EQ(stack.size(), 3u);
    EXPECT_EQ(stack[0].severity, 3);
    EXPECT_EQ(stack[0].code, 33001);
    // The null text keeps its place as an empty one; dropping it would move "c" from third to
    // second.
    EXPECT_EQ(stack[0].texts, (std::vector<std::string>{"a", "", "c"}));
    EXPECT_FALSE(stack[0].chain_start);
    EXPECT_EQ(stack[1].severity, 2);
    EXPECT_TRUE(stack[1].texts.empty());
    EXPECT_TRUE(stack[1].chain_start);
    EXPECT_EQ(stack[2].texts.size(), 7u);
    EXPECT_EQ(stack[2].texts[6], "t7");
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 33003);
}

TEST_F(ErrorStore, AskGivesStackOwnedArraysOldestFirst) {
    // Starts at -1, so the 0 below was written by the call.
    int n = -1;
    const int* severities = nullptr;
    const int* codes = nullptr;
    const char* const* texts = nullptr;
    EXPECT_EQ(ERROR_store_ask(&n, &severities, &codes, &texts), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 0);

    ERROR_store(3, 1700, "pref_name");
    ERROR_store(2, 22101);
    // The arrays belong to the stack: nothing is freed here, and they are asked for again after
    // the stack has changed.
    ERROR_store_ask(&n, &severities, &codes, &texts);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(codes[0], 1700);
    EXPECT_EQ(codes[1], 22101);
    EXPECT_EQ(severities[0], 3);
    EXPECT_EQ(severities[1], 2);
    EXPECT_STREQ(texts[0], "pref_name");
    // An entry without texts gives a null pointer here, not an empty string.
    EXPECT_EQ(texts[1], nullptr);
}

TEST_F(ErrorStore, BeforeLatestGoesBeneathTheTopOrOnAnEmptyStack) {
    EXPECT_EQ(ERROR_store_before_latest(3, 2010, "note"), 2010);
    EXPECT_EQ(error_codes(), (Codes{2010}));
    ERROR_store(3, 33001);
    // With 2010 and 33001 on the stack, 2011 goes between them, so the latest code is still 33001.
    ERROR_store_before_latest(3, 2011);
    EXPECT_EQ(error_codes(), (Codes{2010, 2011, 33001}));
}

// A cause stored before the failures of the steps that cleaned up after it goes back on top
// with its texts, over them in their order; an entry that is not there moves nothing. Lifted
// from beneath a mark, it stands above the mark, which keeps the entries beneath it.
TEST_F(ErrorStore, KeepOnTopPutsTheCauseBackOverWhatCameAfterIt) {
    ERROR_store(3, 1);
    ERROR_store(3, 990100, "the uid");
    push_all({3, 4});
    // Positions count from 0 at the oldest entry, so 1 is 990100. Entries 3 and 4 each move down
    // by one.
    EXPECT_EQ(ERROR_store_keep_on_top(1), 990100);
    EXPECT_EQ(error_codes(), (Codes{1, 3, 4, 990100}));
    EXPECT_EQ(platform::control::error_stack().back().texts, std::vector<std::string>{"the uid"});
    // Already on top: its code comes back and nothing moves.
    EXPECT_EQ(ERROR_store_keep_on_top(3), 990100);
    // Four entries have the positions 0 to 3, so 4 is just past the end.
    EXPECT_EQ(ERROR_store_keep_on_top(4), 0);
    EXPECT_EQ(ERROR_store_keep_on_top(-1), 0);
    EXPECT_EQ(error_codes(), (Codes{1, 3, 4, 990100}));

    platform::control::reset_errors();
    push_all({1, 2});
    ERROR_store__set_protect_mark(__FILE__, __LINE__);
    push_all({3});
    // Entry 1 leaves its place beneath the mark, whose depth falls from 2 to 1. The stack is now
    // 2, then above the mark 3 and 1, and the clear drops those two.
    EXPECT_EQ(ERROR_store_keep_on_top(0), 1);
    EXPECT_EQ(platform::control::protect_mark_depths(), (Codes{1}));
    ERROR_store_clear();
    EXPECT_EQ(error_codes(), (Codes{2}));
}

TEST_F(ErrorStore, ForgetLastErrorRemovesTheMostRecentEntryWithThatCode) {
    struct Case {
        Codes stack;
        int forget;
        Codes left;
    };
    const Case cases[] = {
        {{1, 2, 3}, 3, {1, 2}},           // the top has it
        {{1, 2, 3}, 2, {1, 3}},           // below the top
        {{7, 2, 7, 3}, 7, {7, 2, 3}},     // the most recent of two
        {{1, 2}, 9, {1, 2}},              // none has it
        {{}, 1, {}},
    };
    for (const Case& c : cases) {
        platform::control::reset_errors();
        push_all(c.stack);
        ERROR_store_forget_last_error(c.forget);
        EXPECT_EQ(error_codes(), c.left) << "forgetting " << c.forget;
    }
}

TEST_F(ErrorStore, ForgettingWhileTheCodeIsThereEndsWithNoneLeft) {
    // 5.111 loops on ask_had_error and forget_last_error; a top-only rule never ends.
    push_all({515001, 33001, 515001, 22101});
    int rounds = 0;
    // The limit of 10 rounds turns a rule that never removes the code into a failed check instead
    // of a hanging test.
    while (ERROR_store_ask_had_error(515001) && rounds < 10) {
        ERROR_store_forget_last_error(515001);
        ++rounds;
    }
    // The code is there twice, and one round takes one entry away.
    EXPECT_EQ(rounds, 2);
    EXPECT_EQ(error_codes(), (Codes{33001, 22101}));
}

TEST_F(ErrorStore, ForgetWithoutCodePopsTheTop) {
    push_all({1, 2});
    ERROR_store_forget_last_error();
    EXPECT_EQ(error_codes(), (Codes{1}));
    ERROR_store_forget_last_error();
    // One call more than there are entries: on an empty stack it does nothing.
    ERROR_store_forget_last_error();
    EXPECT_TRUE(error_codes().empty());
}

TEST_F(ErrorStore, ClearWithoutMarkEmptiesEverything) {
    push_all({1, 2, 3});
    ERROR_store_clear();
    EXPECT_TRUE(error_codes().empty());
}

TEST_F(ErrorStore, EntriesStoredInsideAClearedMarkStay) {
    ERROR_store(3, 1);
    int mark = 0;
    EXPECT_EQ(ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__), 0);
    // A real mark never gets the number 0, which is also what the variable starts with.
    EXPECT_NE(mark, 0);
    ERROR_store(3, 2);
    // Releasing a mark takes away just the protection; emptying the stack is a separate call.
    ERROR_store_clear_protect_mark(mark);
    EXPECT_EQ(error_codes(), (Codes{1, 2}));
    EXPECT_TRUE(platform::control::protect_mark_depths().empty());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 2);
}

TEST_F(ErrorStore, ClearEmptiesAboveTheInnermostMarkOnly) {
    ERROR_store(3, 1);
    int outer = 0;
    int inner = 0;
    ERROR_store__set_protect_mark(&outer, __FILE__, __LINE__);
    ERROR_store(3, 2);
    ERROR_store_set_protect_mark(&inner, __FILE__, __LINE__);
    ERROR_store(3, 3);
    // A depth is the number of entries beneath the mark, outermost first: one was stored before
    // "outer", two before "inner".
    EXPECT_EQ(platform::control::protect_mark_depths(), (Codes{1, 2}));
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 3);  // marks hide nothing

    // The stack is cut back to the depth of the innermost mark, 2, so just entry 3 goes.
    ERROR_store_clear();
    EXPECT_EQ(error_codes(), (Codes{1, 2}));
    ERROR_store_clear_protect_mark(inner);
    // With "inner" released, "outer" is the innermost mark and the cut goes down to depth 1.
    ERROR_store_clear();
    EXPECT_EQ(error_codes(), (Codes{1}));
    ERROR_store_clear_protect_mark(outer);
    ERROR_store_clear();
    EXPECT_TRUE(error_codes().empty());
}

TEST_F(ErrorStore, TheBracketOfMarkClearAndClearMarkDropsWhatWasStoredInside) {
    // 8.123, 2.108: protect, work, empty above the mark, drop the mark.
    ERROR_store(3, 22301);
    ERROR_store__set_protect_mark(__FILE__, __LINE__);
    ERROR_store(3, 1700, "Mail_server_name");
    // The clear has to come before the release. The other way round there would be no mark left to
    // protect 22301.
    ERROR_store_clear();
    // Without a number, the innermost mark is released.
    ERROR_store_clear_protect_mark();
    EXPECT_EQ(error_codes(), (Codes{22301}));
}

TEST_F(ErrorStore, FailedAttemptsInsideAMarkSurviveTheMarkWhenNotCleared) {
    // 8.150: the 33099 of the failed attempts must survive the release of the mark.
    ERROR_store(2, 1);
    int mark = 0;
    ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__);
    push_all({33099, 33099, 33099});
    ERROR_store_clear_protect_mark(mark);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 33099);
    // Unlike the bracket in the test above, there is no clear before the release, so all three
    // attempts stay over the first entry.
    EXPECT_EQ(error_codes(), (Codes{1, 33099, 33099, 33099}));
}

TEST_F(ErrorStore, MarksFollowEntriesRemovedOrInsertedBeneathThem) {
    push_all({1, 2});
    ERROR_store__set_protect_mark(__FILE__, __LINE__);
    push_all({3, 4});
    ERROR_store_forget_last_error(1);  // beneath the mark
    // The mark stood at depth 2 with entries 1 and 2 beneath it. Had it stayed at 2, the clear
    // below would have kept entry 3 as well.
    EXPECT_EQ(platform::control::protect_mark_depths(), (Codes{1}));
    ERROR_store_clear();
    EXPECT_EQ(error_codes(), (Codes{2}));

    ERROR_store_before_latest(3, 5);  // beneath the top, which is protected
    // Entry 5 slides in under entry 2, so two entries are now protected instead of one.
    EXPECT_EQ(platform::control::protect_mark_depths(), (Codes{2}));
    ERROR_store(3, 6);
    ERROR_store_before_latest(3, 7);  // beneath the top, above the mark
    // Entries 7 and 6 lie above the mark, which is still at depth 2, and both go.
    ERROR_store_clear();
    EXPECT_EQ(error_codes(), (Codes{5, 2}));
}

// The entry removed stands right at the mark: the one just above it leaves the mark where
// it is, the one just beneath it moves the mark down by one.
TEST_F(ErrorStore, EntryRemovedNextToAMarkLeavesTheOthersOnTheirSides) {
    struct Case {
        int forget;
        Codes depths;
        Codes afterClear;
    };
    // Each case starts with 1 and 2 beneath the mark and 3 and 4 above it. Without 3 the clear
    // drops just 4; without 2 it drops 3 and 4 and leaves 1.
    const Case cases[] = {
        {3, {2}, {1, 2}},  // the first entry above the mark
        {2, {1}, {1}},     // the last entry beneath it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.forget);
        platform::control::reset_errors();
        push_all({1, 2});
        ERROR_store__set_protect_mark(__FILE__, __LINE__);
        push_all({3, 4});
        ERROR_store_forget_last_error(c.forget);
        EXPECT_EQ(platform::control::protect_mark_depths(), c.depths);
        ERROR_store_clear();
        EXPECT_EQ(error_codes(), c.afterClear);
    }
}

TEST_F(ErrorStore, MarkNumbersAreDistinctAndUnknownNumbersChangeNothing) {
    int first = 0;
    int second = 0;
    ERROR_store__set_protect_mark(&first, __FILE__, __LINE__);
    ERROR_store__set_protect_mark(&second, __FILE__, __LINE__);
    EXPECT_NE(first, second);

    // A number that belongs to neither mark: both stay, and the call is counted as an internal
    // error.
    ERROR_store_clear_protect_mark(first + second + 100);
    EXPECT_EQ(platform::control::protect_mark_depths().size(), 2u);
    EXPECT_EQ(platform::control::internal_error_count(), 1);

    // Released from the inside out, which is the proper order and counts as no error. The second
    // error comes from the call after these two.
    ERROR_store_clear_protect_mark(second);
    ERROR_store_clear_protect_mark(first);
    ERROR_store_clear_protect_mark();  // none left
    EXPECT_EQ(platform::control::internal_error_count(), 2);
}

TEST_F(ErrorStore, ClearingAnOuterMarkDropsTheInnerOnesLeftOpen) {
    int outer = 0;
    ERROR_store__set_protect_mark(&outer, __FILE__, __LINE__);
    ERROR_store__set_protect_mark(__FILE__, __LINE__);
    // The inner mark goes along with the outer one, and leaving it open counts as one internal
    // error.
    ERROR_store_clear_protect_mark(outer);
    EXPECT_TRUE(platform::control::protect_mark_depths().empty());
    EXPECT_EQ(platform::control::internal_error_count(), 1);
}

TEST_F(ErrorStore, DepthFollowsEveryChangeOfTheStack) {
    struct Step {
        const char* what;
        std::function<void()> change;
        int depth;
    };
    // One step sets this and a later one uses it, so those two lambdas capture by reference.
    int mark = 0;
    // The steps build on each other and their order matters. The stack runs 1; 1 2; 1 3 2; 3 2;
    // unchanged; 3; 3 4 5; 3; empty; 6 7; empty.
    const Step steps[] = {
        {"store", [] { ERROR_store(3, 1); }, 1},
        {"initial error", [] { ERROR_store_initial_error(3, 2); }, 2},
        {"before latest", [] { ERROR_store_before_latest(3, 3); }, 3},
        {"forget by code", [] { ERROR_store_forget_last_error(1); }, 2},
        {"forget an absent code", [] { ERROR_store_forget_last_error(99); }, 2},
        {"pop the top", [] { ERROR_store_forget_last_error(); }, 1},
        {"mark and store twice", [&] { ERROR_store_set_protect_mark(&mark, __FILE__, __LINE__); push_all({4, 5}); }, 3},
        {"clear above the mark", [] { ERROR_store_clear(); }, 1},
        {"clear the mark and the rest", [&] { ERROR_store_clear_protect_mark(mark); ERROR_store_clear(); }, 0},
        {"store again", [] { push_all({6, 7}); }, 2},
        {"reset", [] { platform::control::reset_errors(); }, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        int asked = -1;
        // The arrays are not wanted here, and null is accepted in their place.
        ASSERT_EQ(ERROR_store_ask(&asked, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(asked, step.depth);
        // Two ways of reading the depth, which must agree after each step.
        EXPECT_EQ(ERROR_store_depth(), step.depth);
    }
}

TEST_F(ErrorStore, PrintShowsEveryEntryWithItsCatalogueText) {
    // Gives 33020 a text for this test. 424242 has none, to show what is printed then.
    platform::control::add_error_text(33020, "Invalid argument %1 for handler %2");
    ERROR_store(3, 1700, "Mail_server_name");
    ERROR_store_initial_error(3, 33020, "-x", "notify");
    ERROR_store(2, 424242, "only", "texts");

    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);
    ERROR_store_print(stream);
    // The buffer and its size are sure to be up to date once the stream is flushed or closed, so
    // closing comes before the copy.
    std::fclose(stream);
    const std::string printed(buffer, size);
    // open_memstream allocates the buffer with malloc and leaves it to the caller to free.
    std::free(buffer);

    // %1 and %2 take the first and second text of the entry. A code without a text is printed as
    // its number, with its texts in brackets so that they are not lost.
    EXPECT_EQ(printed,
              "Error stack: 3 entries\n"
              "  [1] severity 3, error 1700: The preference Mail_server_name is not defined\n"
              "  [2] severity 3, error 33020 (chain start): Invalid argument -x for handler notify\n"
              "  [3] severity 2, error 424242: error 424242 [only | texts]\n");
}

}  // namespace
