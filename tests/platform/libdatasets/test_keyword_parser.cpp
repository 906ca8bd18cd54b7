/*
 * Checks the keyword substitution of parameter texts: names registered after a parse is started
 * are replaced where they stand in double braces. Keywords live in state shared between the calls,
 * so the order is start, add, then parse, and a new start or a world reset drops them. Each test
 * begins from a reset world, so no keyword carries over.
 */
#include "platform/libdatasets/gs.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/control/control.h"
#include "platform/libsysbase/sm.h"

namespace {

namespace control = platform::control;

class KeywordParserTest : public ::testing::Test {
protected:
    void SetUp() override { control::reset_world(); }

    static std::string parsed(const char* text) {
        // The result is allocated by the callee and freed here. A null result becomes "<null>",
        // which keeps it apart from an empty text.
        char* result = nullptr;
        EXPECT_EQ(GS_parse_parameter(nullptr, nullptr, 0, text, &result), 0);
        std::string out = result != nullptr ? result : "<null>";
        SM_free(result);
        return out;
    }
};

TEST_F(KeywordParserTest, RegisteredNamesInDoubleBracesAreReplacedAndNothingElse) {
    ASSERT_EQ(GS_start_parsing(), 0);
    ASSERT_EQ(GS_add_keyword("TARGET", "1"), 0);
    // A keyword with a null value is still known: its braces vanish instead of staying as written.
    ASSERT_EQ(GS_add_keyword("EMPTY", nullptr), 0);
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"{{TARGET}}", "1"},
        {"a{{TARGET}}b{{TARGET}}", "a1b1"},
        {"[{{EMPTY}}]", "[]"},
        // Other texts stay as written: "$" words, unknown names, unclosed braces.
        {"$TARGET.(ItemRevision)", "$TARGET.(ItemRevision)"},
        {"{{OTHER}} {{TARGET", "{{OTHER}} {{TARGET"},
        {"{{target}}", "{{target}}"},
        {"", ""},
        {nullptr, "<null>"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << (c.text != nullptr ? c.text : "(null)");

    // A new parse, or a new world, forgets the keywords.
    ASSERT_EQ(GS_start_parsing(), 0);
    EXPECT_EQ(parsed("{{TARGET}}"), "{{TARGET}}");
    ASSERT_EQ(GS_add_keyword("TARGET", "1"), 0);
    control::reset_world();
    EXPECT_EQ(parsed("{{TARGET}}"), "{{TARGET}}");
    EXPECT_EQ(GS_add_keyword("", "x"), 26003);
}

TEST_F(KeywordParserTest, TheFaultSwitchFailsEachCall) {
    // Three failures are armed and three calls use them up, so the fourth call below succeeds.
    control::fail_next_calls("keyword_parser", 3, 990777);
    EXPECT_EQ(GS_start_parsing(), 990777);
    EXPECT_EQ(GS_add_keyword("A", "1"), 990777);
    // A non-null start value shows that a failed parse writes null itself.
    char* result = reinterpret_cast<char*>(1);
    EXPECT_EQ(GS_parse_parameter(nullptr, nullptr, 0, "x", &result), 990777);
    EXPECT_EQ(result, nullptr);
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_EQ(GS_start_parsing(), 0);
}

}  // namespace
