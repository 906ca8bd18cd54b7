// "EPM-remove-objects" seen from outside: which targets and references a process keeps
// after the handler ran with lists of values, remove paths and keep paths, the codes and
// log lines of wrong arguments, and what a failed detach leaves. One expectation for both
// libraries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "handler_message.h"
#include "object_paths_fixture.h"
#include "platform/control/preferences.h"
#include "state_machine_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;
using Tags = std::vector<tag_t>;

constexpr int kInjected = 990148;

class RemoveObjectsTest : public ObjectPathsTest {
protected:
    // The process's targets: the second revision, the dataset, the first revision (all of
    // item "I-1"); its references: "ref-a" (a Document) and "ref-b" (a Part).
    void SetUp() override {
        ObjectPathsTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(prepare_handlers());
        // Every case starts a process of its own on the same objects.
        control::define_preference(control::kSiteLayer, "EPM_multiple_processes_targets", {"ON"});
        root_ = writeTemplate("removal");
        // A task that cannot complete keeps the process running.
        EPMTaskTemplate* work = writeTemplate("work", root_->tag());
        tag_t ruleHandler = 0;
        tag_t rule = 0;
        ASSERT_EQ(EPM_create_rule(work->tag(), EPM_complete_action, "test-wait", 0, nullptr, &ruleHandler, &rule), 0);
        ASSERT_NE(control::define_lov("paths", {"$REF.Part", "$TARGET.(Dataset)"}), tag_t{0});
        ASSERT_NE(control::define_lov("empty", {}), tag_t{0});
    }

    struct Outcome {
        HandlerRun run;
        Tags targets;
        Tags references;
    };

    // Runs the handler on the working task of a new process and reads what stays.
    Outcome remove(const std::vector<const char*>& texts) {
        Outcome out;
        const tag_t process = createProcess(root_, "removal",
                                            {{revisions_[1], EPM_target_attachment},
                                             {dataset_, EPM_target_attachment},
                                             {revisions_[0], EPM_target_attachment},
                                             {refA_, EPM_reference_attachment},
                                             {refB_, EPM_reference_attachment}});
        EXPECT_NE(process, tag_t{0});
        control::reset_errors();
        out.run = run(process, texts);
        int n = 0;
        tag_t* tags = nullptr;
        EXPECT_EQ(EPM__ask_target_objects(process, &n, &tags), 0);
        out.targets = taken(n, tags);
        EXPECT_EQ(EPM__ask_reference_objects(process, &n, &tags), 0);
        out.references = taken(n, tags);
        return out;
    }

    // The handler on the working task of the process.
    static HandlerRun run(tag_t process, const std::vector<const char*>& texts) {
        Arguments arguments(texts);
        const EPM_action_message_s message =
            action_message(tasksOf(process).at("work"), EPM_complete_action, arguments.get());
        return captured([&] { return EPM_remove_objects(message); });
    }

    Tags allTargets() const { return {revisions_[1], dataset_, revisions_[0]}; }
    Tags allReferences() const { return {refA_, refB_}; }

    EPMTaskTemplate* root_ = nullptr;
};

