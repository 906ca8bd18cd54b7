// The earlier release's routines of the built-in handlers (see the header).

#include "epm/release9/epm_canned_task_handlers_routines.h"

#include <cstring>

#include "epm/code/epm_canned_task_handlers_internal.h"
#include "epm/include/epm_failure.h"
#include "platform/libadmin/sa.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"

namespace {

// The first failure wins: a later entry's code does not hide an earlier one.
void keep_first(int& result, int code) {
    if (result == 0) result = code;
}

}  // namespace

// Clears `text` before the search, so callers can test it for null whatever code comes back.
int user_name_and_id(const char* userId, char** text) {
    *text = nullptr;
    tag_t userTag = 0;
    if (const int code = SA_find_user(userId, &userTag)) return code;
    if (userTag == 0) return 0;
    // A user that is there but cannot be read is a failure, not a nobody.
    const int depth = EPM__error_depth();
    POMObject* object = nullptr;
    User* user = Tag(userTag).object("User", &object).ok() ? dynamic_cast<User*>(object) : nullptr;
    // A loaded object that is not a User ends here too; the depth taken before the load separates
    // its errors from ones stored earlier.
    if (user == nullptr) return EPM__failure_code(depth);
    String nameAndId;
    // A name that cannot be read is no failure: `text` stays null with code 0, as for an unknown
    // user.
    if (user->nameAndId(nameAndId).ok()) *text = nameAndId.smString();
    return 0;
}

int write_mail_recipients(std::string& body, int count, const char* const* recipients, mail_attributes_s settings) {
    int result = 0;
    for (int i = 0; i < count; ++i) {
        if (settings.external_mail) {
            // A null recipient still gets its own empty line, since a std::string must not be
            // built from null.
            body += std::string(recipients[i] != nullptr ? recipients[i] : "") + "\n";
            continue;
        }
        char* text = nullptr;
        // A failed lookup leaves `text` null, so that recipient adds no line and the loop goes on.
        keep_first(result, user_name_and_id(recipients[i], &text));
        if (text != nullptr) body += std::string(text) + "\n";
        SM_free(text);
    }
    return result;
}

char* underline_text(const char* heading) {
    const std::size_t length = std::strlen(heading);
    // Three extra bytes hold two newlines and the terminator: a heading of 5 bytes takes 8, with
    // dashes at 1 to 5, the newline at 6 and the terminator at 7.
    auto* text = static_cast<char*>(SM_alloc(length + 3));
    if (text == nullptr) return nullptr;
    text[0] = '\n';
    std::memset(text + 1, '-', length);
    text[length + 1] = '\n';
    text[length + 2] = '\0';
    return text;
}

int collect_released_revisions(const TagList& revisions, TagList& released) {
    int result = 0;
    for (const tag_t revision : revisions.tags()) {
        bool isReleased = false;
        const int code = epm_is_released(revision, &isReleased);
        keep_first(result, code);
        // A revision whose question failed is left out; entries already in `released` stay.
        if (code == 0 && isReleased) released.add(revision);
    }
    return result;
}
