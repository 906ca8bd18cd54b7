// The engine's own markpoints inside an exported call (a decision's step, a template's
// copy, a status given in place of an older version, ...) hold no write lock of the store
// while the call waits for the world outside: every other login writes meanwhile. Only a
// markpoint the caller placed keeps the write lock across a wait.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_task_template_itk.h"
#include "platform/codes.h"
#include "platform/control/process.h"
#include "platform/control/store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "release_status_fixture.h"
#include "site_command_fixture.h"
#include "synced_review_fixture.h"

namespace {

namespace control = platform::control;

// Whether another connection can take the write lock of the store file now.
std::string write_lock_seen_from(const std::string& store) {
    sqlite3* other = nullptr;
    const bool free = sqlite3_open_v2(store.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                      sqlite3_exec(other, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(other);
    return free ? "free" : "held";
}

// A wait for the world outside where the engine stands now, as a program or a peer makes
// one; what another connection found of the write lock meanwhile goes to `seen`.
std::string& probed_store() {
    static std::string path;
    return path;
}
std::vector<std::string>& seen() {
    static std::vector<std::string> found;
    return found;
}
void wait_outside() {
    platform::store::OutsideWait wait;
    if (wait.code() != 0) {
        seen().push_back("not kept: " + std::to_string(wait.code()));
        return;
    }
    seen().push_back(write_lock_seen_from(probed_store()));
    if (const int code = wait.resume(); code != 0) seen().push_back("not taken up: " + std::to_string(code));
}
EPM_decision_e test_wait_outside_rule(EPM_rule_message_s) {
    wait_outside();
    return EPM_go;
}

// Reviews on a file store whose approvals each run a site program on the perform step.
class DecisionDuringAWaitTest : public epm_test::SyncedReviewTest {
protected:
    void SetUp() override {
        SyncedReviewTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(epm_test::register_site_command_handlers());
        static const bool ours = EPM_register_rule_handler("test-wait-outside", "test",
                                                           reinterpret_cast<const void*>(&test_wait_outside_rule)) == 0;
        ASSERT_TRUE(ours);
        epm_test::set_up_release_status_classes();
        if (HasFatalFailure()) return;
        control::reset_process();
        probed_store() = file_.path();
        seen().clear();
        // The program ends at once, unless the process that runs it asks it to hold: then
        // it says so in "started" and holds until the test makes "go".
        program_ = dir_ + "/review program.sh";
        {
            std::ofstream out(program_);
            out << "#!/bin/sh\n"
                   "d='" << dir_ << "'\n"
                   "[ -n \"$WF_PROGRAM_HOLDS\" ] || exit 0\n"
                   ": > \"$d/started\"\n"
                   "i=0\n"
                   "while [ ! -e \"$d/go\" ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done\n";
        }
        ASSERT_EQ(::chmod(program_.c_str(), 0700), 0);
        control::reset_errors();
    }

    // A child's view: the store opened again as a new process does, the user logged in.
    static void reopenAsNewProcess(const char* user = "ann") {
        if (control::reopen_store() != 0 || control::log_in_as(user) != 0) ::_exit(3);
        control::reset_errors();
    }
    static void reopenHere() {
        ASSERT_EQ(control::reopen_store(), 0);
        ASSERT_EQ(control::log_in_as("ann"), 0);
        control::reset_errors();
    }

    // Whether the file appeared in the test's folder (bounded, for a program that never
    // starts).
    bool appeared(const char* name) const {
        const std::string path = dir_ + "/" + name;
        for (int i = 0; i < 3000 && !std::filesystem::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::filesystem::exists(path);
    }
    void letProgramGo() const { std::ofstream(dir_ + "/go").flush(); }

    static std::string decide(tag_t perform, tag_t member) {
        const int code = EPM_set_decision(perform, member, 'Y', "", true);
        return code == 0 ? "" : "answered " + std::to_string(code);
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

    epm_test::StoreFile file_;
    std::string program_;
};

// Bob's approval of a review (bob and cat review, both approvals meet the quorum, each
// approval runs a site program on the perform step) waits for its program. Meanwhile,
// from another process, carl approves a review of his own and cat approves bob's review;
// both are answered before bob's program ends: carl's review completes, and cat's
// approval, which would change the step that bob's waiting approval holds locked, is
// refused at once rather than waiting for the program. Bob's approval then completes, and
// cat's, given again, completes the review once.
TEST_F(DecisionDuringAWaitTest, OtherReviewersAreAnsweredWhileAnApprovalWaitsForItsProgram) {
    const std::string runProgram = "-system=sh \"" + program_ + "\"";
    EPMTaskTemplate* proc = writeTemplate("proc");
    const epm_test::ReviewTemplates level = reviewLevel(proc);
    addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob", "cat", "$AUTO_COMPLETE", "-quorum=2"});
    addHandler(level.perform, EPM_perform_action, "invoke-system-action", {runProgram});
    EPMTaskTemplate* own = writeTemplate("own");
    const epm_test::ReviewTemplates ownLevel = reviewLevel(own);
    addHandler(ownLevel.select, EPM_start_action, "adhoc-signoffs", {"carl", "$AUTO_COMPLETE", "-quorum=1"});
    addHandler(ownLevel.perform, EPM_perform_action, "invoke-system-action", {runProgram});
    const tag_t bobs = createProcess(proc, "bob's");
    const tag_t carls = createProcess(own, "carl's");
    ASSERT_NE(bobs, tag_t{0});
    ASSERT_NE(carls, tag_t{0});
    const tag_t perform = tasksOf(bobs).at("perform-signoffs");
    const tag_t carlsPerform = tasksOf(carls).at("perform-signoffs");
    ASSERT_EQ(loadTask(perform)->getState(), EPM_started);
    ASSERT_EQ(loadTask(carlsPerform)->getState(), EPM_started);

    epm_test::ChildProcess bob;
    bob.start([] { reopenAsNewProcess(); }, [&] {
        ::setenv("WF_PROGRAM_HOLDS", "1", 1);
        return decide(perform, members.at("bob"));
    });
    ASSERT_TRUE(appeared("started"));
    epm_test::ChildProcess carl;
    carl.start([] { reopenAsNewProcess("carl"); }, [&] { return decide(carlsPerform, members.at("carl")); });
    const std::string carlAnswered = carl.finish();
    epm_test::ChildProcess cat;
    cat.start([] { reopenAsNewProcess(); }, [&] { return decide(perform, members.at("cat")); });
    const std::string catAnswered = cat.finish();
    letProgramGo();
    EXPECT_EQ(carlAnswered, "");
    EXPECT_EQ(catAnswered, "answered " + std::to_string(platform::codes::kLockedByOther));
    EXPECT_EQ(bob.finish(), "");

    reopenHere();
    EXPECT_EQ(loadTask(carlsPerform)->getState(), EPM_completed);
    EXPECT_EQ(recordsOf(bobs, "Approve", "perform-signoffs"), 1);
    EXPECT_EQ(loadTask(perform)->getState(), EPM_started);
    EXPECT_EQ(decide(perform, members.at("cat")), "");
    EXPECT_EQ(loadTask(perform)->getState(), EPM_completed);
    EXPECT_EQ(loadTask(tasksOf(bobs).at("review"))->getState(), EPM_completed);
    EXPECT_EQ(recordsOf(bobs, "Approve", "perform-signoffs"), 2);
    EXPECT_EQ(recordsOf(bobs, "Complete", "review"), 1);
    for (const tag_t held : signoffsOf(perform)) EXPECT_FALSE(lockedByAnyone(held));
}

// A wait inside each of the engine's own markpoints lets another connection take the write
// lock, and the call then goes on and does its work; a markpoint the caller placed around
// the same call keeps the write lock through the wait, and its rollback takes the call
// back. The wait is made by a rule handler of the test where the call runs rules, else at
// a store call of the call's own work.
TEST_F(DecisionDuringAWaitTest, AWaitInsideTheEnginesOwnMarkpointsHoldsNoWriteLock) {
    // A call, and whether its work is there.
    struct Act {
        std::function<int()> call;
        std::function<bool()> done;
    };
    const auto copyOf = [](const char* name, const char* copy) {
        const tag_t source = writeTemplate(name)->tag();
        auto made = std::make_shared<tag_t>(0);
        return Act{[source, copy, made] {
                       return EPM_create_process_template_from_template(copy, "", source, made.get());
                   },
                   [made] { return *made != 0 && exists(*made); }};
    };
    const struct Case {
        const char* name;
        const char* waitAt;  // the store call before which the wait is made; null: the rule
        std::function<Act()> arrange;
        bool callersMark = false;
    } cases[] = {
        {"a status given to version 0 in place of an older target", nullptr,
         [&] {
             // The older version leaves the targets under the exchange's markpoint; the
             // rule of its removal waits.
             EPMTaskTemplate* proc = writeTemplate("statuses");
             EPMTaskTemplate* work = writeTemplate("work", proc->tag());
             addRule(work, EPM_complete_action, "test-hold");
             addHandler(work, EPM_complete_action, "create-status", {"Released"});
             addHandler(work, EPM_complete_action, "add-status");
             addRule(proc, EPM_remove_attachment_action, "test-wait-outside");
             epm_test::hold_released() = false;
             const tag_t process = createProcess(proc, "statuses");
             epm_test::hold_released() = true;
             const auto tasks = tasksOf(process);
             const tag_t first = dataset("v0");
             setAttachments(tasks.at("statuses"), {{dataset("v1", first), EPM_target_attachment}});
             const tag_t root = tasks.at("statuses");
             const tag_t task = tasks.at("work");
             return Act{[task] { return EPM_trigger_action(task, EPM_complete_action, ""); },
                        [root, first] {
                            int n = 0;
                            tag_t* targets = nullptr;
                            const bool read = EPM_ask_attachments(root, EPM_target_attachment, &n, &targets) == 0;
                            const bool exchanged = read && n == 1 && targets[0] == first;
                            SM_free(targets);
                            return exchanged;
                        }};
         }},
        {"a template copied", "save", [&] { return copyOf("source", "copy"); }},
        {"a rule made", "create",
         [&] {
             const tag_t ruled = writeTemplate("ruled")->tag();
             auto rule = std::make_shared<tag_t>(0);
             return Act{[ruled, rule] {
                            tag_t handler = 0;
                            return EPM_create_rule(ruled, EPM_complete_action, "test-hold", 0, nullptr, &handler,
                                                   rule.get());
                        },
                        [rule] { return *rule != 0 && exists(*rule); }};
         }},
        {"a template cut from its parent", "save",
         [&] {
             const tag_t parent = writeTemplate("parent")->tag();
             const tag_t child = writeTemplate("child", parent)->tag();
             return Act{[child] { return EPM_remove_task_template(child); },
                        [parent] {
                            int n = -1;
                            tag_t* children = nullptr;
                            const bool read = EPM_ask_subtask_templates(parent, &n, &children) == 0;
                            SM_free(children);
                            return read && n == 0;
                        }};
         }},
        {"a template deleted", "destroy",
         [&] {
             const tag_t doomed = writeTemplate("doomed")->tag();
             return Act{[doomed] { return EPM_delete_task_template(doomed); }, [doomed] { return !exists(doomed); }};
         }},
        {"a template copied inside the caller's markpoint", "save",
         [&] { return copyOf("marked source", "marked copy"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Act act = c.arrange();
        seen().clear();
        control::reset_errors();
        int mark = 0;
        if (c.callersMark) {
            ASSERT_EQ(POM_place_markpoint(&mark), 0);
        }
        if (c.waitAt != nullptr) control::at_store_call(c.waitAt, 1, wait_outside);
        EXPECT_EQ(act.call(), 0);
        control::at_store_call(nullptr, 0, {});
        // The rules may be asked more than once: each wait saw the same.
        ASSERT_FALSE(seen().empty());
        EXPECT_EQ(seen(), std::vector<std::string>(seen().size(), c.callersMark ? "held" : "free"));
        EXPECT_TRUE(act.done());
        if (!c.callersMark) continue;
        bool changed = false;
        ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
        EXPECT_FALSE(act.done());
    }
}

}  // namespace
