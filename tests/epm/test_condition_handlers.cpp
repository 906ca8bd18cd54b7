// Condition tasks deciding themselves and the rules that wait for them: "set-condition"
// over a saved query (its table of words and targets, the log of the offending targets,
// their move to the references, all or nothing), "set-parent-result", "check-condition"
// (the or-task's exception, its bounded arguments) and "check-process-completion". Each
// handler is reached by its registered name.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "handler_message.h"
#include "platform/libdatasets/ae.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/workspace_wsom.h"
#include "state_machine_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr int kInjected = 990131;
constexpr int kUndecided = 2;

bool bypass_held() {
    bool held = false;
    EXPECT_EQ(loginUser::isByPassPrivilege(&held), 0);
    return held;
}

// proc - cond (a condition task), c2 (a condition task), work, next (waiting for cond, c2
// and work) and either (an or-task waiting for cond and work). The condition tasks and
// work stay started until a test decides otherwise.
class ConditionTest : public StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        proc_ = writeTemplate("proc");
        EPMTaskTemplate* cond = writeTemplate("cond", proc_->tag(), "EPMConditionTaskTemplate");
        EPMTaskTemplate* c2 = writeTemplate("c2", proc_->tag(), "EPMConditionTaskTemplate");
        EPMTaskTemplate* work = writeTemplate("work", proc_->tag());
        for (EPMTaskTemplate* held : {cond, c2, work}) addRule(held, EPM_complete_action, "test-hold");
        precede(writeTemplate("next", proc_->tag()), {cond, c2, work});
        precede(writeTemplate("either", proc_->tag(), "EPMOrTaskTemplate"), {cond, work});
        // The query selects what the test chooses; it also chooses an object that is no
        // target, which must never count.
        outsider_ = item("OUT-1");
        control::define_query("released", {{"Status", "Released"}, {"Owner", ""}},
                              [this](tag_t object, const control::QueryValues& values) {
                                  asked_ = values;
                                  return object == outsider_ || chosen_.count(object) > 0;
                              });
        control::reset_errors();
    }

    // A process of the tree with the objects as targets; its tasks by name.
    std::map<std::string, tag_t> run(const std::vector<tag_t>& targets = {}, const char* name = "process") {
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        const tag_t process = createProcess(proc_, name, attachments);
        EXPECT_NE(process, tag_t{0});
        std::map<std::string, tag_t> tasks = tasksOf(process);
        control::reset_errors();
        return tasks;
    }

    static int result(tag_t task) {
        int value = -1;
        EXPECT_EQ(EPM_get_condition_task_result(task, &value), 0);
        return value;
    }
    static void decide(tag_t task, int value) { ASSERT_EQ(EPM_set_condition_task_result(task, value), 0); }

    static HandlerRun setCondition(tag_t task, std::vector<const char*> texts) {
        Arguments arguments(std::move(texts));
        return run_action_handler("set-condition", action_message(task, EPM_complete_action, arguments.get()));
    }
    static HandlerRun checkCondition(tag_t task, std::vector<const char*> texts) {
        Arguments arguments(std::move(texts));
        return run_rule_handler("check-condition", rule_message(task, EPM_start_action, arguments.get()));
    }

    EPMTaskTemplate* proc_ = nullptr;
    tag_t outsider_ = 0;
    std::set<tag_t> chosen_;
    control::QueryValues asked_;
};

// ---- set-condition ----

