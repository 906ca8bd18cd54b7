/*
 * Turns passwords into text records and tests a password against such a record, on its own
 * SHA-256, HMAC and PBKDF2. Control runs downward: make_record and matches call pbkdf2_sha256,
 * which keys one Hmac with the password and runs it round after round, and Hmac copies Sha256
 * objects that have already taken in the key. A record carries its own iteration count and salt,
 * so matches repeats the derivation from the record alone. No state is shared between calls.
 */
#include "platform/libobjstore/password_hash.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace platform::store::password {

namespace {

// Indexed by round in compress. A change to any word changes the digests, so records already
// stored would no longer match.
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must stay within 1 to 31: a shift by 32 is undefined for a 32-bit value.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Streaming hash: add may be called repeatedly, then finish once. finish pads into the same block
// and state and resets nothing, so the object is spent afterwards; copy it before finish to go on
// from a common prefix.
class Sha256 {
public:
    void add(std::string_view data) {
        for (const char c : data) {
            block_[used_++] = static_cast<std::uint8_t>(c);
            if (used_ == 64) {
                compress();
                used_ = 0;
            }
        }
        length_ += data.size();
    }
    Digest finish() {
        const std::uint64_t bits = length_ * 8;
        // add never leaves a full block, so there is room for this byte. The length needs the last
        // 8 bytes: a 55-byte tail becomes 56 and fits in one block, while a 56-byte tail becomes
        // 57, so the block is zero-filled and compressed and the length goes into a second one.
        block_[used_++] = 0x80;
        if (used_ > 56) {
            std::memset(block_ + used_, 0, 64 - used_);
            compress();
            used_ = 0;
        }
        std::memset(block_ + used_, 0, 56 - used_);
        // The length is counted in bits, without the padding, and stored most significant byte
        // first.
        for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        compress();
        Digest out{};
        for (int i = 0; i < 8; ++i)
            for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * b));
        return out;
    }

private:
    void compress() {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = (std::uint32_t{block_[4 * i]} << 24) | (std::uint32_t{block_[4 * i + 1]} << 16) |
                   (std::uint32_t{block_[4 * i + 2]} << 8) | std::uint32_t{block_[4 * i + 3]};
        // Stretches the 16 message words to 64. It must run upward, since each word is built from
        // earlier ones, as near as w[i - 2].
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
        std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                                     kRoundConstants[i] + w[i];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The registers move from h down to a, so that each takes its neighbour's old value;
            // t1 and t2 were worked out before any of them changed.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adds to the state from before the block instead of replacing it, which chains the blocks
        // together.
        state_[0] += a;
        state_[1] += b;
        state_[2] += c;
        state_[3] += d;
        state_[4] += e;
        state_[5] += f;
        state_[6] += g;
        state_[7] += h;
    }

    std::uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::uint8_t block_[64] = {};
    // Bytes waiting in block_, 0 to 63 between calls.
    std::size_t used_ = 0;
    std::uint64_t length_ = 0;
};

// The view points into the digest, which must outlive it.
std::string_view view(const Digest& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// HMAC with its two keyed states made once, so that the many rounds of PBKDF2 each cost
// two compressions of the message rather than four.
class Hmac {
public:
    explicit Hmac(std::string_view key) {
        std::uint8_t padded[64] = {};
        // A key longer than one 64-byte block is replaced by its 32-byte hash; a shorter one is
        // padded with zeros.
        if (key.size() > 64) {
            const Digest hashed = sha256(key);
            std::memcpy(padded, hashed.data(), hashed.size());
        } else {
            std::memcpy(padded, key.data(), key.size());
        }
        std::uint8_t inner[64], outer[64];
        for (int i = 0; i < 64; ++i) {
            inner[i] = padded[i] ^ 0x36;
            outer[i] = padded[i] ^ 0x5c;
        }
        inner_.add({reinterpret_cast<const char*>(inner), sizeof inner});
        outer_.add({reinterpret_cast<const char*>(outer), sizeof outer});
    }
    Digest operator()(std::string_view data) const {
        // Works on copies, so the keyed states stay as the constructor left them and one Hmac
        // serves any number of messages. The copied length_ already counts the 64 key bytes.
        Sha256 inner = inner_;
        inner.add(data);
        const Digest innerDigest = inner.finish();
        Sha256 outer = outer_;
        outer.add(view(innerDigest));
        return outer.finish();
    }

private:
    Sha256 inner_;
    Sha256 outer_;
};

// Compares without stopping at the first difference, so that the time of a refusal
// tells nothing of how much of a guess was right.
bool same_bytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

// Takes two digits per byte, in either case. An empty text succeeds with no bytes; after a failure
// on a bad digit, bytes holds what was decoded before it.
bool from_hex(std::string_view hex, std::string* bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes->clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        if (error != std::errc() || end != hex.data() + i + 2) return false;
        bytes->push_back(static_cast<char>(value));
    }
    return true;
}

