// The exported surrogate functions: adding and removing a surrogate with the release of
// what he claimed, the login user's claims on tasks and signoffs and their release, the
// transfer of check-outs that goes with them, and the user's inboxes at other sites. The
// earlier release has none of them.

#include <gtest/gtest.h>

#if !WF_RELEASE9

#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_out_of_office_itk.h"
#include "platform/control/clock.h"
#include "platform/control/control.h"
#include "platform/control/errors.h"
#include "platform/libadmin/group_member.h"
#include "platform/libcheckout/res.h"
#include "platform/libsysbase/sm.h"
#include "reader_session.h"
#include "user_inbox_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;

// The code an injected failure of a check-out transfer answers with. The call under test still
// returns 0, so this value shows up in no expectation.
constexpr int kInjected = 990331;

// The claims are set up through this session and read back through another one, so a change that
// was made on the loaded object but not saved does not pass. A task's surrogate is kept as a user,
// a signoff's as a group member, so the two are compared with different tags.
class SurrogateFunctionTest : public epm_test::UserInboxTest {
protected:
    // ann's process: two held tasks, and a review whose team is ann and dan; its targets
    // p1 to p3.
    void SetUp() override {
        UserInboxTest::SetUp();
        // A fatal assertion in the base only leaves the base's own function, so it has to be asked
        // for here before the templates are written.
        if (HasFatalFailure()) return;
        // The removal test gives bob an end date of 1 July 2024. With the clock fixed at 15 June
        // that date stays ahead, whenever the tests run.
        control::fix_clock(day(2024, 6, 15, 10));
        setAdhocSignoffs(true);
        EPMTaskTemplate* proc = writeTemplate("proc");
        for (const char* name : {"t1", "t2"})
            addRule(writeTemplate(name, proc->tag()), EPM_complete_action, "test-wait");
        const epm_test::ReviewTemplates level = reviewLevel(proc);
        // "$AUTO_COMPLETE" finishes the team step by itself, so the signoffs are already on
        // perform-signoffs, where signoffOf looks for them.
        addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"ann", "dan", "$AUTO_COMPLETE"});
        // The targets must exist before the process, which takes them as attachments at its
        // creation.
        for (const char* id : {"p1", "p2", "p3"})
            targets_.push_back(epm_test::stored_instance("Item", {{"object_name", id}, {"item_id", id}}));
        process_ = createProcess(proc, "process",
                                 {{targets_[0], EPM_target_attachment},
                                  {targets_[1], EPM_target_attachment},
                                  {targets_[2], EPM_target_attachment}});
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        // What creating the process recorded is dropped, so the exact comparisons of the error
        // stack see the tested call alone.
        control::reset_recorders();
        control::reset_errors();
    }
    void TearDown() override {
        // Faults and clock are put back before the base tears down, so a fault still armed cannot
        // strike its clean-up or the next test.
        control::clear_faults();
        control::reset_clock();
        epm_test::UserInboxTest::TearDown();
    }

    tag_t task(const char* name) const { return tasks_.at(name); }
    GroupMember* memberObject(const char* id) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(members[id]).object(&object).ok());
        return dynamic_cast<GroupMember*>(object);
    }
    // Finds the signoff by its group member among those of the perform step. ADD_FAILURE does not
    // end the test: the caller goes on with the tag 0.
    tag_t signoffOf(const char* id) {
        for (const tag_t held : signoffsOf(task("perform-signoffs")))
            if (signoff(held)->signoffMemberTag() == members.at(id)) return held;
        ADD_FAILURE() << "no signoff of " << id;
        return 0;
    }
    // Writes the surrogate straight onto the task, past the exported claim: nobody is asked for
    // acceptance and no check-out moves. The save is needed because the checks read from another
    // session, and the unlock because the functions under test lock the task themselves.
    void taskSurrogate(const char* name, tag_t surrogate) {
        EPMTask* t = loadTask(task(name));
        ASSERT_TRUE(t->lock(0).ok());
        ASSERT_TRUE(t->assignActiveSurrogate(surrogate).ok());
        ASSERT_TRUE(t->save().ok());
        ASSERT_TRUE(t->unlock().ok());
    }
    // The surrogates as stored, seen from another session.
    tag_t storedTaskSurrogate(const char* name) {
        return epm_test::as_reader([&] {
            tag_t surrogate = 0;
            EXPECT_TRUE(loadTask(task(name))->activeSurrogate(&surrogate).ok());
            return surrogate;
        });
    }
    tag_t storedSignoffSurrogate(tag_t held) {
        return epm_test::as_reader([&] {
            GroupMember* member = signoff(held)->activeSurrogate();
            return member != nullptr ? member->tag() : tag_t{0};
        });
    }
    tag_t holderOf(tag_t object) {
        tag_t user = 0;
        tag_t group = 0;
        EXPECT_EQ(RES_who_checked_object_out(object, &user, &group), 0);
        return user;
    }
    void checkedOutBy(tag_t object, const char* id) { control::set_checked_out(object, {users[id], 0, "", ""}); }

    // Copies the array and then frees it, so the caller's pointer must not be used afterwards. A
    // count of zero or less copies nothing, which also makes a null array harmless.
    static Tags handedOut(int n, tag_t* tags) {
        Tags out(tags, tags + (n > 0 ? n : 0));
        SM_free(tags);
        return out;
    }

    Tags targets_;
    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
};

