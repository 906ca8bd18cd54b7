// The rules and handlers run at an action, and the cascades of start and completion:
// what a failing, silent, warning or demoting handler leaves; rules that refuse inside
// and outside a cascade or allow with warnings; the refusals of a start and a completion
// that come too early; condition tasks choosing their successors; a route task completed
// by its last child; tasks of other processes waited for.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "handler_message.h"
#include "state_machine_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::handler_calls;
using epm_test::hold_released;
using epm_test::kHandlerCode;
using epm_test::kHandlerWarning;
using Stack = std::vector<std::pair<int, int>>;
using Texts = std::vector<std::string>;

class RulesTest : public epm_test::StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        proc_ = writeTemplate("proc");
    }

    // A process of the tree under proc; its tasks by name.
    void newProcess() {
        process_ = createProcess(proc_);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
    }

    tag_t task(const char* name) const { return tasks_.at(name); }
    int state(const char* name) const { return loadTask(task(name))->getState(); }

    // The texts of the last entry with `code`.
    static Texts textsOf(int code) {
        const auto errors = control::error_stack();
        for (auto e = errors.rbegin(); e != errors.rend(); ++e) {
            if (e->code == code) return e->texts;
        }
        return {};
    }

    EPMTaskTemplate* proc_ = nullptr;
    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
};

// ---- action handlers ----

