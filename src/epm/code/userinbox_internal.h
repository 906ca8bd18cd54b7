#pragma once
// What the units of the user inbox share beyond its public declaration, and with the
// legacy inbox (old_userinbox).

#include <cstdarg>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/userinbox.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libobjstore/objstore.h"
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

// ---- the out-of-office properties ----
//
// The current and the legacy inbox (`Inbox`: UserInbox or OLD_UserInBox) read and write
// their delegate and period alike. Each method finds its inbox from the message and
// answers 0 or the code of the failure; an answer that cannot be given reads false or
// the null date.

template <class Inbox>
int userinbox_ask_is_out_of_office(METHOD_message_s* message, va_list args) {
    bool* value = EPM__prop_output<bool>(args);
    *value = false;
    return Inbox::onObjectOfMessage(message, [&](Inbox& inbox, const EPMFailureScope& scope) {
        return scope.resultCode(inbox.outOfOffice(*value));
    });
}

template <class Inbox, Date (Inbox::*Read)(bool&) const>
int userinbox_ask_date(METHOD_message_s* message, va_list args) {
    date_s* value = EPM__prop_output<date_s>(args);
    *value = POM_null_date();
    return Inbox::onObjectOfMessage(message, [&](Inbox& inbox, const EPMFailureScope&) {
        bool isNull = true;
        *value = (inbox.*Read)(isNull).value();
        return 0;
    });
}

template <class Inbox, status_t (Inbox::*Write)(const Date&)>
int userinbox_set_date(METHOD_message_s* message, va_list args) {
    const date_s date = EPM__prop_input<date_s>(args);
    return Inbox::onObjectOfMessage(message, [&](Inbox& inbox, const EPMFailureScope& scope) {
        return scope.resultCode((inbox.*Write)(Date(date)));
    });
}

template <class Inbox>
int userinbox_ask_delegate(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    return Inbox::onObjectOfMessage(message, [&](Inbox& inbox, const EPMFailureScope&) {
        *value = inbox.delegate();
        return 0;
    });
}

template <class Inbox>
int userinbox_set_delegate(METHOD_message_s* message, va_list args) {
    const tag_t delegate = EPM__prop_input<tag_t>(args);
    return Inbox::onObjectOfMessage(message, [&](Inbox& inbox, const EPMFailureScope& scope) {
        return scope.resultCode(inbox.delegate(delegate));
    });
}

// The methods of one inbox class, for its property table and property-method map.
template <class Inbox>
struct UserInboxAbsenceProps {
    static constexpr METHOD_function_t askOutOfOffice = &userinbox_ask_is_out_of_office<Inbox>;
    static constexpr METHOD_function_t askStart = &userinbox_ask_date<Inbox, &Inbox::startDate>;
    static constexpr METHOD_function_t setStart = &userinbox_set_date<Inbox, &Inbox::startDate>;
    static constexpr METHOD_function_t askEnd = &userinbox_ask_date<Inbox, &Inbox::endDate>;
    static constexpr METHOD_function_t setEnd = &userinbox_set_date<Inbox, &Inbox::endDate>;
    static constexpr METHOD_function_t askDelegate = &userinbox_ask_delegate<Inbox>;
    static constexpr METHOD_function_t setDelegate = &userinbox_set_delegate<Inbox>;
};
