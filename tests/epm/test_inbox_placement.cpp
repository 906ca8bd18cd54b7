// Inbox placement of running tasks: who has a task to perform and who tracks it, for a
// plain task, a suspended one, a task that left the running states, a route and its
// steps, a parent and its running sub-task, the signoff holders of a perform step and a
// delegated signoff; the new-task counts that insertion raises; and a process cut out of
// every inbox.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_signoff_itk.h"
#include "inbox_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::Names;

// Places the task again: in the later release with the folders that hold it (when
// `alsoExisting`), in the earlier release always with them.
status_t place(EPMTask* task, [[maybe_unused]] bool alsoExisting) {
#if WF_RELEASE9
    return task->updateInboxPlacement();
#else
    return task->updateInboxPlacement(alsoExisting);
#endif
}

class PlacementTest : public epm_test::InboxTest {
protected:
    // proc - work, whose completion waits: started and held by ann, its responsible party.
    tag_t heldWork() {
        EPMTaskTemplate* proc = writeTemplate("proc");
        EPMTaskTemplate* work = writeTemplate("work", proc->tag());
        addRule(work, EPM_complete_action, "test-wait");
        const tag_t process = createProcess(proc);
        EXPECT_NE(process, tag_t{0});
        tasks_ = tasksOf(process);
        control::reset_errors();
        return tasks_["work"];
    }

    // proc - review (team, then perform) with the reviewers of the ad-hoc settings.
    void review(const std::vector<std::string>& reviewers) {
        setAdhocSignoffs(true);
        EPMTaskTemplate* proc = writeTemplate("proc");
        const epm_test::ReviewTemplates level = reviewLevel(proc);
        std::vector<std::string> settings = reviewers;
        settings.push_back("$AUTO_COMPLETE");
        addHandler(level.select, EPM_start_action, "adhoc-signoffs", settings);
        const tag_t process = createProcess(proc);
        ASSERT_NE(process, tag_t{0});
        tasks_ = tasksOf(process);
        control::reset_errors();
    }

    // The signoff a user holds on the review's team step.
    tag_t signoffOf(const char* user) {
        for (const tag_t held : signoffsOf(tasks_["select-signoff-team"])) {
            if (signoff(held)->signoffMemberTag() == members.at(user)) return held;
        }
        ADD_FAILURE() << "no signoff of " << user;
        return 0;
    }

    std::map<std::string, tag_t> tasks_;
};

TEST_F(PlacementTest, ARunningTaskLiesInOneFolderOfEachParty) {
    const tag_t work = heldWork();
    EXPECT_EQ(toPerform(ann_), Names{"work"});
    EXPECT_EQ(toTrack(ann_), Names{});
    // Its parent is represented by it and lies nowhere.
    EXPECT_EQ(toPerform(users["bob"]), Names{});
    EXPECT_TRUE(control::error_codes().empty());

    // The responsible party of a perform step follows it; its reviewers perform it.
    review({"bob", "cat"});
    EXPECT_EQ(toPerform(ann_), Names{"work"});
    EXPECT_EQ(toTrack(ann_), Names{"perform-signoffs"});
    EXPECT_EQ(toPerform(users["bob"]), Names{"perform-signoffs"});
    EXPECT_EQ(toTrack(users["bob"]), Names{});
    EXPECT_EQ(toPerform(users["cat"]), Names{"perform-signoffs"});
    (void)work;

    TaskInbox* none = reinterpret_cast<TaskInbox*>(1);
    ASSERT_TRUE(loadTask(work)->getTaskInbox(0, &none).ok());
    EXPECT_EQ(none, nullptr);
}

TEST_F(PlacementTest, ATaskThatStoppedRunningLeavesTheFoldersThatHoldIt) {
    const tag_t work = heldWork();
    setState(work, EPM_completed);
#if !WF_RELEASE9
    // Without the folders that hold it, nothing changes.
    ASSERT_TRUE(place(loadTask(work), false).ok());
    EXPECT_EQ(toPerform(ann_), Names{"work"});
#endif
    ASSERT_TRUE(place(loadTask(work), true).ok());
    // With no sub-task running, the process itself is ann's to perform.
    EXPECT_EQ(toPerform(ann_), Names{"proc"});
    EXPECT_EQ(toTrack(ann_), Names{});
}

TEST_F(PlacementTest, ASuspendedTaskIsPlacedLikeARunningOneWhateverTheSiteHides) {
    const tag_t work = heldWork();
    for (const char* hidden : {"", "1", "3"}) {
        SCOPED_TRACE(hidden);
        if (*hidden != '\0') control::define_preference(control::kSiteLayer, "INBOX_hide_suspended_tasks", {hidden});
        ASSERT_TRUE(performFolder(ann_)->removeWrapped(work).ok());
        setState(work, EPM_started | EPM_suspended);
        ASSERT_TRUE(place(loadTask(work), true).ok());
        EXPECT_EQ(toPerform(ann_), Names{"work"});
        EXPECT_EQ(toTrack(ann_), Names{});
    }
}