constexpr std::string_view kScheme = "pbkdf2-sha256";

}  // namespace

Digest sha256(std::string_view data) {
    Sha256 hash;
    hash.add(data);
    return hash.finish();
}

Digest hmac_sha256(std::string_view key, std::string_view data) { return Hmac(key)(data); }

std::string pbkdf2_sha256(std::string_view password, std::string_view salt, int iterations, std::size_t length) {
    const Hmac mac(password);
    std::string out;
    // Blocks count from 1 and each gives up to 32 bytes: a length of 40 takes all of block 1 and 8
    // bytes of block 2.
    for (std::uint32_t block = 1; out.size() < length; ++block) {
        std::string first(salt);
        // Appends the block number as four bytes, highest first, so block 1 adds 0, 0, 0, 1 to the
        // salt.
        for (int i = 3; i >= 0; --i) first.push_back(static_cast<char>(block >> (8 * i)));
        Digest u = mac(first);
        Digest t = u;
        // The first round is done above, so iterations of 1 skips this loop. Each u feeds the
        // next, and t gathers the XOR of them all.
        for (int round = 1; round < iterations; ++round) {
            u = mac(view(u));
            for (std::size_t i = 0; i < t.size(); ++i) t[i] ^= u[i];
        }
        out.append(view(t).substr(0, std::min(t.size(), length - out.size())));
    }
    return out;
}

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // Made unsigned first: a negative char would shift to a negative index.
        const auto byte = static_cast<unsigned char>(c);
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 15]);
    }
    return hex;
}

std::string make_record(std::string_view password, std::string_view salt, int iterations) {
    const std::string key = pbkdf2_sha256(password, salt, iterations, 32);
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + to_hex(salt) + "$" + to_hex(key);
}

std::string make_record(std::string_view password) {
    char salt[kSaltBytes];
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so it is called
    // until the salt is full. Any other failure gives an empty string instead of a record, which
    // callers must check for.
    while (got < sizeof salt) {
        const ssize_t n = ::getrandom(salt + got, sizeof salt - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::string();
        got += static_cast<std::size_t>(n);
    }
    return make_record(password, std::string_view(salt, sizeof salt), kIterations);
}

bool matches(std::string_view record, std::string_view password) {
    // scheme $ iterations $ salt $ key
    std::string_view parts[4];
    std::string_view rest = record;
    for (int i = 0; i < 3; ++i) {
        const std::size_t dollar = rest.find('$');
        if (dollar == std::string_view::npos) return false;
        parts[i] = rest.substr(0, dollar);
        rest.remove_prefix(dollar + 1);
    }
    // Whatever follows the third '$' is the key; a further '$' in it fails the hex decoding.
    parts[3] = rest;
    int iterations = 0;
    // The end pointer is checked as well as the error, because from_chars stops quietly at the
    // first non-digit: "1000x" would otherwise pass as 1000.
    const auto [end, error] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
    std::string salt, key;
    // A record of any other form, or asking for absurd work, matches nothing.
    if (parts[0] != kScheme || error != std::errc() || end != parts[1].data() + parts[1].size() ||
        iterations < 1 || iterations > 10 * kIterations || !from_hex(parts[2], &salt) || !from_hex(parts[3], &key) ||
        key.size() != 32)
        return false;
    // Uses the record's own count, so records made before a change of kIterations still match, as
    // long as their count is at most ten times the new value.
    return same_bytes(pbkdf2_sha256(password, salt, iterations, key.size()), key);
}

}  // namespace platform::store::password
