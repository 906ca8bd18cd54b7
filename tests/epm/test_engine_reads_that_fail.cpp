// A read of the store that fails under the engine is the call's failure with the store's
// code, never "none", "no", "not secure", "allowed" or "go": each read of a call failing in
// turn, the call answers either what it answers without the failure or the store's code,
// and then keeps nothing (read from another connection). A reviewer is never matched to
// the wrong group, a deletion that met a failing read deletes nothing, a process others
// refer to is never deleted, a status rule never lets a refused target in and a secured
// step never takes a decision without the password.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "concurrent_store_fixture.h"
#include "epm/code/epm_markpoint.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmjob.h"
#include "inbox_fixture.h"
#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/libsysbase/faults.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/workspace_object.h"
#include "release_status_fixture.h"
#include "signoff_fixture.h"
#include "store_reads_that_fail.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

using epm_test::answer_after_each_read_failing;

class EngineReadsThatFail : public epm_test::InboxTest {
protected:
    void SetUp() override {
        InboxTest::SetUp();
        if (HasFatalFailure()) return;
        epm_test::set_up_release_status_classes();
        if (HasFatalFailure()) return;
        control::reset_errors();
    }
    void TearDown() override {
        control::clear_faults();
        platform::faults::set_call_observer(nullptr);
        InboxTest::TearDown();
    }

    std::vector<std::string> committed() const { return file_.committedRows(); }

    epm_test::StoreFile file_;
};

// The team step completes once its profile, designers of "eng", is filled: the store
// failing to find the group is never "another group".
TEST_F(EngineReadsThatFail, CompletingAReviewsTeamStep) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    const epm_test::ReviewTemplates level = reviewLevel(proc);
    const tag_t profile = wantDesigners(level.select, 1);
    const tag_t process = createProcess(proc);
    ASSERT_NE(process, tag_t{0});
    const tag_t team = tasksOf(process).at("select-signoff-team");
    tag_t made = 0;
    ASSERT_EQ(EPM_create_profile_signoff(team, members["dan"], profile, &made), 0);

    int met = 0;
    const int answer = answer_after_each_read_failing(
        [] {}, [&] { return EPM_trigger_action(team, EPM_complete_action, ""); }, [&] { return committed(); }, 0,
        &met);
    EXPECT_EQ(answer, 0) << ::testing::PrintToString(control::error_codes());
    EXPECT_GE(met, 4);
    EXPECT_EQ(loadTask(team)->getState(), EPM_completed);
    EXPECT_EQ(loadTask(tasksOf(process).at("perform-signoffs"))->getState(), EPM_started);
}

// A query runs in no action's frame: a read failing under it is its answer, never "no
// profile fits this reviewer".
TEST_F(EngineReadsThatFail, MatchingAReviewerToProfiles) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    const epm_test::ReviewTemplates level = reviewLevel(proc);
    const tag_t profile = wantDesigners(level.select, 1);
    int index = -2;
    int met = 0;
    const int answer = answer_after_each_read_failing(
        [] {}, [&] { return EPM_compare_reviewer(members["dan"], 1, &profile, &index); },
        [&] { return committed(); }, 0, &met);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(index, 0);
    EXPECT_GE(met, 1);
}

// Whether a reviewer of a group below "eng" is one of "eng" or its sub-groups: the
// store failing to list the groups is the question's answer, never "another group",
// whether it is asked alone or by the comparisons of a reviewer to profiles or types.
TEST_F(EngineReadsThatFail, AskingWhetherAGroupIsBelowTheNamedOne) {
    const tag_t sub = control::create_group("sub.eng");
    ASSERT_NE(sub, tag_t{0});
    const tag_t reviewer = control::add_member("bob", "sub.eng", "designer");
    ASSERT_NE(reviewer, tag_t{0});
    EPMTaskTemplate* proc = writeTemplate("proc");
    const epm_test::ReviewTemplates level = reviewLevel(proc);
    const EPM_logical_t allow[] = {true};
    const int wanted[] = {1};
    tag_t* made = nullptr;
    ASSERT_EQ(EPM_create_signoff_profiles(level.select->tag(), -1, 1, &designer, &eng, allow, wanted, &made), 0);
    const tag_t profile = made[0];
    SM_free(made);
    char type[] = "eng++::designer";
    char* types[] = {type};
    int index = -2;
    const struct {
        const char* label;
        std::function<int()> ask;  // 0 for a hit
    } questions[] = {
        {"the group test",
         [&] { return groupIsOk(sub, "eng", true) ? 0 : std::max(ERROR_store_ask_last_ifail(), 1); }},
        {"a reviewer against profiles",
         [&] {
             const int code = EPM_compare_reviewer(reviewer, 1, &profile, &index);
             return code != 0 ? code : index == 0 ? 0 : 1;
         }},
        {"a reviewer against types",
         [&] {
             const int code = CR_compare_reviewer(reviewer, 1, types, &index);
             return code != 0 ? code : index == 0 ? 0 : 1;
         }},
    };
    for (const auto& question : questions) {
        SCOPED_TRACE(question.label);
        int met = 0;
        const int answer = answer_after_each_read_failing(
            [&] { index = -2; }, question.ask, [&] { return committed(); }, 0, &met);
        EXPECT_EQ(answer, 0) << ::testing::PrintToString(control::error_codes());
        EXPECT_GE(met, 1);
    }
}