TEST_F(PlacementTest, ATaskLeavesTheFolderOfAPartyWithNothingToDoWithIt) {
    review({"bob"});
    const tag_t work = tasks_["review"];
    // A review, and a perform step, put into carl's folder by hand.
    for (const char* name : {"review", "perform-signoffs"}) {
        SCOPED_TRACE(name);
        EXPECT_GE(performFolder(users["carl"])->insertWrapped(tasks_[name]), 0);
        ASSERT_TRUE(place(loadTask(tasks_[name]), true).ok());
        EXPECT_EQ(toPerform(users["carl"]), Names{});
    }
    (void)work;
}

TEST_F(PlacementTest, AParentLeavesBothFoldersOnceItsRunningSubTaskHasItsPlace) {
    review({"bob"});
    // The review was placed before its perform step ran; put back into ann's folders,
    // it leaves them again since its perform step is in her tasks-to-track folder.
    EXPECT_GE(performFolder(ann_)->insertWrapped(tasks_["review"]), 0);
    EXPECT_GE(trackFolder(ann_)->insertWrapped(tasks_["review"]), 0);
    ASSERT_TRUE(place(loadTask(tasks_["review"]), true).ok());
    EXPECT_EQ(toPerform(ann_), Names{});
    EXPECT_EQ(toTrack(ann_), Names{"perform-signoffs"});
}

TEST_F(PlacementTest, SignoffHoldersPerformOrTrackByTheirDecisions) {
    review({"bob", "cat", "dan"});
    const tag_t perform = tasks_["perform-signoffs"];
    ASSERT_TRUE(decide(perform, signoffOf("cat"), SIGNOFF_rejected).ok());
    ASSERT_TRUE(decide(perform, signoffOf("dan"), SIGNOFF_approved).ok());
    EXPECT_EQ(toPerform(users["bob"]), Names{"perform-signoffs"});
    EXPECT_EQ(toTrack(users["bob"]), Names{});
    EXPECT_EQ(toPerform(users["cat"]), Names{});
    EXPECT_EQ(toTrack(users["cat"]), Names{"perform-signoffs"});
    EXPECT_EQ(toPerform(users["dan"]), Names{});
    EXPECT_EQ(toTrack(users["dan"]), Names{"perform-signoffs"});

    // A new decision is the only change: a rejection can be approved again.
    ASSERT_TRUE(decide(perform, signoffOf("cat"), SIGNOFF_approved).ok());
    EXPECT_EQ(toTrack(users["cat"]), Names{"perform-signoffs"});
    // Once the quorum is met and the step done, nobody has it any more.
    ASSERT_TRUE(decide(perform, signoffOf("bob"), SIGNOFF_approved).ok());
    ASSERT_EQ(loadTask(perform)->getState(), EPM_completed);
    for (const char* user : {"ann", "bob", "cat", "dan"}) {
        SCOPED_TRACE(user);
        EXPECT_EQ(toPerform(users[user]), Names{});
        EXPECT_EQ(toTrack(users[user]), Names{});
    }
}

