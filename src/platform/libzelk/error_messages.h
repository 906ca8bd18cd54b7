#pragma once
// The message catalogue: the text of each error code, with %1 to %7 standing for the
// texts stored with an error. The print of the error stack and EMH_ask_error_text read
// it; the control API adds texts. Seeded with every code of platform/codes.h.

#include <string>

namespace platform::error_messages {

// The catalogue text of a code (placeholders unreplaced), or null when it has none.
const char* text_of(int code);

// The text of an error: the catalogue text with %1..%7 replaced by texts[0..6]; a
// placeholder without a text becomes empty, and any other "%" stays as it is. A code
// the catalogue does not know gives "error <code>".
std::string format(int code, const std::string* texts, int text_count);

// Adds or replaces the text of a code (control API); reset() drops every such text.
void set_text(int code, std::string text);
void reset();

}  // namespace platform::error_messages
