/*
 * Cuts a private copy of a text into tokens from left to right, with position_ marking where the
 * next search starts. PelvoStringTokenizer skips runs of separators and returns each part at once;
 * ZelkTokenizer cuts at single delimiters, skips pieces that are blank after trimming, and holds
 * the token back until it is taken. Each reuses its one token buffer, so the next search
 * overwrites the text handed out before.
 */
#include "platform/libbaseclasses/tokenizers.h"

namespace {

constexpr const char* kTokenBlanks = " \t";

void trim_blanks(std::string& token) {
    // A token of blanks only is emptied by the first erase, and the second then has nothing to
    // remove.
    auto last = token.find_last_not_of(kTokenBlanks);
    token.erase(last == std::string::npos ? 0 : last + 1);
    token.erase(0, token.find_first_not_of(kTokenBlanks));
}

}  // namespace

PelvoStringTokenizer::PelvoStringTokenizer(const char* text, const char* separators)
    : text_(text ? text : ""), separators_(separators ? separators : "") {}

const char* PelvoStringTokenizer::nextToken() {
    token_.clear();
    size_t start = text_.find_first_not_of(separators_, position_);
    if (start == std::string::npos) {
        position_ = text_.size();
        return token_.c_str();
    }
    size_t end = text_.find_first_of(separators_, start);
    if (end == std::string::npos) end = text_.size();
    token_.assign(text_, start, end - start);
    position_ = end;
    return token_.c_str();
}

ZelkTokenizer::ZelkTokenizer(const char* text, int /*flags*/, FILE* stream, int tokenSize)
    : text_(text && !stream ? text : "") {
    if (tokenSize > 0) token_.reserve(static_cast<size_t>(tokenSize));
}

void ZelkTokenizer::delimeter(const char* delimiters, const char* /*reserved*/) {
    delimiters_ = delimiters ? delimiters : "";
}

int ZelkTokenizer::nextToken() {
    ready_ = false;
    while (position_ < text_.size()) {
        size_t end = text_.find_first_of(delimiters_, position_);
        bool last = end == std::string::npos;
        if (last) end = text_.size();
        token_.assign(text_, position_, end - position_);
        position_ = last ? end : end + 1;
        // With the delimiter "," the text "a, ,b" gives "a", then a blank piece that is trimmed to
        // nothing and skipped, then "b" with kLastToken.
        trim_blanks(token_);
        if (token_.empty()) continue;
        ready_ = true;
        // A token followed only by delimiters and blanks is the last one as well.
        bool more = text_.find_first_not_of(delimiters_ + kTokenBlanks, position_) != std::string::npos;
        return more ? kMoreTokens : kLastToken;
    }
    return kNoToken;
}

const char* ZelkTokenizer::takeFrontToken() {
    if (!ready_) return nullptr;
    ready_ = false;
    return token_.c_str();
}
