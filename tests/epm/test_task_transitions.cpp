// The transitions besides assign, start and complete: suspend and resume (of a task and
// of the whole process), skip, undo, abort, and the composite promote and demote with
// the privileges they need.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "inbox_fixture.h"
#include "platform/libobjstore/am.h"

namespace {

namespace control = platform::control;
using Records = std::vector<std::string>;

// Stands in for the built-in "demote" handler, which demotion reads its target from and
// which runs with the undo action; it only records its call.
int test_demote(EPM_action_message_s message) {
    epm_test::record("demote", message);
    return 0;
}

// The calls of a test handler on a task.
int calls(const char* handler, tag_t task, int action) {
    return static_cast<int>(std::count_if(
        epm_test::handler_calls().begin(), epm_test::handler_calls().end(), [&](const epm_test::HandlerCall& call) {
            return call.handler == handler && call.task == task && call.action == action;
        }));
}

class TransitionTest : public epm_test::InboxTest {
protected:
    void SetUp() override {
        // Registered before the built-in names, which leave a name taken alone.
        static const int registered = EPM_register_action_handler("demote", "test", reinterpret_cast<const void*>(&test_demote));
        (void)registered;
        InboxTest::SetUp();
    }

    // proc - a - b - c in sequence: a completes at once, b and c wait to be completed;
    // every start is recorded.
    void sequence() {
        proc_ = writeTemplate("proc");
        a_ = writeTemplate("a", proc_->tag());
        b_ = writeTemplate("b", proc_->tag());
        c_ = writeTemplate("c", proc_->tag());
        precede(b_, {a_});
        precede(c_, {b_});
        for (EPMTaskTemplate* t : {a_, b_, c_}) addHandler(t, EPM_start_action, "test-record");
        addRule(b_, EPM_complete_action, "test-hold");
        addRule(c_, EPM_complete_action, "test-wait");
    }

    void run(const std::vector<std::pair<tag_t, int>>& attachments = {}) {
        const tag_t process = createProcess(proc_, "process", attachments);
        ASSERT_NE(process, tag_t{0});
        tasks_ = tasksOf(process);
        epm_test::handler_calls().clear();
        control::reset_errors();
    }

    int state(const char* name) { return loadTask(tasks_.at(name))->getState(); }
    int trigger(const char* name, int action) { return EPM_trigger_action(tasks_.at(name), action, ""); }

    EPMTaskTemplate* proc_ = nullptr;
    EPMTaskTemplate* a_ = nullptr;
    EPMTaskTemplate* b_ = nullptr;
    EPMTaskTemplate* c_ = nullptr;
};

TEST_F(TransitionTest, SuspendAndResumeATask) {
    sequence();
    run();
    ASSERT_EQ(state("b"), EPM_started);
    ASSERT_EQ(trigger("b", EPM_suspend_action), 0);
    EXPECT_EQ(state("b"), EPM_started | EPM_suspended);
    EXPECT_EQ(state("proc"), EPM_started);
    // Still in ann's folder while suspended.
    EXPECT_EQ(toPerform(ann_), epm_test::Names{"b"});
    ASSERT_EQ(trigger("b", EPM_resume_action), 0);
    EXPECT_EQ(state("b"), EPM_started);
    // A task that is not suspended resumes to nothing, and nothing goes on record.
    const Records before = auditRecords(tasks_["process"]);
    ASSERT_EQ(trigger("b", EPM_resume_action), 0);
    EXPECT_EQ(auditRecords(tasks_["process"]), before);
    EXPECT_EQ(Records(before.end() - 2, before.end()), (Records{"Suspend", "Resume"}));
}

TEST_F(TransitionTest, SuspendingTheWholeProcessTakesEveryStartedTask) {
    sequence();
    run();
    control::define_preference(control::kSiteLayer, "INBOX_hide_suspended_tasks", {"2"});
    // From a child, and from the root alike.
    for (const char* from : {"b", "proc"}) {
        SCOPED_TRACE(from);
        ASSERT_EQ(trigger(from, EPM_suspend_action), 0);
        EXPECT_EQ(state("proc"), EPM_started | EPM_suspended);
        EXPECT_EQ(state("b"), EPM_started | EPM_suspended);
        EXPECT_EQ(state("a"), EPM_completed);
        EXPECT_EQ(state("c"), EPM_unassigned);
        ASSERT_EQ(trigger(from, EPM_resume_action), 0);
        EXPECT_EQ(state("proc"), EPM_started);
        EXPECT_EQ(state("b"), EPM_started);
    }
}

TEST_F(TransitionTest, SkipAndUndoFollowTheirStateTables) {
    sequence();
    addHandler(a_, EPM_skip_action, "test-record");
    addHandler(c_, EPM_undo_action, "test-record");
    run();
    // A completed task runs its skip handlers and stays completed.
    ASSERT_EQ(trigger("a", EPM_skip_action), 0);
    EXPECT_EQ(state("a"), EPM_completed);
    EXPECT_EQ(calls("test-record", tasks_["a"], EPM_skip_action), 1);

    // An unassigned task runs its undo handlers, leaves its targets and stays unassigned.
    const tag_t target = item("target");
    setState(tasks_["c"], EPM_unassigned);
    epm_test::change_stored(target, [&](POMObject& object) {
        ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(object).addTask(tasks_["c"]).ok());
    });
    setAttachments(tasks_["proc"], {{target, EPM_target_attachment}});
    ASSERT_EQ(trigger("c", EPM_undo_action), 0);
    EXPECT_EQ(state("c"), EPM_unassigned);
    EXPECT_EQ(calls("test-record", tasks_["c"], EPM_undo_action), 1);
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(target).object(&object).ok());
    TagList working;
    ASSERT_TRUE(dynamic_cast<WorkspaceObject*>(object)->listMyTasks(working).ok());
    EXPECT_FALSE(working.contains(tasks_["c"]));

    // A skipped task cannot be skipped again.
    ASSERT_EQ(trigger("b", EPM_skip_action), 0);
    EXPECT_EQ(state("b"), EPM_skipped);
    EXPECT_EQ(trigger("b", EPM_skip_action), EPM_invalid_state);
}

