/*
 * Cuts texts at character boundaries, looks up texts by key and parses decimal numbers. The cut
 * steps through its text by the length helper, and the display text formats a key, then goes
 * through the keyed lookup.
 */
#include "epm/code/epm_texts.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/libapikit/mem.h"
#include "platform/libzelk/zelk_text.h"

std::size_t EPM__char_length(const char* text, std::size_t available) {
    // A byte below 0x80 where a character starts is that character alone in every
    // character set a locale may have here, and it is what most texts are made of.
    if (available == 0 || static_cast<unsigned char>(*text) < 0x80) return 1;
    const int length = std::mblen(text, available);
    if (length > 0) return static_cast<std::size_t>(length);
    // An invalid byte leaves the conversion state undefined: start afresh.
    if (length < 0) (void)std::mblen(nullptr, 0);
    return 1;
}

void EPM__copy_cut(char* buffer, std::size_t size, const char* text) {
    if (buffer == nullptr || size == 0) return;
    // Copied before anything is written, so `text` may overlap `buffer`.
    const std::string whole = text != nullptr ? text : "";
    std::size_t kept = 0;
    while (kept < whole.size()) {
        const std::size_t next = EPM__char_length(whole.data() + kept, whole.size() - kept);
        // One byte stays free for the terminator: with size 4, "ab" and a three-byte character, 2
        // + 3 > 3 stops the scan and "ab" is kept.
        if (kept + next > size - 1) break;
        kept += next;
    }
    whole.copy(buffer, kept);
    buffer[kept] = '\0';
}

std::string EPM__text(const char* key) {
    char* text = ZELK_text(key);
    std::string out = text != nullptr ? text : (key != nullptr ? key : "");
    MEM_free(text);
    return out;
}

std::string EPM__display_text(const char* keyFormat, int code) {
    char key[64];
    (void)std::snprintf(key, sizeof key, keyFormat, code);
    return EPM__text(key);
}

bool EPM__read_decimal(const char* text, int* value) {
    *value = 0;
    if (text == nullptr) return true;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // The negative side reaches one further: "-2147483648" is in range, "2147483648" gives
    // 2147483647 and false.
    const std::int64_t limit = negative ? -std::int64_t{INT32_MIN} : std::int64_t{INT32_MAX};
    std::int64_t magnitude = 0;
    bool inRange = true;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        // Checked after each digit, so the 64-bit magnitude cannot overflow however many digits
        // follow.
        if (magnitude > limit) {
            magnitude = limit;
            inRange = false;
            break;
        }
    }
    *value = static_cast<int>(negative ? -magnitude : magnitude);
    return inRange;
}
