// Users, groups, roles, members, persons and sites as the administration service gives
// them.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "org_fixture.h"
#include "platform/codes.h"
#include "platform/libadmin/group.h"
#include "platform/libadmin/person.h"
#include "platform/libadmin/sa.h"
#include "platform/libadmin/user.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/sm_taken.h"
#include "platform/libzelk/login_user.h"

namespace codes = platform::codes;

using SaTest = OrgFixture;

// A name without a dot matches a group's own name at any level, so "design" hits two groups and is
// refused. A trailing dot ties the name to the top level: "eng." finds eng, while "design." finds
// nothing. A name that matches nothing is no error: the code is 0 and so is the tag.
TEST_F(SaTest, FindGroupByPlainAndFullNames) {
    struct Case {
        const char* name;
        int rc;
        tag_t SaTest::*group;  // null: tag 0
    } cases[] = {
        {"design", codes::kGroupNameNotUnique, nullptr},
        {"design.eng", 0, &SaTest::designEng},
        {"design.mfg", 0, &SaTest::designMfg},
        {"eng", 0, &SaTest::eng},
        {"eng.", 0, &SaTest::eng},
        {"design.", 0, nullptr},  // no top-level design
        {"nosuch", 0, nullptr},
        {"design.nosuch", 0, nullptr},
    };
    for (const Case& c : cases) {
        // The first row leaves an error on the store; without this clearing, the later rows that
        // expect 0 as the last error would still see it.
        ERROR_store_clear();
        tag_t found = 99;
        EXPECT_EQ(SA_find_group(c.name, &found), c.rc) << c.name;
        // The tag starts at 99, so the rows expecting 0 also show that the call overwrites it,
        // even when it refuses an ambiguous name.
        EXPECT_EQ(found, c.group ? this->*c.group : 0u) << c.name;
        EXPECT_EQ(ERROR_store_ask_last_ifail(), c.rc) << c.name;
    }
    int n = 0;
    tag_t* groups = nullptr;
    // The list form has no trouble with an ambiguous name: where SA_find_group refuses "design",
    // this gives both groups, in the order the fixture created them.
    ASSERT_TRUE(POMGroup::findAll("design", &n, &groups, 0).ok());
    EXPECT_EQ(take_items(n, groups), (std::vector<tag_t>{designEng, designMfg}));
}

// In "a.b.c" the leftmost name is the innermost group: c is the top, b lies under it and a under
// b. The one create call returns the tag of a, so the parents have to be looked up by name.
TEST_F(SaTest, HierarchicalCreationMakesTheParentsFirst) {
    tag_t a = platform::control::create_group("a.b.c");
    tag_t b = 0, c = 0;
    ASSERT_EQ(SA_find_group("b.c", &b), 0);
    ASSERT_EQ(SA_find_group("c", &c), 0);
    ASSERT_NE(a, 0u);
    // Smaller tags were handed out earlier, so c < b < a shows that each parent existed before its
    // child.
    EXPECT_LT(c, b);
    EXPECT_LT(b, a);
    char* full = nullptr;
    ASSERT_EQ(SA_ask_group_full_name(a, &full), 0);
    EXPECT_EQ(take_text(full), "a.b.c");
    char own[SA_name_size_c + 1];
    ASSERT_EQ(SA_ask_group_name(a, own), 0);
    EXPECT_STREQ(own, "a");
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(a).object("Group", &object).ok());
    auto* group = dynamic_cast<Group*>(object);
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(group->displayName(), "a");
    // The number limits how many levels are written, counted from the group's own name: 2 gives
    // "a.b", and 0 sets no limit.
    EXPECT_STREQ(group->fullName(2), "a.b");
    EXPECT_STREQ(group->fullName(0), "a.b.c");
    // Own names are unique under one parent.
    tag_t again = 0;
    EXPECT_EQ(SA_create_h_group("a", nullptr, b, &again), codes::kOrgNameTaken);
    EXPECT_EQ(again, 0u);
}

// A new group or role is the caller's to save: it stays locked, and a rollback past it
// leaves nothing.
TEST_F(SaTest, NewGroupsAndRolesAreLockedUntilTheCallerSavesThem) {
    tag_t group = 0;
    tag_t role = 0;
    ASSERT_EQ(SA_create_h_group("fresh", nullptr, 0, &group), 0);
    ASSERT_EQ(SA_create_role("Fresh", &role), 0);
    // Both must still be locked by their maker before the save. The role is looked up by name only
    // after this loop has saved it.
    for (const tag_t made : {group, role}) {
        int locked = 0;
        ASSERT_EQ(POM_ask_instance_lock(made, &locked), 0);
        EXPECT_EQ(locked, 1);
        ASSERT_EQ(POM_save_instances(1, &made, 0), 0);
    }
    tag_t found = 0;
    ASSERT_EQ(SA_find_role("Fresh", &found), 0);
    EXPECT_EQ(found, role);
}

