#pragma once
// Texts the engine hands out or writes: localised texts by key, the display texts of
// action, attachment and state codes, and the cutting of texts into bounded pieces.
//
// Inside the engine a text is a std::string, taken whole; only the exported functions
// copy texts into the caller's buffers, always bounded and terminated. Cutting never
// splits a character: character lengths come from the caller's LC_CTYPE (the engine
// never sets the locale).

#include <cstddef>
#include <string>

// The length in bytes of the character that starts at `text`, looking at no more than
// `available` bytes. A byte that starts no valid character, a null byte, or a locale
// without multibyte characters counts as one byte, so that a scan always advances.
[[nodiscard]] std::size_t EPM__char_length(const char* text, std::size_t available);

// Copies as much of `text` as fits in `size - 1` bytes without splitting a character,
// and terminates. A null text copies as "". Nothing is written for a null buffer or a
// size of 0.
void EPM__copy_cut(char* buffer, std::size_t size, const char* text);

// The text, or "" for a null text.
[[nodiscard]] inline const char* EPM__text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// The text server's text of `key`, or the key itself when it has none.
[[nodiscard]] std::string EPM__text(const char* key);

// The display text of a code: the text of the key made from `keyFormat` (such as
// "EPM_action_%d") and the code, or that key itself when the text server has none.
[[nodiscard]] std::string EPM__display_text(const char* keyFormat, int code);

// Reads a number the way atoi does (leading white space, an optional sign, digits up to
// the first other character; no digits and a null text give 0), without atoi's undefined
// overflow: a value beyond the int range gives the nearest int and reports false.
bool EPM__read_decimal(const char* text, int* value);
