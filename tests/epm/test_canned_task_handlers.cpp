// The handlers that steer a process itself: suspension and demotion of a review once
// enough reviewers rejected, under the bypass privilege for the demotion alone; actions
// triggered by a handler's arguments; the argument printer; the reset of started tasks;
// and the public demotion of a task. Each handler is reached by its registered name.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "epm/code/epm_canned_task_handlers_internal.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "error_stack_reads.h"
#include "handler_message.h"
#include "platform/control/types.h"
#include "platform/libadmin/sa.h"
#include "platform/libobjstore/am.h"
#include "platform/libzelk/login_user.h"
#include "review_fixture.h"
#include "stored_objects.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

// What a lower layer reports when it fails at the test's request.
constexpr int kInjected = 990136;

bool suspended(int state) { return (state & EPM_suspended) != 0; }

bool bypass_held() {
    bool held = false;
    EXPECT_EQ(loginUser::isByPassPrivilege(&held), 0);
    return held;
}

// Whether the login held the bypass privilege each time "test-privilege" ran.
std::vector<bool>& privilege_seen() {
    static std::vector<bool> seen;
    return seen;
}
int test_privilege(EPM_action_message_s) {
    privilege_seen().push_back(bypass_held());
    return 0;
}

// ---- reject handling ----

class RejectTest : public ReviewTest {
protected:
    // proc - review (select-signoff-team, perform-signoffs). A demotion undoes the review,
    // which runs "test-privilege".
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        setAdhocSignoffs(true);
        users["eve"] = control::create_user({"eve", "eve"});
        members["eve"] = control::add_member("eve", "eng", "designer", true);
        const int registered =
            EPM_register_action_handler("test-privilege", "test", reinterpret_cast<const void*>(&test_privilege));
        ASSERT_TRUE(registered == 0 || registered == EPM_handler_already_registered);
        privilege_seen().clear();
        proc_ = writeTemplate("proc");
        level_ = reviewLevel(proc_);
        addHandler(level_.review, EPM_undo_action, "test-privilege");
        control::reset_errors();
    }

    // A running review of the first `reviewers` of bob, cat, dan, eve and carl, with the
    // handler (none: null) on the reject action of its perform-signoff step, and that
    // step's quorum set. Later runs in the same world make a new process of the same
    // templates, the handlers' arguments set anew.
    void run(const char* handler, const std::vector<std::string>& arguments, int reviewers, int quorum) {
        if (handler != nullptr) setHandler(level_.perform, EPM_reject_action, handler, arguments);
        std::vector<std::string> settings(kPeople.begin(), kPeople.begin() + reviewers);
        settings.push_back("$AUTO_COMPLETE");
        setHandler(level_.select, EPM_start_action, "adhoc-signoffs", settings);
        process_ = createProcess(proc_);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        ASSERT_EQ(state("perform-signoffs"), EPM_started);
        EPMTask* step = loadTask(perform());
        ASSERT_TRUE(step->lock(0).ok());
        ASSERT_TRUE(step->signoffQuorum(quorum).ok());
        ASSERT_TRUE(step->save().ok());
        ASSERT_TRUE(step->unlock().ok());
        privilege_seen().clear();
        control::reset_errors();
    }

    // The handler of that name on the template's action, made once, with these arguments.
    void setHandler(EPMTaskTemplate* t, int action, const char* name, const std::vector<std::string>& arguments) {
        std::vector<const char*> argv;
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        tag_t& handler = handlers_[name];
        if (handler == 0) {
            ASSERT_EQ(EPM_create_action_handler(t->tag(), action, name, static_cast<int>(argv.size()), argv.data(),
                                                &handler),
                      0);
        } else {
            ASSERT_EQ(EPM_set_handler_arguments(handler, static_cast<int>(argv.size()), argv.data()), 0);
        }
    }

    tag_t perform() const { return tasks_.at("perform-signoffs"); }
    int state(const char* name) const { return loadTask(tasks_.at(name))->getState(); }

    // A reviewer's rejection as the reviewer gives it: recorded, then the reject action.
    int reject(int reviewer, const char* comment = "no") {
        return EPM_set_decision(perform(), members.at(kPeople[reviewer]), SIGNOFF_rejected, comment, true);
    }
    // A rejection recorded without the action, for handlers called directly.
    void recordRejection(int reviewer) {
        tag_t held = 0;
        ASSERT_EQ(CR_ask_signoff(process_, "review", members.at(kPeople[reviewer]), &held), 0);
        ASSERT_TRUE(signoff(held)->decision(SIGNOFF_rejected).ok());
    }
    EPM_action_message_s atReject(ZELK_argument_list_s* arguments = nullptr) const {
        return action_message(perform(), EPM_reject_action, arguments);
    }

    bool auditHolds(const std::string& text) {
        const auto lines = auditLines(process_);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    static inline const std::vector<std::string> kPeople = {"bob", "cat", "dan", "eve", "carl"};

    EPMTaskTemplate* proc_ = nullptr;
    ReviewTemplates level_;
    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
    std::map<std::string, tag_t> handlers_;
};

