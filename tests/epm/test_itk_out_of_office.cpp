// The exported out-of-office functions: the delegate and period read and set with the
// inbox's lock and rights, the users of a resource pool as mail recipients, the site's
// choice of them, and which of the absence functions each release offers.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "epm/include/epm_out_of_office_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "error_stack_reads.h"
#include "platform/codes.h"
#include "platform/control/clock.h"
#include "platform/control/control.h"
#include "platform/control/preferences.h"
#include "platform/libadmin/sa.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/preferences.h"
#include "reader_session.h"
#include "user_inbox_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;

// The tests call the exported functions as a logged-in user, then compare the return code with the
// inbox object loaded in this session and with what a separate reader session finds stored. A
// change made in memory but not saved therefore shows up as a difference between the two views.
// Faults, clock and error stack are shared control state, so the fixture sets them up after the
// base fixture and clears faults and clock before the base is torn down. The last test needs no
// session and only looks up symbols in the running process.
constexpr int kInjected = 990329;

class OutOfOfficeTest : public epm_test::UserInboxTest {
protected:
    void SetUp() override {
        UserInboxTest::SetUp();
        // A fatal failure in the base set-up only returns from that function, so without this
        // check the login would go on with a half-made fixture.
        if (HasFatalFailure()) return;
        // 15 June lies inside the period of 14 to 20 June that the tests set, whatever the real
        // date is.
        control::fix_clock(day(2024, 6, 15, 10));
        logInAs("bob");
        control::reset_errors();
    }
    void TearDown() override {
        // A fault that was armed but never reached must not hit the base fixture's own cleanup or
        // the next test.
        control::clear_faults();
        control::reset_clock();
        epm_test::UserInboxTest::TearDown();
    }

    // The delegate and dates as stored, seen from another session.
    struct Stored {
        tag_t delegate;
        date_s start;
        date_s end;
        friend bool operator==(const Stored&, const Stored&) = default;
    };
    static Stored stored(tag_t user) {
        // Only the tag is carried into the reader session. The object is loaded again there, so
        // unsaved changes of the calling session stay invisible.
        const tag_t inbox = userInboxOf(user)->tag();
        return epm_test::as_reader([&] {
            POMObject* object = nullptr;
            EXPECT_TRUE(Tag(inbox).object(&object).ok());
            auto* loaded = dynamic_cast<UserInbox*>(object);
            // The calls need this flag, but its result is not used: the tests recognise an unset
            // date by its value, date_s{}.
            bool open = true;
            return Stored{loaded->delegate(), loaded->startDate(open).value(), loaded->endDate(open).value()};
        });
    }
};

TEST_F(OutOfOfficeTest, TheDelegateAndPeriodAreSetAndRead) {
    // Neither this date nor the delegate 5 is ever stored here, so finding them afterwards proves
    // that the call did not write its outputs.
    const date_s callers = day(2000, 1, 1);
    tag_t delegate = 5;
    date_s start = callers;
    date_s end = callers;
    // In the office: the caller's values stand.
    ASSERT_EQ(EPM_ask_out_of_office(users["bob"], &delegate, &start, &end), 0);
    EXPECT_EQ(delegate, tag_t{5});
    EXPECT_EQ(start, callers);
    EXPECT_EQ(end, callers);

    ASSERT_EQ(EPM_set_out_of_office(users["bob"], members["cat"], day(2024, 6, 14), day(2024, 6, 20)), 0);
    // The reader sees the new values without a save by the test, so the call itself locked, saved
    // and unlocked the inbox.
    EXPECT_EQ(stored(users["bob"]), (Stored{members["cat"], day(2024, 6, 14), day(2024, 6, 20)}));
    EXPECT_FALSE(userInboxOf(users["bob"])->isLocked());
    ASSERT_EQ(EPM_ask_out_of_office(users["bob"], &delegate, &start, &end), 0);
    EXPECT_EQ(delegate, members["cat"]);
    EXPECT_EQ(start, day(2024, 6, 14));
    EXPECT_EQ(end, day(2024, 6, 20));

    // An open end leaves its output as the caller set it.
    ASSERT_EQ(EPM_set_out_of_office_dates(users["bob"], day(2024, 6, 1), date_s{}), 0);
    // The variable still holds 20 June from the previous read. Without this reset the check could
    // not tell an untouched output from an old one.
    end = callers;
    ASSERT_EQ(EPM_ask_out_of_office(users["bob"], &delegate, &start, &end), 0);
    EXPECT_EQ(start, day(2024, 6, 1));
    EXPECT_EQ(end, callers);

    // A user is accepted as delegate as well as a group membership such as cat's above, and the
    // tag is stored as given.
    ASSERT_EQ(EPM_set_out_of_office_delegate(users["bob"], users["dan"]), 0);
    EXPECT_EQ(stored(users["bob"]).delegate, users["dan"]);
}

