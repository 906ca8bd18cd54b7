// "inherit": a task takes over the targets, references or signoffs of its root, calling or
// previous task; "system": a template's command line run through the interpreter.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epmtask.h"
#include "handler_message.h"
#include "platform/control/process.h"
#include "platform/libsysbase/sm.h"
#include "state_machine_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr int kInjected = 990136;

class InheritTest : public StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
    }

    tag_t label(const char* name, tag_t tag) {
        labels_[tag] = name;
        return tag;
    }

    // "proc" with targets A and B and the reference C (new ones each time); "first" waits
    // at its completion, "second" starts after it.
    void start() {
        a_ = label("A", item("A"));
        b_ = label("B", item("B"));
        c_ = label("C", item("C"));
        EPMTaskTemplate* proc = writeTemplate("proc");
        EPMTaskTemplate* first = writeTemplate("first", proc->tag());
        addRule(first, EPM_complete_action, "test-wait");
        EPMTaskTemplate* second = writeTemplate("second", proc->tag());
        setStartPredecessors(second, {first});
        const tag_t process = createProcess(
            proc, "process", {{a_, EPM_target_attachment}, {b_, EPM_target_attachment}, {c_, EPM_reference_attachment}});
        ASSERT_NE(process, tag_t{0});
        tasks_ = tasksOf(process);
        control::reset_errors();
    }

    HandlerRun inherit(const char* task, const std::vector<const char*>& texts) {
        Arguments arguments(texts);
        return run_action_handler("inherit", action_message(tasks_.at(task), EPM_start_action, arguments.get()));
    }

    // The task's attachments of one type, by label.
    std::vector<std::string> held(const char* task, int type) {
        std::vector<std::string> out;
        EPMTask* loaded = EPMTask::loadTask(tasks_.at(task));
        int n = 0;
        tag_t* objects = nullptr;
        EXPECT_TRUE(loaded != nullptr && loaded->attachedObjects(type, &n, &objects).ok());
        for (int i = 0; i < n; ++i) out.push_back(labels_[objects[i]]);
        SM_free(objects);
        return out;
    }

    tag_t a_ = 0;
    tag_t b_ = 0;
    tag_t c_ = 0;
    std::map<tag_t, std::string> labels_;
    std::map<std::string, tag_t> tasks_;
};

using Labels = std::vector<std::string>;

TEST_F(InheritTest, CopiesFromTheRootCallingAndPreviousTask) {
    struct Case {
        const char* label;
        const char* task;
        std::vector<const char*> arguments;
        int result;
        Labels targets;
        Labels references;
    };
    const Case cases[] = {
        {"the root's targets", "second", {"Root:$TARGET"}, 0, {"A", "B"}, {}},
        {"any word of the right letters", "second", {"rx:xtarget"}, 0, {"A", "B"}, {}},
        {"the calling task's references", "first", {"Calling:$REFERENCE"}, 0, {}, {"C"}},
        {"the previous task's targets, none", "second", {"Previous:$TARGET"}, 0, {}, {}},
        {"no previous task", "first", {"p:$reference"}, EPM_inherit_source_task_missing, {}, {}},
        {"the next argument after a missing source", "first", {"Previous:$TARGET", "Root:$REFERENCE"},
         EPM_inherit_source_task_missing, {}, {"C"}},
        {"a malformed argument ends the handler", "second", {"Root$TARGET", "Root:$TARGET"},
         EPM_unknown_data_token, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        start();
        const HandlerRun run = inherit(c.task, c.arguments);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(held(c.task, EPM_target_attachment), c.targets);
        EXPECT_EQ(held(c.task, EPM_reference_attachment), c.references);
    }
}

// The root's targets are the same process's: a sub-task may hold them as well, and the
// second copy finds them all there already.
TEST_F(InheritTest, TheRootsTargetsTwiceChangeNothingTheSecondTime) {
    start();
    ASSERT_EQ(inherit("second", {"Root:$TARGET"}).result, 0);
    const HandlerRun again = inherit("second", {"Root:$TARGET"});
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.stack, Stack{});
    EXPECT_EQ(held("second", EPM_target_attachment), (Labels{"A", "B"}));
}

// Placed on an action of its own task, the copy runs once: each attach it makes runs the
// task's perform action, and there the handler does not enter itself again. The task,
// started and so on its root's targets' task lists, takes them over at either action.
TEST_F(InheritTest, OnItsOwnTasksActionsTheCopyRunsOnce) {
    for (const int action : {EPM_perform_action, EPM_complete_action}) {
        SCOPED_TRACE(action);
        const tag_t a = label("A", item("A"));
        const tag_t b = label("B", item("B"));
        EPMTaskTemplate* proc = writeTemplate("proc");
        EPMTaskTemplate* work = writeTemplate("work", proc->tag());
        addHandler(work, action, "inherit", {"Root:$TARGET"});
        addRule(work, EPM_complete_action, "test-hold");
        hold_released() = false;
        const tag_t process =
            createProcess(proc, "process", {{a, EPM_target_attachment}, {b, EPM_target_attachment}});
        ASSERT_NE(process, tag_t{0});
        tasks_ = tasksOf(process);
        ASSERT_EQ(EPMTask::loadTask(tasks_.at("work"))->getState(), EPM_started);
        control::reset_errors();
        hold_released() = true;
        EXPECT_EQ(EPM_trigger_action(tasks_.at("work"), action, ""), 0);
        EXPECT_EQ(control::error_codes(), std::vector<int>{});
        EXPECT_EQ(held("work", EPM_target_attachment), (Labels{"A", "B"}));
    }
}

