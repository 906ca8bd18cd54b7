#pragma once
// UserInbox: the inbox of one user, a folder (stored as "User_Inbox") of the task inboxes
// the user follows: his own, those of the resource pools he subscribes to and, while he
// stands in for somebody, that user's. It also keeps the user's count of unviewed tasks,
// his out-of-office delegate and period, the users who may act for him (surrogates,
// later release) and the links to his inboxes at other sites (later release).
//
// Changes of the delegate, the dates, the subscriptions and the remote inboxes are the
// owner's, a system administrator's or an administrator of the login group's; anybody
// else gets 10012 and 10013 and nothing changes. A change locks the inbox unless the
// caller holds it; it saves and releases only a lock it took, and an inbox the caller
// holds is changed in memory for the caller to save.
//
// Units: userinbox (class, subscriptions, count), userinbox_absence (out of office,
// surrogates), userinbox_remote (remote inboxes), userinbox_props (runtime properties).

#include <cstdarg>

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libattrdesc/proputils.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libzelk/folder.h"

class TaskInbox;

class UserInbox : public EPMPersistentClass<UserInbox, Folder> {
    using Pattern = EPMPersistentClass<UserInbox, Folder>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "User_Inbox";
    static constexpr const char* kSourceUnit = "userinbox";
    static constexpr const char* kInitPropsLabel = "UserInbox::UserInbox__initProps";

    // Registers the factory and restores the stored definition (0, or 26003 when
    // "User_Inbox" is not declared) and the runtime properties, then lets the suite's
    // users hand out their inboxes through this class.
    [[nodiscard]] static int initializeClass();
    // Hands the engine's inbox factories (user inboxes and task inboxes) to the suite's
    // user class.
    static void registerFactories();

    // A new inbox of `user` with `delegate` (0: none), named after the user (the first 32
    // characters of the name); not yet saved. `out` is null on failure and nothing of it
    // remains. Journalled.
    [[nodiscard]] static status_t createInstance(tag_t user, tag_t delegate, UserInbox*& out);

    // "Inboxes", as a new SM text the caller frees.
    virtual char* objectString() const;

    // The owning user; 0 when it cannot be asked.
    tag_t user() const;

    // The rights rule of the changes: OK for the owner, a system administrator or an
    // administrator of the login group; otherwise NOT_OK with 10012 and 10013 stored.
    [[nodiscard]] status_t mayChange() const { return mayChange(user()); }
    // The same rule for an inbox of `owner`; the legacy inbox (OLD_UserInBox) keeps it too.
    [[nodiscard]] static status_t mayChange(tag_t owner);

    // ---- subscriptions ----

    // The main task inboxes in the folder (each with its sub-folders made), as a new SM
    // array of `count` pointers (null for none), the caller's. Rights rule. Journalled.
    [[nodiscard]] status_t subscribedInboxes(int& count, TaskInbox**& inboxes);
#if WF_RELEASE9
    // Inserts the task inboxes not yet in the folder, each once. Rights rule. Journalled.
    [[nodiscard]] status_t addSubscribedInboxes(const TagList& inboxes);
    [[nodiscard]] status_t removeSubscribedInboxes(const TagList& inboxes);
#else
    // Inserts the task inboxes not yet in the folder, each once, and puts their owners'
    // counts right. The rights rule unless `skipRights`. Journalled.
    [[nodiscard]] status_t addSubscribedInboxes(const TagList& inboxes, bool skipRights);
    [[nodiscard]] status_t removeSubscribedInboxes(const TagList& inboxes, bool skipRights);
#endif
    // Subscribes to the task inboxes of the pools (made when missing); an inbox already
    // in the folder stays as it is. Rights rule. Journalled.
    [[nodiscard]] status_t addSubscribedResourcePools(int n, const tag_t* pools);
    // Takes the pools' task inboxes out of the folder. Rights rule.
    [[nodiscard]] status_t removeSubscribedResourcePools(int n, const tag_t* pools);

    // ---- new-task count ----

