// The user inbox as a class: its creation for a user, the rule on who may change it, the
// subscriptions to task inboxes and resource pools, the count of unviewed tasks, the
// out-of-office delegate and period, and the runtime properties.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "platform/control/control.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libobjstore/objstore.h"
#include "user_inbox_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;

// Shares helpers among the tests. The subscribe and unsubscribe wrappers hide the call signatures
// that differ between the builds, the snapshot and the inbox search read state without going
// through the call under test, and the task builder prepares a known number of unviewed tasks.
// Most tests work on ann's inbox, with bob, cat and carl as the other parties.
class UserInboxClassTest : public epm_test::UserInboxTest {
protected:
    // The parts of an inbox a refused change must leave as they were.
    struct Snapshot {
        // Compared as a vector, so a refused change that merely reordered the contents would also
        // show up as a difference.
        Tags contents;
        tag_t delegate = 0;
        date_s start{};
        date_s end{};
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };
    // The null flag only satisfies the getters' signature and is dropped. An unset date still
    // compares correctly, because it reads as the same null value before and after.
    static Snapshot snapshot(UserInbox* inbox) {
        bool isNull = false;
        return {contentsOf(inbox), inbox->delegate(), inbox->startDate(isNull).value(),
                inbox->endDate(isNull).value()};
    }

    // Takes any number of tags, repeats included, and passes them on in the order given, so a test
    // can check how the inbox itself treats duplicates.
    static status_t subscribe(UserInbox* inbox, const Tags& tags) {
        const TagList list(static_cast<int>(tags.size()), tags.data());
#if WF_RELEASE9
        return inbox->addSubscribedInboxes(list);
#else
        return inbox->addSubscribedInboxes(list, false);
#endif
    }
    static status_t unsubscribe(UserInbox* inbox, const Tags& tags) {
        const TagList list(static_cast<int>(tags.size()), tags.data());
#if WF_RELEASE9
        return inbox->removeSubscribedInboxes(list);
#else
        return inbox->removeSubscribedInboxes(list, false);
#endif
    }

    // The stored main task inboxes of a party.
    static Tags mainInboxesOf(tag_t party) {
        // Goes through the stored objects of the class instead of asking the party for its inbox,
        // so a test can establish that a party has none yet. An object that fails to load stays
        // null, fails the cast and is skipped; the null check must therefore come first in the
        // condition below.
        TagList all;
        EXPECT_TRUE(POMObject::extent(TaskInbox::kClassName, all).ok());
        Tags owned;
        for (const tag_t tag : all.tags()) {
            POMObject* object = nullptr;
            EXPECT_TRUE(Tag(tag).object(&object).ok());
            auto* inbox = dynamic_cast<TaskInbox*>(object);
            tag_t owner = 0;
            String typeName;
            if (inbox != nullptr && inbox->getOwner(owner).ok() && owner == party &&
                inbox->askTypeName(typeName).ok() && typeName == TaskInbox::kMainType)
                owned.push_back(tag);
        }
        return owned;
    }

    // A process whose three works lie in ann's tasks-to-perform folder, unviewed.
    std::vector<tag_t> threeTasksForAnn() {
        EPMTaskTemplate* proc = writeTemplate("proc");
        for (const char* name : {"w1", "w2", "w3"}) {
            EPMTaskTemplate* work = writeTemplate(name, proc->tag());
            addRule(work, EPM_complete_action, "test-wait");
        }
        const tag_t process = createProcess(proc);
        // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and do
        // not compile in a function that returns one.
        EXPECT_NE(process, tag_t{0});
        auto tasks = tasksOf(process);
        // Clears what the setup may have recorded, so that a test's own error check starts from an
        // empty list. The result below keeps the order w1, w2, w3, so index 1 is w2.
        control::reset_errors();
        return {tasks["w1"], tasks["w2"], tasks["w3"]};
    }
};

// ---- the class ----

