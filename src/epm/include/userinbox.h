#pragma once
// UserInbox: the inbox of one user, a folder (stored as "User_Inbox") of the task inboxes
// the user follows (his own, and those of the resource pools he subscribes to), with the
// user's out-of-office delegate and period. Built so far: the class, its loading and
// creation through the suite's user class, the delegate and the out-of-office test, the
// subscriptions to pools and the stored new-task count; the subscriptions to other
// inboxes, the recount, surrogates and remote inboxes come with the inbox subsystem.

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libzelk/folder.h"

class TaskInbox;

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
    // Hands the engine's inbox factories (user inboxes and task inboxes) to the suite's
    // user class.
    static void registerFactories();

    // A new inbox of `user` with `delegate` (0: none), named after the user; not yet
    // saved. `out` is null on failure and nothing of it remains. Journalled.
    [[nodiscard]] static status_t createInstance(tag_t user, tag_t delegate, UserInbox*& out);

    // The owning user; 0 when it cannot be asked.
    tag_t user() const;

    // The out-of-office delegate (a user, group member or resource pool); 0 for none.
    tag_t delegate() const;
    // Whether the owner is out of office now: only with a delegate, and then while now
    // lies in the period (an unset start or end leaves that side open; neither set: never).
    // Always OK.
    [[nodiscard]] status_t outOfOffice(bool& out) const;

    // ---- subscriptions ----
    //
    // Only the owner, a system administrator or an administrator of the login group may
    // read or change them; anybody else gets 10012 and 10013.

    // The main task inboxes in the folder (each with its sub-folders made), as a new SM
    // array of `count` pointers (null for none), the caller's. Journalled.
    [[nodiscard]] status_t subscribedInboxes(int& count, TaskInbox**& inboxes);
    // Subscribes to the task inboxes of the pools (made when missing); an inbox already
    // in the folder stays as it is. Journalled.
    [[nodiscard]] status_t addSubscribedResourcePools(int n, const tag_t* pools);

    // ---- new-task count ----

    // The stored count; 0 when none is stored.
    [[nodiscard]] status_t getNewTasks(int* count) const;
    [[nodiscard]] status_t setNewTasks(int count);
#if WF_RELEASE9
    // Adds `delta` to the stored count, under the bypass privilege.
    [[nodiscard]] status_t updateNewTasks(int delta);
#endif

protected:
    UserInbox() { (void)bindPomDefinition(); }

private:
    [[nodiscard]] status_t initialize(tag_t user, tag_t delegate);
    // The rights rule of the subscriptions: NOT_OK with 10012 and 10013 stored for a
    // login that is neither the owner nor an administrator.
    [[nodiscard]] status_t mayChange() const;

    POMTag inbox_delegate_;
    POMDate start_date_;
    POMDate end_date_;
    POMInteger new_tasks_;

    static constexpr EPMAttributeBinding<UserInbox> kAttributes[] = {
        {"inbox_delegate", &EPM_holder<&UserInbox::inbox_delegate_>},
        {"start_date", &EPM_holder<&UserInbox::start_date_>},
        {"end_date", &EPM_holder<&UserInbox::end_date_>},
        {"new_tasks", &EPM_holder<&UserInbox::new_tasks_>},
    };
};
