// The clauses of a site program's result block fail whole when a read of the store fails
// under them: the action answers the store's failure and keeps nothing, no process made
// half (stored with its tasks, its root not started, no target), no status attached to
// nothing, no lock left; given again it does its work. A commit that fails answers its
// own code, with no "no such markpoint" of a frame that asked for the mark afterwards.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epmjob.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_wsom.h"
#include "release_status_fixture.h"
#include "site_command_fixture.h"
#include "stored_objects.h"
#include "synced_review_fixture.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

class ClauseReadsThatFail : public epm_test::SyncedReviewTest, protected epm_test::SiteCommandScript {
protected:
    void SetUp() override {
        SyncedReviewTest::SetUp();
        if (HasFatalFailure()) return;
        setUpSiteCommands(dir_);
        if (HasFatalFailure()) return;
        addTemplateType("EPMDoTaskTemplate");
        epm_test::set_up_release_status_classes();
        if (HasFatalFailure()) return;
        // The released template that the create block names.
        EPMTaskTemplate* fresh = writeTemplate("fresh", 0, nullptr, true);
        ASSERT_TRUE(fresh->setStage(READY).ok());
        ASSERT_TRUE(fresh->setTemplateClassification(PROCESS_TEMPLATES).ok());
        ASSERT_TRUE(fresh->POMObject::save().ok());
        ASSERT_TRUE(fresh->unlock().ok());
        target_ = epm_test::stored_instance("Item", {{"object_name", "T-1"}, {"item_id", "T-1"}});
        control::reset_errors();
    }
    void TearDown() override {
        control::clear_faults();
        control::at_store_call("", 0, nullptr);
        answerWith(std::nullopt);
        tearDownSiteCommands();
        SyncedReviewTest::TearDown();
    }

    // A process whose task "work" completes by running the site program with `arguments`;
    // "work" is held until the test lets it complete.
    tag_t process(const std::vector<std::string>& arguments) {
        EPMTaskTemplate* root = writeTemplate("Clauses");
        EPMTaskTemplate* work = writeTemplate("work", root->tag(), "EPMDoTaskTemplate");
        addRule(work, EPM_complete_action, "test-hold");
        addHandler(work, EPM_complete_action, "invoke-system-action", arguments);
        epm_test::hold_released() = false;
        const tag_t made = createProcess(root, "clauses", {});
        epm_test::hold_released() = true;
        return made;
    }

    // The processes of template "fresh", each as its name and its targets.
    std::vector<std::string> freshProcesses() const {
        std::vector<std::string> out;
        TagList jobs;
        EXPECT_TRUE(POMObject::extent("EPMJob", jobs).ok());
        for (const tag_t job : jobs.tags()) {
            char procedure[40] = "";
            if (EPM_ask_procedure_name(job, procedure) != 0 || std::string(procedure) != "fresh") continue;
            char name[33] = "";
            tag_t root = 0;
            EXPECT_EQ(WSOM_ask_name(job, name), 0);
            EXPECT_EQ(EPM_ask_root_task(job, &root), 0);
            std::string text = name;
            int n = 0;
            tag_t* targets = nullptr;
            EXPECT_EQ(EPM_ask_attachments(root, EPM_target_attachment, &n, &targets), 0);
            for (int i = 0; i < n; ++i) text += targets[i] == target_ ? " T-1" : " ?";
            SM_free(targets);
            out.push_back(text);
        }
        return out;
    }

    epm_test::StoreFile file_;
    tag_t target_ = 0;
};

// The reads to fail after the site program started, one per attempt of the action: each
// of the first ones, which take the action up after its wait and reach into the clause,
// then more sparsely, as an action reads the store hundreds of times.
int next_aim(int skip) {
    if (skip < 60) return skip + 1;
    if (skip < 200) return skip + 3;
    return skip + 11;
}