TEST_F(UserInboxClassTest, ANewInboxIsNamedAfterItsUser) {
    const struct {
        const char* id;
        const char* name;
        const char* folderName;
    } cases[] = {
        {"short", "Short Name", "Short Name"},
        // The longest name a user can have whole.
        {"long", "A name of exactly thirty-two chs", "A name of exactly thirty-two chs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const tag_t user = control::create_user({c.id, c.name});
        UserInbox* inbox = userInboxOf(user);
        ASSERT_NE(inbox, nullptr);
        EXPECT_STREQ(inbox->name(), c.folderName);
        EXPECT_EQ(inbox->user(), user);
        String typeName;
        ASSERT_TRUE(inbox->askTypeName(typeName).ok());
        EXPECT_STREQ(typeName.c_str(), UserInbox::kClassName);
        // The display string is a fixed text, unlike the name checked above, which follows the
        // user. It comes back allocated, and the caller releases it with SM_free.
        char* shown = inbox->objectString();
        EXPECT_STREQ(shown, "Inboxes");
        SM_free(shown);
        // The user keeps it: asking again gives the same inbox.
        EXPECT_EQ(userInboxOf(user), inbox);
    }
}

// ---- the rights rule ----

TEST_F(UserInboxClassTest, OnlyTheOwnerOrAnAdministratorChangesAnInbox) {
    UserInbox* inbox = userInboxOf(ann_);
    ASSERT_NE(inbox, nullptr);
    // The inboxes and the pool are fetched before journalling starts and before the logins change,
    // so that getting them neither adds journal records nor depends on the rights of the login
    // under test.
    const tag_t bobsInbox = inboxOf(users["bob"])->tag();
    const tag_t designers = pool(eng, designer);
#if !WF_RELEASE9
    // A site that never registered its application: an allowed subscription skips it.
    const tag_t farSite = control::create_site(7, "far");
    ASSERT_NE(farSite, tag_t{0});
#endif
    const Date later(day(2030, 1, 1));
    // The changes are held as callables so that one loop can run the same list for each login.
    // They capture locals by reference and must not outlive this test.
    const struct {
        const char* what;
        std::function<status_t()> change;
        const char* journalled;  // the routine an allowed change records first; "" for none
    } changes[] = {
        {"subscribe to an inbox", [&] { return subscribe(inbox, {bobsInbox}); }, "UserInbox::addSubscribedInboxes"},
        {"subscribe to a pool", [&] { return inbox->addSubscribedResourcePools(1, &designers); },
         "UserInbox::addSubscribedResourcePools"},
        {"delegate", [&] { return inbox->delegate(members["carl"]); }, "UserInbox::delegate"},
        {"start date", [&] { return inbox->startDate(later); }, ""},
        {"end date", [&] { return inbox->endDate(later); }, ""},
#if !WF_RELEASE9
        {"follow a remote inbox", [&] { return inbox->addSubscribedRemoteInbox(farSite); },
         "UserInbox::addSubscribedRemoteInbox"},
#endif
    };
    control::set_journalling(true);
    // Bob is the one login that must be refused. Ann owns the inbox, while sam and gil must
    // succeed without owning it.
    for (const char* login : {"bob", "ann", "sam", "gil"}) {
        const bool allowed = std::string(login) != "bob";
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string(login) + ": " + c.what);
            logInAs(login);
            // Every allowed login makes the same change again; the inbox is put back first.
            if (allowed) {
                // The clean-up runs as ann, the owner, so it does not depend on the login being
                // tested. Only the contents need emptying: a subscription left from the previous
                // login would turn the next one into a repeat, whereas a delegate or date can
                // simply be set again.
                logInAs("ann");
                ASSERT_TRUE(unsubscribe(inbox, contentsOf(inbox)).ok());
                logInAs(login);
            }
            // The order matters here. The clean-up and the snapshot come first, then errors and
            // journal are cleared, so that whatever is recorded afterwards belongs to the change
            // alone.
            const Snapshot before = snapshot(inbox);
            control::reset_errors();
            control::clear_journal();
            const status_t result = c.change();
            EXPECT_EQ(result.ok(), allowed);
            // Holds for both outcomes: the caller took no lock, so neither a successful nor a
            // refused change may leave one behind.
            EXPECT_FALSE(inbox->isLocked());
            if (allowed) {
                if (*c.journalled != '\0') {
                    // The journal must be known to hold a record before its front is read, since
                    // front on an empty container is undefined.
                    ASSERT_FALSE(control::journal_records().empty());
                    EXPECT_EQ(control::journal_records().front().routine, c.journalled);
                }
                continue;
            }
            // A refusal records two errors in this order, and the same pair is expected whichever
            // change was tried.
            EXPECT_EQ(control::error_codes(), (std::vector<int>{10012, 10013}));
            EXPECT_TRUE(snapshot(inbox) == before);
            // An empty journal shows that the rights are checked before the routine records
            // itself; a check made later would leave a record even for a refused call.
            EXPECT_TRUE(control::journal_records().empty());
        }
    }
    control::set_journalling(false);
