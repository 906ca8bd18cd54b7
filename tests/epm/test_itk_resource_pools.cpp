// The exported functions over resource pools: finding or making a pool by group and
// role, what a pool stands for, its subscribers, and a user's subscriptions with the
// inbox's lock, save and rights.

#include <gtest/gtest.h>

#include <vector>

#include "epm/include/epm_participant_itk.h"
#include "error_stack_reads.h"
#include "platform/control/control.h"
#include "platform/libadmin/sa.h"
#include "platform/libsysbase/sm.h"
#include "reader_session.h"
#include "user_inbox_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;

// The code that injected faults answer with. A test that gets it back knows that its own fault
// ended the call.
constexpr int kInjected = 990327;

// Adds a second group and role to the inbox fixture, and two pools to subscribe to: one for a
// group and role together, one for a role alone. Tests compare what the exported queries give in
// the current session with what is stored as seen from another one, which is how a change that is
// made but not yet saved can be told from a saved one.
class PoolFunctionTest : public epm_test::UserInboxTest {
protected:
    void SetUp() override {
        UserInboxTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(SA_find_group("ops", &ops_), 0);
        ASSERT_EQ(SA_find_role("clerk", &clerk_), 0);
        designers_ = pool(eng, designer);
        // Group 0 means that the pool names no group, just the role.
        clerks_ = pool(0, clerk_);
        control::reset_errors();
    }
    void TearDown() override {
        // Faults go first, so that one a test armed but never used up cannot hit the calls of the
        // base clean-up.
        control::clear_faults();
        epm_test::UserInboxTest::TearDown();
    }

    // Takes over the array: copies the tags, then frees it. A count still at -1 after a failed
    // call gives an empty list instead of a range that ends before it starts.
    static Tags handedOut(int n, tag_t* tags) {
        Tags out(tags, tags + (n > 0 ? n : 0));
        SM_free(tags);
        return out;
    }
    static Tags subscribedPools(tag_t user) {
        int n = -1;
        tag_t* pools = nullptr;
        EXPECT_EQ(EPM_ask_subscribed_resource_pools(user, &n, &pools), 0);
        return handedOut(n, pools);
    }
    // What the user's inbox holds as stored, seen from another session.
    static Tags storedContents(tag_t user) {
        return epm_test::stored_tags(userInboxOf(user)->tag(), "User_Inbox", "contents");
    }

    tag_t ops_ = 0;
    tag_t clerk_ = 0;
    tag_t designers_ = 0;
    tag_t clerks_ = 0;
};

TEST_F(PoolFunctionTest, APoolIsFoundOrMadeByGroupAndRole) {
    // 77 is a marker: a refused call leaves this output as it was, unlike the queries below, which
    // clear theirs.
    tag_t found = 77;
    EXPECT_EQ(EPM_get_resource_pool(0, 0, false, &found), EPM_invalid_argument);
    EXPECT_EQ(found, tag_t{77});

    // One pool per pair, whatever the sub-group flag says.
    tag_t first = 0;
    tag_t second = 0;
    ASSERT_EQ(EPM_get_resource_pool(ops_, clerk_, false, &first), 0);
    ASSERT_EQ(EPM_get_resource_pool(ops_, clerk_, true, &second), 0);
    EXPECT_NE(first, tag_t{0});
    EXPECT_EQ(second, first);
    // This pair's pool already exists from SetUp, so the call must find it even with the flag set
    // to true.
    ASSERT_EQ(EPM_get_resource_pool(eng, designer, true, &found), 0);
    EXPECT_EQ(found, designers_);
}

