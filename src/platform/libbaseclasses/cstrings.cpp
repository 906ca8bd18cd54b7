/*
 * Handles plain C strings: comparison, length and tokenising that accept null, trimming and ASCII
 * case folding in the caller's own buffer, and XML escaping. Only the tokeniser keeps state
 * between calls, one position shared by all callers, so one text must be finished before the next
 * is begun. For XML, xml_quoted builds the escaped text in a std::string and STRNG_quote_xml
 * copies it into SM memory.
 */
#include "platform/libbaseclasses/cstrings.h"

#include <cstring>
#include <string>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

namespace {

// The position zelk_strtok continues from; separate from the runtime's own.
char* strtok_position = nullptr;

// ASCII classes only: the results must not change with the process locale.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Null means that the character needs no entity and is copied as it is.
const char* xml_entity(char c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&apos;";
        default: return nullptr;
    }
}

}  // namespace

int zelk_strcmp(const char* a, const char* b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return std::strcmp(a, b);
}

size_t zelk_strlen(const char* text) { return text ? std::strlen(text) : 0; }

char* zelk_strtok(char* text, const char* separators) {
    if (!separators) separators = "";
    // With no text and no saved position, strtok_r would have nothing to read from.
    if (!text && !strtok_position) return nullptr;
    return strtok_r(text, separators, &strtok_position);
}

void stripBlanks(char* text) {
    if (!text) return;
    char* start = text;
    while (*start && is_space(*start)) ++start;
    size_t length = std::strlen(start);
    while (length > 0 && is_space(start[length - 1])) --length;
    // Source and target overlap, hence memmove. For "  ab " start is 2 characters in and length is
    // 2, so "ab" moves to the front and the terminator goes to text[2].
    std::memmove(text, start, length);
    text[length] = '\0';
}

void STRNG_to_upper(char* text) {
    if (!text) return;
    for (; *text; ++text) {
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
    }
}

void STRNG_to_lower(char* text) {
    if (!text) return;
    for (; *text; ++text) {
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
    }
}

std::string platform::text::xml_quoted(const std::string& text) {
    std::string quoted;
    for (char c : text) {
        const char* entity = xml_entity(c);
        if (entity) {
            quoted += entity;
        } else {
            quoted += c;
        }
    }
    return quoted;
}

char* STRNG_quote_xml(const char* text) {
    // A std::string must not be built from null, so null becomes "" first.
    std::string quoted = platform::text::xml_quoted(text ? text : "");
    char* copy = SM_string_copy(quoted.c_str());
    if (!copy) ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
    return copy;
}
