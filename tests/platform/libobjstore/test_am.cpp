// The access manager: ACLs, accessors and the order in which a privilege is decided.

#include <string>
#include <vector>

#include "../libadmin/org_fixture.h"
#include "platform/codes.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/sm_taken.h"
#include "platform/libzelk/login_user.h"

namespace codes = platform::codes;

// Checks access decisions on one saved object, `thing`, whose class has a named_acl attribute that
// may point at a named ACL. An answer can come from the object's own entries, from that named ACL,
// or from the default when neither speaks, and it is given for whoever is logged in at the time of
// the check, so tests change the login between two checks. SetUp makes the class, the object and
// World's accessor and then logs alice in. Entries are granted or revoked first, then saved with
// AM_save_acl, and then asked about through readable() or AM_check_privilege.
class AmTest : public OrgFixture {
protected:
    void SetUp() override {
        OrgFixture::SetUp();
        // A protected class with a named ACL, as the engine's task has.
        POMClass* cls = classDefined("AmThing") ? POM_find_class("AmThing")
                                                : definePOMClass("AmThing", "POM_application_object", 0, "POM");
        ASSERT_NE(cls, nullptr);
        // Looked up apart from the class, so a class that is already defined with its attribute is
        // used as it stands and not given a second named_acl.
        if (!cls->findAttribute("named_acl")) {
            ASSERT_NE(definePOMTag("named_acl", cls, POM_untyped_reference, 0, 0), nullptr);
        }
        namedAclAttr = cls->findAttribute("named_acl")->pomId();
        ASSERT_EQ(POM_create_instance(cls->pomId(), &thing), 0);
        ASSERT_EQ(POM_save_instances(1, &thing, 0), 0);
        // Without this step `world` stays 0, so a fixture that clears makesWorld must not use
        // `world` in an entry.
        if (makesWorld) {
            ASSERT_EQ(AM_find_named_tag("World", &world), 0);
        }
        // The login comes last: the class and the object are made before alice's session starts,
        // and each test begins as alice.
        ASSERT_EQ(platform::control::log_in_as("alice"), 0);
    }

    // A saved named ACL with the entries, made the thing's named ACL.
    tag_t namedAcl(const char* name, std::vector<std::pair<tag_t, bool>> entries) {
        // gtest's ASSERT macros need a function returning void, so this one uses EXPECT and hands
        // back the tag even after a failed step.
        tag_t acl = 0;
        EXPECT_EQ(AM_create_acl(name, &acl), 0);
        // The bool picks grant (true) or revoke (false), and both act on READ. WRITE therefore
        // stays undecided by an ACL made here, which the commit-counting test relies on.
        for (auto [accessor, grant] : entries)
            EXPECT_EQ(grant ? AM_grant_privilege(acl, accessor, AM_read_priv)
                            : AM_revoke_privilege(acl, accessor, AM_read_priv),
                      0);
        EXPECT_EQ(AM_save_acl(acl), 0);
        // The object is refreshed before its attribute is set and saved after it. The ACL has been
        // saved by then, so the reference stored in `thing` points at a stored ACL.
        EXPECT_EQ(POM_refresh_instances(1, &thing, 0, 1), 0);
        EXPECT_EQ(POM_set_attr_tag(1, &thing, namedAclAttr, acl), 0);
        EXPECT_EQ(POM_save_instances(1, &thing, 0), 0);
        return acl;
    }

    // Asks for the present login. `granted` starts false, so a check that fails without answering
    // reads as a refusal besides failing the EXPECT.
    bool readable() {
        bool granted = false;
        EXPECT_EQ(AM_check_privilege(thing, "READ", &granted), 0);
        return granted;
    }

    tag_t thing = 0, world = 0;
    int namedAclAttr = 0;
    // Whether World's accessor is made (asked for by name) before the test.
    bool makesWorld = true;
};

