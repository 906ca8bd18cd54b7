#pragma once
// UserInbox: the inbox of one user, a folder (stored as "User_Inbox") of the task inboxes
// the user follows, with the user's out-of-office delegate and period. Built so far: the
// class, its loading through the suite's user class, the delegate and the out-of-office
// test; subscriptions, the new-task count, surrogates and remote inboxes come with the
// inbox subsystem.

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libzelk/folder.h"

class UserInbox : public EPMPersistentClass<UserInbox, Folder> {
    using Pattern = EPMPersistentClass<UserInbox, Folder>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "User_Inbox";
    static constexpr const char* kSourceUnit = "userinbox";

    // Registers the factory and restores the stored definition (0, or 26003 when
    // "User_Inbox" is not declared), then lets the suite's users hand out their inboxes
    // through this class.
    [[nodiscard]] static int initializeClass();

    // The out-of-office delegate (a user, group member or resource pool); 0 for none.
    tag_t delegate() const;
    // Whether the owner is out of office now: only with a delegate, and then while now
    // lies in the period (an unset start or end leaves that side open; neither set: never).
    // Always OK.
    [[nodiscard]] status_t outOfOffice(bool& out) const;

protected:
    UserInbox() { (void)bindPomDefinition(); }

private:
    POMTag inbox_delegate_;
    POMDate start_date_;
    POMDate end_date_;

    static constexpr EPMAttributeBinding<UserInbox> kAttributes[] = {
        {"inbox_delegate", &EPM_holder<&UserInbox::inbox_delegate_>},
        {"start_date", &EPM_holder<&UserInbox::start_date_>},
        {"end_date", &EPM_holder<&UserInbox::end_date_>},
    };
};
