// The older release-procedure interface: the obsolete forwarders, reviewers added against
// the open profile slots and removed again, the roles a level wants with the signoffs
// that fill them, its quorum, and the release statuses of a process.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "epm/include/cr_itk.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/releasestatus_itk.h"
#include "platform/codes.h"
#include "platform/libzelkcore/workspace_object.h"
#include "release_status_fixture.h"
#include "review_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;
using Texts = std::vector<std::string>;

// The code the team step's complete handler answers; 0 lets the step complete.
int& team_answer() {
    static int code = 0;
    return code;
}
int test_team_answer(EPM_action_message_s) {
    return team_answer() != 0 ? ERROR_store(ERROR_SEVERITY_ERROR, team_answer()) : 0;
}

class ReleaseProcedureTest : public epm_test::ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        static const bool registered = EPM_register_action_handler("test-team-answer", "test",
                                                                   reinterpret_cast<const void*>(&test_team_answer)) ==
                                       0;
        ASSERT_TRUE(registered);
        team_answer() = 0;
        setAdhocSignoffs(true);
        control::reset_errors();
    }

    // proc - review (select-signoff-team waiting for `wanted` designers of "eng",
    // perform-signoffs), started.
    void start(int wanted) {
        EPMTaskTemplate* proc = writeTemplate("proc");
        level = reviewLevel(proc);
        profile = wantDesigners(level.select, wanted);
        addHandler(level.select, EPM_complete_action, "test-team-answer");
        process = createProcess(proc);
        ASSERT_NE(process, tag_t{0});
        tasks = tasksOf(process);
        ASSERT_EQ(loadTask(team())->getState(), EPM_started);
        control::reset_errors();
    }

    tag_t team() const { return tasks.at("select-signoff-team"); }

    int add(const std::vector<const char*>& who) {
        Tags tags;
        for (const char* id : who) tags.push_back(members[id]);
        return CR_add_reviewers(process, "review", static_cast<int>(tags.size()), tags.data());
    }
    int remove(const std::vector<const char*>& who) {
        Tags tags;
        for (const char* id : who) tags.push_back(members[id]);
        return CR_remove_reviewers(process, "review", static_cast<int>(tags.size()), tags.data());
    }

    // An ad-hoc signoff of the member on the team step.
    void adhoc(const char* who) {
        int n = 0;
        tag_t* made = nullptr;
        ASSERT_EQ(EPM_create_adhoc_signoff(team(), members[who], &n, &made), 0) << who;
        SM_free(made);
    }

    static std::string notice(const char* old, const char* replacement) {
        return std::string("NOTICE: ") + old + " is obsolete since V9.1 and will be removed in V11.0; use " +
               replacement + " instead.\n";
    }

    epm_test::ReviewTemplates level;
    tag_t profile = 0;
    tag_t process = 0;
    std::map<std::string, tag_t> tasks;
};

