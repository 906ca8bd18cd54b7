// The login cookie: header, scrambled credential and the HTTP_COOKIE entry.

#include "epm/code/epm_login_cookie.h"

#include <cstdio>
#include <cstring>

#include "platform/libbaseclasses/error_store.h"
#include "platform/libossvc/env.h"
#include "platform/libsysbase/clock.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/login_user.h"

namespace epm_cookie {

// Combines each byte with the next keystream value by XOR and writes it as two hex digits. The
// stream starts from expiry, so unscramble needs the same expiry to get the text back.
std::string scramble(std::string_view credential, std::uint32_t expiry) {
    Keystream stream(expiry);
    std::string out;
    out.reserve(credential.size() * 2);
    char digits[3];
    for (const char c : credential) {
        // The cast keeps bytes from 0x80 up from being sign-extended, which would print more than
        // two digits. With 0x41 and a stream value of 0x0f the result is 0x4e, written "4e".
        const unsigned byte = static_cast<unsigned char>(c) ^ stream.next();
        (void)std::snprintf(digits, sizeof digits, "%02x", byte);
        out += digits;
    }
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Reverses scramble pair by pair. Malformed input gives an empty string, the same answer as for
// empty input.
std::string unscramble(std::string_view hexDigits, std::uint32_t expiry) {
    if (hexDigits.size() % 2 != 0) return "";
    Keystream stream(expiry);
    std::string out;
    for (std::size_t i = 0; i < hexDigits.size(); i += 2) {
        const int high = hex_value(hexDigits[i]);
        const int low = hex_value(hexDigits[i + 1]);
        // One bad digit discards everything decoded so far, so no partial text is returned.
        if (high < 0 || low < 0) return "";
        // Continuing the example, '4' and 'e' give 4 << 4 | 14 = 0x4e, and XOR with 0x0f restores
        // 0x41.
        out += static_cast<char>((high << 4 | low) ^ stream.next());
    }
    return out;
}

}  // namespace epm_cookie

void set_login_cookie(const char* userId, const char* groupName, const char* roleName) {
    const char* credential = ITK__ud1[1];
    if (credential == nullptr || *credential == '\0') return;
    const std::string user = userId != nullptr ? userId : "";
    const std::string group = groupName != nullptr ? groupName : "";
    const std::string role = roleName != nullptr ? roleName : "";
    // Each text has a two-digit length field in the header; the first that does not fit
    // is named (never the credential's content).
    const struct {
        const char* what;
        std::size_t length;
        std::size_t longest;
    } fields[] = {{"user id", user.size(), epm_cookie::kLongestName},
                  {"group name", group.size(), epm_cookie::kLongestName},
                  {"role name", role.size(), epm_cookie::kLongestName},
                  {"credential", std::strlen(credential), epm_cookie::kLongestCredential}};
    // Checked before formatting because %02x sets a minimum width, not a maximum: a length of 256
    // would print as "100" and shift every later field.
    for (const auto& field : fields) {
        if (field.length <= field.longest) continue;
        ERROR_lprintf("Login cookie not set: the %s of %zu bytes does not fit its length field (at most %zu)\n",
                      field.what, field.length, field.longest);
        return;
    }
    // This one value both starts the keystream and goes into the cookie, so the two must not be
    // computed separately.
    const auto expiry = static_cast<std::uint32_t>(platform::clock::now() + epm_cookie::kLifetimeSeconds);
    const std::string scrambled = epm_cookie::scramble(credential, expiry);
    // Holds 14 digits. User 5, credential 4, role 3 and group 2 bytes long give "05080300020000":
    // the credential counts as 8 because its hex digits are measured.
    char header[64];
    (void)std::snprintf(header, sizeof header, "%02x%02x%02x%02x%02x%04x", static_cast<unsigned>(user.size()),
                        static_cast<unsigned>(scrambled.size()), static_cast<unsigned>(role.size()), 0u,
                        static_cast<unsigned>(group.size()), 0u);
    char expiryField[16];
    (void)std::snprintf(expiryField, sizeof expiryField, "%08x", static_cast<unsigned>(expiry));
    // The order differs from the header's lengths: the expiry follows the user id and needs no
    // length, being always eight digits.
    const std::string value = header + user + expiryField + scrambled + role + group;
    // A refused entry leaves the variable as it was and the child goes without; the caller
    // is not told, so nothing of it stays on the error stack either.
    if (const int code = SS_setenv("HTTP_COOKIE", ("ZELK=\"" + value + "\"; path=/;").c_str()); code != 0)
        ERROR_store_forget_last_error(code);
}