// Once the site program has started, reads of the store fail in turn, one per attempt of
// the action: every attempt that fails answers the store's code, keeps nothing and holds
// no lock, until the reads run out and the action does its work, the clause's included.
TEST_F(ClauseReadsThatFail, EachReadFailingUnderAClauseFailsTheActionWhole) {
    const std::string uid = epm_test::tag_string(target_);
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string results;
    } cases[] = {
        {"the initiate clause",
         {"-initiate_process"},
         "Workflow Create Process\nobjects=1, procedure=fresh\njob name=Kid-1\ntarget=" + uid + "\n"},
        {"the status clause", {"-change_status_on_go=Released"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {command()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const tag_t made = process(arguments);
        ASSERT_NE(made, tag_t{0});
        const tag_t task = tasksOf(made).at("work");
        exitWith("0");
        answerWith(c.results);
        const std::vector<std::string> before = file_.committedRows();
        const std::vector<std::string> freshBefore = freshProcesses();
        ASSERT_TRUE(c.results.empty() || freshBefore.empty());
        const std::vector<std::string> whole = c.results.empty() ? freshBefore : std::vector<std::string>{"Kid-1 T-1"};
        const std::vector<std::string> statuses =
            c.results.empty() ? std::vector<std::string>{"Released"} : std::vector<std::string>{};
        int failed = 0;
        int answer = -1;
        bool clausesKept = false;
        for (int skip = 0; answer != 0 && !clausesKept; skip = next_aim(skip)) {
            SCOPED_TRACE("read " + std::to_string(skip + 1) + " after the program started");
            ASSERT_LT(skip, 20000) << "the reads never ran out";
            control::reset_errors();
            control::at_store_call("process.start", 1,
                                   [skip] { control::fail_calls_after("read_statement", skip, 1, SQLITE_IOERR); });
            answer = EPM_trigger_action(task, EPM_complete_action, "");
            control::clear_faults();
            control::at_store_call("", 0, nullptr);
            if (answer == 0) break;
            ++failed;
            // The store's failure is the answer, also where the handler's failure and the
            // engine's summary of it were stored over it, and it stands on top of the stack.
            const std::vector<int> stack = control::error_codes();
            EXPECT_EQ(answer, codes::kStoreFailure) << ::testing::PrintToString(stack);
            EXPECT_TRUE(!stack.empty() && stack.back() == answer) << ::testing::PrintToString(stack);
            EXPECT_FALSE(lockedByAnyone(task));
            EXPECT_EQ(loadTask(task)->getState(), EPM_started);
            // The clauses' work is committed for good before the handler answers: a read
            // failing after that commit fails only what follows it. Before it, nothing
            // of the action is kept; never anything of a clause in part.
            clausesKept = file_.committedRows() != before;
            if (clausesKept) {
                EXPECT_EQ(freshProcesses(), whole);
                EXPECT_EQ(epm_test::release_status_names(made), statuses);
            } else {
                EXPECT_EQ(freshProcesses(), freshBefore);
                EXPECT_EQ(epm_test::release_status_names(made), std::vector<std::string>{});
            }
        }
        EXPECT_GE(failed, 3);
        EXPECT_EQ(freshProcesses(), whole);
        EXPECT_EQ(epm_test::release_status_names(made), statuses);
        EXPECT_EQ(loadTask(task)->getState(), clausesKept ? EPM_started : EPM_completed);
    }
}

// The commit of an action fails, of one that waited for its program and of one that never
// waits: the commit's code stands, with no "no such markpoint" from a frame asking
// afterwards for the mark the failed commit took away; nothing is kept, and the action
// given again completes.
TEST_F(ClauseReadsThatFail, AFailedCommitAnswersItsOwnCodeOnly) {
    const tag_t made = process({command(), "-change_status_on_go=Released"});
    ASSERT_NE(made, tag_t{0});
    const tag_t task = tasksOf(made).at("work");
    exitWith("0");
    const int types[] = {EPM_reference_attachment};
    const struct {
        const char* name;
        std::function<int()> act;
        std::function<void()> expectDone;
    } cases[] = {
        {"an attachment, no wait", [&] { return EPM_add_attachments(task, 1, &target_, types); },
         [&] {
             int n = 0;
             tag_t* references = nullptr;
             EXPECT_EQ(EPM_ask_attachments(task, EPM_reference_attachment, &n, &references), 0);
             SM_free(references);
             EXPECT_EQ(n, 1);
         }},
        {"a completion that waits for its program", [&] { return EPM_trigger_action(task, EPM_complete_action, ""); },
         [&] {
             EXPECT_EQ(loadTask(task)->getState(), EPM_completed);
             EXPECT_EQ(epm_test::release_status_names(made), std::vector<std::string>{"Released"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = file_.committedRows();
        control::reset_errors();
        control::fail_next_calls("commit", 1, codes::kStoreFailure);
        EXPECT_NE(c.act(), 0);
        control::clear_faults();
        const std::vector<int> stack = control::error_codes();
        EXPECT_NE(std::find(stack.begin(), stack.end(), codes::kStoreFailure), stack.end());
        EXPECT_EQ(std::find(stack.begin(), stack.end(), codes::kNoSuchMarkpoint), stack.end())
            << ::testing::PrintToString(stack);
        EXPECT_EQ(file_.committedRows(), before);
        EXPECT_EQ(loadTask(task)->getState(), EPM_started);
        EXPECT_FALSE(lockedByAnyone(task));

        control::reset_errors();
        EXPECT_EQ(c.act(), 0);
        c.expectDone();
    }
}

}  // namespace
