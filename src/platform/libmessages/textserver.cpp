/*
 * Reads the shared text table in two ways: text hands out an SM copy that the caller must give
 * back, while zelkText fills a String. The constructor ignores its file name, so all servers
 * answer alike.
 */
#include "platform/libmessages/textserver.h"

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libmessages/text_store.h"
#include "platform/libsysbase/sm.h"

TextServer::TextServer(const char* /*file*/) {}

char* TextServer::text(const char* key) const {
    const std::string* found = platform::texts::find(key);
    if (!found) return nullptr;
    // The copy stays valid when the table changes later.
    char* copy = SM_string_copy(found->c_str());
    if (!copy) ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
    return copy;
}

void TextServer::free(char* text) const { SM_free(text); }

bool TextServer::zelkText(const char* key, String& out, bool keyWhenMissing) {
    const std::string* found = platform::texts::find(key);
    if (found) {
        out.assign(found->c_str());
        return true;
    }
    out.assign(keyWhenMissing ? key : nullptr);
    return false;
}