// The group and carol's membership in it are both made after the markpoint, so rolling back must
// take away the two together and leave her older membership alone.
TEST_F(SaTest, GroupsAndMembersRollBackWithAMarkpoint) {
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    tag_t temp = platform::control::create_group("temp");
    ASSERT_NE(temp, 0u);
    ASSERT_NE(platform::control::add_member("carol", "temp", "Checker"), 0u);
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    // Starts at 1 so that the 0 expected below has to come from the lookup.
    tag_t found = 1;
    EXPECT_EQ(SA_find_group("temp", &found), 0);
    EXPECT_EQ(found, 0u);
    int n = 0;
    tag_t* members = nullptr;
    ASSERT_EQ(SA_find_groupmember_by_user(carol, &n, &members), 0);
    EXPECT_EQ(take_items(n, members), std::vector<tag_t>{carolDesign});
}

TEST_F(SaTest, MemberListingsAreInCreationOrderWithNullMeaningAny) {
    struct Case {
        const char* role;
        const char* group;
        const char* user;
        std::vector<tag_t SaTest::*> expected;
    } cases[] = {
        {nullptr, nullptr, nullptr,
         {&SaTest::aliceDesign, &SaTest::aliceCheck, &SaTest::bobEng, &SaTest::carolDesign, &SaTest::rootDba}},
        {"Designer", nullptr, nullptr, {&SaTest::aliceDesign, &SaTest::carolDesign}},
        {nullptr, "design", nullptr, {&SaTest::aliceDesign, &SaTest::aliceCheck, &SaTest::carolDesign}},
        {nullptr, "design.mfg", "alice", {&SaTest::aliceCheck}},
        {"Designer", "design.eng", "carol", {&SaTest::carolDesign}},
        {"Manager", "design", nullptr, {}},
        {"NoSuchRole", nullptr, nullptr, {}},
        {nullptr, nullptr, "nobody", {}},
    };
    // A null role, group or user leaves that condition out, and the others must hold together. A
    // group's own name takes in every group that bears it, so "design" lists members of both
    // design groups instead of being refused. Unknown names give an empty list and code 0.
    for (const Case& c : cases) {
        int n = -1;
        tag_t* members = nullptr;
        ASSERT_EQ(SA_find_groupmember_by_rolename(c.role, c.group, c.user, &n, &members), 0);
        std::vector<tag_t> expected;
        for (auto m : c.expected) expected.push_back(this->*m);
        EXPECT_EQ(take_items(n, members), expected) << (c.role ? c.role : "*") << "/" << (c.group ? c.group : "*");
    }
    int n = 0;
    tag_t* members = nullptr;
    ASSERT_EQ(SA_find_groupmembers_by_group(designEng, &n, &members), 0);
    EXPECT_EQ(take_items(n, members), (std::vector<tag_t>{aliceDesign, carolDesign}));
    // Group tag 0 means any group here, as a null name does in the lookup by names. Alice's
    // Checker membership is left out because its role differs.
    ASSERT_EQ(SA_find_groupmember_by_role(designer, 0, &n, &members), 0);
    EXPECT_EQ(take_items(n, members), (std::vector<tag_t>{aliceDesign, carolDesign}));
    ASSERT_EQ(SA_find_groupmembers(alice, designMfg, &n, &members), 0);
    EXPECT_EQ(take_items(n, members), std::vector<tag_t>{aliceCheck});
    tag_t user = 0, group = 0, role = 0;
    ASSERT_EQ(SA_ask_groupmember_user(aliceCheck, &user), 0);
    ASSERT_EQ(SA_ask_groupmember_group(aliceCheck, &group), 0);
    ASSERT_EQ(SA_ask_groupmember_role(aliceCheck, &role), 0);
    EXPECT_EQ((std::vector<tag_t>{user, group, role}), (std::vector<tag_t>{alice, designMfg, checker}));
}