// A deletion reads the process's name for its messages first, then all that it removes:
// a read that fails anywhere, whether the step that met it went on or not, fails the
// deletion with the store's code, and nothing of the process goes.
TEST_F(EngineReadsThatFail, DeletingAProcess) {
    // A released template, which many processes share: it stays.
    EPMTaskTemplate* running = writeTemplate("running");
    addRule(writeTemplate("work", running->tag()), EPM_complete_action, "test-wait");
    ASSERT_TRUE(running->setStage(READY).ok());
    const struct {
        const char* label;
        std::function<int(tag_t)> remove;
    } ways[] = {
        {"AOM_delete", [](tag_t process) { return AOM_delete(process); }},
        {"the legacy deletion",
         [](tag_t process) {
             EPMJob* job = loadJob(process);
             return job != nullptr && job->OLD_destroy().ok() ? 0 : ERROR_store_ask_last_ifail();
         }},
    };
    for (const auto& way : ways) {
        for (const epm_test::FailingRead read : {epm_test::kValueRead, epm_test::kStatementRead}) {
            SCOPED_TRACE(std::string(way.label) + ", " + read.operation);
            const tag_t process =
                createProcess(running, "doomed", {{item((std::string(way.label) + read.operation).c_str()),
                                                   EPM_target_attachment}});
            ASSERT_NE(process, tag_t{0}) << ::testing::PrintToString(control::error_codes());
            control::reset_errors();

            int met = 0;
            const int answer = answer_after_each_read_failing(
                [] {}, [&] { return way.remove(process); }, [&] { return committed(); }, 0, &met, read);
            EXPECT_EQ(answer, 0) << ::testing::PrintToString(control::error_codes());
            EXPECT_GE(met, 2);
            EXPECT_FALSE(exists(process));
        }
    }
}

// A process that a task of another process holds as a reference is refused whichever
// read fails: it is never deleted, nothing of it is left locked.
TEST_F(EngineReadsThatFail, DeletingAProcessAnotherProcessRefersTo) {
    EPMTaskTemplate* lone = writeTemplate("lone");
    EPMTaskTemplate* running = writeTemplate("running");
    addRule(writeTemplate("work", running->tag()), EPM_complete_action, "test-wait");
    const tag_t process = createProcess(lone, "watched", {{item("ITEM-1"), EPM_target_attachment}});
    const tag_t other = createProcess(running, "waiting");
    ASSERT_NE(process, tag_t{0});
    ASSERT_NE(other, tag_t{0});
    setAttachments(loadJob(other)->rootTask()->tag(), {{process, EPM_reference_attachment}});
    const std::map<std::string, tag_t> parts = tasksOf(process);

    int met = 0;
    const int answer = answer_after_each_read_failing(
        [] {}, [&] { return AOM_delete(process); }, [&] { return committed(); }, EPM_process_referenced, &met);
    EXPECT_EQ(answer, EPM_process_referenced);
    EXPECT_GE(met, 10);
    for (const auto& [name, part] : parts) EXPECT_FALSE(lockedByAnyone(part)) << name;
}

