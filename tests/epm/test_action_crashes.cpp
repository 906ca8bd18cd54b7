// A process that dies in the middle of an action: the approval that completes a review
// (the step, the review and the process complete with it) is cut off at one store call
// after another. Opened again, the store holds the process exactly as before the action
// or exactly as after it, and the approval given again reaches the state of a clean run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/include/epmjob.h"
#include "review_fixture.h"

namespace {

namespace control = platform::control;

class ActionCrashTest : public epm_test::ReviewTest {
protected:
    void SetUp() override {
        ASSERT_EQ(::setenv("WF_STORE_SYNC", "normal", 1), 0);
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        setAdhocSignoffs(true);
        EPMTaskTemplate* proc = writeTemplate("proc");
        proc_ = proc->tag();
        const epm_test::ReviewTemplates level = reviewLevel(proc);
        addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob", "$AUTO_COMPLETE"});
        control::reset_errors();
    }
    void TearDown() override {
        ReviewTest::TearDown();
        ::unsetenv("WF_STORE_SYNC");
    }

    // The states of the process's tasks and the reviewer's decision, as stored.
    std::vector<int> stored(const std::map<std::string, tag_t>& tasks) {
        std::vector<int> out;
        for (const char* name : {"proc", "review", "select-signoff-team", "perform-signoffs"})
            out.push_back(loadTask(tasks.at(name))->getState());
        for (const tag_t held : signoffsOf(tasks.at("perform-signoffs"))) out.push_back(signoff(held)->decision());
        return out;
    }

    static int approve(const std::map<std::string, tag_t>& tasks, tag_t member) {
        return EPM_set_decision(tasks.at("perform-signoffs"), member, 'Y', "", true);
    }

    // A new process of the template; by tag, since the store is opened again between runs.
    tag_t newProcess(const char* name) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(proc_).object(EPMTaskTemplate::kClassName, &object).ok());
        return createProcess(dynamic_cast<EPMTaskTemplate*>(object), name);
    }

    tag_t proc_ = 0;
    epm_test::StoreFile file_;
};

TEST_F(ActionCrashTest, AnApprovalCutOffAnywhereLeavesTheProcessBeforeOrAfter) {
    // The clean run, to compare with.
    const auto reference = tasksOf(newProcess("reference"));
    const std::vector<int> before = stored(reference);
    ASSERT_EQ(approve(reference, members.at("bob")), 0);
    const std::vector<int> after = stored(reference);
    ASSERT_NE(before, after);
    ASSERT_EQ(after[0], EPM_completed);

    int cutBefore = 0;
    int cutAfter = 0;
    for (const char* store : {"save", "lock", "markpoint"}) {
        for (const int nth : {1, 2, 4, 8, 16, 32}) {
            SCOPED_TRACE(std::string(store) + " call " + std::to_string(nth));
            const auto tasks = tasksOf(newProcess("cut"));
            ASSERT_EQ(stored(tasks), before);
            const tag_t bob = members.at("bob");
            // The child dies at the chosen call, as a killed process does: no clean-up.
            epm_test::ChildProcess child;
            child.start(
                [] {
                    if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
                },
                [&] {
                    control::at_store_call(store, nth, [] { ::_exit(0); });
                    const int code = approve(tasks, bob);
                    return code == 0 ? std::string("finished") : "answered " + std::to_string(code);
                });
            const std::string report = child.finish();
            ASSERT_EQ(control::reopen_store(), 0);
            ASSERT_EQ(control::log_in_as("ann"), 0);
            const std::vector<int> now = stored(tasks);
            if (report == "finished") {
                // The action has fewer calls of this kind.
                EXPECT_EQ(now, after);
                break;
            }
            EXPECT_EQ(report, "");
            EXPECT_TRUE(now == before || now == after) << "half way";
            if (now != before) {
                ++cutAfter;
                continue;
            }
            ++cutBefore;
            control::reset_errors();
            // Given again, the approval ends as a clean run does.
            EXPECT_EQ(approve(tasks, bob), 0);
            EXPECT_EQ(stored(tasks), after);
        }
    }
    EXPECT_GT(cutBefore, 2);
}

}  // namespace