TEST_F(SaTest, UsersPersonsAndDefaults) {
    tag_t found = 0, person = 0, group = 0, role = 0;
    ASSERT_EQ(SA_find_user("alice", &found), 0);
    EXPECT_EQ(found, alice);
    ASSERT_EQ(SA_find_user("nobody", &found), 0);
    EXPECT_EQ(found, 0u);
    ASSERT_EQ(SA_ask_user_login_group(alice, &group), 0);
    EXPECT_EQ(group, designEng);  // the first membership
    ASSERT_EQ(SA_ask_user_default_role_in_group(alice, designEng, &role), 0);
    EXPECT_EQ(role, designer);
    // Alice's membership in design.mfg was added without the default mark, so there is no default
    // role to give: the answer is 0 with no error, although she does have a role there.
    ASSERT_EQ(SA_ask_user_default_role_in_group(alice, designMfg, &role), 0);
    EXPECT_EQ(role, 0u);

    ASSERT_EQ(SA_ask_user_person(alice, &person), 0);
    char* text = nullptr;
    ASSERT_EQ(SA_ask_person_email_address(person, &text), 0);
    EXPECT_EQ(take_text(text), "alice@example.org");
    // The e-mail address is also reachable as the person attribute "PA9", and both ways must give
    // the same text.
    ASSERT_EQ(SA_ask_person_attribute(person, "PA9", &text), 0);
    EXPECT_EQ(take_text(text), "alice@example.org");
    ASSERT_EQ(SA_ask_person_name(person, &text), 0);
    EXPECT_EQ(take_text(text), "Alice Smith");
    // An unknown attribute is refused with its own code, unlike a missing value, and the caller
    // gets a null text.
    EXPECT_EQ(SA_ask_person_attr(person, "PA11", &text), codes::kUnknownPersonAttr);
    EXPECT_EQ(text, nullptr);
    // The fixture creates bob with a null address; reading it succeeds and yields an empty text.
    ASSERT_EQ(SA_ask_user_person(bob, &person), 0);
    ASSERT_EQ(SA_ask_person_email_address(person, &text), 0);
    EXPECT_EQ(take_text(text), "");

    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(alice).object("User", &object).ok());
    String nameAndId;
    ASSERT_TRUE(dynamic_cast<User*>(object)->nameAndId(nameAndId).ok());
    EXPECT_STREQ(nameAndId, "Alice Smith (alice)");
    EXPECT_STREQ(dynamic_cast<User*>(object)->id(), "alice");
    // Whoever holds a user, group or role as a plain object reads its display name.
    EXPECT_STREQ(object->name(), "Alice Smith");
    ASSERT_TRUE(Tag(designer).object("Role", &object).ok());
    EXPECT_STREQ(object->name(), "Designer");
    Person* p = nullptr;
    ASSERT_TRUE(Person::find("Alice Smith", &p).ok());
    ASSERT_NE(p, nullptr);
    TagList users;
    ASSERT_TRUE(User::findUsersByPerson(p, users).ok());
    EXPECT_EQ(users.tags(), std::vector<tag_t>{alice});
}

TEST_F(SaTest, FixedBuffersAreBoundedAndWrongClassesRefused) {
    // An identifier of exactly SA_name_size_c characters is the longest that fits; the buffers are
    // one larger for the closing zero, and nothing may be cut off.
    const std::string longId(SA_name_size_c, 'x');
    tag_t user = platform::control::create_user({longId.c_str()});
    ASSERT_NE(user, 0u);
    char id[SA_name_size_c + 1];
    ASSERT_EQ(SA_ask_user_identifier(user, id), 0);
    EXPECT_EQ(std::string(id), longId);
    // The old content shows that a refused call empties the buffer, so a caller who ignores the
    // code doesn't read a stale name. The role tag below is set to 5 for the same reason and must
    // come back as 0.
    char name[SA_name_size_c + 1] = "untouched";
    EXPECT_NE(SA_ask_group_name(alice, name), 0);  // a user is no group
    EXPECT_STREQ(name, "");
    EXPECT_NE(ERROR_store_ask_last_ifail(), 0);
    tag_t role = 5;
    EXPECT_NE(SA_ask_groupmember_role(designEng, &role), 0);
    EXPECT_EQ(role, 0u);
}

TEST_F(SaTest, Sites) {
    tag_t site = platform::control::create_site(42, "Lakeside");
    ASSERT_NE(site, 0u);
    tag_t found = 0;
    ASSERT_EQ(SA_find_site_by_id(42, &found), 0);
    EXPECT_EQ(found, site);
    // The tag still holds site 42 from the lookup before, so the 0 below shows that a miss
    // overwrites it.
    ASSERT_EQ(SA_find_site_by_id(7, &found), 0);
    EXPECT_EQ(found, 0u);
    char* name = nullptr;
    int id = 0;
    ASSERT_EQ(SA_ask_site_info(site, &name, &id), 0);
    EXPECT_EQ(take_text(name), "Lakeside");
    EXPECT_EQ(id, 42);
}