// A deletion takes the statuses an unfinished process gave off its targets by their
// names: a name the store fails to read fails the deletion, never leaves the status on
// the target, and nothing of the process goes.
TEST_F(EngineReadsThatFail, DeletingAProcessWhoseStatusIsOnItsTarget) {
    // A released template, which many processes share: it stays.
    EPMTaskTemplate* running = writeTemplate("running");
    addRule(writeTemplate("work", running->tag()), EPM_complete_action, "test-wait");
    ASSERT_TRUE(running->setStage(READY).ok());
    for (const epm_test::FailingRead read : {epm_test::kValueRead, epm_test::kStatementRead}) {
        SCOPED_TRACE(read.operation);
        const tag_t target = item(read.operation);
        const tag_t process = createProcess(running, "doomed", {{target, EPM_target_attachment}});
        ASSERT_NE(process, tag_t{0}) << ::testing::PrintToString(control::error_codes());
        const tag_t status = epm_test::stored_instance(ReleaseStatus::kClassName,
                                                       {{"name", "Released"}, {"authorization", nullptr, process}});
        setAttachments(loadJob(process)->rootTask()->tag(), {{status, EPM_release_status_attachment}});
        epm_test::change_stored(target, [&](POMObject& loaded) {
            ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(loaded).addStatus(status, true).ok());
        });
        control::reset_errors();

        int met = 0;
        const int answer = answer_after_each_read_failing(
            [] {}, [&] { return AOM_delete(process); }, [&] { return committed(); }, 0, &met, read);
        EXPECT_EQ(answer, 0) << ::testing::PrintToString(control::error_codes());
        EXPECT_GE(met, 2);
        EXPECT_FALSE(exists(process));
        EXPECT_FALSE(exists(status));
        EXPECT_TRUE(epm_test::stored_tags(target, "WorkspaceObject", "release_status_list").empty());
    }
}

// A status comes off the targets of a task by its name: a task, a list, a name or a target
// the store fails to read fails the removal, which never leaves the status on a target
// under a success, also where no exported call's frame would turn the answer.
TEST_F(EngineReadsThatFail, TakingAStatusOffTheTargetsOfATask) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
    const tag_t target = item("TARGET");
    const tag_t process = createProcess(proc, "process", {{target, EPM_target_attachment}});
    ASSERT_NE(process, tag_t{0});
    const tag_t root = loadJob(process)->rootTask()->tag();
    ReleaseStatus* status = epm_test::saved_status("Released");
    ASSERT_NE(status, nullptr);
    const tag_t held = status->tag();
    epm_test::change_stored(target, [&](POMObject& loaded) {
        ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(loaded).addStatus(held, true).ok());
    });
    for (const epm_test::FailingRead read : {epm_test::kValueRead, epm_test::kStatementRead}) {
        SCOPED_TRACE(read.operation);
        control::reset_errors();
        int met = 0;
        const int answer = answer_after_each_read_failing(
            // The task is read from the store, as a session that has not loaded it reads it.
            [&] { epm_test::drop_from_memory({target, root}); },
            [&] {
                // The caller's frame, which takes a failed removal back.
                EPMMarkpoint mark;
                if (mark.place() != 0) return ERROR_store_ask_last_ifail();
                if (!epm_test::status_of(held)->removeStatusFromTargets(Tag(root)).ok())
                    return ERROR_store_ask_last_ifail();
                return mark.keep();
            },
            [&] { return committed(); }, 0, &met, read);
        EXPECT_EQ(answer, 0) << ::testing::PrintToString(control::error_codes());
        EXPECT_GE(met, 1);
        EXPECT_TRUE(epm_test::stored_tags(target, "WorkspaceObject", "release_status_list").empty());
        epm_test::change_stored(target, [&](POMObject& loaded) {
            ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(loaded).addStatus(held, true).ok());
        });
    }
}

// Whether an object is released reads the names of its statuses: a name the store fails
// to read is the question's failure, never "not released".
TEST_F(EngineReadsThatFail, AskingWhetherAnObjectIsReleased) {
    const tag_t released = item("REL");
    epm_test::change_stored(released, [](POMObject& loaded) {
        ReleaseStatus* status = epm_test::saved_status("Released");
        ASSERT_NE(status, nullptr);
        ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(loaded).addStatus(status->tag(), true).ok());
    });
    for (const epm_test::FailingRead read : {epm_test::kValueRead, epm_test::kStatementRead}) {
        SCOPED_TRACE(read.operation);
        EPM_logical_t answered = false;
        int met = 0;
        const int answer = answer_after_each_read_failing(
            [&] {
                answered = false;
                epm_test::drop_from_memory({released});
            },
            [&] { return CR_ask_if_released(released, &answered); }, epm_test::nothing_committed, 0, &met, read);
        EXPECT_EQ(answer, 0);
        EXPECT_TRUE(answered);
        EXPECT_GE(met, 1);
    }
}

