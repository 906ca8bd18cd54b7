// The exported functions that act on running tasks: a reviewer's decision through the
// release level (who may decide, and when), the release level's signoffs and current
// level, the rules and the hold of a task, its settings under the lock frames, and
// adding, listing and removing attachments.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "epm/include/cr_itk.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "reader_session.h"
#include "review_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;

// ---- decisions and release levels ----

class DecisionTest : public epm_test::ReviewTest {
protected:
    // proc - review (select-signoff-team, perform-signoffs).
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        setAdhocSignoffs(true);
        proc_ = writeTemplate("proc");
        level_ = reviewLevel(proc_);
        control::reset_errors();
    }

    // A process whose team step has these ad-hoc settings.
    void run(const std::vector<std::string>& settings) {
        addHandler(level_.select, EPM_start_action, "adhoc-signoffs", settings);
        process_ = createProcess(proc_);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        control::reset_errors();
    }

    tag_t task(const char* name) const { return tasks_.at(name); }
    int state(const char* name) const { return loadTask(task(name))->getState(); }

    // The level's signoff of a user.
    tag_t signoffOfUser(const char* user) {
        tag_t found = 0;
        EXPECT_EQ(CR_ask_signoff(process_, "review", users.at(user), &found), 0) << user;
        return found;
    }
    int decisionOf(const char* user) { return signoff(signoffOfUser(user))->decision(); }

    EPMTaskTemplate* proc_ = nullptr;
    epm_test::ReviewTemplates level_;
    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
};

// An approval without the flag is recorded only; one that meets the quorum with the
// flag completes the step; a decision that is neither 'Y' nor 'N' reaches the signoff
// and runs no action.
TEST_F(DecisionTest, ApprovalsCompleteTheStepOnlyWithTheFlag) {
    run({"bob", "$AUTO_COMPLETE"});
    ASSERT_EQ(state("perform-signoffs"), EPM_started);
    const tag_t perform = task("perform-signoffs");
    ASSERT_EQ(EPM_set_decision(perform, members["bob"], 'Y', "fine", false), 0);
    EXPECT_EQ(decisionOf("bob"), SIGNOFF_approved);
    EXPECT_EQ(state("perform-signoffs"), EPM_started);
    const auto records = auditRecords(process_);
    EXPECT_EQ(records.back(), "Approve");

    ASSERT_EQ(EPM_set_decision(perform, members["bob"], '\0', "on second thoughts", true), 0);
    EXPECT_EQ(decisionOf("bob"), SIGNOFF_no_decision);
    EXPECT_EQ(auditRecords(process_), records) << "no action ran";

    ASSERT_EQ(EPM_set_decision(perform, members["bob"], 'Y', "fine", true), 0);
    EXPECT_EQ(state("perform-signoffs"), EPM_completed);
    EXPECT_EQ(state("proc"), EPM_completed);
    EXPECT_TRUE(control::error_codes().empty());
}

// Who may decide, and when: a member of another group and role may not; nobody decides
// before the team is chosen; the decision stays as it was.
TEST_F(DecisionTest, AMemberOfAnotherGroupAndRoleMayNotDecide) {
    run({"carl", "$AUTO_COMPLETE"});
    EXPECT_EQ(EPM_set_decision(task("perform-signoffs"), members["carl"], 'Y', "", true), EPM_decision_not_allowed);
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_decision_not_allowed});
    EXPECT_EQ(decisionOf("carl"), SIGNOFF_no_decision);
    EXPECT_FALSE(lockedByAnyone(signoffOfUser("carl")));
}

// A member who holds no signoff on the level is told so (22100) by every road to a
// decision, as the question for the decision tells it; nothing changes.
TEST_F(DecisionTest, AMemberWithoutASignoffOnTheLevelIsToldSo) {
    run({"bob", "$AUTO_COMPLETE"});
    ASSERT_EQ(state("perform-signoffs"), EPM_started);
    const auto records = auditRecords(process_);
    const tag_t cat = members["cat"];
    const struct {
        const char* label;
        std::function<int()> call;
    } roads[] = {
        {"EPM_set_decision", [&] { return EPM_set_decision(task("perform-signoffs"), cat, 'Y', "", true); }},
        {"EPM__set_decision", [&] { return EPM__set_decision(process_, cat, 'Y', ""); }},
        {"CR_set_decision", [&] { return CR_set_decision(process_, cat, 'Y', ""); }},
        {"CR_ask_decision",
         [&] {
             int decision = 0;
             char comments[CR_COMMENTS_BUFFER_SIZE] = "";
             date_s decided = POM_null_date();
             return CR_ask_decision(process_, "review", cat, &decision, comments, &decided);
         }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.label);
        control::reset_errors();
        EXPECT_EQ(road.call(), EPM_no_signoff_for_member);
        EXPECT_EQ(control::error_codes(), std::vector<int>{});
    }
    EXPECT_EQ(decisionOf("bob"), SIGNOFF_no_decision);
    EXPECT_EQ(state("perform-signoffs"), EPM_started);
    EXPECT_EQ(auditRecords(process_), records);
}

