#pragma once
// The one key -> text table behind the text server, ZELK_text and the control API;
// nothing else includes it. The table starts from the texts seeded in text_store.cpp.

#include <string>

namespace platform::texts {

// The text of a key, or null when the key has none. Valid until the table changes.
const std::string* find(const char* key);
void set(const char* key, const char* text);
void remove(const char* key);
// Back to the seeded texts.
void reset();

}  // namespace platform::texts
