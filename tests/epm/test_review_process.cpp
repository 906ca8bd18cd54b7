// A review running in its process: a team chosen by the template's ad-hoc settings,
// approvals counted against the quorum up to the completion of the process, a rejection,
// a delegation on record and an absent reviewer; the perform-signoff step holding its
// team's signoffs; the checks before a review step completes; and the team of a route.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "epm/include/epmjob.h"
#include "review_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;
using Codes = std::vector<int>;

// The restart of a task after an undo, which the undo transition asks for.
struct Restart : EPMTask {
    static int of(EPMTask* task) {
        int (EPMTask::*restart)() = &Restart::reInitialize;
        return (task->*restart)();
    }
};

class ReviewProcessTest : public epm_test::ReviewTest {
protected:
    // proc - review (select-signoff-team, perform-signoffs).
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        setAdhocSignoffs(true);
        proc_ = writeTemplate("proc");
        level_ = reviewLevel(proc_);
        control::reset_errors();
    }

    // A process whose team step has the ad-hoc settings given (none: no settings).
    void run(const std::vector<std::string>& settings = {"bob", "cat", "$AUTO_COMPLETE", "-quorum=2"}) {
        if (!settings.empty()) addHandler(level_.select, EPM_start_action, "adhoc-signoffs", settings);
        process_ = createProcess(proc_);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
    }

    tag_t task(const char* name) const { return tasks_.at(name); }
    int state(const char* name) const { return loadTask(task(name))->getState(); }
    tag_t select() const { return task("select-signoff-team"); }
    tag_t perform() const { return task("perform-signoffs"); }

    // The signoff of a reviewer on the team step.
    tag_t signoffOf(const char* user) {
        for (const tag_t held : signoffsOf(select())) {
            if (signoff(held)->signoffMemberTag() == members.at(user)) return held;
        }
        ADD_FAILURE() << "no signoff of " << user;
        return 0;
    }

    // The significant lines of the audit file, as the readers of signoffs get them.
    std::vector<std::string> filtered() {
        std::vector<std::string> lines;
        const status_t read =
            EPMJob::filterAuditFile(loadJob(process_)->auditFile(), &lines, [](void* to, const char* line) {
                static_cast<std::vector<std::string>*>(to)->emplace_back(line);
            });
        EXPECT_TRUE(read.ok());
        return lines;
    }

    EPMTaskTemplate* proc_ = nullptr;
    epm_test::ReviewTemplates level_;
    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
};

// ---- the review from creation to completion ----

TEST_F(ReviewProcessTest, ApprovalsCompleteTheReviewOnItsQuorum) {
    run();
    // The team is complete and its signoffs wait on the running perform step.
    EXPECT_EQ(state("select-signoff-team"), EPM_completed);
    EXPECT_EQ(state("perform-signoffs"), EPM_started);
    EXPECT_EQ(reviewersOf(select()), (Tags{members["bob"], members["cat"]}));
    EXPECT_EQ(signoffsOf(perform()), signoffsOf(select()));
    int quorum = 0;
    ASSERT_TRUE(loadTask(perform())->signoffQuorum(&quorum, nullptr).ok());
#if WF_RELEASE9
    // The earlier release reads no quorum from the settings: the template's 0 asks for
    // every approval, which comes to the same here.
    EXPECT_EQ(quorum, 0);
#else
    EXPECT_EQ(quorum, 2);
#endif
    EXPECT_TRUE(control::error_codes().empty());

    ASSERT_TRUE(decide(perform(), signoffOf("bob"), SIGNOFF_approved).ok());
    EXPECT_EQ(state("perform-signoffs"), EPM_started);
    ASSERT_TRUE(decide(perform(), signoffOf("cat"), SIGNOFF_approved).ok());
    EXPECT_EQ(state("perform-signoffs"), EPM_completed);
    EXPECT_EQ(state("review"), EPM_completed);
    EXPECT_EQ(state("proc"), EPM_completed);
    EXPECT_TRUE(control::error_codes().empty());

    // Both approvals are on record, and the readers of the file get them with the
    // step's name left out.
    const std::vector<std::string> lines = auditLines(process_);
    const auto approval = [](const std::string& line) { return line.starts_with("Approve          perform-signoffs"); };
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), approval), 2);
    const std::vector<std::string> passed = filtered();
    const std::string blankTask = "Approve" + std::string(10, ' ') + std::string(26, ' ');
    EXPECT_EQ(std::count_if(passed.begin(), passed.end(),
                            [&](const std::string& line) { return line.starts_with(blankTask); }),
              2);
}

