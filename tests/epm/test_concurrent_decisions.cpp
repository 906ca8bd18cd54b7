// Decisions taken at the same time by two OS processes on one file store: two reviewers
// meeting the quorum of one review, two users completing the sibling tasks of one parent.
// One process has loaded everything it needs and pauses at the start of its action while
// the other decides; whichever goes first, the review (the parent) completes exactly
// once, because each decision reads the others' work as committed.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/include/epmjob.h"
#include "review_fixture.h"

namespace {

namespace control = platform::control;

class ConcurrentDecisionTest : public epm_test::ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        setAdhocSignoffs(true);
        addTemplateType("EPMDoTaskTemplate");
        control::reset_errors();
    }

    // A child's view: the store opened again as a new process does, ann logged in.
    static void reopenAsNewProcess() {
        if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
        control::reset_errors();
    }

    // The parent's view after the children: the store as they left it.
    static void reopenHere() {
        ASSERT_EQ(control::reopen_store(), 0);
        ASSERT_EQ(control::log_in_as("ann"), 0);
        control::reset_errors();
    }

    static std::string reportOf(const char* what, int code) {
        return code == 0 ? "" : std::string(what) + " answered " + std::to_string(code);
    }

    // Audit records of `action` on the task named `task`.
    static int recordsOf(tag_t process, const std::string& action, const std::string& task) {
        int n = 0;
        for (const std::string& line : auditLines(process)) {
            if (line.size() < 17 || line[0] == ' ') continue;
            std::string head = line.substr(0, 16);
            head.erase(head.find_last_not_of(' ') + 1);
            if (head == action && line.compare(17, task.size(), task) == 0) ++n;
        }
        return n;
    }

    // Runs `first` in a child that pauses at the start of its action, `second` in another
    // child that acts meanwhile, then lets the first go on. Each child first runs `load`.
    static void interleave(const std::function<void()>& load, const std::function<std::string()>& first,
                           const std::function<std::string()>& second) {
        epm_test::ChildProcess paused;
        paused.start([&] {
            reopenAsNewProcess();
            load();
        }, first, "markpoint");
        ASSERT_TRUE(paused.waitPaused());
        epm_test::ChildProcess other;
        other.start([&] {
            reopenAsNewProcess();
            load();
        }, second);
        EXPECT_EQ(other.finish(), "");
        paused.go();
        EXPECT_EQ(paused.finish(), "");
    }

    epm_test::StoreFile file_;
};

TEST_F(ConcurrentDecisionTest, TwoReviewersMeetTheQuorumOnceInEitherOrder) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    const epm_test::ReviewTemplates level = reviewLevel(proc);
    addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob", "cat", "$AUTO_COMPLETE", "-quorum=2"});
    // One process for each order: bob pauses while cat decides, then the other way round.
    const tag_t processes[] = {createProcess(proc, "one"), createProcess(proc, "two")};
    const char* const orders[][2] = {{"bob", "cat"}, {"cat", "bob"}};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(orders[round][0]);
        const tag_t process = processes[round];
        ASSERT_NE(process, tag_t{0});
        const auto tasks = tasksOf(process);
        const tag_t perform = tasks.at("perform-signoffs");
        ASSERT_EQ(loadTask(perform)->getState(), EPM_started);
        ASSERT_EQ(signoffsOf(perform).size(), 2u);
        // What each decider has loaded before it acts: the step and both undecided signoffs.
        const auto load = [&] {
            (void)loadTask(perform)->getState();
            for (const tag_t held : signoffsOf(perform)) (void)signoff(held)->decision();
        };
        const auto approveAs = [&](const char* reviewer) {
            return [&, reviewer] {
                return reportOf(reviewer, EPM_set_decision(perform, members.at(reviewer), 'Y', "", true));
            };
        };
        interleave(load, approveAs(orders[round][0]), approveAs(orders[round][1]));

        reopenHere();
        EXPECT_EQ(loadTask(perform)->getState(), EPM_completed);
        EXPECT_EQ(loadTask(tasks.at("review"))->getState(), EPM_completed);
        EXPECT_EQ(loadTask(tasks.at("proc"))->getState(), EPM_completed);
        for (const tag_t held : signoffsOf(perform)) {
            EXPECT_EQ(signoff(held)->decision(), SIGNOFF_approved);
            EXPECT_FALSE(lockedByAnyone(held));
        }
        EXPECT_EQ(recordsOf(process, "Approve", "perform-signoffs"), 2);
        EXPECT_EQ(recordsOf(process, "Complete", "review"), 1);
    }
}

