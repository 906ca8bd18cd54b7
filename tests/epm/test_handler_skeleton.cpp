// The skeleton the cross-process and site-command handlers stand on: the label, the
// common arguments, the check of a failed call (benign codes forgiven), the recursion
// guard, the exit with 33025 and the replay of deferred errors by the outermost owner.
// A test handler on the skeleton does the work a test asks for.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "handler_message.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/texts.h"
#include "platform/libzelk/emh.h"
#include "state_machine_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr int kFailure = 919001;

// The tasks on which a skeleton handler did its work, in order.
std::vector<tag_t>& worked() {
    static std::vector<tag_t> tasks;
    return tasks;
}

void test_usage(const char*) { ERROR_lprintf("\t-fail=CODE\n\t-trigger\n"); }

// A handler on the skeleton: "-fail=<code>" makes its work fail with the code (stored
// first), "-trigger" completes trigger_target() (whose handlers run inside this run).
int skeleton_handler(const char* name, EPM_action_message_s message) {
    EPMHandlerRun run(name, message, test_usage);
    int failWith = 0;
    bool trigger = false;
    while (const char* text = EPM__next_argument(message.arguments)) {
        if (run.readActive(text)) continue;
        if (std::strncmp(text, "-fail=", 6) == 0) {
            failWith = std::atoi(text + 6);
        } else if (std::strcmp(text, "-trigger") == 0) {
            trigger = true;
        } else if (!run.readDepth(text) && !run.readDebug(text)) {
            run.unknownArgument(text);
        }
    }
    if (!run.mayWork()) return run.status();
    if (run.status() == 0) worked().push_back(message.task);
    if (failWith != 0) run.call([&] { return ERROR_store(ERROR_SEVERITY_ERROR, failWith); });
    if (trigger) run.call([&] { return EPM_trigger_action(trigger_target(), EPM_complete_action, ""); });
    return run.finish();
}
int test_skeleton(EPM_action_message_s message) { return skeleton_handler("test-skeleton", message); }
int test_skeleton_inner(EPM_action_message_s message) { return skeleton_handler("test-skeleton-inner", message); }

class HandlerSkeletonTest : public StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        for (const auto& [name, function] : {std::pair{"test-skeleton", &test_skeleton},
                                             std::pair{"test-skeleton-inner", &test_skeleton_inner}}) {
            const int code = EPM_register_action_handler(name, "test", reinterpret_cast<const void*>(function));
            ASSERT_TRUE(code == 0 || code == EPM_handler_already_registered);
        }
        worked().clear();
        control::reset_texts();
    }
    void TearDown() override {
        control::reset_texts();
        StateMachineTest::TearDown();
    }

    // A running process "p" of template `name` whose task "work" waited to be completed
    // (it may be now), with the handler and arguments (when given) at the complete action
    // of "work".
    std::map<std::string, tag_t> running(const char* name, const char* handler = nullptr,
                                         const std::vector<std::string>& arguments = {}) {
        EPMTaskTemplate* root = writeTemplate(name);
        EPMTaskTemplate* work = writeTemplate("work", root->tag());
        addRule(work, EPM_complete_action, "test-hold");
        if (handler != nullptr) addHandler(work, EPM_complete_action, handler, arguments);
        hold_released() = false;
        tag_t process = 0;
        EXPECT_EQ(EPM_create_process("p", "", root->tag(), 0, nullptr, nullptr, &process), 0);
        hold_released() = true;
        control::reset_errors();
        return tasksOf(process);
    }

    static HandlerRun runAt(tag_t task, std::vector<const char*> arguments, int action = EPM_complete_action) {
        Arguments list(std::move(arguments));
        return run_action_handler("test-skeleton", action_message(task, action, list.get()));
    }

    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};

