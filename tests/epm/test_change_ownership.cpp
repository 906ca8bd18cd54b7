// "EPM-change-ownership": the targets pass to the first reviewer or to the responsible
// party, where the login user may write and change them; the bypass privilege is taken
// only for the change and only when the login does not hold it. One expectation for both
// libraries.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "handler_message.h"
#include "platform/control/faults.h"
#include "platform/libadmin/sa.h"
#include "platform/libobjstore/am.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"
#include "review_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

// An error code of the test's own, so the failed-save row can recognise it by number in the
// deferred text ": error 919004 in ".
constexpr int kInjected = 919004;

// Reads the session's actual state instead of trusting the handler's result, so a run that leaves
// the privilege taken, or drops one the caller held, shows up.
bool bypass_held() {
    bool held = false;
    EXPECT_EQ(loginUser::isByPassPrivilege(&held), 0);
    return held;
}

class ChangeOwnershipTest : public ReviewTest {
protected:
    // proc (root) - review (select-signoff-team, perform-signoffs); the handler runs on
    // the team step, whose reviewers and responsible party the cases set.
    void SetUp() override {
        ReviewTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the lines below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        users["eve"] = control::create_user({"eve", "eve"});
        members["eve"] = control::add_member("eve", "ops", "clerk", true);
        ASSERT_EQ(SA_find_group("ops", &ops), 0);
        proc_ = writeTemplate("proc");
        level_ = reviewLevel(proc_);
        profile_ = wantDesigners(level_.select, 1);
        control::reset_errors();
    }
    void TearDown() override {
        // A fatal assertion can leave a case with faults armed and the bypass held. Both are
        // cleared before the base TearDown, whose own calls could otherwise fail.
        control::clear_faults();
        (void)ITK_set_bypass(0);
        ReviewTest::TearDown();
    }

    // A stored item of eve and ops.
    tag_t target(const char* stem) {
        // The counter is shared by all calls and never reset, so names stay distinct across the
        // rows: the first row gets "t1-1" and "t2-2", the second "t1-3" and "t2-4".
        static int next = 0;
        const tag_t made = item((std::string(stem) + "-" + std::to_string(++next)).c_str());
        setOwner(made, users["eve"], ops);
        return made;
    }
    static void setOwner(tag_t object, tag_t owner, tag_t group) {
        // The object is refreshed for modification before the change, and refreshed back after the
        // save so that no lock of the test's stands in the handler's way.
        EXPECT_EQ(AOM_refresh(object, 1), 0);
        EXPECT_EQ(AOM_set_ownership(object, owner, group), 0);
        EXPECT_EQ(AOM_save(object), 0);
        EXPECT_EQ(AOM_refresh(object, 0), 0);
    }
    // The login may no longer change the object.
    static void refuseChange(tag_t object) {
        // Call this only after the owner has been set, because setOwner has to change the object
        // itself.
        tag_t world = 0;
        ASSERT_EQ(AM_find_named_tag("World", &world), 0);
        ASSERT_EQ(AM_revoke_privilege(object, world, AM_change_priv), 0);
        ASSERT_EQ(AM_save_acl(object), 0);
    }
    // Owner first, group second, the same order as the pairs in the table's expectations.
    static std::pair<tag_t, tag_t> ownership(tag_t object) {
        std::pair<tag_t, tag_t> read;
        EXPECT_EQ(AOM_ask_owner(object, &read.first), 0);
        EXPECT_EQ(AOM_ask_group(object, &read.second), 0);
        return read;
    }

    EPMTaskTemplate* proc_ = nullptr;
    ReviewTemplates level_;
    tag_t profile_ = 0;
    tag_t ops = 0;
};