TEST_F(ReviewProcessTest, ARejectionLeavesTheReviewUndecided) {
    run();
    ASSERT_TRUE(decide(perform(), signoffOf("bob"), SIGNOFF_rejected).ok());
    ASSERT_TRUE(decide(perform(), signoffOf("cat"), SIGNOFF_approved).ok());
    EXPECT_EQ(state("perform-signoffs"), EPM_started);
    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(perform(), EPM_complete_action, ""), EPM_signoffs_not_decided);
    EXPECT_EQ(state("perform-signoffs"), EPM_started);
}

TEST_F(ReviewProcessTest, ADelegationToAPoolIsOnRecord) {
    run();
    const tag_t designers = pool(eng, designer);
    control::reset_errors();
    ASSERT_EQ(CR_delegate_signoff(signoffOf("bob"), designers, true), 0);
    EXPECT_EQ(reviewersOf(perform()), (Tags{designers, members["cat"]}));
    // On record on the team step, with who had the signoff.
    EXPECT_EQ(auditRecords(process_).back(), "Assign Approver");
    const std::string comment = loadTask(select())->getActionComment();
    EXPECT_EQ(comment.find("Level: review\nObject: bob (bob) - eng/designer\nAssigned to: "), 0u) << comment;
    EXPECT_TRUE(comment.ends_with("\nDelegated")) << comment;
    // The pool's signoff counts like any other.
    ASSERT_TRUE(decide(perform(), signoffsOf(perform())[0], SIGNOFF_approved).ok());
    ASSERT_TRUE(decide(perform(), signoffOf("cat"), SIGNOFF_approved).ok());
    EXPECT_EQ(state("proc"), EPM_completed);
}

TEST_F(ReviewProcessTest, AnAbsentReviewersSignoffGoesToTheDelegate) {
    control::fix_clock(1'700'000'000);
    epm_test::set_out_of_office(users["bob"], users["dan"], 1'600'000'000, 0);
    run();
    EXPECT_EQ(reviewersOf(perform()), (Tags{members["dan"], members["cat"]}));
    // Handed on when the team step started, and on record there.
    const std::vector<std::string> records = auditRecords(process_);
    EXPECT_EQ(std::count(records.begin(), records.end(), "Assign Approver"), 1);
    const std::vector<std::string> lines = auditLines(process_);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.ends_with("is out of the office, delegate: dan");
    }));
    EXPECT_TRUE(control::error_codes().empty());
}

// ---- the perform step holds its team's signoffs ----

TEST_F(ReviewProcessTest, ThePerformStepHoldsTheTeamWhileItRuns) {
    // A level whose perform step runs while its team is still open.
    EPMTaskTemplate* other = writeTemplate("other");
    const epm_test::ReviewTemplates level = reviewLevel(other, "review", "EPMReviewTaskTemplate", false);
    addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob"});
    process_ = createProcess(other);
    ASSERT_NE(process_, tag_t{0});
    tasks_ = tasksOf(process_);
    EXPECT_EQ(state("select-signoff-team"), EPM_started);
    EXPECT_EQ(state("perform-signoffs"), EPM_started);
    EXPECT_EQ(reviewersOf(perform()), Tags{members["bob"]});

    // A reviewer added to the team is held by both steps; one taken off leaves both.
    int n = 0;
    tag_t* made = nullptr;
    ASSERT_EQ(EPM_create_adhoc_signoff(select(), members["dan"], &n, &made), 0);
    ASSERT_EQ(n, 1);
    const tag_t dan = made[0];
    SM_free(made);
    EXPECT_EQ(signoffsOf(perform()), (Tags{signoffOf("bob"), dan}));
    ASSERT_TRUE(loadTask(select())->detachObject(signoffOf("bob")).ok());
    EXPECT_EQ(signoffsOf(select()), Tags{dan});
    EXPECT_EQ(signoffsOf(perform()), Tags{dan});

    // A restart gives the signoffs back to the team, undecided.
    ASSERT_TRUE(signoff(dan)->decision(SIGNOFF_approved).ok());
    EXPECT_EQ(Restart::of(loadTask(perform())), 0);
    EXPECT_EQ(signoffsOf(perform()), Tags{});
    EXPECT_EQ(signoffsOf(select()), Tags{dan});
    EXPECT_EQ(signoff(dan)->decision(), SIGNOFF_no_decision);
}

