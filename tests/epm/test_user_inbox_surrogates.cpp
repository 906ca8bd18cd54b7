// Surrogates of a user inbox: adding and removing them with the subscription to the
// owner's task inbox and the mail notices, their periods, the clean-up of ended ones, the
// length check of the three lists, and all-or-nothing changes. The earlier release has no
// surrogates.

#include <gtest/gtest.h>

#if !WF_RELEASE9

#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "error_stack_reads.h"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "user_inbox_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;
using Dates = std::vector<date_s>;

// What a lower layer reports when it fails at the test's request.
constexpr int kInjected = 990109;

class SurrogateTest : public epm_test::UserInboxTest {
protected:
    void SetUp() override {
        UserInboxTest::SetUp();
        if (HasFatalFailure()) return;
        control::fix_clock(day(2024, 6, 15, 10));
        annsTaskInbox_ = inboxOf(ann_)->tag();
        inbox_ = userInboxOf(ann_);
        ASSERT_NE(inbox_, nullptr);
        control::reset_recorders();
        control::reset_errors();
    }

    Tags surrogates() {
        TagList users;
        EXPECT_TRUE(inbox_->listSurrogates(users).ok());
        return users.tags();
    }
    Dates startDates() { return dates(&UserInbox::listSurrogateStartDates); }
    Dates endDates() { return dates(&UserInbox::listSurrogateEndDates); }
    Dates dates(status_t (UserInbox::*list)(int*, date_s**)) {
        int n = -1;
        date_s* values = nullptr;
        EXPECT_TRUE((inbox_->*list)(&n, &values).ok());
        Dates out(values, values + (n > 0 ? n : 0));
        SM_free(values);
        return out;
    }
    // What the user's inbox follows.
    Tags followedBy(const char* id) { return contentsOf(userInboxOf(users[id])); }

    void add(const char* id, date_s start, date_s end) {
        ASSERT_TRUE(inbox_->setSurrogate(Tag(users[id]), Date(start), Date(end)).ok()) << id;
    }

    tag_t annsTaskInbox_ = 0;
    UserInbox* inbox_ = nullptr;
};

TEST_F(SurrogateTest, ANewSurrogateFollowsTheOwnersInboxAndIsTold) {
    const date_s now = day(2024, 6, 15, 10);
    add("bob", date_s{}, day(2024, 7, 1));
    EXPECT_EQ(surrogates(), Tags{users["bob"]});
    // An open start means from now on.
    EXPECT_EQ(startDates(), Dates{now});
    EXPECT_EQ(endDates(), Dates{day(2024, 7, 1)});
    EXPECT_EQ(followedBy("bob"), Tags{annsTaskInbox_});
    ASSERT_EQ(control::sent_mail().size(), 1u);
    const control::SentMail& told = control::sent_mail()[0];
    EXPECT_EQ(told.subject, "You are now a surrogate");
    EXPECT_EQ(told.body, "You have been made a surrogate for the tasks of another user.:Ann Example (ann)");
    EXPECT_EQ(told.users, std::vector<std::string>{"bob"});
    EXPECT_EQ(told.addresses, std::vector<std::string>{"bob"});
    // Added this morning, valid today.
    EXPECT_TRUE(inbox_->isValidSurrogate(Tag(users["bob"])));

    // Added again: new dates, stored as given, and nothing else.
    add("bob", day(2024, 6, 20), date_s{});
    EXPECT_EQ(surrogates(), Tags{users["bob"]});
    EXPECT_EQ(startDates(), Dates{day(2024, 6, 20)});
    EXPECT_EQ(endDates(), Dates{POM_null_date()});
    EXPECT_EQ(followedBy("bob"), Tags{annsTaskInbox_});
    EXPECT_EQ(control::sent_mail().size(), 1u);
    EXPECT_FALSE(inbox_->isLocked());
}

TEST_F(SurrogateTest, ARemovedSurrogateStopsFollowingAndIsTold) {
    add("bob", date_s{}, date_s{});
    add("cat", date_s{}, date_s{});
    control::reset_recorders();
    ASSERT_TRUE(inbox_->removeSurrogate(Tag(users["bob"])).ok());
    EXPECT_EQ(surrogates(), Tags{users["cat"]});
    EXPECT_EQ(startDates().size(), 1u);
    EXPECT_EQ(endDates().size(), 1u);
    EXPECT_EQ(followedBy("bob"), Tags{});
    EXPECT_EQ(followedBy("cat"), Tags{annsTaskInbox_});
    ASSERT_EQ(control::sent_mail().size(), 1u);
    EXPECT_EQ(control::sent_mail()[0].subject, "You are no longer a surrogate");
    EXPECT_EQ(control::sent_mail()[0].users, std::vector<std::string>{"bob"});

    // Somebody who is no surrogate cannot be removed, and the caller hears of it.
    control::reset_recorders();
    control::reset_errors();
    EXPECT_FALSE(inbox_->removeSurrogate(Tag(users["dan"])).ok());
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_internal_error});
    EXPECT_FALSE(inbox_->setSurrogateDates(Tag(users["dan"]), Date(), Date()).ok());
    EXPECT_EQ(surrogates(), Tags{users["cat"]});
    EXPECT_TRUE(control::sent_mail().empty());

    // Clearing leaves the save to the caller.
    ASSERT_TRUE(inbox_->clearSurrogates().ok());
    EXPECT_TRUE(inbox_->isLocked());
    ASSERT_TRUE(inbox_->save().ok());
    ASSERT_TRUE(inbox_->unlock().ok());
    EXPECT_EQ(surrogates(), Tags{});
}