TEST_F(RulesTest, HandlersRunInOrderUpToTheFirstFailure) {
    const struct {
        const char* label;
        std::vector<const char*> handlers;
        int action;
        int earlier;  // a code on the stack before the action; 0: none
        int result;
        Stack stack;
        Texts called;
        Texts note;  // the texts of 33085
    } cases[] = {
        {"a handler that stores its code", {"test-store", "test-record"}, EPM_perform_action, 0,
         EPM_handler_left_errors, {{kHandlerCode, 3}, {EPM_handler_left_errors, 3}}, {"test-store"},
         {"t", "Perform", "test-store", "1"}},
        {"a handler that fails silently, answering an older code", {"test-silent", "test-record"},
         EPM_perform_action, 4242, EPM_handler_failed_silently, {{4242, 3}, {EPM_handler_failed_silently, 3}},
         {"test-silent"}, {}},
#if WF_RELEASE9
        {"a handler that fails without storing its code", {"test-silent"}, EPM_perform_action, 0,
         EPM_handler_failed_silently, {{EPM_handler_failed_silently, 3}}, {"test-silent"}, {}},
#else
        // The handler's code is stored for it when it stored nothing.
        {"a handler that fails without storing its code", {"test-silent"}, EPM_perform_action, 0,
         EPM_handler_left_errors, {{1, 3}, {EPM_handler_left_errors, 3}}, {"test-silent"},
         {"t", "Perform", "test-silent", "1"}},
#endif
        {"a handler that succeeds with a warning", {"test-warn", "test-record"}, EPM_perform_action, 0, 0,
         {{kHandlerWarning, 2}, {EPM_handler_left_errors, 2}, {EPM_cascade_left_errors, 2}},
         {"test-warn", "test-record"}, {"t", "Perform", "test-warn", "1"}},
        {"a perform-type action names the perform action", {"test-store"}, EPM_promote_action, 0,
         EPM_handler_left_errors, {{kHandlerCode, 3}, {EPM_handler_left_errors, 3}}, {"test-store"},
         {"t", "Perform", "test-store", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        proc_ = writeTemplate("proc");
        EPMTaskTemplate* t = writeTemplate("t", proc_->tag());
        addRule(t, EPM_complete_action, "test-hold");
        for (const char* h : c.handlers) addHandler(t, EPM_perform_action, h);
        newProcess();
        handler_calls().clear();
        control::reset_errors();
        if (c.earlier != 0) (void)ERROR_store(ERROR_SEVERITY_ERROR, c.earlier);

        EXPECT_EQ(EPM_trigger_action(task("t"), c.action, "x"), c.result);
        EXPECT_EQ(stack(), c.stack);
        EXPECT_EQ(calledHandlers(), c.called);
        EXPECT_EQ(textsOf(EPM_handler_left_errors), c.note);
        EXPECT_EQ(state("t"), EPM_started);
    }
}

// The handlers receive the task, the action, the proposed state, the data word and
// their arguments.
TEST_F(RulesTest, HandlersReceiveTheirMessage) {
    EPMTaskTemplate* t = writeTemplate("t", proc_->tag());
    addHandler(t, EPM_start_action, "test-record", {"-one=1", "-two"});
    addHandler(t, EPM_complete_action, "test-record");
    newProcess();
    ASSERT_EQ(handler_calls().size(), 2u);
    const epm_test::HandlerCall& start = handler_calls()[0];
    EXPECT_EQ(start.task, task("t"));
    EXPECT_EQ(start.action, EPM_start_action);
    EXPECT_EQ(start.proposedState, EPM_started);
    EXPECT_EQ(start.arguments, (Texts{"-one=1", "-two"}));
    EXPECT_EQ(handler_calls()[1].action, EPM_complete_action);
    EXPECT_EQ(handler_calls()[1].proposedState, EPM_completed);
    EXPECT_TRUE(handler_calls()[1].arguments.empty());
}

// The demote handler's note ends the start as done: the task was sent back on purpose,
// and the handlers after it do not run.
TEST_F(RulesTest, DemotionNoteEndsAStartAsDone) {
    EPMTaskTemplate* t = writeTemplate("t", proc_->tag());
    addHandler(t, EPM_start_action, "test-demoted");
    addHandler(t, EPM_start_action, "test-record");
    newProcess();
    EXPECT_EQ(state("t"), EPM_pending);
    control::reset_errors();
    handler_calls().clear();
    EXPECT_EQ(EPM_trigger_action(task("t"), EPM_start_action, ""), 0);
    EXPECT_EQ(state("t"), EPM_pending);
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_EQ(calledHandlers(), Texts{"test-demoted"});
}

// ---- business rules ----

// A rule that holds a successor back inside a cascade leaves nothing and does not fail
// the completion that tried it, at the creation as later; asked directly, it refuses
// with 33083.
TEST_F(RulesTest, RefusalInsideACascadeLeavesNothing) {
    EPMTaskTemplate* a = writeTemplate("a", proc_->tag());
    EPMTaskTemplate* b = writeTemplate("b", proc_->tag());
    EPMTaskTemplate* c = writeTemplate("c", proc_->tag());
    precede(b, {a});
    precede(c, {b});
    addRule(b, EPM_complete_action, "test-hold");
    addRule(c, EPM_complete_action, "test-wait");
    control::reset_errors();
    newProcess();
    EXPECT_EQ(state("a"), EPM_completed);
    EXPECT_EQ(state("b"), EPM_started);
    EXPECT_TRUE(control::error_codes().empty());

    hold_released() = true;
    EXPECT_EQ(EPM_trigger_action(task("b"), EPM_complete_action, ""), 0);
    EXPECT_EQ(state("b"), EPM_completed);
    EXPECT_EQ(state("c"), EPM_started);
    EXPECT_TRUE(control::error_codes().empty());

    EXPECT_EQ(EPM_trigger_action(task("c"), EPM_complete_action, ""), EPM_rules_refused);
    EXPECT_EQ(stack(), (Stack{{EPM_rules_refused, 3}}));
}

// A task search of a rule that found nothing is no error of the action; what the caller
// stored before stays.
TEST_F(RulesTest, TaskSearchesThatFoundNothingLeaveNoTrace) {
    EPMTaskTemplate* t = writeTemplate("t", proc_->tag());
    addRule(t, EPM_complete_action, "test-hold");
    addRule(t, EPM_perform_action, "test-search");
    newProcess();
    control::reset_errors();
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_task_not_found);
    EXPECT_EQ(EPM_trigger_action(task("t"), EPM_perform_action, "x"), 0);
    EXPECT_EQ(calledHandlers().back(), "test-search");
    EXPECT_EQ(stack(), (Stack{{EPM_task_not_found, 3}}));
}

TEST_F(RulesTest, RulesThatAllowButLeaveErrorsWarn) {
    EPMTaskTemplate* t = writeTemplate("t", proc_->tag());
    addRule(t, EPM_complete_action, "test-hold");
    addRule(t, EPM_promote_action, "test-go-warn");
    addHandler(t, EPM_perform_action, "test-record");
    newProcess();
    handler_calls().clear();
    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(task("t"), EPM_promote_action, "x"), 0);
    EXPECT_EQ(stack(), (Stack{{kHandlerWarning, 2}, {EPM_rules_left_errors, 2}, {EPM_cascade_left_errors, 2}}));
    EXPECT_EQ(textsOf(EPM_rules_left_errors), (Texts{"t", "Perform", "", "1"}));
    EXPECT_EQ(calledHandlers(), (Texts{"test-go-warn", "test-record"}));
}