// ---- the checks before a review step completes ----

TEST_F(ReviewProcessTest, QuorumZeroAsksForEveryApproval) {
    run({"bob", "cat", "dan", "$AUTO_COMPLETE"});
    ASSERT_TRUE(decide(perform(), signoffOf("bob"), SIGNOFF_approved).ok());
    ASSERT_TRUE(decide(perform(), signoffOf("cat"), SIGNOFF_approved).ok());
    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(perform(), EPM_complete_action, ""), EPM_signoffs_not_decided);
    ASSERT_TRUE(decide(perform(), signoffOf("dan"), SIGNOFF_approved).ok());
    EXPECT_EQ(state("perform-signoffs"), EPM_completed);
}

// The rule answers the quorum decision of the step's signoffs: one approval of the two
// the quorum asks for leaves it undecided, and the second lets the step complete.
TEST_F(ReviewProcessTest, ACheckSignoffRuleDecidesAlone) {
    addRule(level_.perform, EPM_complete_action, "check-signoff");
    run();
    ASSERT_TRUE(signoff(signoffOf("bob"))->decision(SIGNOFF_approved).ok());
    control::reset_errors();
    EXPECT_NE(EPM_trigger_action(perform(), EPM_complete_action, ""), 0);
    const Codes codes = control::error_codes();
    EXPECT_EQ(codes, (Codes{EPM_signoffs_not_decided, EPM_rules_refused}));
    EXPECT_EQ(state("perform-signoffs"), EPM_started);

    ASSERT_TRUE(signoff(signoffOf("cat"))->decision(SIGNOFF_approved).ok());
    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(perform(), EPM_complete_action, ""), 0);
    EXPECT_EQ(control::error_codes(), Codes{});
    EXPECT_EQ(state("perform-signoffs"), EPM_completed);
}

TEST_F(ReviewProcessTest, AnIncompleteTeamRefusesTheCompletion) {
    const tag_t profile = wantDesigners(level_.select, 1);
    run({});
    EXPECT_EQ(state("select-signoff-team"), EPM_started);
    EXPECT_EQ(state("perform-signoffs"), EPM_unassigned);
    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(select(), EPM_complete_action, ""), EPM_signoff_team_incomplete);
    EXPECT_EQ(control::error_codes(), Codes{EPM_signoff_team_incomplete});

    // The profile's reviewer completes the team, and the perform step takes it on.
    tag_t made = 0;
    ASSERT_EQ(EPM_create_profile_signoff(select(), members["dan"], profile, &made), 0);
    EXPECT_EQ(signoffsOf(perform()), Tags{});
    ASSERT_EQ(EPM_trigger_action(select(), EPM_complete_action, ""), 0);
    EXPECT_EQ(state("perform-signoffs"), EPM_started);
    EXPECT_EQ(signoffsOf(perform()), Tags{made});
}

// ---- the team of a route ----