    // The stored count; 0 when none is stored.
    [[nodiscard]] status_t getNewTasks(int* count) const;
    // Stores the count (saved at once unless the inbox is new, also under the caller's
    // lock), under the bypass privilege.
    [[nodiscard]] status_t setNewTasks(int count);
#if WF_RELEASE9
    // Adds `delta` to the stored count, under the bypass privilege; a total below 0
    // changes nothing.
    [[nodiscard]] status_t updateNewTasks(int delta);
#else
    // Recounts the tasks to perform and to track of the owner's main task inbox that the
    // owner has not viewed and stores the count; the argument is not used. A site that
    // works with other sites (the preference "ZELK_external_local_app_guid" has a value)
    // then tells the inbox's remote copies ("unviewed_task_count").
    [[nodiscard]] status_t updateNewTasks(int ignored);
#endif

    // ---- out of office ----

    // The out-of-office delegate (a group member in practice); 0 for none.
    tag_t delegate() const;
    // Sets the delegate, 0 clears it. Rights rule; 10628 for a group member of the owner
    // himself. Journalled.
    [[nodiscard]] status_t delegate(tag_t delegate);
    // The dates of the period, the null date when not set (`isNull` then true).
    Date startDate(bool& isNull) const;
    Date endDate(bool& isNull) const;
    // Sets a date of the period. Rights rule.
    [[nodiscard]] status_t startDate(const Date& date);
    [[nodiscard]] status_t endDate(const Date& date);
    // Whether the owner is out of office now: only with a delegate, and then while now
    // lies in the period (an unset start or end leaves that side open; neither set: never).
    // Always OK.
    [[nodiscard]] status_t outOfOffice(bool& out) const { return outOfOffice(delegate(), start_date_, end_date_, out); }

    // The out-of-office rules on the stored period, kept by the legacy inbox
    // (OLD_UserInBox) as well. One end as stored: the null date, with `isNull` set, when
    // it is unset or cannot be read.
    static Date periodEnd(const POMDate& holder, bool& isNull);
    // Stores one end; the null date leaves that end open, as an unset date does.
    [[nodiscard]] static status_t periodEnd(POMDate& holder, const Date& date);
    // The out-of-office answer for a delegate (0: none) and the two stored ends.
    [[nodiscard]] static status_t outOfOffice(tag_t delegate, const POMDate& start, const POMDate& end, bool& out);

#if !WF_RELEASE9
    // ---- surrogates ----
    //
    // Entry i of the three surrogate lists is one surrogate: the user and the start and
    // end of his period; a null date there is an open end. Every operation first checks
    // that the lists are equally long (33001 otherwise, nothing changed).

    // Adds a surrogate (a null start stores now) and subscribes his user inbox to the
    // owner's task inbox, then tells him by mail; a user already listed gets the new
    // dates only. All or nothing; a failed mail fails nothing.
    [[nodiscard]] status_t setSurrogate(const Tag& user, const Date& start, const Date& end);
    // Removes a surrogate, his subscription to the owner's task inbox, and tells him by
    // mail. 33001 for a user who is not listed. All or nothing.
    [[nodiscard]] status_t removeSurrogate(const Tag& user);
    // Empties the lists in memory; the caller saves and releases the inbox.
    [[nodiscard]] status_t clearSurrogates();
    // New dates for a listed surrogate (a null date is stored as given). 33001 for a user
    // who is not listed.
    [[nodiscard]] status_t setSurrogateDates(const Tag& user, const Date& start, const Date& end);
    // The lists: users, and the dates as new SM arrays of `n` entries (the caller frees).
    [[nodiscard]] status_t listSurrogates(int* n, TagList& users, date_s** starts, date_s** ends);
    [[nodiscard]] status_t listSurrogates(TagList& users);
    [[nodiscard]] status_t listSurrogateStartDates(int* n, date_s** dates);
    [[nodiscard]] status_t listSurrogateEndDates(int* n, date_s** dates);
    // Whether the user is listed and today (at midnight) lies in his period.
    bool isValidSurrogate(const Tag& user);
    // The user inboxes holding a surrogate whose end date is on or before `date`, as a
    // new SM array (null for none).
    [[nodiscard]] static status_t inBoxWithEffOutSurrogates(date_s date, int* n, tag_t** inboxes);
    // Removes every surrogate whose end date lies before `date` (one ending on it stays).
    [[nodiscard]] status_t removeEffOutSurrogates(date_s date);
    // Subscribes (add) or unsubscribes the surrogate's user inbox, made when missing, to
    // the owner's task inbox, without the rights rule.
    [[nodiscard]] static status_t updateSurrogateUserInbox(const Tag& surrogate, const Tag& owner, bool add);