TEST_F(RemoveObjectsTest, PathsDecideWhatIsDetached) {
    const struct {
        const char* label;
        std::vector<const char*> arguments;
        Tags targets;
        Tags references;
    } cases[] = {
        {"list lines: \"$REF\" references, the others targets", {"-lov=paths"}, {revisions_[1], revisions_[0]}, {refA_}},
        {"remove targets", {"-remove_targets=$TARGET.(ItemRevision)"}, {dataset_}, allReferences()},
        {"keep targets", {"-keep_targets=$TARGET.(Dataset)"}, {dataset_}, allReferences()},
        {"a keep path finding nothing detaches nothing", {"-keep_targets=$TARGET.Nothing"}, allTargets(),
         allReferences()},
        {"keep wins over a remove given after it",
         {"-keep_targets=$TARGET.(Dataset)", "-remove_targets=$TARGET.(Dataset)"}, {dataset_}, allReferences()},
        {"keep wins over a remove given before it",
         {"-remove_targets=$TARGET.(Dataset)", "-keep_targets=$TARGET.(Dataset)"}, {dataset_}, allReferences()},
        {"a later keep path replaces an earlier one",
         {"-keep_targets=$TARGET.(Dataset)", "-keep_targets=$TARGET.(ItemRevision)"}, {revisions_[1], revisions_[0]},
         allReferences()},
        // A relative path starts from each reference: from the process it would find none.
        {"remove references by a relative path", {"-remove_refs=Document"}, allTargets(), {refB_}},
        {"a relative target path starts from each target", {"-remove_targets=(Dataset)"},
         {revisions_[1], revisions_[0]}, allReferences()},
        {"keep references beside a target argument",
         {"-keep_refs=$REF.Document", "-remove_targets=$TARGET.(Dataset)"}, {revisions_[1], revisions_[0]}, {refA_}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome out = remove(c.arguments);
        EXPECT_EQ(out.run.result, 0);
        EXPECT_EQ(out.run.stack, Stack{});
        EXPECT_EQ(out.targets, c.targets);
        EXPECT_EQ(out.references, c.references);
    }
}

TEST_F(RemoveObjectsTest, WrongArgumentsDetachNothing) {
    const struct {
        const char* label;
        std::vector<const char*> arguments;
        int code;
        int severity;
        std::string text;  // the error's text, "" for none
        std::string logged;
    } cases[] = {
        {"a name in another case", {"-Lov=paths"}, 33020, 4, "Lov", "EPM-remove-objects: Unknown argument [Lov]\n"},
        {"no argument at all", {}, 33032, 3, "",
         "EPM-remove-objects: Missing required argument [see documentation for usage]\n"},
        {"an empty list", {"-lov=empty"}, 54003, 3, "empty (Empty LOV)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::clear_system_log();
        const Outcome out = remove(c.arguments);
        EXPECT_EQ(out.run.result, c.code);
        EXPECT_EQ(out.run.stack, (Stack{{c.code, c.severity}}));
        const auto stack = control::error_stack();
        ASSERT_FALSE(stack.empty());
        EXPECT_EQ(stack.back().texts, c.text.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.text});
        EXPECT_NE(out.run.log.find(c.logged), std::string::npos) << out.run.log;
        EXPECT_EQ(out.targets, allTargets());
        EXPECT_EQ(out.references, allReferences());
    }
}

// A failed detach ends the handler with its code and the three-line report; what was
// detached before it stays detached.
TEST_F(RemoveObjectsTest, AFailedDetachIsReportedAndEndsTheRun) {
    const struct {
        const char* label;
        std::vector<const char*> arguments;
        int saves;  // the saves that pass first (a detach saves several objects)
        const char* call;
        Tags targets;
    } cases[] = {
        {"the one call of remove mode", {"-remove_targets=$TARGET.(Dataset)"}, 0,
         "EPM__remove_target_objects( tJob, iObjectsCount, ptObjects )", allTargets()},
        {"the second target of keep mode", {"-keep_targets=$TARGET.(Dataset)"}, 3,
         "EPM__remove_target_objects( tJob, 1, &ptTargets[i] )", {dataset_, revisions_[0]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const tag_t process = createProcess(root_, "removal",
                                            {{revisions_[1], EPM_target_attachment},
                                             {dataset_, EPM_target_attachment},
                                             {revisions_[0], EPM_target_attachment}});
        ASSERT_NE(process, tag_t{0});
        control::reset_errors();
        control::fail_calls_after("save", c.saves, 1, kInjected);
        const HandlerRun run = RemoveObjectsTest::run(process, c.arguments);
        control::clear_faults();
        EXPECT_EQ(run.result, kInjected);
        ASSERT_FALSE(run.stack.empty());
        EXPECT_EQ(run.stack.back().first, kInjected);
        const std::size_t error = run.log.find("Error: [" + std::to_string(kInjected) + "] ");
        const std::size_t function = run.log.find(std::string("In   : Function [") + c.call + "]\n");
        const std::size_t file = run.log.find("In   : File [");
        EXPECT_NE(error, std::string::npos) << run.log;
        EXPECT_LT(error, function) << run.log;
        EXPECT_NE(function, std::string::npos) << run.log;
        EXPECT_LT(function, file) << run.log;
        EXPECT_NE(file, std::string::npos) << run.log;
        int n = 0;
        tag_t* tags = nullptr;
        ASSERT_EQ(EPM__ask_target_objects(process, &n, &tags), 0);
        EXPECT_EQ(taken(n, tags), c.targets);
    }
}

}  // namespace