// Each obsolete function prints its notice naming its replacement and answers what the
// newer function answers: here the class check's refusal of an object that is no process.
TEST_F(ReleaseProcedureTest, ObsoleteFunctionsForwardAfterTheirNotice) {
    const tag_t notAProcess = item("part");
    using Call = std::function<int(tag_t)>;
    tag_t job = 0;
    int n = 0;
    tag_t* found = nullptr;
    char name[EPM_NAME_BUFFER_SIZE] = "";
    const struct {
        const char* old;
        const char* replacement;
        Call call;
        Call newer;
    } cases[] = {
        {"CR_create_job", "EPM_create_process", [&](tag_t) { return CR_create_job("p", "", "no such", &job); },
         [&](tag_t) { return EPM__create_job("p", "", "no such", &job); }},
        {"CR_initiate", "EPM_create_process", [](tag_t t) { return CR_initiate(t); },
         [](tag_t t) { return EPM__initiate(t); }},
        {"CR_ask_target_objects", "EPM_ask_attachments", [&](tag_t t) { return CR_ask_target_objects(t, &n, &found); },
         [&](tag_t t) { return EPM__ask_target_objects(t, &n, &found); }},
        {"CR_ask_reference_objects", "EPM_ask_attachments",
         [&](tag_t t) { return CR_ask_reference_objects(t, &n, &found); },
         [&](tag_t t) { return EPM__ask_reference_objects(t, &n, &found); }},
        {"CR_add_target_objects", "EPM_add_attachments", [&](tag_t t) { return CR_add_target_objects(t, 1, &t); },
         [&](tag_t t) { return EPM__add_target_objects(t, 1, &t); }},
        {"CR_add_reference_objects", "EPM_add_attachments",
         [&](tag_t t) { return CR_add_reference_objects(t, 1, &t); },
         [&](tag_t t) { return EPM__add_reference_objects(t, 1, &t); }},
        {"CR_remove_target_objects", "EPM_remove_attachments",
         [&](tag_t t) { return CR_remove_target_objects(t, 1, &t); },
         [&](tag_t t) { return EPM__remove_target_objects(t, 1, &t); }},
        {"CR_remove_reference_objects", "EPM_remove_attachments",
         [&](tag_t t) { return CR_remove_reference_objects(t, 1, &t); },
         [&](tag_t t) { return EPM__remove_reference_objects(t, 1, &t); }},
        {"CR_promote_target_objects", "EPM_promote_task", [](tag_t t) { return CR_promote_target_objects(t, ""); },
         [](tag_t t) { return EPM__promote_target_objects(t, ""); }},
        {"CR_promote_job", "EPM_promote_task", [](tag_t t) { return CR_promote_job(t, ""); },
         [](tag_t t) { return EPM__promote_target_objects(t, ""); }},
        {"CR_demote_target_objects", "EPM_demote_task", [](tag_t t) { return CR_demote_target_objects(t, ""); },
         [](tag_t t) { return EPM__demote_target_objects(t, ""); }},
        {"CR_demote_job", "EPM_demote_task", [](tag_t t) { return CR_demote_job(t, ""); },
         [](tag_t t) { return EPM__demote_target_objects(t, ""); }},
        {"CR_set_decision", "EPM_set_decision", [&](tag_t t) { return CR_set_decision(t, members["bob"], 'Y', ""); },
         [&](tag_t t) { return EPM__set_decision(t, members["bob"], 'Y', ""); }},
        {"CR_ask_current_release_level", "EPM_ask_review_task_name",
         [&](tag_t t) { return CR_ask_current_release_level(t, name); },
         [&](tag_t t) { return EPM_ask_current_release_level_task(t, &job); }},
        {"CR_ask_release_levels", "EPM_ask_sub_tasks",
         [&](tag_t t) {
             char** names = nullptr;
             return CR_ask_release_levels(t, &n, &names);
         },
         [&](tag_t t) { return EPM_ask_root_task(t, &job); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old);
        control::reset_errors();
        const int expected = c.newer(notAProcess);
        ASSERT_NE(expected, 0);
        control::reset_errors();
        control::clear_system_log();
        EXPECT_EQ(c.call(notAProcess), expected);
        EXPECT_NE(control::system_log().find(notice(c.old, c.replacement)), std::string::npos);
    }
}

// A process whose levels are all done: the functions of the current level do nothing.
TEST_F(ReleaseProcedureTest, WithoutAStartedLevelTheLevelFunctionsDoNothing) {
    start(1);
    ASSERT_EQ(add({"bob"}), 0);
    ASSERT_EQ(EPM_trigger_action(team(), EPM_complete_action, ""), 0);
    ASSERT_EQ(EPM_set_decision(tasks.at("perform-signoffs"), members["bob"], 'Y', "", true), 0);
    ASSERT_EQ(loadTask(tasks.at("proc"))->getState(), EPM_completed);
    const auto records = auditRecords(process);
    control::reset_errors();
    EXPECT_EQ(CR_promote_job(process, ""), 0);
    EXPECT_EQ(CR_demote_job(process, ""), 0);
    EXPECT_EQ(CR_set_decision(process, members["bob"], 'N', ""), 0);
    EXPECT_EQ(auditRecords(process), records);
    char name[EPM_NAME_BUFFER_SIZE] = "stale";
    EXPECT_EQ(CR_ask_current_release_level(process, name), CR_no_release_level_started);
    EXPECT_STREQ(name, "");
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(ReleaseProcedureTest, ReviewersFillTheOpenProfileSlots) {
    start(1);
    // Only one designer is wanted: the second finds no slot, and a call that cannot add
    // them all adds none.
    EXPECT_EQ(add({"bob", "cat"}), CR_reviewers_not_all_added);
    EXPECT_TRUE(reviewersOf(team()).empty());
    EXPECT_TRUE(control::error_codes().empty());
    ASSERT_EQ(add({"bob"}), 0);
    EXPECT_EQ(reviewersOf(team()), Tags{members["bob"]});
    EXPECT_EQ(originsOf(team()), std::vector<int>{SIGNOFF_from_profile});
    // A member of another group and role fits nothing either.
    EXPECT_EQ(add({"carl"}), CR_reviewers_not_all_added);
    EXPECT_EQ(reviewersOf(team()), Tags{members["bob"]});
}

TEST_F(ReleaseProcedureTest, AReviewerIsAddedOnce) {
    start(2);
    ASSERT_EQ(add({"bob"}), 0);
    EXPECT_EQ(add({"bob"}), EPM_duplicate_reviewer);
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_duplicate_reviewer});
    EXPECT_EQ(reviewersOf(team()), Tags{members["bob"]});
}