// Four reviewers of one review approving at once from four processes, each starting after
// an offset of its own: every round ends as the four approvals one after the other do.
TEST_F(ConcurrentDecisionTest, FourReviewersAtOnceEndAsOneAfterTheOther) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    const epm_test::ReviewTemplates level = reviewLevel(proc);
    const char* const reviewers[] = {"ann", "bob", "cat", "dan"};
    addHandler(level.select, EPM_start_action, "adhoc-signoffs",
               {"ann", "bob", "cat", "dan", "$AUTO_COMPLETE", "-quorum=4"});
    std::vector<tag_t> processes;
    for (const char* name : {"one", "two", "three"}) processes.push_back(createProcess(proc, name));
    unsigned seed = 33;
    for (const tag_t process : processes) {
        ASSERT_NE(process, tag_t{0});
        const auto tasks = tasksOf(process);
        const tag_t perform = tasks.at("perform-signoffs");
        ASSERT_EQ(signoffsOf(perform).size(), 4u);
        epm_test::ChildProcess children[4];
        for (int i = 0; i < 4; ++i) {
            const useconds_t offset = static_cast<useconds_t>(rand_r(&seed) % 20000);
            const tag_t member = members.at(reviewers[i]);
            children[i].start(
                [&] {
                    reopenAsNewProcess();
                    (void)loadTask(perform)->getState();
                },
                [=] {
                    ::usleep(offset);
                    return reportOf("a reviewer", EPM_set_decision(perform, member, 'Y', "", true));
                });
        }
        for (auto& child : children) EXPECT_EQ(child.finish(), "");

        reopenHere();
        EXPECT_EQ(loadTask(perform)->getState(), EPM_completed);
        EXPECT_EQ(loadTask(tasks.at("proc"))->getState(), EPM_completed);
        for (const tag_t held : signoffsOf(perform)) {
            EXPECT_EQ(signoff(held)->decision(), SIGNOFF_approved);
            EXPECT_FALSE(lockedByAnyone(held));
        }
        EXPECT_EQ(recordsOf(process, "Approve", "perform-signoffs"), 4);
        EXPECT_EQ(recordsOf(process, "Complete", "review"), 1);
    }
}

TEST_F(ConcurrentDecisionTest, TwoSiblingsCompleteTheirParentOnceInEitherOrder) {
    EPMTaskTemplate* join = writeTemplate("Join");
    EPMTaskTemplate* a = writeTemplate("A", join->tag(), "EPMDoTaskTemplate");
    EPMTaskTemplate* b = writeTemplate("B", join->tag(), "EPMDoTaskTemplate");
    // Both stay started until the test lets them complete.
    addRule(a, EPM_complete_action, "test-hold");
    addRule(b, EPM_complete_action, "test-hold");
    const tag_t processes[] = {createProcess(join, "one"), createProcess(join, "two")};
    epm_test::hold_released() = true;
    const char* const orders[][2] = {{"A", "B"}, {"B", "A"}};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(orders[round][0]);
        const tag_t process = processes[round];
        ASSERT_NE(process, tag_t{0});
        const auto tasks = tasksOf(process);
        ASSERT_EQ(loadTask(tasks.at("A"))->getState(), EPM_started);
        ASSERT_EQ(loadTask(tasks.at("B"))->getState(), EPM_started);
        const auto load = [&] {
            for (const char* name : {"Join", "A", "B"}) (void)loadTask(tasks.at(name))->getState();
        };
        const auto complete = [&](const char* name) {
            return [&, name] { return reportOf(name, EPM_trigger_action(tasks.at(name), EPM_complete_action, "")); };
        };
        interleave(load, complete(orders[round][0]), complete(orders[round][1]));

        reopenHere();
        for (const char* name : {"A", "B", "Join"}) {
            EXPECT_EQ(loadTask(tasks.at(name))->getState(), EPM_completed) << name;
            EXPECT_FALSE(lockedByAnyone(tasks.at(name))) << name;
        }
        EXPECT_EQ(recordsOf(process, "Complete", "Join"), 1);
    }
}

}  // namespace
