// Processes run from creation to completion through the state machine: a sequence of
// tasks with a rule that holds one back, a parallel join, and handlers that fail at the
// start of the process, in a cascade and on its first tasks. The audit file of a run is
// compared with tests/epm/golden, "@PROCESS@" and "@TARGET@" standing for the tags of the
// process and its target in text form.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "reader_session.h"
#include "state_machine_fixture.h"
#include "test_source_dir.h"

namespace {

namespace control = platform::control;
using epm_test::hold_released;
using epm_test::kHandlerCode;
using Stack = std::vector<std::pair<int, int>>;
using Events = std::vector<std::pair<std::string, std::string>>;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string tag_text(tag_t tag) {
    char* uid = nullptr;
    EXPECT_EQ(POM_tag_to_string(tag, &uid), 0);
    const std::string text = uid != nullptr ? uid : "";
    SM_free(uid);
    return text;
}

std::vector<tag_t> task_list(tag_t object) { return epm_test::stored_tags(object, "WorkspaceObject", "process_stage_list"); }

class ScenarioTest : public epm_test::StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        addTemplateType("EPMDoTaskTemplate");
        control::fix_clock(date_s{2024, 2, 5, 10, 20, 30});
        target_ = item("ITEM-1");
    }

    // "Seq": do tasks T1, T2 and T3, each started after the one before and shown in the
    // process stage of the targets; T2 waits at its completion until a test lets it go.
    EPMTaskTemplate* sequence() {
        EPMTaskTemplate* seq = writeTemplate("Seq");
        EPMTaskTemplate* previous = nullptr;
        for (const char* name : {"T1", "T2", "T3"}) {
            EPMTaskTemplate* t = writeTemplate(name, seq->tag(), "EPMDoTaskTemplate");
            showInProcessStage(t);
            if (previous != nullptr) precede(t, {previous});
            templates_[name] = t;
            previous = t;
        }
        addRule(templates_.at("T2"), EPM_complete_action, "test-hold");
        return seq;
    }

    void run(EPMTaskTemplate* root) {
        process_ = createProcess(root, "run", {{target_, EPM_target_attachment}});
        tasks_ = process_ != 0 ? tasksOf(process_) : std::map<std::string, tag_t>{};
    }

    tag_t task(const char* name) const { return tasks_.at(name); }

    // The events since `from`, by the name of the object (a task of the run, or "target").
    Events eventsFrom(std::size_t from) const {
        Events out;
        const auto& posted = control::posted_events();
        for (std::size_t i = from; i < posted.size(); ++i) {
            std::string who = posted[i].object == target_ ? "target" : "?";
            for (const auto& [name, tag] : tasks_) {
                if (tag == posted[i].object) who = name;
            }
            out.emplace_back(who, posted[i].event);
        }
        return out;
    }

    std::map<std::string, EPMTaskTemplate*> templates_;
    tag_t target_ = 0;
    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
};

// ---- a sequential run ----

TEST_F(ScenarioTest, SequentialRunFromCreationToCompletion) {
    EPMTaskTemplate* seq = sequence();
    const std::size_t before = control::posted_events().size();
    run(seq);
    ASSERT_NE(process_, tag_t{0});
    EXPECT_EQ(statesOf(tasks_), (std::map<std::string, int>{{"Seq", 4}, {"T1", 8}, {"T2", 4}, {"T3", 1}}));
    EXPECT_TRUE(control::error_codes().empty());
    // The target lists the process and the task working on it now.
    EXPECT_EQ(task_list(target_), (std::vector<tag_t>{task("Seq"), task("T2")}));
    Events created{
#if WF_RELEASE9
        {"Seq", "__Add_Attachment"}, {"Seq", "__Add_Attachment"},
#else
        {"Seq", "__Add_Attachment"}, {"Seq", "__Add_Attachment"}, {"Seq", "__Add_Attachment"},
#endif
        {"target", "__Process_Initiated"},
        {"Seq", "__Assign"}, {"Seq", "__Start"},
        {"T1", "__Assign"}, {"T1", "__Start"}, {"T1", "__Complete"},
        {"T2", "__Assign"}, {"T2", "__Start"},
    };
    EXPECT_EQ(eventsFrom(before), created);

    hold_released() = true;
    const std::size_t released = control::posted_events().size();
    EXPECT_EQ(EPM_trigger_action(task("T2"), EPM_complete_action, ""), 0);
    EXPECT_EQ(statesOf(tasks_), (std::map<std::string, int>{{"Seq", 8}, {"T1", 8}, {"T2", 8}, {"T3", 8}}));
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_EQ(eventsFrom(released), (Events{{"T2", "__Complete"},
                                            {"T3", "__Assign"},
                                            {"T3", "__Start"},
                                            {"T3", "__Complete"},
                                            {"Seq", "__Complete"}}));
    // Both releases write the same file.
    const char* golden = "audit_sequence.txt";
    ZelkFile* file = loadJob(process_)->auditFile();
    ASSERT_NE(file, nullptr);
    const std::string expected = replaced(replaced(read_file(std::string(WF_SOURCE_DIR) + "/tests/epm/golden/" + golden),
                                                   "@PROCESS@", tag_text(process_)),
                                          "@TARGET@", tag_text(target_));
    EXPECT_EQ(read_file(file->path()), expected);

    // Done with the target: it may start another process.
    EXPECT_TRUE(task_list(target_).empty());
    EXPECT_NE(createProcess(writeTemplate("next"), "next", {{target_, EPM_target_attachment}}), tag_t{0});
}

