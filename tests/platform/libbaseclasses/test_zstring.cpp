/*
 * Checks the String class: assigning, appending, comparing and trimming text, and handing out a
 * copy as a block the caller must free. The copy test counts live blocks around the call and then
 * forces an allocation failure, so it relies on the control layer's counters, fault switches and
 * error store.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/memory.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libsysbase/sm.h"

namespace {

namespace control = platform::control;

TEST(StringTest, AssignAppendAndCompareByText) {
    String text;
    EXPECT_EQ(text.length(), 0);
    EXPECT_EQ(text.assign("task"), status_t::OK);
    EXPECT_EQ(text.append(" one"), status_t::OK);
    // Appending null succeeds and leaves the text as it is, whereas assigning null, further down,
    // succeeds and empties it.
    EXPECT_EQ(text.append(nullptr), status_t::OK);
    EXPECT_STREQ(text, "task one");
    EXPECT_EQ(text.length(), 8);

    // A copy of the literal, not the same address: the comparison must look at the text.
    char literal[] = "task one";
    EXPECT_TRUE(text == literal);
    EXPECT_TRUE(text == String("task one"));
    EXPECT_FALSE(text == "task");

    EXPECT_EQ(text.assign(nullptr), status_t::OK);
    EXPECT_STREQ(text, "");
}

TEST(StringTest, TrimKinds) {
    struct Row {
        int kind;
        const char* before;
        const char* after;
    };
    const Row rows[] = {
        {String::kTrimBoth, " \t-name=value \n", "-name=value"},
        {String::kTrimBoth, "   ", ""},
        {String::kTrimBoth, "", ""},
        {String::kTrimLeading, "  a b  ", "a b  "},
        {String::kTrimTrailing, "  a b  ", "  a b"},
    };
    // The one-sided kinds must leave the other end alone: "  a b  " keeps its trailing blanks
    // under kTrimLeading and its leading ones under kTrimTrailing. Inner blanks stay in every row.
    for (const Row& row : rows) {
        String text(row.before);
        text.trim(row.kind);
        EXPECT_STREQ(text, row.after) << "kind " << row.kind << " of \"" << row.before << '"';
    }
}

TEST(StringTest, SmStringIsANewBlockOfTheCaller) {
    control::reset_errors();
    // Taken before the String exists, so the later baseline + 1 means that only the copy counts as
    // a live block, not the String's own storage.
    const long baseline = control::live_blocks();
    String text("handler");
    char* copy = text.smString();
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "handler");
    EXPECT_NE(copy, text.c_str());
    EXPECT_EQ(control::live_blocks(), baseline + 1);
    SM_free(copy);
    EXPECT_EQ(control::live_blocks(), baseline);

    // The next allocation fails, so smString() has to return null and leave the reason in the
    // error store, as its return value has no room for a code.
    control::fail_nth_allocation(1);
    EXPECT_EQ(text.smString(), nullptr);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kNoMemory);
    // Faults are switched off again so that they cannot reach a test that runs later.
    control::clear_faults();
}

}  // namespace