TEST_F(ReleaseProcedureTest, AClosedLevelKeepsItsReviewers) {
    start(1);
    ASSERT_EQ(add({"bob"}), 0);
    const struct {
        const char* label;
        int state;
    } cases[] = {{"completed", EPM_completed}, {"skipped", EPM_skipped}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        setState(tasks.at("review"), c.state);
        control::reset_errors();
        EXPECT_EQ(add({"cat"}), CR_release_level_closed);
        EXPECT_EQ(remove({"bob"}), CR_release_level_closed);
        EXPECT_TRUE(control::error_codes().empty());
        EXPECT_EQ(reviewersOf(team()), Tags{members["bob"]});
    }
}

// After a removal the team step is asked to complete. An answer that the team is not
// whole yet counts as done, and what it stored goes with it; any other failure is the
// function's, which then keeps none of its removals. A team that is whole completes its
// step.
TEST_F(ReleaseProcedureTest, RemovingReviewersCompletesTheTeamStepLeniently) {
    start(1);
    ASSERT_EQ(add({"bob"}), 0);
    EXPECT_EQ(remove({"bob", "dan"}), 0);
    EXPECT_TRUE(reviewersOf(team()).empty());
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_EQ(loadTask(team())->getState(), EPM_started);

    ASSERT_EQ(add({"bob"}), 0);
    adhoc("cat");
    team_answer() = epm_test::kHandlerCode;
    control::reset_errors();
    EXPECT_NE(remove({"cat"}), 0);
    EXPECT_TRUE(ERROR_store_ask_had_error(epm_test::kHandlerCode));
    // The call that failed keeps none of its work: cat is still on the team.
    EXPECT_EQ(reviewersOf(team()), (Tags{members["bob"], members["cat"]}));
    EXPECT_EQ(loadTask(team())->getState(), EPM_started);

    team_answer() = 0;
    control::reset_errors();
    EXPECT_EQ(remove({"cat"}), 0);
    EXPECT_EQ(loadTask(team())->getState(), EPM_completed);
}