TEST_F(ConditionTest, SetConditionDecidesByItsWordOverTheTargets) {
    const std::vector<tag_t> items = {item("P-1"), item("P-2"), item("P-3")};
    const tag_t withTargets = run(items, "three").at("cond");
    const tag_t withoutTargets = run({}, "none").at("cond");
    const std::vector<const char*> all = {"$QUERY=released", "ALL"};
    const struct {
        const char* label;
        std::vector<const char*> arguments;
        bool targets;
        int selected;  // of the targets, from the first
        int before;
        int after;
    } cases[] = {
        {"ALL, every target selected", all, true, 3, kUndecided, 1},
        {"ALL, two of three", all, true, 2, kUndecided, 0},
        {"ANY, one of three, words in any case", {"-x", "$query= released", "any"}, true, 1, kUndecided, 1},
        {"NONE, one of three", {"$QUERY=released", "NONE"}, true, 1, kUndecided, 0},
        {"NONE without targets", {"$QUERY=released", "None"}, false, 0, kUndecided, 1},
        {"ANY without targets", {"$QUERY=released", "ANY"}, false, 0, kUndecided, 0},
        {"ALL without targets", all, false, 0, kUndecided, 1},
        {"the last word counts", {"$QUERY=released", "ANY", "-x", "ALL"}, true, 2, kUndecided, 0},
        {"an unknown word", {"$QUERY=released", "SOME"}, true, 3, kUndecided, kUndecided},
        {"no word after the query", {"ALL", "$QUERY=released"}, true, 3, kUndecided, kUndecided},
        {"no query argument", {"ALL"}, true, 3, kUndecided, kUndecided},
        {"a query argument without =", {"$QUERY", "ALL"}, true, 3, kUndecided, kUndecided},
        {"a query that does not exist", {"$QUERY=unreleased", "ALL"}, true, 3, kUndecided, kUndecided},
        {"no arguments", {}, true, 3, kUndecided, kUndecided},
        {"decided FALSE before", all, true, 3, 0, 0},
        {"decided TRUE before", {"$QUERY=released", "NONE"}, true, 3, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const tag_t task = c.targets ? withTargets : withoutTargets;
        decide(task, c.before);
        chosen_ = std::set<tag_t>(items.begin(), items.begin() + c.selected);
        asked_.clear();
        const HandlerRun run = setCondition(task, c.arguments);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.stack, Stack{});
        EXPECT_EQ(result(task), c.after);
        // Only the entries that carry a value are passed.
        if (c.after != c.before && c.targets) {
            EXPECT_EQ(asked_, (control::QueryValues{{"Status", "Released"}}));
        }
    }
}

// The text of the condition log: the header lines, then one line per offending target.
class ConditionLogTest : public ConditionTest {
protected:
    void SetUp() override {
        ConditionTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(control::define_dataset_type("Text", {{"Text", "TEXT"}}, "TextEditor", {"TEXT"}), tag_t{0});
        // The log goes to the working directory, in the local time of the clock.
        work_ = dir_ + "/work";
        std::filesystem::create_directory(work_);
        ASSERT_NE(::getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(::chdir(work_.c_str()), 0);
        const char* tz = ::getenv("TZ");
        if (tz != nullptr) tz_ = tz;
        hadTz_ = tz != nullptr;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        control::fix_clock(741476948);  // Wed Jun 30 21:49:08 1993 UTC
        control::reset_errors();
    }
    void TearDown() override {
        EXPECT_EQ(::chdir(cwd_), 0);
        if (hadTz_) {
            ::setenv("TZ", tz_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
        control::reset_clock();
        ConditionTest::TearDown();
    }

    static std::string padded(const std::string& text, std::size_t width) {
        return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
    }
    static std::string line(const std::string& type, const std::string& id, const std::string& revision,
                            const std::string& name) {
        return padded(type, 32) + " " + padded(id, 32) + " " + padded(revision, 32) + " " + padded(name, 32) + "\n";
    }

    std::vector<std::string> workFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(work_)) names.push_back(entry.path().filename());
        return names;
    }

    std::string work_;
    char cwd_[4096] = "";
    std::string tz_;
    bool hadTz_ = false;
};

TEST_F(ConditionLogTest, AFalseResultLogsItsOffendingTargetsInATextDataset) {
    const StoredItem revised = stored_item("P-3", {"A"});
    const std::vector<tag_t> targets = {item("P-1"), item("P-2"), revised.revisions[0]};
    const std::map<std::string, tag_t> tasks = run(targets);
    const tag_t root = tasks.at("proc");
    chosen_ = {targets[0]};

    const HandlerRun run = setCondition(tasks.at("cond"), {"-log", "$QUERY=released", "ALL"});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.stack, Stack{});
    EXPECT_EQ(result(tasks.at("cond")), 0);
    const std::vector<tag_t> references = attachmentsOf(root, EPM_reference_attachment);
    ASSERT_EQ(references.size(), 1u);
    char name[33] = "";
    char type[33] = "";
    ASSERT_EQ(WSOM_ask_name(references[0], name), 0);
    ASSERT_EQ(WSOM_ask_object_type(references[0], type), 0);
    EXPECT_STREQ(name, "cond");
    EXPECT_STREQ(type, "Text");
    int kind = 0;
    tag_t file = 0;
    ASSERT_EQ(AE_ask_dataset_named_ref(references[0], "Text", &kind, &file), 0);
    EXPECT_EQ(kind, 2);
    IMF_file_t held = nullptr;
    ASSERT_EQ(IMF_ask_file_descriptor(file, &held), 0);
    std::stringstream text;
    text << std::ifstream(held->path()).rdbuf();
    EXPECT_EQ(text.str(), "Process Name :  proc \n"
                          "Task Name :  cond \n"
                          "Date :  Wed Jun 30 21:49:08 1993\n \n"
                          "    " + padded("Type", 28) + " " + padded("ID", 32) + " " + padded("Revision", 32) + " " +
                              padded("Name", 32) + "\n" + line("Item", "P-2", "", "P-2") +
                              line("ItemRevision", "P-3", "A", "A") + "\n\n");
    // The local file stays in the working directory, under the name the file object keeps.
    EXPECT_EQ(workFiles(), std::vector<std::string>{held->originalFileName()});
    EXPECT_TRUE(held->originalFileName().starts_with("proc_released.log_TEXT_"));

