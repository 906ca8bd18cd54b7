// The occurrence-notes rule: every occurrence in the default-view structure of a target
// revision must carry text for each listed note type; the first one that does not is
// named with the types it lacks.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "error_stack_reads.h"
#include "handler_message.h"
#include "platform/control/assembly.h"
#include "platform/control/faults.h"
#include "state_machine_fixture.h"
#include "store_reads_that_fail.h"
#include "stored_objects.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr int kNotesMissing = 33117;
constexpr int kNoArguments = 33031;
constexpr int kInjected = 990777;

class OccurrenceNotesTest : public StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        proc_ = writeTemplate("proc");
        addRule(writeTemplate("work", proc_->tag()), EPM_complete_action, "test-wait");
        control::define_note_type("torque");
        control::define_note_type("finish");
    }

    // A revision whose structure of the view type places the children's items (a null id:
    // an occurrence that places nothing); the revision and its occurrences in order.
    struct Assembly {
        tag_t revision = 0;
        std::vector<tag_t> occurrences;
    };
    Assembly assembly(const std::string& id, const char* viewType, const std::vector<const char*>& children) {
        const StoredItem top = stored_item(id.c_str(), {"A"});
        const tag_t view = stored_bom_view_revision(top.item, top.revisions[0], viewType);
        Assembly made{top.revisions[0], {}};
        for (const char* child : children) {
            const tag_t item = child != nullptr ? stored_item(child, {"A"}).item : 0;
            made.occurrences.push_back(
                stored_instance("PSOccurrence", {{"parent_bvr", nullptr, view}, {"child_item", nullptr, item}}));
        }
        return made;
    }

    // Runs the rule in a new process of the targets; with `fault`, the structure library's
    // lookups fail after `skip` of them have passed.
    HandlerRun check(const std::vector<tag_t>& targets, const std::vector<const char*>& texts,
                     const char* fault = nullptr, int skip = 0) {
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        const tag_t process = createProcess(proc_, "process", attachments);
        EXPECT_NE(process, tag_t{0});
        const tag_t work = tasksOf(process).at("work");
        control::reset_errors();
        Arguments arguments(texts);
        if (fault != nullptr) control::fail_calls_after(fault, skip, 1, kInjected);
        const HandlerRun run = run_rule_handler("EPM-check-occ-notes", rule_message(work, EPM_complete_action, arguments.get()));
        control::clear_faults();
        return run;
    }

    EPMTaskTemplate* proc_ = nullptr;
};

TEST_F(OccurrenceNotesTest, EveryOccurrenceOfTheDefaultViewCarriesTheListedNotes) {
    struct Case {
        const char* label;
        // Makes the targets (fresh objects per case); `n` keeps their ids apart.
        std::function<std::vector<tag_t>(int n)> targets;
        std::vector<const char*> arguments;
        int decision;
        // The texts of 33117 when it is expected.
        std::vector<std::string> reported;
    };
    const auto noted = [](tag_t occurrence, const char* torque, const char* finish) {
        if (torque != nullptr) control::set_occurrence_note(occurrence, "torque", torque);
        if (finish != nullptr) control::set_occurrence_note(occurrence, "finish", finish);
    };
    const auto id = [](const char* stem, int n) { return std::string(stem) + std::to_string(n); };
    const std::vector<const char*> both = {"-note_types=torque,finish"};
    const Case cases[] = {
        {"every note present, name without case, empty texts skipped",
         [&](int n) {
             const Assembly a = assembly(id("ASM", n), "view", {"C1", "C2"});
             for (const tag_t o : a.occurrences) noted(o, "5 Nm", "painted");
             return std::vector<tag_t>{a.revision};
         },
         {"", "-NOTE_TYPES=torque,finish"}, EPM_go, {}},
        {"only a structure of another view type",
         [&](int n) { return std::vector<tag_t>{assembly(id("ASM", n), "other", {"C1"}).revision}; }, both, EPM_go,
         {}},
        {"items are not examined",
         [&](int n) { return std::vector<tag_t>{stored_item(id("ITEM", n).c_str(), {"A"}).item}; }, both, EPM_go, {}},
        {"the second type missing",
         [&](int n) {
             const Assembly a = assembly(id("ASM", n), "view", {id("C", n).c_str()});
             noted(a.occurrences[0], "5 Nm", nullptr);
             return std::vector<tag_t>{a.revision};
         },
         both, EPM_nogo, {"C", "finish"}},
        {"both missing, one per line",
         [&](int n) {
             return std::vector<tag_t>{assembly(id("ASM", n), "view", {id("C", n).c_str()}).revision};
         },
         both, EPM_nogo, {"C", "torque\nfinish"}},
        {"an empty text is missing",
         [&](int n) {
             const Assembly a = assembly(id("ASM", n), "view", {id("C", n).c_str()});
             noted(a.occurrences[0], "", "painted");
             return std::vector<tag_t>{a.revision};
         },
         both, EPM_nogo, {"C", "torque"}},
        {"an undefined type is missing",
         [&](int n) {
             const Assembly a = assembly(id("ASM", n), "view", {id("C", n).c_str()});
             noted(a.occurrences[0], "5 Nm", "painted");
             return std::vector<tag_t>{a.revision};
         },
         {"-note_types=torque,colour"}, EPM_nogo, {"C", "colour"}},
        {"only the first failing occurrence, after a passing one and a passing target",
         [&](int n) {
             const Assembly good = assembly(id("GOOD", n), "view", {"G1"});
             noted(good.occurrences[0], "5 Nm", "painted");
             const Assembly a = assembly(id("ASM", n), "view", {"OK1", id("C", n).c_str(), "LATER"});
             noted(a.occurrences[0], "5 Nm", "painted");
             return std::vector<tag_t>{good.revision, a.revision};
         },
         both, EPM_nogo, {"C", "torque\nfinish"}},
        {"an occurrence without child names the target revision",
         [&](int n) { return std::vector<tag_t>{assembly(id("ASM", n), "view", {nullptr}).revision}; }, both,
         EPM_nogo, {"ASM", "torque\nfinish"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ++n;
        const HandlerRun run = check(c.targets(n), c.arguments);
        EXPECT_EQ(run.result, c.decision);
        if (c.reported.empty()) {
            EXPECT_TRUE(run.stack.empty());
            continue;
        }
        // The lookups that found nothing are cleared: the verdict stands alone.
        EXPECT_EQ(run.stack, (Stack{{kNotesMissing, 3}}));
        std::vector<std::string> expected = c.reported;
        expected[0] = id(expected[0].c_str(), n);
        const std::vector<std::string> texts = last_error().texts;
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].rfind(expected[0], 0), 0u) << texts[0];
        EXPECT_EQ(texts[1], expected[1]);
    }
}