// Each type the profiles want takes at most one profile signoff; ad-hoc signoffs fill
// none.
TEST_F(ReleaseProcedureTest, RolesAndTheSignoffsThatFillThem) {
    start(2);
    ASSERT_EQ(add({"bob"}), 0);
    adhoc("cat");
    int n = 0;
    char** types = nullptr;
    tag_t* filled = nullptr;
    ASSERT_EQ(CR_ask_roles(process, "review", &n, &types, &filled), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(Texts(types, types + n), (Texts{"eng::designer", "eng::designer"}));
    tag_t bobs = 0;
    ASSERT_EQ(CR_ask_signoff(process, "review", members["bob"], &bobs), 0);
    EXPECT_EQ(Tags(filled, filled + n), (Tags{bobs, 0}));
    SM_free(types);
    SM_free(filled);

    EXPECT_EQ(CR_ask_unassigned_roles(process, "review", &n, &types), 0);
    EXPECT_EQ(Texts(types, types + n), Texts{"eng::designer"});
    SM_free(types);
    tag_t* reviewers = nullptr;
    ASSERT_EQ(CR_ask_reviewers(process, "review", &n, &reviewers), 0);
    EXPECT_EQ(Tags(reviewers, reviewers + n), (Tags{members["bob"], members["cat"]}));
    SM_free(reviewers);
}

TEST_F(ReleaseProcedureTest, TheQuorumIsThatOfThePerformStep) {
    start(1);
    int quorum = 0;
    ASSERT_EQ(CR_ask_quorum(process, "review", &quorum), 0);
    int stored = 0;
    bool isNull = true;
    ASSERT_TRUE(loadTask(tasks.at("perform-signoffs"))->signoffQuorum(&stored, &isNull).ok());
    EXPECT_EQ(quorum, stored);

    // A level without a perform step has none.
    EPMTaskTemplate* plain = writeTemplate("plain");
    writeTemplate("step", plain->tag());
    const tag_t other = createProcess(plain);
    ASSERT_NE(other, tag_t{0});
    control::reset_errors();
    EXPECT_EQ(CR_ask_quorum(other, "step", &quorum), 0);
    EXPECT_EQ(quorum, -2);
}

// Statuses added to a process record it and are listed; removed, they leave its targets
// and are deleted.
TEST_F(ReleaseProcedureTest, TheReleaseStatusesOfAProcess) {
    epm_test::set_up_release_status_classes();
    EPMTaskTemplate* proc = writeTemplate("proc");
    addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
    const tag_t part = item("part");
    process = createProcess(proc, "process", {{part, EPM_target_attachment}});
    ASSERT_NE(process, tag_t{0});
    const tag_t status = epm_test::saved_status("Released")->tag();
    control::reset_errors();

    ASSERT_EQ(CR_add_release_status(process, status), 0);
    int n = 0;
    tag_t* found = nullptr;
    ASSERT_EQ(CR_ask_release_statuses(process, &n, &found), 0);
    EXPECT_EQ(Tags(found, found + n), Tags{status});
    SM_free(found);
    tag_t job = 0;
    ASSERT_EQ(CR_ask_status_job(status, &job), 0);
    EXPECT_EQ(job, process);
    EXPECT_FALSE(lockedByAnyone(status));

    EPM_logical_t released = true;
    ASSERT_EQ(CR_ask_if_released(part, &released), 0);
    EXPECT_FALSE(released);
    epm_test::change_stored(part, [&](POMObject& object) {
        ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(object).addStatus(status, false).ok());
    });
    ASSERT_EQ(CR_ask_if_released(part, &released), 0);
    EXPECT_TRUE(released);
    ASSERT_EQ(CR_ask_job(part, &n, &found), 0);
    EXPECT_EQ(Tags(found, found + n), Tags{process});
    SM_free(found);

    ASSERT_EQ(CR_remove_release_status(process, status), 0);
    ASSERT_EQ(CR_ask_release_statuses(process, &n, &found), 0);
    EXPECT_EQ(n, 0);
    SM_free(found);
    EXPECT_FALSE(epm_test::stored(status));
    ASSERT_EQ(CR_ask_if_released(part, &released), 0);
    EXPECT_FALSE(released);

    // Whichever save fails, the status is not left locked.
    for (int skip = 0; skip < 4; ++skip) {
        SCOPED_TRACE(skip);
        const tag_t unsaved = epm_test::saved_status("Pending")->tag();
        control::reset_errors();
        control::fail_calls_after("save", skip, 1, epm_test::kHandlerCode);
        const int result = CR_add_release_status(process, unsaved);
        control::clear_faults();
        if (result != 0) {
            EXPECT_EQ(result, epm_test::kHandlerCode);
        }
        EXPECT_FALSE(lockedByAnyone(unsaved));
    }
    control::reset_errors();

    // An object no process works on has none, in an array of its own all the same.
    ASSERT_EQ(CR_ask_job(item("loose"), &n, &found), 0);
    EXPECT_EQ(n, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found[0], tag_t{0});
    SM_free(found);
    EXPECT_EQ(CR_refresh_job(0), EPM_no_process_given);
    EXPECT_TRUE(control::error_codes().empty());
}

}  // namespace