#if !WF_RELEASE9
    // Following the owner's task inbox as his surrogate is the owner's word, not the
    // surrogate's: nobody's rights are asked.
    const tag_t annsTaskInbox = inboxOf(ann_)->tag();
    // Carl is neither the surrogate, bob, nor the owner, ann. That ann's task inbox still lands in
    // bob's user inbox, with no error recorded, shows that the login plays no part here.
    logInAs("carl");
    control::reset_errors();
    ASSERT_TRUE(UserInbox::updateSurrogateUserInbox(Tag(users["bob"]), Tag(ann_), true).ok());
    EXPECT_EQ(contentsOf(userInboxOf(users["bob"])), Tags{annsTaskInbox});
    EXPECT_TRUE(control::error_codes().empty());
#endif
}

// ---- subscriptions ----

TEST_F(UserInboxClassTest, EachTaskInboxIsSubscribedOnce) {
    UserInbox* inbox = userInboxOf(ann_);
    ASSERT_NE(inbox, nullptr);
    const tag_t bobs = inboxOf(users["bob"])->tag();
    const tag_t cats = inboxOf(users["cat"])->tag();
    ASSERT_TRUE(subscribe(inbox, {bobs}).ok());
    // The list holds one tag already subscribed and one given twice. Starting from bob's inbox,
    // only the first mention of cat's adds anything, which gives bob's, then cat's: new entries go
    // to the end and existing ones keep their place.
    ASSERT_TRUE(subscribe(inbox, {cats, bobs, cats}).ok());
    EXPECT_EQ(contentsOf(inbox), (Tags{bobs, cats}));
    ASSERT_TRUE(unsubscribe(inbox, {bobs}).ok());
    EXPECT_EQ(contentsOf(inbox), Tags{cats});

    // A pool's inbox goes in once, made when the pool has none yet.
    tag_t ops = 0;
    tag_t clerk = 0;
    ASSERT_EQ(SA_find_group("ops", &ops), 0);
    ASSERT_EQ(SA_find_role("clerk", &clerk), 0);
    const tag_t designers = pool(eng, designer);
    const tag_t clerks = pool(ops, clerk);
    const tag_t designersInbox = inboxOf(designers)->tag();
    // A precondition for what follows: had the clerks an inbox already, the test could not show
    // that subscribing to the pool makes one.
    ASSERT_EQ(mainInboxesOf(clerks), Tags{});
    ASSERT_TRUE(inbox->addSubscribedResourcePools(1, &designers).ok());
    // Covers three situations in one call: a pool subscribed before, a pool without an inbox, and
    // that same pool again once its inbox exists.
    const tag_t pools[] = {designers, clerks, clerks};
    ASSERT_TRUE(inbox->addSubscribedResourcePools(3, pools).ok());
    const Tags made = mainInboxesOf(clerks);
    // Exactly one inbox shows that the second mention of the clerks found the inbox made for the
    // first instead of making another.
    ASSERT_EQ(made.size(), 1u);
    const tag_t clerksInbox = made[0];
    EXPECT_EQ(contentsOf(inbox), (Tags{cats, designersInbox, clerksInbox}));
    // Removal is given the pool, not its inbox, so the call has to find the pool's inbox among the
    // contents. The other two entries keep their order.
    ASSERT_TRUE(inbox->removeSubscribedResourcePools(1, &designers).ok());
    EXPECT_EQ(contentsOf(inbox), (Tags{cats, clerksInbox}));
    EXPECT_FALSE(inbox->isLocked());
}

