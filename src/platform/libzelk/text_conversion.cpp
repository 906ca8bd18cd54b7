/*
 * Wraps a caller's text in a record without copying it, then hands out an SM copy; a null native
 * text counts as empty in both steps.
 */
#include "platform/libzelk/text_conversion.h"

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

int TEXT_init_string(const char* native, TEXT_string_t* text) {
    if (text == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kBadArgument);
    text->native = native != nullptr ? native : "";
    return 0;
}

int TEXT_to_utf8(const TEXT_string_t* text, char** utf8) {
    // Cleared before the checks, so a null record leaves the output null too.
    if (utf8 != nullptr) *utf8 = nullptr;
    if (text == nullptr || utf8 == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kBadArgument);
    *utf8 = SM_string_copy(text->native != nullptr ? text->native : "");
    return *utf8 != nullptr ? 0 : ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
}
