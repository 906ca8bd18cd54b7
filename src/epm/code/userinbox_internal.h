#pragma once
// What the units of the user inbox share beyond its public declaration, and with the
// legacy inbox (old_userinbox).

#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/userinbox.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"

class User;

// The user inbox's methods journal under the engine's name of the class, which is not
// its stored class name.
inline constexpr const char* kUserInboxJournalClass = "UserInbox";

// The user of a tag; NOT_OK (the load's code, or 33001 for an object of another class)
// when there is none.
[[nodiscard]] status_t userinbox_load_user(tag_t tag, User** user);

// The object of a tag as the engine class T; NOT_OK (the load's code, or 33001 for an
// object made by another factory) when there is none.
template <class T>
status_t userinbox_load_as(tag_t tag, T** out) {
    *out = nullptr;
    if (T::initializeClass() != 0) return status_t::NOT_OK;
    POMObject* object = nullptr;
    if (!Tag(tag).object(T::kClassName, &object).ok()) return status_t::NOT_OK;
    *out = dynamic_cast<T*>(object);
    if (*out != nullptr) return status_t::OK;
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return status_t::NOT_OK;
}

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