// ---- refusals of a start or completion ----

TEST_F(RulesTest, StartAndCompletionThatComeTooEarly) {
    const struct {
        const char* label;
        std::function<void(EPMTaskTemplate*)> tree;  // below proc
        const char* task;
        int stateAfterCreation;
        int action;
        int result;
        int severity;
        Texts texts;
        int stateAfter;
    } cases[] = {
        {"an OR task without start predecessors",
         [](EPMTaskTemplate* proc) { writeTemplate("or", proc->tag(), "EPMOrTaskTemplate"); }, "or", EPM_pending,
         EPM_start_action, EPM_no_or_predecessor_done, 3, {"or"}, EPM_pending},
        {"a start predecessor not done",
         [](EPMTaskTemplate* proc) {
             EPMTaskTemplate* a = writeTemplate("a", proc->tag());
             addRule(a, EPM_complete_action, "test-hold");
             precede(writeTemplate("b", proc->tag()), {a});
         },
         "b", EPM_unassigned, EPM_complete_action, EPM_start_predecessor_not_done, 3, {"b", "a"}, EPM_pending},
        {"a parent not started",
         [](EPMTaskTemplate* proc) {
             EPMTaskTemplate* p = writeTemplate("p", proc->tag());
             addRule(p, EPM_start_action, "test-hold");
             writeTemplate("c", p->tag());
         },
         "c", EPM_unassigned, EPM_complete_action, EPM_parent_not_started, 3, {"c", "p"}, EPM_pending},
        {"a complete predecessor not done",
         [](EPMTaskTemplate* proc) {
             EPMTaskTemplate* a = writeTemplate("a", proc->tag());
             addRule(a, EPM_complete_action, "test-hold");
             precede(writeTemplate("b", proc->tag()), {a}, EPM_complete_action);
         },
         "b", EPM_started, EPM_complete_action, EPM_predecessors_not_done, 1, {"a"}, EPM_started},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        proc_ = writeTemplate("proc");
        c.tree(proc_);
        newProcess();
        EXPECT_EQ(state(c.task), c.stateAfterCreation);
        control::reset_errors();

        EXPECT_EQ(EPM_trigger_action(task(c.task), c.action, ""), c.result);
        const auto errors = control::error_stack();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].severity, c.severity);
        EXPECT_EQ(errors[0].texts, c.texts);
        EXPECT_EQ(state(c.task), c.stateAfter);
    }
}