    // A TRUE result writes no log.
    decide(tasks.at("cond"), kUndecided);
    chosen_ = {targets.begin(), targets.end()};
    EXPECT_EQ(setCondition(tasks.at("cond"), {"-log", "$QUERY=released", "ALL"}).result, 0);
    EXPECT_EQ(result(tasks.at("cond")), 1);
    EXPECT_EQ(attachmentsOf(root, EPM_reference_attachment).size(), 1u);
    EXPECT_EQ(workFiles().size(), 1u);
}

// A site may run in the platform's file directory: the log is written there under a new
// name, and that file is the one the dataset keeps. Storing it keeps it as written.
TEST_F(ConditionLogTest, ALogWrittenInTheFileDirectoryIsKeptAsWritten) {
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    const std::map<std::string, tag_t> tasks = run({item("P-1")});
    EXPECT_EQ(setCondition(tasks.at("cond"), {"-log", "$QUERY=released", "ALL"}).result, 0);
    const std::vector<tag_t> references = attachmentsOf(tasks.at("proc"), EPM_reference_attachment);
    ASSERT_EQ(references.size(), 1u);
    int kind = 0;
    tag_t file = 0;
    ASSERT_EQ(AE_ask_dataset_named_ref(references[0], "Text", &kind, &file), 0);
    IMF_file_t held = nullptr;
    ASSERT_EQ(IMF_ask_file_descriptor(file, &held), 0);
    EXPECT_EQ(held->path(), dir_ + "/" + held->originalFileName());
    std::stringstream text;
    text << std::ifstream(held->path()).rdbuf();
    EXPECT_TRUE(text.str().starts_with("Process Name :  proc \n")) << text.str();
    EXPECT_NE(text.str().find(line("Item", "P-1", "", "P-1")), std::string::npos) << text.str();
}

// A log that cannot be written is answered, not stored; the result is FALSE all the same.
TEST_F(ConditionLogTest, ALogThatCannotBeWrittenStillStoresFalse) {
    const std::map<std::string, tag_t> tasks = run({item("P-1")});
    control::fail_next_calls("SS_fopen", 1, 1);
    const HandlerRun run = setCondition(tasks.at("cond"), {"$QUERY=released", "ALL", "-log"});
    EXPECT_EQ(run.result, EPM_condition_log_not_opened);
    EXPECT_EQ(run.stack, Stack{});
    EXPECT_EQ(result(tasks.at("cond")), 0);
    EXPECT_EQ(attachmentsOf(tasks.at("proc"), EPM_reference_attachment), std::vector<tag_t>{});
    EXPECT_EQ(workFiles(), std::vector<std::string>{});
}

