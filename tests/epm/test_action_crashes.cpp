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

// The completion of the last sibling (the parent completes with it), cut off the same way.
TEST_F(ActionCrashTest, TheLastSiblingCutOffAnywhereLeavesTheParentBeforeOrAfter) {
    addTemplateType("EPMDoTaskTemplate");
    EPMTaskTemplate* join = writeTemplate("Join");
    for (const char* name : {"A", "B"}) {
        addRule(writeTemplate(name, join->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "test-hold");
    }
    const tag_t joinTag = join->tag();
    // A process whose A is complete and whose B waits to be completed.
    const auto prepared = [&](const char* name) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(joinTag).object(EPMTaskTemplate::kClassName, &object).ok());
        epm_test::hold_released() = false;
        const auto tasks = tasksOf(createProcess(dynamic_cast<EPMTaskTemplate*>(object), name));
        epm_test::hold_released() = true;
        EXPECT_EQ(EPM_trigger_action(tasks.at("A"), EPM_complete_action, ""), 0);
        return tasks;
    };
    const auto states = [](const std::map<std::string, tag_t>& tasks) {
        std::vector<int> out;
        for (const char* name : {"Join", "A", "B"}) out.push_back(loadTask(tasks.at(name))->getState());
        return out;
    };
    const auto completeB = [](const std::map<std::string, tag_t>& tasks) {
        return EPM_trigger_action(tasks.at("B"), EPM_complete_action, "");
    };
    const auto reference = prepared("reference");
    const std::vector<int> before = states(reference);
    ASSERT_EQ(completeB(reference), 0);
    const std::vector<int> after = states(reference);
    ASSERT_EQ(after, (std::vector<int>{EPM_completed, EPM_completed, EPM_completed}));

    int cutBefore = 0;
    for (const char* store : {"save", "lock", "markpoint"}) {
        for (const int nth : {1, 2, 4, 8, 16, 32}) {
            SCOPED_TRACE(std::string(store) + " call " + std::to_string(nth));
            const auto tasks = prepared("cut");
            ASSERT_EQ(states(tasks), before);
            epm_test::ChildProcess child;
            child.start(
                [] {
                    if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
                },
                [&] {
                    control::at_store_call(store, nth, [] { ::_exit(0); });
                    const int code = completeB(tasks);
                    return code == 0 ? std::string("finished") : "answered " + std::to_string(code);
                });
            const std::string report = child.finish();
            ASSERT_EQ(control::reopen_store(), 0);
            ASSERT_EQ(control::log_in_as("ann"), 0);
            const std::vector<int> now = states(tasks);
            if (report == "finished") {
                EXPECT_EQ(now, after);
                break;
            }
            EXPECT_EQ(report, "");
            EXPECT_TRUE(now == before || now == after) << "half way";
            if (now != before) continue;
            ++cutBefore;
            control::reset_errors();
            EXPECT_EQ(completeB(tasks), 0);
            EXPECT_EQ(states(tasks), after);
        }
    }
    EXPECT_GT(cutBefore, 2);
}

}  // namespace
