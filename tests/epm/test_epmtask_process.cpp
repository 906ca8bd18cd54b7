// A task within its process: the done, result and late flags with the project status,
// loading a task whose stored copy moved on, the forms of a process, the clearing of a
// task from its process's targets, and the bypass privilege taken for a stretch of work.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "error_stack_reads.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/workspace_object.h"
#include "process_fixture.h"
#include "reader_session.h"

namespace {

namespace control = platform::control;
using epm_test::attr_of;

// What a lower layer reports when it fails at a test's request.
constexpr int kInjected = 990109;

// Puts tasks into a whole process and checks how they change themselves, the process's attachments
// and the session's bypass privilege. makeTree has to run before task() or tags is used, since
// both find a task by its template name in the map it fills. Results are judged on two sides, the
// loaded object and the stored copy, because a change may reach the first and not the second.
// Failures are provoked by naming a lower-level operation, with kInjected as the code that must
// come back.
class TaskInProcessTest : public epm_test::ProcessTest {
protected:
    // root - child - (gc1 - ggc, gc2)
    void makeTree() {
        // Parents are written before their children, because each child template is given its
        // parent's tag.
        EPMTaskTemplate* root = writeTemplate("root");
        EPMTaskTemplate* child = writeTemplate("child", root->tag());
        EPMTaskTemplate* gc1 = writeTemplate("gc1", child->tag());
        writeTemplate("gc2", child->tag());
        writeTemplate("ggc", gc1->tag());
        // Besides the five tasks the map holds the process itself, under "process".
        tags = makeProcess(root);
    }

    // An unknown name, or a call before makeTree, makes at() throw and so fails the test at once.
    EPMTask* task(const char* name) { return loadTask(tags.at(name)); }

    // Reads the stored value and not the loaded object, so a test can tell a change that was saved
    // from one that exists only in memory.
    static int storedResult(tag_t task) {
        return epm_test::as_reader([&] {
            int value = -1;
            EXPECT_EQ(POM_ask_attr_int(task, attr_of(EPMTask::kClassName, "result"), &value), 0);
            return value;
        });
    }

    static bool bypassHeld() {
        bool on = false;
        EXPECT_EQ(loginUser::isByPassPrivilege(&on), 0);
        return on;
    }

    // A stored workspace object whose task list holds the given tasks.
    static tag_t targetListing(const char* cls, const std::vector<tag_t>& tasks) {
        const tag_t target = epm_test::stored_instance(cls);
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(target).object(&object).ok());
        auto* wso = dynamic_cast<WorkspaceObject*>(object);
        EXPECT_NE(wso, nullptr);
        // The target is saved and unlocked again before it is returned, so a later
        // clearProcessStage meets it free and with the list already stored.
        EXPECT_TRUE(wso->lock(0).ok());
        for (const tag_t t : tasks) EXPECT_TRUE(wso->addTask(t).ok());
        EXPECT_TRUE(wso->save().ok());
        EXPECT_TRUE(wso->unlock().ok());
        return target;
    }

    std::vector<std::string> storedTaskList(tag_t target) {
        std::vector<std::string> names;
        // tags leads from name to tag, and the stored list holds tags, so the map is turned round
        // first. The names come back in stored order, which means the comparisons check the order
        // too.
        const std::map<tag_t, std::string> byTag = [&] {
            std::map<tag_t, std::string> m;
            for (const auto& [name, tag] : tags) m[tag] = name;
            return m;
        }();
        for (const tag_t t : epm_test::stored_tags(target, "WorkspaceObject", "process_stage_list"))
            names.push_back(byTag.at(t));
        return names;
    }

    std::map<std::string, tag_t> tags;
};