TEST_F(DecisionTest, NobodyDecidesBeforeTheTeamIsChosen) {
    run({"bob"});
    EXPECT_EQ(EPM_set_decision(task("select-signoff-team"), members["bob"], 'Y', "", true),
              EPM_signoff_team_not_chosen);
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_signoff_team_not_chosen});
    EXPECT_EQ(decisionOf("bob"), SIGNOFF_no_decision);
    EXPECT_FALSE(lockedByAnyone(signoffOfUser("bob")));
}

#if !WF_RELEASE9
// The users named at creation choose the team in their order; a name that names nobody
// is passed over.
TEST_F(DecisionTest, AssigneesChooseTheTeamInTheirOrder) {
    wantDesigners(level_.select, 3);
    const char* assignees[] = {"bob", "nobody", "cat"};
    tag_t made = 0;
    ASSERT_EQ(EPM_create_assigned_process("p", "", proc_->tag(), "ann", 3, assignees, POM_null_date(), 0, nullptr,
                                          nullptr, "", "", &made),
              0);
    tasks_ = tasksOf(made);
    EXPECT_EQ(reviewersOf(task("select-signoff-team")), (Tags{members["bob"], members["cat"]}));
}
#endif

// Who may assign the responsible party is a question of the later release only.
TEST_F(DecisionTest, OnlyTheLaterReleaseChecksWhoAssignsTheParty) {
    run({"bob"});
    ASSERT_EQ(EPM_assign_responsible_party(task("review"), users["bob"]), 0);
    control::define_preference(control::kSiteLayer, "EPM_valid_roles_to_assign_responsible_party",
                               {"responsible_party"});
    ASSERT_EQ(control::log_in_as("dan"), 0);
#if WF_RELEASE9
    EXPECT_EQ(EPM_assign_responsible_party(task("review"), users["dan"]), 0);
    EXPECT_EQ(loadTask(task("review"))->responsiblePartyTag(), users["dan"]);
#else
    EXPECT_EQ(EPM_assign_responsible_party(task("review"), users["dan"]), EPM_assign_not_allowed);
    EXPECT_EQ(loadTask(task("review"))->responsiblePartyTag(), users["bob"]);
#endif
}

// The level's signoffs are its team step's until its perform step holds them; a user is
// found through the user's membership, a pool's signoff is nobody's; the current level
// is the started one.
TEST_F(DecisionTest, SignoffsAndTheCurrentLevel) {
    run({"bob"});
    ASSERT_EQ(state("select-signoff-team"), EPM_started);
    int n = 0;
    tag_t* held = nullptr;
    ASSERT_EQ(CR_ask_signoffs(process_, "review", &n, &held), 0);
    EXPECT_EQ(Tags(held, held + n), signoffsOf(task("select-signoff-team")));
    SM_free(held);
    tag_t level = 0;
    ASSERT_EQ(EPM_ask_current_release_level_task(process_, &level), 0);
    EXPECT_EQ(level, task("review"));

    // A pool's signoff on the team step: no user's, and no member to give.
    ResourcePool* designers = nullptr;
    ASSERT_TRUE(ResourcePool::get(eng, designer, false, designers).ok());
    Signoff* poolSignoff = nullptr;
    ASSERT_TRUE(Signoff::createInstance(nullptr, &poolSignoff, designers).ok());
    ASSERT_TRUE(poolSignoff->save().ok());
    ASSERT_TRUE(poolSignoff->unlock().ok());
    ASSERT_TRUE(loadTask(task("select-signoff-team"))->attachObject(poolSignoff->tag(), EPM_signoff_attachment).ok());
    control::reset_errors();
    tag_t found = 4711;
    EXPECT_EQ(CR_ask_signoff(process_, "review", users["cat"], &found), EPM_no_signoff_for_member);
    EXPECT_EQ(found, tag_t{0});
    EXPECT_EQ(CR_ask_signoff(process_, "review", designers->tag(), &found), 0);
    EXPECT_EQ(found, poolSignoff->tag());
    EXPECT_EQ(CR_ask_signoff(process_, "review", members["bob"], &found), 0);
    EXPECT_EQ(found, signoffOfUser("bob"));
    EXPECT_TRUE(control::error_codes().empty());

    tag_t member = 4711;
    EXPECT_EQ(CR_ask_signoff_groupmember(poolSignoff->tag(), &member), EPM_internal_error);
    EXPECT_EQ(member, tag_t{0});
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_internal_error});
    ASSERT_EQ(CR_ask_signoff_groupmember(signoffOfUser("bob"), &member), 0);
    EXPECT_EQ(member, members["bob"]);
}

