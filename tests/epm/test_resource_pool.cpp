// Resource pools beyond the pair lookup: the lookups kept for the process rebuilt after a
// rollback or a dropped session cache, pools by names and for legacy review teams, their
// display names and profile texts, the membership of a user, the pool's own task inbox
// and its subscribers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/old_reviewteamdefinition.h"
#include "error_stack_reads.h"
#include "inbox_fixture.h"
#include "platform/control/store.h"

namespace {

namespace control = platform::control;

class ResourcePoolTest : public epm_test::InboxTest {
protected:
    static ResourcePool* loaded(tag_t pool) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(pool).object(ResourcePool::kClassName, &object).ok()) << pool;
        return dynamic_cast<ResourcePool*>(object);
    }

    // The pool a lookup by names gives: its tag, 0 for none, -1 for a failure.
    static long byNames(const char* group, const char* role) {
        ResourcePool* found = reinterpret_cast<ResourcePool*>(1);
        if (!ResourcePool::get(group, role, false, found).ok()) return -1;
        return found != nullptr ? long(found->tag()) : 0;
    }
    static long byTeam(const char* group, const char* role) {
        ZELK_reviewer_s entry{const_cast<char*>(role), const_cast<char*>(group), 0};
        ReviewTeamDefinition team(&entry);
        ResourcePool* found = reinterpret_cast<ResourcePool*>(1);
        if (!ResourcePool::get(&team, found).ok()) return -1;
        return found != nullptr ? long(found->tag()) : 0;
    }
};

// First in the file: it needs the process's first use of the pools' inbox lookup.
TEST_F(ResourcePoolTest, KeptLookupsAreBuiltAgainAfterARollbackOrADroppedCache) {
    ResourcePool* designers = loaded(pool(eng, designer));
    ResourcePool* engineers = loaded(pool(eng, 0));
    ResourcePool* anyDesigner = loaded(pool(0, designer));
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    ASSERT_NE(designers->taskInbox(false), nullptr);
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    // The lookup built after the mark went with it: the next use builds it again.
    control::fail_next_calls("enquiry_create", 1, 919500);
    EXPECT_EQ(engineers->taskInbox(false), nullptr);
    control::clear_faults();
    ASSERT_NE(engineers->taskInbox(false), nullptr);
    // Built outside a mark, it stays.
    control::fail_next_calls("enquiry_create", 1, 919500);
    EXPECT_NE(anyDesigner->taskInbox(false), nullptr);
    control::clear_faults();

    // The subscriber query lives as long as the session's caches.
    int n = -1;
    tag_t* users = nullptr;
    ASSERT_TRUE(designers->askSubscribers(&n, &users).ok());
    control::fail_next_calls("enquiry_create", 1, 919501);
    EXPECT_TRUE(designers->askSubscribers(&n, &users).ok());
    control::clear_faults();
    control::drop_session_caches();
    control::fail_next_calls("enquiry_create", 1, 919501);
    EXPECT_THROW((void)designers->askSubscribers(&n, &users), Halvet::Error::Exception);
    control::clear_faults();
    EXPECT_EQ(epm_test::last_code(), 919501);
    EXPECT_TRUE(designers->askSubscribers(&n, &users).ok());
}

TEST_F(ResourcePoolTest, AFoundPoolIsNeitherSavedNorLockedAgain) {
    const tag_t first = pool(eng, designer);
    control::fail_next_calls("save", 1, 919502);
    ResourcePool* again = nullptr;
    ASSERT_TRUE(ResourcePool::get(eng, designer, true, again).ok());
    control::clear_faults();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->tag(), first);
    EXPECT_FALSE(again->isLocked());
    EXPECT_FALSE(again->OLD_allowSubGroups());
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(ResourcePoolTest, PoolsByNamesAndForLegacyReviewTeams) {
    // Two groups "qa" below others and one at the top: made in this order.
    ASSERT_NE(control::create_group("qa.ops"), tag_t{0});
    ASSERT_NE(control::create_group("qa."), tag_t{0});
    ASSERT_NE(control::create_group("qc.ops"), tag_t{0});
    ASSERT_NE(control::create_group("qc.dev"), tag_t{0});
    tag_t qaOps = 0, qaTop = 0, qcOps = 0;
    ASSERT_EQ(SA_find_group("qa.ops", &qaOps), 0);
    ASSERT_EQ(SA_find_group("qa.", &qaTop), 0);
    ASSERT_EQ(SA_find_group("qc.ops", &qcOps), 0);
    const long designers = pool(eng, designer);
    const long engineers = pool(eng, 0);
    const long anyDesigner = pool(0, designer);
    control::reset_errors();
    const struct {
        const char* group;
        const char* role;
        long byNames;
        long byTeam;
    } cases[] = {
        {"eng", "designer", designers, designers},
        {"eng", "", engineers, engineers},
        {"", "designer", anyDesigner, anyDesigner},
        // "*" stands for any only among names; a team means a role called "*".
        {"eng", "*", engineers, 0},
        {"*", "designer", anyDesigner, 0},
        {"*", "*", 0, 0},
        {"", "", 0, 0},
        {"nobody", "designer", 0, 0},
        {"eng", "nobody", 0, 0},
        // A shared name means the group it is the full name of, else the first; a team
        // always takes the first.
        {"qa", "designer", long(pool(qaTop, designer)), long(pool(qaOps, designer))},
        {"qc", "designer", long(pool(qcOps, designer)), long(pool(qcOps, designer))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.group) + "::" + c.role);
        EXPECT_EQ(byNames(c.group, c.role), c.byNames);
        EXPECT_EQ(byTeam(c.group, c.role), c.byTeam);
        EXPECT_TRUE(control::error_codes().empty());
    }
    ResourcePool* none = reinterpret_cast<ResourcePool*>(1);
    ASSERT_TRUE(ResourcePool::get(static_cast<ReviewTeamDefinition*>(nullptr), none).ok());
    EXPECT_EQ(none, nullptr);
    ASSERT_TRUE(ResourcePool::get(static_cast<const char*>(nullptr), nullptr, false, none).ok());
    EXPECT_EQ(none, nullptr);
}

