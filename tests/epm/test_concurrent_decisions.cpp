// Decisions taken at the same time by two OS processes on one file store: two reviewers
// meeting the quorum of one review, two users completing the sibling tasks of one parent.
// One process has loaded everything it needs and pauses at the start of its action while
// the other decides; whichever goes first, the review (the parent) completes exactly
// once, because each decision reads the others' work as committed.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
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
        // These cases check that actions at the same moment queue and end as one after
        // the other; on a loaded machine four queued actions can outlast the default busy
        // time-out, which would turn the queueing into a refusal the test is not about.
        setenv("WF_STORE_BUSY_TIMEOUT", "60s", 1);
    }

    void TearDown() override {
        unsetenv("WF_STORE_BUSY_TIMEOUT");
        epm_test::ReviewTest::TearDown();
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

    // What an action leaves of a process: each task's state and whether it stays locked,
    // each signoff's decision, and the audit records as action and task (sorted: the order
    // of actions taken at once is not fixed).
    static std::vector<std::string> outcome(tag_t process) {
        std::vector<std::string> out;
        std::vector<std::string> names;
        for (const auto& [name, task] : tasksOf(process)) {
            if (name == "process") continue;
            names.push_back(name);
            out.push_back(name + " " + std::to_string(loadTask(task)->getState()) +
                          (lockedByAnyone(task) ? " locked" : ""));
            if (name != "perform-signoffs") continue;
            for (const tag_t held : signoffsOf(task))
                out.push_back(name + " signoff " + std::to_string(signoff(held)->decision()) +
                              (lockedByAnyone(held) ? " locked" : ""));
        }
        std::vector<std::string> records;
        const std::vector<std::string> lines = auditLines(process);
        // The file's header comes first.
        for (std::size_t i = 11; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (line.size() < 17 || line[0] == ' ') continue;
            std::string head = line.substr(0, 16);
            head.erase(head.find_last_not_of(' ') + 1);
            // The longest task name the record begins with.
            std::string task;
            for (const std::string& name : names) {
                if (line.compare(17, name.size(), name) == 0 && name.size() > task.size()) task = name;
            }
            records.push_back(head + " " + task);
        }
        std::sort(records.begin(), records.end());
        out.insert(out.end(), records.begin(), records.end());
        return out;
    }

    // Rounds of four processes acting at once on a process each, each starting after an
    // offset of its own: `act(process, i)` is the i-th process's action. Every round must
    // end as `reference`, where the same four actions ran one after the other in this
    // session (so a lock an action forgets to give back shows there).
    void fourAtOnce(const std::vector<tag_t>& processes, tag_t reference,
                    const std::function<int(tag_t, int)>& act) {
        for (int i = 0; i < 4; ++i) ASSERT_EQ(act(reference, i), 0) << i;
        const std::vector<std::string> expected = outcome(reference);
        unsigned seed = 33;
        for (const tag_t process : processes) {
            ASSERT_NE(process, tag_t{0});
            epm_test::ChildProcess children[4];
            for (int i = 0; i < 4; ++i) {
                const useconds_t offset = static_cast<useconds_t>(rand_r(&seed) % 20000);
                children[i].start(
                    [&] {
                        reopenAsNewProcess();
                        for (const auto& [name, task] : tasksOf(process)) {
                            if (name != "process") (void)loadTask(task)->getState();
                        }
                    },
                    [=, &act] {
                        ::usleep(offset);
                        return reportOf("an action", act(process, i));
                    });
            }
            for (auto& child : children) EXPECT_EQ(child.finish(), "");
            reopenHere();
            EXPECT_EQ(outcome(process), expected);
        }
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
    const tag_t reference = createProcess(proc, "reference");
    ASSERT_NE(reference, tag_t{0});
    std::map<std::string, tag_t> who;
    for (const char* name : reviewers) who[name] = members.at(name);
    fourAtOnce(processes, reference, [&](tag_t process, int i) {
        return EPM_set_decision(tasksOf(process).at("perform-signoffs"), who.at(reviewers[i]), 'Y', "", true);
    });
    for (const tag_t process : processes) {
        const auto tasks = tasksOf(process);
        EXPECT_EQ(loadTask(tasks.at("perform-signoffs"))->getState(), EPM_completed);
        EXPECT_EQ(loadTask(tasks.at("proc"))->getState(), EPM_completed);
        EXPECT_EQ(recordsOf(process, "Approve", "perform-signoffs"), 4);
        EXPECT_EQ(recordsOf(process, "Complete", "review"), 1);
    }
}

// Four siblings completed at once by four processes: the parent completes once, and every
// round ends as the four completions one after the other do.
TEST_F(ConcurrentDecisionTest, FourSiblingsAtOnceEndAsOneAfterTheOther) {
    EPMTaskTemplate* join = writeTemplate("Join");
    const char* const siblings[] = {"A", "B", "C", "D"};
    for (const char* name : siblings)
        addRule(writeTemplate(name, join->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "test-hold");
    std::vector<tag_t> processes;
    for (const char* name : {"one", "two", "three"}) processes.push_back(createProcess(join, name));
    const tag_t reference = createProcess(join, "reference");
    ASSERT_NE(reference, tag_t{0});
    epm_test::hold_released() = true;
    fourAtOnce(processes, reference, [&](tag_t process, int i) {
        return EPM_trigger_action(tasksOf(process).at(siblings[i]), EPM_complete_action, "");
    });
    for (const tag_t process : processes) {
        EXPECT_EQ(loadTask(tasksOf(process).at("Join"))->getState(), EPM_completed);
        EXPECT_EQ(recordsOf(process, "Complete", "Join"), 1);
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
