// The action dispatch of a task: each action in each state with its new state, refusal,
// audit record and event; the secured form; who may assign the responsible party; the
// events of audited actions and the audit text; the state change; the due date a start
// computes; a process kicked off from inside another action.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "epm/include/epm_schema.h"
#include "epm/include/resourcepool.h"
#include "epm/include/userinbox.h"
#include "error_stack_reads.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libzelk/login_user.h"
#include "state_machine_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::attr_of;
using epm_test::handler_calls;
using epm_test::hold_released;
using epm_test::trigger_results;
using epm_test::trigger_target;

// The failure code handed to the fault injection. FailedEventFailsTheAction expects this very
// number back from EPM_trigger_action, so it must stay different from the codes the dispatcher
// gives itself.
constexpr int kInjected = 990777;

// The plain form of the dispatcher in both releases.
status_t perform(EPMTask* task, int action, tag_t actor, const char* comment, bool checkAssignRights = false) {
#if WF_RELEASE9
    (void)checkAssignRights;
    // The overload of this release takes no argument for the assign rights, so the flag is dropped
    // and a caller that sets it gets the same call as one that does not.
    return task->performAction(action, actor, comment, true);
#else
    // The flag goes through as the last argument. It is off by default, so a test can assign a
    // party as preparation without the site preference having a say.
    return task->performAction(action, actor, comment, true, checkAssignRights);
#endif
}

// The ground for the tests below: a template proc with one child t whose completion is held by a
// rule. SetUp only writes the templates, so a test or a derived fixture can add handlers, rules
// and children before newProcess creates a process from them. Afterwards the audit records and
// events are compared with counts taken just before the action under test.
class DispatchTest : public epm_test::StateMachineTest {
protected:
    // A fatal failure in the base SetUp returns from that function only, so it has to be asked for
    // here; otherwise the templates would be written on a set-up that failed.
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        proc_ = writeTemplate("proc");
        t_ = writeTemplate("t", proc_->tag());
        // The task waits at its completion until a test lets it go.
        addRule(t_, EPM_complete_action, "test-hold");
    }

    // A new process of proc - t: proc and t are started.
    void newProcess() {
        // This has to come before the creation. The flag outlives a process, and one left true by
        // an earlier case would leave nothing to hold t, which the tests expect to find started.
        hold_released() = false;
        process_ = createProcess(proc_);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        // The creation itself runs actions. Emptying the handler calls and the errors after it
        // leaves a test with just what its own action causes.
        handler_calls().clear();
        control::reset_errors();
    }

    // The name is looked up in the map that newProcess filled, so at() throws for a name that is
    // not in the latest process. Tests call this again after an action instead of relying on a
    // pointer they already hold.
    EPMTask* task(const char* name) { return loadTask(tasks_.at(name)); }

    // The records (action and task) written after the first `from` records.
    std::vector<std::pair<std::string, std::string>> recordsOf(const char* name) {
        std::vector<std::pair<std::string, std::string>> out;
        const std::vector<std::string> lines = auditLines(process_);
        // The first 11 lines of the audit text are passed over as its head. After them a line that
        // starts with a blank carries comment text and is skipped; any other line is a record,
        // with the action in columns 0 to 15 and the task name in columns 17 to 41.
        for (std::size_t i = 11; i < lines.size(); ++i) {
            if (lines[i].empty() || lines[i][0] == ' ') continue;
            std::string action = lines[i].substr(0, 16);
            std::string taskName = lines[i].substr(17, 25);
            // Cuts the padding: "Complete" filled up to 16 characters has its last non-blank at 7,
            // so the erase starts at 8. For a field of blanks only, npos + 1 wraps to 0 and the
            // whole text goes.
            action.erase(action.find_last_not_of(' ') + 1);
            taskName.erase(taskName.find_last_not_of(' ') + 1);
            if (taskName == name) out.emplace_back(action, taskName);
        }
        return out;
    }
    // Gives the actions of the task's records from index `from` on. With recordsOf(name).size()
    // taken before an action as `from`, what comes back is what the action added: 2 records before
    // and 4 after give those at index 2 and 3.
    std::vector<std::string> recordActions(const char* name, std::size_t from) {
        std::vector<std::string> out;
        const auto records = recordsOf(name);
        for (std::size_t i = from; i < records.size(); ++i) out.push_back(records[i].first);
        return out;
    }

    EPMTaskTemplate* proc_ = nullptr;
    EPMTaskTemplate* t_ = nullptr;
    tag_t process_ = 0;
    // Task name to tag for the process in process_. Both are replaced together by newProcess, so a
    // tag copied out earlier belongs to the earlier process.
    std::map<std::string, tag_t> tasks_;
};

// ---- the dispatch table ----