TEST_F(PoolFunctionTest, WhatAPoolStandsFor) {
    const struct {
        const char* label;
        tag_t pool;
        tag_t group;
        tag_t role;
    } cases[] = {
        {"role only", clerks_, 0, clerk_},
        {"group only", pool(ops_, 0), ops_, 0},
        {"both", designers_, eng, designer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The outputs start at 1, 1 and true so that each expected 0 or false has to be written by
        // the call.
        tag_t group = 1;
        tag_t role = 1;
        EPM_logical_t subGroups = true;
        ASSERT_EQ(EPM_ask_resource_pool_group_role(c.pool, &group, &role, &subGroups), 0);
        EXPECT_EQ(group, c.group);
        EXPECT_EQ(role, c.role);
        EXPECT_FALSE(subGroups);
    }
    // A user is no pool: the class check answers, and the outputs are cleared.
    tag_t group = 1;
    tag_t role = 1;
    EPM_logical_t subGroups = true;
    // The code itself is not pinned down, only that the returned code is also the last one on the
    // error stack.
    const int code = EPM_ask_resource_pool_group_role(users["bob"], &group, &role, &subGroups);
    EXPECT_NE(code, 0);
    EXPECT_EQ(epm_test::last_code(), code);
    EXPECT_EQ(group, tag_t{0});
    EXPECT_EQ(role, tag_t{0});
    EXPECT_FALSE(subGroups);
}

TEST_F(PoolFunctionTest, APoolsName) {
    const struct {
        const char* label;
        tag_t pool;
        // The name is group/role, with * for the side that the pool leaves open.
        const char* name;
    } cases[] = {
        {"group only", pool(ops_, 0), "ops/*"},
        {"role only", clerks_, "*/clerk"},
        {"both", designers_, "eng/designer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        char* name = nullptr;
        ASSERT_EQ(EPM_get_resource_pool_name(c.pool, &name), 0);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name);
        SM_free(name);
    }
    // A name that cannot be formed (the stored group is a role) is a failure with its
    // code, not an empty answer.
    const tag_t broken = epm_test::stored_pool(clerk_, 0);
    control::reset_errors();
    char* name = reinterpret_cast<char*>(0x1);
    const int code = EPM_get_resource_pool_name(broken, &name);
    EXPECT_NE(code, 0);
    EXPECT_EQ(epm_test::last_code(), code);
    EXPECT_EQ(name, nullptr);
}

// The subscriber enquiry fails inside the pool: the call answers the stored code and
// hands out nothing.
TEST_F(PoolFunctionTest, AFailingSubscriberEnquiryIsAnsweredNotThrown) {
    // Armed after SetUp has made the pools, so the enquiry it hits is the one inside the call
    // below.
    control::fail_next_calls("enquiry_execute", 1, kInjected);
    int n = -1;
    tag_t* subscribers = reinterpret_cast<tag_t*>(0x1);
    EXPECT_EQ(EPM_ask_resource_pool_subscribers(designers_, &n, &subscribers), kInjected);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(subscribers, nullptr);
}

TEST_F(PoolFunctionTest, SubscriptionsAreSavedUnderTheCallsOwnLock) {
    // bob changes his own inbox; a user without rights to it is refused, as a later test shows.
    logInAs("bob");
    Tags pools{designers_, clerks_};
    ASSERT_EQ(EPM_add_subscribed_resource_pools(users["bob"], 2, pools.data()), 0);
    EXPECT_EQ(subscribedPools(users["bob"]), pools);
    EXPECT_EQ(storedContents(users["bob"]).size(), 2u);
    // The caller held no lock, so the call took one, saved and let it go again.
    EXPECT_FALSE(userInboxOf(users["bob"])->isLocked());
    int n = -1;
    tag_t* subscribers = nullptr;
    // The same subscription asked from the pool's side: the role's pool lists bob.
    ASSERT_EQ(EPM_ask_resource_pool_subscribers(clerks_, &n, &subscribers), 0);
    EXPECT_EQ(handedOut(n, subscribers), Tags{users["bob"]});

    ASSERT_EQ(EPM_remove_subscribed_resource_pools(users["bob"], 1, &pools[0]), 0);
    EXPECT_EQ(subscribedPools(users["bob"]), Tags{clerks_});
    EXPECT_EQ(storedContents(users["bob"]).size(), 1u);
}

TEST_F(PoolFunctionTest, AnInboxTheCallerHoldsIsChangedForTheCallerToSave) {
    logInAs("bob");
    UserInbox* inbox = userInboxOf(users["bob"]);
    // With the lock already held by the caller, the call changes the loaded inbox but neither
    // saves nor unlocks it.
    ASSERT_TRUE(inbox->lock(0).ok());
    ASSERT_EQ(EPM_add_subscribed_resource_pools(users["bob"], 1, &designers_), 0);
    EXPECT_TRUE(inbox->isLocked());
    // Seen from outside, nothing has changed yet, while this session's own query below already
    // gives the pool.
    EXPECT_TRUE(storedContents(users["bob"]).empty());
    EXPECT_EQ(subscribedPools(users["bob"]), Tags{designers_});
    ASSERT_TRUE(inbox->save().ok());
    ASSERT_TRUE(inbox->unlock().ok());
    EXPECT_EQ(storedContents(users["bob"]).size(), 1u);
}

TEST_F(PoolFunctionTest, OnlyTheOwnerOrAnAdministratorChangesSubscriptions) {
    logInAs("cat");
    EXPECT_EQ(EPM_add_subscribed_resource_pools(users["bob"], 1, &designers_), 10013);
    // Both codes are stored in this order, and the call answers with the last.
    EXPECT_EQ(control::error_codes(), (std::vector<int>{10012, 10013}));
    EXPECT_FALSE(userInboxOf(users["bob"])->isLocked());
    // gil does not own the inbox either, yet may change it.
    logInAs("gil");
    ASSERT_EQ(EPM_add_subscribed_resource_pools(users["bob"], 1, &designers_), 0);
    EXPECT_EQ(storedContents(users["bob"]).size(), 1u);

    // A failed save leaves the inbox as stored, and unlocked.
    control::fail_next_calls("save", 1, kInjected);
    // The inbox already holds one stored pool; had this save gone through, the count below would
    // be 2.
    EXPECT_EQ(EPM_add_subscribed_resource_pools(users["bob"], 1, &clerks_), kInjected);
    EXPECT_FALSE(userInboxOf(users["bob"])->isLocked());
    EXPECT_EQ(storedContents(users["bob"]).size(), 1u);
}

TEST_F(PoolFunctionTest, OnlyPoolsCountAsSubscribedPools) {
    logInAs("cat");
    // cat follows bob's task inbox only.
    putIntoFolder(userInboxOf(users["cat"]), inboxOf(users["bob"])->tag());
    int n = -1;
    tag_t* pools = nullptr;
    ASSERT_EQ(EPM_ask_subscribed_resource_pools(users["cat"], &n, &pools), 0);
    EXPECT_EQ(n, 0);
    // An empty answer still comes with an allocated array that the caller frees, whereas a refused
    // call gives null.
    EXPECT_NE(pools, nullptr);
    SM_free(pools);
}

TEST_F(PoolFunctionTest, ATagThatIsNoUserIsRefusedByTheClassCheck) {
    // Both calls run while the list is built, before the first pass. last_code() therefore gives
    // the second call's code in both passes, and the comparison also requires the two functions to
    // answer alike.
    for (const int code : {EPM_add_subscribed_resource_pools(designers_, 1, &clerks_),
                           EPM_remove_subscribed_resource_pools(designers_, 1, &clerks_)}) {
        EXPECT_NE(code, 0);
        EXPECT_EQ(epm_test::last_code(), code);
    }
    int n = -1;
    tag_t* pools = reinterpret_cast<tag_t*>(0x1);
    EXPECT_NE(EPM_ask_subscribed_resource_pools(designers_, &n, &pools), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(pools, nullptr);
}

}  // namespace