TEST_F(RejectTest, AtAnyOtherActionTheRejectHandlersReadNothing) {
    control::set_journalling(true);
    for (const char* name : {"suspend-on-reject", "demote-on-reject"}) {
        for (const int action : {EPM_assign_action, EPM_start_action, EPM_complete_action, EPM_approve_action,
                                 EPM_perform_action}) {
            SCOPED_TRACE(testing::Message() << name << " at " << action);
            Arguments bad({"-num_rejections=oops"});
            // No task at all: any read would fail and say so.
            const HandlerRun run = run_action_handler(name, action_message(0, action, bad.get()));
            EXPECT_EQ(run.result, 0);
            EXPECT_EQ(run.stack, Stack{});
        }
    }
    EXPECT_TRUE(control::journal_records().empty());
}

// The rejections before the decisive one are recorded and the handler asked directly:
// it must leave the review alone. The decisive one is a reviewer's rejection, and the
// handler runs on the reject action of the template.

// The review is suspended once the rejections reach the reviewers the quorum can spare;
// a quorum below 1 asks for every reviewer, so the first rejection decides.
TEST_F(RejectTest, SuspendOnRejectSuspendsOnceTheQuorumCannotBeMet) {
    const struct {
        int reviewers;
        int quorum;
        int decisive;  // the rejection that suspends the review
    } cases[] = {{4, 2, 2}, {5, 3, 2}, {3, -1, 1}, {3, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reviewers << " reviewers, quorum " << c.quorum);
        run("suspend-on-reject", {}, c.reviewers, c.quorum);
        for (int i = 0; i < c.decisive - 1; ++i) {
            recordRejection(i);
            EXPECT_EQ(run_action_handler("suspend-on-reject", atReject()).result, 0);
            EXPECT_EQ(state("perform-signoffs"), EPM_started) << "after rejection " << i + 1;
        }
        EXPECT_EQ(reject(c.decisive - 1), 0);
        EXPECT_TRUE(suspended(state("perform-signoffs")));
        EXPECT_TRUE(auditHolds("Rejected"));
        EXPECT_EQ(control::error_codes(), std::vector<int>{});
    }
}

// Demotion takes the review back from its perform step, with the handler's comment on
// record and under the bypass privilege, once the rejections reach the threshold: every
// rejection without argument, the quorum for -1.
TEST_F(RejectTest, DemoteOnRejectDemotesAtItsThreshold) {
    const struct {
        std::vector<std::string> arguments;
        int reviewers;
        int quorum;
        int decisive;
    } cases[] = {
        {{}, 2, 2, 1},
        {{"-num_rejections=-1"}, 4, 3, 3},
        // The template's quorum 0 asks for every reviewer: any threshold up to their number
        // is good.
        {{"-num_rejections=2"}, 3, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.arguments.empty() ? "no argument" : c.arguments[0]) << ", quorum "
                                        << c.quorum);
        run("demote-on-reject", c.arguments, c.reviewers, c.quorum);
        std::vector<const char*> texts;
        for (const std::string& a : c.arguments) texts.push_back(a.c_str());
        Arguments given(texts);
        for (int i = 0; i < c.decisive - 1; ++i) {
            recordRejection(i);
            EXPECT_EQ(run_action_handler("demote-on-reject", atReject(given.get())).result, 0);
        }
        EXPECT_EQ(privilege_seen(), std::vector<bool>{});
        EXPECT_FALSE(auditHolds("Demoted on rejection"));
        EXPECT_EQ(reject(c.decisive - 1), 0);
        // The review was undone under the privilege, which is given back.
        EXPECT_EQ(privilege_seen(), std::vector<bool>{true});
        EXPECT_TRUE(auditHolds("Demoted on rejection"));
        EXPECT_FALSE(bypass_held());
    }
}

TEST_F(RejectTest, DemoteOnRejectRefusesAThresholdItCannotUse) {
    run(nullptr, {}, 4, 3);
    recordRejection(0);
    const std::vector<std::vector<const char*>> refused = {
        {"-num_rejections=5"}, {"-num_rejections=0"}, {"-num_rejections=x"}, {"-num_rejections=-2"},
        {"-num_rejections"},   {"-rejections=1"},     {"-Num_rejections=1"},
    };
    for (const auto& texts : refused) {
        SCOPED_TRACE(texts[0]);
        Arguments arguments(texts);
        const HandlerRun run = run_action_handler("demote-on-reject", atReject(arguments.get()));
        EXPECT_EQ(run.result, EPM_invalid_handler_argument);
        EXPECT_EQ(run.stack, (Stack{{EPM_invalid_handler_argument, 3}}));
        EXPECT_EQ(state("perform-signoffs"), EPM_started);
    }
    // An argument that is no argument at all fails with the reader's own code, once.
    Arguments unnamed({"num_rejections=1"});
    const HandlerRun run = run_action_handler("demote-on-reject", atReject(unnamed.get()));
    EXPECT_NE(run.result, 0);
    EXPECT_EQ(run.stack, (Stack{{run.result, 3}}));
}