TEST_F(AmTest, NoEntryGrantsAndARevokeBeatsAGrant) {
    // No ACL names anybody yet, and an undecided privilege is granted.
    EXPECT_TRUE(readable());
    // Both entries apply to alice, World's grant and the revoke for her role, and the grant is
    // made first. The refusal below shows that the revoke wins.
    ASSERT_EQ(AM_grant_privilege(thing, world, AM_read_priv), 0);
    ASSERT_EQ(AM_revoke_privilege(thing, designer, AM_read_priv), 0);
    ASSERT_EQ(AM_save_acl(thing), 0);
    EXPECT_FALSE(readable());  // alice is a Designer
    ASSERT_EQ(platform::control::log_in_as("bob"), 0);
    EXPECT_TRUE(readable());  // only World names bob
    // A later grant for the same accessor and privilege replaces the revoke.
    ASSERT_EQ(AM_grant_privilege(thing, designer, AM_read_priv), 0);
    ASSERT_EQ(AM_save_acl(thing), 0);
    ASSERT_EQ(platform::control::log_in_as("alice"), 0);
    EXPECT_TRUE(readable());
}

// Walks down the order of decision by changing one layer at a time: named ACL, own entry, bypass.
TEST_F(AmTest, OwnEntriesComeBeforeTheNamedAclAndTheBypassBeforeBoth) {
    namedAcl("deny_alice", {{alice, false}});
    EXPECT_FALSE(readable());  // only the named ACL speaks
    ASSERT_EQ(AM_grant_privilege(thing, alice, AM_read_priv), 0);
    ASSERT_EQ(AM_save_acl(thing), 0);
    EXPECT_TRUE(readable());  // the object's own entry decides first
    // Now the own entry and the named ACL both refuse, so the bypass is the one thing that can
    // turn the answer to true.
    ASSERT_EQ(AM_revoke_privilege(thing, alice, AM_read_priv), 0);
    ASSERT_EQ(AM_save_acl(thing), 0);
    EXPECT_FALSE(readable());
    ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
    EXPECT_TRUE(readable());
    // Taking the bypass back uncovers the entries again, unchanged by it.
    ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
    EXPECT_FALSE(readable());
}

// Deleting an object's ACL deletes the ACL of its own and leaves the named one alone.
TEST_F(AmTest, DeletingTheAclOfAnObjectTakesItsOwnEntries) {
    namedAcl("deny_alice", {{alice, false}});
    ASSERT_EQ(AM_grant_privilege(thing, alice, AM_read_priv), 0);
    ASSERT_EQ(AM_save_acl(thing), 0);
    ASSERT_TRUE(readable());

    // The argument is the object's tag, not an ACL's: the call accepts either, as the free-name
    // test shows with a named ACL.
    ASSERT_EQ(AM_delete_acl(thing), 0);
    EXPECT_FALSE(readable());  // the named ACL speaks again
    // Cleared so that the code read below must come from the second delete.
    ERROR_store_clear();
    // The object still has its named ACL here, but that does not count as an ACL of its own to
    // delete.
    EXPECT_EQ(AM_delete_acl(thing), codes::kNoAclToDelete);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kNoAclToDelete);
    tag_t named = 0;
    EXPECT_EQ(AM_find_acl("deny_alice", &named), 0);
}

