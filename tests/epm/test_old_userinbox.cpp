// The legacy user inbox: stored inboxes loaded through the class and read and edited
// through the property framework; who may change them, when their user is out of office,
// the subscribed pools and the task inboxes they give, and what the clients hear.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "epm/include/old_userinbox.h"
#include "platform/codes.h"
#include "platform/control/clock.h"
#include "platform/control/control.h"
#include "platform/control/types.h"
#include "platform/libobjstore/objstore.h"
#include "old_userinbox_schema.h"
#include "user_inbox_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;

// Tests take an inbox from storedInbox(), change it through writeProperty() or under a lock of
// their own, and read it back with the helpers below. The clock is fixed, so whether a period
// covers the present doesn't depend on the day of the run.
class OldUserInBoxTest : public epm_test::UserInboxTest {
protected:
    void SetUp() override {
        UserInboxTest::SetUp();
        // A fatal failure in a called function only leaves that function, so it has to be checked
        // here before going on. The same holds for the schema call below.
        if (HasFatalFailure()) return;
        epm_test::declare_user_in_box_class();
        if (HasFatalFailure()) return;
        // The class has to be declared in the database before this call, which otherwise succeeds
        // without registering anything.
        ASSERT_EQ(OLD_UserInBox::initializeClass(), 0);
        // Noon on 15 June 2026 (UTC).
        control::fix_clock(day(2026, 6, 15, 12));
        // Drops what the setup recorded, so tests can expect an empty error list.
        control::reset_errors();
    }
    void TearDown() override {
        // The fixed clock must not reach tests of other fixtures that run later in the process.
        control::reset_clock();
        UserInboxTest::TearDown();
    }

    // A stored, unlocked inbox as an older release left it.
    static OLD_UserInBox* storedInbox(tag_t user, tag_t delegate = 0) {
        // The instance is made through POM because createInstance() refuses to make one. The cast
        // below succeeds only if the class's own factory built the object; otherwise the result is
        // null, which callers check first.
        int classId = 0;
        EXPECT_EQ(POM_class_id_of_class("UserInBox", &classId), 0);
        tag_t tag = 0;
        EXPECT_EQ(POM_create_instance(classId, &tag), 0);
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(tag).object(&object).ok());
        auto* inbox = dynamic_cast<OLD_UserInBox*>(object);
        if (inbox == nullptr) {
            ADD_FAILURE() << "not loaded through the class";
            return nullptr;
        }
        // The inbox is saved before it is unlocked, so the caller gets stored data with no lock
        // held and can take the lock itself.
        EXPECT_TRUE(inbox->initialize(user, delegate).ok());
        EXPECT_TRUE(inbox->save().ok());
        EXPECT_TRUE(inbox->unlock().ok());
        control::reset_errors();
        return inbox;
    }

    // A property call on a locked inbox, saved when it succeeds, as a client's would be.
    template <class... Args>
    static int writeProperty(OLD_UserInBox* inbox, const char* property, const char* message, Args... args) {
        // A successful call is saved and unlocked. After a failed one the inbox is refreshed, so
        // the next read shows the stored values. Either way the caller gets the property call's
        // own code and must not already hold the lock.
        EXPECT_TRUE(inbox->lock(0).ok());
        const int code = control::invoke_property_message(inbox->tag(), property, message, args...);
        if (code == 0) {
            EXPECT_TRUE(inbox->save().ok());
            EXPECT_TRUE(inbox->unlock().ok());
        } else {
            EXPECT_TRUE(inbox->refresh(0).ok());
        }
        return code;
    }

    // The tags are copied before the array is freed, since the caller of the property owns it. If
    // the read fails with its outputs untouched, the result is an empty list.
    static Tags poolsOf(tag_t inbox) {
        int n = 0;
        tag_t* pools = nullptr;
        EXPECT_EQ(control::invoke_property_message(inbox, "inbox_resourcepools", "PROP_ask_value_tags", &n, &pools), 0);
        Tags out(pools, pools + n);
        SM_free(pools);
        return out;
    }

    static bool outOfOffice(OLD_UserInBox* inbox) {
        // Starts as true, so a read that never writes its answer fails the cases that expect
        // false.
        bool away = true;
        const tag_t tag = inbox->tag();
        EXPECT_EQ(control::invoke_property_message(tag, "is_out_of_office", "PROP_ask_value_logical", &away), 0);
        return away;
    }
};

// ---- the class ----

TEST_F(OldUserInBoxTest, NoCodeCreatesAnOldInbox) {
    // A non-null value that is never dereferenced: finding null afterwards proves that the refused
    // call cleared its output.
    OLD_UserInBox* out = reinterpret_cast<OLD_UserInBox*>(&ann_);
    EXPECT_FALSE(OLD_UserInBox::createInstance(ann_, users["bob"], out).ok());
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(control::error_codes().empty());
    TagList stored;
    // Counts the stored instances, to show that the refusal left none behind.
    ASSERT_TRUE(POMObject::extent("UserInBox", stored).ok());
    EXPECT_EQ(stored.size(), 0);
}

