#pragma once
// What the login service keeps of a password: never the password itself, but a record
// "pbkdf2-sha256$<iterations>$<salt>$<key>" (salt and key in lower-case hex) made with
// PBKDF2 over HMAC-SHA-256 and a random salt per password. The machine has no crypto
// library the store links, so the hash is our own, checked against published vectors.
// Private to the persistence layer (and its tests).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::store::password {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(std::string_view data);
Digest hmac_sha256(std::string_view key, std::string_view data);
// PBKDF2 with HMAC-SHA-256, `length` bytes of derived key.
std::string pbkdf2_sha256(std::string_view password, std::string_view salt, int iterations, std::size_t length);

// Enough rounds that a stolen table is slow to guess through, few enough that a login
// (and the tests that log in many times) stays quick.
inline constexpr int kIterations = 10000;
inline constexpr std::size_t kSaltBytes = 16;

// The record of a password with a fresh random salt; empty when no randomness could
// be had (the caller stores nothing then).
std::string make_record(std::string_view password);
// The record of a password with the given salt and rounds (for the tests and the check).
std::string make_record(std::string_view password, std::string_view salt, int iterations);
// Whether the password is the one the record was made from. A record of any other form
// (a plain text left by an older store included) matches nothing.
bool matches(std::string_view record, std::string_view password);

std::string to_hex(std::string_view bytes);

}  // namespace platform::store::password