TEST_F(DecisionTest, WithoutAStartedLevelTheLevelFunctionsDoNothing) {
    run({"bob", "$AUTO_COMPLETE"});
    ASSERT_EQ(EPM_set_decision(task("perform-signoffs"), members["bob"], 'Y', "", true), 0);
    ASSERT_EQ(state("proc"), EPM_completed);
    tag_t level = 4711;
    ASSERT_EQ(EPM_ask_current_release_level_task(process_, &level), 0);
    EXPECT_EQ(level, tag_t{0});
    const auto records = auditRecords(process_);
    EXPECT_EQ(EPM__set_decision(process_, members["bob"], 'N', ""), 0);
    EXPECT_EQ(EPM__promote_target_objects(process_, ""), 0);
    EXPECT_EQ(EPM__demote_target_objects(process_, ""), 0);
    EXPECT_EQ(decisionOf("bob"), SIGNOFF_approved);
    EXPECT_EQ(auditRecords(process_), records);
}

// Refreshing a process reads the signoffs of its levels still open again from the
// database; a completed level's are left as they are.
TEST_F(DecisionTest, RefreshingAProcessReadsTheSignoffsOfOpenLevelsAgain) {
    run({"bob", "$AUTO_COMPLETE"});
    const tag_t held = signoffOfUser("bob");
    const auto writtenElsewhere = [&](const char* text) {
        const int mine = control::current_session();
        const int other = control::start_session("other");
        epm_test::change_stored(held, [&](POMObject& object) {
            ASSERT_TRUE(dynamic_cast<Signoff&>(object).setComments(String(text)).ok());
        });
        ASSERT_TRUE(control::switch_session(mine));
        ASSERT_TRUE(control::end_session(other));
    };
    const auto comments = [&] {
        String text;
        EXPECT_TRUE(signoff(held)->getComments(text).ok());
        return std::string(text.c_str());
    };
    ASSERT_EQ(comments(), "");
    writtenElsewhere("from elsewhere");
    ASSERT_EQ(comments(), "");
    ASSERT_EQ(EPM__refresh_job(process_), 0);
    EXPECT_EQ(comments(), "from elsewhere");

    ASSERT_EQ(EPM_set_decision(task("perform-signoffs"), members["bob"], 'Y', "fine", true), 0);
    ASSERT_EQ(state("review"), EPM_completed);
    writtenElsewhere("later");
    ASSERT_EQ(EPM__refresh_job(process_), 0);
    EXPECT_EQ(comments(), "fine");
}

// The started level is promoted (skipped with its steps) or demoted (undone, and the
// process goes back to the task before it), from the process and from one of its steps
// alike; the comment goes on record.
TEST_F(DecisionTest, PromotingAndDemotingTheStartedLevel) {
    // steps - prepare (held at its completion), review after it.
    EPMTaskTemplate* steps = writeTemplate("steps");
    EPMTaskTemplate* prepare = writeTemplate("prepare", steps->tag());
    addRule(prepare, EPM_complete_action, "test-hold");
    const epm_test::ReviewTemplates level = reviewLevel(steps);
    precede(level.review, {prepare});
    addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob"});
    const struct {
        const char* label;
        std::function<int(tag_t process, tag_t team)> call;
        int review;           // the level's state afterwards
        const char* current;  // the current level afterwards (null: none)
    } cases[] = {
        {"promote the process", [](tag_t p, tag_t) { return EPM__promote_target_objects(p, "moving on"); },
         EPM_skipped, nullptr},
        {"promote a step", [](tag_t, tag_t team) { return EPM_promote_task(team, "moving on"); }, EPM_skipped,
         nullptr},
        {"demote the process", [](tag_t p, tag_t) { return EPM__demote_target_objects(p, "moving on"); },
         EPM_pending, "prepare"},
        {"demote a step", [](tag_t, tag_t team) { return EPM_demote_task(team, "moving on"); }, EPM_pending,
         "prepare"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        epm_test::hold_released() = true;
        process_ = createProcess(steps);
        ASSERT_NE(process_, tag_t{0});
        epm_test::hold_released() = false;
        tasks_ = tasksOf(process_);
        tag_t current = 0;
        ASSERT_EQ(EPM_ask_current_release_level_task(process_, &current), 0);
        ASSERT_EQ(current, task("review"));
        control::reset_errors();
        EXPECT_EQ(c.call(process_, task("select-signoff-team")), 0);
        EXPECT_EQ(state("review"), c.review);
        EXPECT_NE(state("select-signoff-team"), EPM_started);
        ASSERT_EQ(EPM_ask_current_release_level_task(process_, &current), 0);
        EXPECT_EQ(current, c.current != nullptr ? task(c.current) : tag_t{0});
        const auto lines = auditLines(process_);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.find("moving on") != std::string::npos; }));
    }
}

