// The scanner of the legacy process-definition text.

#include "epm/code/epmcompiler_internal.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

struct Keyword {
    const char* word;
    int token;
};

// No keyword starts another, so the first that matches is the longest match.
constexpr Keyword kKeywords[] = {
    {"PROCESS", EPM_token_process},   {"TASK", EPM_token_task},         {"NOT", EPM_token_not},
    {"OVERRIDE", EPM_token_override}, {"BUSINESS-RULE", EPM_token_business_rule},
    {"ACTION", EPM_token_action},     {"PERFORM", EPM_token_perform},   {"ABORT", EPM_token_abort},
    {"START", EPM_token_start},       {"ASSIGN", EPM_token_assign},     {"SKIP", EPM_token_skip},
    {"RESUME", EPM_token_resume},     {"COMPLETE", EPM_token_complete}, {"SUSPEND", EPM_token_suspend},
    {"UNDO", EPM_token_undo},
};

constexpr const char kSetProtection[] = "set-protection";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int EPMTextScanner::token(int code, std::size_t length) {
    tokenStart_ = position_;
    text_.assign(input_, position_, std::min(length, kTokenTextLength));
    position_ += length;
    return code;
}

int EPMTextScanner::next() {
    while (!ended_ && position_ < input_.size()) {
        const char c = input_[position_];
        if (c == '\0') break;
        const std::size_t left = input_.size() - position_;

        for (const Keyword& keyword : kKeywords) {
            const std::size_t length = std::strlen(keyword.word);
            if (left >= length && input_.compare(position_, length, keyword.word) == 0)
                return token(keyword.token, length);
        }

        if (c == '"') {
            const std::size_t close = input_.find('"', position_ + 1);
            // A quote that no other closes is a byte without meaning: what follows it is
            // read as if it stood outside quotes.
            if (close == std::string::npos) {
                ++position_;
                continue;
            }
            const std::size_t length = close - position_ - 1;
            // A string's value is a text: it ends at a zero byte, and it is the value that
            // makes the quoted "set-protection", as it is the value that is written back.
            const std::size_t text = std::min(input_.find('\0', position_ + 1), close) - position_ - 1;
            value_.assign(input_, position_ + 1, std::min<std::size_t>(text, EPM__kTextStringLength));
            return token(value_ == kSetProtection ? EPM_token_set_protection : EPM_token_string, length + 2);
        }

        if (is_digit(c)) {
            std::size_t length = 0;
            long long value = 0;
            bool fits = true;
            for (; length < left && is_digit(input_[position_ + length]); ++length) {
                if (fits) value = value * 10 + (input_[position_ + length] - '0');
                if (value > INT_MAX) fits = false;
            }
            number_ = fits ? static_cast<int>(value) : 0;
            return token(fits ? EPM_token_number : EPM_token_number_too_large, length);
        }

        if (c == '/' && left > 1 && input_[position_ + 1] == '*') {
            const std::size_t close = input_.find("*/", position_ + 2);
            if (close == std::string::npos) break;
            position_ = close + 2;
            continue;
        }

        if (std::strchr("(){};", c) != nullptr) return token(static_cast<unsigned char>(c), 1);

        // Blanks, tabs, line ends and every other byte.
        ++position_;
    }
    ended_ = true;
    tokenStart_ = std::min(position_, input_.size());
    text_.clear();
    return EPM_token_end;
}

int EPMTextScanner::line() const {
    if (countedTo_ < tokenStart_) {
        lineEnds_ += static_cast<int>(std::count(input_.begin() + static_cast<std::ptrdiff_t>(countedTo_),
                                                 input_.begin() + static_cast<std::ptrdiff_t>(tokenStart_), '\n'));
        countedTo_ = tokenStart_;
    }
    return lineEnds_ + 1;
}