// Whether the login has viewed a task: a list of viewers the store fails to read is the
// question's failure, never "not viewed".
TEST_F(EngineReadsThatFail, AskingWhetherTheLoginViewedATask) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
    started(proc);
    const tag_t work = tasks_.at("work");
    viewedBy(work, ann_);
    EPMTask* task = loadTask(work);
    ASSERT_NE(task, nullptr);
    bool viewed = false;
    int met = 0;
    const int answer = answer_after_each_read_failing(
        [&] { viewed = false; },
        [&] { return control::invoke_property_message(work, "viewed_by_me", "PROP_ask_value_logical", &viewed); },
        epm_test::nothing_committed, 0, &met, epm_test::kValueRead);
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(viewed);
    EXPECT_GE(met, 1);

    // Taking the login off the list reads it first: a list that cannot be read is no list
    // without the login, and the login stays on it.
    control::reset_errors();
    control::fail_next_calls(epm_test::kValueRead.operation, 1, epm_test::kValueRead.code);
    EXPECT_FALSE(task->removeViewedBy(ann_).ok());
    control::clear_faults();
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kStoreFailure);
    ASSERT_TRUE(task->isViewedByMe(ann_, &viewed).ok());
    EXPECT_TRUE(viewed);
}

#if !WF_RELEASE9
// The new-task count follows whether the inbox's user has viewed each task: a list of
// viewers the store fails to read fails the recount or the placement, rather than count
// the task as new.
TEST_F(EngineReadsThatFail, CountingTheNewTasksOfAnInbox) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    for (const char* name : {"w1", "w2"}) addRule(writeTemplate(name, proc->tag()), EPM_complete_action, "test-wait");
    started(proc);
    const tag_t viewed = tasks_.at("w1");
    viewedBy(viewed, ann_);
    TaskInbox* main = inboxOf(ann_);
    TaskInbox* folder = performFolder(ann_);
    const auto setCount = [&](int count) { ASSERT_TRUE(main->setNewTasks(count).ok()); };
    // Whether the viewed task lies in the folder.
    const auto inFolder = [&] {
        const epm_test::Names in = toPerform(ann_);
        return std::find(in.begin(), in.end(), "w1") != in.end();
    };
    const struct {
        const char* label;
        int held;   // the viewed task in the folder before the call: 1, 0, or -1 as it is
        int count;  // the count before the call and after it
        std::function<status_t()> call;
    } calls[] = {
        {"recount", -1, 1, [&] { return main->reloadNewTaskCount(); }},
        {"removed", 1, 1, [&] { return folder->removeWrapped(viewed); }},
        {"placed", 0, 1,
         [&] {
             int position = -1;
             return folder->insertTask(viewed, &position);
         }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.label);
        const auto ready = [&] {
            int position = -1;
            if (c.held == 1 && !inFolder()) {
                ASSERT_TRUE(folder->insertTask(viewed, &position).ok());
            }
            if (c.held == 0 && inFolder()) {
                ASSERT_TRUE(folder->removeWrapped(viewed).ok());
            }
            setCount(c.label == std::string("recount") ? 5 : c.count);
        };
        int met = 0;
        const int answer = answer_after_each_read_failing(
            ready, [&] { return c.call().ok() ? 0 : ERROR_store_ask_last_ifail(); }, epm_test::nothing_committed, 0,
            &met);
        EXPECT_EQ(answer, 0) << ::testing::PrintToString(control::error_codes());
        EXPECT_GE(met, 1);
        EXPECT_EQ(newTasks(ann_), c.count);
    }

    // The user inbox counts the same tasks over again.
    POMObject* user = nullptr;
    ASSERT_TRUE(Tag(ann_).object(&user).ok());
    UserInbox* own = nullptr;
    ASSERT_TRUE(dynamic_cast<User*>(user)->userInbox(own, true).ok());
    ASSERT_NE(own, nullptr);
    int met = 0;
    const int answer = answer_after_each_read_failing(
        [&] { ASSERT_TRUE(own->setNewTasks(5).ok()); },
        [&] { return own->updateNewTasks(0).ok() ? 0 : ERROR_store_ask_last_ifail(); }, epm_test::nothing_committed,
        0, &met);
    EXPECT_EQ(answer, 0) << ::testing::PrintToString(control::error_codes());
    EXPECT_GE(met, 1);
    int count = -1;
    ASSERT_TRUE(own->getNewTasks(&count).ok());
    EXPECT_EQ(count, 1);
}
#endif