// ---- removing a surrogate ----

TEST_F(SurrogateFunctionTest, ARemovedSurrogateLosesWhatHeClaimedForTheUser) {
    ASSERT_EQ(EPM_set_surrogate_user(ann_, users["bob"], date_s{}, day(2024, 7, 1)), 0);
    ASSERT_EQ(EPM_set_surrogate_user(ann_, users["cat"], date_s{}, date_s{}), 0);
    taskSurrogate("t1", users["bob"]);
    taskSurrogate("t2", users["cat"]);
    ASSERT_TRUE(signoff(signoffOf("ann"))->setSurrogate(memberObject("bob")).ok());
    // The counterexample: cat is ann's surrogate, but this signoff is dan's, so it has to outlast
    // both removals.
    ASSERT_TRUE(signoff(signoffOf("dan"))->setSurrogate(memberObject("cat")).ok());

    // Junk in both outputs, so the 0 and the null below show that the call wrote them itself.
    int n = 9;
    tag_t* list = reinterpret_cast<tag_t*>(0x1);
    ASSERT_EQ(EPM_remove_surrogate_user(ann_, users["bob"], &n, &list), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(storedTaskSurrogate("t1"), tag_t{0});
    // Removing bob releases bob's claims and leaves those of ann's other surrogate.
    EXPECT_EQ(storedTaskSurrogate("t2"), users["cat"]);
    EXPECT_EQ(storedSignoffSurrogate(signoffOf("ann")), tag_t{0});

    // The kept enquiries look for the second surrogate the second time. dan's signoff is
    // no claim of ann's surrogate.
    ASSERT_TRUE(signoff(signoffOf("ann"))->setSurrogate(memberObject("cat")).ok());
    ASSERT_EQ(EPM_remove_surrogate_user(ann_, users["cat"], &n, &list), 0);
    EXPECT_EQ(storedTaskSurrogate("t2"), tag_t{0});
    EXPECT_EQ(storedSignoffSurrogate(signoffOf("ann")), tag_t{0});
    EXPECT_EQ(storedSignoffSurrogate(signoffOf("dan")), members["cat"]);

    // Somebody who is no surrogate is refused, and nobody's claims change.
    taskSurrogate("t1", users["dan"]);
    control::reset_errors();
    // t1 names dan as its surrogate, but ann never appointed him. The refusal comes from ann's
    // surrogates, not from the claims found on her tasks.
    EXPECT_EQ(EPM_remove_surrogate_user(ann_, users["dan"], &n, &list), EPM_internal_error);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(storedTaskSurrogate("t1"), users["dan"]);
}

// ---- claims ----

TEST_F(SurrogateFunctionTest, AClaimOnATaskWithTheOwnersCheckOuts) {
    // p1 is held by the task's owner and p2 by an outsider, so a claim that moved every check-out
    // of the targets would show on p2.
    checkedOutBy(targets_[0], "ann");
    checkedOutBy(targets_[1], "cat");
    logInAs("bob");
    // ann does not accept bob yet: refused, nothing changes.
    int n = -1;
    tag_t* exceptions = nullptr;
    EXPECT_EQ(EPM_claim_as_surrogate(task("t1"), true, &n, &exceptions), EPM_surrogate_not_accepted);
    EXPECT_EQ(stack(), (std::vector<std::pair<int, int>>{{EPM_surrogate_not_accepted, 3}}));
    EXPECT_EQ(storedTaskSurrogate("t1"), tag_t{0});
    EXPECT_EQ(holderOf(targets_[0]), ann_);

    // Acceptance belongs to the owner, not to the claimant: the same call by bob that was just
    // refused now succeeds.
    control::set_valid_surrogate(ann_, true);
    ASSERT_EQ(EPM_claim_as_surrogate(task("t1"), true, &n, &exceptions), 0);
    EXPECT_EQ(handedOut(n, exceptions), Tags{});
    EXPECT_EQ(storedTaskSurrogate("t1"), users["bob"]);
    EXPECT_FALSE(loadTask(task("t1"))->isLocked());
    EXPECT_EQ(holderOf(targets_[0]), users["bob"]);
    EXPECT_EQ(holderOf(targets_[1]), users["cat"]);

    // Only the owner or the surrogate gives the claim up.
    logInAs("cat");
    control::reset_errors();
    EXPECT_EQ(EPM_release_claim(task("t1"), true, &n, &exceptions), EPM_surrogate_not_accepted);
    EXPECT_EQ(stack(), (std::vector<std::pair<int, int>>{{EPM_surrogate_not_accepted, 2}}));
    EXPECT_EQ(storedTaskSurrogate("t1"), users["bob"]);
    logInAs("bob");
    // The release runs the transfer backwards: p1 goes from bob to ann again, while the claim on
    // the task is cleared.
    ASSERT_EQ(EPM_release_claim(task("t1"), true, &n, &exceptions), 0);
    EXPECT_EQ(storedTaskSurrogate("t1"), tag_t{0});
    EXPECT_EQ(holderOf(targets_[0]), ann_);
    // Nothing claimed: nothing to give up, and nothing moves.
    checkedOutBy(targets_[2], "bob");
    ASSERT_EQ(EPM_release_claim(task("t1"), true, &n, &exceptions), 0);
    // bob is logged in and holds p3. A release that moved check-outs without first looking for a
    // claim would have handed p3 to ann.
    EXPECT_EQ(holderOf(targets_[2]), users["bob"]);
}

TEST_F(SurrogateFunctionTest, APoolsTaskIsNobodysToClaim) {
    ASSERT_EQ(EPM_assign_responsible_party(task("t1"), pool(eng, designer)), 0);
    logInAs("bob");
    control::reset_errors();
    int n = -1;
    tag_t* exceptions = nullptr;
    EXPECT_EQ(EPM_claim_as_surrogate(task("t1"), true, &n, &exceptions), EPM_claim_of_pool_task);
    // Unlike the refusal for a missing acceptance, this one is told by the return code alone and
    // leaves the error stack empty.
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_EQ(storedTaskSurrogate("t1"), tag_t{0});
    // Nobody logged in claims nothing either.
    control::set_login({});
    // t2 was not given to the pool, so the pool's refusal cannot be what answers here.
    EXPECT_EQ(EPM_claim_as_surrogate(task("t2"), false, &n, &exceptions), EPM_internal_error);
    EXPECT_EQ(EPM_release_claim(task("t2"), false, &n, &exceptions), EPM_internal_error);
}

// The same two functions take a signoff's tag in place of a task's. The signoff then records bob's
// group member, while the check-out goes to bob the user.
TEST_F(SurrogateFunctionTest, AClaimOnASignoff) {
    control::set_valid_surrogate(ann_, true);
    checkedOutBy(targets_[0], "ann");
    logInAs("bob");
    const tag_t held = signoffOf("ann");
    int n = -1;
    tag_t* exceptions = nullptr;
    ASSERT_EQ(EPM_claim_as_surrogate(held, true, &n, &exceptions), 0);
    EXPECT_EQ(storedSignoffSurrogate(held), members["bob"]);
    EXPECT_EQ(holderOf(targets_[0]), users["bob"]);
    // dan does not accept bob.
    EXPECT_EQ(EPM_claim_as_surrogate(signoffOf("dan"), false, &n, &exceptions), EPM_surrogate_not_accepted);
    EXPECT_EQ(storedSignoffSurrogate(signoffOf("dan")), tag_t{0});

    ASSERT_EQ(EPM_release_claim(held, true, &n, &exceptions), 0);
    EXPECT_EQ(storedSignoffSurrogate(held), tag_t{0});
    EXPECT_EQ(holderOf(targets_[0]), ann_);
}

// ---- check-outs ----

TEST_F(SurrogateFunctionTest, CheckOutsGoToTheResponsiblePartyAndFailuresAreListed) {
    checkedOutBy(targets_[0], "bob");
    checkedOutBy(targets_[1], "cat");
    checkedOutBy(targets_[2], "bob");
    // The transfer below names 0 as the receiver, so the check-outs go to the task's responsible
    // party, who is now dan.
    ASSERT_EQ(EPM_assign_responsible_party(task("t1"), users["dan"]), 0);
    // The second transfer fails; the first and the rest still go.
    control::fail_calls_after("RES_transfer_checkout", 1, 1, kInjected);
    int n = -1;
    tag_t* exceptions = nullptr;
    ASSERT_EQ(EPM_transfer_checkouts(task("t1"), users["bob"], 0, &n, &exceptions), 0);
    // p2 is cat's and causes no transfer, so the calls are p1, which goes through, and p3, which
    // fails. The list therefore holds p3, and p3 stays with bob.
    EXPECT_EQ(handedOut(n, exceptions), Tags{targets_[2]});
    EXPECT_EQ(holderOf(targets_[0]), users["dan"]);
    EXPECT_EQ(holderOf(targets_[1]), users["cat"]);
    EXPECT_EQ(holderOf(targets_[2]), users["bob"]);
    // A failed transfer leaves neither a return code nor an entry on the error stack. A caller
    // learns of it from the list alone.
    EXPECT_TRUE(control::error_codes().empty());
}

// ---- inboxes at other sites ----

TEST_F(SurrogateFunctionTest, TheInboxesAtOtherSites) {
    const tag_t north = control::create_site(1, "north");
    tag_t south = control::create_site(2, "south");
    control::register_remote_site(1, "guid-north", "north");
    control::register_remote_site(2, "guid-south", "south");
    control::set_remote_inbox("guid-north", "ann-at-north", 5);
    control::set_remote_inbox("guid-south", "ann-at-south", 0);
    // Cleared so that the lines searched for below can only come from the calls that follow.
    control::clear_system_log();
    Tags sites{north, south};
    ASSERT_EQ(EPM_set_subscribed_remote_inboxes(ann_, 2, sites.data()), 0);
    EXPECT_NE(control::system_log().find("Entered EPM_set_subscribed_remote_inboxes + 2\n"), std::string::npos);
    int n = -1;
    tag_t* found = nullptr;
    ASSERT_EQ(EPM_ask_subscribed_remote_inboxes(ann_, &n, &found), 0);
    EXPECT_EQ(handedOut(n, found), sites);
    tag_t link = 0;
    ASSERT_EQ(EPM_ask_remote_inbox(ann_, south, &link), 0);
    EXPECT_NE(link, tag_t{0});
    const std::string foundLine = "Exiting EPM_ask_remote_inbox with valid remote_inbox " + std::to_string(link);
    EXPECT_NE(control::system_log().find(foundLine), std::string::npos);

    // Again with one site: the links are replaced, not added to.
    ASSERT_EQ(EPM_set_subscribed_remote_inboxes(ann_, 1, &south), 0);
    ASSERT_EQ(EPM_ask_subscribed_remote_inboxes(ann_, &n, &found), 0);
    EXPECT_EQ(handedOut(n, found), Tags{south});
    // A site without a link is no error: the code is 0 and the output is set to 0, although it
    // still held the link to south.
    ASSERT_EQ(EPM_ask_remote_inbox(ann_, north, &link), 0);
    EXPECT_EQ(link, tag_t{0});

    // A count of 0 takes all links off, and the array may then be null.
    ASSERT_EQ(EPM_set_subscribed_remote_inboxes(ann_, 0, nullptr), 0);
    ASSERT_EQ(EPM_ask_subscribed_remote_inboxes(ann_, &n, &found), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(found, nullptr);
    // The setter has to leave the user's inbox unlocked, even after the call that emptied the
    // list.
    EXPECT_FALSE(userInboxOf(ann_)->isLocked());
    EXPECT_NE(control::system_log().find("Exiting EPM_ask_subscribed_remote_inboxes with count 0\n"),
              std::string::npos);
}

}  // namespace

#endif