class RouteTest : public epm_test::ReviewTest {
protected:
    // proc - route - (review, acknowledge), each a review level; the route waits for a
    // test to let it start.
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        setAdhocSignoffs(true);
        addTemplateType("EPMRouteTaskTemplate");
        EPMTaskTemplate* proc = writeTemplate("proc");
        EPMTaskTemplate* route = writeTemplate("route", proc->tag(), "EPMRouteTaskTemplate");
        addRule(route, EPM_start_action, "test-hold");
        review_ = reviewLevel(route, "review");
        acknowledge_ = reviewLevel(route, "acknowledge", "EPMAcknowledgeTaskTemplate");
        profile_ = wantDesigners(review_.select, 1);
        process_ = createProcess(proc);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        control::reset_errors();
    }

    EPMTask* task(const char* name) { return loadTask(tasks_.at(name)); }
    // A step of a level by the level's name.
    EPMTask* step(const char* level, const char* kind) { return task(level)->subTask(kind); }
    void fillTheProfile() {
        tag_t made = 0;
        ASSERT_EQ(EPM_create_profile_signoff(step("review", "select-signoff-team")->tag(), members["dan"], profile_,
                                             &made),
                  0);
    }
    void adhoc(const char* level, const char* user) {
        int n = 0;
        tag_t* made = nullptr;
        ASSERT_EQ(EPM_create_adhoc_signoff(step(level, "select-signoff-team")->tag(), members[user], &n, &made), 0);
        SM_free(made);
    }
    void quorum(const char* level, int value) {
        EPMTask* perform = step(level, "perform-signoffs");
        ASSERT_TRUE(perform->lock(0).ok());
        ASSERT_TRUE(perform->signoffQuorum(value).ok());
        ASSERT_TRUE(perform->save().ok());
        ASSERT_TRUE(perform->unlock().ok());
    }
    void done(const char* level, bool value) {
        ASSERT_TRUE(step(level, "select-signoff-team")->setDone(value).ok());
    }
    bool profilesDone() {
        bool answer = true;
        EXPECT_TRUE(task("route")->isRouteTaskSelectProfilesDone(&answer).ok());
        return answer;
    }

    epm_test::ReviewTemplates review_;
    epm_test::ReviewTemplates acknowledge_;
    tag_t profile_ = 0;
    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
};

TEST_F(RouteTest, TheFirstReviewTeamDecidesWhetherTheProfilesAreDone) {
    // The route's first review team is marked done at the start of the process.
    EXPECT_TRUE(step("review", "select-signoff-team")->isDone());
    EXPECT_FALSE(profilesDone());  // its profile is open
    fillTheProfile();
    EXPECT_TRUE(profilesDone());
    done("review", false);
    EXPECT_FALSE(profilesDone());
    // The acknowledgement is not asked.
    done("review", true);
    done("acknowledge", false);
    EXPECT_TRUE(profilesDone());
    // Only a route asks.
    bool answer = true;
    EXPECT_TRUE(task("review")->isRouteTaskSelectProfilesDone(&answer).ok());
    EXPECT_FALSE(answer);
    EXPECT_FALSE(task("route")->isRouteTaskSelectProfilesDone(nullptr).ok());
}

#if !WF_RELEASE9
TEST_F(RouteTest, BothTeamsMustMeetTheirPerformStepsQuorum) {
    const auto quorumDone = [&] {
        bool answer = true;
        EXPECT_TRUE(task("route")->isRouteTaskSelectQuorumDone(&answer).ok());
        return answer;
    };
    fillTheProfile();
    quorum("review", 2);
    quorum("acknowledge", 1);
    EXPECT_FALSE(quorumDone());  // one reviewer of two, no acknowledger
    adhoc("acknowledge", "cat");
    EXPECT_FALSE(quorumDone());
    adhoc("review", "bob");
    EXPECT_TRUE(quorumDone());
    // The quorum is the perform step's, not the team step's own.
    quorum("review", 3);
    EXPECT_FALSE(quorumDone());
    // Anything but a route leaves the answer as it was.
    bool answer = true;
    EXPECT_TRUE(task("review")->isRouteTaskSelectQuorumDone(&answer).ok());
    EXPECT_TRUE(answer);
}

TEST_F(RouteTest, ATeamStepUnderARouteClosesWithTheRoute) {
    fillTheProfile();
    quorum("review", 2);
    adhoc("acknowledge", "cat");
    epm_test::hold_released() = true;
    ASSERT_EQ(EPM_trigger_action(task("route")->tag(), EPM_complete_action, ""), 0);
    // The review team has one reviewer of the two its perform step needs.
    EXPECT_EQ(step("review", "select-signoff-team")->getState(), EPM_started);
    adhoc("review", "bob");
    EXPECT_EQ(EPM_trigger_action(step("review", "select-signoff-team")->tag(), EPM_complete_action, ""), 0);
    EXPECT_EQ(step("review", "perform-signoffs")->getState(), EPM_started);
}
#endif

}  // namespace
