// An action that waits for the world outside (a program it runs, a peer it sends to)
// commits its work before the wait, so that no write lock of the store is held meanwhile.
// When the action then fails, what that commit made durable is taken back all the same:
// the store is row for row as before, nothing stays locked, and the action given again
// does its work once. A commit that fails runs no program and keeps nothing, and a
// process killed during the wait leaves the store as before the action once it is opened
// again.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/include/epmjob.h"
#include "loopback_peer.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/preferences.h"
#include "platform/libossvc/process.h"
#include "platform/libzelkcore/aom.h"
#include "release_status_fixture.h"
#include "site_command_fixture.h"
#include "stored_objects.h"
#include "synced_review_fixture.h"

namespace {

namespace control = platform::control;

// A handler that runs the program the test names and waits for it; a run that fails
// answers the code on top of the stack.
std::string& program_to_run() {
    static std::string path;
    return path;
}
int test_wait_for_program(EPM_action_message_s) {
    if (platform::process::run({program_to_run()}) == 0) return 0;
    const int top = ERROR_store_ask_last_ifail();
    return top != 0 ? top : 1;
}

void write_script(const std::string& path, const std::string& body) {
    {
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body;
    }
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
}

void site(const char* name, const std::vector<std::string>& values) {
    control::define_preference(control::kSiteLayer, name, values);
}

class ActionWaitTest : public epm_test::SyncedReviewTest, protected epm_test::SiteCommandScript {
protected:
    void SetUp() override {
        SyncedReviewTest::SetUp();
        if (HasFatalFailure()) return;
        setUpSiteCommands(dir_);
        if (HasFatalFailure()) return;
        static const bool registered = EPM_register_action_handler(
                                           "test-wait-for-program", "test",
                                           reinterpret_cast<const void*>(&test_wait_for_program)) == 0;
        ASSERT_TRUE(registered);
        addTemplateType("EPMDoTaskTemplate");
        epm_test::set_up_release_status_classes();
        if (HasFatalFailure()) return;
        // A "Part" revision as the target, as the released-parts queue sends it.
        const tag_t item =
            epm_test::stored_instance("Item", {{"object_name", "P-1"}, {"item_id", "P-1"}, {"object_type", "Part"}});
        target_ = epm_test::stored_instance(
            "ItemRevision", {{"object_name", "A"}, {"items_tag", nullptr, item}, {"item_revision_id", "A"}});
        epm_test::append_stored_tags(item, "Item", "revision_list", {target_});
        site("KMXReleasedPartsProcessAssemType", {"Part"});
        site("KMXIgnoreErrorConnectReleasedPartsServer", {"false"});
        site("KMXReleasedPartsCollectorServer", {closed_.designation()});
        control::reset_errors();
    }
    void TearDown() override {
        control::clear_faults();
        tearDownSiteCommands();
        SyncedReviewTest::TearDown();
    }

    // A process whose task "work" completes by making a status, giving it to the targets
    // and then running `waiting`, which waits for the world outside; "work" is held until
    // the test lets it complete.
    tag_t process(const char* waiting, const std::vector<std::string>& arguments = {}) {
        EPMTaskTemplate* root = writeTemplate("Waiting");
        EPMTaskTemplate* work = writeTemplate("work", root->tag(), "EPMDoTaskTemplate");
        addRule(work, EPM_complete_action, "test-hold");
        addHandler(work, EPM_complete_action, "create-status", {"Released"});
        addHandler(work, EPM_complete_action, "add-status");
        addHandler(work, EPM_complete_action, waiting, arguments);
        epm_test::hold_released() = false;
        const tag_t made = createProcess(root, "waiting", {{target_, EPM_target_attachment}});
        epm_test::hold_released() = true;
        // The queue sends the targets of the task it runs at.
        const int types[] = {EPM_target_attachment};
        EXPECT_EQ(EPM_add_attachments(tasksOf(made).at("work"), 1, &target_, types), 0);
        return made;
    }

    int statusesOfTarget() const {
        int n = 0;
        tag_t* statuses = nullptr;
        EXPECT_EQ(AOM_ask_value_tags(target_, "release_status_list", &n, &statuses), 0);
        SM_free(statuses);
        return n;
    }

