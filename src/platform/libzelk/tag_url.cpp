/*
 * Builds the link text for an object from its tag and a client kind, and hands it out as SM text
 * that the caller frees.
 */
#include "platform/libzelk/tag_url.h"

#include <string>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"

int ZELK_tag_to_url(tag_t object, int kind, char** url) {
    if (url != nullptr) *url = nullptr;
    int code = 0;
    if (platform::faults::take("tag_to_url", &code)) return ERROR_store(ERROR_SEVERITY_ERROR, code);
    static constexpr const char* kPaths[] = {"rich/open", "web/dhtml", "web/html"};
    // kind indexes kPaths below, so its range is checked first; object 42 with kind 1 gives the
    // path web/dhtml and uid=42.
    if (url == nullptr || object == 0 || kind < 0 || kind > 2)
        return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kBadArgument);
    const std::string text = std::string("zelk://") + kPaths[kind] + "?uid=" + std::to_string(object);
    *url = SM_string_copy(text.c_str());
    if (*url == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
    return 0;
}
