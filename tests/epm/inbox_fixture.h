#pragma once
// Shared by the tests of the task inboxes: the review world of ReviewTest with the inbox
// classes set up, and readers of what a party (a user or a resource pool) has in its
// tasks-to-perform and tasks-to-track folders, by task name.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "epm/include/resourcepool.h"
#include "epm/include/taskinbox.h"
#include "epm/include/userinbox.h"
#include "platform/libadmin/user.h"
#include "review_fixture.h"

namespace epm_test {

using Names = std::vector<std::string>;

class InboxTest : public ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(TaskInbox::initializeClass(), 0);
        platform::control::reset_errors();
    }

    // The main inbox of a user or a pool, made when missing.
    static TaskInbox* inboxOf(tag_t party) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(party).object(&object).ok()) << party;
        TaskInbox* inbox = nullptr;
        if (auto* user = dynamic_cast<User*>(object)) {
            EXPECT_TRUE(user->taskInbox(inbox, true).ok());
        } else if (auto* pool = dynamic_cast<ResourcePool*>(object)) {
            EXPECT_TRUE(pool->taskInbox(inbox, true).ok());
        }
        return inbox;
    }
    static TaskInbox* performFolder(tag_t party) {
        TaskInbox* folder = nullptr;
        TaskInbox* inbox = inboxOf(party);
        if (inbox != nullptr) {
            EXPECT_TRUE(inbox->getTasksToPerformFolder(&folder).ok());
        }
        return folder;
    }
    static TaskInbox* trackFolder(tag_t party) {
        TaskInbox* folder = nullptr;
        TaskInbox* inbox = inboxOf(party);
        if (inbox != nullptr) {
            EXPECT_TRUE(inbox->getTasksToTrackFolder(&folder).ok());
        }
        return folder;
    }

    // The names of the tasks in a folder, in folder order.
    static Names namesIn(TaskInbox* folder) {
        Names names;
        TagList contents;
        if (folder == nullptr || !folder->inboxContents(contents).ok()) return {"<unreadable>"};
        for (const tag_t task : contents.tags()) names.emplace_back(loadTask(task)->name());
        return names;
    }
    static Names toPerform(tag_t party) { return namesIn(performFolder(party)); }
    static Names toTrack(tag_t party) { return namesIn(trackFolder(party)); }

    // The names of the tasks of a collection the caller was given, which goes.
    static Names namesOf(Collection* tasks) {
        Names names;
        for (int i = 0; i < tasks->size(); ++i) names.emplace_back(static_cast<EPMTask*>(tasks->at(i))->name());
        delete tasks;
        return names;
    }

    // Stored changes of a running task: its responsible party, a user who viewed it.
    static void setResponsible(tag_t task, tag_t party) {
        EPMTask* loaded = loadTask(task);
        ASSERT_TRUE(loaded->lock(0).ok());
        ASSERT_EQ(POM_set_attr_tag(1, &task, attr_of(EPMTask::kClassName, "responsible_party"), party), 0);
        ASSERT_TRUE(loaded->POMObject::save().ok());
        ASSERT_TRUE(loaded->unlock().ok());
    }
    static void viewedBy(tag_t task, tag_t user) {
        change_stored(task, [&](POMObject& object) {
            auto* viewers = dynamic_cast<POMTagList*>(object.holderFor(attr_of(EPMTask::kClassName, "viewed_by")));
            ASSERT_NE(viewers, nullptr);
            ASSERT_TRUE(viewers->append(user).ok());
        });
    }

#if !WF_RELEASE9
    // The count of unviewed tasks on a user's main inbox.
    static int newTasks(tag_t user) {
        int count = -1;
        TaskInbox* inbox = inboxOf(user);
        if (inbox != nullptr) {
            EXPECT_TRUE(inbox->getNewTasks(&count).ok());
        }
        return count;
    }
#else
    // The count of unviewed tasks on a user's own inbox.
    static int newTasks(tag_t user) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(user).object(&object).ok());
        UserInbox* inbox = nullptr;
        EXPECT_TRUE(dynamic_cast<User*>(object)->userInbox(inbox, true).ok());
        int count = -1;
        if (inbox != nullptr) {
            EXPECT_TRUE(inbox->getNewTasks(&count).ok());
        }
        return count;
    }
#endif

    // ---- a running process of the test ----

    // Starts a process of `proc`; its tasks by name go to tasks_.
    void started(EPMTaskTemplate* proc) {
        const tag_t process = createProcess(proc);
        ASSERT_NE(process, tag_t{0});
        tasks_ = tasksOf(process);
        platform::control::reset_errors();
    }

    // Starts proc - review, whose team is the ad-hoc reviewers and completes itself; the
    // review level's templates.
    ReviewTemplates adhocReview(const std::vector<std::string>& reviewers) {
        setAdhocSignoffs(true);
        EPMTaskTemplate* proc = writeTemplate("proc");
        const ReviewTemplates level = reviewLevel(proc);
        std::vector<std::string> settings = reviewers;
        settings.push_back("$AUTO_COMPLETE");
        addHandler(level.select, EPM_start_action, "adhoc-signoffs", settings);
        started(proc);
        return level;
    }

    // proc - route, whose review asks for one designer: running.
    void runningRoute() {
        setAdhocSignoffs(true);
        addTemplateType("EPMRouteTaskTemplate");
        EPMTaskTemplate* proc = writeTemplate("proc");
        EPMTaskTemplate* route = writeTemplate("route", proc->tag(), "EPMRouteTaskTemplate");
        const ReviewTemplates level = reviewLevel(route);
        (void)wantDesigners(level.select, 1);
        const tag_t process = createProcess(proc);
        ASSERT_NE(process, tag_t{0});
        tasks_ = tasksOf(process);
    }

    EPMTask* task(const char* name) { return loadTask(tasks_.at(name)); }

    // The signoff of a reviewer in the running review.
    tag_t signoffOf(const char* user) {
        for (const tag_t held : signoffsOf(tasks_["select-signoff-team"])) {
            if (signoff(held)->signoffMemberTag() == members.at(user)) return held;
        }
        ADD_FAILURE() << "no signoff of " << user;
        return 0;
    }

    std::map<std::string, tag_t> tasks_;
};

}  // namespace epm_test