TEST_F(SurrogateTest, ValidWhileTodayLiesInThePeriod) {
    control::fix_clock(day(2024, 6, 15, 12));
    add("bob", date_s{}, date_s{});
    const struct {
        const char* what;
        date_s start;
        date_s end;
        bool valid;
    } cases[] = {
        {"open period", date_s{}, date_s{}, true},
        {"starts tomorrow", day(2024, 6, 16), date_s{}, false},
        {"ended yesterday", date_s{}, day(2024, 6, 14, 23), false},
        {"ended this morning", day(2024, 6, 1), day(2024, 6, 15, 8), true},
        {"starts tonight", day(2024, 6, 15, 22), day(2024, 6, 30), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(inbox_->setSurrogateDates(Tag(users["bob"]), Date(c.start), Date(c.end)).ok());
        EXPECT_EQ(inbox_->isValidSurrogate(Tag(users["bob"])), c.valid);
    }
    EXPECT_FALSE(inbox_->isValidSurrogate(Tag(users["cat"])));
    // The login user asks through the property.
    logInAs("bob");
    bool valid = true;
    ASSERT_EQ(control::invoke_property_message(inbox_->tag(), "is_valid_surrogate", "PROP_ask_value_logical", &valid),
              0);
    EXPECT_TRUE(valid);
}

TEST_F(SurrogateTest, EndedSurrogatesAreFoundAndRemoved) {
    const date_s cut = day(2024, 6, 15);
    add("bob", day(2024, 6, 1), day(2024, 6, 10));
    add("cat", day(2024, 6, 1), cut);
    add("dan", day(2024, 6, 1), date_s{});
    UserInbox* others = userInboxOf(users["carl"]);
    ASSERT_NE(others, nullptr);
    ASSERT_TRUE(others->setSurrogate(Tag(users["bob"]), Date(day(2024, 6, 1)), Date()).ok());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The enquiries are built again once the session drops its caches.
        if (round == 1) control::drop_session_caches();
        int n = -1;
        tag_t* found = nullptr;
        ASSERT_TRUE(UserInbox::inBoxWithEffOutSurrogates(cut, &n, &found).ok());
        EXPECT_EQ(Tags(found, found + n), Tags{inbox_->tag()});
        SM_free(found);
        ASSERT_TRUE(UserInbox::inBoxWithEffOutSurrogates(day(2024, 6, 9), &n, &found).ok());
        EXPECT_EQ(n, 0);
        EXPECT_EQ(found, nullptr);
    }
    // Ending on the day is not ended before it; an open end never ends.
    ASSERT_TRUE(inbox_->removeEffOutSurrogates(cut).ok());
    EXPECT_EQ(surrogates(), (Tags{users["cat"], users["dan"]}));
    EXPECT_EQ(followedBy("bob"), Tags{inboxOf(users["carl"])->tag()});
    control::drop_session_caches();
    ASSERT_TRUE(inbox_->removeEffOutSurrogates(day(2024, 6, 16)).ok());
    EXPECT_EQ(surrogates(), Tags{users["dan"]});
}

TEST_F(SurrogateTest, ListsOfUnequalLengthChangeNothing) {
    add("bob", date_s{}, date_s{});
    // A third party left one list longer than the others.
    ASSERT_TRUE(inbox_->lock(0).ok());
    auto* list =
        dynamic_cast<POMTagList*>(inbox_->holderFor(epm_test::attr_of(UserInbox::kClassName, "surrogate_list")));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->append(users["cat"]).ok());
    ASSERT_TRUE(inbox_->POMObject::save().ok());
    ASSERT_TRUE(inbox_->unlock().ok());
    control::reset_recorders();
    control::reset_errors();

    EXPECT_FALSE(inbox_->setSurrogate(Tag(users["dan"]), Date(), Date()).ok());
    const auto stack = control::error_stack();
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack[0].code, EPM_internal_error);
    EXPECT_EQ(stack[0].texts, std::vector<std::string>{"User_Inbox surrogate VLAs have different lengths"});
    EXPECT_FALSE(inbox_->removeSurrogate(Tag(users["bob"])).ok());
    EXPECT_FALSE(inbox_->isValidSurrogate(Tag(users["bob"])));
    TagList listed;
    EXPECT_FALSE(inbox_->listSurrogates(listed).ok());
    EXPECT_EQ(followedBy("dan"), Tags{});
    EXPECT_EQ(followedBy("bob"), Tags{annsTaskInbox_});
    EXPECT_TRUE(control::sent_mail().empty());
    EXPECT_FALSE(inbox_->isLocked());
}

TEST_F(SurrogateTest, AFailedStepTakesBackTheWholeChange) {
    // The surrogate's own inbox exists, so that the second lock is the one it takes.
    ASSERT_NE(userInboxOf(users["bob"]), nullptr);
    control::fail_calls_after("lock", 1, 1, kInjected);
    EXPECT_FALSE(inbox_->setSurrogate(Tag(users["bob"]), Date(), Date()).ok());
    control::clear_faults();
    EXPECT_EQ(epm_test::first_code(), kInjected);
    EXPECT_EQ(surrogates(), Tags{});
    EXPECT_EQ(startDates(), Dates{});
    EXPECT_EQ(followedBy("bob"), Tags{});
    EXPECT_TRUE(control::sent_mail().empty());
    EXPECT_FALSE(inbox_->isLocked());

    // And a removal that cannot unsubscribe keeps the surrogate.
    add("bob", date_s{}, date_s{});
    control::reset_recorders();
    control::fail_calls_after("lock", 1, 1, kInjected);
    EXPECT_FALSE(inbox_->removeSurrogate(Tag(users["bob"])).ok());
    control::clear_faults();
    EXPECT_EQ(surrogates(), Tags{users["bob"]});
    EXPECT_EQ(followedBy("bob"), Tags{annsTaskInbox_});
    EXPECT_TRUE(control::sent_mail().empty());
}

}  // namespace

#endif