TEST_F(ChangeOwnershipTest, HandsTheTargetsToTheReviewerOrTheResponsibleParty) {
    const std::string label = "EPM-change-ownership(proc:select-signoff-team.Complete)(0)";
    // Each value names the one thing in which a row's preparation differs from kPlain; the loop
    // below tests for it at the step concerned.
    enum Setup { kPlain, kNoReviewer, kAlreadyNew, kSecondRefused, kBypassHeld, kNoTargets, kSecondSaveFails };
    struct Case {
        const char* what;
        std::vector<const char*> arguments;
        Setup setup;
        int result;
        // Who owns each of the two targets afterwards ("" for both untouched).
        std::vector<std::pair<const char*, const char*>> after;
        // Only beginnings are given, since the full text goes on after them; an empty list means
        // that no step failure may be stored.
        std::vector<std::string> deferred = {};  // second texts of the 22100s
        const char* logged = nullptr;
    };
    const Case cases[] = {
        {"reviewer, any case", {"-owner=Reviewer"}, kPlain, 0, {{"bob", "eng"}, {"bob", "eng"}}},
        {"responsible party and its login group", {"-owner=RESPONSIBLE_PARTY"}, kPlain, 0,
         {{"carl", "ops"}, {"carl", "ops"}}},
        {"a later valid kind replaces", {"-owner=reviewer", "-owner=responsible_party"}, kPlain, 0,
         {{"carl", "ops"}, {"carl", "ops"}}},
        {"another kind is no kind", {"-owner=owner"}, kPlain, kHandlerRunFailed, {{"eve", "ops"}, {"eve", "ops"}},
         {": -owner=: not yet implemented"}, "invalid argument: owner\n"},
        {"no kind names the missing argument", {}, kPlain, kHandlerRunFailed, {{"eve", "ops"}, {"eve", "ops"}},
         {": -owner=: not yet implemented"}, "(0): -owner=: not yet implemented\n"},
        {"no reviewer changes nothing", {"-owner=reviewer"}, kNoReviewer, 0, {{"eve", "ops"}, {"eve", "ops"}}},
        // No privilege is asked for: a grant that would fail is never made.
        {"already the new owner", {"-owner=responsible_party"}, kAlreadyNew, 0, {{"carl", "ops"}, {"carl", "ops"}}},
        {"a refused change is passed over", {"-owner=reviewer"}, kSecondRefused, 0, {{"bob", "eng"}, {"eve", "ops"}}},
        // The caller's privilege grants every check; it is neither granted nor given back.
        {"bypass held before", {"-owner=reviewer"}, kBypassHeld, 0, {{"bob", "eng"}, {"bob", "eng"}}},
        {"no targets", {"-owner=reviewer"}, kNoTargets, 0, {}},
        // The first target keeps its new owner; the second is left as it was.
        {"a failed change ends the run", {"-owner=reviewer"}, kSecondSaveFails, kHandlerRunFailed,
         {{"bob", "eng"}, {"eve", "ops"}}, {": error 919004 in "}},
    };
    const std::map<std::string, tag_t> groups = {{"eng", eng}, {"ops", ops}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<tag_t> targets;
        if (c.setup != kNoTargets) targets = {target("t1"), target("t2")};
        if (c.setup == kAlreadyNew) {
            for (const tag_t t : targets) setOwner(t, users["carl"], ops);
        }
        // Only the second target is refused, so the first shows that the run still changes what it
        // may. With the bypass held, the same refusal must not stop the change.
        if (c.setup == kSecondRefused || c.setup == kBypassHeld) refuseChange(targets[1]);
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t t : targets) attachments.emplace_back(t, EPM_target_attachment);
        const tag_t process = createProcess(proc_, "process", attachments);
        ASSERT_NE(process, tag_t{0});
        const tag_t team = tasksOf(process).at("select-signoff-team");
        // The responsible party is assigned in every row, so the row without a reviewer also
        // proves that carl does not step in for one.
        if (c.setup != kNoReviewer) {
            tag_t signoff = 0;
            ASSERT_EQ(EPM_create_profile_signoff(team, members["bob"], profile_, &signoff), 0);
        }
        ASSERT_EQ(EPM_assign_responsible_party(team, users["carl"]), 0);
        if (c.setup == kBypassHeld) {
            ASSERT_EQ(ITK_set_bypass(1), 0);
        }
        // Armed after the test has taken its own bypass, so the faults await the run alone: a
        // needless grant or revoke would meet an injected error.
        if (c.setup == kAlreadyNew || c.setup == kBypassHeld) {
            control::fail_next_calls("grant_bypass", 1, kInjected);
            control::fail_next_calls("revoke_bypass", 1, kInjected);
        }
        // Two saves per changed target.
        if (c.setup == kSecondSaveFails) control::fail_calls_after("save", 2, 1, kInjected);
        // The checks below read the whole error stack, so it must hold nothing from the
        // preparation.
        control::reset_errors();

        Arguments arguments(c.arguments);
        const HandlerRun run = run_action_handler("EPM-change-ownership",
                                                  action_message(team, EPM_complete_action, arguments.get()));
        // Where the handler rightly makes no grant or revoke, those faults are still armed, and
        // they must not reach the calls that check and clean up.
        control::clear_faults();
        EXPECT_EQ(run.result, c.result);
        // Checked before the bypass is dropped on the next line, which lets the following row
        // start without it.
        EXPECT_EQ(bypass_held(), c.setup == kBypassHeld);
        (void)ITK_set_bypass(0);
        for (std::size_t i = 0; i < c.after.size(); ++i) {
            EXPECT_EQ(ownership(targets[i]), std::make_pair(users[c.after[i].first], groups.at(c.after[i].second)))
                << "target " << i;
        }
        std::vector<std::string> deferred;
        for (const auto& entry : control::error_stack()) {
            if (entry.code != kHandlerStepFailed) continue;
            EXPECT_EQ(entry.texts.at(0), label);
            // The text is cut to the length of the expected beginning, 18 characters for ": error
            // 919004 in ". Where none is expected it is cut to nothing but still added, so an
            // unexpected failure makes the lists differ in size.
            deferred.push_back(entry.texts.at(1).substr(0, c.deferred.empty() ? 0 : c.deferred[0].size()));
        }
        EXPECT_EQ(deferred, c.deferred);
        if (c.result != 0) {
            // The run's summary error must lie on top of the step failures, as the last code
            // stored.
            EXPECT_EQ(control::error_codes().back(), kHandlerRunFailed);
        } else {
            EXPECT_EQ(run.stack, Stack{});
        }
        if (c.logged != nullptr) {
            EXPECT_NE(run.log.find(c.logged), std::string::npos) << run.log;
        }
    }
}

}  // namespace