// The privilege is taken for the demotion alone when the login lacks it, and given back
// also when the demotion fails; a privilege held before stays. A demotion that finds
// nothing left to demote counts as done.
TEST_F(RejectTest, DemotionRunsUnderTheBypassPrivilegeItTookAlone) {
    const struct {
        const char* label;
        bool heldBefore;
        int demotionFault;  // the code every save of the demotion fails with; 0: none
        int expected;
    } cases[] = {
        {"taken and given back", false, 0, 0},
        {"held before and kept", true, 0, 0},
        {"given back after a failed demotion", false, kInjected, kInjected},
        {"nothing left to demote", false, EPM_nothing_to_demote, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        run(nullptr, {}, 2, 0);
        recordRejection(0);
        if (c.heldBefore) {
            ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
        }
        if (c.demotionFault != 0) control::fail_next_calls("save", 1000, c.demotionFault);
        const HandlerRun run = run_action_handler("demote-on-reject", atReject());
        control::clear_faults();
        EXPECT_EQ(run.result, c.expected);
        EXPECT_EQ(bypass_held(), c.heldBefore);
        if (c.demotionFault == 0) {
            EXPECT_EQ(privilege_seen(), std::vector<bool>{true});
        }
        if (c.heldBefore) {
            ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
        }
    }
}

// ---- triggered actions, the argument printer, started tasks back to pending ----

class ProcessControlTest : public StateMachineTest {
protected:
    // proc - work (held at its start until the test lets it go) and later.
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        proc_ = writeTemplate("proc");
        work_ = writeTemplate("work", proc_->tag());
        later_ = writeTemplate("later", proc_->tag());
        addRule(work_, EPM_start_action, "test-hold");
        control::reset_errors();
    }

    void run(const std::vector<std::pair<tag_t, int>>& attachments = {}) {
        process_ = createProcess(proc_, "process", attachments);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        control::reset_errors();
    }

    tag_t task(const char* name) const { return tasks_.at(name); }
    int state(const char* name) const { return loadTask(task(name))->getState(); }

    bool auditHolds(const std::string& text) {
        const auto lines = auditLines(process_);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    EPMTaskTemplate* proc_ = nullptr;
    EPMTaskTemplate* work_ = nullptr;
    EPMTaskTemplate* later_ = nullptr;
    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
};

TEST_F(ProcessControlTest, TriggerActionPerformsItsPairsInOrder) {
    run();
    ASSERT_EQ(state("work"), EPM_pending);
    hold_released() = true;

    Arguments pairs({"EPM_start_action", "off we go", "EPM_suspend_action", "wait a moment"});
    const HandlerRun started = run_action_handler("trigger-action", action_message(task("work"), EPM_complete_action, pairs.get()));
    EXPECT_EQ(started.result, 0);
    EXPECT_TRUE(suspended(state("work")));
    EXPECT_TRUE(auditHolds("off we go"));
    EXPECT_TRUE(auditHolds("wait a moment"));

    // A name without its comment runs with the empty one.
    Arguments single({"EPM_resume_action"});
    EXPECT_EQ(run_action_handler("trigger-action", action_message(task("work"), 0, single.get())).result, 0);
    EXPECT_EQ(state("work"), EPM_started);
    EXPECT_EQ(control::error_codes(), std::vector<int>{});
}

TEST_F(ProcessControlTest, TriggerActionStopsAtAFailureOrANameItDoesNotKnow) {
    run();
    const tag_t work = task("work");
    // Still held: the start fails, and the suspension after it is not tried.
    Arguments failing({"EPM_start_action", "", "EPM_skip_action", ""});
    const HandlerRun refused = run_action_handler("trigger-action", action_message(work, 0, failing.get()));
    EXPECT_NE(refused.result, 0);
    ASSERT_FALSE(refused.stack.empty());
    EXPECT_EQ(refused.stack.back().first, refused.result);
    EXPECT_EQ(state("work"), EPM_pending);

    hold_released() = true;
    for (const std::vector<const char*>& texts : std::vector<std::vector<const char*>>{
             {"EPM_Start_action", ""}, {"start", ""}, {"EPM_start_action ", ""}, {"EPM_approve_action", ""}}) {
        SCOPED_TRACE(texts[0]);
        Arguments unknown(texts);
        const HandlerRun run = run_action_handler("trigger-action", action_message(work, 0, unknown.get()));
        EXPECT_EQ(run.result, EPM_unknown_action_name);
        EXPECT_EQ(run.stack, Stack{});
        EXPECT_EQ(run.log, std::string("Invalid for trigger-action handler: ") + texts[0]);
        EXPECT_EQ(state("work"), EPM_pending);
    }
    // The pairs before an unknown name are performed.
    Arguments mixed({"EPM_start_action", "", "EPM_finish_action", ""});
    EXPECT_EQ(run_action_handler("trigger-action", action_message(work, 0, mixed.get())).result, EPM_unknown_action_name);
    EXPECT_EQ(state("work"), EPM_started);
}

TEST_F(ProcessControlTest, DebugPrintsItsArgumentsAndLeavesThemForTheNextReader) {
    Arguments two({"a", "b c"});
    const HandlerRun run = run_action_handler("debug", action_message(0, 0, two.get()));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.err, "a b c \n");
    EXPECT_EQ(run.log, "a b c \n");
    EXPECT_EQ(run.stack, Stack{});
    EXPECT_STREQ(EPM__next_argument(two.get()), "a");
    EXPECT_STREQ(EPM__next_argument(two.get()), "b c");

    // Where a reader left the cursor, it stays.
    Arguments three({"x", "y", "z"});
    (void)EPM__next_argument(three.get());
    EXPECT_EQ(captured([&] { return EPM_debug_handler(action_message(0, 0, three.get())); }).err, "y z \n");
    EXPECT_STREQ(EPM__next_argument(three.get()), "y");

    EXPECT_EQ(captured([] { return EPM_debug_handler(action_message(0, 0)); }).err, "\n");
}