TEST_F(DispatchTest, ActionsByState) {
    using Stack = std::vector<std::pair<int, int>>;
    using Texts = std::vector<std::string>;
    // Each row forces t into a state, triggers one action and lists everything that may be seen of
    // it. A refusal by state or by a rule leaves neither record nor event, while completing an
    // aborted or suspended task fails but leaves both. Completing from state 1 runs the missing
    // steps first, hence Assign, Start, Complete.
    const struct {
        const char* label;
        int action;
        int state;
        // Lets the test-hold rule of t pass. It matters for the rows that complete t: from state 4
        // the same action gives 8 when released and a refusal in state 4 when not.
        bool released;
        const char* comment;
        int result;
        int newState;
        Stack stack;
        // Records and events are listed apart because they do not always come in pairs: perform
        // without a comment posts its event but writes no record, and refuse writes a record but
        // posts no event.
        Texts records;
        Texts events;
    } cases[] = {
        {"assign unassigned", EPM_assign_action, 1, false, "", 0, 2, {}, {"Assign"}, {"__Assign"}},
        {"assign pending", EPM_assign_action, 2, false, "", 0, 2, {}, {"Assign"}, {"__Assign"}},
        {"assign started", EPM_assign_action, 4, false, "", 0, 4, {}, {"Assign"}, {"__Assign"}},
        {"assign completed", EPM_assign_action, 8, false, "", EPM_invalid_state, 8, {{EPM_invalid_state, 3}}, {}, {}},
        {"assign suspended", EPM_assign_action, 132, false, "", EPM_invalid_state, 132, {{EPM_invalid_state, 3}}, {}, {}},
        {"start pending", EPM_start_action, 2, false, "", 0, 4, {}, {"Start"}, {"__Start"}},
        {"start started", EPM_start_action, 4, false, "", 0, 4, {}, {}, {}},
        {"start unassigned", EPM_start_action, 1, false, "", EPM_invalid_state, 1, {{EPM_invalid_state, 3}}, {}, {}},
        {"start completed", EPM_start_action, 8, false, "", EPM_invalid_state, 8, {{EPM_invalid_state, 3}}, {}, {}},
        {"complete started", EPM_complete_action, 4, true, "", 0, 8, {}, {"Complete"}, {"__Complete"}},
        {"complete held by its rule", EPM_complete_action, 4, false, "", EPM_rules_refused, 4, {{EPM_rules_refused, 3}},
         {}, {}},
        {"complete pending", EPM_complete_action, 2, true, "", 0, 8, {}, {"Start", "Complete"},
         {"__Start", "__Complete"}},
        {"complete unassigned", EPM_complete_action, 1, true, "", 0, 8, {}, {"Assign", "Start", "Complete"},
         {"__Assign", "__Start", "__Complete"}},
        {"complete completed", EPM_complete_action, 8, true, "", 0, 8, {}, {}, {}},
        {"complete skipped", EPM_complete_action, 16, true, "", 0, 16, {}, {}, {}},
        {"complete aborted", EPM_complete_action, 32, true, "", EPM_task_aborted, 32, {{EPM_task_aborted, 2}},
         {"Complete"}, {"__Complete"}},
        {"complete suspended", EPM_complete_action, 132, true, "", EPM_task_suspended, 132, {{EPM_task_suspended, 2}},
         {"Complete"}, {"__Complete"}},
        {"perform without comment", EPM_perform_action, 4, false, "", 0, 4, {}, {}, {"__Perform"}},
        {"perform with comment", EPM_perform_action, 4, false, "noted", 0, 4, {}, {"Perform"}, {"__Perform"}},
        {"reject", EPM_reject_action, 4, false, "no", 0, 4, {}, {"Reject"}, {"__Reject"}},
        {"promote", EPM_promote_action, 4, false, "", 0, 4, {}, {"Promote"}, {"__Promote"}},
        {"refuse", EPM_refuse_action, 4, false, "", 0, 4, {}, {"Refuse"}, {}},
        {"103", 103, 4, false, "", 0, 4, {}, {"EPM_action_103"}, {}},
        {"a user action", 200, 2, false, "", 0, 2, {}, {"EPM_action_200"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new process for each row, since the row before has forced a state on its task and may
        // have completed it.
        newProcess();
        const tag_t t = tasks_.at("t");
        setState(t, c.state);
        // Set only now, because newProcess puts the flag back to false.
        hold_released() = c.released;
        // Both counts are taken after the state was forced, so whatever the preparation wrote or
        // posted is left out of the comparison.
        const std::size_t records = recordsOf("t").size();
        const std::size_t events = control::posted_events().size();
        control::reset_errors();

        EXPECT_EQ(EPM_trigger_action(t, c.action, c.comment), c.result);
        EXPECT_EQ(loadTask(t)->getState(), c.newState);
        EXPECT_EQ(stack(), c.stack);
        // Only the records of t are compared, here by name and for the events by tag, so what the
        // action sets off on proc does not disturb the row.
        EXPECT_EQ(recordActions("t", records), c.records);
        EXPECT_EQ(eventsSince(events, t), c.events);
        // Checked for refused actions as well: a failure on the way must give back the lock just
        // as a success does.
        EXPECT_FALSE(lockedByAnyone(t));
    }
}

// A refusal names the task, the action and the rule handler that refused.
TEST_F(DispatchTest, RefusalByTheRulesNamesTaskActionAndRuleHandler) {
    newProcess();
    // newProcess left the hold in force, so it is the test-hold rule that refuses.
    EXPECT_EQ(EPM_trigger_action(tasks_.at("t"), EPM_complete_action, ""), EPM_rules_refused);
    const auto errors = control::error_stack();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].texts, (std::vector<std::string>{"t", "Complete", "test-hold"}));
}