TEST_F(UserInboxClassTest, OnlyMainTaskInboxesCountAsSubscribed) {
    UserInbox* inbox = userInboxOf(ann_);
    ASSERT_NE(inbox, nullptr);
    int count = -1;
    // Both outputs start with values the call must overwrite. An empty result has to set the count
    // to 0 and the pointer to null, so a caller never sees a stale array.
    TaskInbox** found = reinterpret_cast<TaskInbox**>(1);
    ASSERT_TRUE(inbox->subscribedInboxes(count, found).ok());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(found, nullptr);

    // Beside a main task inbox: a tasks-to-perform folder and a folder of another class.
    TaskInbox* main = inboxOf(users["bob"]);
    // The entries are put straight into the folder, not subscribed. The main task inbox goes in
    // last, so a call that merely returned the first entry would fail.
    putIntoFolder(inbox, performFolder(users["cat"])->tag());
    putIntoFolder(inbox, userInboxOf(users["dan"])->tag());
    putIntoFolder(inbox, main->tag());
    ASSERT_TRUE(inbox->subscribedInboxes(count, found).ok());
    ASSERT_EQ(count, 1);
    EXPECT_EQ(found[0], main);
    // The array belongs to the caller and is freed; the inboxes it points to are not.
    SM_free(found);
}

// ---- the count ----

#if !WF_RELEASE9
TEST_F(UserInboxClassTest, SettingTheCountRecountsTheOwnersUnviewedTasks) {
    const std::vector<tag_t> tasks = threeTasksForAnn();
    ASSERT_EQ(tasks.size(), 3u);
    // Ann has now viewed one of her three tasks, which leaves 3 - 1 = 2 unviewed.
    ASSERT_TRUE(loadTask(tasks[1])->addViewedBy(ann_).ok());
    UserInbox* inbox = userInboxOf(ann_);
    ASSERT_NE(inbox, nullptr);
    // A site with remote inboxes is told the new count once.
    for (const bool remoteSites : {false, true}) {
        SCOPED_TRACE(remoteSites);
        if (remoteSites)
            control::define_preference(control::kSiteLayer, "ZELK_external_local_app_guid", {"site-guid"});
        control::reset_recorders();
        control::reset_errors();
        // The value 42 is only a trigger. The setter counts again and stores 2, so a result of 42
        // would mean the given value had been taken over.
        ASSERT_EQ(control::invoke_property_message(inbox->tag(), "new_tasks", "PROP_set_value_int", 42), 0);
        int count = -1;
        ASSERT_EQ(control::invoke_property_message(inbox->tag(), "new_tasks", "PROP_ask_value_int", &count), 0);
        EXPECT_EQ(count, 2);
        // Other remote calls may be recorded too, so only the property pushes are collected before
        // comparing.
        std::vector<std::vector<std::string>> pushed;
        for (const auto& call : control::remote_calls())
            if (call.call == "pushProperties") pushed.push_back(call.args);
        if (remoteSites) {
            // The push goes out under another property name than the one set, and carries the
            // count as text.
            EXPECT_EQ(pushed, (std::vector<std::vector<std::string>>{
                                  {std::to_string(inbox->tag()), "unviewed_task_count", "String", "2"}}));
        } else {
            EXPECT_TRUE(pushed.empty());
        }
        // The missing preference is no error of the recount.
        EXPECT_TRUE(control::error_codes().empty());
    }
}
#else
TEST_F(UserInboxClassTest, SettingTheCountAddsTheGivenValue) {
    UserInbox* inbox = userInboxOf(ann_);
    ASSERT_NE(inbox, nullptr);
    ASSERT_TRUE(inbox->setNewTasks(2).ok());
    // The stored 2 and the given 3 make 5; a setter that replaced the count would leave 3.
    ASSERT_EQ(control::invoke_property_message(inbox->tag(), "new_tasks", "PROP_set_value_int", 3), 0);
    int count = -1;
    ASSERT_EQ(control::invoke_property_message(inbox->tag(), "new_tasks", "PROP_ask_value_int", &count), 0);
    EXPECT_EQ(count, 5);
}
#endif

