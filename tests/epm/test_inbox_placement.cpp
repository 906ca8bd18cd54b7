// Inbox placement of running tasks: who has a task to perform and who tracks it, for a
// plain task, a suspended one, a task that left the running states, a route and its
// steps, a parent and its running sub-task, the signoff holders of a perform step and a
// delegated signoff; the folder operations themselves (which states go in, what a removal
// re-places, the route rule, a collection at once); the tasks an owner has to perform
// or to track; the new-task counts that insertion raises; and a process cut out of every
// inbox.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "committed_version.h"
#include "concurrent_store_fixture.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_signoff_itk.h"
#include "error_stack_reads.h"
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
    void review(const std::vector<std::string>& reviewers) { (void)adhocReview(reviewers); }

    // proc - mid - leaf, each started and ann's; the leaf waits and lies in ann's
    // tasks-to-perform folder.
    void chain() {
        EPMTaskTemplate* proc = writeTemplate("proc");
        EPMTaskTemplate* mid = writeTemplate("mid", proc->tag());
        EPMTaskTemplate* leaf = writeTemplate("leaf", mid->tag());
        addRule(leaf, EPM_complete_action, "test-wait");
        const tag_t process = createProcess(proc);
        ASSERT_NE(process, tag_t{0});
        tasks_ = tasksOf(process);
        control::reset_errors();
    }

    // The folders that hold the task, by tag in ascending order.
    static std::vector<tag_t> holdersOf(tag_t task) {
        Collection folders;
        EXPECT_TRUE(loadTask(task)->getReferencingInboxFolders(folders).ok());
        std::vector<tag_t> tags;
        for (int i = 0; i < folders.size(); ++i) tags.push_back(static_cast<TaskInbox*>(folders.at(i))->tag());
        std::sort(tags.begin(), tags.end());
        return tags;
    }
    static std::vector<tag_t> sorted(std::vector<tag_t> tags) {
        std::sort(tags.begin(), tags.end());
        return tags;
    }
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
    tag_t profile = 0;
    const tag_t process = createRouteWithNotify(&profile);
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

// A removal that cannot be saved fails with the store's code, never a bare internal
// error, and the task stays where it was.
TEST_F(PlacementTest, AFailedRemovalAnswersWithTheCodeOfWhatFailed) {
    const tag_t work = heldWork();
    TaskInbox* track = trackFolder(users["bob"]);
    ASSERT_GE(track->insertWrapped(work), 0);
    control::reset_errors();
    control::fail_next_calls("save", 1, platform::codes::kStoreFailure);
    EXPECT_FALSE(track->removeWrapped(work).ok());
    control::clear_faults();
    const std::vector<int> codes = control::error_codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), platform::codes::kStoreFailure), codes.end());
    EXPECT_EQ(std::find(codes.begin(), codes.end(), EPM_internal_error), codes.end());
    EXPECT_EQ(namesIn(track), Names{"work"});
}