TEST_F(ResourcePoolTest, NamesAndProfiles) {
    const struct {
        tag_t group;
        tag_t role;
        const char* name;
        const char* profile;
        const char* groupName;
        const char* roleName;
    } cases[] = {
        {eng, designer, "eng/designer", "eng::designer", "eng", "designer"},
        {eng, 0, "eng/*", "eng::", "eng", nullptr},
        {0, designer, "*/designer", "designer", nullptr, "designer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResourcePool* p = loaded(pool(c.group, c.role));
        String name;
        ASSERT_TRUE(p->getName(name).ok());
        EXPECT_STREQ(name.c_str(), c.name);
        // Each call gives a copy of its own.
        for (int call = 0; call < 2; ++call) {
            char* profile = p->profile();
            ASSERT_NE(profile, nullptr);
            EXPECT_STREQ(profile, c.profile);
            SM_free(profile);
        }
        const char* groupName = p->groupName();
        const char* roleName = p->roleName();
        EXPECT_EQ(groupName != nullptr ? std::string(groupName) : "<null>", c.groupName ? c.groupName : "<null>");
        EXPECT_EQ(roleName != nullptr ? std::string(roleName) : "<null>", c.roleName ? c.roleName : "<null>");
    }
}

TEST_F(ResourcePoolTest, WhichUsersAMemberShipSatisfies) {
    const tag_t clerk = control::create_role("auditor");
    ASSERT_NE(control::add_member("carl", "eng", "auditor"), tag_t{0});
    const struct {
        const char* pool;
        tag_t group;
        tag_t role;
        std::vector<const char*> members;
        std::vector<const char*> others;
    } cases[] = {
        {"eng/designer", eng, designer, {"ann", "bob"}, {"carl"}},
        {"eng/*", eng, 0, {"ann", "carl"}, {}},
        {"*/auditor", 0, clerk, {"carl"}, {"ann"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pool);
        ResourcePool* p = loaded(pool(c.group, c.role));
        for (const char* user : c.members) EXPECT_TRUE(p->isAMember(users[user])) << user;
        for (const char* user : c.others) EXPECT_FALSE(p->isAMember(users[user])) << user;
    }
    // A tag that names nobody answers false and leaves nothing of its own behind.
    (void)ERROR_store(ERROR_SEVERITY_ERROR, 919503);
    EXPECT_FALSE(loaded(pool(eng, 0))->isAMember(tag_t{0x7ffff0}));
    EXPECT_FALSE(loaded(pool(eng, 0))->isAMember(eng));
    EXPECT_EQ(control::error_codes(), std::vector<int>{919503});
}

TEST_F(ResourcePoolTest, APoolsInboxIsMadeOnceAndItsSubscribersListed) {
    ResourcePool* designers = loaded(pool(eng, designer));
    int n = -1;
    tag_t* subscribers = reinterpret_cast<tag_t*>(1);
    ASSERT_TRUE(designers->askSubscribers(&n, &subscribers).ok());
    EXPECT_EQ(n, 0);
    EXPECT_EQ(subscribers, nullptr);

    const int before = instancesOf(TaskInbox::kClassName);
    TaskInbox* inbox = nullptr;
    ASSERT_TRUE(designers->taskInbox(inbox, true).ok());
    ASSERT_NE(inbox, nullptr);
    EXPECT_FALSE(inbox->isLocked());
    // The inbox with its two sub-folders, once.
    EXPECT_EQ(instancesOf(TaskInbox::kClassName), before + 3);
    EXPECT_EQ(designers->taskInbox(true), inbox);
    EXPECT_EQ(instancesOf(TaskInbox::kClassName), before + 3);

    for (const char* user : {"cat", "bob"}) {
        ASSERT_EQ(control::log_in_as(user), 0);
        POMObject* object = nullptr;
        ASSERT_TRUE(Tag(users[user]).object(&object).ok());
        UserInbox* own = nullptr;
        ASSERT_TRUE(dynamic_cast<User*>(object)->userInbox(own, true).ok());
        const tag_t pools[] = {designers->tag()};
        ASSERT_TRUE(own->addSubscribedResourcePools(1, pools).ok());
    }
    ASSERT_TRUE(designers->askSubscribers(&n, &subscribers).ok());
    EXPECT_EQ(std::vector<tag_t>(subscribers, subscribers + n), (std::vector<tag_t>{users["cat"], users["bob"]}));
    SM_free(subscribers);
}

}  // namespace