TEST_F(AmTest, TheApplicationIdentityGrantsOnItsOwnClasses) {
    // The last argument names the application the class belongs to, RLM here and POM for AmThing.
    // That is the difference the test turns on.
    POMClass* cls = classDefined("RlmThing") ? POM_find_class("RlmThing")
                                             : definePOMClass("RlmThing", "POM_application_object", 0, "RLM");
    ASSERT_NE(cls, nullptr);
    tag_t rlmThing = 0;
    ASSERT_EQ(POM_create_instance(cls->pomId(), &rlmThing), 0);
    ASSERT_EQ(POM_save_instances(1, &rlmThing, 0), 0);
    // Both objects get the same revoke for World, so a differing answer later can come only from
    // the application their class belongs to.
    for (tag_t t : {rlmThing, thing}) {
        ASSERT_EQ(AM_revoke_privilege(t, world, AM_write_priv), 0);
        ASSERT_EQ(AM_save_acl(t), 0);
    }
    platform::control::set_application_password("RLM", "secret");
    int id = 0, code = 0;
    // Registering hands out the id and code that POM_identify_application needs. Its last argument
    // turns the identity on (1) or off (0).
    ASSERT_EQ(POM_register_application("RLM", "secret", &id, &code), 0);
    ASSERT_EQ(POM_identify_application(id, code, 1), 0);
    bool granted = false;
    ASSERT_EQ(AM_check_privilege(rlmThing, "WRITE", &granted), 0);
    EXPECT_TRUE(granted);
    ASSERT_EQ(AM_check_privilege(thing, "WRITE", &granted), 0);
    EXPECT_FALSE(granted);  // not a class of that application
    // With the identity off, World's revoke decides for this object again.
    ASSERT_EQ(POM_identify_application(id, code, 0), 0);
    ASSERT_EQ(AM_check_privilege(rlmThing, "WRITE", &granted), 0);
    EXPECT_FALSE(granted);
}

TEST_F(AmTest, FindAclStoresNotFoundSoAFreeNameSearchEnds) {
    tag_t acl = 0;
    ASSERT_EQ(AM_create_acl("proc_task_Start1", &acl), 0);
    ASSERT_EQ(AM_save_acl(acl), 0);
    tag_t other = 0;
    ASSERT_EQ(AM_create_acl("proc_task_Start1_0", &other), 0);
    ASSERT_EQ(AM_save_acl(other), 0);
    // The free-name search: base name, then _0, _1, ... until "not found".
    std::string name = "proc_task_Start1";
    tag_t found = 0;
    // Each pass builds the next candidate from n before n is raised: the base name is found, so _0
    // is tried; _0 is found, so _1 is tried; _1 is not found and the loop ends with the free name
    // in `name`. A lookup that returned 0 for a missing name would never let it end.
    for (int n = 0; AM_find_acl(name.c_str(), &found) == 0; ++n) name = "proc_task_Start1_" + std::to_string(n);
    EXPECT_EQ(name, "proc_task_Start1_1");
    // The last lookup failed, and it set the tag back to 0 instead of leaving the ACL found before
    // it.
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kAclNotFound);

    ASSERT_EQ(AM_find_acl("proc_task_Start1", &found), 0);
    EXPECT_EQ(found, acl);
    char* text = nullptr;
    ASSERT_EQ(AM_ask_acl_name(acl, &text), 0);
    EXPECT_EQ(take_text(text), "proc_task_Start1");
    // The name belongs to a saved ACL, so a second one is refused.
    EXPECT_EQ(AM_create_acl("proc_task_Start1", &found), codes::kOrgNameTaken);
    ASSERT_EQ(AM_delete_acl(acl), 0);
    EXPECT_EQ(AM_find_acl("proc_task_Start1", &found), codes::kAclNotFound);
    // The tag of a deleted ACL and an object without entries of its own give the same code.
    EXPECT_EQ(AM_delete_acl(acl), codes::kNoAclToDelete);
    EXPECT_EQ(AM_delete_acl(thing), codes::kNoAclToDelete);
}

TEST_F(AmTest, AclsRollBackWithAMarkpoint) {
    int mark = 0;
    // Placed before both kinds of change, a new named ACL and an entry on the object, so the one
    // rollback must undo both.
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    tag_t acl = 0;
    ASSERT_EQ(AM_create_acl("temporary", &acl), 0);
    ASSERT_EQ(AM_grant_privilege(acl, world, AM_read_priv), 0);
    ASSERT_EQ(AM_save_acl(acl), 0);
    ASSERT_EQ(AM_revoke_privilege(thing, alice, AM_read_priv), 0);
    ASSERT_EQ(AM_save_acl(thing), 0);
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    tag_t found = 0;
    EXPECT_EQ(AM_find_acl("temporary", &found), codes::kAclNotFound);
    // Removes the not-found code that the expected failure above has stored.
    ERROR_store_clear();
    // The revoke for alice is gone with the rollback, so the default grants again.
    EXPECT_TRUE(readable());
}

