/*
 * Runs two string tokenizers over tables of input texts and compares everything they hand out with
 * the expected list. One tokenizer returns its parts directly and marks the end with an empty
 * string. The other answers with a status code first, and the token is then taken in a second
 * call. A helper per tokenizer drives this protocol and collects the results in a vector, giving
 * up after 20 rounds so that a tokenizer that never ends fails the comparison instead of hanging
 * the run.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/libbaseclasses/tokenizers.h"

namespace {

// Every part up to and including the first empty one, which ends reading.
std::vector<std::string> pelvoParts(const char* text, const char* separators) {
    PelvoStringTokenizer tokenizer(text, separators);
    std::vector<std::string> parts;
    for (int guard = 0; guard < 20; ++guard) {
        parts.emplace_back(tokenizer.nextToken());
        // The empty part is stored before the loop ends, which is why each expected list closes
        // with "": "\n\nonly\n\n" yields "only" and then "".
        if (parts.back().empty()) break;
    }
    // Once the parts are spent, it keeps answering the empty part.
    EXPECT_STREQ(tokenizer.nextToken(), "");
    return parts;
}

TEST(PelvoStringTokenizerTest, GivesTheNonEmptyPartsThenAnEmptyPart) {
    struct Row {
        const char* text;
        const char* separators;
        std::vector<std::string> parts;
    };
    const Row rows[] = {
        {"-a=1\n-b=two words\n", "\n", {"-a=1", "-b=two words", ""}},
        {"\n\nonly\n\n", "\n", {"only", ""}},
        {"", "\n", {""}},
        {nullptr, "\n", {""}},
        {"Y 1 2024/01/31 10:00:00 smith\r\n", " \t\r\n", {"Y", "1", "2024/01/31", "10:00:00", "smith", ""}},
        {"a\tb  c", " \t\r\n", {"a", "b", "c", ""}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(pelvoParts(row.text, row.separators), row.parts) << (row.text ? row.text : "(null)");
    }
    // Without separators given, blank, tab, carriage return and line feed separate.
    PelvoStringTokenizer tokenizer("x y\tz\r\nw");
    for (const char* part : {"x", "y", "z", "w", ""}) EXPECT_STREQ(tokenizer.nextToken(), part);
}

// One round of the second tokenizer: the code nextToken() answered and the token taken after it.
// The defaulted comparison lets EXPECT_EQ compare whole vectors of steps.
struct Step {
    int code;
    std::string token;  // empty when no token is ready
    bool operator==(const Step&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to show a step readably
// when a comparison fails.
void PrintTo(const Step& step, std::ostream* os) { *os << "{" << step.code << ", \"" << step.token << "\"}"; }

std::vector<Step> zelkSteps(const char* text, const char* delimiters) {
    ZelkTokenizer tokenizer(text, 0, nullptr, 32);
    // Null delimiters leave the tokenizer with its own defaults, which the row "a b\tc" shows to
    // include blank and tab.
    if (delimiters) tokenizer.delimeter(delimiters, nullptr);
    std::vector<Step> steps;
    for (int guard = 0; guard < 20; ++guard) {
        int code = tokenizer.nextToken();
        // Any other code ends the reading. It must come with no token waiting, and it is kept as
        // the final step.
        if (code != ZelkTokenizer::kMoreTokens && code != ZelkTokenizer::kLastToken) {
            EXPECT_EQ(tokenizer.takeFrontToken(), nullptr);
            steps.push_back({code, ""});
            break;
        }
        const char* token = tokenizer.takeFrontToken();
        EXPECT_NE(token, nullptr);
        // EXPECT_NE does not stop the helper, and building a std::string from null is undefined,
        // so null is turned into an empty text here.
        steps.push_back({code, token ? token : ""});
        EXPECT_EQ(tokenizer.takeFrontToken(), nullptr) << "a token is handed out once";
    }
    return steps;
}

// Code 3 comes with the last token, not after it: "change,nochange" gives 0, then 3, then 1 with
// nothing to take. In ",copy,,demote," the 3 already arrives with "demote" although a comma
// follows, so empty parts behind a token do not count as more. Blanks around a token are dropped,
// as " write " shows.
TEST(ZelkTokenizerTest, NextTokenSaysZeroOrThreeWhileTokensRemain) {
    struct Row {
        const char* text;
        const char* delimiters;
        std::vector<Step> steps;
    };
    const Row rows[] = {
        {"change,nochange", ",", {{0, "change"}, {3, "nochange"}, {1, ""}}},
        {"read, write ,\tdelete", ",", {{0, "read"}, {0, "write"}, {3, "delete"}, {1, ""}}},
        {",copy,,demote,", ",", {{0, "copy"}, {3, "demote"}, {1, ""}}},
        {"one", ",", {{3, "one"}, {1, ""}}},
        {"", ",", {{1, ""}}},
        {" , ,", ",", {{1, ""}}},
        {nullptr, ",", {{1, ""}}},
        {"a b\tc", nullptr, {{0, "a"}, {0, "b"}, {3, "c"}, {1, ""}}},
        {"a;b,c", ";,", {{0, "a"}, {0, "b"}, {3, "c"}, {1, ""}}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(zelkSteps(row.text, row.delimiters), row.steps) << (row.text ? row.text : "(null)");
    }
}

}  // namespace