// ---- out of office ----

TEST_F(UserInboxClassTest, OutOfOfficeWhileNowLiesInThePeriod) {
    // The clock is fixed between the two dates below, on 15 June against 10 and 20 June, so the
    // outcomes do not depend on the day the test runs.
    control::fix_clock(day(2024, 6, 15, 12));
    const date_s before = day(2024, 6, 10);
    const date_s after = day(2024, 6, 20);
    const date_s open{};
    // Being away takes a delegate and at least one date, and each date that is set must lie on the
    // right side of now. With a start of 10 June and no end the user is away; with neither date he
    // is not, even though a delegate is set.
    const struct {
        const char* what;
        bool withDelegate;
        date_s start;
        date_s end;
        bool away;
    } cases[] = {
        {"inside the period", true, before, after, true},
        {"after the period", true, day(2024, 6, 1), before, false},
        {"before the period", true, after, day(2024, 6, 30), false},
        {"started, open end", true, before, open, true},
        {"starts later, open end", true, after, open, false},
        {"open start, ends later", true, open, after, true},
        {"open start, ended", true, open, before, false},
        {"no dates", true, open, open, false},
        {"no delegate", false, before, after, false},
    };
    UserInbox* inbox = userInboxOf(ann_);
    ASSERT_NE(inbox, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes the delegate and both dates, with 0 or the null date clearing a value,
        // so nothing carries over from the case before.
        ASSERT_TRUE(inbox->delegate(c.withDelegate ? members["carl"] : 0).ok());
        ASSERT_TRUE(inbox->startDate(Date(c.start)).ok());
        ASSERT_TRUE(inbox->endDate(Date(c.end)).ok());
        bool isNull = false;
        EXPECT_EQ(inbox->startDate(isNull).value(), c.start);
        EXPECT_EQ(isNull, c.start == open);
        // Starts as the opposite of the expected answer, so a call that succeeds without writing
        // its output is caught.
        bool away = !c.away;
        EXPECT_TRUE(inbox->outOfOffice(away).ok());
        EXPECT_EQ(away, c.away);
        // Clients read the same through the property.
        bool property = !c.away;
        ASSERT_EQ(control::invoke_property_message(inbox->tag(), "is_out_of_office", "PROP_ask_value_logical",
                                                   &property),
                  0);
        EXPECT_EQ(property, c.away);
    }
}

