/*
 * Holds the non-template helpers that exported functions use to hand out text, turn tags into
 * objects and store standard failures. The tag helpers null their output first and set it only on
 * success, so a caller never sees a half-resolved object. The load functions answer a status and
 * leave the code on the error stack, while fetch and resolve answer the code itself.
 */
#include "epm/code/epm_itk_frame.hxx"

#include "epm/include/epm_persistent_class.hxx"

#include "epm/include/epm_errors.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libzelk/itk.h"

namespace epm_itk {

int internal_failure() { return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error); }

int give_text(const char* text, char** out) {
    // A null output pointer counts as success: the caller did not ask for the text.
    if (out == nullptr) return 0;
    *out = nullptr;
    if (text == nullptr) return 0;
    char* copy = SM_string_copy_persistent(text);
    if (copy == nullptr) return internal_failure();
    *out = copy;
    return 0;
}

std::string buffer_text(const char* buffer, std::size_t size) {
    // Size 0 must be caught here, because size - 1 would wrap to a huge length below.
    if (buffer == nullptr || size == 0) return "";
    // The last byte is never read as text: an unterminated buffer of 8 bytes gives 7 characters.
    return std::string(buffer, strnlen(buffer, size - 1));
}

status_t load_object(tag_t tag, const char* cls, POMObject*& out) {
    out = nullptr;
    POMObject* object = nullptr;
    if (!Tag(tag).object(cls, &object).ok()) return status_t::NOT_OK;
    // An object already loaded is used as it stands and is not loaded again.
    if (!object->isLoaded() && !object->load(0).ok()) return status_t::NOT_OK;
    out = object;
    return status_t::OK;
}

status_t load_any(tag_t tag, POMObject*& out) {
    out = nullptr;
    POMObject* object = nullptr;
    if (!Tag(tag).object(&object).ok()) return status_t::NOT_OK;
    if (!object->isLoaded() && !object->load(0).ok()) return status_t::NOT_OK;
    out = object;
    return status_t::OK;
}

int invalid_tag(const char* text) {
    return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_tag, text != nullptr ? text : "");
}

int fetch(tag_t tag, EIMObject*& out, const char* text) {
    out = nullptr;
    EIMObject* object = nullptr;
    // Replaces whatever code the lookup gave with the invalid-tag code; resolve passes that code
    // on instead.
    if (PROP_ask_object(tag, &object) != 0 || object == nullptr) return invalid_tag(text);
    out = object;
    return 0;
}

int resolve(tag_t tag, EIMObject*& out) {
    out = nullptr;
    EIMObject* object = nullptr;
    if (const int code = PROP_ask_object(tag, &object); code != 0) return code;
    if (object == nullptr) return invalid_tag();
    out = object;
    return 0;
}

void release_after_failed_change(POMObject& object) { EPM__release_after_failed_change(object); }

void obsolete(const char* oldName, const char* replacement) {
    ZELK_obsolete_message("V9.1", "V11.0", oldName, replacement);
}

}  // namespace epm_itk
