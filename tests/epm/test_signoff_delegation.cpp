// Handing signoffs on: delegation with its origin rule and the out-of-office delegate, the
// membership that stands for a user on a signoff, surrogates kept in step with the task,
// the out-of-office window, and the reviewer functions of the public interface.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_signoff_itk.h"
#include "error_stack_reads.h"
#include "platform/libsysbase/sm.h"
#include "signoff_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::SignoffTest;

// The error code handed to fail_next_calls. Finding it alone on the error stack shows that the
// injected failure was passed on and nothing was added to it.
constexpr int kInjected = 990311;
constexpr std::time_t kNow = 1800000000;  // the fixed "now" of these tests
constexpr std::time_t kDay = 86400;

// Adds to the signoff fixture the things a signoff can originate from: a stored profile, an
// address list and the pool of the Design group with any role. Ad hoc signoffs are allowed and the
// clock stands at kNow, so each test starts from the same site setting and can place out-of-office
// windows around a known time.
class DelegationTest : public SignoffTest {
protected:
    void SetUp() override {
        SignoffTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the lines below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        setAdhocSignoffs(true);
        control::fix_clock(kNow);
        profile = epm_test::stored_instance(EPMSignoffProfile::kClassName);
        epm_test::declare_alias_list_class();
        list = epm_test::stored_alias_list("reviewers");
        designPool = pool(design, 0);
        // Many tests compare the whole error stack, so anything the setup left there has to go
        // first.
        control::reset_errors();
    }
    // Faults and the fixed clock are set through free functions and do not belong to the fixture
    // object, so they are undone here to keep them from reaching the next test.
    void TearDown() override {
        control::clear_faults();
        control::reset_clock();
    }

    // Reads the membership from storage. The tests set it beside signoffMemberTag(), the answer of
    // the loaded object, to see that the two agree after a delegation or a refusal.
    tag_t storedMember(tag_t signoffTag) { return storedTag(signoffTag, Signoff::kClassName, "group_member"); }

    tag_t profile = 0;
    tag_t list = 0;
    ResourcePool* designPool = nullptr;
};

// ---- delegation ----

TEST_F(DelegationTest, ADecidedSignoffStaysWithItsReviewer) {
    // The arguments are the member, the pool, the task, the origin type and the origin. A signoff
    // is stored for either a member or a pool, with nullptr for the other.
    Signoff* s = storedSignoff(member(bobChecker), nullptr, tasks["select"]);
    setState(tasks["select"], EPM_started);
    ASSERT_TRUE(s->decision(SIGNOFF_approved).ok());
    // Drops whatever the decision put on the stack, so that the codes below come from delegate()
    // alone.
    control::reset_errors();

    EXPECT_FALSE(s->delegate(member(catApprover)).ok());
    // A decided signoff is refused with this single code. The ad hoc refusal further down also
    // carries EPM_delegation_failed after its cause.
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_signoff_decided});
    EXPECT_TRUE(epm_test::first_error().chain_start);
    // A refusal must leave three things as they were: the stored member, the member in the loaded
    // object, and the lock, which must not stay held.
    EXPECT_EQ(storedMember(s->tag()), bobChecker);
    EXPECT_EQ(s->signoffMemberTag(), bobChecker);
    EXPECT_FALSE(s->isLocked());
}