// A reviewer's work list by the selector, journalled with its count and tasks.
TEST_F(DecisionTest, AReviewersWorkList) {
    run({"bob", "$AUTO_COMPLETE"});
    ASSERT_EQ(state("perform-signoffs"), EPM_started);
    control::set_journalling(true);
    int n = -1;
    tag_t* found = nullptr;
    ASSERT_EQ(EPM_ask_assigned_tasks(users["bob"], 2, &n, &found), 0);
    EXPECT_EQ(Tags(found, found + n), Tags{task("perform-signoffs")});
    SM_free(found);
    EXPECT_EQ(journalled("EPM_ask_assigned_tasks", "count"), "1");
    EXPECT_EQ(journalled("EPM_ask_assigned_tasks"), "0");
}

// ---- task settings and attachments ----

class TaskFunctionsTest : public epm_test::StateMachineTest {
protected:
    // proc - first (held at its completion by "test-hold -x=1"), second (after first).
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        EPMTaskTemplate* proc = writeTemplate("proc");
        first_ = writeTemplate("first", proc->tag());
        EPMTaskTemplate* second = writeTemplate("second", proc->tag());
        addRule(first_, EPM_complete_action, "test-hold", {"-x=1"});
        precede(second, {first_});
        target_ = item("TARGET");
        process_ = createProcess(proc, "process", {{target_, EPM_target_attachment}});
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        control::reset_errors();
    }

    tag_t task(const char* name) const { return tasks_.at(name); }

    Tags attachmentsOf(const char* name, int type) {
        int n = 0;
        tag_t* found = nullptr;
        EXPECT_EQ(EPM_ask_attachments(task(name), type, &n, &found), 0);
        Tags out(found, found + n);
        SM_free(found);
        return out;
    }

    int storedResult(const char* name) {
        return epm_test::as_reader([&] {
            int value = 0;
            EXPECT_EQ(POM_ask_attr_int(task(name), epm_test::attr_of(EPMTask::kClassName, "result"), &value), 0);
            return value;
        });
    }

    EPMTaskTemplate* first_ = nullptr;
    tag_t target_ = 0;
    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
};