// Every task of the process in exactly the started state goes back to pending and off its
// targets' task lists; pending, completed, skipped and suspended tasks stay as they are.
TEST_F(ProcessControlTest, ChangeAllStartedToPendingResetsExactlyTheStartedTasks) {
    const StoredItem part = stored_item("P-100", {"A"});
    run({{part.revisions[0], EPM_target_attachment}});
    const struct {
        const char* task;
        int before;
        int after;
    } cases[] = {
        {"proc", EPM_started, EPM_pending},
        {"work", EPM_started, EPM_pending},
        {"later", EPM_suspended | EPM_started, EPM_suspended | EPM_started},
    };
    for (const auto& c : cases) setState(task(c.task), c.before);
    for (const int state : {EPM_pending, EPM_completed, EPM_skipped}) {
        SCOPED_TRACE(state);
        setState(task("later"), state);
        const HandlerRun run = run_action_handler("change-all-started-to-pending", action_message(task("work"), 0));
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(this->state("later"), state);
        EXPECT_EQ(this->state("work"), EPM_pending);
        setState(task("work"), EPM_started);
    }
    change_stored(part.revisions[0], [&](POMObject& object) {
        auto* target = dynamic_cast<WorkspaceObject*>(&object);
        ASSERT_NE(target, nullptr);
        for (const char* name : {"work", "later"}) ASSERT_TRUE(target->addTask(task(name)).ok());
    });
    for (const auto& c : cases) setState(task(c.task), c.before);

    const HandlerRun run = run_action_handler("change-all-started-to-pending", action_message(task("later"), 0));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.stack, Stack{});
    for (const auto& c : cases) EXPECT_EQ(state(c.task), c.after) << c.task;
    // Off the target's list goes only what was reset.
    TagList listed;
    POMObject* target = nullptr;
    ASSERT_TRUE(Tag(part.revisions[0]).object(&target).ok());
    ASSERT_TRUE(dynamic_cast<WorkspaceObject*>(target)->listMyTasks(listed).ok());
    EXPECT_FALSE(listed.contains(task("work")));
    EXPECT_TRUE(listed.contains(task("later")));
}

// A task whose reset fails keeps its state and no lock; the others are reset all the same,
// and the first failure is the answer.
TEST_F(ProcessControlTest, ChangeAllStartedToPendingReportsTheFirstFailureAndGoesOn) {
    run();
    for (const char* name : {"proc", "work", "later"}) setState(task(name), EPM_started);
    // The process's order: proc, work, later. The state change of proc fails in its save.
    control::fail_next_calls("save", 1, kInjected);
    const HandlerRun run = run_action_handler("change-all-started-to-pending", action_message(task("work"), 0));
    control::clear_faults();
    EXPECT_EQ(run.result, kInjected);
    ASSERT_FALSE(run.stack.empty());
    EXPECT_EQ(run.stack.front(), std::make_pair(kInjected, 3));
    EXPECT_EQ(state("proc"), EPM_started);
    EXPECT_EQ(state("work"), EPM_pending);
    EXPECT_EQ(state("later"), EPM_pending);
    int locked = 1;
    ASSERT_EQ(POM_ask_instance_lock(task("proc"), &locked), 0);
    EXPECT_EQ(locked, 0);
    // The change that failed is not kept in memory either.
    drop_from_memory({task("proc")});
    EXPECT_EQ(state("proc"), EPM_started);
}

// The tag-property reader the notification and assembly handlers share.
TEST_F(ProcessControlTest, TagPropertiesAreReadByName) {
    run();
    tag_t value = 42;
    EXPECT_EQ(epm_ask_property_tag(task("work"), "owning_user", &value), 0);
    EXPECT_EQ(value, ann_);
    value = 42;
    const int code = epm_ask_property_tag(task("work"), "no such property", &value);
    EXPECT_NE(code, 0);
    EXPECT_EQ(value, tag_t{42});
}

// ---- the public demotion ----