namespace {

// An engine-side inbox factory stand-in: counts its calls and makes a folder.
int g_made = 0;
// The inbox tag the user object passed in at the latest factory call. Tests preset it to tell
// whether the factory was called at all.
tag_t g_seenStored = 0;

// With a stored tag the factory only hands it back; with 0 it makes and saves a new folder and
// counts that. The inbox pointer stays null in both cases, so the tests judge by the tag, the
// count and the returned status.
status_t make_task_inbox(User* /*user*/, tag_t stored, TaskInbox** inbox, tag_t* tag) {
    g_seenStored = stored;
    *inbox = nullptr;
    if (stored) {
        *tag = stored;
        return status_t::OK;
    }
    ++g_made;
    tag_t t = 0;
    // The save runs only if the creation succeeded, since it needs the new tag. On either failure
    // the caller's tag is left unwritten.
    if (POM_create_instance(POM_find_class("Folder")->pomId(), &t) || POM_save_instances(1, &t, 0))
        return status_t::NOT_OK;
    *tag = t;
    return status_t::OK;
}

}  // namespace

// Carol is logged in while the inbox belongs to alice, so the user object being changed is not the
// caller's own.
TEST_F(SaTest, TaskInboxIsMadeOnceThroughTheEngineFactoryAndKept) {
    ASSERT_EQ(platform::control::log_in_as("carol"), 0);
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(alice).object("User", &object).ok());
    auto* user = dynamic_cast<User*>(object);
    TaskInbox* inbox = nullptr;
    EXPECT_FALSE(user->taskInbox(inbox, true).ok());  // no factory yet
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kNoInboxHook);

    UserInboxFactories factories;
    factories.taskInbox = make_task_inbox;
    User::registerInboxFactories(factories);
    g_made = 0;
    // Without the request to create, a user who has no inbox yet gets success and nothing is made.
    ASSERT_TRUE(user->taskInbox(inbox, false).ok());
    EXPECT_EQ(g_made, 0);
    // The first creating call passes stored tag 0, so the factory makes a folder and the count
    // becomes 1. The next passes the kept tag, which the factory returns, and the count stays 1.
    ASSERT_TRUE(user->taskInbox(inbox, true).ok());
    EXPECT_EQ(g_made, 1);
    ASSERT_TRUE(user->taskInbox(inbox, true).ok());
    EXPECT_EQ(g_made, 1);
    EXPECT_NE(g_seenStored, 0u);  // the second call resolved the kept tag
    EXPECT_FALSE(user->isLocked());
    bool bypass = true;
    ASSERT_EQ(loginUser::isByPassPrivilege(&bypass), 0);
    EXPECT_FALSE(bypass);  // left as it was found
    // The factories are registered on the class, not on one user, so an empty set is put back to
    // keep this test's factory from reaching later ones.
    User::registerInboxFactories(UserInboxFactories{});
}

// Keeping the inbox tag needs the bypass for a moment; whatever happens, the caller gets
// the switch back as it was: on stays on, off stays off, also when the save fails.
TEST_F(SaTest, KeepingAnInboxLeavesTheBypassAsFound) {
    UserInboxFactories factories;
    factories.taskInbox = make_task_inbox;
    User::registerInboxFactories(factories);
    struct Case {
        tag_t SaTest::*user;
        bool bypassBefore;
        bool saveFails;
    } cases[] = {{&SaTest::alice, false, false},
                 {&SaTest::bob, true, false},
                 {&SaTest::carol, false, true},
                 {&SaTest::root, true, true}};
    ASSERT_EQ(platform::control::log_in_as("carol"), 0);
    // Each row takes a different user: once an inbox is kept, the factory merely returns it, and a
    // second row on the same user would not reach the save under test.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bypass " << c.bypassBefore << ", save fails " << c.saveFails);
        ASSERT_EQ(ITK_set_bypass(c.bypassBefore ? 1 : 0), 0);
        POMObject* object = nullptr;
        ASSERT_TRUE(Tag(this->*c.user).object("User", &object).ok());
        auto* user = dynamic_cast<User*>(object);
        // The factory's own save goes through; the next one, of the user, fails.
        if (c.saveFails) platform::control::fail_calls_after("save", 1, 1, codes::kStoreFailure);
        TaskInbox* inbox = nullptr;
        EXPECT_EQ(user->taskInbox(inbox, true).ok(), !c.saveFails);
        // The injected fault has to be gone before the checks below make their own calls.
        platform::control::clear_faults();
        // Starts as the opposite of the expected value, so a call that wrote nothing would fail
        // the check.
        bool bypass = !c.bypassBefore;
        ASSERT_EQ(loginUser::isByPassPrivilege(&bypass), 0);
        EXPECT_EQ(bypass, c.bypassBefore);
        EXPECT_FALSE(user->isLocked());
        // Without the request to create, the factory is called only for a user with a kept tag. So
        // 99 survives exactly when the save failed, and is replaced by the real tag when it went
        // through.
        g_seenStored = 99;
        ASSERT_TRUE(user->taskInbox(inbox, false).ok());
        EXPECT_EQ(g_seenStored == 99, c.saveFails) << "a failed keep leaves no inbox tag on the user";
    }
    ASSERT_EQ(ITK_set_bypass(0), 0);
    User::registerInboxFactories(UserInboxFactories{});
}