TEST_F(TaskFunctionsTest, RulesDependenciesAndTheHold) {
    EPM_decision_e decision = EPM_go;
    ASSERT_EQ(EPM_check_rule(task("first"), EPM_complete_action, &decision), 0);
    EXPECT_EQ(decision, EPM_nogo);

    // A rule handler's arguments by action and name; not on another action.
    ZELK_argument_list_s* arguments = nullptr;
    ASSERT_EQ(EPM_ask_rule_handler_arguments(task("first"), EPM_complete_action, "test-hold", &arguments), 0);
    EXPECT_EQ(epm_test::arguments_of(arguments), std::vector<std::string>{"-x=1"});
    SM_free(arguments);
    for (const int action : {EPM_start_action, EPM_perform_action}) {
        control::reset_errors();
        arguments = reinterpret_cast<ZELK_argument_list_s*>(&decision);
        EXPECT_EQ(EPM_ask_rule_handler_arguments(task("first"), action, "test-hold", &arguments),
                  EPM_rule_handler_not_registered);
        EXPECT_EQ(arguments, nullptr);
        const auto stack = control::error_stack();
        ASSERT_EQ(stack.size(), 1u);
        EXPECT_EQ(stack[0].texts, std::vector<std::string>{"test-hold"});
    }

    int n = 0;
    tag_t* predecessors = nullptr;
    ASSERT_EQ(EPM_ask_task_dependencies(task("second"), &n, &predecessors), 0);
    EXPECT_EQ(Tags(predecessors, predecessors + n), Tags{task("first")});
    SM_free(predecessors);
    int result = 0;
    ASSERT_EQ(EPM_ask_task_result_dependency(task("second"), task("first"), &result), 0);
    EXPECT_EQ(result, 2);

    // Only a started task held by "EPM-hold" is let go; anything else changes nothing.
    EXPECT_EQ(EPM_remove_task_hold(task("second")), 0);
    EXPECT_EQ(EPM_remove_task_hold(task("first")), 0);
    EPM_logical_t done = true;
    ASSERT_EQ(EPM_get_adhoc_signoff_selection_done(task("first"), &done), 0);
    EXPECT_FALSE(done);
    addRule(first_, EPM_complete_action, "EPM-hold");
    EXPECT_EQ(EPM_remove_task_hold(task("second")), 0);
    EXPECT_FALSE(loadTask(task("second"))->isDone());
    EXPECT_EQ(EPM_remove_task_hold(task("first")), 0);
    ASSERT_EQ(EPM_get_adhoc_signoff_selection_done(task("first"), &done), 0);
    EXPECT_TRUE(done);
}

// A setting is saved for a caller who does not hold the task and left to one who does;
// a failed save keeps the stored value and no lock.
TEST_F(TaskFunctionsTest, ConditionResultUnderTheLockFrame) {
    ASSERT_EQ(EPM_set_condition_task_result(task("second"), 5), 0);
    EXPECT_EQ(storedResult("second"), 5);
    EXPECT_FALSE(lockedByAnyone(task("second")));

    control::fail_next_calls("save", 1, 4711);
    EXPECT_EQ(EPM_set_condition_task_result(task("second"), 6), 4711);
    EXPECT_FALSE(lockedByAnyone(task("second")));
    int condition = 0;
    ASSERT_EQ(EPM_get_condition_task_result(task("second"), &condition), 0);
    EXPECT_EQ(condition, 5);

    ASSERT_TRUE(loadTask(task("second"))->lock(0).ok());
    ASSERT_EQ(EPM_set_condition_task_result(task("second"), 7), 0);
    EXPECT_TRUE(loadTask(task("second"))->isLocked());
    EXPECT_EQ(storedResult("second"), 5);
    ASSERT_EQ(EPM_get_condition_task_result(task("second"), &condition), 0);
    EXPECT_EQ(condition, 7);
}

// The ad-hoc selection is marked done under the same frame: a lock that fails ends the
// call, a save that fails keeps the stored flag and no lock, a caller who holds the task
// saves it.
TEST_F(TaskFunctionsTest, SelectionDoneUnderTheLockFrame) {
    control::fail_next_calls("lock", 1, 4712);
    EXPECT_EQ(EPM_set_adhoc_signoff_selection_done(task("second"), true), 4712);
    control::fail_next_calls("save", 1, 4711);
    EXPECT_EQ(EPM_set_adhoc_signoff_selection_done(task("second"), true), 4711);
    EXPECT_FALSE(lockedByAnyone(task("second")));
    EXPECT_EQ(storedResult("second"), 2);

    ASSERT_EQ(EPM_set_adhoc_signoff_selection_done(task("second"), true), 0);
    EXPECT_EQ(storedResult("second"), 1);
    EXPECT_FALSE(lockedByAnyone(task("second")));

    ASSERT_TRUE(loadTask(task("second"))->lock(0).ok());
    ASSERT_EQ(EPM_set_adhoc_signoff_selection_done(task("second"), false), 0);
    EXPECT_TRUE(loadTask(task("second"))->isLocked());
    EXPECT_EQ(storedResult("second"), 1);
    EPM_logical_t done = true;
    ASSERT_EQ(EPM_get_adhoc_signoff_selection_done(task("second"), &done), 0);
    EXPECT_FALSE(done);
}