    epm_test::StoreFile file_;
    epm_test::LoopbackSocket closed_;  // bound and never listening: every connection is refused
    tag_t target_ = 0;
};

TEST_F(ActionWaitTest, AnActionThatFailsAfterItsWaitLeavesNothingAndTheRetryDoesItOnce) {
    ASSERT_NE(closed_.port, 0);
    const std::string program = dir_ + "/program.sh";
    const struct {
        const char* name;
        const char* handler;
        std::function<void()> setUp, mend;
        int answer;  // 0: the failing handler's own
    } cases[] = {
        {"a program that fails", "test-wait-for-program",
         [&] {
             program_to_run() = program;
             write_script(program, "exit 3\n");
         },
         [&] { write_script(program, "exit 0\n"); }, 0},
        {"a collector that cannot be reached", "EPM-add-released-parts-queue", [] {},
         [] { site("KMXIgnoreErrorConnectReleasedPartsServer", {"true"}); }, EPM_handler_left_errors},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        const tag_t made = process(c.handler);
        ASSERT_NE(made, tag_t{0});
        const tag_t task = tasksOf(made).at("work");
        const std::vector<std::string> before = file_.committedRows();
        const int statuses = statusesOfTarget();
        control::reset_errors();

        const int answer = EPM_trigger_action(task, EPM_complete_action, "");
        EXPECT_NE(answer, 0);
        if (c.answer != 0) {
            EXPECT_EQ(answer, c.answer);
        }
        EXPECT_EQ(file_.committedRows(), before);
        EXPECT_EQ(loadTask(task)->getState(), EPM_started);
        EXPECT_EQ(epm_test::release_status_names(made), std::vector<std::string>{});
        EXPECT_EQ(statusesOfTarget(), statuses);
        EXPECT_FALSE(lockedByAnyone(task));

        c.mend();
        control::reset_errors();
        EXPECT_EQ(EPM_trigger_action(task, EPM_complete_action, ""), 0);
        EXPECT_EQ(loadTask(task)->getState(), EPM_completed);
        EXPECT_EQ(statusesOfTarget(), statuses + 1);
    }
}

// When the commit before the wait fails, the program does not run, the action fails as its
// handler did, with the store's code beneath, and nothing of it stays; given again, it
// runs the program once and completes.
TEST_F(ActionWaitTest, ACommitThatFailsBeforeAWaitRunsNoProgramAndKeepsNothing) {
    // The program notes each run next to itself.
    const std::string program = dir_ + "/note.sh";
    const std::string ran = program + ".ran";
    write_script(program, "echo ran >> \"$0.ran\"\n");
    program_to_run() = program;
    const tag_t made = process("test-wait-for-program");
    ASSERT_NE(made, tag_t{0});
    const tag_t task = tasksOf(made).at("work");
    const std::vector<std::string> before = file_.committedRows();
    control::reset_errors();

    control::fail_next_calls("commit", 1, platform::codes::kStoreFailure);
    EXPECT_EQ(EPM_trigger_action(task, EPM_complete_action, ""), EPM_handler_left_errors);
    control::clear_faults();
    const std::vector<int> stack = control::error_codes();
    EXPECT_NE(std::find(stack.begin(), stack.end(), platform::codes::kStoreFailure), stack.end());
    EXPECT_FALSE(std::filesystem::exists(ran)) << "the program ran";
    EXPECT_EQ(file_.committedRows(), before);
    EXPECT_EQ(loadTask(task)->getState(), EPM_started);
    EXPECT_EQ(epm_test::release_status_names(made), std::vector<std::string>{});
    EXPECT_FALSE(lockedByAnyone(task));

    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(task, EPM_complete_action, ""), 0);
    std::ifstream notes(ran);
    const std::string all((std::istreambuf_iterator<char>(notes)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "ran\n");
    EXPECT_EQ(loadTask(task)->getState(), EPM_completed);
}

// The process dies while it waits, after the commit before the wait: the next open of the
// store takes back what that commit made durable.
TEST_F(ActionWaitTest, AProcessKilledDuringTheWaitLeavesTheStoreAsBeforeAfterOneOpen) {
    ASSERT_NE(closed_.port, 0);
    const tag_t made = process("EPM-add-released-parts-queue");
    ASSERT_NE(made, tag_t{0});
    const tag_t task = tasksOf(made).at("work");
    const std::vector<std::string> before = file_.committedRows();

    epm_test::ChildProcess child;
    child.start(
        [] {
            if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
        },
        [&] {
            // Killed as it connects to the collector: its work is committed by then.
            control::at_store_call("connect", 1, [] { ::_exit(0); });
            const int code = EPM_trigger_action(task, EPM_complete_action, "");
            return "answered " + std::to_string(code);
        });
    EXPECT_EQ(child.finish(), "");
    ASSERT_EQ(control::reopen_store(), 0);
    ASSERT_EQ(control::log_in_as("ann"), 0);

    EXPECT_EQ(file_.committedRows(), before);
    EXPECT_EQ(loadTask(task)->getState(), EPM_started);
    EXPECT_EQ(statusesOfTarget(), 0);
    // The lock the dead process held goes with it, and the retry does the work once.
    site("KMXIgnoreErrorConnectReleasedPartsServer", {"true"});
    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(task, EPM_complete_action, ""), 0);
    EXPECT_EQ(statusesOfTarget(), 1);
}

// A site command that ran and wrote a block that starts a process, whose creation then
// fails in the store: the action fails and keeps nothing, the lock of its task included,
// so that another login locks the task at once.
TEST_F(ActionWaitTest, ASiteActionThatFailsAfterItsCommandLeavesNoLock) {
    EPMTaskTemplate* fresh = writeTemplate("fresh", 0, nullptr, true);
    ASSERT_TRUE(fresh->setStage(READY).ok());
    ASSERT_TRUE(fresh->setTemplateClassification(PROCESS_TEMPLATES).ok());
    answerWith("Workflow Create Process\nobjects=0, procedure=fresh\njob name=Ki\n");
    const tag_t made = process("invoke-system-action", {command(), "-initiate_process"});
    ASSERT_NE(made, tag_t{0});
    const tag_t task = tasksOf(made).at("work");
    const std::vector<std::string> before = file_.committedRows();
    control::reset_errors();
    // Once the command has started, the first object the store is asked to create fails.
    control::at_store_call("process.start", 1,
                           [] { control::fail_next_calls("create", 1, platform::codes::kStoreFailure); });

    EXPECT_NE(EPM_trigger_action(task, EPM_complete_action, ""), 0);
    EXPECT_EQ(file_.committedRows(), before);
    EXPECT_EQ(loadTask(task)->getState(), EPM_started);
    EXPECT_FALSE(lockedByAnyone(task));
    const int mine = control::current_session();
    const int other = control::start_session("other");
    ASSERT_NE(other, 0);
    EXPECT_TRUE(loadTask(task)->lock(0).ok());
    ASSERT_TRUE(control::switch_session(mine));
    ASSERT_TRUE(control::end_session(other));
}

}  // namespace
