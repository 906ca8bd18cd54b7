// Fuzz target of the login cookie: the input's first four lines are the user id, group
// name, role name and credential of a login, made into the HTTP_COOKIE entry a child
// program reads; the whole input is also read back as a scrambled credential. A cookie is
// either left unset (no credential, or a text too long for its length field) or reads
// back through its header's lengths to exactly the texts given; reading any digits back
// never reads past them.

#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "epm/code/epm_login_cookie.h"
#include "fuzz_support.h"
#include "platform/libzelk/login_user.h"

namespace {

constexpr const char* kUnset = "unset";

std::size_t length_field(const std::string& value, std::size_t at) {
    fuzz::check(at + 2 <= value.size(), "a header shorter than its fields");
    const std::string digits = value.substr(at, 2);
    fuzz::check(digits.find_first_not_of("0123456789abcdef") == std::string::npos, "a length field of no hex digits");
    return std::stoul(digits, nullptr, 16);
}

// The cookie's fields read back through its header, each checked against what was given.
void read_back(const std::string& entry, const std::string& user, const std::string& group, const std::string& role,
               const std::string& credential) {
    const std::string open = "ZELK=\"";
    const std::string close = "\"; path=/;";
    fuzz::check(entry.size() >= open.size() + close.size() && entry.compare(0, open.size(), open) == 0 &&
                    entry.compare(entry.size() - close.size(), close.size(), close) == 0,
                "a cookie entry out of its frame");
    const std::string value = entry.substr(open.size(), entry.size() - open.size() - close.size());
    const std::size_t userLength = length_field(value, 0);
    const std::size_t credentialLength = length_field(value, 2);
    const std::size_t roleLength = length_field(value, 4);
    const std::size_t groupLength = length_field(value, 8);
    fuzz::check(value.size() == 14 + userLength + 8 + credentialLength + roleLength + groupLength,
                "a header whose lengths do not add up to the value");
    std::size_t at = 14;
    fuzz::check(value.compare(at, userLength, user) == 0, "the user id read back differs");
    at += userLength;
    const auto expiry = static_cast<std::uint32_t>(std::stoul(value.substr(at, 8), nullptr, 16));
    at += 8;
    fuzz::check(epm_cookie::unscramble(value.substr(at, credentialLength), expiry) == credential,
                "the credential read back differs");
    at += credentialLength;
    fuzz::check(value.compare(at, roleLength, role) == 0, "the role read back differs");
    at += roleLength;
    fuzz::check(value.compare(at, groupLength, group) == 0, "the group read back differs");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::quiet_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::text_of(data, size);
    (void)epm_cookie::unscramble(text, static_cast<std::uint32_t>(size));

    std::vector<std::string> lines = fuzz::lines_of(data, size);
    lines.resize(4);
    // The texts reach the cookie as terminated texts.
    for (std::string& line : lines) line = line.c_str();
    const std::string& user = lines[0];
    const std::string& group = lines[1];
    const std::string& role = lines[2];
    const std::string& credential = lines[3];

    const char* kept = ITK__ud1[1];
    ITK__ud1[1] = credential.c_str();
    fuzz::check(::setenv("HTTP_COOKIE", kUnset, 1) == 0, "HTTP_COOKIE could not be set");
    set_login_cookie(user.c_str(), group.c_str(), role.c_str());
    ITK__ud1[1] = kept;

    const char* got = std::getenv("HTTP_COOKIE");
    const std::string entry = got != nullptr ? got : "";
    const bool fits = user.size() <= epm_cookie::kLongestName && group.size() <= epm_cookie::kLongestName &&
                      role.size() <= epm_cookie::kLongestName && credential.size() <= epm_cookie::kLongestCredential;
    if (credential.empty() || !fits) {
        fuzz::check(entry == kUnset, "a cookie set that cannot be read back");
    } else {
        read_back(entry, user, group, role, credential);
    }
    platform::control::reset_errors();
    return 0;
}