TEST_F(ProcessControlTest, DemoteTaskAnswersTheFailureRule) {
    run();
    hold_released() = true;
    ASSERT_EQ(EPM_trigger_action(task("work"), EPM_start_action, ""), 0);
    control::reset_errors();
    // A demotion whose store fails without a code of its own.
    control::fail_next_calls("save", 1000, 0);
    const HandlerRun failed = captured([&] { return EPM_demote_task(task("work"), "back"); });
    control::clear_faults();
    EXPECT_EQ(failed.result, EPM_internal_error);
    ASSERT_FALSE(failed.stack.empty());
    EXPECT_EQ(failed.stack.back(), std::make_pair(int{EPM_internal_error}, 3));

    control::reset_errors();
    EXPECT_EQ(EPM_demote_task(task("work"), "back again"), 0);
    EXPECT_NE(state("work"), EPM_started);
    EXPECT_TRUE(auditHolds("back again"));
}

// ---- signoff checks and the handlers templates hold data in ----

class SignoffCheckTest : public ReviewTest {
protected:
    // proc - review (select-signoff-team, perform-signoffs).
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        setAdhocSignoffs(true);
        proc_ = writeTemplate("proc");
        level_ = reviewLevel(proc_);
        ASSERT_EQ(SA_find_group("ops", &ops_), 0);
        ASSERT_EQ(SA_find_role("clerk", &clerk_), 0);
        control::reset_errors();
    }

    // A running review of the team the ad-hoc settings name, over the targets.
    void run(const std::vector<std::string>& team, const std::vector<tag_t>& targets = {}) {
        std::vector<std::string> settings = team;
        settings.push_back("$AUTO_COMPLETE");
        addHandler(level_.select, EPM_start_action, "adhoc-signoffs", settings);
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        process_ = createProcess(proc_, "process", attachments);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        ASSERT_EQ(loadTask(perform())->getState(), EPM_started);
        control::reset_errors();
    }

    tag_t perform() const { return tasks_.at("perform-signoffs"); }

    // The perform step's signoff of a reviewer (a group member or a pool).
    Signoff* signoffOf(tag_t reviewer) {
        for (const tag_t held : signoffsOf(perform())) {
            if (signoff(held)->signoffMemberTag() == reviewer) return signoff(held);
        }
        ADD_FAILURE() << "no signoff of " << reviewer;
        return nullptr;
    }

    EPMTaskTemplate* proc_ = nullptr;
    ReviewTemplates level_;
    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
    tag_t ops_ = 0;
    tag_t clerk_ = 0;
};