TEST_F(PlacementTest, OnlyRunningTasksGoIn) {
    const tag_t work = heldWork();
    TaskInbox* track = trackFolder(users["bob"]);
    const struct {
        int state;
        bool goesIn;
    } cases[] = {
        {EPM_pending, false},   {EPM_completed, false}, {EPM_skipped, false},
        {EPM_started, true},    {EPM_started | EPM_suspended, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        ASSERT_TRUE(track->removeWrapped(work).ok());
        setState(work, c.state);
        const int position = track->insertWrapped(work);
        EXPECT_EQ(position >= 0, c.goesIn);
        EXPECT_EQ(namesIn(track), c.goesIn ? Names{"work"} : Names{});
        // Again: where it lies already, nothing changes.
        if (c.goesIn) {
            EXPECT_EQ(track->insertWrapped(work), position);
        }
    }
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(PlacementTest, ARemovalRePlacesTheParentOnlyWhenTheTaskWasThere) {
    const tag_t work = heldWork();
    // The process put by hand where its placement would not keep it.
    ASSERT_GE(trackFolder(ann_)->insertWrapped(tasks_["proc"]), 0);
    bool removed = true;
    ASSERT_TRUE(performFolder(users["bob"])->removeTaskFromFolder(work, &removed).ok());
    EXPECT_FALSE(removed);
    EXPECT_EQ(toTrack(ann_), Names{"proc"});

    ASSERT_TRUE(performFolder(ann_)->removeTaskFromFolder(work, &removed).ok());
    EXPECT_TRUE(removed);
    // Without a running sub-task in her folders, the process is ann's to perform.
    EXPECT_EQ(toPerform(ann_), Names{"proc"});
    EXPECT_EQ(toTrack(ann_), Names{});
}

TEST_F(PlacementTest, APendingParentIsPassedOverForItsOwnParent) {
    chain();
    ASSERT_EQ(toPerform(ann_), Names{"leaf"});
    setState(tasks_["mid"], EPM_pending);
    bool removed = false;
    ASSERT_TRUE(performFolder(ann_)->removeTaskFromFolder(tasks_["leaf"], &removed).ok());
    EXPECT_TRUE(removed);
    // The process, re-placed instead of mid, has no running sub-task left.
    EXPECT_EQ(toPerform(ann_), Names{"proc"});
}

TEST_F(PlacementTest, APerformStepOfARouteTakesTheRouteOutOfItsOwnersFolders) {
    ASSERT_NO_FATAL_FAILURE(runningRoute());
    for (const char* name : {"proc", "route"}) {
        ASSERT_GE(performFolder(ann_)->insertWrapped(tasks_[name]), 0) << name;
        ASSERT_GE(trackFolder(ann_)->insertWrapped(tasks_[name]), 0) << name;
    }
    setState(tasks_["perform-signoffs"], EPM_started);
    int position = -1;
    ASSERT_TRUE(performFolder(ann_)->insertTaskIntoFolder(tasks_["perform-signoffs"], &position).ok());
    EXPECT_GE(position, 0);
    EXPECT_EQ(toPerform(ann_), Names{"perform-signoffs"});
    EXPECT_EQ(toTrack(ann_), Names{});
}

TEST_F(PlacementTest, ACollectionGoesInAtOnce) {
    std::vector<tag_t> works;
    {
        EPMTaskTemplate* proc = writeTemplate("proc");
        for (const char* name : {"w1", "w2", "w3"}) {
            EPMTaskTemplate* work = writeTemplate(name, proc->tag());
            addRule(work, EPM_complete_action, "test-wait");
        }
        const tag_t process = createProcess(proc);
        ASSERT_NE(process, tag_t{0});
        tasks_ = tasksOf(process);
    }
    TaskInbox* track = trackFolder(users["bob"]);
    ASSERT_GE(track->insertWrapped(tasks_["w2"]), 0);
    // Viewed or not, each new one counts.
    viewedBy(tasks_["w3"], users["bob"]);
    const int before = newTasks(users["bob"]);
    Collection three;
    for (const char* name : {"w1", "w2", "w3"}) three.add(loadTask(tasks_[name]));
    control::reset_errors();
    ASSERT_TRUE(track->insertWrapped(&three).ok());
    EXPECT_EQ(toTrack(users["bob"]), (Names{"w2", "w1", "w3"}));
#if !WF_RELEASE9
    EXPECT_EQ(newTasks(users["bob"]), before + 2);
#else
    EXPECT_EQ(newTasks(users["bob"]), before);
#endif
    ASSERT_TRUE(track->insertWrapped(static_cast<Collection*>(nullptr)).ok());
    EXPECT_TRUE(control::error_codes().empty());
}

#if !WF_RELEASE9
TEST_F(PlacementTest, APositionNotThereIsNoError) {
    const tag_t work = heldWork();
    int index = 7;
    ASSERT_TRUE(trackFolder(ann_)->inboxIndex(work, &index).ok());
    EXPECT_EQ(index, -1);
    ASSERT_TRUE(performFolder(ann_)->inboxIndex(work, &index).ok());
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(control::error_codes().empty());
}

// ---- the tasks an owner has to perform or to track ----

TEST_F(PlacementTest, TasksToPerformAndToTrack) {
    const tag_t bob = users["bob"];
    const struct {
        const char* what;
        int a;
        int b;
        Names perform;
        Names track;
    } cases[] = {
        {"sub-tasks done", EPM_completed, EPM_skipped, {"parent"}, {}},
        {"one unassigned", EPM_unassigned, EPM_started, {"parent"}, {}},
        {"one under way", EPM_completed, EPM_started, {}, {"parent"}},
        {"one suspended", EPM_completed, EPM_started | EPM_suspended, {}, {"parent"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EPMTaskTemplate* proc = writeTemplate(c.what);
        EPMTaskTemplate* parent = writeTemplate("parent", proc->tag());
        for (const char* name : {"a", "b"}) {
            EPMTaskTemplate* child = writeTemplate(name, parent->tag());
            addRule(child, EPM_complete_action, "test-wait");
        }
        const tag_t process = createProcess(proc);
        ASSERT_NE(process, tag_t{0});
        tasks_ = tasksOf(process);
        // b is bob's: ann sees the parent and follows b through it.
        setResponsible(tasks_["b"], bob);
        setState(tasks_["a"], c.a);
        setState(tasks_["b"], c.b);
        TaskInbox* inbox = inboxOf(ann_);
        EXPECT_EQ(namesOf(inbox->askTasks(1)), c.perform);
        EXPECT_EQ(namesOf(inbox->askTasks(2)), c.track);
        // Finished with: out of the way of the next case.
        setState(tasks_["parent"], EPM_completed);
        setState(tasks_[c.what], EPM_completed);
    }
}

TEST_F(PlacementTest, AStepOfARouteIsAskedForAsItsRoute) {
    ASSERT_NO_FATAL_FAILURE(runningRoute());
    ASSERT_EQ(loadTask(tasks_["select-signoff-team"])->getState(), EPM_started);
    TaskInbox* inbox = inboxOf(ann_);
    EXPECT_EQ(namesOf(inbox->askTasks(1)), Names{"route"});
    EXPECT_EQ(namesOf(inbox->askTasks(2)), Names{});
    // With somebody else responsible for the review and its team step, the route itself
    // is ann's, and followed while the review runs.
    for (const char* step : {"review", "select-signoff-team"}) setResponsible(tasks_[step], users["bob"]);
    EXPECT_EQ(namesOf(inbox->askTasks(1)), Names{});
    EXPECT_EQ(namesOf(inbox->askTasks(2)), Names{"route"});
}

TEST_F(PlacementTest, AskingForTasksLeavesNothingBehindAndTakesNothingAway) {
    (void)heldWork();
    TaskInbox* inbox = inboxOf(ann_);
    control::reset_errors();
    (void)ERROR_store(ERROR_SEVERITY_ERROR, 919400);
    // What fails on the way (here reading the task again) is the walk's own business.
    control::fail_next_calls("refresh", 1, 919401);
    EXPECT_EQ(namesOf(inbox->askTasks(1)), Names{"work"});
    control::clear_faults();
    EXPECT_EQ(control::error_codes(), std::vector<int>{919400});
}
#endif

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

// A folder that does not hold the task (here one this session has taken it out of, not
// yet saved) is passed over: its owner's inbox is not asked for, so an owner whose inbox
// cannot be found there does not end the move for the folders that do hold it.
TEST_F(PlacementTest, AFolderWithoutTheTaskDoesNotStopTheMove) {
    const tag_t work = heldWork();
    const tag_t designers = pool(eng, designer);
    tag_t ops = 0;
    ASSERT_EQ(SA_find_group("ops", &ops), 0);
    const tag_t others = pool(ops, 0);
    ASSERT_GE(performFolder(designers)->insertWrapped(work), 0);
    TaskInbox* emptied = performFolder(others);
    ASSERT_GE(emptied->insertWrapped(work), 0);
    ASSERT_TRUE(emptied->lock(0).ok());
    ASSERT_TRUE(emptied->remove(work).ok());
    const tag_t folder = emptied->tag();
    ASSERT_EQ(POM_set_attr_tag(1, &folder, epm_test::attr_of(TaskInbox::kClassName, "owner"), item("no party")), 0);
    control::reset_errors();

    EXPECT_TRUE(TaskInbox::moveDependentTasks(loadTask(work)).ok());
    EXPECT_EQ(toPerform(ann_), Names{});
    EXPECT_EQ(toTrack(ann_), Names{"work"});
    EXPECT_EQ(toPerform(designers), Names{});
    EXPECT_EQ(toTrack(designers), Names{"work"});
    ASSERT_TRUE(emptied->refresh(0).ok());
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
    EXPECT_EQ(epm_test::first_code(), 919100);
    EXPECT_EQ(toPerform(pools[0]), Names{});
    EXPECT_EQ(toPerform(pools[1]), Names{"work"});
    EXPECT_EQ(toPerform(pools[2]), Names{});
}

// A sub-folder made inside a mark that was rolled back is not given again: the inbox's
// sub-folder is one the store has.
TEST_F(PlacementTest, ARolledBackSubFolderIsNotGivenAgain) {
    TaskInbox* inbox = inboxOf(users["bob"]);
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    TaskInbox* made = nullptr;
    ASSERT_TRUE(inbox->getTasksToPerformFolder(&made).ok());
    ASSERT_NE(made, nullptr);
    const tag_t rolledBack = made->tag();
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    TaskInbox* perform = nullptr;
    ASSERT_TRUE(inbox->getTasksToPerformFolder(&perform).ok());
    ASSERT_NE(perform, nullptr);
    EXPECT_NE(perform->tag(), rolledBack);
    TagList contents;
    ASSERT_TRUE(inbox->inboxContents(contents).ok());
    EXPECT_TRUE(contents.contains(perform->tag()));
}

// One action asks for the folders holding a task again and again: a folder change in it
// is seen at once, and a rollback over the change takes the answer back with it, whether
// a step inside the action or the action itself was rolled back.
TEST_F(PlacementTest, TheFoldersHoldingATaskFollowTheTransaction) {
    const tag_t work = heldWork();
    const tag_t anns = performFolder(ann_)->tag();
    TaskInbox* bobs = performFolder(users["bob"]);
    ASSERT_NE(bobs, nullptr);
    for (const bool wholeAction : {false, true}) {
        SCOPED_TRACE(wholeAction ? "the action rolled back" : "a step rolled back");
        int action = 0;
        ASSERT_EQ(POM_place_markpoint(&action), 0);
        EXPECT_EQ(holdersOf(work), std::vector<tag_t>{anns});
        int step = action;
        if (!wholeAction) {
            ASSERT_EQ(POM_place_markpoint(&step), 0);
        }
        ASSERT_GE(bobs->insertWrapped(work), 0);
        EXPECT_EQ(holdersOf(work), sorted({anns, bobs->tag()}));
        bool changed = false;
        ASSERT_EQ(POM_roll_to_markpoint(step, &changed), 0);
        if (wholeAction) {
            ASSERT_EQ(POM_place_markpoint(&action), 0);
        }
        EXPECT_EQ(holdersOf(work), std::vector<tag_t>{anns});
        ASSERT_EQ(POM_forget_markpoint(action), 0);
    }
    EXPECT_EQ(toPerform(users["bob"]), Names{});
}

// The same placements on a file store, where other processes and the committed rows can
// be seen.
class InboxStoreTest : public PlacementTest {
protected:
    std::int64_t committedVersion(tag_t tag) const { return committed_version(file_.path(), tag); }

    // Another process puts the task into the folder, the folder alone: "" when it did.
    static std::string insertedByAnotherProcess(tag_t folder, tag_t task) {
        epm_test::ChildProcess child;
        child.start([] {
            if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
        },
                    [&]() -> std::string {
                        POMObject* object = nullptr;
                        if (!Tag(folder).object(&object).ok()) return "not loaded";
                        return static_cast<TaskInbox*>(object)->insertWrapped(task) >= 0 ? "" : "not inserted";
                    });
        return child.finish();
    }

    epm_test::StoreFile file_;
};

// One transaction writes each folder it changes once: the new task comes in, its parent
// comes in and goes again, the count of new tasks moves with each.
TEST_F(InboxStoreTest, OneTransactionWritesEachFolderOnce) {
    const tag_t folders[] = {performFolder(ann_)->tag(), trackFolder(ann_)->tag(), inboxOf(ann_)->tag()};
    std::vector<std::int64_t> before;
    for (const tag_t folder : folders) before.push_back(committedVersion(folder));
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    (void)heldWork();
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
    EXPECT_EQ(toPerform(ann_), Names{"work"});
    for (int i = 0; i < 3; ++i) EXPECT_LE(committedVersion(folders[i]), before[i] + 1) << i;
    EXPECT_EQ(committedVersion(folders[0]), before[0] + 1);
}

#if !WF_RELEASE9
// A placement moves a user's count of new tasks by what it changed in all: a step that
// leaves bob's folder and comes back to its front leaves his main inbox as stored, and a
// step that leaves for good lowers the count once.
TEST_F(InboxStoreTest, APlacementMovesTheCountByItsSum) {
    review({"bob", "cat"});
    const tag_t step = tasks_["perform-signoffs"];
    const tag_t bobs = inboxOf(users["bob"])->tag();
    const int count = newTasks(users["bob"]);
    ASSERT_GE(count, 1);
    const std::int64_t version = committedVersion(bobs);

    ASSERT_TRUE(place(loadTask(step), true).ok());
    EXPECT_EQ(toPerform(users["bob"]), Names{"perform-signoffs"});
    EXPECT_EQ(newTasks(users["bob"]), count);
    EXPECT_EQ(committedVersion(bobs), version);

    bool removed = false;
    ASSERT_TRUE(performFolder(users["bob"])->removeTaskFromFolder(step, &removed).ok());
    EXPECT_TRUE(removed);
    EXPECT_EQ(newTasks(users["bob"]), count - 1);
    EXPECT_EQ(committedVersion(bobs), version + 1);
    EXPECT_TRUE(control::error_codes().empty());
}

// The count is part of the placement: when it cannot be written at the end, the
// placement fails with the code of what failed.
TEST_F(InboxStoreTest, ACountThatCannotFollowFailsThePlacement) {
    review({"bob", "cat"});
    const tag_t step = tasks_["perform-signoffs"];
    const int mine = control::current_session();
    const int other = control::start_session("bob");
    ASSERT_NE(other, 0);
    ASSERT_TRUE(inboxOf(users["bob"])->lock(0).ok());
    ASSERT_TRUE(control::switch_session(mine));
    control::reset_errors();

    bool removed = false;
    EXPECT_FALSE(performFolder(users["bob"])->removeTaskFromFolder(step, &removed).ok());
    const std::vector<int> codes = control::error_codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), platform::codes::kLockedByOther), codes.end());
    ASSERT_TRUE(control::end_session(other));
}
#endif

// Another process that takes the sub-folder out of the inbox is seen: the folder known
// from before is not given again.
TEST_F(InboxStoreTest, ASubFolderTakenAwayByAnotherProcessIsNotGivenAgain) {
    const tag_t known = performFolder(ann_)->tag();
    const tag_t inboxTag = inboxOf(ann_)->tag();
    epm_test::ChildProcess child;
    child.start([] {
        if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
    },
                [&]() -> std::string {
                    POMObject* inbox = nullptr;
                    POMObject* folder = nullptr;
                    if (!Tag(inboxTag).object(&inbox).ok() || !Tag(known).object(&folder).ok()) return "not loaded";
                    auto* object = dynamic_cast<WorkspaceObject*>(folder);
                    if (!static_cast<TaskInbox*>(inbox)->removeWrapped(object).ok()) return "not removed";
                    return "";
                });
    EXPECT_EQ(child.finish(), "");
    TaskInbox* perform = performFolder(ann_);
    ASSERT_NE(perform, nullptr);
    EXPECT_NE(perform->tag(), known);
}

// What another process commits between two actions is seen by the next: here it puts the
// task into bob's folder.
TEST_F(InboxStoreTest, TheNextActionSeesTheFoldersAnotherProcessChanged) {
    const tag_t work = heldWork();
    const tag_t anns = performFolder(ann_)->tag();
    const tag_t bobs = performFolder(users["bob"])->tag();
    const auto holdersInAnAction = [&] {
        int mark = 0;
        EXPECT_EQ(POM_place_markpoint(&mark), 0);
        const std::vector<tag_t> tags = holdersOf(work);
        EXPECT_EQ(holdersOf(work), tags);
        EXPECT_EQ(POM_forget_markpoint(mark), 0);
        return tags;
    };
    EXPECT_EQ(holdersInAnAction(), std::vector<tag_t>{anns});
    ASSERT_EQ(insertedByAnotherProcess(bobs, work), "");
    EXPECT_EQ(holdersInAnAction(), sorted({anns, bobs}));
}

// Inside one placement a parent whose placement changed nothing is not placed again
// until a folder changes; the next placement places it afresh, after whatever another
// process committed or a rollback took back in between. Here the leaf is placed where it
// lies, which places its parent mid: mid belongs in no folder, and leaves bob's.
TEST_F(InboxStoreTest, EachPlacementPlacesTheParentAfresh) {
    chain();
    const tag_t mid = tasks_["mid"];
    const tag_t leaf = tasks_["leaf"];
    TaskInbox* anns = performFolder(ann_);
    TaskInbox* bobs = performFolder(users["bob"]);
    ASSERT_NE(anns, nullptr);
    ASSERT_NE(bobs, nullptr);
    const tag_t bobsTag = bobs->tag();
    const auto placeLeaf = [&] {
        int position = -1;
        ASSERT_TRUE(anns->insertTaskIntoFolder(leaf, &position).ok());
        EXPECT_EQ(position, 0);
    };
    placeLeaf();
    EXPECT_EQ(toPerform(users["bob"]), Names{});

    // Another process puts mid into bob's folder.
    ASSERT_EQ(insertedByAnotherProcess(bobsTag, mid), "");
    EXPECT_EQ(toPerform(users["bob"]), Names{"mid"});
    placeLeaf();
    EXPECT_EQ(toPerform(users["bob"]), Names{});

    // A rollback brings mid back into bob's folder after placements that found it gone.
    ASSERT_GE(bobs->insertWrapped(mid), 0);
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    placeLeaf();
    placeLeaf();
    EXPECT_EQ(toPerform(users["bob"]), Names{});
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    EXPECT_EQ(toPerform(users["bob"]), Names{"mid"});
    placeLeaf();
    EXPECT_EQ(toPerform(users["bob"]), Names{});
    EXPECT_EQ(toPerform(ann_), Names{"leaf"});
}

}  // namespace
