#pragma once
// What the units of the user inbox share beyond its public declaration.

#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/userinbox.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"

class User;

// The user inbox's methods journal under the engine's name of the class, which is not
// its stored class name.
inline constexpr const char* kUserInboxJournalClass = "UserInbox";

// The user of a tag; NOT_OK (the load's code, or 33001 for an object of another class)
// when there is none.
[[nodiscard]] status_t userinbox_load_user(tag_t tag, User** user);

// The privilege pattern of the inbox operations: the work runs under the bypass privilege
// (taken only when not held, given back only when taken here) and an exception of a
// lower layer stores 33001 and fails it.
template <class Work>
status_t userinbox_with_bypass(Work&& work) {
    EPMFailureCapture capture(UserInbox::kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    return capture.run([&] {
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        return work();
    });
}