// A sub-task takes over a target of its process's root task; an object checked out to the
// login at another site may become a target while no process works on it. A task, a list
// or a flag the target test fails to read is the attachment's failure with the store's
// code, never "in another process" and never "free", also where no exported call's frame
// would turn the answer.
TEST_F(EngineReadsThatFail, AttachingATargetThatTasksWorkOn) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    addRule(writeTemplate("child", proc->tag()), EPM_complete_action, "test-wait");
    const tag_t rootTarget = item("ROOT TARGET");
    const tag_t remote = item("REMOTE");
    control::set_checked_out(remote, {ann_, 0, "", ""});
    control::set_object_local(remote, false);
    const tag_t process = createProcess(proc, "process", {{rootTarget, EPM_target_attachment}});
    ASSERT_NE(process, tag_t{0});
    const tag_t child = tasksOf(process).at("child");
    const tag_t root = tasksOf(process).at("proc");
    for (const tag_t object : {rootTarget, remote}) {
        SCOPED_TRACE(object == remote ? "checked out elsewhere" : "the root's target");
        control::reset_errors();
        int met = 0;
        const int answer = answer_after_each_read_failing(
            // The task on the target's list is read from the store, as a session that has
            // not loaded it reads it: a load that fails is no task of another process.
            [&] { epm_test::drop_from_memory({root}); },
            [&] {
                // The caller's frame, which takes a failed attachment back.
                EPMMarkpoint mark;
                if (mark.place() != 0) return ERROR_store_ask_last_ifail();
                EPMTask* task = loadTask(child);
                if (task == nullptr || !task->attachObject(object, EPM_target_attachment).ok())
                    return ERROR_store_ask_last_ifail();
                return mark.keep();
            },
            [&] { return committed(); }, 0, &met);
        EXPECT_EQ(answer, 0) << ::testing::PrintToString(control::error_codes());
        EXPECT_GE(met, 2);
    }
}

// "EPM-check-target-object" keeps released objects out of the task's targets: an object
// the store fails to load is refused, never let through.
TEST_F(EngineReadsThatFail, AStatusRuleOverATarget) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    EPMTaskTemplate* work = writeTemplate("work", proc->tag());
    addRule(work, EPM_complete_action, "test-wait");
    addRule(work, EPM_add_attachment_action, "EPM-check-target-object", {"-status=Released"});
    const tag_t process = createProcess(proc);
    ASSERT_NE(process, tag_t{0});
    const tag_t task = tasksOf(process).at("work");
    const tag_t released = item("REL");
    epm_test::change_stored(released, [](POMObject& loaded) {
        ReleaseStatus* status = epm_test::saved_status("Released");
        ASSERT_NE(status, nullptr);
        ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(loaded).addStatus(status->tag(), true).ok());
    });
    const int types[] = {EPM_target_attachment};
    const auto attach = [&] { return EPM_add_attachments(task, 1, &released, types); };
    control::reset_errors();
    const int refused = attach();
    ASSERT_NE(refused, 0);
    ASSERT_NE(refused, codes::kStoreFailure);

    int met = 0;
    // The object is read from the store, as a session that has not loaded it reads it.
    const int answer = answer_after_each_read_failing(
        [&] { epm_test::drop_from_memory({released}); }, attach, [&] { return committed(); }, refused, &met);
    EXPECT_EQ(answer, refused);
    EXPECT_GE(met, 1);
    int n = 0;
    tag_t* targets = nullptr;
    ASSERT_EQ(EPM_ask_attachments(task, EPM_target_attachment, &n, &targets), 0);
    SM_free(targets);
    EXPECT_EQ(n, 0);
}

// A secured review step takes no decision without the password: a step whose setting
// the store fails to read is not taken for an open one.
class SecuredDecisionReadsThatFail : public epm_test::SignoffTest {
protected:
    void TearDown() override {
        control::clear_faults();
        platform::faults::set_call_observer(nullptr);
        SignoffTest::TearDown();
    }
    epm_test::StoreFile file_;
};

TEST_F(SecuredDecisionReadsThatFail, ADecisionOnASecuredStep) {
    Signoff* s = storedSignoff(member(annChecker), nullptr, tasks["select"]);
    setState(tasks["select"], EPM_started);
    setState(tasks["perform"], EPM_started);
    secureThePerformStep();
    const tag_t held = s->tag();

    int met = 0;
    const int answer = answer_after_each_read_failing(
        [] {}, [&] { return signoff(held)->decision(SIGNOFF_rejected).ok() ? 0 : ERROR_store_ask_last_ifail(); },
        [&] { return file_.committedRows(); }, EPM_decision_needs_password, &met);
    EXPECT_EQ(answer, EPM_decision_needs_password);
    EXPECT_GE(met, 1);
    EXPECT_EQ(storedInt(held, Signoff::kClassName, "decision"), 0);
}

}  // namespace