TEST_F(AmTest, AccessorsByKindAndName) {
    tag_t rig = 0;
    const tag_t pair[2] = {designer, designEng};
    // A role and a group, in that order, stand for the accessor of that role in that group. The
    // kind "Role in Group" must find the same tag further down.
    ASSERT_EQ(POM_find_accessor(2, pair, &rig), 0);
    const tag_t none[2] = {manager, designEng};
    // Starts at 7 so that the 0 checked below proves the failing call wrote it.
    tag_t missing = 7;
    EXPECT_EQ(POM_find_accessor(2, none, &missing), codes::kAclNotFound);
    EXPECT_EQ(missing, 0u);

    struct Case {
        const char* kind;
        const char* name;
        int rc;
        tag_t expected;
        const char* infoType;
        const char* infoName;
    } cases[] = {
        {"User", "alice", 0, alice, "User", "alice"},
        {"Group", "design.eng", 0, designEng, "Group", "design.eng"},
        {"Group", "design", codes::kSeveralGroupsOfName, 0, nullptr, nullptr},
        {"Role", "Designer", 0, designer, "Role", "Designer"},
        {"Role", "Nobody", codes::kAclNotFound, 0, nullptr, nullptr},
        {"Role in Group", "Designer@design.eng", 0, rig, "Role in Group", "Designer@design.eng"},
        {"Role in Group", "Manager@design.eng", codes::kAclNotFound, 0, nullptr, nullptr},
        {"World", "", 0, world, "World", ""},
        {"Planet", "x", codes::kUnknownAccessorKind, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Starts at 99, which no row expects, so a failing lookup must set it to 0. "design" fails
        // because several groups bear that name, while "design.eng" picks out one.
        tag_t accessor = 99;
        EXPECT_EQ(AM_find_accessor(c.kind, c.name, &accessor), c.rc) << c.kind << " " << c.name;
        EXPECT_EQ(accessor, c.expected) << c.kind << " " << c.name;
        // Rows that expect a failure have no accessor to describe.
        if (!c.infoType) continue;
        char *type = nullptr, *name = nullptr;
        ASSERT_EQ(AM_accessor_info(accessor, &type, &name), 0);
        EXPECT_EQ(take_text(type), c.infoType);
        EXPECT_EQ(take_text(name), c.infoName);
    }
}

TEST_F(AmTest, ListingsAndDeletingAnAccessor) {
    tag_t acl = 0, rig = 0;
    const tag_t pair[2] = {designer, designEng};
    ASSERT_EQ(POM_find_accessor(2, pair, &rig), 0);
    ASSERT_EQ(AM_create_acl("listing", &acl), 0);
    // The role-in-group accessor gets two entries and World one. The listing must name each
    // accessor once, in the order of their first entries.
    ASSERT_EQ(AM_grant_privilege(acl, rig, AM_read_priv), 0);
    ASSERT_EQ(AM_grant_privilege(acl, world, AM_read_priv), 0);
    ASSERT_EQ(AM_revoke_privilege(acl, rig, AM_write_priv), 0);
    ASSERT_EQ(AM_set_acl_flag(acl, "WORKFLOW"), 0);
    ASSERT_EQ(AM_save_acl(acl), 0);

    int n = 0;
    tag_t* accessors = nullptr;
    ASSERT_EQ(AM_list_accessors(acl, &n, &accessors), 0);
    EXPECT_EQ(std::vector<tag_t>(accessors, accessors + n), (std::vector<tag_t>{rig, world}));
    SM_free(accessors);
    tag_t* privileges = nullptr;
    bool* granted = nullptr;
    // The two arrays run in parallel: index 0 is READ, granted, and index 1 is WRITE, revoked.
    // Both are freed by the caller.
    ASSERT_EQ(AM_list_accessor_privileges(acl, rig, &n, &privileges, &granted), 0);
    ASSERT_EQ(n, 2);
    char* name = nullptr;
    ASSERT_EQ(AM_ask_priv_name(privileges[1], &name), 0);
    EXPECT_EQ(take_text(name), "WRITE");
    EXPECT_TRUE(granted[0]);
    EXPECT_FALSE(granted[1]);
    SM_free(privileges);
    SM_free(granted);
    tag_t read = 0;
    ASSERT_EQ(AM_find_privilege("READ", &read), 0);
    EXPECT_EQ(read, AM_read_priv);

    // Deleting the accessor also takes its two entries out of the ACL, with no save of the ACL
    // here, and leaves World's.
    ASSERT_EQ(AM_delete_accessor(rig), 0);
    ASSERT_EQ(AM_list_accessors(acl, &n, &accessors), 0);
    EXPECT_EQ(std::vector<tag_t>(accessors, accessors + n), std::vector<tag_t>{world});
    SM_free(accessors);
}

TEST_F(AmTest, CheckForASetOfAccessors) {
    ASSERT_EQ(AM_revoke_privilege(thing, designEng, AM_read_priv), 0);
    ASSERT_EQ(AM_save_acl(thing), 0);
    struct Case {
        std::vector<tag_t> accessors;
        // The revoke names design.eng alone. {bob, eng} is untouched by it and gets 1, {carol,
        // designEng, designer} holds the refused group and gets 0, and the empty set meets no
        // entry and gets 1.
        int verdict;
    } cases[] = {{{bob, eng}, 1}, {{carol, designEng, designer}, 0}, {{}, 1}};
    for (const Case& c : cases) {
        int verdict = -1;
        ASSERT_EQ(AM_check_accessors_privilege(static_cast<int>(c.accessors.size()), c.accessors.data(), thing,
                                               "READ", &verdict),
                  0);
        EXPECT_EQ(verdict, c.verdict);
    }
    // Starts true so that the false below proves that an unknown privilege clears the answer.
    bool granted = true;
    EXPECT_EQ(AM_check_privilege(thing, "FLY", &granted), codes::kUnknownPrivilege);
    EXPECT_FALSE(granted);
}

// A store where nobody has asked for World's accessor yet.
class AmCheckTest : public AmTest {
protected:
    void SetUp() override {
        // Must be set before the base SetUp runs, because that is where it is read.
        makesWorld = false;
        AmTest::SetUp();
    }
};

// A check writes nothing, whatever it answers: World's accessor, which no entry can name
// before it is made, is not made by a check, for the login or for a set of accessors.
TEST_F(AmCheckTest, ACheckCommitsNothingWhateverItAnswers) {
    // Built before counting starts, since its saves would be counted as commits.
    namedAcl("not-alice", {{alice, false}});
    platform::control::count_store_work(true);
    (void)platform::control::store_counts(true);
    EXPECT_FALSE(readable());
    bool granted = false;
    // No entry speaks of WRITE, so this check ends in the default grant. With the refused READ
    // above, both answers are covered.
    EXPECT_EQ(AM_check_privilege(thing, "WRITE", &granted), 0);
    EXPECT_TRUE(granted);
    int verdict = -1;
    EXPECT_EQ(AM_check_accessors_privilege(1, &bob, thing, "READ", &verdict), 0);
    EXPECT_EQ(verdict, 1);
    EXPECT_EQ(AM_check_accessors_privilege(1, &alice, thing, "READ", &verdict), 0);
    EXPECT_EQ(verdict, 0);
    // Read before counting is switched off, so the counts cover the four checks above.
    const platform::control::StoreCounts counts = platform::control::store_counts(true);
    platform::control::count_store_work(false);
    EXPECT_EQ(counts.commits, 0);
    EXPECT_EQ(counts.lockCommits, 0);
}