// The login user's decision without a comment is taken back and refused, for the kind of
// decision the argument selects (every kind without one).
TEST_F(SignoffCheckTest, ADecisionWithoutACommentIsTakenBack) {
    run({"bob", "cat"});
    // At another action nothing is read: not even the task.
    const HandlerRun elsewhere =
        run_action_handler("EPM-check-signoff-comments", action_message(0, EPM_complete_action));
    EXPECT_EQ(elsewhere.result, 0);
    EXPECT_EQ(elsewhere.stack, Stack{});

    ASSERT_EQ(control::log_in_as("bob"), 0);
    const struct {
        const char* label;
        std::vector<const char*> arguments;
        int decision;
        const char* comment;
        bool refused;
        const char* text;  // of 33091
    } cases[] = {
        {"a rejection, rejections checked", {"-decision=REJECT"}, SIGNOFF_rejected, "", true, "Reject"},
        {"an approval, rejections checked", {"-Decision=reject"}, SIGNOFF_approved, "", false, nullptr},
        {"an approval, every decision checked", {}, SIGNOFF_approved, "", true, "Approve"},
        {"another value checks every decision", {"-decision=later"}, SIGNOFF_rejected, "", true, "Reject"},
        {"a comment of one character", {"-decision=approve"}, SIGNOFF_approved, "k", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Signoff* bobs = signoffOf(members["bob"]);
        ASSERT_NE(bobs, nullptr);
        ASSERT_TRUE(bobs->setComments(c.comment).ok());
        ASSERT_TRUE(bobs->decision(c.decision).ok());
        control::reset_errors();
        Arguments arguments(c.arguments);
        const int action = c.decision == SIGNOFF_rejected ? EPM_reject_action : EPM_approve_action;
        const HandlerRun run =
            run_action_handler("EPM-check-signoff-comments", action_message(perform(), action, arguments.get()));
        if (c.refused) {
            EXPECT_EQ(run.result, EPM_signoff_comment_missing);
            EXPECT_EQ(run.stack, (Stack{{EPM_signoff_comment_missing, 3}}));
            EXPECT_EQ(epm_test::last_error().texts, std::vector<std::string>{c.text});
        } else {
            EXPECT_EQ(run.result, 0);
            EXPECT_EQ(run.stack, Stack{});
        }
        drop_from_memory({bobs->tag()});
        EXPECT_EQ(signoffOf(members["bob"])->decision(), c.refused ? SIGNOFF_no_decision : c.decision);
    }

    // The login user holds no signoff on the task: there is nothing to check.
    ASSERT_EQ(control::log_in_as("ann"), 0);
    ASSERT_TRUE(signoffOf(members["cat"])->decision(SIGNOFF_rejected).ok());
    const HandlerRun nobody =
        run_action_handler("EPM-check-signoff-comments", action_message(perform(), EPM_reject_action));
    EXPECT_EQ(nobody.result, 0);
    EXPECT_EQ(nobody.stack, Stack{});
}

// Given through the exported function, a decision that its action refuses for want of a
// comment is not kept: the decision and the action are one step, taken back together.
TEST_F(SignoffCheckTest, ADecisionItsActionRefusesIsNotKept) {
    const struct {
        const char* label;
        std::vector<std::string> arguments;
        char decision;
    } cases[] = {
        {"approvals checked", {"-decision=APPROVE"}, SIGNOFF_approved},
        {"rejections checked", {"-decision=REJECT"}, SIGNOFF_rejected},
        {"every decision checked, an approval", {}, SIGNOFF_approved},
        {"every decision checked, a rejection", {}, SIGNOFF_rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(control::log_in_as("ann"), 0);
        EPMTaskTemplate* proc = writeTemplate("checked");
        const ReviewTemplates level = reviewLevel(proc);
        for (const int action : {EPM_approve_action, EPM_reject_action})
            addHandler(level.perform, action, "EPM-check-signoff-comments", c.arguments);
        addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob", "cat", "$AUTO_COMPLETE"});
        const tag_t process = createProcess(proc);
        ASSERT_NE(process, tag_t{0});
        const tag_t perform = tasksOf(process).at("perform-signoffs");
        ASSERT_EQ(loadTask(perform)->getState(), EPM_started);

        ASSERT_EQ(control::log_in_as("bob"), 0);
        control::reset_errors();
        EXPECT_NE(EPM_set_decision(perform, members["bob"], c.decision, "", true), 0);
        const std::vector<int> codes = control::error_codes();
        EXPECT_NE(std::find(codes.begin(), codes.end(), EPM_signoff_comment_missing), codes.end());
        int decision = -1;
        char comments[CR_COMMENTS_BUFFER_SIZE] = "";
        date_s decided = POM_null_date();
        ASSERT_EQ(CR_ask_decision(process, "review", members["bob"], &decision, comments, &decided), 0);
        EXPECT_EQ(decision, SIGNOFF_no_decision);
        EXPECT_EQ(loadTask(perform)->getState(), EPM_started);
    }
}

// Every reviewer's people (a member's user, group and role; a pool's group and role) must
// read every target; the first pair that cannot ends the check.
TEST_F(SignoffCheckTest, EveryReviewerMustReadEveryTarget) {
    const std::vector<tag_t> targets = {stored_item("P-1", {}).item, stored_item("P-2", {}).item};
    run({"bob", "ops::clerk"}, targets);
    const std::string yes = "On n_accessors TRUE condition got\n";
    const std::string no = "On n_accessors FALSE condition got\n";
    const struct {
        const char* label;
        int target;
        tag_t denied;  // lacks READ on that target; 0: nobody
        int decision;
        std::string out;
    } cases[] = {
        {"everyone reads", 0, 0, EPM_go, yes + yes + yes + yes},
        {"the member's user, on the first target", 0, users["bob"], EPM_nogo, no},
        {"the member's group, on the second", 1, eng, EPM_nogo, yes + yes + no},
        {"the pool's role", 0, clerk_, EPM_nogo, yes + no},
        {"the pool's group, on the second", 1, ops_, EPM_nogo, yes + yes + yes + no},
        {"somebody not reviewing", 0, users["dan"], EPM_go, yes + yes + yes + yes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.denied != 0) {
            ASSERT_EQ(AM_revoke_privilege(targets[c.target], c.denied, AM_read_priv), 0);
            ASSERT_EQ(AM_save_acl(targets[c.target]), 0);
        }
        const HandlerRun run =
            run_rule_handler("assert-signoffs-target-read-access", rule_message(perform(), EPM_complete_action));
        EXPECT_EQ(run.result, c.decision);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.stack, Stack{});
        if (c.denied != 0) {
            ASSERT_EQ(AM_grant_privilege(targets[c.target], c.denied, AM_read_priv), 0);
            ASSERT_EQ(AM_save_acl(targets[c.target]), 0);
        }
    }
    // A task without signoffs has nobody to check.
    EXPECT_EQ(run_rule_handler("assert-signoffs-target-read-access", rule_message(tasks_.at("review"), 0)).result,
              EPM_go);
    // A check that fails refuses, with its reason.
    control::fail_next_calls("AM_check_accessors_privilege", 1, kInjected);
    const HandlerRun failed =
        run_rule_handler("assert-signoffs-target-read-access", rule_message(perform(), EPM_complete_action));
    EXPECT_EQ(failed.result, EPM_nogo);
    EXPECT_EQ(failed.stack, (Stack{{kInjected, 3}}));
}

TEST_F(SignoffCheckTest, AReviewWithoutTargetsHasNothingToRead) {
    run({"bob"});
    const HandlerRun run =
        run_rule_handler("assert-signoffs-target-read-access", rule_message(perform(), EPM_complete_action));
    EXPECT_EQ(run.result, EPM_go);
    EXPECT_EQ(run.out, "");
}

// check-signoff answers the quorum decision; the data-holding handlers answer 0 when
// their action runs, unless their task cannot be loaded.
TEST_F(SignoffCheckTest, TheOneLinersOfTheReview) {
    run({"bob", "cat"});
    const struct {
        const char* label;
        const char* handler;
        bool rule;
        bool onTask;  // the perform step, else no task at all
        int bob;      // the decisions recorded first
        int cat;
        std::vector<const char*> arguments;
        int result;
        bool stored;  // something was stored (checked: the answer is on top for an action)
    } cases[] = {
        {"one approval of two", "check-signoff", true, true, SIGNOFF_approved, 0, {}, EPM_undecided, true},
        {"a rejection", "check-signoff", true, true, SIGNOFF_approved, SIGNOFF_rejected, {}, EPM_nogo, true},
        {"two approvals", "check-signoff", true, true, SIGNOFF_approved, SIGNOFF_approved, {}, EPM_go, false},
        {"no task", "check-signoff", true, false, 0, 0, {}, EPM_undecided, true},
        {"five values", "set-duration", false, true, 0, 0, {"1", "2", "3", "4", "5"}, 0, false},
        {"recipients", "late-notification", false, true, 0, 0, {"bob", "-x"}, 0, false},
        {"no task", "adhoc-signoffs", false, false, 0, 0, {}, 0, false},
        {"no task", "require-authentication", false, false, 0, 0, {}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.handler << ": " << c.label);
        ASSERT_TRUE(signoffOf(members["bob"])->decision(c.bob).ok());
        ASSERT_TRUE(signoffOf(members["cat"])->decision(c.cat).ok());
        control::reset_errors();
        Arguments arguments(c.arguments);
        const tag_t task = c.onTask ? perform() : 0;
        const HandlerRun run = c.rule ? run_rule_handler(c.handler, rule_message(task, 0, arguments.get()))
                                      : run_action_handler(c.handler, action_message(task, 0, arguments.get()));
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.stack.empty(), !c.stored);
    }
    for (const char* handler : {"set-duration", "late-notification"}) {
        SCOPED_TRACE(handler);
        const HandlerRun run = run_action_handler(handler, action_message(0, 0));
        EXPECT_NE(run.result, 0);
        ASSERT_FALSE(run.stack.empty());
        EXPECT_EQ(run.stack.back().first, run.result);
    }
}