// An action on the sub-tasks reaches every child of the task, each child's own
// sub-tasks before the child.
TEST_F(DispatchTest, AnActionOnTheSubTasksReachesEveryChildDeepestFirst) {
    // The tree becomes proc with t, u and v, and w below u. Siblings come in the order their
    // templates were written, t being first from SetUp, so the expected order is t, w, u, v.
    EPMTaskTemplate* u = writeTemplate("u", proc_->tag());
    EPMTaskTemplate* w = writeTemplate("w", u->tag());
    EPMTaskTemplate* v = writeTemplate("v", proc_->tag());
    // The handlers sit on these four only, so the list of calls says nothing about proc itself.
    // The rule is left out for t because SetUp has already given it one.
    for (EPMTaskTemplate* each : {t_, u, w, v}) {
        addHandler(each, EPM_perform_action, "test-record");
        // Each waits at its completion, as t does.
        if (each != t_) addRule(each, EPM_complete_action, "test-hold");
    }
    newProcess();
    // The order can only be checked on tasks that still wait, so each one must have stayed started
    // after the creation.
    for (const char* name : {"t", "u", "w", "v"}) ASSERT_EQ(task(name)->getState(), EPM_started) << name;

    ASSERT_EQ(EPM_trigger_action_on_sub_tasks(tasks_.at("proc"), EPM_perform_action), 0);
    std::vector<std::string> reached;
    for (const epm_test::HandlerCall& call : handler_calls()) {
        EXPECT_EQ(call.action, EPM_perform_action);
        reached.emplace_back(loadTask(call.task)->name());
    }
    EXPECT_EQ(reached, (std::vector<std::string>{"t", "w", "u", "v"}));
    EXPECT_TRUE(control::error_codes().empty());
}

// An action on the sub-tasks cascades as the action on one task does: a child that its
// rules refuse stops the call with the refusal, and a child before it that completed stays
// completed.
TEST_F(DispatchTest, AnActionOnTheSubTasksKeepsTheChildrenDoneBeforeARefusal) {
    // v gets test-wait and not test-hold: the release below must let t complete and still leave v
    // with a rule that refuses.
    addRule(writeTemplate("v", proc_->tag()), EPM_complete_action, "test-wait");
    newProcess();
    hold_released() = true;

    EXPECT_EQ(EPM_trigger_action_on_sub_tasks(tasks_.at("proc"), EPM_complete_action), EPM_rules_refused);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), EPM_rules_refused);
    EXPECT_EQ(task("t")->getState(), EPM_completed);
    EXPECT_EQ(task("v")->getState(), EPM_started);
    // The parent cannot finish while v is open, so it stays started although t is done.
    EXPECT_EQ(task("proc")->getState(), EPM_started);
    EXPECT_FALSE(lockedByAnyone(tasks_.at("t")));
}

// ---- the secured form ----

class SecuredTest : public DispatchTest {
protected:
    // Adds to the templates of DispatchTest a perform action of t that asks for authentication,
    // and a review with a signoff step. sam, the one user here with a known password, is logged in
    // before the process is created, so the process and the password checks belong to the same
    // user.
    void SetUp() override {
        DispatchTest::SetUp();
        // The same question as in DispatchTest::SetUp: t_ and proc_ may still be null if that one
        // gave up early.
        if (HasFatalFailure()) return;
        ASSERT_NE(control::create_user({.id = "sam", .password = "secret"}), tag_t{0});
        ASSERT_NE(control::add_member("sam", "eng", "designer", true), tag_t{0});
        ASSERT_EQ(control::log_in_as("sam"), 0);
        addHandler(t_, EPM_perform_action, "require-authentication");
        // Placed after the authentication, this handler works as a probe: an empty list of calls
        // means that the action was stopped before its handlers were through.
        addHandler(t_, EPM_perform_action, "test-record");
        EPMTaskTemplate* review = writeTemplate("review", proc_->tag(), "EPMReviewTaskTemplate");
        // The hold keeps the signoff step started, so that a test can complete it itself.
        addRule(writeTemplate("perform-step", review->tag(), "EPMPerformSignoffTaskTemplate"), EPM_complete_action,
                "test-hold");
        newProcess();
    }
};

TEST_F(SecuredTest, PlainPerformOfASecuredTaskIsRefused) {
    const tag_t t = tasks_.at("t");
    const std::size_t events = control::posted_events().size();
    // The plain form has no way to pass a password, so the task refuses with an internal error and
    // not with a wrong password.
    EXPECT_EQ(EPM_trigger_action(t, EPM_perform_action, ""), EPM_internal_error);
    EXPECT_EQ(stack(), (std::vector<std::pair<int, int>>{{EPM_internal_error, 3}}));
    EXPECT_TRUE(handler_calls().empty());
    EXPECT_TRUE(eventsSince(events).empty());
}

