// New-task counts on a user's main inbox and the monitor that tells the user's remote
// inboxes the count once per top-level action: where a change lands, what changes
// nothing, what one period pushes, periods nested inside an action, and the recount.
// The earlier release keeps no count on its task inboxes.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "concurrent_store_fixture.h"
#include "inbox_fixture.h"
#include "platform/control/preferences.h"
#include "platform/control/recorders.h"
#include "platform/control/store.h"
#include "platform/libobjstore/objstore.h"
#include "reader_session.h"

namespace {

namespace control = platform::control;
using epm_test::Names;

class InboxCountTest : public epm_test::InboxTest {
protected:
    // proc with the works w1, w2 and w3, running side by side and held: each lies in
    // ann's tasks-to-perform folder.
    void threeWorks() {
        EPMTaskTemplate* proc = writeTemplate("proc");
        for (const char* name : {"w1", "w2", "w3"}) {
            EPMTaskTemplate* work = writeTemplate(name, proc->tag());
            addRule(work, EPM_complete_action, "test-wait");
        }
        const tag_t process = createProcess(proc);
        ASSERT_NE(process, tag_t{0});
        tasks_ = tasksOf(process);
        control::reset_errors();
    }

#if !WF_RELEASE9
    static void linkRemoteSites() {
        control::define_preference(control::kSiteLayer, "ZELK_external_local_app_guid", {"site-guid"});
    }

    // The counts pushed to remote inboxes, as "<user id>=<count>", in order.
    std::vector<std::string> pushes() {
        std::vector<std::string> out;
        for (const auto& call : control::remote_calls()) {
            if (call.call != "pushProperties") continue;
            EXPECT_EQ(call.args.at(1), "unviewed_task_count");
            EXPECT_EQ(call.args.at(2), "String");
            std::string who = "<unknown inbox>";
            for (const auto& [id, user] : users) {
                if (std::to_string(userInboxOf(user)) == call.args.at(0)) who = id;
            }
            out.push_back(who + "=" + call.args.at(3));
        }
        return out;
    }

    static tag_t userInboxOf(tag_t user) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(user).object(&object).ok());
        UserInbox* inbox = nullptr;
        EXPECT_TRUE(dynamic_cast<User*>(object)->userInbox(inbox, false).ok());
        return inbox != nullptr ? inbox->tag() : 0;
    }

    static void setCount(tag_t user, int count) { ASSERT_TRUE(inboxOf(user)->setNewTasks(count).ok()); }
#endif

    std::map<std::string, tag_t> tasks_;
};

#if !WF_RELEASE9