// On the start action and on the perform action of its own task, the copy made as the
// process is created holds each of the root's targets once: the perform action that an
// attach of the start action's copy runs has copied them all already.
TEST_F(InheritTest, OnItsStartAndPerformActionsEachTargetIsHeldOnce) {
    const tag_t a = label("A", item("A"));
    const tag_t b = label("B", item("B"));
    EPMTaskTemplate* proc = writeTemplate("proc");
    EPMTaskTemplate* work = writeTemplate("work", proc->tag());
    for (const int action : {EPM_start_action, EPM_perform_action})
        addHandler(work, action, "inherit", {"Root:$TARGET"});
    addRule(work, EPM_complete_action, "test-wait");
    const tag_t process = createProcess(proc, "process", {{a, EPM_target_attachment}, {b, EPM_target_attachment}});
    ASSERT_NE(process, tag_t{0});
    tasks_ = tasksOf(process);
    EXPECT_EQ(EPMTask::loadTask(tasks_.at("work"))->getState(), EPM_started);
    EXPECT_EQ(held("work", EPM_target_attachment), (Labels{"A", "B"}));
    EXPECT_EQ(held("proc", EPM_target_attachment), (Labels{"A", "B"}));
}

// Another process's target is still refused.
TEST_F(InheritTest, AnotherProcesssTargetIsStillRefused) {
    start();
    EPMTaskTemplate* other = writeTemplate("other");
    tag_t process = 0;
    const int types[] = {EPM_target_attachment};
    EXPECT_FALSE(EPMJob::createProcess("other", "", other->tag(), 1, &a_, types, &process).ok());
    EXPECT_EQ(process, tag_t{0});
    EXPECT_EQ(control::error_codes().back(), EPM_target_in_process);
}

TEST_F(InheritTest, MalformedArgumentsAreLoggedPerFailedCheck) {
    const struct {
        const char* argument;
        std::size_t lines;
    } cases[] = {
        {"Root$TARGET", 1},
        {"X:Y", 3},  // kind word too short, unknown source, no second letter
        {"Root:$TARGETS_AND_MORE", 1},
        {"Q:$TARGET", 1},
        {"Root:$XARGET", 1},
        {"RootTaskOfAll123:$TARGET", 0},  // sixteen before the ":"
        {"RootTaskOfAll1234:$TARGET", 1},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const HandlerRun run = inherit("second", {c.argument});
        EXPECT_EQ(run.result, c.lines == 0 ? 0 : EPM_unknown_data_token);
        std::size_t lines = 0;
        for (std::size_t at = run.log.find("Invalid inheritance arguments: " + std::string(c.argument));
             at != std::string::npos; at = run.log.find("Invalid inheritance arguments:", at + 1))
            ++lines;
        EXPECT_EQ(lines, c.lines);
    }
}

// Whichever read fails before anything is copied (the handler's task, the source task and
// its attachments), the handler answers the failure, never 0: a source whose attachments
// cannot be read is a failed copy, not an empty one.
TEST_F(InheritTest, AnUnreadableSourceIsAFailedCopy) {
    for (int skip = 0;; ++skip) {
        SCOPED_TRACE(skip);
        start();
        control::fail_calls_after("read", skip, 1, kInjected);
        const HandlerRun run = inherit("second", {"Root:$TARGET"});
        control::clear_faults();
        const bool injected =
            std::find(run.stack.begin(), run.stack.end(), std::make_pair(kInjected, 3)) != run.stack.end();
        // From here on the fault meets the copying itself.
        if (!injected || !held("second", EPM_target_attachment).empty()) break;
        EXPECT_NE(run.result, 0);
        ASSERT_LT(skip, 100);
    }
}

class SystemTest : public InheritTest {
protected:
    void SetUp() override {
        InheritTest::SetUp();
        char pattern[] = "/tmp/wfsystemXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        control::reset_process();
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        InheritTest::TearDown();
    }
    std::filesystem::path dir_;
};

TEST_F(SystemTest, RunsTheFirstArgumentAndAlwaysAnswersZero) {
    const std::string marker = (dir_ / "marker").string();
    const std::string script = (dir_ / "make-marker.sh").string();
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" > \"" << marker << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string command = script + " made";
    const struct {
        const char* label;
        std::vector<const char*> arguments;
        std::size_t commands;
        bool logged;
    } cases[] = {
        {"no argument", {}, 0, false},
        {"a failing command", {"exit 3", "ignored"}, 1, true},
        {"a command that does not exist", {"/nonexistent/program"}, 1, true},
        {"the marker command", {command.c_str()}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::clear_child_commands();
        Arguments arguments(c.arguments);
        const HandlerRun run = run_action_handler("system", action_message(0, EPM_start_action, arguments.get()));
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.stack, Stack{});
        const auto commands = control::child_commands();
        ASSERT_EQ(commands.size(), c.commands);
        if (!commands.empty()) {
            EXPECT_EQ(commands[0].kind, control::ChildCommand::Kind::shell);
            EXPECT_EQ(commands[0].command_line, c.arguments[0]);
        }
        EXPECT_EQ(run.log.find("system: the command ended with status") != std::string::npos, c.logged);
    }
    std::ifstream made(marker);
    std::string word;
    made >> word;
    EXPECT_EQ(word, "made");
}

}  // namespace