// A note whose text cannot be read is no missing note: the rule refuses with the read's
// code alone, and tells the user of nothing to fill in.
TEST_F(OccurrenceNotesTest, ANoteThatCannotBeReadFailsTheRule) {
    const Assembly a = assembly("ASM", "view", {"C"});
    control::set_occurrence_note(a.occurrences[0], "torque", "5 Nm");
    // The view type lookups pass; the note type is found, its text cannot be read.
    const HandlerRun run = check({a.revision}, {"-note_types=torque"}, "occurrence_notes", 5);
    EXPECT_EQ(run.result, EPM_nogo);
    EXPECT_EQ(run.stack, (Stack{{kInjected, 3}}));
}

// Each read of the store failing in turn, a statement of the store or a value of a loaded
// object (the occurrences read as a new session finds them): the rule refuses with the
// store's code, never with notes it takes for missing, nor lets the action go.
TEST_F(OccurrenceNotesTest, AReadTheStoreFailsIsTheRulesFailure) {
    const Assembly a = assembly("ASM", "view", {"C1", nullptr});
    for (const tag_t occurrence : a.occurrences) {
        control::set_occurrence_note(occurrence, "torque", "5 Nm");
        control::set_occurrence_note(occurrence, "finish", "painted");
    }
    const tag_t process = createProcess(proc_, "process", {{a.revision, EPM_target_attachment}});
    ASSERT_NE(process, tag_t{0});
    const tag_t work = tasksOf(process).at("work");
    Arguments arguments({"-note_types=torque,finish"});
    const auto decide = [&] {
        const HandlerRun run =
            run_rule_handler("EPM-check-occ-notes", rule_message(work, EPM_complete_action, arguments.get()));
        if (run.result == EPM_go) return 0;
        return run.stack.empty() ? -1 : run.stack.back().first;
    };
    for (const FailingRead read : {kValueRead, kStatementRead}) {
        SCOPED_TRACE(read.operation);
        int met = 0;
        const int answer = answer_after_each_read_failing(
            [&] { drop_from_memory({a.revision, a.occurrences[0], a.occurrences[1]}); }, decide, nothing_committed,
            0, &met, read);
        EXPECT_EQ(answer, 0) << ::testing::PrintToString(control::error_codes());
        EXPECT_GE(met, 4);
    }
}

TEST_F(OccurrenceNotesTest, BadArgumentsAndFailedLookupsRefuse) {
    struct Case {
        const char* label;
        std::vector<const char*> arguments;
        int code;
        int faultAfter = -1;
    };
    const Case cases[] = {
        {"no argument", {}, kNoArguments},
        {"only empty texts", {"", ""}, kNoArguments},
        {"another name", {"-colour=red", "-note_types=torque"}, EPM_rule_argument_unknown},
        {"an empty list", {"-note_types="}, EPM_rule_argument_value_invalid},
        {"the default view type cannot be read", {"-note_types=torque"}, kInjected, 0},
        {"a view's type cannot be read", {"-note_types=torque"}, kInjected, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Assembly a = assembly("ARG" + std::to_string(++n), "view", {"C1"});
        const HandlerRun run =
            check({a.revision}, c.arguments, c.faultAfter >= 0 ? "occurrence_notes" : nullptr, c.faultAfter);
        EXPECT_EQ(run.result, EPM_nogo);
        ASSERT_FALSE(run.stack.empty());
        EXPECT_EQ(run.stack.back(), std::make_pair(c.code, 3));
    }
}

}  // namespace