TEST_F(TaskFunctionsTest, TargetsAndReferencesOfTheProcess) {
    const tag_t spec = item("SPEC");
    const tag_t note = item("NOTE");
    const tag_t references[] = {spec, note};
    // Given a process, the root task takes them, as references.
    ASSERT_EQ(EPM__add_reference_objects(process_, 2, references), 0);
    EXPECT_EQ(attachmentsOf("proc", EPM_reference_attachment), (Tags{spec, note}));
    int n = 0;
    tag_t* found = nullptr;
    ASSERT_EQ(EPM__ask_target_objects(task("second"), &n, &found), 0);
    EXPECT_EQ(Tags(found, found + n), Tags{target_});
    SM_free(found);
    int* types = nullptr;
    ASSERT_EQ(EPM_ask_all_attachments(task("proc"), &n, &found, &types), 0);
    EXPECT_EQ(Tags(found, found + n), (Tags{target_, spec, note}));
    EXPECT_EQ(std::vector<int>(types, types + n),
              (std::vector<int>{EPM_target_attachment, EPM_reference_attachment, EPM_reference_attachment}));
    SM_free(found);
    SM_free(types);

    ASSERT_EQ(EPM__remove_reference_objects(process_, 1, &spec), 0);
    EXPECT_EQ(attachmentsOf("proc", EPM_reference_attachment), Tags{note});
    EXPECT_FALSE(lockedByAnyone(task("proc")));
}

// A failing save: the code, no lock, and nothing attached.
TEST_F(TaskFunctionsTest, AFailedAttachmentLeavesTheTaskAsItWas) {
    const tag_t spec = item("SPEC");
    const int type = EPM_reference_attachment;
    control::fail_next_calls("save", 1, 4711);
    EXPECT_EQ(EPM_add_attachments(task("proc"), 1, &spec, &type), 4711);
    EXPECT_FALSE(lockedByAnyone(task("proc")));
    EXPECT_EQ(attachmentsOf("proc", EPM_reference_attachment), Tags{});
}

#if WF_RELEASE9
// The earlier release attaches one object at a time and stops at the first that fails;
// the call then keeps none of them.
TEST_F(TaskFunctionsTest, TheEarlierReleaseStopsAtTheFirstObjectThatFails) {
    const tag_t a = item("A");
    const tag_t b = item("B");
    const tag_t objects[] = {a, a, b};
    const int types[] = {EPM_reference_attachment, EPM_reference_attachment, EPM_reference_attachment};
    EXPECT_EQ(EPM_add_attachments(task("proc"), 3, objects, types), EPM_already_attached);
    EXPECT_EQ(attachmentsOf("proc", EPM_reference_attachment), Tags{});
}
#endif

TEST_F(TaskFunctionsTest, NothingIsRemovedFromACompletedTask) {
    epm_test::hold_released() = true;
    ASSERT_EQ(EPM_trigger_action(task("first"), EPM_complete_action, ""), 0);
    ASSERT_EQ(loadTask(task("proc"))->getState(), EPM_completed);
    control::reset_errors();
    EXPECT_EQ(EPM_remove_attachments(task("proc"), 1, &target_), EPM_task_completed);
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_task_completed});
    EXPECT_EQ(attachmentsOf("proc", EPM_target_attachment), Tags{target_});
}

#if !WF_RELEASE9
// The item revisions of a type whose process stage holds the task; none leaves the
// caller's outputs alone.
TEST_F(TaskFunctionsTest, TypedAttachmentsByTheProcessStage) {
    const auto revision = [&](const char* name, const char* type, tag_t stage) {
        const tag_t made = epm_test::stored_instance("ItemRevision", {{"object_name", name}, {"object_type", type}});
        epm_test::change_stored(made, [&](POMObject& object) {
            auto* list = dynamic_cast<POMTagList*>(
                object.holderFor(epm_test::attr_of("WorkspaceObject", "process_stage_list")));
            ASSERT_NE(list, nullptr);
            ASSERT_TRUE(list->append(stage).ok());
        });
        return made;
    };
    const tag_t wanted = revision("R1", "Design Revision", task("first"));
    (void)revision("R2", "Other Revision", task("first"));
    (void)revision("R3", "Design Revision", task("second"));
    for (int call = 0; call < 2; ++call) {
        int n = 0;
        tag_t* found = nullptr;
        ASSERT_EQ(EPM_ask_typed_attachments(task("first"), "Design Revision", &n, &found), 0);
        EXPECT_EQ(Tags(found, found + n), Tags{wanted});
        SM_free(found);
    }
    int n = 77;
    tag_t* found = reinterpret_cast<tag_t*>(&n);
    ASSERT_EQ(EPM_ask_typed_attachments(task("first"), "Nothing", &n, &found), 0);
    EXPECT_EQ(n, 77);
    EXPECT_EQ(found, reinterpret_cast<tag_t*>(&n));
}
#endif

}  // namespace