TEST_F(InboxCountTest, EveryChangeLandsOnTheUsersMainInbox) {
    const tag_t designers = pool(eng, designer);
    ASSERT_TRUE(performFolder(ann_)->updateNewTasks(1).ok());
    ASSERT_TRUE(trackFolder(ann_)->updateNewTasks(2).ok());
    EXPECT_EQ(newTasks(ann_), 3);
    for (TaskInbox* folder : {performFolder(ann_), trackFolder(ann_)}) {
        int own = -1;
        ASSERT_TRUE(folder->getNewTasks(&own).ok());
        EXPECT_EQ(own, 0);
    }
    // A pool keeps none; a total below 0 changes nothing; a negative count is no count.
    ASSERT_TRUE(performFolder(designers)->updateNewTasks(1).ok());
    int poolCount = -1;
    ASSERT_TRUE(inboxOf(designers)->getNewTasks(&poolCount).ok());
    EXPECT_EQ(poolCount, 0);
    ASSERT_TRUE(inboxOf(ann_)->updateNewTasks(-4).ok());
    ASSERT_TRUE(inboxOf(ann_)->setNewTasks(-3).ok());
    EXPECT_EQ(newTasks(ann_), 3);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(InboxCountTest, WithoutRemoteSitesNothingIsPushed) {
    threeWorks();
    // An end without a beginning ends nothing.
    EXPECT_TRUE(TaskInbox::turnMonitorOff().ok());
    EXPECT_TRUE(TaskInbox::turnMonitorOn().ok());
    EXPECT_TRUE(control::error_codes().empty());
    ASSERT_TRUE(performFolder(ann_)->removeWrapped(tasks_["w1"]).ok());
    EXPECT_TRUE(TaskInbox::turnMonitorOff().ok());
    EXPECT_EQ(newTasks(ann_), 2);
    EXPECT_EQ(pushes(), std::vector<std::string>{});
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(InboxCountTest, APeriodPushesEachChangedCountOnce) {
    threeWorks();
    TaskInbox* perform = performFolder(ann_);
    for (const char* work : {"w2", "w3"}) ASSERT_TRUE(perform->removeWrapped(tasks_[work]).ok());
    ASSERT_EQ(newTasks(ann_), 1);
    linkRemoteSites();
    const struct {
        const char* what;
        std::vector<const char*> in;
        std::vector<const char*> out;
        std::vector<std::string> pushed;
    } cases[] = {
        {"one in, one out", {"w2"}, {"w1"}, {}},
        {"two in", {"w1", "w3"}, {}, {"ann=3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        control::reset_recorders();
        ASSERT_TRUE(TaskInbox::turnMonitorOn().ok());
        for (const char* work : c.in) ASSERT_GE(perform->insertWrapped(tasks_[work]), 0);
        for (const char* work : c.out) ASSERT_TRUE(perform->removeWrapped(tasks_[work]).ok());
        EXPECT_EQ(pushes(), std::vector<std::string>{});
        ASSERT_TRUE(TaskInbox::turnMonitorOff().ok());
        EXPECT_EQ(pushes(), c.pushed);
    }
}

TEST_F(InboxCountTest, AnActionOnATaskIsOnePeriod) {
    linkRemoteSites();
    threeWorks();
    // Made in one action: three new tasks, one push.
    EXPECT_EQ(pushes(), std::vector<std::string>{"ann=" + std::to_string(newTasks(ann_))});
    EXPECT_EQ(newTasks(ann_), 3);
}

TEST_F(InboxCountTest, APeriodNestedInAnActionLosesNothing) {
    threeWorks();
    TaskInbox* annPerform = performFolder(ann_);
    for (const char* work : {"w2", "w3"}) ASSERT_TRUE(annPerform->removeWrapped(tasks_[work]).ok());
    ASSERT_GE(performFolder(users["bob"])->insertWrapped(tasks_["w3"]), 0);
    ASSERT_EQ(newTasks(ann_), 1);
    ASSERT_EQ(newTasks(users["bob"]), 1);
    linkRemoteSites();
    const struct {
        const char* inner;
        int catBefore;
        std::vector<std::string> pushed;
    } cases[] = {
        // bob's work is cut out of every inbox with a period of its own.
        {"detachment", 0, {"ann=2", "bob=0", "cat=1"}},
        // cat's stored count (wrong) is put right with a period of its own.
        {"recount", 5, {"ann=2", "cat=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inner);
        setCount(users["cat"], c.catBefore);
        control::reset_recorders();
        ASSERT_TRUE(TaskInbox::turnMonitorOn().ok());
        // Before the inner period: ann gains a task.
        ASSERT_GE(annPerform->insertWrapped(tasks_["w2"]), 0);
        if (std::string(c.inner) == "detachment") {
            ASSERT_TRUE(loadTask(tasks_["w3"])->detachFromInboxFolders().ok());
        } else {
            ASSERT_TRUE(inboxOf(users["cat"])->reloadNewTaskCount().ok());
        }
        EXPECT_EQ(pushes(), std::vector<std::string>{});
        // After it: cat gains one.
        ASSERT_GE(performFolder(users["cat"])->insertWrapped(tasks_["w1"]), 0);
        ASSERT_TRUE(TaskInbox::turnMonitorOff().ok());
        std::vector<std::string> pushed = pushes();
        std::sort(pushed.begin(), pushed.end());
        EXPECT_EQ(pushed, c.pushed);
        // Back as it was for the next case.
        ASSERT_TRUE(annPerform->removeWrapped(tasks_["w2"]).ok());
        ASSERT_TRUE(performFolder(users["cat"])->removeWrapped(tasks_["w1"]).ok());
    }
}

TEST_F(InboxCountTest, ARecountPutsTheCountRightAndPushesOnlyAChange) {
    threeWorks();
    // w1 viewed by ann: two of her three tasks are new.
    epm_test::change_stored(tasks_["w1"], [&](POMObject& object) {
        auto* viewers =
            dynamic_cast<POMTagList*>(object.holderFor(epm_test::attr_of(EPMTask::kClassName, "viewed_by")));
        ASSERT_NE(viewers, nullptr);
        ASSERT_TRUE(viewers->append(ann_).ok());
    });
    linkRemoteSites();
    const struct {
        int stored;
        std::vector<std::string> pushed;
    } cases[] = {{2, {}}, {7, {"ann=2"}}, {0, {"ann=2"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        setCount(ann_, c.stored);
        control::reset_recorders();
        control::reset_errors();
        ASSERT_TRUE(performFolder(ann_)->reloadNewTaskCount().ok());
        EXPECT_EQ(newTasks(ann_), 2);
        EXPECT_EQ(pushes(), c.pushed);
        EXPECT_TRUE(control::error_codes().empty());
    }
}

// The recount counts every unviewed task of the user: those to track as well as those to
// perform.
TEST_F(InboxCountTest, ARecountCountsTheTasksToTrackAsWellAsThoseToPerform) {
    // proc with work (ann's, held) and parent, whose sub-task b is bob's and under way:
    // ann performs work and tracks parent.
    EPMTaskTemplate* proc = writeTemplate("proc");
    addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
    EPMTaskTemplate* parent = writeTemplate("parent", proc->tag());
    for (const char* name : {"a", "b"}) addRule(writeTemplate(name, parent->tag()), EPM_complete_action, "test-wait");
    const tag_t process = createProcess(proc);
    ASSERT_NE(process, tag_t{0});
    tasks_ = tasksOf(process);
    setResponsible(tasks_["b"], users["bob"]);
    setState(tasks_["a"], EPM_completed);
    TaskInbox* main = inboxOf(ann_);
    ASSERT_EQ(namesOf(main->askTasks(1)), Names{"work"});
    ASSERT_EQ(namesOf(main->askTasks(2)), Names{"parent"});

    const struct {
        const char* viewed;  // viewed by ann before the recount (null: none more)
        int count;
    } steps[] = {{nullptr, 2}, {"parent", 1}, {"work", 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.viewed != nullptr ? step.viewed : "nothing viewed");
        if (step.viewed != nullptr) viewedBy(tasks_[step.viewed], ann_);
        setCount(ann_, 5);
        control::reset_errors();
        ASSERT_TRUE(main->reloadNewTaskCount().ok());
        EXPECT_EQ(newTasks(ann_), step.count);
    }
}

// A change of the count reads the count under the inbox's lock as stored: one that another
// login made since this session read it is not counted away.
TEST_F(InboxCountTest, AChangeCountsOnWhatAnotherLoginStoredMeanwhile) {
    EXPECT_EQ(newTasks(ann_), 0);
    const int mine = control::current_session();
    const int other = control::start_session("ann");
    ASSERT_NE(other, 0);
    ASSERT_TRUE(inboxOf(ann_)->updateNewTasks(1).ok());
    ASSERT_TRUE(control::switch_session(mine));
    ASSERT_TRUE(control::end_session(other));

    ASSERT_TRUE(inboxOf(ann_)->updateNewTasks(1).ok());
    EXPECT_EQ(newTasks(ann_), 2);
    EXPECT_FALSE(lockedByAnyone(inboxOf(ann_)->tag()));
    EXPECT_TRUE(control::error_codes().empty());
}

#else

TEST_F(InboxCountTest, TheFoldersCountNothing) {
    threeWorks();
    const int before = newTasks(ann_);
    TaskInbox* track = trackFolder(ann_);
    ASSERT_GE(track->insertWrapped(tasks_["w1"]), 0);
    Collection more;
    for (const char* work : {"w2", "w3"}) more.add(loadTask(tasks_[work]));
    ASSERT_TRUE(track->insertWrapped(&more).ok());
    ASSERT_TRUE(performFolder(ann_)->removeWrapped(tasks_["w1"]).ok());
    EXPECT_EQ(newTasks(ann_), before);
}

// The count of a user's own inbox, on a store file that another process opens too.
class UserInboxCountTest : public InboxCountTest {
protected:
    static UserInbox* userInboxOf(tag_t user) {
        POMObject* object = nullptr;
        UserInbox* inbox = nullptr;
        if (Tag(user).object(&object).ok()) (void)dynamic_cast<User*>(object)->userInbox(inbox, true);
        return inbox;
    }
    // The count as committed, read by another login.
    static int committedCount(tag_t inbox) {
        return epm_test::as_reader([&] {
            int value = -1;
            EXPECT_EQ(POM_ask_attr_int(inbox, epm_test::attr_of("User_Inbox", "new_tasks"), &value), 0);
            return value;
        });
    }

    epm_test::StoreFile file_;
};

// An action adds to the count as the commit finds it stored, and a total below 0 changes
// nothing: neither the one the action makes nor the one the commit makes on what another
// login stored while the action waited.
TEST_F(UserInboxCountTest, TheCountNeverFallsBelowZero) {
    const struct {
        const char* label;
        int stored;
        int delta;
        int meanwhile;  // stored by another login while the action waits; -1: nothing
        int during;     // what the action reads after its change
        int after;      // committed
    } cases[] = {
        {"taken down to 0", 1, -1, -1, 0, 0},
        {"below 0 in the action", 0, -1, -1, 0, 0},
        {"below 0 on what another login stored meanwhile", 1, -1, 0, 0, 0},
        {"added to what another login stored meanwhile", 1, 2, 4, 3, 6},
    };
    const tag_t user = ann_;
    UserInbox* inbox = userInboxOf(user);
    ASSERT_NE(inbox, nullptr);
    const tag_t held = inbox->tag();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(inbox->setNewTasks(c.stored).ok());
        int mark = 0;
        ASSERT_EQ(POM_place_frame_markpoint(&mark), 0);
        ASSERT_TRUE(inbox->updateNewTasks(c.delta).ok());
        EXPECT_EQ(newTasks(user), c.during);
        if (c.meanwhile >= 0) {
            platform::store::OutsideWait outside;
            ASSERT_EQ(outside.code(), 0);
            epm_test::ChildProcess other;
            const int meanwhile = c.meanwhile;
            other.start(
                [] {
                    if (control::reopen_store() != 0 || control::log_in_as("ann") != 0) ::_exit(3);
                    control::reset_errors();
                },
                [user, meanwhile] {
                    UserInbox* theirs = userInboxOf(user);
                    return theirs != nullptr && theirs->setNewTasks(meanwhile).ok() ? std::string()
                                                                                    : std::string("refused");
                });
            EXPECT_EQ(other.finish(), "");
            ASSERT_EQ(outside.resume(), 0);
        }
        ASSERT_EQ(POM_forget_markpoint(mark), 0);
        EXPECT_TRUE(control::error_codes().empty()) << ::testing::PrintToString(control::error_codes());
        EXPECT_EQ(committedCount(held), c.after);
    }
}


#endif

}  // namespace
