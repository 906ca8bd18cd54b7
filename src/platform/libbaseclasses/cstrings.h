#pragma once
// Plain C text helpers of the base library. Comparisons are byte-exact; the in-place
// helpers accept null and then do nothing.

#include <cstddef>
#include <string>

// Exact, case-sensitive comparison like strcmp; a null text sorts before every text
// and equals another null text.
int zelk_strcmp(const char* a, const char* b);
// Length of the text; 0 for null.
size_t zelk_strlen(const char* text);
// strtok: every character of separators delimits, runs of them give no empty tokens;
// a null text continues the previous text (null when there is none). Keeps its own position, so it does not
// disturb a caller of the runtime's strtok.
char* zelk_strtok(char* text, const char* separators);

// Removes leading and trailing white space (blank, tab, line ends, form feed,
// vertical tab) in place.
void stripBlanks(char* text);
// Folds the text to upper or lower case in place. Only ASCII letters change, so the
// result does not depend on the process locale.
void STRNG_to_upper(char* text);
void STRNG_to_lower(char* text);

// A new SM text in which & < > " and ' are written as XML entities, so that the text
// can stand as an element value or an attribute value. Each character is replaced
// once, so the ampersands of the entities made are not escaped again. A null text gives an empty text. Null only
// when memory runs out (1023 stored).
[[nodiscard]] char* STRNG_quote_xml(const char* text);

namespace platform::text {
// The same quoting for the services that build markup in a std::string.
std::string xml_quoted(const std::string& text);
}  // namespace platform::text