TEST_F(SecuredTest, SecuredFormChecksThePasswordOfTheCurrentUser) {
    EPMTask* t = task("t");
    // This overload takes the password as its second argument and the comment as its last. The
    // wrong password leaves a single entry on the stack.
    EXPECT_FALSE(t->performAction(EPM_perform_action, "guess", 0, "").ok());
    EXPECT_EQ(stack(), (std::vector<std::pair<int, int>>{{platform::codes::kWrongPassword, 3}}));
    EXPECT_TRUE(handler_calls().empty());

    // Clears the refusal, so that the empty error list further down speaks for the successful call
    // alone.
    control::reset_errors();
    ASSERT_TRUE(t->performAction(EPM_perform_action, "secret", 0, "").ok());
    EXPECT_EQ(calledHandlers(), std::vector<std::string>{"test-record"});
    EXPECT_TRUE(control::error_codes().empty());
    // The password held for that call only.
    EXPECT_EQ(EPM_trigger_action(t->tag(), EPM_perform_action, ""), EPM_internal_error);
}

// The exported secured form refuses a wrong password before anything runs: no handler,
// no record, no new state, nothing left locked.
TEST_F(SecuredTest, TheExportedSecuredFormRefusesAWrongPasswordAndChangesNothing) {
    const tag_t t = tasks_.at("t");
    // With the hold released the rule of t would let it complete, so the refusal of the complete
    // below can only come from the password.
    hold_released() = true;
    const struct {
        const char* label;
        int action;
    } actions[] = {{"perform", EPM_perform_action}, {"complete", EPM_complete_action}};
    // Only the perform action of t carries require-authentication in this set-up; complete does
    // not, and the secured form checks the password for it all the same.
    for (const auto& a : actions) {
        SCOPED_TRACE(a.label);
        const std::size_t records = recordsOf("t").size();
        const std::size_t events = control::posted_events().size();
        control::reset_errors();
        EXPECT_EQ(EPM_trigger_secure_action(t, a.action, "noted", "guess"), platform::codes::kWrongPassword);
        EXPECT_EQ(stack(), (std::vector<std::pair<int, int>>{{platform::codes::kWrongPassword, 3}}));
        EXPECT_TRUE(handler_calls().empty());
        EXPECT_EQ(loadTask(t)->getState(), EPM_started);
        EXPECT_EQ(recordActions("t", records), std::vector<std::string>{});
        EXPECT_EQ(eventsSince(events, t), std::vector<std::string>{});
        EXPECT_FALSE(lockedByAnyone(t));
    }
    control::reset_errors();
    // The counterpart to the refusals: the same perform with the right password reaches
    // test-record, which shows that the empty lists above were not empty for want of a handler.
    ASSERT_EQ(EPM_trigger_secure_action(t, EPM_perform_action, "noted", "secret"), 0);
    EXPECT_EQ(calledHandlers(), std::vector<std::string>{"test-record"});
}

TEST_F(SecuredTest, CompletingAPerformSignoffStepNeedsNoPassword) {
    hold_released() = true;
    EPMTask* step = task("perform-step");
    ASSERT_EQ(step->getState(), EPM_started);
    // The wrong password is given on purpose: for the completion of this type of step it is not
    // looked at.
    EXPECT_TRUE(step->performAction(EPM_complete_action, "guess", 0, "").ok());
    EXPECT_EQ(loadTask(step->tag())->getState(), EPM_completed);
    // The audit text of a step of a review names the review's level.
    EXPECT_STREQ(loadTask(step->tag())->getActionComment(), "Level: review\nCompleted");
    // Any other completion asks for it.
    EXPECT_FALSE(task("t")->performAction(EPM_complete_action, "guess", 0, "").ok());
    EXPECT_EQ(epm_test::last_code(), platform::codes::kWrongPassword);
    // The hold is still released here, so it is the password that keeps t from completing.
    EXPECT_EQ(loadTask(tasks_.at("t"))->getState(), EPM_started);
}

// ---- who may assign the responsible party ----