TEST_F(TransitionTest, AbortIsRefused) {
    sequence();
    run();
    control::clear_system_log();
    EXPECT_EQ(trigger("b", EPM_abort_action), EPM_internal_error);
    EXPECT_EQ(state("b"), EPM_started);
    EXPECT_NE(control::system_log().find("Not yet implemented"), std::string::npos);
}

TEST_F(TransitionTest, PromoteSkipsTheTaskAndCompletesItsSuccessors) {
    sequence();
    // c fails at its start; what its completion meets is not the promoter's news.
    addHandler(c_, EPM_start_action, "test-store");
    run();
    ASSERT_TRUE(task("b")->promote(EPM_started, "moving on").ok());
    EXPECT_EQ(state("b"), EPM_skipped);
    EXPECT_EQ(calls("test-store", tasks_["c"], EPM_start_action), 1);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(TransitionTest, APromotionWhoseSkipFailsSaysSo) {
    sequence();
    addHandler(b_, EPM_skip_action, "test-store");
    run();
    // The skip's own report, as the action left it.
    EXPECT_EQ(task("b")->promote("moving on"), EPM_handler_left_errors);
    EXPECT_EQ(control::error_codes(), (std::vector<int>{epm_test::kHandlerCode, EPM_handler_left_errors}));
    EXPECT_FALSE(task("b")->promote(EPM_started, "moving on").ok());
    EXPECT_EQ(state("b"), EPM_started);
}

TEST_F(TransitionTest, PromoteAndDemoteNeedTheirPrivileges) {
    sequence();
    const tag_t target = item("target");
    run({{target, EPM_target_attachment}});
    tag_t world = 0;
    ASSERT_EQ(AM_find_accessor("World", "", &world), 0);
    for (const tag_t privilege : {AM_promote_priv, AM_demote_priv}) ASSERT_EQ(AM_revoke_privilege(target, world, privilege), 0);
    ASSERT_EQ(AM_save_acl(target), 0);
    control::reset_errors();
    EXPECT_FALSE(task("b")->promote(EPM_started, "").ok());
    EXPECT_FALSE(task("b")->demote(EPM_started, "").ok());
    EXPECT_EQ(control::error_codes(), (std::vector<int>{EPM_privilege_denied, EPM_privilege_denied}));
    EXPECT_EQ(state("b"), EPM_started);
}

TEST_F(TransitionTest, DemoteRestartsFromTheTasksBeforeTheSkippedOnes) {
    sequence();
    run();
    // b is skipped and lets c start.
    ASSERT_EQ(trigger("b", EPM_skip_action), 0);
    ASSERT_EQ(trigger("b", EPM_complete_action), 0);
    ASSERT_EQ(state("c"), EPM_started);
    epm_test::handler_calls().clear();

    // No demote handler: back over the skipped b to a, which runs again and lets c start.
    ASSERT_TRUE(task("c")->demote(EPM_started, "again").ok());
    EXPECT_EQ(calls("test-record", tasks_["a"], EPM_start_action), 1);
    EXPECT_EQ(calls("test-record", tasks_["c"], EPM_start_action), 1);
    EXPECT_EQ(state("a"), EPM_completed);
    EXPECT_EQ(state("b"), EPM_skipped);
    EXPECT_EQ(state("c"), EPM_started);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(TransitionTest, ADemoteHandlerNamesTheTaskToRestartFrom) {
    sequence();
    addHandler(c_, EPM_undo_action, "demote", {"-target=b"});
    run();
    epm_test::hold_released() = true;
    ASSERT_EQ(trigger("b", EPM_complete_action), 0);
    ASSERT_EQ(state("c"), EPM_started);
    epm_test::hold_released() = false;
    epm_test::handler_calls().clear();

    ASSERT_TRUE(task("c")->demote(EPM_started, "again").ok());
    EXPECT_EQ(calls("demote", tasks_["c"], EPM_undo_action), 1);
    // b runs again and waits; a is left as it was.
    EXPECT_EQ(calls("test-record", tasks_["a"], EPM_start_action), 0);
    EXPECT_EQ(calls("test-record", tasks_["b"], EPM_start_action), 1);
    EXPECT_EQ(state("b"), EPM_started);
    EXPECT_EQ(state("c"), EPM_pending);
    // A skipped task is only undone.
    ASSERT_EQ(trigger("b", EPM_skip_action), 0);
    ASSERT_TRUE(task("b")->demote(EPM_skipped, "").ok());
    EXPECT_EQ(state("b"), EPM_pending);
}

}  // namespace