// Completing one branch of a parallel join leaves the join pending, without a trace of
// its early try; completing the other branch completes it.
TEST_F(ScenarioTest, ParallelJoinWaitsForBothBranches) {
    EPMTaskTemplate* join = writeTemplate("Join");
    EPMTaskTemplate* a = writeTemplate("A", join->tag(), "EPMDoTaskTemplate");
    EPMTaskTemplate* b = writeTemplate("B", join->tag(), "EPMDoTaskTemplate");
    EPMTaskTemplate* c = writeTemplate("C", join->tag(), "EPMDoTaskTemplate");
    precede(c, {a, b});
    addRule(a, EPM_complete_action, "test-hold");
    addRule(b, EPM_complete_action, "test-hold");
    run(join);
    ASSERT_NE(process_, tag_t{0});
    EXPECT_EQ(statesOf(tasks_), (std::map<std::string, int>{{"Join", 4}, {"A", 4}, {"B", 4}, {"C", 1}}));
    hold_released() = true;
    control::reset_errors();

    EXPECT_EQ(EPM_trigger_action(task("A"), EPM_complete_action, ""), 0);
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_EQ(statesOf(tasks_), (std::map<std::string, int>{{"Join", 4}, {"A", 8}, {"B", 4}, {"C", 2}}));

    EXPECT_EQ(EPM_trigger_action(task("B"), EPM_complete_action, ""), 0);
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_EQ(statesOf(tasks_), (std::map<std::string, int>{{"Join", 8}, {"A", 8}, {"B", 8}, {"C", 8}}));
}

// ---- failing handlers ----

// A handler that fails at the start of the process fails the creation, which leaves
// nothing behind but the events already posted.
TEST_F(ScenarioTest, FailingHandlerAtTheStartRollsTheCreationBack) {
    const struct {
        const char* label;
        const char* handler;
        int earlier;  // a code on the stack before the creation; 0: none
        Stack stack;
    } cases[] = {
        {"a handler that stores its code", "test-store", 0, {{kHandlerCode, 3}, {EPM_handler_left_errors, 3}}},
        {"a handler that stores nothing", "test-silent", 4242, {{4242, 3}, {EPM_handler_failed_silently, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EPMTaskTemplate* root = writeTemplate("Failing");
        writeTemplate("T1", root->tag(), "EPMDoTaskTemplate");
        addHandler(root, EPM_start_action, c.handler);
        control::reset_errors();
        if (c.earlier != 0) (void)ERROR_store(ERROR_SEVERITY_ERROR, c.earlier);
        const std::size_t events = control::posted_events().size();

        run(root);
        EXPECT_EQ(process_, tag_t{0});
        EXPECT_EQ(stack(), c.stack);
        EXPECT_EQ(instancesOf(EPMJob::kClassName), 0);
        EXPECT_EQ(instancesOf(EPMTask::kClassName), 0);
        EXPECT_EQ(instancesOf("ZelkFile"), 0);
        EXPECT_TRUE(files().empty());
        EXPECT_TRUE(task_list(target_).empty());
        EXPECT_GT(control::posted_events().size(), events);
    }
}

// A handler that fails in the cascade of a completion fails the action, while the task
// completed stays completed and the process runs on.
TEST_F(ScenarioTest, FailingHandlerInACascadeKeepsWhatWasDone) {
    EPMTaskTemplate* seq = sequence();
    addHandler(templates_.at("T3"), EPM_complete_action, "test-store");
    run(seq);
    ASSERT_NE(process_, tag_t{0});
    hold_released() = true;
    control::reset_errors();

    EXPECT_EQ(EPM_trigger_action(task("T2"), EPM_complete_action, ""), EPM_handler_left_errors);
    EXPECT_EQ(stack(), (Stack{{kHandlerCode, 3}, {EPM_handler_left_errors, 3}}));
    EXPECT_EQ(statesOf(tasks_), (std::map<std::string, int>{{"Seq", 4}, {"T1", 8}, {"T2", 8}, {"T3", 4}}));
    EXPECT_EQ(task_list(target_), (std::vector<tag_t>{task("Seq"), task("T3")}));
}

// A first task whose completion fails stays started; the process is made all the same.
TEST_F(ScenarioTest, FailingHandlerOfAFirstTaskLeavesItStarted) {
    EPMTaskTemplate* seq = sequence();
    addHandler(templates_.at("T1"), EPM_complete_action, "test-store");
    control::reset_errors();
    run(seq);
    ASSERT_NE(process_, tag_t{0});
    EXPECT_EQ(statesOf(tasks_), (std::map<std::string, int>{{"Seq", 4}, {"T1", 4}, {"T2", 1}, {"T3", 1}}));
    EXPECT_EQ(stack(), (Stack{{kHandlerCode, 3}, {EPM_handler_left_errors, 3}, {EPM_cascade_left_errors, 2}}));
}

}  // namespace
