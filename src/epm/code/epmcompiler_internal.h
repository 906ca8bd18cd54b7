#pragma once
// What the definition compiler shares with the definitions that print the text and with
// the tests: the limits of the text, the compile from a path and from a stream.

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

class EPMTaskDefinition;

// A string of the text keeps at most this many bytes.
inline constexpr int EPM__kTextStringLength = 511;
// An argument list keeps at most this many arguments.
inline constexpr int EPM__kTextArgumentLimit = 255;
// The bodies open at once, on the compiler's stack: its first size, its growth, and the
// size it never passes.
inline constexpr int EPM__kTextStackStart = 150;
inline constexpr int EPM__kTextStackGrowth = 150;
inline constexpr int EPM__kTextStackLimit = 10000;

// Compiles the text at `path` (at most 259 bytes); `listing`, when given, is created
// empty. The first root process of the text, the others following it as its siblings;
// null when none is complete. A path that cannot be opened stores 33002 (severity 3)
// with the path and logs it.
EPMTaskDefinition* EPM__compile_definitions(const char* path, const char* listing);

// The compile itself, over an open stream read to its end: every compile goes through
// here. The client update list is suspended while it runs.
EPMTaskDefinition* EPM__compile_stream(FILE* input);
// The line of the text where the last compile met its first error (a syntax error or a
// nesting too deep), 0 when it met none: a caller that must not act on a partly read
// text (a rewrite of the text from what was read) asks it.
int EPM__last_compile_error_line();

// ---- the scanner ----

// The tokens of the text. The scanner never gives 263, 265, 266, 267 or 270; a run of
// digits beyond the int range is a token of its own that no production takes.
enum EPMTextToken : int {
    EPM_token_end = 0,
    EPM_token_string = 258,
    EPM_token_set_protection = 259,
    EPM_token_number = 260,
    EPM_token_process = 261,
    EPM_token_task = 262,
    EPM_token_business_rule = 264,
    EPM_token_override = 268,
    EPM_token_not = 269,
    EPM_token_action = 271,
    EPM_token_perform = 272,
    EPM_token_abort = 273,
    EPM_token_start = 274,
    EPM_token_assign = 275,
    EPM_token_skip = 276,
    EPM_token_resume = 277,
    EPM_token_complete = 278,
    EPM_token_suspend = 279,
    EPM_token_undo = 280,
    EPM_token_number_too_large = 281,
};

// Cuts a text into tokens: at each place the longest match, of two matches of one
// length the keyword or the quoted "set-protection" first. Blanks, line ends and every
// byte the text gives no meaning are skipped, and so are comments; a zero byte outside
// a string, and a comment without end, end the text.
class EPMTextScanner {
public:
    // A token keeps at most this many bytes of its text, for the reports.
    static constexpr std::size_t kTokenTextLength = 1023;

    explicit EPMTextScanner(std::string text) : input_(std::move(text)) {}

    // The next token; EPM_token_end from the end of the text on.
    int next();
    // The text of the last token as it stands in the input (a string with its quotes),
    // "" at the end.
    const std::string& text() const { return text_; }
    // A string's bytes between the quotes up to a zero byte, at most 511 of them.
    const std::string& value() const { return value_; }
    // A number's value.
    int number() const { return number_; }
    // The line of the text, counted from 1, that the last token starts on (at the end of
    // the text: its last line).
    int line() const;

private:
    int token(int code, std::size_t length);

    std::string input_;
    std::size_t position_ = 0;
    // Where the last token starts, and the line ends counted so far: a report asks the
    // line of a later token than the one before, so the count only moves on.
    std::size_t tokenStart_ = 0;
    mutable std::size_t countedTo_ = 0;
    mutable int lineEnds_ = 0;
    bool ended_ = false;
    std::string text_;
    std::string value_;
    int number_ = 0;
};