// A task that the cascade of its start predecessor starts, but whose complete
// predecessor is not done, stays started and lets the cascade go on: an OR task as any
// other task.
TEST_F(RulesTest, TaskTriedTooEarlyByTheCascadeLetsItGoOn) {
    for (const char* type : {static_cast<const char*>(nullptr), "EPMOrTaskTemplate"}) {
        SCOPED_TRACE(type != nullptr ? type : "an ordinary task");
        proc_ = writeTemplate("proc");
        EPMTaskTemplate* a = writeTemplate("a", proc_->tag());
        addRule(a, EPM_complete_action, "test-hold");
        EPMTaskTemplate* b = writeTemplate("b", proc_->tag());
        addRule(b, EPM_complete_action, "test-wait");
        EPMTaskTemplate* x = writeTemplate("x", proc_->tag(), type);
        precede(x, {a});
        precede(x, {b}, EPM_complete_action);
        hold_released() = false;
        newProcess();
        ASSERT_EQ(state("a"), EPM_started);
        ASSERT_NE(state("x"), EPM_started);
        hold_released() = true;
        control::reset_errors();

        EXPECT_EQ(EPM_trigger_action(task("a"), EPM_complete_action, ""), 0)
            << testing::PrintToString(control::error_codes());
        EXPECT_EQ(state("a"), EPM_completed);
        EXPECT_EQ(state("x"), EPM_started);
        EXPECT_EQ(state("b"), EPM_started);
    }
}

// ---- successors, parents and other processes ----

// A condition task with the result 1 completes the successor that waits for it with
// "true" and the one that names another condition, and passes over the one that waits
// for "false". The successors' own "check-condition" rules let them go.
TEST_F(RulesTest, ConditionTaskChoosesItsSuccessors) {
    EPMTaskTemplate* cond = writeTemplate("cond", proc_->tag(), "EPMConditionTaskTemplate");
    addRule(cond, EPM_complete_action, "test-hold");
    const struct {
        const char* name;
        const char* argument;
    } successors[] = {{"yes", "cond=true"}, {"no", "cond=false"}, {"elsewhere", "other=true"}};
    for (const auto& s : successors) {
        EPMTaskTemplate* successor = writeTemplate(s.name, proc_->tag());
        precede(successor, {cond});
        tag_t rule = 0;
        ASSERT_EQ(EPM_find_handler(successor->tag(), EPM_rule_handler_type, EPM_start_action, "check-condition", &rule),
                  0);
        ASSERT_NE(rule, tag_t{0});
        ASSERT_EQ(EPM_set_handler_arguments(rule, 1, &s.argument), 0);
    }
    newProcess();
    ASSERT_EQ(state("cond"), EPM_started);
    ASSERT_TRUE(loadTask(task("cond"))->setResult(1).ok());
    hold_released() = true;
    control::reset_errors();

    EXPECT_EQ(EPM_trigger_action(task("cond"), EPM_complete_action, ""), 0);
    EXPECT_EQ(state("cond"), EPM_completed);
    EXPECT_EQ(state("yes"), EPM_completed);
    EXPECT_EQ(state("no"), EPM_unassigned);
    EXPECT_EQ(state("elsewhere"), EPM_completed);
}