TEST_F(DelegationTest, TheOriginFollowsTheReassignment) {
    // A pool other than designPool, the target of the pool delegations. With two pools, an origin
    // that was kept can be told from one that was overwritten by the target.
    const tag_t otherPool = pool(0, approver)->tag();
    constexpr int kProfile = SIGNOFF_from_profile;
    constexpr int kAdhoc = SIGNOFF_from_adhoc;
    constexpr int kPool = SIGNOFF_from_resource_pool;
    constexpr int kList = SIGNOFF_from_address_list;
    // The origin survives a reassignment in the first four rows. From pool to member a pool origin
    // no longer holds, so the signoff becomes ad hoc with origin 0. From member to pool an ad hoc
    // signoff takes the target pool as its origin: it starts with the list and ends with
    // designPool. A pool-to-pool move keeps otherPool although the target is designPool.
    const struct {
        const char* label;
        bool fromPool;
        int originType;
        tag_t origin;
        bool toPool;
        int storedType;
        tag_t storedOrigin;
    } cases[] = {
        {"profile, member to pool", false, kProfile, profile, true, kProfile, profile},
        {"address list, member to member", false, kList, list, false, kList, list},
        {"ad hoc, member to member", false, kAdhoc, list, false, kAdhoc, list},
        {"pool, pool to pool", true, kPool, otherPool, true, kPool, otherPool},
        {"pool, pool to member", true, kPool, otherPool, false, kAdhoc, 0},
        {"ad hoc, member to pool", false, kAdhoc, list, true, kPool, designPool->tag()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Signoff* s = c.fromPool ? storedSignoff(nullptr, designPool, 0, c.originType, c.origin)
                                : storedSignoff(member(bobChecker), nullptr, 0, c.originType, c.origin);
        // delegate() has one overload for pools and one for members; the row picks between them.
        const status_t moved = c.toPool ? s->delegate(designPool) : s->delegate(member(catApprover));
        ASSERT_TRUE(moved.ok());
        EXPECT_TRUE(control::error_codes().empty());
        EXPECT_EQ(storedInt(s->tag(), Signoff::kClassName, "originated_from"), c.storedType);
        EXPECT_EQ(storedTag(s->tag(), Signoff::kClassName, "origin"), c.storedOrigin);
        // The kind of holder follows the target, whatever happened to the origin.
        EXPECT_EQ(s->signoffType(), c.toPool ? SIGNOFF_resource_pool : SIGNOFF_group_member);
        EXPECT_EQ(s->signoffMemberTag(), c.toPool ? designPool->tag() : catApprover);
    }
}

TEST_F(DelegationTest, AnAdhocSignoffStaysWhileTheSiteForbidsAdhocSignoffs) {
    // Stored while ad hoc signoffs are still allowed; the setting is switched off afterwards, so
    // the refusal comes from delegating and not from creating.
    Signoff* s = storedSignoff(member(bobChecker), nullptr, 0, SIGNOFF_from_adhoc);
    setAdhocSignoffs(false);
    EXPECT_FALSE(s->delegate(member(catApprover)).ok());
    // The stack lists the cause first and the failed delegation after it.
    EXPECT_EQ(control::error_codes(), (std::vector<int>{EPM_adhoc_signoffs_disabled, EPM_delegation_failed}));
    EXPECT_EQ(storedMember(s->tag()), bobChecker);
    EXPECT_EQ(s->signoffMemberTag(), bobChecker);
    EXPECT_FALSE(s->isLocked());
}

TEST_F(DelegationTest, AnAbsentMembersSignoffGoesToTheDelegate) {
    // The delegate is given as a user, but a signoff holds a membership, so delegating to bob has
    // to turn the user cat into one of cat's memberships.
    setOutOfOffice("bob", users["cat"], kNow - kDay, kNow + kDay);
    Signoff* s = storedSignoff(member(annChecker), nullptr, tasks["select"], SIGNOFF_from_profile, profile);

    ASSERT_TRUE(s->delegate(member(bobChecker)).ok());
    EXPECT_TRUE(control::error_codes().empty());
    // cat's membership stands for cat: the first one, as the signoff names no pool.
    EXPECT_EQ(storedMember(s->tag()), catApprover);
    // The detour through the delegate changes the holder and leaves the profile origin alone.
    EXPECT_EQ(storedTag(s->tag(), Signoff::kClassName, "origin"), profile);

    // A pool-origin signoff finds no membership for the delegate and stays.
    Signoff* pooled =
        storedSignoff(nullptr, designPool, tasks["select"], SIGNOFF_from_resource_pool, designPool->tag());
    EXPECT_FALSE(pooled->delegate(member(bobChecker)).ok());
    // Here the missing membership is an error, and the signoff keeps its pool and its type. It
    // does not fall back to bob, the member named in the call.
    EXPECT_EQ(control::error_codes(), (std::vector<int>{EPM_invalid_argument, EPM_delegation_failed}));
    EXPECT_EQ(storedTag(pooled->tag(), Signoff::kClassName, "resource_pool"), designPool->tag());
    EXPECT_EQ(pooled->signoffType(), SIGNOFF_resource_pool);

    // Out of the window the member keeps the signoff.
    control::fix_clock(kNow + 2 * kDay);
    // The clock now stands two days after kNow, one day past the end of bob's window, so bob's
    // delegate no longer counts.
    control::reset_errors();
    Signoff* later = storedSignoff(member(annChecker), nullptr, tasks["select"]);
    ASSERT_TRUE(later->delegate(member(bobChecker)).ok());
    EXPECT_EQ(storedMember(later->tag()), bobChecker);
}

// A member who hands the work to a pool while away hands the signoff to the pool: the
// signoff becomes the pool's, its profile origin kept, and names no group member.
TEST_F(DelegationTest, AnAbsentMembersPoolTakesTheSignoffAsAPool) {
    // The delegate may be a resource pool as well as a user; here it is the tag of designPool.
    setOutOfOffice("bob", designPool->tag(), kNow - kDay, kNow + kDay);
    Signoff* s = storedSignoff(member(annChecker), nullptr, tasks["select"], SIGNOFF_from_profile, profile);

    ASSERT_TRUE(s->delegate(member(bobChecker)).ok());
    EXPECT_TRUE(control::error_codes().empty()) << testing::PrintToString(control::error_codes());
    // The flag tells a null attribute from a stored tag of zero. A signoff held by a pool must
    // have a null member, which the returned 0 alone would not show.
    bool memberNull = false;
    EXPECT_EQ(storedTag(s->tag(), Signoff::kClassName, "group_member", &memberNull), tag_t{0});
    EXPECT_TRUE(memberNull);
    EXPECT_EQ(storedTag(s->tag(), Signoff::kClassName, "resource_pool"), designPool->tag());
    // The origin type stays with the profile although a pool now holds the signoff, the same rule
    // as for a direct delegation from member to pool.
    EXPECT_EQ(storedInt(s->tag(), Signoff::kClassName, "originated_from"), SIGNOFF_from_profile);
    EXPECT_EQ(storedTag(s->tag(), Signoff::kClassName, "origin"), profile);
    EXPECT_EQ(s->signoffType(), SIGNOFF_resource_pool);
}

// A delegate who can stand for the member on no signoff is noted and passed over: the
// member named gets the signoff, and what the failed lookups stored does not stay behind.
TEST_F(DelegationTest, ADelegateThatCannotHoldTheSignoffLeavesItWithTheMemberNamed) {
    // dan is created without a membership, so there is nothing of dan's that a signoff could hold.
    const tag_t dan = control::create_user({.id = "dan"});
    ASSERT_NE(dan, tag_t{0});
    const struct {
        const char* label;
        tag_t delegate;
    } cases[] = {{"a user without a membership", dan}, {"an address list", list}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each pass replaces bob's delegate and stores a new signoff, because the previous one has
        // already moved to bob.
        setOutOfOffice("bob", c.delegate, kNow - kDay, kNow + kDay);
        Signoff* s = storedSignoff(member(annChecker), nullptr, tasks["select"], SIGNOFF_from_adhoc);

        ASSERT_TRUE(s->delegate(member(bobChecker)).ok());
        // The delegation succeeded in the end, so a caller must not find leftover errors from the
        // lookup for the delegate.
        EXPECT_TRUE(control::error_codes().empty()) << testing::PrintToString(control::error_codes());
        EXPECT_EQ(storedMember(s->tag()), bobChecker);
        EXPECT_EQ(storedInt(s->tag(), Signoff::kClassName, "originated_from"), SIGNOFF_from_adhoc);
    }
}

TEST_F(DelegationTest, DelegatingLeavesThePrivilegeAsItWas) {
    // Membership in this group with this role is what makes root a system administrator here; the
    // loop checks that before it relies on it.
    ASSERT_NE(control::create_group("dba"), tag_t{0});
    ASSERT_NE(control::create_role("DBA"), tag_t{0});
    ASSERT_NE(control::create_user({.id = "root"}), tag_t{0});
    ASSERT_NE(control::add_member("root", "dba", "DBA", true), tag_t{0});
    // Both kinds of user are tried with and without the bypass privilege, since delegate() must
    // neither leave a privilege behind nor take away one that the caller already held.
    const struct {
        const char* login;
        bool heldBefore;
    } cases[] = {{"ann", false}, {"ann", true}, {"root", false}, {"root", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.login) + (c.heldBefore ? " holding the privilege" : ""));
        ASSERT_EQ(control::log_in_as(c.login), 0);
        ASSERT_EQ(loginUser::isSystemAdministrator(), std::string(c.login) == "root");
        Signoff* s = storedSignoff(member(bobChecker));
        if (c.heldBefore) {
            ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
        }
        ASSERT_TRUE(s->delegate(member(catApprover)).ok());
        EXPECT_EQ(storedMember(s->tag()), catApprover);
        // Starts as the opposite of the expected answer, so a call that succeeds without writing
        // its result cannot pass. Other tests here use the same device.
        bool held = !c.heldBefore;
        ASSERT_EQ(loginUser::isByPassPrivilege(&held), 0);
        EXPECT_EQ(held, c.heldBefore);
        // Gives the privilege back before the next row, which may expect to start without it, as
        // the root row after ann's does.
        if (c.heldBefore) {
            ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
        }
    }

    // The administrator's privilege step failing ends the delegation before it starts.
    ASSERT_EQ(control::log_in_as("root"), 0);
    Signoff* s = storedSignoff(member(bobChecker));
    // Fails the next privilege grant once. The administrator's delegation then returns the
    // injected code without EPM_delegation_failed, and bob keeps the signoff.
    control::fail_next_calls("grant_bypass", 1, kInjected);
    EXPECT_FALSE(s->delegate(member(catApprover)).ok());
    EXPECT_EQ(control::error_codes(), std::vector<int>{kInjected});
    EXPECT_EQ(storedMember(s->tag()), bobChecker);
}