// The organisation and the ACLs live in the store like any other data: a new process that
// opens the same file finds every group, member, person and entry again, and can log in.
TEST(SaReopen, TheOrganisationAndItsAclsSurviveAReopen) {
    namespace fs = std::filesystem;
    namespace control = platform::control;
    // This test has no fixture, so it starts from an empty world itself and builds its own small
    // organisation.
    control::reset_world();
    // The process number keeps test programs running at the same time from sharing one store file;
    // leftovers under the same name are removed before opening.
    fs::path file = fs::temp_directory_path() / ("wf_org_" + std::to_string(::getpid()) + ".db");
    fs::remove(file);
    fs::remove(file.string() + "-locks");
    ASSERT_EQ(control::open_store(file.c_str()), 0);
    tag_t group = control::create_group("tools.plant");
    ASSERT_NE(control::create_role("Planner"), 0u);
    tag_t user = control::create_user({"dana", "Dana Reyes", "dana@example.org"});
    tag_t member = control::add_member("dana", "tools.plant", "Planner", true);
    ASSERT_NE(member, 0u);
    tag_t world = 0, acl = 0;
    ASSERT_EQ(AM_find_named_tag("World", &world), 0);
    ASSERT_EQ(AM_create_acl("kept", &acl), 0);
    ASSERT_EQ(AM_revoke_privilege(acl, world, AM_write_priv), 0);
    ASSERT_EQ(AM_save_acl(acl), 0);

    // From here on everything is read from the reopened file. The tags noted before are compared
    // with those found now, so objects must keep their tags as well as their values.
    ASSERT_EQ(control::reopen_store(), 0);
    tag_t found = 0;
    ASSERT_EQ(SA_find_group("tools.plant", &found), 0);
    EXPECT_EQ(found, group);
    ASSERT_EQ(SA_find_user("dana", &found), 0);
    EXPECT_EQ(found, user);
    tag_t person = 0;
    char* email = nullptr;
    ASSERT_EQ(SA_ask_user_person(user, &person), 0);
    ASSERT_EQ(SA_ask_person_email_address(person, &email), 0);
    EXPECT_EQ(take_text(email), "dana@example.org");
    int n = 0;
    tag_t* members = nullptr;
    ASSERT_EQ(SA_find_groupmembers(user, group, &n, &members), 0);
    EXPECT_EQ(take_items(n, members), std::vector<tag_t>{member});
    ASSERT_EQ(control::log_in_as("dana"), 0);
    // Dana has a single membership, marked as default, so logging in without naming a group must
    // select it.
    EXPECT_EQ(loginUser::currentGroupMemberTag(), member);

    ASSERT_EQ(AM_find_acl("kept", &found), 0);
    EXPECT_EQ(found, acl);
    tag_t* privileges = nullptr;
    bool* granted = nullptr;
    ASSERT_EQ(AM_list_accessor_privileges(acl, world, &n, &privileges, &granted), 0);
    // The ACL was given one entry, a revoked write privilege. It must come back as an explicit
    // refusal, which is different from having no entry at all.
    ASSERT_EQ(n, 1);
    EXPECT_FALSE(granted[0]);
    SM_free(granted);
    EXPECT_EQ(take_items(n, privileges), std::vector<tag_t>{AM_write_priv});

    // The store is closed before its file and the lock file beside it are deleted.
    control::close_store();
    fs::remove(file);
    fs::remove(file.string() + "-locks");
}