// A failing step leaves the inbox as stored, and no lock of the call's own.
TEST_F(OutOfOfficeTest, AFailingStepLeavesNoHalfChangeAndNoLock) {
    // The starting state is deliberately not empty, so a failing call that wiped the inbox would
    // be noticed too.
    ASSERT_EQ(EPM_set_out_of_office(users["bob"], members["cat"], day(2024, 6, 14), day(2024, 6, 20)), 0);
    const Stored before = stored(users["bob"]);
    UserInbox* inbox = userInboxOf(users["bob"]);
    const struct {
        const char* label;
        const char* failing;  // null: the delegate is bob's own membership
        int code;
    } cases[] = {
        {"own membership", nullptr, platform::codes::kDelegateIsOwner},
        {"save", "save", kInjected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.failing != nullptr) control::fail_next_calls(c.failing, 1, kInjected);
        // The save case needs an acceptable delegate, or the call would be refused before it
        // reached the injected fault.
        const tag_t delegate = c.failing != nullptr ? users["dan"] : members["bob"];
        EXPECT_EQ(EPM_set_out_of_office(users["bob"], delegate, day(2024, 7, 1), day(2024, 7, 2)), c.code);
        EXPECT_FALSE(inbox->isLocked());
        EXPECT_EQ(stored(users["bob"]), before);
        // The object in this session must be back to cat as well. The reader cannot see a leftover
        // here, and a later save would write it.
        EXPECT_EQ(inbox->delegate(), members["cat"]);
        // The fault covers one call and the first setter used it up, so it is armed again for the
        // second.
        if (c.failing != nullptr) control::fail_next_calls(c.failing, 1, kInjected);
        EXPECT_EQ(EPM_set_out_of_office_delegate(users["bob"], delegate), c.code);
        EXPECT_FALSE(inbox->isLocked());
        EXPECT_EQ(stored(users["bob"]), before);
    }
}

TEST_F(OutOfOfficeTest, AnInboxTheCallerHoldsIsChangedForTheCallerToSave) {
    UserInbox* inbox = userInboxOf(users["bob"]);
    // With the lock already held, the setter changes only the object in memory. Saving and
    // unlocking stay with the holder.
    ASSERT_TRUE(inbox->lock(0).ok());
    ASSERT_EQ(EPM_set_out_of_office(users["bob"], members["cat"], day(2024, 6, 14), day(2024, 6, 20)), 0);
    EXPECT_TRUE(inbox->isLocked());
    EXPECT_EQ(stored(users["bob"]), (Stored{0, date_s{}, date_s{}}));
    EXPECT_EQ(inbox->delegate(), members["cat"]);
    ASSERT_TRUE(inbox->save().ok());
    ASSERT_TRUE(inbox->unlock().ok());
    EXPECT_EQ(stored(users["bob"]).delegate, members["cat"]);
}

TEST_F(OutOfOfficeTest, OnlyAUserHasAnInboxAndOnlyHeOrAnAdministratorChangesIt) {
    const tag_t designers = pool(eng, designer);
    // All three calls run while the list is built, before the loop body starts. last_code() is
    // thus that of the third call on each pass, and the three codes have to be equal.
    for (const int code : {EPM_set_out_of_office(designers, members["cat"], day(2024, 6, 14), day(2024, 6, 20)),
                           EPM_set_out_of_office_delegate(designers, members["cat"]),
                           EPM_set_out_of_office_dates(designers, day(2024, 6, 14), day(2024, 6, 20))}) {
        EXPECT_NE(code, 0);
        EXPECT_EQ(epm_test::last_code(), code);
    }
    tag_t delegate = 5;
    EXPECT_NE(EPM_ask_out_of_office(designers, &delegate, nullptr, nullptr), 0);
    EXPECT_EQ(delegate, tag_t{5});

    logInAs("cat");
    control::reset_errors();
    // The returned code is the last of the two left on the stack, 10012 and then 10013.
    EXPECT_EQ(EPM_set_out_of_office_dates(users["bob"], day(2024, 6, 14), day(2024, 6, 20)), 10013);
    EXPECT_EQ(control::error_codes(), (std::vector<int>{10012, 10013}));
    EXPECT_EQ(stored(users["bob"]), (Stored{0, date_s{}, date_s{}}));
    logInAs("gil");
    ASSERT_EQ(EPM_set_out_of_office_dates(users["bob"], day(2024, 6, 14), day(2024, 6, 20)), 0);
    // Setting the dates alone leaves the delegate at 0.
    EXPECT_EQ(stored(users["bob"]), (Stored{0, day(2024, 6, 14), day(2024, 6, 20)}));
}