TEST_F(HandlerSkeletonTest, CommonArgumentsFailuresAndTheExit) {
    const tag_t work = running("proc").at("work");
    const std::string label = "test-skeleton(proc:work.Complete)(0)";
    using Texts = std::vector<std::string>;
    struct Case {
        const char* what;
        std::vector<const char*> arguments;
        std::vector<int> before;  // codes on the stack before the run
        const char* failingStackRead = nullptr;
        bool works;
        int result;
        // The entries the run adds: code and, for a deferred 22100, its two texts ("" for
        // a text only checked for its start).
        std::vector<std::pair<int, Texts>> stack;
        int usages = 0;
        std::vector<const char*> logged = {};
        std::vector<const char*> notLogged = {};
    };
    const std::string failed = std::string(": error ") + std::to_string(kFailure) + " in ";
    const Case cases[] = {
        {"defaults", {}, {}, nullptr, true, 0, {}, 0, {}, {"USAGE"}},
        {"depth 0 never works", {"-depth=0"}, {}, nullptr, false, 0, {}},
        {"negative depth never works", {"-depth=-1"}, {}, nullptr, false, 0, {}},
        {"malformed depth", {"-depth=2x"}, {}, nullptr, true, 0, {{22100, {label, "-depth=2x"}}}},
        {"empty depth", {"-depth="}, {}, nullptr, true, 0, {{22100, {label, "-depth="}}}},
        {"traces only after -debug", {"-active=Complete", "-debug", "-depth=3"}, {}, nullptr, true, 0, {}, 1,
         {"test-skeleton(proc:work.Complete)(0): max_depth=3\n", "\t-fail=CODE\n\t-trigger\n\t[-depth=1 (default)]\n"
                                                                 "\t[-debug (turns on debugging)]\n"},
         {"active="}},
        {"usage once per -debug", {"-debug", "-debug"}, {}, nullptr, true, 0, {}, 2},
        {"unknown argument", {"-bogus"}, {}, nullptr, true, 0, {{22100, {label, "-bogus"}}}, 1,
         {"test-skeleton(proc:work.Complete)(0): Unknown argument >-bogus< ignored\n"}},
        {"active mismatch", {"-active=Start"}, {}, nullptr, false, 0,
         {{22100, {label, ": action >Complete< does not match any -active= parameter"}}}},
        {"active differs in case", {"-active=complete"}, {}, nullptr, false, 0,
         {{22100, {label, ": action >Complete< does not match any -active= parameter"}}}},
        {"one of two actives matches", {"-active=Start", "-active=Complete"}, {}, nullptr, true, 0, {}},
        {"failed work", {"-fail=919001"}, {}, nullptr, true, kHandlerRunFailed,
         {{kFailure, {}}, {22100, {label, failed}}, {kHandlerRunFailed, {}}}, 0, {}, {"Error", "storing"}},
        {"515177 below other codes", {"-fail=919001"}, {515177, 33001}, nullptr, true, 0, {{kFailure, {}}}, 0,
         {"test-skeleton(proc:work.Complete)(0): Ignoring Error 515177\n"}},
        {"benign code on the stack", {"-fail=919001"}, {33001, 7028}, nullptr, true, 0, {{kFailure, {}}}, 0,
         {"test-skeleton(proc:work.Complete)(0): Ignoring Error 7028\n"}},
        {"stack unreadable", {"-fail=919001"}, {7028}, "EMH_ask_errors", true, kHandlerRunFailed,
         {{kFailure, {}}, {919002, {}}, {22100, {label, failed}}, {kHandlerRunFailed, {}}}, 0, {}, {"Ignoring"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control::reset_errors();
        worked().clear();
        for (const int code : c.before) EMH_store_error(3, code);
        if (c.failingStackRead != nullptr) control::fail_next_calls(c.failingStackRead, 1, 919002);
        const HandlerRun run = runAt(work, c.arguments);
        control::clear_faults();
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(worked().size(), c.works ? 1u : 0u);
        EXPECT_EQ(deferred_errors, nullptr);
        EXPECT_EQ(deferred_errors_owned, 0);
        const auto stack = control::error_stack();
        ASSERT_EQ(stack.size(), c.before.size() + c.stack.size());
        for (std::size_t i = 0; i < c.stack.size(); ++i) {
            const auto& entry = stack[c.before.size() + i];
            EXPECT_EQ(entry.code, c.stack[i].first) << i;
            EXPECT_EQ(entry.severity, 3);
            const Texts& texts = c.stack[i].second;
            if (entry.code != 22100) continue;
            ASSERT_EQ(entry.texts.size(), 2u);
            EXPECT_EQ(entry.texts[0], texts[0]);
            EXPECT_EQ(entry.texts[1].rfind(texts[1], 0), 0u) << entry.texts[1];
        }
        EXPECT_EQ(count(run.log, "USAGE: "), c.usages);
        for (const char* text : c.logged) EXPECT_NE(run.log.find(text), std::string::npos) << text << run.log;
        for (const char* text : c.notLogged) EXPECT_EQ(run.log.find(text), std::string::npos) << text << run.log;
    }
}

// Memory that runs out while a failed step is kept never loses the failure: the step keeps
// its code, and either a whole record is kept or the error stack holds the failure (33001
// when nothing else is there). Each allocation of the step fails in turn.
TEST_F(HandlerSkeletonTest, AFailedStepWithoutMemoryKeepsItsFailure) {
    for (long n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        control::reset_errors();
        int status = kFailure;
        control::fail_nth_allocation(n);
        check_call(&status, "label", 0, std::source_location::current());
        control::fail_nth_allocation(0);
        EXPECT_EQ(status, kFailure);
        const int kept = deferred_errors != nullptr ? vector_count(deferred_errors) : 0;
        for (int i = 0; i < kept; ++i) {
            const auto* record = static_cast<const EPM_deferred_error_s*>(vector_at(deferred_errors, i));
            ASSERT_EQ(record->n_strings, 2);
            EXPECT_STREQ(record->strings[0], "label");
            EXPECT_NE(record->strings[1], nullptr);
        }
        EXPECT_TRUE(kept == 1 || !control::error_codes().empty());
        discard_deferred_error_list(&deferred_errors);
    }
    // With the record itself refused and nothing on the stack, 33001 stands for it.
    control::reset_errors();
    const char* strings[] = {"label", "message"};
    control::fail_nth_allocation(1);
    defer_error_to(&deferred_errors, 3, 22100, 2, strings);
    control::fail_nth_allocation(0);
    EXPECT_EQ(deferred_errors, nullptr);
    EXPECT_EQ(control::error_codes(), std::vector<int>{33001});
}

// The message of a failed step names the place of the guarded call and the code's text;
// the earlier release names the source by its bare file name.
TEST_F(HandlerSkeletonTest, AFailedStepNamesTheCallSiteAndTheErrorText) {
    const tag_t work = running("proc").at("work");
    const HandlerRun run = runAt(work, {"-fail=919001", "-debug"});
    ASSERT_EQ(run.stack.size(), 3u);
    const std::string message = control::error_stack()[1].texts.at(1);
    const std::string file = message.substr(0, message.find(", line "));
    // By its base name: the text does not depend on where the library was built.
    EXPECT_EQ(file, ": error 919001 in test_handler_skeleton.cpp") << message;
    EXPECT_NE(message.find("error 919001"), std::string::npos);
    EXPECT_NE(run.log.find("test-skeleton(proc:work.Complete)(0): Error 919001: "), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("test-skeleton(proc:work.Complete)(0): storing error 22100: >test-skeleton"),
              std::string::npos);
    EXPECT_NE(run.log.find("test-skeleton(proc:work.Complete)(0): exit status is 919001\n"), std::string::npos);
}

TEST_F(HandlerSkeletonTest, LabelsAreCutToTheirBound) {
    EPMHandlerLabel label;
    const std::string longName(300, 't');
    format_handler_label(label, "%s(%s:%s.%s)(%d)", "h", longName.c_str(), "task", "Complete", 0);
    EXPECT_EQ(std::strlen(label), kHandlerLabelSize - 1);
    EXPECT_EQ(std::string(label), "h(" + longName.substr(0, kHandlerLabelSize - 3));

    // An action text from the text service as long as it may be.
    control::set_text("EPM_action_4", std::string(EPM_DISPLAY_TEXT_SIZE + 50, 'x').c_str());
    const tag_t work = running("proc").at("work");
    (void)runAt(work, {"-bogus"});
    const std::string kept = control::error_stack().at(0).texts.at(0);
    EXPECT_EQ(kept.size(), kHandlerLabelSize - 1);
    EXPECT_EQ(kept.rfind("test-skeleton(proc:work.xxx", 0), 0u);
}

// A run whose context cannot be looked up keeps the bare name as its label and fails;
// an action filter it cannot check does not turn that failure into success.
TEST_F(HandlerSkeletonTest, AFailedContextLookupIsNeverSuccess) {
    const tag_t notATask = item("I-1");
    for (const std::vector<const char*>& arguments :
         {std::vector<const char*>{}, std::vector<const char*>{"-active=Complete"}}) {
        control::reset_errors();
        const HandlerRun run = runAt(notATask, arguments);
        EXPECT_NE(run.result, 0);
        EXPECT_TRUE(worked().empty());
        const auto stack = control::error_stack();
        ASSERT_FALSE(stack.empty());
        bool labelled = false;
        for (const auto& entry : stack)
            if (entry.code == 22100) labelled = labelled || entry.texts.at(0) == "test-skeleton";
        EXPECT_TRUE(labelled);
    }
}

// The outer run owns the replay; a run inside it (through the action it triggers) adds
// its records and leaves them; the owner replays all in the order they arose.
TEST_F(HandlerSkeletonTest, TheOutermostOwnerReplaysNestedRecordsInOrder) {
    const tag_t inner = running("inner", "test-skeleton-inner", {"-second", "-fail=919001"}).at("work");
    const tag_t outer = running("outer").at("work");
    trigger_target() = inner;
    const HandlerRun run = runAt(outer, {"-first", "-trigger"});
    EXPECT_EQ(worked(), (std::vector<tag_t>{outer, inner}));
    EXPECT_EQ(deferred_errors, nullptr);
    EXPECT_EQ(deferred_errors_owned, 0);
    // The inner failure refused the complete action, which fails the outer run in turn.
    EXPECT_EQ(run.result, kHandlerRunFailed);
    std::vector<std::string> labels;
    for (const auto& entry : control::error_stack())
        if (entry.code == 22100) labels.push_back(entry.texts.at(0) + " " + entry.texts.at(1).substr(0, 8));
    ASSERT_GE(labels.size(), 4u);
    EXPECT_EQ(labels[0], "test-skeleton(outer:work.Complete)(0) -first");
    EXPECT_EQ(labels[1], "test-skeleton-inner(inner:work.Complete)(0) -second");
    EXPECT_EQ(labels[2], "test-skeleton-inner(inner:work.Complete)(0) : error ");
    EXPECT_EQ(labels.back(), "test-skeleton(outer:work.Complete)(0) : error ");
    EXPECT_EQ(control::error_codes().back(), kHandlerRunFailed);
}

// A handler reached again through an action it triggered does nothing, unless the inner
// run's own "-depth=" lets it work once more.
TEST_F(HandlerSkeletonTest, RecursionStopsAtTheDepth) {
    struct Case {
        std::vector<std::string> innerArguments;
        std::size_t works;
    };
    for (const Case& c : {Case{{}, 1}, Case{{"-depth=2"}, 2}}) {
        worked().clear();
        const std::string n = std::to_string(c.works);
        const tag_t inner = running(("inner" + n).c_str(), "test-skeleton", c.innerArguments).at("work");
        const tag_t outer = running(("outer" + n).c_str()).at("work");
        trigger_target() = inner;
        const HandlerRun run = runAt(outer, {"-trigger"});
        EXPECT_EQ(run.result, 0);
        EXPECT_TRUE(run.stack.empty());
        EXPECT_EQ(worked().size(), c.works);
        EXPECT_EQ(loadTask(inner)->getState(), EPM_completed);
        EXPECT_EQ(handler_recursion_counter("test-skeleton"), 0);
    }
}

}  // namespace