    // ---- remote inboxes ----
    //
    // A followed inbox at another site is a link object ("ProxyLinkRemoteWkf") that the
    // inbox relates to by "ZELK_external_object_link".

    // Follows the user's inbox at the site: a link showing "<site> inbox" and the remote
    // count. A site without a registered application is skipped with a log line (OK).
    // Rights rule. Journalled.
    [[nodiscard]] status_t addSubscribedRemoteInbox(tag_t site);
    // Removes the first link to the site, with the link. Rights rule.
    [[nodiscard]] status_t removeSubscribedRemoteInbox(tag_t site);
    // Relates a link to the inbox (0: nothing). Journalled.
    [[nodiscard]] status_t addRemoteInbox(tag_t link);
    // Removes the link's relations to the inbox and the link itself, all or nothing.
    // Journalled.
    [[nodiscard]] status_t removeRemoteInbox(tag_t link);
    // The links, as a new SM array (null for none).
    [[nodiscard]] status_t getSubscribedRemoteLinks(int* n, tag_t** links) const;
    // The sites of the links, in link order, as a new SM array (null for none).
    [[nodiscard]] status_t getSubscribedRemoteSites(int* n, tag_t** sites) const;
    // The first link whose site is `site`; 0 when none. A link whose site cannot be told
    // fails the lookup.
    [[nodiscard]] status_t remoteLinkOf(tag_t site, tag_t* link) const;
#endif

    // The suite's client hears of a destroyed inbox, and of its owner and delegate.
    [[nodiscard]] status_t destroy() override;

protected:
    UserInbox() { (void)bindPomDefinition(); }

#if !WF_RELEASE9
    int surrogatesCount() const { return surrogate_list_.size(); }
    // 33001 with "User_Inbox surrogate VLAs have different lengths" when the three lists
    // differ in length.
    [[nodiscard]] status_t validateSurrogatesLength() const;
    // Mails the surrogate `subject` and the body "<description>:<owner's name and id>".
    [[nodiscard]] status_t notifySurrogate(const char* subject, const char* description, tag_t surrogate);
#endif

private:
    [[nodiscard]] status_t initialize(tag_t user, tag_t delegate);
    // The owner, whose client hears of every saved change.
    void changeNoticeParents(TagList& parents);
    // Tells the client that the owner changed, whether or not client update is on.
    void noticeOwnerChanged() const;
    [[nodiscard]] status_t setDate(POMDate& holder, const Date& date);
#if !WF_RELEASE9
    // The position of a listed surrogate: NOT_OK when the list cannot be read; -1 when
    // the user is not listed.
    [[nodiscard]] status_t surrogateIndex(tag_t user, int* index) const;
#endif

    POMTag inbox_delegate_;
    POMDate start_date_;
    POMDate end_date_;
    POMInteger new_tasks_;
#if !WF_RELEASE9
    POMTagList surrogate_list_;
    POMDateList surrogate_st_dates_;
    POMDateList surrogate_end_dates_;
#endif

    static constexpr EPMAttributeBinding<UserInbox> kAttributes[] = {
        {"inbox_delegate", &EPM_holder<&UserInbox::inbox_delegate_>},
        {"start_date", &EPM_holder<&UserInbox::start_date_>},
        {"end_date", &EPM_holder<&UserInbox::end_date_>},
        {"new_tasks", &EPM_holder<&UserInbox::new_tasks_>},
#if !WF_RELEASE9
        {"surrogate_list", &EPM_holder<&UserInbox::surrogate_list_>},
        {"surrogate_st_dates", &EPM_holder<&UserInbox::surrogate_st_dates_>},
        {"surrogate_end_dates", &EPM_holder<&UserInbox::surrogate_end_dates_>},
#endif
    };
#if WF_RELEASE9
    static const PROPUTILS_prop_row_s kPropertyRows[6];
#else
    static const PROPUTILS_prop_row_s kPropertyRows[10];
    static const EPMPropMethodEntry kPropMethodEntries[12];
#endif
};