TEST_F(OldUserInBoxTest, ClientsReadTheStoredInbox) {
    OLD_UserInBox* inbox = storedInbox(ann_, members["bob"]);
    ASSERT_NE(inbox, nullptr);
    const tag_t tag = inbox->tag();
    // Unloading makes the reads below start from the tag and the stored data. The pointer must not
    // be used after this.
    ASSERT_TRUE(inbox->unload().ok());

    tag_t user = 0;
    tag_t delegate = 0;
    char* shown = nullptr;
    // Preset to a real date, so the null date checked below must have been written by the read.
    date_s start = day(2000, 1, 1);
    EXPECT_EQ(control::invoke_property_message(tag, "inbox_user", "PROP_ask_value_tag", &user), 0);
    EXPECT_EQ(control::invoke_property_message(tag, "inbox_delegate", "PROP_ask_value_tag", &delegate), 0);
    EXPECT_EQ(control::invoke_property_message(tag, "object_string", "PROP_ask_value_string", &shown), 0);
    EXPECT_EQ(control::invoke_property_message(tag, "start_date", "PROP_ask_value_date", &start), 0);
    EXPECT_EQ(user, ann_);
    EXPECT_EQ(delegate, members["bob"]);
    EXPECT_STREQ(shown, "Ann Example inbox");
    EXPECT_TRUE(Date(start).isNull());
    EXPECT_TRUE(poolsOf(tag).empty());
    SM_free(shown);
}

// ---- who may change it ----

TEST_F(OldUserInBoxTest, OnlyTheUserOrAnAdministratorChangesTheInbox) {
    OLD_UserInBox* inbox = storedInbox(ann_);
    ASSERT_NE(inbox, nullptr);
    const tag_t designers = pool(eng, designer);
    const Date later(day(2030, 1, 1));
    // What a refused change must leave as it was.
    const auto state = [&] {
        // The date getters need this flag, but the snapshot relies on the date text instead. The
        // count stands for the pools, so the snapshot would miss one pool swapped for another.
        bool isNull = false;
        int n = 0;
        ResourcePool** pools = nullptr;
        EXPECT_TRUE(inbox->subscribedResourcePools(n, pools).ok());
        SM_free(pools);
        return std::vector<std::string>{std::to_string(inbox->delegate()), inbox->startDate(isNull).asString(),
                                        inbox->endDate(isNull).asString(), std::to_string(n)};
    };
    // Each change is wrapped in a function so that it runs later, under whichever login the loop
    // has set and with the inbox locked.
    const struct {
        const char* what;
        std::function<status_t()> change;
    } changes[] = {
        {"delegate", [&] { return inbox->delegate(members["carl"]); }},
        {"start date", [&] { return inbox->startDate(later); }},
        {"end date", [&] { return inbox->endDate(later); }},
        {"replace pools", [&] { return inbox->subscribedResourcePools(0, nullptr); }},
        {"add pools", [&] { return inbox->addSubscribedResourcePools(1, &designers); }},
        {"remove pools", [&] { return inbox->removeSubscribedResourcePools(1, &designers); }},
    };
    for (const char* login : {"bob", "ann", "sam", "gil"}) {
        // The inbox belongs to ann, while sam and gil get through as administrators. Only bob is
        // refused, in all six changes.
        const bool allowed = std::string(login) != "bob";
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string(login) + ": " + c.what);
            ASSERT_TRUE(inbox->lock(0).ok());
            // Each change meets one subscription; the inbox is put back afterwards.
            logInAs("ann");
            // Added as ann, who has the right, before the login under test takes over. Without it,
            // removing or replacing pools would have nothing to act on. The lock stays held across
            // the switch.
            ASSERT_TRUE(inbox->addSubscribedResourcePools(1, &designers).ok());
            logInAs(login);
            const auto before = state();
            control::reset_errors();
            EXPECT_EQ(c.change().ok(), allowed);
            if (!allowed) {
                // A refusal records two codes in this order. The second, 10013, is also what the
                // property call returns further down.
                EXPECT_EQ(control::error_codes(), (std::vector<int>{10012, 10013}));
                EXPECT_EQ(state(), before);
            } else {
                EXPECT_TRUE(control::error_codes().empty());
            }
            // Nothing was saved, so refreshing drops both the subscription and the change, and the
            // next round starts from the same stored inbox.
            ASSERT_TRUE(inbox->refresh(0).ok());
        }
    }

    // The reads ask nobody's rights.
    logInAs("bob");
    control::reset_errors();
    bool away = true;
    int count = -1;
    ResourcePool** pools = nullptr;
    TaskInbox** inboxes = nullptr;
    EXPECT_TRUE(inbox->outOfOffice(away).ok());
    EXPECT_TRUE(inbox->subscribedResourcePools(count, pools).ok());
    EXPECT_TRUE(inbox->subscribedInboxes(count, inboxes).ok());
    SM_free(inboxes);
    EXPECT_TRUE(control::error_codes().empty());

    // Through the property framework the refusal is the answer, and nothing is changed.
    EXPECT_EQ(writeProperty(inbox, "inbox_delegate", "PROP_set_value_tag", members["carl"]), 10013);
    // The inbox was stored without a delegate, so zero means that the refused value did not stay.
    EXPECT_EQ(inbox->delegate(), tag_t{0});
}