TEST_F(TaskInProcessTest, DoneAndResultAreOneValue) {
    makeTree();
    EPMTask* child = task("child");
    int result = -1;
    ASSERT_TRUE(child->getResult(result).ok());
    EXPECT_EQ(result, 2);
    EXPECT_FALSE(child->isDone());

    // Only result 1 counts as done. setDone(false) writes 0, while 2 is the value a new task
    // starts with, and both read as not done. The rows run on one task and take it from 2 to 1, 0,
    // 1 and 2, so every step changes the value and a stale one would show.
    const struct {
        const char* label;
        std::function<status_t(EPMTask*)> set;
        int result;
        bool done;
    } cases[] = {
        {"done", [](EPMTask* t) { return t->setDone(true); }, 1, true},
        {"not done", [](EPMTask* t) { return t->setDone(false); }, 0, false},
        {"result 1", [](EPMTask* t) { return t->setResult(1); }, 1, true},
        {"result 2", [](EPMTask* t) { return t->setResult(2); }, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(c.set(child).ok());
        ASSERT_TRUE(child->getResult(result).ok());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(child->isDone(), c.done);
        // A task nobody had locked is saved and released.
        EXPECT_EQ(storedResult(tags.at("child")), c.result);
        EXPECT_FALSE(child->isLocked());
    }
}

TEST_F(TaskInProcessTest, FlagsOfATaskTheCallerLockedStayLockedAndUnsaved) {
    makeTree();
    EPMTask* child = task("child");
    // The caller holds the lock from here on, so the setters must neither save nor release: that
    // stays with the caller.
    ASSERT_TRUE(child->lock(0).ok());
    control::reset_types();
    ASSERT_TRUE(child->setDone(true).ok());
    ASSERT_TRUE(child->setLate(true).ok());
    EXPECT_TRUE(child->isLocked());
    EXPECT_TRUE(child->isDone());
    EXPECT_TRUE(child->isLate());
    // The object already reads as done, but the store still has the starting value 2; it becomes 1
    // only after the caller's own save below.
    EXPECT_EQ(storedResult(tags.at("child")), 2);
    // The clients hear of the change all the same.
    const std::vector<tag_t> changed = control::client_changed_tags();
    EXPECT_NE(std::find(changed.begin(), changed.end(), tags.at("child")), changed.end());
    EXPECT_NE(std::find(changed.begin(), changed.end(), tags.at("root")), changed.end());
    ASSERT_TRUE(child->save().ok());
    ASSERT_TRUE(child->unlock().ok());
    EXPECT_EQ(storedResult(tags.at("child")), 1);
}

TEST_F(TaskInProcessTest, FailedFlagChangeKeepsTheStoredValueAndNoLock) {
    makeTree();
    EPMTask* child = task("child");
    for (const char* operation : {"lock", "save"}) {
        SCOPED_TRACE(operation);
        control::reset_errors();
        // Exactly one call of the named operation fails. A failing lock stops setLate before it
        // changes anything; a failing save comes when the lock is taken and the flag set, so both
        // have to be undone.
        control::fail_next_calls(operation, 1, kInjected);
        EXPECT_FALSE(child->setLate(true).ok());
        EXPECT_EQ(epm_test::last_code(), kInjected);
        EXPECT_FALSE(child->isLocked());
        EXPECT_FALSE(child->isLate());
    }
}

#if !WF_RELEASE9
TEST_F(TaskInProcessTest, ProjectStatusFollowsDoneThenLate) {
    makeTree();
    EPMTask* child = task("child");
    // Done outweighs late: a task with both flags reads "Completed", and late matters only while
    // the task is not done.
    const struct {
        bool done;
        bool late;
        const char* status;
    } cases[] = {{false, false, "In Process"}, {false, true, "Late"}, {true, false, "Completed"}, {true, true, "Completed"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(child->setDone(c.done).ok());
        ASSERT_TRUE(child->setLate(c.late).ok());
        String status;
        ASSERT_TRUE(child->getProjectStatus(status).ok());
        EXPECT_STREQ(status.c_str(), c.status) << c.done << c.late;
    }
}
#endif

TEST_F(TaskInProcessTest, LoadTaskReadsACopyTheDatabaseHasOvertaken) {
    makeTree();
    EPMTask* child = task("child");
    int result = -1;
    ASSERT_TRUE(child->getResult(result).ok());
    ASSERT_EQ(result, 2);

    // Another login changes the stored task.
    const int mine = control::current_session();
    const int other = control::start_session("other");
    EPMTask* theirs = loadTask(tags.at("child"));
    ASSERT_TRUE(theirs->setResult(1).ok());
    ASSERT_TRUE(control::switch_session(mine));
    ASSERT_TRUE(control::end_session(other));

    // The class name is needed here: it picks the task class's own loader, the one under test, and
    // not the fixture's loadTask.
    EPMTask* loaded = EPMTask::loadTask(tags.at("child"));
    // The same object comes back with fresh values, so pointers held from before the reload stay
    // usable.
    ASSERT_EQ(loaded, child);
    ASSERT_TRUE(loaded->getResult(result).ok());
    EXPECT_EQ(result, 1);

    const tag_t folder = epm_test::stored_instance("Folder");
    control::reset_errors();
    // A tag of another class gives null and an error code instead of an object of the wrong type.
    EXPECT_EQ(EPMTask::loadTask(folder), nullptr);
    EXPECT_EQ(epm_test::last_code(), EPM_task_not_loaded);
}

TEST_F(TaskInProcessTest, FormsOfAProcessAreThoseOfExactlyTheFormClass) {
    defineForm();
    // SpecForm derives from Form, and the class has to be saved before an instance of it can be
    // stored.
    POMClass* spec = definePOMClass("SpecForm", "Form", 0, "VELORATEV200");
    ASSERT_NE(spec, nullptr);
    ASSERT_TRUE(savePOMClass(spec).ok());
    makeTree();
    const tag_t first = epm_test::stored_instance("Form");
    const tag_t specific = epm_test::stored_instance("SpecForm");
    const tag_t folder = epm_test::stored_instance("Folder");
    const tag_t second = epm_test::stored_instance("Form");
    setAttachments(tags.at("root"), {{first, EPM_reference_attachment},
                                     {specific, EPM_reference_attachment},
                                     {folder, EPM_target_attachment},
                                     {second, EPM_target_attachment}});
    int n = -1;
    tag_t* forms = nullptr;
    // The attachments hang on the root task but the question is put to ggc, three levels below, so
    // the answer must come from the process and not from the task asked.
    ASSERT_TRUE(EPMTask::askTaskForms(tags.at("ggc"), &n, &forms).ok());
    // The folder is no form and the SpecForm is only a subclass, so two of four remain. Both
    // reference and target attachments count, in the order they were attached.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(forms[0], first);
    EXPECT_EQ(forms[1], second);
    SM_free(forms);
}

TEST_F(TaskInProcessTest, ClearProcessStageHandlesEveryTargetAndAnswersTheFirstFailure) {
    makeTree();
    const std::vector<tag_t> listed = {tags.at("root"), tags.at("child"), tags.at("gc1"), tags.at("ggc")};
    const tag_t first = targetListing("Folder", listed);
    const tag_t second = targetListing("Item", listed);
    const tag_t third = targetListing("Dataset", listed);
    setAttachments(tags.at("root"), {{first, EPM_target_attachment},
                                     {tags.at("process"), EPM_reference_attachment},
                                     {second, EPM_target_attachment},
                                     {third, EPM_target_attachment}});
    // With the targets out of memory, clearProcessStage has to load each of them itself.
    epm_test::drop_from_memory({first, second, third});
    control::reset_errors();

    // The second target's save fails; the third is still handled.
    control::fail_calls_after("save", 1, 1, kInjected);
    EXPECT_FALSE(EPMTask::clearProcessStage(tags.at("child")).ok());
    EXPECT_EQ(control::error_codes(), std::vector<int>{kInjected});
    // The task and its children leave the lists; what lies deeper and above stays.
    const std::vector<std::string> cleared = {"root", "ggc"};
    EXPECT_EQ(storedTaskList(first), cleared);
    EXPECT_EQ(storedTaskList(second), (std::vector<std::string>{"root", "child", "gc1", "ggc"}));
    EXPECT_EQ(storedTaskList(third), cleared);
    // Released after a good save; the target whose save failed stays locked.
    for (const auto& [target, lockedAfter] : {std::pair{first, 0}, std::pair{second, 1}, std::pair{third, 0}}) {
        int locked = -1;
        ASSERT_EQ(POM_ask_instance_lock(target, &locked), 0);
        EXPECT_EQ(locked, lockedAfter) << target;
    }
    // The privilege is back as it was.
    EXPECT_FALSE(bypassHeld());
}

TEST_F(TaskInProcessTest, BypassPairLeavesThePrivilegeAsItFoundIt) {
    for (const bool heldAtStart : {false, true}) {
        SCOPED_TRACE(heldAtStart ? "held before" : "not held before");
        ASSERT_EQ(ITK_set_bypass(heldAtStart ? 1 : 0), 0);
        // Starts as the opposite of the expected value, so the grant must really write it.
        bool heldBefore = !heldAtStart;
        ASSERT_EQ(grantBypassPrivilegeIfNeeded(&heldBefore), 0);
        EXPECT_EQ(heldBefore, heldAtStart);
        EXPECT_TRUE(bypassHeld());
        // The revoke goes by the remembered flag: with false it takes the privilege away, with
        // true it leaves it in place.
        EXPECT_EQ(revokeBypassPrivilegeIfGranted(&heldBefore), 0);
        EXPECT_EQ(bypassHeld(), heldAtStart);
    }

    // A grant that fails takes nothing, so its revoke gives nothing back.
    ASSERT_EQ(ITK_set_bypass(0), 0);
    control::fail_next_calls("grant_bypass", 1, kInjected);
    bool heldBefore = false;
    EXPECT_EQ(grantBypassPrivilegeIfNeeded(&heldBefore), kInjected);
    EXPECT_EQ(revokeBypassPrivilegeIfGranted(&heldBefore), 0);
    EXPECT_FALSE(bypassHeld());

    // clearProcessStage then touches no target.
    makeTree();
    const tag_t target = targetListing("Folder", {tags.at("child")});
    setAttachments(tags.at("root"), {{target, EPM_target_attachment}});
    // Without the privilege the work must not start, so the target's list below still names child.
    control::fail_next_calls("grant_bypass", 1, kInjected);
    EXPECT_FALSE(EPMTask::clearProcessStage(tags.at("child")).ok());
    EXPECT_EQ(storedTaskList(target), std::vector<std::string>{"child"});

    // Held before the call, the privilege is still held after it.
    ASSERT_EQ(ITK_set_bypass(1), 0);
    // The failed call above left child in the list, so this one has something to remove and the
    // empty list proves that it ran.
    ASSERT_TRUE(EPMTask::clearProcessStage(tags.at("child")).ok());
    EXPECT_TRUE(storedTaskList(target).empty());
    EXPECT_TRUE(bypassHeld());
}

}  // namespace
