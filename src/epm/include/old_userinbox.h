#pragma once
// OLD_UserInBox: the inbox class of the older releases (stored as "UserInBox"), kept so
// that stored inboxes of that class still load and can be read and edited through the
// property framework. The current engine keeps its users' inboxes in UserInbox
// ("User_Inbox"); nothing here makes new old inboxes.
//
// An old inbox names its user, an out-of-office delegate with an optional start and end
// date, and the resource pools whose task inboxes the user follows. Who may change it and
// when its user is out of office are the current inbox's rules (UserInbox::mayChange,
// UserInbox::outOfOffice): changes are the user's, a system administrator's or an
// administrator of the login group's, anybody else gets 10012 and 10013 and nothing
// changes. Unlike the current inbox, the changes touch the loaded object only: the caller
// locks it first and saves it afterwards, in its own transaction.
//
// This library declares no schema for "UserInBox": where the database lacks the class,
// the class initialisation registers nothing and succeeds.

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libattrdesc/proputils.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_attributes.h"

class ResourcePool;
class TaskInbox;

class OLD_UserInBox : public EPMPersistentClass<OLD_UserInBox, POMObject> {
    using Pattern = EPMPersistentClass<OLD_UserInBox, POMObject>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "UserInBox";
    static constexpr const char* kSourceUnit = "old_userinbox";
    static constexpr const char* kInitPropsLabel = "OLD_UserInBox::initProps";

    // 0 without a "UserInBox" class in the database (nothing registered; a later call
    // looks again); otherwise the factory, the stored definition (26003 when it cannot be
    // restored) and the property initialiser, with an already registered factory counted
    // as success.
    [[nodiscard]] static int initializeClass();

    // No code makes old inboxes: `out` is null and the answer NOT_OK, with nothing stored.
    [[nodiscard]] static status_t createInstance(tag_t user, tag_t delegate, OLD_UserInBox*& out);

    // Fills a loaded or new inbox: its user, the delegate (0: none), no dates and no
    // subscriptions.
    [[nodiscard]] status_t initialize(tag_t user, tag_t delegate);

    // The two references; 0 when unset or unreadable.
    tag_t user() const;
    tag_t delegate() const;
    // Sets the delegate, 0 clears it. Rights rule; NOT_OK when the inbox's user cannot
    // be loaded afterwards.
    [[nodiscard]] status_t delegate(tag_t delegate);

    // The ends of the out-of-office period: the null date, `isNull` set, when unset.
    Date startDate(bool& isNull) const;
    Date endDate(bool& isNull) const;
    // Sets an end (the null date clears it). Rights rule. A new end date is news for the
    // clients of the inbox and of its user; a new start date is not.
    [[nodiscard]] status_t startDate(const Date& date);
    [[nodiscard]] status_t endDate(const Date& date);
    // Whether the user is out of office now. Always OK.
    [[nodiscard]] status_t outOfOffice(bool& out) const;

    // The subscribed pools in list order (null entries skipped), as a new SM array of
    // `count` pointers (null for none), the caller's. A pool that cannot be loaded fails
    // the call with no array.
    [[nodiscard]] status_t subscribedResourcePools(int& count, ResourcePool**& pools) const;
    // Replaces, extends or shortens the subscriptions. Rights rule. A failed removal
    // leaves the tags removed before it removed.
    [[nodiscard]] status_t subscribedResourcePools(int count, const tag_t* pools);
    [[nodiscard]] status_t addSubscribedResourcePools(int count, const tag_t* pools);
    [[nodiscard]] status_t removeSubscribedResourcePools(int count, const tag_t* pools);
    // The task inboxes the user follows: his own first (null when he has none), then each
    // subscribed pool's (made when missing), as a new SM array of `count` pointers. The
    // first failing lookup is the answer; the entries before it are filled.
    [[nodiscard]] status_t subscribedInboxes(int& count, TaskInbox**& inboxes) const;

protected:
    OLD_UserInBox() { (void)bindPomDefinition(); }

private:
    // The inbox user's object; NOT_OK when it cannot be loaded.
    [[nodiscard]] status_t loadUser() const;
    [[nodiscard]] status_t setDate(POMDate& holder, const Date& date);

    POMTag inbox_user_;
    POMTag inbox_delegate_;
    POMDate start_date_;
    POMDate end_date_;
    POMTagList inbox_resourcepools_;

    // The id of the stored class once the database was found to have it.
    inline static int stored_class_id = 0;

    static constexpr EPMAttributeBinding<OLD_UserInBox> kAttributes[] = {
        {"inbox_user", &EPM_holder<&OLD_UserInBox::inbox_user_>},
        {"inbox_delegate", &EPM_holder<&OLD_UserInBox::inbox_delegate_>},
        {"start_date", &EPM_holder<&OLD_UserInBox::start_date_>},
        {"end_date", &EPM_holder<&OLD_UserInBox::end_date_>},
        {"inbox_resourcepools", &EPM_holder<&OLD_UserInBox::inbox_resourcepools_>},
    };
    static const PROPUTILS_prop_row_s kPropertyRows[7];
#if !WF_RELEASE9
    static const EPMPropMethodEntry kPropMethodEntries[9];
#endif
};