TEST_F(ConditionTest, ReferenceMovesTheOffendingTargetsAllOrNothing) {
    const std::vector<tag_t> four = {item("P-1"), item("P-2"), item("P-3"), item("P-4")};
    chosen_ = {four[1]};
    const std::map<std::string, tag_t> moved = run(four, "moved");
    const HandlerRun moving = setCondition(moved.at("cond"), {"-reference", "$QUERY=released", "ANY"});
    EXPECT_EQ(moving.result, 0);
    EXPECT_EQ(result(moved.at("cond")), 1);
    EXPECT_EQ(attachmentsOf(moved.at("proc"), EPM_target_attachment), std::vector<tag_t>{four[1]});
    EXPECT_EQ(attachmentsOf(moved.at("proc"), EPM_reference_attachment), (std::vector<tag_t>{four[0], four[2], four[3]}));
    EXPECT_FALSE(bypass_held());

    // The re-attach fails (a handler of the root's add-attachment action refuses): the
    // process keeps its targets, in memory and in the store, and the failure is answered.
    const std::vector<tag_t> others = {item("Q-1"), item("Q-2"), item("Q-3"), item("Q-4")};
    chosen_ = {others[1]};
    const std::map<std::string, tag_t> kept = run(others, "kept");
    addHandler(proc_, EPM_add_attachment_action, "test-store");
    const HandlerRun refused = setCondition(kept.at("cond"), {"-reference", "$QUERY=released", "ANY"});
    ASSERT_FALSE(refused.stack.empty());
    EXPECT_EQ(refused.result, refused.stack.back().first);
    EXPECT_NE(std::find(refused.stack.begin(), refused.stack.end(), std::make_pair(kHandlerCode, 3)),
              refused.stack.end());
    EXPECT_EQ(attachmentsOf(kept.at("proc"), EPM_target_attachment), others);
    EXPECT_EQ(attachmentsOf(kept.at("proc"), EPM_reference_attachment), std::vector<tag_t>{});
    drop_from_memory({kept.at("proc")});
    EXPECT_EQ(attachmentsOf(kept.at("proc"), EPM_target_attachment), others);
    EXPECT_FALSE(bypass_held());
    // The result is stored whatever became of the move.
    EXPECT_EQ(result(kept.at("cond")), 1);
}

// Whichever save fails during the move, the move is whole or not made: when the re-attach
// fails after the detach went through, the objects are still targets afterwards.
TEST_F(ConditionTest, ReferenceMoveIsWholeWhicheverSaveFails) {
    for (int skip = 0;; ++skip) {
        SCOPED_TRACE(skip);
        ASSERT_LT(skip, 100);
        const std::vector<tag_t> four = {item("P-1"), item("P-2"), item("P-3"), item("P-4")};
        chosen_ = {four[1]};
        const std::map<std::string, tag_t> tasks = run(four);
        control::fail_calls_after("save", skip, 1, kInjected);
        const HandlerRun moving = setCondition(tasks.at("cond"), {"-reference", "$QUERY=released", "ANY"});
        control::clear_faults();
        if (std::find(moving.stack.begin(), moving.stack.end(), std::make_pair(kInjected, 3)) == moving.stack.end())
            break;
        EXPECT_NE(moving.result, 0);
        drop_from_memory({tasks.at("proc")});
        const std::vector<tag_t> references = attachmentsOf(tasks.at("proc"), EPM_reference_attachment);
        if (references.empty()) {
            EXPECT_EQ(attachmentsOf(tasks.at("proc"), EPM_target_attachment), four);
        } else {
            EXPECT_EQ(attachmentsOf(tasks.at("proc"), EPM_target_attachment), std::vector<tag_t>{four[1]});
            EXPECT_EQ(references, (std::vector<tag_t>{four[0], four[2], four[3]}));
        }
        EXPECT_FALSE(bypass_held());
    }
}

// ---- set-parent-result ----

