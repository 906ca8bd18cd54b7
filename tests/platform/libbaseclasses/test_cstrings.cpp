/*
 * Runs tables of inputs and expected results through the C string helpers, null pointers included.
 * The quoting test also counts live memory blocks and makes an allocation fail, to check who owns
 * the result and what a failure gives.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/memory.h"
#include "platform/libbaseclasses/cstrings.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

namespace {

namespace control = platform::control;

// A comparison promises just the sign of its result, so it is reduced to -1, 0 or 1 before it is
// compared.
int sign(int value) { return (value > 0) - (value < 0); }

TEST(CStringsTest, CompareIsExactAndNullSafe) {
    struct Row {
        const char* a;
        const char* b;
        int expected;
    };
    // Null equals null and sorts before the empty text. Lower case sorts after upper case, as the
    // character codes do.
    const Row rows[] = {
        {"notify", "notify", 0}, {"notify", "Notify", 1}, {"a", "b", -1},      {"ab", "a", 1},
        {nullptr, nullptr, 0},   {nullptr, "", -1},       {"", nullptr, 1},    {"", "", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(sign(zelk_strcmp(row.a, row.b)), row.expected)
            << (row.a ? row.a : "(null)") << " vs " << (row.b ? row.b : "(null)");
    }
    EXPECT_EQ(zelk_strlen(nullptr), 0u);
    EXPECT_EQ(zelk_strlen("four"), 4u);
}

TEST(CStringsTest, StrtokCutsAtAnySeparatorAndKeepsItsOwnPosition) {
    // Arrays and not literals, because cutting writes into the text.
    char text[] = ",,a,b;;c,";
    char other[] = "x y";
    std::vector<std::string> tokens;
    char* token = zelk_strtok(text, ",;");
    // The runtime's strtok in between must not move zelk_strtok's position.
    ASSERT_STREQ(std::strtok(other, " "), "x");
    for (; token; token = zelk_strtok(nullptr, ",;")) tokens.emplace_back(token);
    // Separators at the start, at the end or in a row give no empty tokens.
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(zelk_strtok(nullptr, ","), nullptr);
}

TEST(CStringsTest, InPlaceHelpers) {
    struct Row {
        void (*change)(char*);
        const char* before;
        const char* after;
    };
    // Blanks inside a text stay, and bytes outside ASCII pass through the case change untouched.
    const Row rows[] = {
        {stripBlanks, "  value \t\r\n", "value"},
        {stripBlanks, " two words ", "two words"},
        {stripBlanks, " \t ", ""},
        {stripBlanks, "", ""},
        {STRNG_to_upper, "All-9 \xc3\xa9", "ALL-9 \xc3\xa9"},
        {STRNG_to_lower, "QuORum ALL", "quorum all"},
    };
    for (const Row& row : rows) {
        // A writable copy, with 1 added for the closing zero.
        std::vector<char> text(row.before, row.before + std::strlen(row.before) + 1);
        row.change(text.data());
        EXPECT_STREQ(text.data(), row.after) << '"' << row.before << '"';
    }
    // Null has to be accepted; returning at all is the check.
    for (auto change : {stripBlanks, STRNG_to_upper, STRNG_to_lower}) change(nullptr);
}

TEST(CStringsTest, QuoteXmlEscapesTheFiveSpecialCharactersOnce) {
    control::reset_errors();
    const long baseline = control::live_blocks();
    struct Row {
        const char* text;
        const char* quoted;
    };
    const Row rows[] = {
        {"<a href=\"x\">Tom & Jerry's</a>", "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;"},
        {"&amp;", "&amp;amp;"},
        {"100% plain \\ text", "100% plain \\ text"},
        {"", ""},
        {nullptr, ""},
    };
    for (const Row& row : rows) {
        // Null text gives an allocated empty string, so a null result means failure. The caller
        // frees the result.
        char* quoted = STRNG_quote_xml(row.text);
        ASSERT_NE(quoted, nullptr);
        EXPECT_STREQ(quoted, row.quoted);
        SM_free(quoted);
    }
    EXPECT_EQ(control::live_blocks(), baseline);

    // The next allocation fails: the call returns null and leaves the code on the error stack.
    control::fail_nth_allocation(1);
    EXPECT_EQ(STRNG_quote_xml("<"), nullptr);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kNoMemory);
    control::clear_faults();
}

}  // namespace