#if !WF_RELEASE9
TEST_F(DispatchTest, AssignRightsFollowTheSitePreference) {
    // The class must be defined in the store before ResourcePool looks it up, and both must be
    // done before stored_pool makes an instance.
    defineResourcePool();
    ASSERT_EQ(ResourcePool::initializeClass(), 0);
    const tag_t eng = platform::control::create_group("ops");
    ASSERT_NE(eng, tag_t{0});
    ASSERT_NE(control::create_role("clerk"), tag_t{0});
    const tag_t bob = control::create_user({"bob"});
    ASSERT_NE(control::add_member("bob", "eng", "designer", true), tag_t{0});
    ASSERT_NE(control::create_user({"carl"}), tag_t{0});
    ASSERT_NE(control::add_member("carl", "ops", "clerk", true), tag_t{0});
    tag_t engGroup = 0;
    tag_t designer = 0;
    ASSERT_EQ(SA_find_group("eng", &engGroup), 0);
    ASSERT_EQ(SA_find_role("designer", &designer), 0);
    const tag_t pool = epm_test::stored_pool(engGroup, designer);

    // In every row the user in `login` tries to make bob the responsible party. ann creates the
    // process and is its responsible party, bob is a designer in eng, and carl is a clerk in ops.
    // The rows also show that the case of a value does not count, as "Responsible_Party" works,
    // and that a later value can allow what an earlier one does not.
    const struct {
        const char* label;
        std::vector<std::string> values;  // empty: the preference is not set
        const char* login;
        bool poolIsResponsible;
        bool allowed;
    } cases[] = {
        {"no value", {}, "carl", false, true},
        {"world", {"world"}, "carl", false, true},
        {"task owner", {"task_owner"}, "ann", false, true},
        {"not the task owner", {"task_owner"}, "bob", false, false},
        {"member of the responsible pool", {"Responsible_Party"}, "bob", true, true},
        {"not a member of the responsible pool", {"responsible_party"}, "carl", true, false},
        {"the responsible party", {"responsible_party"}, "ann", false, true},
        {"owning group", {"task_owning_group"}, "bob", false, true},
        {"another group", {"task_owning_group"}, "carl", false, false},
        {"privileged process owner", {"privileged"}, "ann", false, true},
        {"not privileged", {"privileged"}, "bob", false, false},
        {"profile", {"eng::designer"}, "bob", false, true},
        {"profile of another group", {"eng::*"}, "carl", false, false},
        {"the first value that allows", {"privileged", "ops::clerk"}, "carl", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // ann must be logged in again before each creation, because the expected results count on
        // her owning the process; the row before left its own user logged in.
        ASSERT_EQ(control::log_in_as("ann"), 0);
        newProcess();
        const tag_t t = tasks_.at("t");
        if (c.poolIsResponsible) {
            // Assigned without the rights check, since the preference of the row before is still
            // set at this point and must not decide about the preparation.
            ASSERT_TRUE(perform(task("t"), EPM_assign_action, pool, "").ok());
        }
        // An empty list removes the preference instead of defining it without values, so that the
        // first row tests the unset case.
        if (c.values.empty())
            control::undefine_preference(control::kSiteLayer, "EPM_valid_roles_to_assign_responsible_party");
        else
            control::define_preference(control::kSiteLayer, "EPM_valid_roles_to_assign_responsible_party", c.values);
        // The switch comes after the creation and the preparation; earlier, this user would have
        // become the owner and the row would test something else.
        ASSERT_EQ(control::log_in_as(c.login), 0);
        control::reset_errors();

        EXPECT_EQ(perform(task("t"), EPM_assign_action, bob, "", true).ok(), c.allowed);
        // bob is never the party beforehand, so finding him there means that the assignment took
        // place, and his absence means that the refusal changed nothing.
        EXPECT_EQ(loadTask(t)->responsiblePartyTag() == bob, c.allowed);
        if (!c.allowed) {
            const auto errors = control::error_stack();
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].code, EPM_assign_not_allowed);
            EXPECT_EQ(errors[0].severity, 2);
            EXPECT_EQ(errors[0].texts, (std::vector<std::string>{"t", "Assign"}));
        }
    }
}
#endif

// ---- events and the audit text ----