TEST_F(ConditionTest, SetParentResultStoresTrueOrFalseOnTheParent) {
    const std::map<std::string, tag_t> tasks = run();
    const tag_t parent = tasks.at("proc");
    const struct {
        std::vector<const char*> arguments;
        int after;
    } cases[] = {
        {{"TRUE"}, 1}, {{"true"}, 1}, {{"False", "TRUE"}, 0}, {{"maybe"}, kUndecided}, {{}, kUndecided},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "no arguments" : c.arguments[0]);
        decide(parent, kUndecided);
        Arguments arguments(c.arguments);
        const HandlerRun run =
            run_action_handler("set-parent-result", action_message(tasks.at("cond"), 0, arguments.get()));
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.stack, Stack{});
        EXPECT_EQ(result(parent), c.after);
    }
    // A root task has no parent to decide.
    Arguments yes({"TRUE"});
    EXPECT_EQ(run_action_handler("set-parent-result", action_message(parent, 0, yes.get())).result, 0);
    EXPECT_EQ(result(parent), kUndecided);

    // A parent whose save fails keeps its result and no lock, and the failure is the answer.
    control::fail_next_calls("save", 1, kInjected);
    const HandlerRun failed = run_action_handler("set-parent-result", action_message(tasks.at("cond"), 0, yes.get()));
    control::clear_faults();
    EXPECT_EQ(failed.result, kInjected);
    EXPECT_EQ(failed.stack, (Stack{{kInjected, 3}}));
    int locked = 1;
    ASSERT_EQ(POM_ask_instance_lock(parent, &locked), 0);
    EXPECT_EQ(locked, 0);
    drop_from_memory({parent});
    EXPECT_EQ(result(parent), kUndecided);
}

// ---- check-condition ----

TEST_F(ConditionTest, CheckConditionComparesThePredecessorsResults) {
    const std::map<std::string, tag_t> tasks = run();
    decide(tasks.at("c2"), 0);
    const struct {
        const char* label;
        const char* task;
        std::vector<const char*> arguments;
        int cond;       // the result of cond
        int workState;  // the state of work
        int decision;
    } cases[] = {
        {"TRUE awaited and given", "next", {"cond=true"}, 1, EPM_started, EPM_go},
        {"TRUE awaited, FALSE given", "next", {"cond=TRUE"}, 0, EPM_started, EPM_nogo},
        {"any case, leading blanks", "next", {"cond= tRue"}, 1, EPM_started, EPM_go},
        {"FALSE awaited and given", "next", {"cond=false"}, 0, EPM_started, EPM_go},
        {"undecided", "next", {"cond=true"}, kUndecided, EPM_started, EPM_nogo},
        {"every argument", "next", {"cond=true", "c2=false"}, 1, EPM_started, EPM_go},
        {"one argument not met", "next", {"cond=true", "c2=true"}, 1, EPM_started, EPM_nogo},
        {"a name of no predecessor", "next", {"other=true"}, 0, EPM_started, EPM_go},
        {"no or-task: a completed task does not count", "next", {"cond=true"}, 0, EPM_completed, EPM_nogo},
        {"or-task, nothing completed", "either", {"cond=true"}, 0, EPM_started, EPM_nogo},
        {"or-task with a completed task", "either", {"cond=true"}, 0, EPM_completed, EPM_go},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        decide(tasks.at("cond"), c.cond);
        setState(tasks.at("work"), c.workState);
        const HandlerRun run = checkCondition(tasks.at(c.task), c.arguments);
        EXPECT_EQ(run.result, c.decision);
        EXPECT_EQ(run.stack, Stack{});
    }

    // Without arguments the rule waits for its own task to be decided.
    for (const int own : {kUndecided, 1, 0}) {
        decide(tasks.at("next"), own);
        EXPECT_EQ(checkCondition(tasks.at("next"), {}).result, own == kUndecided ? EPM_nogo : EPM_go) << own;
    }
}

