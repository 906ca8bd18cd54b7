#pragma once
// The login cookie given to the child commands and services that the engine starts for a
// handler: the login's identity in HTTP_COOKIE, which the child inherits. Internal to the
// engine; the site-command handlers and the tessellation handler call it.
//
// The entry is ZELK="<value>"; path=/; and the value is, in this order:
//   "%02x%02x%02x%02x%02x%04x" the lengths of the user id, of the scrambled credential in
//                              hex digits (twice its bytes), of the role name, "00", the
//                              length of the group name, "0000";
//   the user id; the expiry "%08x" (now + one day, in seconds);
//   the credential, each byte combined with one keystream byte and written "%02x";
//   the role name; the group name.
// The credential is obfuscated, not protected: whoever knows the constants below reads it
// back. The readers of the cookie decode it with the same constants.

#include <cstdint>
#include <string>
#include <string_view>

namespace epm_cookie {

// The keystream: a 32-bit state seeded with the expiry; before each byte the state
// becomes state * kMultiplier + kIncrement, and the byte is the low eight bits of
// state ^ (state >> kShift).
inline constexpr std::uint32_t kMultiplier = 1103515245u;
inline constexpr std::uint32_t kIncrement = 12345u;
inline constexpr unsigned kShift = 16;

// How long a cookie is valid, from the moment it is made.
inline constexpr long kLifetimeSeconds = 86400;

// The two-digit length fields: a text of this many characters or more has no room.
inline constexpr std::size_t kLongestName = 255;
// The credential's field counts hex digits, two per byte.
inline constexpr std::size_t kLongestCredential = 127;

class Keystream {
public:
    explicit Keystream(std::uint32_t expiry) : state_(expiry) {}
    unsigned char next() {
        state_ = state_ * kMultiplier + kIncrement;
        return static_cast<unsigned char>((state_ ^ (state_ >> kShift)) & 0xffu);
    }

private:
    std::uint32_t state_;
};

// The scrambled credential as hex digits, two per byte.
std::string scramble(std::string_view credential, std::uint32_t expiry);
// The credential back from its hex digits; the empty text for digits that are not pairs
// of hex digits.
std::string unscramble(std::string_view hexDigits, std::uint32_t expiry);

}  // namespace epm_cookie

// Puts the login's cookie into HTTP_COOKIE for the programs started after it. Nothing
// changes when the login keeps no credential, nor when a text does not fit its length
// field (one system-log line says so): a cookie whose header lies about its texts could
// not be read back. Nulls count as empty texts.
void set_login_cookie(const char* userId, const char* groupName, const char* roleName);