TEST_F(DispatchTest, EachAuditedActionPostsItsEvent) {
    newProcess();
    EPMTask* t = task("t");
    // The events do not map one to one to the actions: skip posts the same event as promote, and
    // undo the same as demote.
    const struct {
        int action;
        const char* event;  // null: none
    } cases[] = {
        {EPM_assign_action, "__Assign"},     {EPM_start_action, "__Start"},
        {EPM_complete_action, "__Complete"}, {EPM_skip_action, "__Promote"},
        {EPM_suspend_action, "__Suspend"},   {EPM_resume_action, "__Resume"},
        {EPM_undo_action, "__Demote"},       {EPM_abort_action, "__Abort"},
        {EPM_perform_action, "__Perform"},   {EPM_add_attachment_action, "__Add_Attachment"},
        {EPM_remove_attachment_action, "__Remove_Attachment"},
        {EPM_approve_action, "__Approve"},   {EPM_reject_action, "__Reject"},
        {EPM_promote_action, "__Promote"},   {EPM_demote_action, "__Demote"},
        {EPM_assign_approver_action, "__Assign_Approver"},
        {EPM_notify_action, "__Notify"},     {3, nullptr},
        {103, nullptr},                      {EPM_refuse_action, nullptr},
        {200, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const std::size_t events = control::posted_events().size();
        // Calls the audit step directly and not through the dispatcher, so t can be audited for an
        // abort or a resume without its state having to allow it.
        ASSERT_TRUE(t->addAuditInfo(c.action, 0, "said").ok());
        // Every event since the count is compared, so an action without an event must post nothing
        // at all. The comment text is kept in either case.
        EXPECT_EQ(eventsSince(events), c.event != nullptr ? std::vector<std::string>{c.event} : std::vector<std::string>{});
        EXPECT_STREQ(t->getActionComment(), "said");
    }
}

// Attaching runs the add-attachment action of the task: once per target before it is
// attached, then twice per batch of 1000 objects, the first time with the batch's text
// (one description per object) and the type of the batch's last object as data word.
// The earlier release runs it twice per object, with that object's description.
TEST_F(DispatchTest, AttachmentsAreAuditedBatchByBatch) {
    // The handler is registered for perform, yet the calls it records carry the add-attachment
    // action: attaching runs the perform handlers with that action.
    addHandler(proc_, EPM_perform_action, "test-record");
    newProcess();
    EPMTask* root = task("proc");
    const auto actionsSince = [&](std::size_t from) {
        // The data word is either the tag of an object or an attachment type, depending on the
        // call, so both end up in one list of tag_t.
        std::vector<tag_t> data;
        for (std::size_t i = from; i < handler_calls().size(); ++i) {
            if (handler_calls()[i].action == EPM_add_attachment_action) data.push_back(handler_calls()[i].data);
        }
        return data;
    };
    // The objects each record describes (one "Tag:" per object), record by record.
    const auto describedPerRecord = [&](std::size_t fromRecord) {
        std::vector<std::size_t> counts;
        const std::vector<std::string> lines = auditLines(process_);
        std::size_t records = 0;
        for (std::size_t i = 11; i + 1 < lines.size(); ++i) {
            // The order of the two conditions matters: records++ is reached only for a line that
            // is an attachment record, so the counter counts records and not lines. The text of a
            // record is on the line after it, hence the loop bound of i + 1.
            if (lines[i].compare(0, 14, "Add Attachment") != 0 || records++ < fromRecord) continue;
            std::size_t n = 0;
            for (std::size_t at = lines[i + 1].find("Tag: "); at != std::string::npos;
                 at = lines[i + 1].find("Tag: ", at + 1))
                ++n;
            counts.push_back(n);
        }
        return counts;
    };

    const tag_t target = item("TARGET");
    const tag_t reference = item("REFERENCE");
    const std::vector<tag_t> pair{target, reference};
    const std::vector<int> pairTypes{EPM_target_attachment, EPM_reference_attachment};
    ASSERT_TRUE(root->attachObjects(2, pair.data(), pairTypes.data()).ok());
#if WF_RELEASE9
    // Here the data words alternate between an object and its type, and each object has a record
    // of its own.
    EXPECT_EQ(actionsSince(0), (std::vector<tag_t>{target, EPM_target_attachment, reference, EPM_reference_attachment}));
    EXPECT_EQ(describedPerRecord(0), (std::vector<std::size_t>{1, 1}));
#else
    // One call for the target before it is attached, then two for the single batch, both with the
    // type of its last object, the reference. The single record describes both objects.
    EXPECT_EQ(actionsSince(0), (std::vector<tag_t>{target, EPM_reference_attachment, EPM_reference_attachment}));
    EXPECT_EQ(describedPerRecord(0), std::vector<std::size_t>{2});

    std::vector<tag_t> many;
    for (int i = 0; i < 1001; ++i) many.push_back(item(("REF" + std::to_string(i)).c_str()));
    std::vector<int> types(many.size(), EPM_reference_attachment);
    // 1001 objects make batches of 1000 and 1. Index 999 is the last of the first batch, so its
    // different type shows that the data word comes from there: instruction twice, then reference
    // twice. No object is a target, so no call comes before the batches.
    types[999] = EPM_instruction_attachment;
    const std::size_t calls = handler_calls().size();
    ASSERT_TRUE(root->attachObjects(1001, many.data(), types.data()).ok());
    EXPECT_EQ(actionsSince(calls), (std::vector<tag_t>{EPM_instruction_attachment, EPM_instruction_attachment,
                                                       EPM_reference_attachment, EPM_reference_attachment}));
    // The 1 passes over the record that the pair above left behind.
    EXPECT_EQ(describedPerRecord(1), (std::vector<std::size_t>{1000, 1}));
#endif
}

TEST_F(DispatchTest, FailedEventFailsTheAction) {
    newProcess();
    const tag_t t = tasks_.at("t");
    control::fail_next_calls("post_event", 1, kInjected);
    // The comment text is needed: a perform without one writes no record, and there would be
    // nothing to see withdrawn.
    EXPECT_EQ(EPM_trigger_action(t, EPM_perform_action, "noted"), kInjected);
    // The record was written before the event failed, and went with the step it recorded.
    for (const auto& record : recordsOf("t")) EXPECT_NE(record.first, "Perform");
}

// The audit text is built whole, however long the names of the party and of whoever
// takes the party's work while the party is away: with names of the longest a user
// has, the line of the delegation is longer than 80 characters.
TEST_F(DispatchTest, AssignmentTextNamesThePartyAndTheDelegateWhole) {
    defineResourcePool();
    defineUserInBox();
    ASSERT_EQ(UserInbox::initializeClass(), 0);
    // The delegation line is 32 characters of one name, 33 of fixed text and 32 of the other name,
    // 97 in all.
    const std::string bobName(32, 'b');
    const std::string carlName(32, 'c');
    const tag_t bob = control::create_user({.id = "bob", .personName = bobName.c_str()});
    const tag_t carl = control::create_user({.id = "carl", .personName = carlName.c_str()});
    ASSERT_NE(control::add_member("bob", "eng", "designer", true), tag_t{0});
    ASSERT_NE(control::add_member("carl", "eng", "designer", true), tag_t{0});
    // The fixed time lies after the start date stored in the inbox below, so bob counts as away
    // already.
    control::fix_clock(1'700'000'000);
    const tag_t inbox = epm_test::stored_instance(UserInbox::kClassName, {{"inbox_delegate", nullptr, carl}});
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(inbox).object(&object).ok());
    ASSERT_TRUE(object->lock(0).ok());
    auto* start = dynamic_cast<POMDate*>(object->holderFor(attr_of(UserInbox::kClassName, "start_date")));
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(start->assign(platform::dates::from_seconds(1'600'000'000)).ok());
    // The qualified name calls the save of POMObject itself, past any override in a derived class.
    ASSERT_TRUE(object->POMObject::save().ok());
    ASSERT_TRUE(object->unlock().ok());
    // The bypass is held just for the change to the User object and given back before the process
    // is created, so the assignment under test runs without it.
    ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
    POMObject* user = nullptr;
    ASSERT_TRUE(Tag(bob).object(&user).ok());
    ASSERT_TRUE(user->lock(0).ok());
    ASSERT_EQ(POM_set_attr_tag(1, &bob, attr_of("User", "user_inbox"), inbox), 0);
    ASSERT_TRUE(user->POMObject::save().ok());
    ASSERT_TRUE(user->unlock().ok());
    ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
    newProcess();

    ASSERT_TRUE(perform(task("t"), EPM_assign_action, bob, "please").ok());
    const std::string expected = "Assigned to: " + bobName + "\n" + bobName + " is out of the office, delegate: " +
                                 carlName + "\nplease";
    EXPECT_EQ(task("t")->getActionComment(), expected);
    // The file's comment line holds every character of it, in pieces of 61 bytes, each
    // after the blank label column.
    std::string line;
    std::stringstream segments(expected);
    // Each line of the text is cut on its own, and getline drops the line ends. The lines are 45,
    // 97 and 6 characters long and make 1, 2 (61 and 36) and 1 pieces; with 17 blanks before each
    // of the 4 pieces the expected line has 68 + 148 = 216 characters.
    for (std::string segment; std::getline(segments, segment);) {
        for (std::size_t at = 0; at < segment.size(); at += 61) line += std::string(17, ' ') + segment.substr(at, 61);
    }
    EXPECT_EQ(auditLines(process_).back(), line);
}

// ---- the state change ----

TEST_F(DispatchTest, ChangeToTheCurrentStateSavesNothing) {
    newProcess();
    EPMTask* t = task("t");
    // Both faults are traps: a lock or a save during the change would fail it, so a success proves
    // that neither was called.
    control::fail_next_calls("lock", 1, kInjected);
    control::fail_next_calls("save", 1, kInjected);
    EXPECT_TRUE(t->changeState(EPM_started).ok());
    EXPECT_TRUE(control::error_codes().empty());
    // The two faults were not used up, and left in place they would hit the next lock and save.
    control::clear_faults();
}

// ---- the due date of a start ----

TEST_F(DispatchTest, DueDateFromTheDuration) {
    newProcess();
    constexpr std::time_t kNow = 1'700'000'000;
    // With the clock standing still, the due date can be compared to the second.
    control::fix_clock(kNow);
    EPMTask* t = task("t");
    const struct {
        const char* label;
        // Five parts from the largest to the smallest: years of 365 days, weeks, days, hours,
        // minutes. One of each gives 32230860 seconds.
        std::vector<const char*> parts;  // empty: no duration
        bool ok;
        bool hasDuration;
        std::int64_t seconds;  // after now
    } cases[] = {
        {"no duration", {}, true, false, 0},
        {"all parts 0", {"0", "0", "0", "0", "0"}, true, true, 0},
        {"one of each", {"1", "1", "1", "1", "1"}, true, true, 31536000 + 604800 + 86400 + 3600 + 60},
        {"a hundred years of 365 days", {"100", "0", "0", "0", "0"}, true, true, 100LL * 31536000},
        {"a negative part", {"0", "0", "0", "0", "-1"}, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(t->lock(0).ok());
        std::vector<char*> texts;
        for (const char* p : c.parts) texts.push_back(const_cast<char*>(p));
        // The duration is set under the lock and read by calDueDate before the save, so the
        // calculation works on the value not yet stored. No parts at all clears the duration that
        // the row before left.
        ASSERT_TRUE(t->duration(static_cast<int>(texts.size()), texts.data()).ok());
        control::reset_errors();
        date_s due{};
        bool hasDuration = false;
        EXPECT_EQ(t->calDueDate(&due, &hasDuration).ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(hasDuration, c.hasDuration);
            // Five zeros are a duration and give a due date of now; no parts are none, and then
            // `due` is not looked at.
            if (c.hasDuration) {
                EXPECT_EQ(due, platform::dates::from_seconds(kNow + c.seconds));
            }
            EXPECT_TRUE(control::error_codes().empty());
        } else {
            // On failure the caller's date stays empty, so a part of the sum never gets out.
            EXPECT_EQ(due, date_s{});
            EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_duration_out_of_range});
        }
        ASSERT_TRUE(t->save().ok());
        ASSERT_TRUE(t->unlock().ok());
    }
}

// A start whose duration gives no due date is refused before any handler runs, and the
// task keeps no due date.
TEST_F(DispatchTest, StartWithABadDurationIsRefused) {
    addHandler(t_, EPM_start_action, "test-record");
    newProcess();
    const tag_t t = tasks_.at("t");
    // The creation has already started t, and starting a started task does nothing; it must be
    // pending for the duration to be looked at.
    setState(t, EPM_pending);
    EPMTask* loaded = task("t");
    ASSERT_TRUE(loaded->lock(0).ok());
    // The parts are writable arrays because duration takes char* and not const char*.
    char zero[] = "0";
    char minus[] = "-1";
    char* parts[] = {zero, zero, zero, zero, minus};
    ASSERT_TRUE(loaded->duration(5, parts).ok());
    ASSERT_TRUE(loaded->save().ok());
    ASSERT_TRUE(loaded->unlock().ok());
    handler_calls().clear();
    control::reset_errors();

    EXPECT_EQ(EPM_trigger_action(t, EPM_start_action, ""), EPM_duration_out_of_range);
    EXPECT_EQ(loadTask(t)->getState(), EPM_pending);
    bool unset = false;
    // Null for the date asks only whether there is one.
    ASSERT_TRUE(loadTask(t)->dueDate(nullptr, &unset).ok());
    EXPECT_TRUE(unset);
    EXPECT_TRUE(handler_calls().empty());
}

// ---- kick-offs ----

// A kick-off answers with the start of the root; one that fails before the root's start
// ran answers with its own failure, never with a success nobody computed.
TEST_F(DispatchTest, KickOffThatFailsBeforeTheStartFails) {
    // The creation posts an event before the root is started, so failing the first one stops the
    // kick-off early. The process tag must then stay 0.
    control::fail_next_calls("post_event", 1, kInjected);
    tag_t process = 0;
    EXPECT_FALSE(EPMJob::createProcess("failing", "", proc_->tag(), 0, nullptr, nullptr, &process).ok());
    EXPECT_EQ(process, tag_t{0});
    EXPECT_EQ(epm_test::last_code(), kInjected);
    control::clear_faults();

    EPMJob* job = nullptr;
    // createInstance makes the job without kicking it off, so its root is still unassigned and
    // refuses a plain start.
    ASSERT_TRUE(EPMJob::createInstance(String("unstarted"), String(""), proc_->tag(), &job).ok());
    control::reset_errors();
    EXPECT_EQ(EPM_trigger_action(job->rootTask()->tag(), EPM_start_action, ""), EPM_invalid_state);
    EXPECT_EQ(job->rootTask()->getState(), EPM_unassigned);
}

// ---- a process kicked off from inside another action ----

// A complete triggered on the unassigned root of another process, from a handler of an
// action in progress, starts that process as its creation would: a completion that its
// rules hold back inside the kick-off leaves no refusal behind and does not fail the
// caller.
TEST_F(DispatchTest, NestedCompleteOfAnUnassignedRootKicksItsProcessOff) {
    addHandler(t_, EPM_perform_action, "test-trigger");
    newProcess();
    EPMTaskTemplate* other = writeTemplate("other");
    // The hold keeps the root of the other process at started; without it the nested complete
    // would carry it through to completed.
    addRule(other, EPM_complete_action, "test-hold");
    EPMJob* job = nullptr;
    ASSERT_TRUE(EPMJob::createInstance(String("other"), String(""), other->tag(), &job).ok());
    // The test-trigger handler on t reads its target from here, so it must be set before the
    // perform below.
    trigger_target() = job->rootTask()->tag();
    ASSERT_EQ(loadTask(trigger_target())->getState(), EPM_unassigned);
    control::reset_errors();

    EXPECT_EQ(EPM_trigger_action(tasks_.at("t"), EPM_perform_action, "go"), 0);
    // The nested call answers 0 although the rule held the completion back. The same refusal at
    // the top level is reported as EPM_rules_refused.
    EXPECT_EQ(trigger_results(), std::vector<int>{0});
    EXPECT_EQ(loadTask(trigger_target())->getState(), EPM_started);
    EXPECT_TRUE(control::error_codes().empty());
}

}  // namespace