TEST_F(OldUserInBoxTest, AChangeNeedsTheCallersLock) {
    OLD_UserInBox* inbox = storedInbox(ann_);
    ASSERT_NE(inbox, nullptr);
    // Sent directly, because writeProperty() would take the lock whose absence is tested here. The
    // login is not the cause, as the code is the one for a missing lock.
    EXPECT_EQ(control::invoke_property_message(inbox->tag(), "end_date", "PROP_set_value_date", day(2030, 1, 1)),
              platform::codes::kNotLockedForModify);
    bool isNull = false;
    (void)inbox->endDate(isNull);
    EXPECT_TRUE(isNull);
}

// ---- out of office ----

TEST_F(OldUserInBoxTest, TheUserIsOutOfOfficeWithADelegateWithinThePeriod) {
    // The clock stands at noon on 15 June 2026, so the 14th is past and the 16th still to come. An
    // empty date leaves its end of the period open, but with both empty the user counts as present
    // even with a delegate.
    const date_s none{};
    const date_s yesterday = day(2026, 6, 14);
    const date_s tomorrow = day(2026, 6, 16);
    const struct {
        const char* what;
        bool delegate;
        date_s start;
        date_s end;
        bool away;
    } cases[] = {
        {"from yesterday on", true, yesterday, none, true},
        {"no dates", true, none, none, false},
        {"dates without a delegate", false, yesterday, tomorrow, false},
        {"yesterday to tomorrow", true, yesterday, tomorrow, true},
        {"from tomorrow on", true, tomorrow, none, false},
        {"until yesterday", true, none, yesterday, false},
        {"until tomorrow", true, none, tomorrow, true},
        {"tomorrow to the day after", true, tomorrow, day(2026, 6, 17), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new inbox for each row, so no delegate or date carries over from the row before.
        OLD_UserInBox* inbox = storedInbox(ann_);
        ASSERT_NE(inbox, nullptr);
        if (c.delegate) {
            ASSERT_EQ(writeProperty(inbox, "inbox_delegate", "PROP_set_value_tag", members["bob"]), 0);
        }
        // Both dates are written in every row, even when empty, so the null date also passes
        // through the setter.
        ASSERT_EQ(writeProperty(inbox, "start_date", "PROP_set_value_date", c.start), 0);
        ASSERT_EQ(writeProperty(inbox, "end_date", "PROP_set_value_date", c.end), 0);
        EXPECT_EQ(outOfOffice(inbox), c.away);
    }
}

TEST_F(OldUserInBoxTest, TheNullDateOpensThatEndOfThePeriodAgain) {
    OLD_UserInBox* inbox = storedInbox(ann_, members["bob"]);
    ASSERT_NE(inbox, nullptr);
    // The period of 1 to 10 June ended before the fixed 15 June, so the user is back. With the end
    // cleared, the start on 1 June alone makes the user absent again.
    ASSERT_EQ(writeProperty(inbox, "start_date", "PROP_set_value_date", day(2026, 6, 1)), 0);
    ASSERT_EQ(writeProperty(inbox, "end_date", "PROP_set_value_date", day(2026, 6, 10)), 0);
    EXPECT_FALSE(outOfOffice(inbox));

    // Cleared, the end reads as unset and the absence goes on.
    ASSERT_EQ(writeProperty(inbox, "end_date", "PROP_set_value_date", POM_null_date()), 0);
    date_s end = day(2000, 1, 1);
    EXPECT_EQ(control::invoke_property_message(inbox->tag(), "end_date", "PROP_ask_value_date", &end), 0);
    EXPECT_TRUE(Date(end).isNull());
    EXPECT_TRUE(outOfOffice(inbox));
}

TEST_F(OldUserInBoxTest, ANewEndDateIsNewsForTheInboxAndItsUserAStartDateIsNot) {
    OLD_UserInBox* inbox = storedInbox(ann_, members["bob"]);
    ASSERT_NE(inbox, nullptr);
    ASSERT_TRUE(inbox->lock(0).ok());
    // Reset only after the inbox is stored and locked, so that just the two property calls below
    // can add to the list of changed tags.
    control::reset_types();
    ASSERT_EQ(control::invoke_property_message(inbox->tag(), "start_date", "PROP_set_value_date", day(2026, 6, 1)), 0);
    EXPECT_TRUE(control::client_changed_tags().empty());
    ASSERT_EQ(control::invoke_property_message(inbox->tag(), "end_date", "PROP_set_value_date", day(2026, 7, 1)), 0);
    // The order counts in this comparison: first the inbox, then its user.
    EXPECT_EQ(control::client_changed_tags(), (Tags{inbox->tag(), ann_}));
    // Neither date was saved, so this puts the stored inbox back.
    ASSERT_TRUE(inbox->refresh(0).ok());
}

// ---- subscriptions ----

TEST_F(OldUserInBoxTest, NullEntriesOfTheSubscriptionsAreSkipped) {
    OLD_UserInBox* inbox = storedInbox(ann_);
    ASSERT_NE(inbox, nullptr);
    tag_t ops = 0;
    tag_t clerk = 0;
    ASSERT_EQ(SA_find_group("ops", &ops), 0);
    ASSERT_EQ(SA_find_role("clerk", &clerk), 0);
    const tag_t designers = pool(eng, designer);
    const tag_t clerks = pool(ops, clerk);
    ASSERT_NE(clerks, tag_t{0});
    // The null sits between two pools, so a reader that stopped at it would lose the second one.
    // Three entries are written and two come back.
    const tag_t listed[] = {designers, 0, clerks};
    ASSERT_EQ(writeProperty(inbox, "inbox_resourcepools", "PROP_set_value_tags", 3, listed), 0);

    EXPECT_EQ(poolsOf(inbox->tag()), (Tags{designers, clerks}));
    TaskInbox* own = inboxOf(ann_);
    int count = 0;
    TaskInbox** inboxes = nullptr;
    ASSERT_TRUE(inbox->subscribedInboxes(count, inboxes).ok());
    // Three inboxes: the user's own comes first, followed by one for each of the two pools in the
    // order of subscription. The null entry adds none.
    ASSERT_EQ(count, 3);
    EXPECT_EQ(inboxes[0], own);
    EXPECT_EQ(inboxes[1], inboxOf(designers));
    EXPECT_EQ(inboxes[2], inboxOf(clerks));
    // Only the array is freed; the inboxes in it are not the caller's to delete.
    SM_free(inboxes);

    // Extended and shortened; a tag that is not subscribed fails the removal.
    ASSERT_TRUE(inbox->lock(0).ok());
    // This pool is already subscribed. After the one removal below it is still listed, but now
    // behind the other pool.
    ASSERT_TRUE(inbox->addSubscribedResourcePools(1, &designers).ok());
    // The second tag was never subscribed and makes the whole call fail, though the first is a
    // valid entry. The lock is still held, and the list is saved as it then stands.
    const tag_t gone[] = {designers, users["bob"]};
    EXPECT_FALSE(inbox->removeSubscribedResourcePools(2, gone).ok());
    ASSERT_TRUE(inbox->save().ok());
    ASSERT_TRUE(inbox->unlock().ok());
    EXPECT_EQ(poolsOf(inbox->tag()), (Tags{clerks, designers}));
}

TEST_F(OldUserInBoxTest, ASubscriptionThatIsNoPoolFailsTheRead) {
    OLD_UserInBox* inbox = storedInbox(ann_);
    ASSERT_NE(inbox, nullptr);
    // Writing a user's tag among the pools succeeds; it is the read that finds out the entry is no
    // pool.
    const tag_t listed[] = {pool(eng, designer), users["bob"]};
    ASSERT_EQ(writeProperty(inbox, "inbox_resourcepools", "PROP_set_value_tags", 2, listed), 0);
    control::reset_errors();

    int count = -1;
    // Both outputs start with values that are not empty, so the checks below prove that the failed
    // read reset them.
    ResourcePool** pools = reinterpret_cast<ResourcePool**>(&count);
    EXPECT_FALSE(inbox->subscribedResourcePools(count, pools).ok());
    // The first entry is a valid pool, yet nothing is returned: one bad entry fails the whole read
    // and leaves no partial list to free.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(pools, nullptr);
    int n = -1;
    tag_t* tags = nullptr;
    // The property read passes the failure on as a non-zero code and leaves its outputs empty too.
    EXPECT_NE(control::invoke_property_message(inbox->tag(), "inbox_resourcepools", "PROP_ask_value_tags", &n, &tags),
              0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(tags, nullptr);
}

}  // namespace