// getGroupMemberFromUser() picks the user's membership that matches the group and role of the
// signoff's pool, where 0 in the pool stands for any. Without a match, or without a pool, it takes
// the user's first membership, bobChecker here. A signoff of pool origin gets no such fallback:
// the result is null, and the call still succeeds.
TEST_F(DelegationTest, TheMembershipThatFitsTheSignoffsPool) {
    const tag_t build = control::create_group("Build");
    // bob gets no membership in this group, so a pool on it fits none of his.
    const tag_t test = control::create_group("Test");
    // A second Checker membership outside Design. It makes the group-only row meaningful, because
    // the pool on Build must pass over bob's Design memberships.
    const tag_t bobBuild = control::add_member("bob", "Build", "Checker");
    const struct {
        const char* label;
        int originType;
        ResourcePool* onPool;
        tag_t expected;
    } cases[] = {
        {"group and role", SIGNOFF_from_profile, pool(design, approver), bobApprover},
        {"group only", SIGNOFF_from_profile, pool(build, 0), bobBuild},
        {"role only", SIGNOFF_from_profile, pool(0, approver), bobApprover},
        {"nothing fits", SIGNOFF_from_profile, pool(test, 0), bobChecker},
        {"member signoff", SIGNOFF_from_profile, nullptr, bobChecker},
        {"ad hoc", SIGNOFF_from_adhoc, nullptr, bobChecker},
        {"pool origin", SIGNOFF_from_resource_pool, pool(test, 0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The member signoffs are held by cat as Approver, yet bobChecker is expected for bob: the
        // role of the present holder does not steer the choice.
        Signoff* s = c.onPool != nullptr ? storedSignoff(nullptr, c.onPool, 0, c.originType)
                                         : storedSignoff(member(catApprover), nullptr, 0, c.originType);
        // A pointer that is not null and points to no object. The pool-origin row can pass only if
        // the call itself writes null.
        GroupMember* found = reinterpret_cast<GroupMember*>(1);
        ASSERT_TRUE(s->getGroupMemberFromUser(users["bob"], found).ok());
        EXPECT_EQ(found != nullptr ? found->tag() : tag_t{0}, c.expected);
    }
}

// ---- out of office ----

TEST_F(DelegationTest, TheOutOfOfficeWindow) {
    const struct {
        const char* label;
        bool withDelegate;
        std::time_t start;
        std::time_t end;
        bool away;
    } cases[] = {
        {"inside both", true, kNow - kDay, kNow + kDay, true},
        {"before the start", true, kNow + kDay, kNow + 2 * kDay, false},
        {"after the end", true, kNow - 2 * kDay, kNow - kDay, false},
        {"start only, passed", true, kNow - kDay, 0, true},
        {"start only, ahead", true, kNow + kDay, 0, false},
        {"end only, ahead", true, 0, kNow + kDay, true},
        {"end only, passed", true, 0, kNow - kDay, false},
        {"neither date", true, 0, 0, false},
        {"no delegate", false, kNow - kDay, kNow + kDay, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        setOutOfOffice("bob", c.withDelegate ? users["cat"] : 0, c.start, c.end);
        POMObject* object = nullptr;
        ASSERT_TRUE(Tag(users["bob"]).object("User", &object).ok());
        UserInbox* inbox = nullptr;
        ASSERT_TRUE(dynamic_cast<User*>(object)->userInbox(inbox, false).ok());
        // The inbox is used through its pointer below, so a null one has to end the test here,
        // even when the call reported success.
        ASSERT_NE(inbox, nullptr);
        bool away = !c.away;
        EXPECT_TRUE(inbox->outOfOffice(away).ok());
        EXPECT_EQ(away, c.away);
        bool found = !c.away;
        // Neither the expected user nor 0, so the rows where bob is present also prove that
        // delegatee() clears the result.
        tag_t delegate = 99;
        // Asks the same question through the task. It takes bob's membership and answers with a
        // user, and must agree with the inbox on every row.
        ASSERT_TRUE(taskObject(tasks["select"])->delegatee(bobChecker, found, delegate).ok());
        EXPECT_EQ(found, c.away);
        EXPECT_EQ(delegate, c.away ? users["cat"] : tag_t{0});
    }
}

TEST_F(DelegationTest, ADelegateChainIsFollowedAndALoopIsNoDelegation) {
    EPMTask* task = taskObject(tasks["select"]);
    // The end date is 0, so these absences stay open and the whole chain is in force at kNow.
    setOutOfOffice("ann", users["bob"], kNow - kDay, 0);
    setOutOfOffice("bob", users["cat"], kNow - kDay, 0);
    bool away = false;
    tag_t delegate = 0;
    // The walk goes from ann to bob to cat. cat has no delegate yet, so cat is the answer and not
    // bob, the first step. A user tag is accepted here as well as a membership.
    ASSERT_TRUE(task->delegatee(users["ann"], away, delegate).ok());
    EXPECT_TRUE(away);
    EXPECT_EQ(delegate, users["cat"]);

    // cat hands back to bob: ann's chain ends at the first user met again, with the last
    // delegate before; bob's chain leads back to bob and delegates nothing.
    setOutOfOffice("cat", users["bob"], kNow - kDay, 0);
    // The walk is ann, bob, cat, then bob again, where it stops and keeps cat.
    ASSERT_TRUE(task->delegatee(users["ann"], away, delegate).ok());
    EXPECT_TRUE(away);
    EXPECT_EQ(delegate, users["cat"]);
    ASSERT_TRUE(task->delegatee(bobChecker, away, delegate).ok());
    EXPECT_FALSE(away);
    EXPECT_EQ(delegate, 0u);
    // A pool is never out of office.
    ASSERT_TRUE(task->delegatee(designPool->tag(), away, delegate).ok());
    EXPECT_FALSE(away);
}

// ---- surrogates ----

#if !WF_RELEASE9
TEST_F(DelegationTest, SurrogatesWhereTheOriginAllowsThem) {
    // A success does not mean that a surrogate was stored: for an address-list origin the call
    // succeeds, reports nothing and leaves the attribute at 0. A signoff held by a pool is refused
    // with an error.
    const struct {
        const char* label;
        bool onPool;
        int originType;
        bool ok;
        tag_t stored;
        std::vector<int> codes;
    } cases[] = {
        {"ad hoc", false, SIGNOFF_from_adhoc, true, catApprover, {}},
        {"profile, the member still in the group and role", false, SIGNOFF_from_profile, true, catApprover, {}},
        {"address list", false, SIGNOFF_from_address_list, true, 0, {}},
        {"pool", true, SIGNOFF_from_adhoc, false, 0, {EPM_internal_error}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Signoff* s = c.onPool ? storedSignoff(nullptr, designPool, tasks["select"], c.originType)
                              : storedSignoff(member(bobChecker), nullptr, tasks["select"], c.originType);
        // ann is responsible for the task and bob holds the member signoffs, so these rows look at
        // the signoff's surrogate apart from the task's.
        setResponsibleParty(tasks["select"], users["ann"]);
        control::reset_errors();
        EXPECT_EQ(s->setSurrogate(member(catApprover)).ok(), c.ok);
        EXPECT_EQ(control::error_codes(), c.codes);
        EXPECT_EQ(storedTag(s->tag(), Signoff::kClassName, "active_surrogate"), c.stored);
        // The lock must be released on the refused row too.
        EXPECT_FALSE(s->isLocked());
    }
}

TEST_F(DelegationTest, TheTaskFollowsTheSurrogateOfItsResponsibleParty) {
    Signoff* s = storedSignoff(member(bobChecker), nullptr, tasks["select"], SIGNOFF_from_adhoc);
    // The signoff's member is now also the responsible party of the task, which is what makes the
    // task take over the surrogate.
    setResponsibleParty(tasks["select"], users["bob"]);
    const auto taskSurrogate = [&] {
        // A start value that is no expected answer, so the 0 read after the release has to come
        // from the call.
        tag_t surrogate = 99;
        EXPECT_TRUE(taskObject(tasks["select"])->activeSurrogate(&surrogate).ok());
        return surrogate;
    };

    ASSERT_TRUE(s->setSurrogate(member(catApprover)).ok());
    // The signoff stores the surrogate as a membership, while the task stores the user behind it.
    EXPECT_EQ(taskSurrogate(), users["cat"]);
    EXPECT_EQ(storedTag(tasks["select"], EPMTask::kClassName, "active_surrogate"), users["cat"]);
    EXPECT_FALSE(taskObject(tasks["select"])->isLocked());

    // Releasing clears both sides; a surrogate left on the task would go on standing for bob
    // without a signoff to back it.
    ASSERT_TRUE(s->releaseSurrogate().ok());
    EXPECT_EQ(taskSurrogate(), 0u);
    EXPECT_EQ(storedTag(s->tag(), Signoff::kClassName, "active_surrogate"), 0u);
    EXPECT_TRUE(control::error_codes().empty());

    // Delegation hands the signoff on without its surrogate.
    ASSERT_TRUE(s->setSurrogate(member(catApprover)).ok());
    ASSERT_TRUE(s->delegate(member(annChecker)).ok());
    EXPECT_EQ(s->activeSurrogate(), nullptr);
}
#endif

// ---- the public interface ----

TEST_F(DelegationTest, SignoffsAreMadeForMembersAndPoolsOnly) {
    tag_t made = 99;
    ASSERT_EQ(CR_create_signoff(bobChecker, &made), 0);
    EXPECT_EQ(signoff(made)->signoffMemberTag(), bobChecker);
    ASSERT_EQ(CR_create_signoff(designPool->tag(), &made), 0);
    EXPECT_EQ(signoff(made)->signoffType(), SIGNOFF_resource_pool);
    // A user is not a membership, so the tag is refused. The output is set to 0 as well, and the
    // caller is not left with the signoff made just before.
    EXPECT_EQ(CR_create_signoff(users["bob"], &made), EPM_invalid_argument);
    EXPECT_EQ(made, 0u);

    Signoff* s = storedSignoff(member(bobChecker));
    ASSERT_EQ(CR_set_signoff_accessor(s->tag(), users["ann"]), 0);
    EXPECT_EQ(storedTag(s->tag(), Signoff::kClassName, "accessor"), users["ann"]);
}

TEST_F(DelegationTest, AMemberReviewsATaskOnceAndAPoolAnyNumberOfTimes) {
    storedSignoff(member(bobChecker), nullptr, tasks["select"]);
    // Stored without a task and then attached to the select step, so that the pool already reviews
    // this task when it is checked below.
    Signoff* second = storedSignoff(nullptr, designPool);
    setAttachments(tasks["select"], {{second->tag(), EPM_signoff_attachment}});

    EXPECT_EQ(CR_check_if_duplicate_reviewer(tasks["select"], catApprover), 0);
    EXPECT_EQ(CR_check_if_duplicate_reviewer(tasks["select"], designPool->tag()), 0);
    EXPECT_TRUE(control::error_codes().empty());
    // Checked last because it leaves a code on the stack, and the line above needs the stack
    // empty.
    EXPECT_EQ(CR_check_if_duplicate_reviewer(tasks["select"], bobChecker), EPM_duplicate_reviewer);
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_duplicate_reviewer});
}

TEST_F(DelegationTest, WhoMayActOnASignoff) {
    // The signoff names bob's Approver membership, so that group and role are what the logged-in
    // user is measured against.
    Signoff* bobs = storedSignoff(member(bobApprover));
    // An unset preference acts like "1". In the last row cat is allowed on bob's signoff: the
    // comparison looks at group and role, not at the user. In the lenient row for ann no
    // membership of hers has the Approver role, so the answer stays no.
    const struct {
        const char* setting;
        const char* login;
        const char* role;
        bool allowed;
    } cases[] = {
        // Strict: the current group and role; lenient: any membership with them.
        {nullptr, "bob", "Approver", true},
        {nullptr, "bob", "Checker", false},
        {"1", "bob", "Checker", false},
        {"0", "bob", "Checker", true},
        {"0", "ann", "Checker", false},
        {nullptr, "cat", "Approver", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.login) + "/" + c.role + " " + (c.setting != nullptr ? c.setting : "unset"));
        // The preference outlives a row. It has to be removed for the unset rows, or the last one
        // would still run with the "0" set before it.
        if (c.setting != nullptr)
            control::define_preference(control::kSiteLayer, "SIGNOFF_required_group_and_role", {c.setting});
        else
            control::undefine_preference(control::kSiteLayer, "SIGNOFF_required_group_and_role");
        ASSERT_EQ(control::log_in_as(c.login, "Design", c.role), 0);
        control::reset_errors();
        EPM_logical_t allowed = !c.allowed;
        // A user who may not act is a normal answer: the call returns 0, leaves the stack empty
        // and reports the refusal through the flag alone.
        EXPECT_EQ(CR_compare_role_and_group(bobs->tag(), &allowed), 0);
        EXPECT_EQ(allowed != 0, c.allowed);
        EXPECT_TRUE(control::error_codes().empty());
    }
}

TEST_F(DelegationTest, TheRunningStepOfAReviewLevel) {
    Signoff* s = storedSignoff(member(bobChecker), nullptr, tasks["select"]);
    tag_t running = 77;
    // With no step started the call succeeds and leaves the output untouched, so a caller has to
    // set a start value of its own to notice this case.
    ASSERT_EQ(EPM_ask_signoff_current_task(s->tag(), &running), 0);
    EXPECT_EQ(running, 77u);
    setState(tasks["select"], EPM_started);
    ASSERT_EQ(EPM_ask_signoff_current_task(s->tag(), &running), 0);
    EXPECT_EQ(running, tasks["select"]);
    // Once perform is started it is the answer, although select was started before it.
    setState(tasks["perform"], EPM_started);
    ASSERT_EQ(EPM_ask_signoff_current_task(s->tag(), &running), 0);
    EXPECT_EQ(running, tasks["perform"]);
    // This signoff was stored without a task, so there is no review level to look in, and that is
    // an error, not an empty answer.
    EXPECT_EQ(EPM_ask_signoff_current_task(storedSignoff(member(catApprover))->tag(), &running), EPM_internal_error);
}

TEST_F(DelegationTest, ReviewersAgainstSignoffProfiles) {
    ASSERT_NE(control::create_group("Sub.Design"), tag_t{0});
    ASSERT_NE(control::create_user({.id = "dan"}), tag_t{0});
    const tag_t danSubChecker = control::add_member("dan", "Sub.Design", "Checker", true);
    EPMTaskTemplate* t = writeTemplate("profiles");
    // Makes a profile on the template and returns its tag. A role or group of 0 leaves that side
    // open. The profile is saved and unlocked before the comparisons use it.
    const auto profileOf = [&](tag_t role, tag_t group, bool subGroups) {
        EPMSignoffProfile* made = nullptr;
        EXPECT_TRUE(EPMSignoffProfile::createInstance(t->tag(), role, group, subGroups, 1, -1, &made).ok());
        EXPECT_TRUE(made->save().ok());
        EXPECT_TRUE(made->unlock().ok());
        return made->tag();
    };
    const tag_t designApprover = profileOf(approver, design, false);
    const tag_t checkerOnly = profileOf(checker, 0, false);
    const tag_t designOnly = profileOf(0, design, false);
    const tag_t designTreeChecker = profileOf(checker, design, true);
    // The index counts from 0 and is -1 when nothing fits. bobChecker fits designOnly by group and
    // checkerOnly by role, and the earlier slot, 0, is taken. danSubChecker fits Design only
    // through the profile that includes sub-groups, at 1. An empty slot is skipped but still
    // counted, so designApprover behind it is also at 1.
    const struct {
        const char* label;
        tag_t reviewer;
        std::vector<tag_t> profiles;
        int index;
    } cases[] = {
        {"role and group win over an earlier role-only slot", bobApprover, {checkerOnly, designApprover}, 1},
        {"the first slot fitting by group or role alone", bobChecker, {designOnly, checkerOnly, designApprover}, 0},
        {"group only", catApprover, {checkerOnly, designOnly}, 1},
        {"a sub-group with ++", danSubChecker, {designOnly, designTreeChecker}, 1},
        {"a sub-group without ++", danSubChecker, {designApprover, designOnly}, -1},
        {"empty slots never match", bobApprover, {0, designApprover}, 1},
        {"a pool by its group", designPool->tag(), {checkerOnly, designOnly}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int index = 99;
        // Finding no slot is not an error: the call returns 0 for the -1 row too.
        EXPECT_EQ(EPM_compare_reviewer(c.reviewer, static_cast<int>(c.profiles.size()), c.profiles.data(), &index), 0);
        EXPECT_EQ(index, c.index);
    }
}

TEST_F(DelegationTest, DelegatingThroughThePublicInterface) {
    setOutOfOffice("bob", users["cat"], kNow - kDay, kNow + kDay);
    Signoff* s = storedSignoff(member(annChecker), nullptr, tasks["select"], SIGNOFF_from_adhoc);
    // The call names bob, but cat's membership ends up on the signoff: the public function honours
    // the out-of-office delegate just as delegate() does.
    ASSERT_EQ(CR_delegate_signoff(s->tag(), bobChecker, false), 0);
    EXPECT_EQ(storedTag(s->tag(), Signoff::kClassName, "group_member"), catApprover);

    setState(tasks["select"], EPM_started);
    ASSERT_TRUE(s->decision(SIGNOFF_approved).ok());
    control::reset_errors();
    EXPECT_EQ(CR_delegate_signoff(s->tag(), annChecker, false), EPM_signoff_decided);
    // The signoff is still decided, yet the code returned is about the tag: a user is no valid
    // target here, whatever the state of the signoff.
    EXPECT_EQ(CR_delegate_signoff(s->tag(), users["ann"], false), EPM_invalid_argument);
}

}  // namespace
