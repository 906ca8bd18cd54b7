/*
 * Builds arrays as a single SM block, with the pointer table, where there is one, in front of the
 * characters, so that one release frees everything. The functions clear the output, check the
 * arguments, allocate, and set the output once the block is complete, so a failure leaves it null.
 */
#include "platform/libzelk/pack.h"

#include <cstdint>
#include <cstring>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

namespace {

int fail(int code) { return ERROR_store(ERROR_SEVERITY_ERROR, code); }

}  // namespace

int ZELK_pack_strings(int n, const char* const* texts, char*** out) {
    if (!out) return fail(platform::codes::kBadMemoryArgument);
    *out = nullptr;
    if (n < 0 || (n > 0 && !texts)) return fail(platform::codes::kBadMemoryArgument);
    if (n == 0) return 0;

    const auto count = static_cast<size_t>(n);
    // With 8-byte pointers, {"ab", null, "c"} needs 24 + 3 + 2 = 29 bytes; the null text takes a
    // pointer but no characters.
    size_t total = count * sizeof(char*);
    for (size_t i = 0; i < count; ++i) {
        if (!texts[i]) continue;
        size_t length = std::strlen(texts[i]) + 1;
        // Compared with the room left, because total + length could itself wrap round.
        if (length > SIZE_MAX - total) return fail(platform::codes::kNoMemory);
        total += length;
    }

    auto* block = static_cast<char**>(SM_alloc(total));
    if (!block) return fail(platform::codes::kNoMemory);
    // The pointers come first because they need alignment, which characters do not. In the example
    // above the copies start at offsets 24 and 27.
    char* next = reinterpret_cast<char*>(block + count);
    for (size_t i = 0; i < count; ++i) {
        if (!texts[i]) {
            block[i] = nullptr;
            continue;
        }
        size_t length = std::strlen(texts[i]) + 1;
        std::memcpy(next, texts[i], length);
        block[i] = next;
        next += length;
    }
    *out = block;
    return 0;
}

int ZELK_alloc_fixed_array(int n, int width, char** out) {
    if (!out) return fail(platform::codes::kBadMemoryArgument);
    *out = nullptr;
    if (n < 0 || width <= 0) return fail(platform::codes::kBadMemoryArgument);
    if (n == 0) return 0;
    auto* block = static_cast<char*>(SM_calloc(static_cast<size_t>(n), static_cast<size_t>(width)));
    if (!block) return fail(platform::codes::kNoMemory);
    *out = block;
    return 0;
}

int ZELK_alloc_fixed_array(int n, int width, char*** out) {
    if (!out) return fail(platform::codes::kBadMemoryArgument);
    *out = nullptr;
    if (n < 0 || width <= 0) return fail(platform::codes::kBadMemoryArgument);
    if (n == 0) return 0;
    const auto count = static_cast<size_t>(n);
    const auto each = static_cast<size_t>(width);
    // Dividing the room left after the table keeps count * each from wrapping; count is not 0
    // here, thanks to the return above.
    if (each > (SIZE_MAX - count * sizeof(char*)) / count) return fail(platform::codes::kNoMemory);
    auto* block = static_cast<char**>(SM_calloc(1, count * sizeof(char*) + count * each));
    if (!block) return fail(platform::codes::kNoMemory);
    char* texts = reinterpret_cast<char*>(block + count);
    // For n = 3 and width 33 with 8-byte pointers, the texts start at offsets 24, 57 and 90 of the
    // block.
    for (size_t i = 0; i < count; ++i) block[i] = texts + i * each;
    *out = block;
    return 0;
}