TEST_F(UserInboxClassTest, AUserIsNotHisOwnDelegate) {
    UserInbox* inbox = userInboxOf(ann_);
    ASSERT_NE(inbox, nullptr);
    // A delegate is set first so that the refused change has something to preserve; the check
    // further down finds carl still in place.
    ASSERT_TRUE(inbox->delegate(members["carl"]).ok());
    control::reset_errors();
    EXPECT_FALSE(inbox->delegate(members["ann"]).ok());
    EXPECT_EQ(control::error_codes(), std::vector<int>{10628});
    EXPECT_EQ(inbox->delegate(), members["carl"]);
    // Clearing is always the owner's to do; through the property as well.
    ASSERT_TRUE(inbox->lock(0).ok());
    ASSERT_EQ(control::invoke_property_message(inbox->tag(), "inbox_delegate", "PROP_set_value_tag", tag_t{0}), 0);
    // The property setter changes the loaded object under the caller's lock, and the caller saves
    // and unlocks. The direct delegate calls above need no such steps around them.
    ASSERT_TRUE(inbox->save().ok());
    ASSERT_TRUE(inbox->unlock().ok());
    // Starts at a nonzero value, so the 0 read back must come from the property.
    tag_t stored = 99;
    ASSERT_EQ(control::invoke_property_message(inbox->tag(), "inbox_delegate", "PROP_ask_value_tag", &stored), 0);
    EXPECT_EQ(stored, tag_t{0});
}

TEST_F(UserInboxClassTest, AFailedSetterLeavesTheCallersLock) {
    UserInbox* inbox = userInboxOf(ann_);
    ASSERT_NE(inbox, nullptr);
    // The two changes fail for different reasons, one for its value and one for the login's
    // rights, and both ways out must treat the lock alike.
    const struct {
        const char* what;
        const char* login;
        std::function<status_t()> change;
    } cases[] = {
        {"a delegate of the owner himself", "ann", [&] { return inbox->delegate(members["ann"]); }},
        {"a start date nobody may set", "bob", [&] { return inbox->startDate(Date(day(2030, 1, 1))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logInAs("ann");
        // The lock is taken as ann before the login changes, so it belongs to the caller and not
        // to the setter. A setter that unlocked on failure without having locked would release it.
        ASSERT_TRUE(inbox->lock(0).ok());
        logInAs(c.login);
        EXPECT_FALSE(c.change().ok());
        EXPECT_TRUE(inbox->isLocked());
        // Back to ann, who took the lock, so that she releases it and the next case starts
        // unlocked.
        logInAs("ann");
        ASSERT_TRUE(inbox->unlock().ok());
    }
}

// ---- runtime properties ----

TEST_F(UserInboxClassTest, TheRuntimePropertiesOfEachRelease) {
    UserInbox* inbox = userInboxOf(ann_);
    ASSERT_NE(inbox, nullptr);
    epm_test::expect_rows_of_build(inbox->tag(), {{"is_out_of_office", true},
                                                  {"start_date", true},
                                                  {"end_date", true},
                                                  {"inbox_delegate", true},
                                                  {"new_tasks", true},
                                                  {"contents", true},
                                                  {"surrogate_list", false},
                                                  {"surrogate_st_dates", false},
                                                  {"surrogate_end_dates", false},
                                                  {"is_valid_surrogate", false}});
    // Opening the inbox makes the owner's own task inbox when he has none yet.
    const tag_t bobs = inboxOf(users["bob"])->tag();
    putIntoFolder(inbox, bobs);
    int n = 0;
    tag_t* contents = nullptr;
    ASSERT_EQ(control::invoke_property_message(inbox->tag(), "contents", "PROP_ask_value_tags", &n, &contents), 0);
    // The contents are just what was put in: the task inbox made for ann by this read is not
    // listed among them, so it is looked up through the user below.
    EXPECT_EQ(Tags(contents, contents + n), Tags{bobs});
    SM_free(contents);
    TaskInbox* own = nullptr;
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(ann_).object(&object).ok());
    ASSERT_TRUE(dynamic_cast<User*>(object)->taskInbox(own, false).ok());
    EXPECT_NE(own, nullptr);
    // An unset date reads as the null date.
    date_s start = day(2000, 1, 1);
    ASSERT_EQ(control::invoke_property_message(inbox->tag(), "start_date", "PROP_ask_value_date", &start), 0);
    EXPECT_EQ(start, POM_null_date());
}

}  // namespace
