#pragma once
// The keyword parser: a parse registers keywords with their values, and each text handed
// to it comes back with "{{NAME}}" replaced by the value of the keyword NAME registered
// for the current parse. Every other text, "$" words included, is left as written, and
// so is a "{{NAME}}" whose name is not registered. The registered keywords stay until
// the next parse is started.
//
// Fault switch (platform::control::fail_next_calls): "keyword_parser" fails
// GS_start_parsing, GS_add_keyword and GS_parse_parameter with the armed code; nothing
// is stored then.

class Collectible;
class Collection;

// Starts a new parse: the keywords registered so far are forgotten. 0 or the armed code.
int GS_start_parsing();
// Registers (or replaces) keyword `name` with `value` for the current parse; a null
// value is the empty text. 0, the armed code, or 26003 for a null or empty name.
int GS_add_keyword(const char* name, const char* value);
// `text` with the registered keywords replaced, as a new SM text (the caller frees it
// with SM_free); a null text gives a null result. The context object, the collection and
// the flags are the caller's and are not read. 0, the armed code, or 1023 when the result
// cannot be allocated.
int GS_parse_parameter(Collectible* context, Collection* collection, int flags, const char* text, char** result);

namespace platform::datasets {
// Forgets every registered keyword (a new world).
void reset_keyword_parser();
}  // namespace platform::datasets