// The rule keeps ten names and values of 32 characters; more, or longer, is refused with
// a code of its own, as is a task that cannot be loaded. check-process-completion reads
// its arguments the same way.
TEST_F(ConditionTest, ConditionRulesRefuseWhatTheyCannotKeep) {
    const std::map<std::string, tag_t> tasks = run();
    const std::string name32(32, 'n');
    const std::string long33 = std::string(33, 'n') + "=true";
    const std::string value33 = "cond=" + std::string(33, 'T');
    const std::string fits = name32 + "=" + std::string(32, 'v');
    const std::vector<const char*> ten(10, fits.c_str());
    std::vector<const char*> eleven = ten;
    eleven.push_back("cond=true");
    const struct {
        const char* label;
        std::vector<const char*> arguments;
        int decision;
        Stack stack;
    } cases[] = {
        {"ten of 32 characters", ten, EPM_go, {}},
        {"eleven", eleven, EPM_nogo, {{EPM_too_many_rule_arguments, 3}}},
        {"a name of 33", {long33.c_str()}, EPM_nogo, {{EPM_rule_argument_too_long, 3}}},
        {"a value of 33", {"cond=true", value33.c_str()}, EPM_nogo, {{EPM_rule_argument_too_long, 3}}},
    };
    for (const char* rule : {"check-condition", "check-process-completion"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << rule << ": " << c.label);
            Arguments arguments(c.arguments);
            const HandlerRun run =
                run_rule_handler(rule, rule_message(tasks.at("next"), EPM_start_action, arguments.get()));
            EXPECT_EQ(run.result, c.decision);
            EXPECT_EQ(run.stack, c.stack);
        }
    }
    const auto stack = control::error_stack();
    ASSERT_FALSE(stack.empty());
    ASSERT_FALSE(stack.back().texts.empty());
    EXPECT_EQ(stack.back().texts[0], value33);

    // No task behind the tag: no-go, with the reason on the stack.
    for (const char* rule : {"check-condition", "check-process-completion"}) {
        SCOPED_TRACE(rule);
        const HandlerRun run = run_rule_handler(rule, rule_message(tasks.at("process"), EPM_start_action));
        EXPECT_EQ(run.result, EPM_nogo);
        EXPECT_FALSE(run.stack.empty());
    }
}

// ---- check-process-completion ----

TEST_F(ConditionTest, CheckProcessCompletionWaitsForTheReferencedProcesses) {
    EPMTaskTemplate* other = writeTemplate("other");
    addRule(other, EPM_complete_action, "test-hold");
    const tag_t referenced = createProcess(other, "job A");
    const tag_t referencedRoot = tasksOf(referenced).at("other");
    const std::map<std::string, tag_t> tasks = run();
    const tag_t waiting = tasks.at("next");
    const auto check = [&](std::vector<const char*> texts) {
        Arguments arguments(std::move(texts));
        return run_rule_handler("check-process-completion", rule_message(waiting, EPM_start_action, arguments.get()));
    };
    const std::string gotJob = "Got job tag \n";
    const std::string notComplete = "Reference JOB not complete: This is a condition for NO GO\n";

    HandlerRun run = check({});
    EXPECT_EQ(run.result, EPM_go);
    EXPECT_EQ(run.out, gotJob);

    ASSERT_EQ(EPM__add_reference_objects(tasks.at("process"), 1, &referenced), 0);
    const struct {
        std::vector<const char*> arguments;
        int decision;
        std::string out;
    } cases[] = {
        {{}, EPM_nogo, gotJob + "State string found = <Started>\n " + notComplete},
        {{"$TEMPLATE=third"}, EPM_go, gotJob},
        {{"$template=other"}, EPM_nogo, gotJob + "State string found = <Started>\n " + notComplete},
        {{"$TEMPLATE=Other"}, EPM_go, gotJob},
        {{"$PROCESS=job A"}, EPM_nogo, gotJob + "State string found = <Started>\n " + notComplete},
        {{"$PROCESS=job B", "$OTHER=job A"}, EPM_go, gotJob},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "no arguments" : c.arguments[0]);
        run = check(c.arguments);
        EXPECT_EQ(run.result, c.decision);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.stack, Stack{});
    }
    // The referenced process completes in another session: the rule reads what is
    // committed, not the copy this session holds.
    const int mine = control::current_session();
    const int elsewhere = control::start_session("ann");
    ASSERT_NE(elsewhere, 0);
    setState(referencedRoot, EPM_completed);
    ASSERT_TRUE(control::switch_session(mine));
    ASSERT_TRUE(control::end_session(elsewhere));
    run = check({});
    EXPECT_EQ(run.result, EPM_go);
    EXPECT_EQ(run.out, gotJob + "State string found = <Completed>\n ");

    // A referenced process whose state cannot be read refuses, saying why.
    const tag_t unreadable = storeProcess(other, "job C");
    ASSERT_EQ(EPM__add_reference_objects(tasks.at("process"), 1, &unreadable), 0);
    run = check({});
    EXPECT_EQ(run.result, EPM_nogo);
    EXPECT_FALSE(run.stack.empty());
}

}  // namespace
