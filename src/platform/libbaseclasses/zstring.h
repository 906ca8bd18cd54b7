#pragma once
// The suite's text value. It converts to const char* for the C functions and hands out
// SM copies for outputs that cross the exported interface.

#include <string>

#include "platform/libbaseclasses/status.h"

class String {
public:
    // How trim works: kind 0 strips the start, 1 the end, 2 both ends.
    enum TrimKind { kTrimLeading = 0, kTrimTrailing = 1, kTrimBoth = 2 };

    String() = default;
    // Deliberately implicit: methods taking const String& are called with literals.
    String(const char* text) : text_(text ? text : "") {}

    // Replaces the text; a null text empties it. Returns the assignment's status, which
    // callers hand on as their own.
    status_t assign(const char* text);
    // Adds the text at the end; a null text adds nothing.
    status_t append(const char* text);

    int length() const { return static_cast<int>(text_.size()); }
    // For printf-style arguments, where the conversion does not apply.
    const char* c_str() const { return text_.c_str(); }
    operator const char*() const { return text_.c_str(); }

    // A new SM copy the caller frees with SM_free; null (1023 stored) when memory runs out.
    [[nodiscard]] char* smString() const;

    // Removes white space at the start, the end or both (see TrimKind).
    void trim(int kind);

    // Text equality; without these, comparing with a literal would compare addresses.
    friend bool operator==(const String& a, const String& b) { return a.text_ == b.text_; }
    friend bool operator==(const String& a, const char* b) { return a.text_ == (b ? b : ""); }

private:
    std::string text_;
};
