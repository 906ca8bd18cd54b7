/*
 * Builds the login cookie text from six strings, each hex-encoded and joined by colons.
 */
#include "platform/libpelvo_utils/cookie.h"

namespace {

std::string hex_of(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        // Going through unsigned char keeps bytes above 0x7f from shifting as negative numbers.
        // 'K' is 0x4b and gives "4b".
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0f];
    }
    return out;
}

}  // namespace

Cookie::Cookie(const char* user, const char* credential, const char* group, const char* role, const char* extra1,
               const char* extra2) {
    const char* given[6] = {user, credential, group, role, extra1, extra2};
    // A null text counts as empty but keeps its place, so the value has five colons whatever was
    // given.
    for (int i = 0; i < 6; ++i) texts_[i] = given[i] != nullptr ? given[i] : "";
}

std::string Cookie::asString() const {
    std::string value;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) value += ':';
        value += hex_of(texts_[i]);
    }
    return "ZELK=\"" + value + "\"; path=/;";
}