// The successor step reads a condition's value as the "check-condition" rule does (any
// case, leading blanks skipped, the rest as written): a successor the step passes over
// is one its rule would refuse, and one the step tries is one the rule lets go.
TEST_F(RulesTest, TheSuccessorStepReadsConditionsAsTheRuleDoes) {
    EPMTaskTemplate* cond = writeTemplate("cond", proc_->tag(), "EPMConditionTaskTemplate");
    addRule(cond, EPM_complete_action, "test-hold");
    const struct {
        const char* successor;
        const char* argument;
        bool goes;  // with the condition TRUE
    } spellings[] = {
        {"s1", "cond=true", true},    {"s2", "cond=TRUE", true},     {"s3", "cond= True", true},
        {"s4", "cond=  tRUE", true},  {"s5", "cond=false", false},   {"s6", "cond= FALSE", false},
        {"s7", "cond=true ", false},  {"s8", "cond=yes", false},     {"s9", "cond", false},
        // The name is compared exactly: "cond " names another task, which it need not wait for.
        {"s10", "cond =false", true},
    };
    for (const auto& s : spellings) {
        EPMTaskTemplate* successor = writeTemplate(s.successor, proc_->tag());
        precede(successor, {cond});
        tag_t rule = 0;
        ASSERT_EQ(EPM_find_handler(successor->tag(), EPM_rule_handler_type, EPM_start_action, "check-condition", &rule),
                  0);
        ASSERT_EQ(EPM_set_handler_arguments(rule, 1, &s.argument), 0);
    }
    newProcess();
    ASSERT_TRUE(loadTask(task("cond"))->setResult(1).ok());
    hold_released() = true;
    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(task("cond"), EPM_complete_action, ""), 0);
    for (const auto& s : spellings) {
        SCOPED_TRACE(s.argument);
        EXPECT_EQ(state(s.successor) != EPM_unassigned, s.goes);
        epm_test::Arguments argument({s.argument});
        const epm_test::HandlerRun rule = epm_test::run_rule_handler(
            "check-condition", epm_test::rule_message(task(s.successor), EPM_start_action, argument.get()));
        EXPECT_EQ(rule.result, s.goes ? EPM_go : EPM_nogo);
    }
}

// The last child of a route task completes it, and the route task its parent.
TEST_F(RulesTest, LastChildCompletesItsRouteTask) {
    addTemplateType("EPMRouteTaskTemplate");
    EPMTaskTemplate* route = writeTemplate("route", proc_->tag(), "EPMRouteTaskTemplate");
    EPMTaskTemplate* first = writeTemplate("first", route->tag());
    EPMTaskTemplate* last = writeTemplate("last", route->tag());
    precede(last, {first});
    addRule(last, EPM_complete_action, "test-hold");
    newProcess();
    EXPECT_EQ(state("first"), EPM_completed);
    EXPECT_EQ(state("route"), EPM_started);
    hold_released() = true;
    control::reset_errors();

    EXPECT_EQ(EPM_trigger_action(task("last"), EPM_complete_action, ""), 0);
    EXPECT_EQ(state("route"), EPM_completed);
    EXPECT_EQ(state("proc"), EPM_completed);
    EXPECT_TRUE(control::error_codes().empty());
}

#if !WF_RELEASE9
// A task that waits for a task of another process completes only after it, and is
// completed by it.
TEST_F(RulesTest, TaskWaitsForATaskOfAnotherProcess) {
    EPMTaskTemplate* waiting = writeTemplate("waiting", proc_->tag());
    addRule(waiting, EPM_complete_action, "test-hold");
    newProcess();
    const std::map<std::string, tag_t> waitingTasks = tasks_;

    EPMTaskTemplate* other = writeTemplate("other");
    addRule(writeTemplate("awaited", other->tag()), EPM_complete_action, "test-hold");
    proc_ = other;
    newProcess();
    const tag_t awaited = task("awaited");
    ASSERT_TRUE(loadTask(waitingTasks.at("waiting"))->attachObject(awaited, EPM_interprocess_task_attachment).ok());
    hold_released() = true;
    control::reset_errors();

    EXPECT_EQ(EPM_trigger_action(waitingTasks.at("waiting"), EPM_complete_action, ""), EPM_rules_refused);
    EXPECT_EQ(stack(), (Stack{{EPM_interprocess_dependency_pending, 3}, {EPM_rules_refused, 3}}));
    EXPECT_EQ(textsOf(EPM_interprocess_dependency_pending), Texts{"awaited"});
    EXPECT_EQ(loadTask(waitingTasks.at("waiting"))->getState(), EPM_started);

    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(awaited, EPM_complete_action, ""), 0);
    EXPECT_EQ(loadTask(waitingTasks.at("waiting"))->getState(), EPM_completed);
    EXPECT_EQ(loadTask(waitingTasks.at("proc"))->getState(), EPM_completed);
}
#endif

}  // namespace