TEST_F(PlacementTest, ADelegatedSignoffMovesFromTheUserToThePool) {
    // ann is the perform step's responsible party and one of its reviewers.
    review({"ann", "bob"});
    const tag_t designers = pool(eng, designer);
    struct Case {
        const char* from;
        Names fromPerforms;
        Names fromTracks;
    };
    const Case cases[] = {
        {"bob", {}, {}},
        {"ann", {}, {"perform-signoffs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        ASSERT_EQ(CR_delegate_signoff(signoffOf(c.from), designers, false), 0);
        EXPECT_EQ(toPerform(users[c.from]), c.fromPerforms);
        EXPECT_EQ(toTrack(users[c.from]), c.fromTracks);
        EXPECT_EQ(toPerform(designers), Names{"perform-signoffs"});
    }
}

TEST_F(PlacementTest, ARouteStandsForItsStepsUntilItsTeamIsChosen) {
    setAdhocSignoffs(true);
    addTemplateType("EPMRouteTaskTemplate");
    addTemplateType("EPMNotifyTaskTemplate");
    EPMTaskTemplate* proc = writeTemplate("proc");
    EPMTaskTemplate* route = writeTemplate("route", proc->tag(), "EPMRouteTaskTemplate");
    const epm_test::ReviewTemplates level = reviewLevel(route);
    const tag_t profile = wantDesigners(level.select, 1);
    EPMTaskTemplate* tell = writeTemplate("tell", route->tag(), "EPMNotifyTaskTemplate");
    addRule(tell, EPM_complete_action, "test-wait");
    const tag_t process = createProcess(proc);
    ASSERT_NE(process, tag_t{0});
    tasks_ = tasksOf(process);
    ASSERT_EQ(loadTask(tasks_["tell"])->getState(), EPM_started);

    // The notify step is nobody's by itself; the route is its party's to perform while
    // its team is open.
    EXPECT_EQ(toPerform(ann_), Names{"route"});
    ASSERT_TRUE(place(loadTask(tasks_["tell"]), true).ok());
    EXPECT_EQ(toPerform(ann_), Names{"route"});

    // Once the team is chosen, the route no longer waits to be tracked.
    tag_t made = 0;
    ASSERT_EQ(EPM_create_profile_signoff(tasks_["select-signoff-team"], members["dan"], profile, &made), 0);
    EXPECT_GE(trackFolder(ann_)->insertWrapped(tasks_["route"]), 0);
    ASSERT_TRUE(place(loadTask(tasks_["route"]), true).ok());
    EXPECT_EQ(toTrack(ann_), Names{});
}

TEST_F(PlacementTest, InsertionCountsANewTaskOnce) {
    const tag_t work = heldWork();
    EXPECT_EQ(newTasks(ann_), 1);
    // Placed again where it lies already: no second count, in either release.
    ASSERT_TRUE(place(loadTask(work), true).ok());
    ASSERT_TRUE(place(loadTask(work), false).ok());
    EXPECT_EQ(newTasks(ann_), 1);
#if !WF_RELEASE9
    // A pool's folder keeps no count, and ann's stays as it was.
    const tag_t designers = pool(eng, designer);
    EXPECT_GE(performFolder(designers)->insertWrapped(work), 0);
    EXPECT_EQ(newTasks(ann_), 1);
    // The count goes down as the task leaves.
    ASSERT_TRUE(performFolder(ann_)->removeWrapped(work).ok());
    EXPECT_EQ(newTasks(ann_), 0);
#endif
}

TEST_F(PlacementTest, SubFoldersAreMadeOnceAndHoldNoSubFolders) {
    TaskInbox* inbox = inboxOf(users["bob"]);
    TaskInbox* perform = nullptr;
    TaskInbox* track = nullptr;
    ASSERT_TRUE(inbox->getTasksToTrackFolder(&track).ok());
    ASSERT_TRUE(inbox->getTasksToPerformFolder(&perform).ok());
    ASSERT_NE(perform, nullptr);
    ASSERT_NE(track, nullptr);
    TagList contents;
    ASSERT_TRUE(inbox->inboxContents(contents).ok());
    EXPECT_EQ(contents.tags(), (std::vector<tag_t>{perform->tag(), track->tag()}));
    String type;
    ASSERT_TRUE(perform->askTypeName(type).ok());
    EXPECT_STREQ(type.c_str(), "TasksToPerform");
    EXPECT_STREQ(perform->name(), "Tasks to Perform");
    EXPECT_STREQ(inbox->name(), "bob (bob) Inbox");
    // A sub-folder makes none of its own, and says so.
    control::clear_system_log();
    TaskInbox* nested = nullptr;
    ASSERT_TRUE(perform->getTasksToTrackFolder(&nested).ok());
    EXPECT_EQ(nested, nullptr);
    EXPECT_NE(control::system_log().find("Aborted attempt to place a subFolder into Task subFolder (" +
                                         std::to_string(perform->tag()) + ")"),
              std::string::npos);
    const tag_t pools[] = {pool(eng, designer), pool(eng, 0)};
    EXPECT_STREQ(inboxOf(pools[0])->name(), "eng/designer Inbox");
    EXPECT_STREQ(inboxOf(pools[1])->name(), "eng/* Inbox");
}

#if !WF_RELEASE9
TEST_F(PlacementTest, ATaskWaitingForAnotherProcessMovesToTheTrackedTasks) {
    const tag_t work = heldWork();
    const tag_t designers = pool(eng, designer);
    ASSERT_GE(performFolder(designers)->insertWrapped(work), 0);
    ASSERT_TRUE(TaskInbox::moveDependentTasks(loadTask(work)).ok());
    EXPECT_EQ(toPerform(ann_), Names{});
    EXPECT_EQ(toTrack(ann_), Names{"work"});
    EXPECT_EQ(toPerform(designers), Names{});
    EXPECT_EQ(toTrack(designers), Names{"work"});
}
#endif

TEST_F(PlacementTest, CuttingATaskOutOfTheInboxesHandlesEveryInbox) {
    const tag_t work = heldWork();
    // A task in no inbox: nothing to do.
    ASSERT_TRUE(loadTask(tasks_["proc"])->detachFromInboxFolders().ok());
    EXPECT_EQ(toPerform(ann_), Names{"work"});

    // In three pools' folders; the second cannot be locked.
    ASSERT_TRUE(performFolder(ann_)->removeWrapped(work).ok());
    std::vector<tag_t> pools;
    for (const char* group : {"eng", "ops"}) {
        tag_t g = 0;
        ASSERT_EQ(SA_find_group(group, &g), 0);
        pools.push_back(pool(g, 0));
    }
    pools.push_back(pool(eng, designer));
    for (const tag_t p : pools) ASSERT_GE(performFolder(p)->insertWrapped(work), 0);
    control::reset_errors();
    control::fail_calls_after("lock", 1, 1, 919100);
    EXPECT_FALSE(loadTask(work)->detachFromInboxFolders().ok());
    control::clear_faults();
    EXPECT_EQ(control::error_codes().front(), 919100);
    EXPECT_EQ(toPerform(pools[0]), Names{});
    EXPECT_EQ(toPerform(pools[1]), Names{"work"});
    EXPECT_EQ(toPerform(pools[2]), Names{});
}

}  // namespace