// ---- resource pools as mail recipients ----

TEST_F(OutOfOfficeTest, TheUsersOfAPool) {
    const tag_t designers = pool(eng, designer);
    logInAs("dan");
    ASSERT_EQ(EPM_add_subscribed_resource_pools(users["dan"], 1, const_cast<tag_t*>(&designers)), 0);
    // bob holds two memberships of eng, and is one user of it.
    ASSERT_NE(control::add_member("bob", "eng", "clerk"), tag_t{0});
    const tag_t everybodyOfEng = pool(eng, 0);
#if WF_RELEASE9
    // The earlier release asks a group's members by group and role also without a role,
    // which the organisation refuses.
    const Tags engUsers{};
    const int engCode = platform::codes::kBadArgument;
#else
    const Tags engUsers{ann_, users["bob"], users["cat"], users["dan"], users["gil"]};
    const int engCode = 0;
#endif
    const struct {
        const char* label;
        tag_t pool;
        bool subscribersOnly;
        Tags users;
        int code;
    } cases[] = {
        {"designers", designers, false, {ann_, users["bob"], users["cat"], users["dan"], users["gil"]}, 0},
        {"their subscribers", designers, true, {users["dan"]}, 0},
        {"all of eng", everybodyOfEng, false, engUsers, engCode},
        {"nobody subscribes", everybodyOfEng, true, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int n = -1;
        tag_t* found = nullptr;
        EXPECT_EQ(ask_users_by_resource_pool_tag(c.pool, &n, &found, c.subscribersOnly), c.code);
        // After a failure n may not be positive and found may be null. Adding 0 then gives a valid
        // empty range.
        Tags got(found, found + (n > 0 ? n : 0));
        SM_free(found);
        // The order of the users is not part of what is tested, so both lists are sorted first.
        std::sort(got.begin(), got.end());
        Tags wanted = c.users;
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(got, wanted);
    }
}

TEST_F(OutOfOfficeTest, TheSitesChoiceOfPoolRecipients) {
    int scope = -1;
    ASSERT_EQ(PREF_ask_search_scope(&scope), 0);
    // Not defined: no value, and nothing left on the stack.
    char* value = reinterpret_cast<char*>(0x1);
    ASSERT_EQ(ask_resource_pool_preference(&value), 0);
    EXPECT_EQ(value, nullptr);
    EXPECT_TRUE(control::error_codes().empty());

    // Of several values the first is answered, here "all".
    control::define_preference(control::kSiteLayer, "EPM_resource_pool_recipients", {"all", "none"});
    ASSERT_EQ(ask_resource_pool_preference(&value), 0);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "all");
    SM_free(value);
    int after = -2;
    ASSERT_EQ(PREF_ask_search_scope(&after), 0);
    EXPECT_EQ(after, scope);

    // The copy cannot be made: answered, not stored.
    control::fail_nth_allocation(2);
    EXPECT_EQ(ask_resource_pool_preference(&value), platform::codes::kNoMemory);
    // Until the call, value still held the address freed above, so this null was written by the
    // failing call.
    EXPECT_EQ(value, nullptr);
    EXPECT_TRUE(control::error_codes().empty());
}

// ---- what each release offers ----

TEST(OutOfOfficeNames, TheEarlierReleaseHasNoSurrogatesOrRemoteInboxes) {
    // The names are looked up at run time because a direct call to a function that a release lacks
    // would not link.
    for (const char* name : {"EPM_set_subscribed_remote_inboxes", "EPM_remove_all_subscribed_remote_inboxes",
                             "EPM_ask_subscribed_remote_inboxes", "EPM_ask_remote_inbox", "EPM_set_surrogate_user",
                             "EPM_remove_surrogate_user", "EPM_transfer_checkouts", "EPM_claim_as_surrogate",
                             "EPM_release_claim", "EPM__send_mail_notification"}) {
#if WF_RELEASE9
        EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
#else
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
#endif
    }
    for (const char* name : {"EPM_ask_out_of_office", "EPM_set_out_of_office", "EPM_set_out_of_office_delegate",
                             "EPM_set_out_of_office_dates", "ask_users_by_resource_pool_tag",
                             "ask_resource_pool_preference"}) {
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    }
}

}  // namespace
