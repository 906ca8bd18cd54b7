#pragma once
// Tokenizers of the base library. Both work on their own copy of the text and hand out
// tokens that they keep: a token stays valid until the next call on the tokenizer.

#include <cstdio>
#include <string>

// Splits a text at any of the separator characters. Gives the non-empty parts in
// order, then the empty text on every later call; readers stop at the first empty part.
class PelvoStringTokenizer {
public:
    explicit PelvoStringTokenizer(const char* text, const char* separators = " \t\r\n");

    const char* nextToken();

private:
    std::string text_;
    std::string separators_;
    size_t position_ = 0;
    std::string token_;
};

// A tokenizer driven in two steps: nextToken() finds the next token and says how it
// ended, takeFrontToken() hands it out. Tokens are separated by any of the delimiter
// characters (blank, tab and line ends until delimeter() sets others); blanks and tabs
// around a token are dropped, so "read, write" gives "write" and not " write"; empty
// tokens are skipped.
class ZelkTokenizer {
public:
    // nextToken() results: 0 and 3 both mean a token is ready.
    static constexpr int kMoreTokens = 0;  // a token is ready and more follow
    static constexpr int kNoToken = 1;     // nothing is left
    static constexpr int kLastToken = 3;   // a token is ready and it is the last

    // flags are reserved (0). Reading from a stream is not supported here: pass null;
    // a tokenizer given a stream gives no tokens. tokenSize is the room first reserved
    // for a token; longer tokens are kept whole.
    ZelkTokenizer(const char* text, int flags, FILE* stream, int tokenSize);

    // Sets the delimiter characters; the second argument is reserved (null).
    void delimeter(const char* delimiters, const char* reserved);

    int nextToken();
    // The token found by the last nextToken(), or null when none is ready; a token is
    // handed out once.
    const char* takeFrontToken();

private:
    std::string text_;
    std::string delimiters_ = " \t\r\n";
    size_t position_ = 0;
    std::string token_;
    bool ready_ = false;
};