// ---- injected failures ----

// Each handler with its main step failing answers the failure, never 0 (a rule never
// go): the code on top of the stack, with the injected failure there.
TEST_F(RejectTest, AFailedMainStepIsNeverSuccess) {
    struct Row {
        const char* handler;
        std::vector<const char*> arguments;
        // The fault switch of the handler's main step, and the calls of it that pass first.
        const char* operation;
        int skip;
        // How many calls fail: the demotion goes on past the failures of its single
        // steps and fails on the last one.
        int count = 1;
        bool rule = false;
        // The task is read from the store, as by another session.
        bool unloaded = false;
        // The action a rule is asked at (the property check reads nothing at reject).
        int action = EPM_reject_action;
    };
    const Row rows[] = {
        {"suspend-on-reject", {}, "save", 0},
        {"demote-on-reject", {}, "save", 0, 1000},
        {"trigger-action", {"EPM_suspend_action", "stop"}, "save", 0},
        {"change-all-started-to-pending", {}, "lock", 0},
        {"set-condition", {"$QUERY=nothing", "NONE"}, "save", 0},
        {"set-parent-result", {"TRUE"}, "save", 0},
        {"EPM-check-signoff-comments", {}, "refresh", 0},
        {"check-condition", {}, "read", 0, 1, true},
        {"check-process-completion", {}, "read", 0, 1, true},
        {"assert-signoffs-target-read-access", {}, "read", 0, 1, true},
        {"set-duration", {}, "load", 0, 1, false, true},
        {"late-notification", {}, "load", 0, 1, false, true},
        {"check-signoff", {}, "load", 0, 1, true, true},
        {"EPM-tessellation-handler", {}, "load", 0, 1, false, true},
        {"auto-assign-rest", {"bob"}, "load", 0, 1, false, true},
        {"auto-assign", {"-owner"}, "load", 0, 1, false, true},
        {"CR-assign-team-selector", {"-owner"}, "load", 0, 1, false, true},
        {"CR-change-group-owner", {"-group=eng"}, "load", 0, 1, false, true},
        {"CR-change-target-group-owner", {"-group=eng"}, "load", 0, 1, false, true},
        {"CR-change-target-group", {}, "load", 0, 1, false, true},
        {"EPM-set-job-protection", {}, "load", 0, 1, false, true},
        {"EPM-remove-task-from-targets", {}, "load", 0, 1, false, true},
        {"disallow-adding-targets", {}, "load", 0, 1, true, true},
        {"CR-assert-targets-checked-in", {}, "load", 0, 1, true, true},
        {"EPM-hold", {}, "load", 0, 1, true, true},
        {"EPM-validate-target-objects", {"-allowed_type=Item"}, "load", 0, 1, true, true},
        {"EPM-check-status-progression", {"-status=Released"}, "load", 0, 1, true, true},
        {"EPM-check-assembly-status-progression", {"-status=Released"}, "load", 0, 1, true, true},
        {"EPM-check-related-objects", {"-target_type=Item", "-relation=Attaches", "-secondary_type=Item"}, "load", 0,
         1, true, true},
        {"EPM-check-occ-notes", {"-note_types=torque"}, "load", 0, 1, true, true},
        {"notify", {"-recipient=$USER"}, "load", 0, 1, false, true},
        {"EPM-check-object-properties", {"-type=Item", "-props=object_name"}, "load", 0, 1, true, true,
         EPM_approve_action},
        {"EPM-assert-target-classified", {"-allowed_type=Item"}, "load", 0, 1, true, true},
        {"EPM-check-target-attachments", {"-lov=rules"}, "load", 0, 1, true, true},
        {"EPM-attach-related-objects", {"-property=items_tag", "-att_type=target"}, "load", 0, 1, false, true},
        {"trigger-action-on-related-process-task", {"-task=perform-signoffs"}, "load", 0, 1, false, true},
        {"EPM-change-ownership", {"-owner=reviewer"}, "load", 0, 1, false, true},
        {"inherit", {"Root:$TARGET"}, "load", 0, 1, false, true},
        {"EPM-mark-archive", {"-status_to_keep=Released::1"}, "load", 0, 1, false, true},
        {"EPM-create-relation",
         {"-relation=Attaches", "-primary=target", "-primary_type=Item", "-secondary=target", "-secondary_type=Item"},
         "load", 0, 1, false, true},
        {"EPM-auto-check-in-out", {"-user=reviewer", "-action=check-out"}, "load", 0, 1, false, true},
        {"EPM-attach-assembly-components", {"-depth=all"}, "load", 0, 1, false, true},
        {"EPM-check-validation-result", {}, "load", 0, 1, true, true},
#if !WF_RELEASE9
        {"EPM-check-validation-result-with-rules", {}, "load", 0, 1, true, true},
        {"EPM-export-AI-AH", {"-type=ERP"}, "load", 0, 1, false, true},
        {"EPM-batch-meshing-handler", {"-halt_on_failure"}, "load", 0, 1, false, true},
#endif
        {"EPM-check-oramfg-transfer-status", {}, "load", 0, 1, true, true},
        {"EPM-generate-image", {"continue"}, "load", 0, 1, false, true},
        {"EPM-generate-nqcgm-drawing", {}, "load", 0, 1, false, true},
        {"EPM-delete-nqcgm-markup", {"-type=NQMASTER"}, "load", 0, 1, false, true},
        {"EPM-remove-objects", {"-remove_targets=$TARGET.*"}, "load", 0, 1, false, true},
        {"notify-signoffs", {"-log"}, "load", 0, 1, false, true},
    };
    control::define_query("nothing", {}, [](tag_t, const control::QueryValues&) { return false; });
    // The relation type the related-objects rule checks through.
    ASSERT_EQ(control::create_relation_type("Attaches"), 0);
    // One review for all rows: each fails before it changes what the next one reads.
    run(nullptr, {}, 2, 0);
    recordRejection(0);
    ASSERT_EQ(EPM_set_condition_task_result(perform(), 2), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.handler << ": " << row.operation << " after " << row.skip);
        Arguments arguments(row.arguments);
        if (row.unloaded) drop_from_memory({perform()});
        // Each row starts from an empty stack: a rule that clears the stack on entry would
        // otherwise hide its own entries below the earlier rows'.
        control::reset_errors();
        control::fail_calls_after(row.operation, row.skip, row.count, kInjected);
        const HandlerRun run =
            row.rule ? run_rule_handler(row.handler, rule_message(perform(), row.action, arguments.get()))
                     : run_action_handler(row.handler, atReject(arguments.get()));
        control::clear_faults();
        if (row.rule) {
            EXPECT_NE(run.result, EPM_go);
        } else {
            EXPECT_NE(run.result, 0);
        }
        ASSERT_FALSE(run.stack.empty());
        if (!row.rule) {
            EXPECT_EQ(run.stack.back().first, run.result);
        }
        EXPECT_NE(std::find(run.stack.begin(), run.stack.end(), std::make_pair(kInjected, 3)), run.stack.end());
    }

    // "system" is fire-and-forget: a command that cannot be started still answers 0, and
    // says so in the system log.
    Arguments command({"true"});
    control::fail_next_calls("process.start", 1, kInjected);
    const HandlerRun run = run_action_handler("system", atReject(command.get()));
    control::clear_faults();
    EXPECT_EQ(run.result, 0);
    EXPECT_NE(run.log.find("system: the command ended with status"), std::string::npos);
}

}  // namespace
