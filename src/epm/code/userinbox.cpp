// User inboxes: the class as the suite's users hand it out, and the out-of-office test.

#include "epm/include/userinbox.h"

#include "epm/code/epm_handler_placeholder.h"
#include "epm/include/epm_errors.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/tag.h"

namespace {

// The suite's user keeps the tag of its inbox; this gives the object behind it.
status_t user_inbox_of(User* /*user*/, tag_t stored, UserInbox** inbox, tag_t* tag) {
    *inbox = nullptr;
    *tag = 0;
    if (stored == 0) {
        // PLACEHOLDER(userinbox): a new inbox for a user who has none comes with the
        // inbox subsystem.
        return EPM__method_not_built_status("UserInbox::createInstance");
    }
    POMObject* object = nullptr;
    if (!Tag(stored).object(UserInbox::kClassName, &object).ok()) return status_t::NOT_OK;
    *inbox = dynamic_cast<UserInbox*>(object);
    if (*inbox == nullptr) {
        // Made by another factory: the class was used before it was set up.
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        return status_t::NOT_OK;
    }
    *tag = stored;
    return status_t::OK;
}

}  // namespace

int UserInbox::initializeClass() {
    if (const int code = Pattern::initializeClass()) return code;
    // The task inboxes join here once their class is built.
    User::registerInboxFactories({.taskInbox = nullptr, .userInbox = &user_inbox_of});
    return 0;
}

tag_t UserInbox::delegate() const {
    tag_t delegate = 0;
    return inbox_delegate_.getValue(&delegate).ok() ? delegate : 0;
}

status_t UserInbox::outOfOffice(bool& out) const {
    out = false;
    if (delegate() == 0) return status_t::OK;
    date_s start{};
    date_s end{};
    bool noStart = true;
    bool noEnd = true;
    // A date that cannot be read counts as not set.
    if (!start_date_.getValue(&start, &noStart).ok()) noStart = true;
    if (!end_date_.getValue(&end, &noEnd).ok()) noEnd = true;
    if (noStart && noEnd) return status_t::OK;
    const Date now;
    out = (noStart || Date(start) <= now) && (noEnd || now <= Date(end));
    return status_t::OK;
}
