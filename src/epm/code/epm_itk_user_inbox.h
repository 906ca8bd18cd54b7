#pragma once
// The user inbox of a user tag, as the exported functions over a user's inbox find it:
// the tag is loaded with the class check "User", and the inbox is made when the user has
// none yet.

#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/userinbox.h"
#include "platform/libadmin/user.h"

namespace epm_itk {

// 0 with the inbox; otherwise the failure code (the class check's for a tag that is no
// user) and a null inbox.
[[nodiscard]] inline int user_inbox(tag_t user, const Failure& failed, UserInbox*& inbox) {
    inbox = nullptr;
    POMObject* object = nullptr;
    if (!load_object(user, User::pomClassName(), object).ok()) return failed();
    auto* owner = dynamic_cast<User*>(object);
    // The suite's users hand out inboxes of this engine once its class is set up.
    if (owner == nullptr || UserInbox::initializeClass() != 0) return failed();
    if (!owner->userInbox(inbox, true).ok() || inbox == nullptr) {
        inbox = nullptr;
        return failed();
    }
    return 0;
}

}  // namespace epm_itk
