// The EMH_ forms: the same stack as ERROR_store, and the texts of error numbers.

#include "platform/libzelk/emh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/sm_taken.h"

namespace {

using Codes = std::vector<int>;
using platform::control::error_codes;

// Shows that the EMH_ and ERROR_ calls share one error stack: what one family stores, the other
// reads and clears. Entries lie oldest first, each with a severity, a code and its texts. A
// protect mark shields the entries below it from clearing. Error texts join a catalogue message,
// looked up by code, with the texts of the newest entry of that code. SetUp resets this shared
// state before each test.
class Emh : public ::testing::Test {
protected:
    void SetUp() override { platform::control::reset_errors(); }

    static std::string text_of(int code) {
        char* text = nullptr;
        EXPECT_EQ(EMH_ask_error_text(code, &text), 0);
        return take_text(text);
    }
};

TEST_F(Emh, StoreFormsPushOntoTheSameStack) {
    // Each store form returns the code it was given, so a caller can store an error and return it
    // in one statement.
    EXPECT_EQ(EMH_store_error(3, 1), 1);
    EXPECT_EQ(EMH_store_error_s1(3, 2, "a"), 2);
    EXPECT_EQ(EMH_store_error_s2(3, 3, "a", "b"), 3);
    EXPECT_EQ(EMH_store_error_s3(3, 4, "a", "b", "c"), 4);
    EXPECT_EQ(EMH_store_error_s4(3, 5, "a", "b", "c", "d"), 5);
    EXPECT_EQ(EMH_store_error_s5(4, 6, "a", "b", "c", "d", "e"), 6);
    EXPECT_EQ(EMH_store_initial_error(3, 7, "x"), 7);
    EXPECT_EQ(EMH_move_to_error_stack(8), 8);

    const auto stack = platform::control::error_stack();
    ASSERT_EQ(stack.size(), 8u);
    // The first six calls pass 0 to 5 texts in turn, so the index equals the text count: entry 5,
    // code 6, holds five.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(stack[i].texts.size(), i) << "entry " << i;
    EXPECT_EQ(stack[5].severity, 4);
    EXPECT_TRUE(stack[6].chain_start);
    // EMH_move_to_error_stack takes no severity; the entry gets 3.
    EXPECT_EQ(stack[7].severity, 3);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 8);
}

TEST_F(Emh, AskFormsReadWhatErrorStoreWrote) {
    // Starts at -1 to show that an empty stack makes the call write 0.
    int last = -1;
    EMH_ask_last_error(&last);
    EXPECT_EQ(last, 0);

    ERROR_store(3, 1700, "pref");
    ERROR_store(2, 33101);
    int n = 0;
    const int* severities = nullptr;
    const int* codes = nullptr;
    const char** texts = nullptr;
    EXPECT_EQ(EMH_ask_errors(&n, &severities, &codes, &texts), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(codes[0], 1700);
    EXPECT_EQ(severities[1], 2);
    EXPECT_STREQ(texts[0], "pref");
    // An entry stored without texts gives a null pointer here, not an empty string.
    EXPECT_EQ(texts[1], nullptr);
    EMH_ask_last_error(&last);
    EXPECT_EQ(last, 33101);
}

TEST_F(Emh, ClearFormsFollowTheMarks) {
    EMH_store_error(3, 1);
    EMH_set_protect_mark();
    EMH_store_error(3, 2);
    EMH_store_error(3, 3);
    // The argument is a code, not a count: the stack 1, 2, 3 loses the 2 and keeps the newer 3.
    EXPECT_EQ(EMH_clear_last_error(2), 0);
    EXPECT_EQ(error_codes(), (Codes{1, 3}));
    // Clears down to the mark, which was set when only code 1 was stored, so that entry survives
    // until the mark is lifted.
    EXPECT_EQ(EMH_clear_errors(), 0);
    EXPECT_EQ(error_codes(), (Codes{1}));
    EMH_clear_protect_mark();
    EXPECT_TRUE(platform::control::protect_mark_depths().empty());
    EMH_clear_errors();
    EXPECT_TRUE(error_codes().empty());
}

TEST_F(Emh, ErrorTextComesFromTheCatalogueFilledFromTheLatestEntry) {
    platform::control::add_error_text(33103, "Tessellation failed, see %1");
    struct Case {
        int code;
        std::vector<const char*> stored;  // texts of an entry stored first, none when empty
        std::string text;
    };
    // With no stored entry the placeholder becomes empty, which leaves two spaces. A code outside
    // the catalogue gives "error" and its number, and stored texts are ignored.
    const Case cases[] = {
        {1700, {"Mail_server_name"}, "The preference Mail_server_name is not defined"},
        {1700, {}, "The preference  is not defined"},
        {33103, {"/tmp/log"}, "Tessellation failed, see /tmp/log"},
        {12345, {"ignored"}, "error 12345"},
        {-7, {}, "error -7"},
    };
    for (const Case& c : cases) {
        // Otherwise the second 1700 case would pick up the text stored by the first.
        ERROR_store_clear();
        if (!c.stored.empty()) ERROR_store(3, c.code, c.stored[0]);
        EXPECT_EQ(text_of(c.code), c.text) << "code " << c.code;
    }
}

TEST_F(Emh, ErrorTextUsesTheMostRecentEntryOfThatCode) {
    ERROR_store(3, 1700, "older");
    ERROR_store(3, 33001);
    ERROR_store(3, 1700, "newer");
    ERROR_store(3, 33001);
    // The newest entry has another code and is passed over; of the two 1700 entries the later one
    // fills the message.
    EXPECT_EQ(text_of(1700), "The preference newer is not defined");
}

TEST_F(Emh, GetErrCodeKeepsSuiteCodesAndMapsTheRest) {
    EXPECT_EQ(EMH_get_err_code(0), 0);
    EXPECT_EQ(EMH_get_err_code(platform::codes::kProgramCannotStart), platform::codes::kProgramCannotStart);
    EXPECT_EQ(EMH_get_err_code(platform::codes::kProgramFailed), platform::codes::kProgramFailed);
    EXPECT_EQ(EMH_get_err_code(2), platform::codes::kOsServiceError);  // a raw ENOENT
}

}  // namespace
