/*
 * Keeps the text in a std::string, reads null as no text, and strips white space from the ends on
 * request.
 */
#include "platform/libbaseclasses/zstring.h"

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

namespace {

constexpr const char* kWhiteSpace = " \t\n\r\f\v";

}  // namespace

status_t String::assign(const char* text) {
    text_ = text ? text : "";
    return status_t::OK;
}

status_t String::append(const char* text) {
    if (text) text_ += text;
    return status_t::OK;
}

char* String::smString() const {
    char* copy = SM_string_copy(text_.c_str());
    if (!copy) ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
    return copy;
}

void String::trim(int kind) {
    // A kind other than the three leaves the text as it is. With kTrimBoth the end goes first, so
    // a text of white space only is already empty when the start is looked at.
    if (kind == kTrimTrailing || kind == kTrimBoth) {
        auto last = text_.find_last_not_of(kWhiteSpace);
        text_.erase(last == std::string::npos ? 0 : last + 1);
    }
    if (kind == kTrimLeading || kind == kTrimBoth) {
        text_.erase(0, text_.find_first_not_of(kWhiteSpace));
    }
}
