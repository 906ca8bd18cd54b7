// The earlier release's removal of a task's parent from the folders of an inbox: the
// folder asked first, then the owner's tasks to perform, then the tasks to track; a
// folder of another kind looks no further; a perform step under a route stands for the
// route; a root task has nothing to remove. The later release has no such removal.

#include <gtest/gtest.h>

#include <string>

#include "inbox_fixture.h"
#include "platform/control/types.h"
#include "taskinbox_test_access.h"

namespace {

namespace control = platform::control;

#if WF_RELEASE9

class RemoveParentTest : public epm_test::InboxTest {
protected:
    // proc - mid - leaf, all started and ann's; the leaf waits.
    void chain() {
        EPMTaskTemplate* proc = writeTemplate("proc");
        EPMTaskTemplate* mid = writeTemplate("mid", proc->tag());
        EPMTaskTemplate* leaf = writeTemplate("leaf", mid->tag());
        addRule(leaf, EPM_complete_action, "test-wait");
        started(proc);
    }
    // A folder of ann of a business type that is none of the inbox's own.
    TaskInbox* otherFolder() {
        if (otherType_ == 0) {
            EXPECT_EQ(control::create_type("ProjectFolder", TaskInbox::kClassName, nullptr, &otherType_), 0);
        }
        TaskInbox* folder = nullptr;
        EXPECT_TRUE(TaskInbox::createInstance(ann_, otherType_, &folder).ok());
        if (folder == nullptr) return nullptr;
        EXPECT_TRUE(folder->save().ok());
        EXPECT_TRUE(folder->unlock().ok());
        return folder;
    }
    // Whether the folder holds this process's task of that name (the table's rows run
    // processes of the same names).
    bool holds(TaskInbox* folder, const char* name) {
        TagList contents;
        EXPECT_TRUE(folder->inboxContents(contents).ok());
        return contents.contains(tasks_.at(name));
    }
    void putIn(TaskInbox* folder, const char* name) { ASSERT_GE(folder->insertWrapped(tasks_.at(name)), 0) << name; }

    tag_t otherType_ = 0;
};

TEST_F(RemoveParentTest, TheFirstFolderThatHoldsTheParentLosesIt) {
    const struct {
        const char* label;
        const char* calledOn;   // "main", "perform", "track", "other"
        bool inPerform;         // where mid lies before the call
        bool inTrack;
        bool inOther;
        bool performAfter;      // where it lies after
        bool trackAfter;
        bool otherAfter;
    } cases[] = {
        {"tasks to track without it: tasks to perform next", "track", true, false, false, false, false, false},
        {"tasks to track holding it: only there", "track", true, true, false, true, false, false},
        {"tasks to perform without it: tasks to track next", "perform", false, true, false, false, false, false},
        {"the inbox itself: perform before track", "main", true, true, false, false, true, false},
        {"another kind of folder without it looks no further", "other", true, false, false, true, false, false},
        {"another kind of folder holding it", "other", true, false, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tasks_.clear();
        ASSERT_NO_FATAL_FAILURE(chain());
        TaskInbox* perform = performFolder(ann_);
        TaskInbox* track = trackFolder(ann_);
        TaskInbox* other = otherFolder();
        ASSERT_NE(other, nullptr);
        ASSERT_FALSE(holds(perform, "mid"));
        if (c.inPerform) putIn(perform, "mid");
        if (c.inTrack) putIn(track, "mid");
        if (c.inOther) putIn(other, "mid");
        const std::string on = c.calledOn;
        TaskInbox* folder = on == "main" ? inboxOf(ann_) : on == "perform" ? perform : on == "track" ? track : other;
        control::reset_errors();
        EXPECT_TRUE(TaskInboxTestAccess::removeParent(*folder, task("leaf")).ok());
        EXPECT_EQ(holds(perform, "mid"), c.performAfter);
        EXPECT_EQ(holds(track, "mid"), c.trackAfter);
        EXPECT_EQ(holds(other, "mid"), c.otherAfter);
        EXPECT_TRUE(holds(perform, "leaf"));
        EXPECT_TRUE(control::error_codes().empty());
    }
}

TEST_F(RemoveParentTest, APerformStepUnderARouteRemovesTheRoute) {
    ASSERT_NO_FATAL_FAILURE(runningRoute());
    TaskInbox* perform = performFolder(ann_);
    for (const char* name : {"route", "review"}) putIn(perform, name);
    ASSERT_TRUE(TaskInboxTestAccess::removeParent(*perform, task("perform-signoffs")).ok());
    EXPECT_FALSE(holds(perform, "route"));
    EXPECT_TRUE(holds(perform, "review"));
}

TEST_F(RemoveParentTest, ARootTaskHasNoParentToRemove) {
    ASSERT_NO_FATAL_FAILURE(chain());
    TaskInbox* perform = performFolder(ann_);
    putIn(perform, "proc");
    const epm_test::Names before = namesIn(perform);
    EXPECT_TRUE(TaskInboxTestAccess::removeParent(*perform, task("proc")).ok());
    EXPECT_EQ(namesIn(perform), before);
}

#endif

}  // namespace
