// The rules that wait for outside verdicts: the validation results of the targets (by the
// validation master form of a revision, or the result objects of anything else), the
// validation-rule check, and the manufacturing transfer status.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_schema.h"
#include "handler_message.h"
#include "platform/control/clock.h"
#include "platform/control/faults.h"
#include "platform/control/validation.h"
#include "platform/libsheets/form.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libzelk/fl_folder.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/type.h"
#include "state_machine_fixture.h"
#include "stored_objects.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

// The save time of the revisions made by validated(). Form ages are measured from it:
// 1,699,999,940 is older, 1,700,000,000 equal, 1,700,000,060 newer.
constexpr std::time_t kRevised = 1'700'000'000;

// Runs rule handlers directly against a task whose process carries chosen attachments. A test
// makes its objects with validated(), form(), dataset() or folder(), hands them to start(), which
// leaves the task in work_, and then calls rule() to get the decision, the stored codes and the
// log.
class OutsideVerdictTest : public StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        // An ASSERT in the base SetUp leaves that function alone, so the failure has to be looked
        // for here before anything is built on it.
        if (HasFatalFailure()) return;
        defineForm();
        // ValidationForm passes no text of its own, because the compound_result that validated()
        // sets comes from its parent class. The two transfer types have the same parent and the
        // same status text, so a test can tell that the rule picks a form by its type and not by
        // the presence of the attribute.
        formType("ValidationForm", "ValidationMaster", nullptr);
        formType("OraMfgTransferInfo", "POM_application_object", "OverallTransferStatus");
        formType("OtherInfo", "POM_application_object", "OverallTransferStatus");
    }
    void TearDown() override {
        // validated() leaves the clock fixed when it returns, so it is released here for whatever
        // runs next.
        control::reset_clock();
        StateMachineTest::TearDown();
    }

    // A form type whose stored instances are of a class below `parent`, with a text.
    static void formType(const char* name, const char* parent, const char* text) {
        // Returns void because the ASSERT macros need it. The storage class is named after the
        // type, as in OraMfgTransferInfoStorage, and the text has to be defined on it before the
        // class is saved.
        tag_t type = 0;
        ASSERT_EQ(ZELKTYPE_create(name, "Form", &type), 0);
        POMClass* storage = definePOMClass((std::string(name) + "Storage").c_str(), parent, 0, "TEST");
        ASSERT_NE(storage, nullptr);
        if (text != nullptr) {
            ASSERT_NE(definePOMString(text, storage, 32, 0), nullptr);
        }
        ASSERT_TRUE(savePOMClass(storage).ok());
    }

    // A saved form of the type, its stored instance holding the value.
    static tag_t form(const char* type, const std::function<void(tag_t)>& set) {
        // The form is saved and unlocked first, then its stored instance is asked for and locked
        // on its own. The callback runs while that lock is held, so it may set values but must
        // leave saving and unlocking to this function. The checks are EXPECT because a function
        // that returns a value cannot use ASSERT.
        tag_t made = 0;
        EXPECT_EQ(FORM_create("form", "", type, &made), 0);
        EXPECT_EQ(AOM_save(made), 0);
        EXPECT_EQ(AOM_unlock(made), 0);
        tag_t instance = 0;
        EXPECT_EQ(FORM_ask_pom_instance(made, &instance), 0);
        EXPECT_EQ(AOM_lock(instance), 0);
        set(instance);
        EXPECT_EQ(AOM_save(instance), 0);
        EXPECT_EQ(AOM_unlock(instance), 0);
        return made;
    }

    enum class Form { none, older, equal, newer };

    // An item with one revision saved at kRevised, and its validation master form saved
    // before, with, or after it, recording the compound result.
    static StoredItem validated(const char* id, Form age, bool passed = true) {
        // The clock is fixed twice, once for the item and once for the form, so the age is exact
        // to the second and does not depend on how fast the test runs. With Form::none the
        // function returns before a form exists, and the revision has no master form set.
        control::fix_clock(kRevised);
        StoredItem made = stored_item(id, {id});
        if (age == Form::none) return made;
        control::fix_clock(kRevised + (age == Form::older ? -60 : age == Form::newer ? 60 : 0));
        const tag_t master = form("ValidationForm", [&](tag_t instance) {
            EXPECT_EQ(AOM_set_value_logical(instance, "compound_result", passed), 0);
        });
        // Links the form to the revision. The forms are looked up through this setting, so a form
        // that is merely saved would not count as the revision's master form.
        control::set_validation_master_form(made.revisions[0], master);
        return made;
    }

    static tag_t folder(const char* name, const std::vector<tag_t>& contents) {
        tag_t made = 0;
        EXPECT_EQ(FL_create(name, "", &made), 0);
        for (const tag_t object : contents) EXPECT_EQ(FL_insert(made, object, 999), 0);
        EXPECT_EQ(AOM_save(made), 0);
        EXPECT_EQ(AOM_unlock(made), 0);
        return made;
    }

    // Builds a fresh process per call and points work_ at its "work" task, so the cases of a table
    // do not share attachments. Errors are cleared last, which keeps codes from the set-up out of
    // what the handler is judged by.
    void start(const std::vector<std::pair<tag_t, int>>& attachments) {
        EPMTaskTemplate* proc = writeTemplate("proc");
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        const tag_t process = createProcess(proc, "process", attachments);
        ASSERT_NE(process, tag_t{0});
        work_ = tasksOf(process).at("work");
        control::reset_errors();
    }

    // Calls the handler by name with a complete-action message for work_, without performing the
    // action itself. start() must have run first, as work_ is zero until then. The arguments live
    // in a local that outlasts the call.
    HandlerRun rule(const char* name, const std::vector<const char*>& texts = {}) {
        Arguments arguments(texts);
        return run_rule_handler(name, rule_message(work_, EPM_complete_action, arguments.get()));
    }

    tag_t work_ = 0;
};

// The decision and the codes stored.
struct Verdict {
    int decision;
    std::vector<int> codes;
};
// Keeps the code of an entry and drops the number paired with it. The order of the stack is kept,
// so comparisons are sensitive to order.
std::vector<int> codes_of(const HandlerRun& run) {
    std::vector<int> codes;
    for (const auto& entry : run.stack) codes.push_back(entry.first);
    return codes;
}

#if WF_RELEASE9
// Lets one table serve both releases where a single verdict differs, instead of a second copy of
// the test.
constexpr bool kLater = false;
#else
constexpr bool kLater = true;
#endif

TEST_F(OutsideVerdictTest, ValidationResultsOfEveryKindOfTarget) {
    const Verdict go{EPM_go, {}};
    const Verdict missing{EPM_nogo, {EPM_validation_form_missing}};
    const Verdict failed{EPM_nogo, {EPM_validation_failed}};
    struct Case {
        const char* label;
        std::function<tag_t()> target;
        Verdict verdict;
    };
    // The targets are functions, so an object is made inside the loop, just before its process and
    // under its own clock setting. The three ages fix the boundary: a form saved in the same
    // second as its revision still passes, and one saved 60 seconds earlier is outdated. The last
    // row shows that a folder is opened one level deep: the revision without form in the inner
    // folder would otherwise give the missing code.
    const Case cases[] = {
        {"an object without results", [&] { return dataset("D"); }, go},
        {"a revision without form", [&] { return validated("R", Form::none).revisions[0]; }, missing},
        {"a form as old as the revision", [&] { return validated("R", Form::equal).revisions[0]; }, go},
        {"a newer form", [&] { return validated("R", Form::newer).revisions[0]; }, go},
        {"an older form", [&] { return validated("R", Form::older).revisions[0]; },
         {EPM_nogo, {EPM_validation_form_outdated}}},
        {"a compound result false", [&] { return validated("R", Form::newer, false).revisions[0]; }, failed},
        {"an item by its latest revision", [&] { return validated("I", Form::none).item; }, missing},
        {"an item in a folder", [&] { return folder("F", {validated("I", Form::none).item}); }, missing},
        // The earlier release sends only a folder's items to the form check.
        {"a revision in a folder", [&] { return folder("F", {validated("R", Form::none).revisions[0]}); },
         kLater ? missing : go},
        {"a folder in a folder is an object",
         [&] { return folder("F", {folder("G", {validated("R", Form::none).revisions[0]})}); }, go},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        start({{c.target(), EPM_target_attachment}});
        const HandlerRun run = rule("EPM-check-validation-result");
        EXPECT_EQ(run.result, c.verdict.decision);
        EXPECT_EQ(codes_of(run), c.verdict.codes);
    }
}

// A result that did not pass goes to the site's exit with its second text and number;
// the exit decides.
TEST_F(OutsideVerdictTest, AFailedResultObjectAsksTheSitesExit) {
    for (const bool passes : {false, true}) {
        SCOPED_TRACE(passes);
        const tag_t d = dataset("D");
        // The fields that matter here are the second text, the passed flag and the number. The
        // first result passed; the second did not, so "compound" and 7 are what the exit must
        // receive.
        control::add_validation_result(d, {"first", "second", true, 1, {}});
        control::add_validation_result(d, {"check", "compound", false, 7, {}});
        control::set_compound_result_evaluation(passes);
        start({{d, EPM_target_attachment}});
        const HandlerRun run = rule("EPM-check-validation-result");
        EXPECT_EQ(run.result, passes ? EPM_go : EPM_nogo);
        EXPECT_EQ(codes_of(run), passes ? std::vector<int>{} : std::vector<int>{EPM_validation_failed});
        // The last evaluation is read because the recorder may still hold the one from the
        // previous round.
        EXPECT_EQ(control::compound_result_evaluations().back(), (std::pair<std::string, int>{"compound", 7}));
    }
}

// The two targets take the handler down both paths: the revision needs the form lookup, and the
// dataset has a result that did not pass, so the site's exit is asked.
TEST_F(OutsideVerdictTest, ServiceFailuresRefuse) {
    const struct {
        const char* label;
        const char* operation;
        int skip;
    } cases[] = {
        {"the form lookup", "validation", 0},
        {"the site's exit", "USER_evaluate_compound_result", 0},
        {"the type of a target", "object_type", 0},
    };
    constexpr int kInjected = 990136;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const tag_t d = dataset("D");
        control::add_validation_result(d, {"check", "compound", false, 7, {}});
        start({{validated("R", Form::equal).revisions[0], EPM_target_attachment}, {d, EPM_target_attachment}});
        // Set after start(), so the fault hits the handler and not the building of the process. A
        // skip of 0 makes the very next call of that operation fail, once.
        control::fail_calls_after(c.operation, c.skip, 1, kInjected);
        const HandlerRun run = rule("EPM-check-validation-result");
        // Cleared before the checks, because a failing ASSERT would leave the test with the fault
        // still set.
        control::clear_faults();
        EXPECT_EQ(run.result, EPM_nogo);
        ASSERT_FALSE(run.stack.empty());
        // The injected code is expected as the last entry of the stack; the handler may store
        // others before it.
        EXPECT_EQ(run.stack.back(), std::make_pair(kInjected, 3));
    }
}

#if !WF_RELEASE9
TEST_F(OutsideVerdictTest, TheRuleCheckGetsTheTargetsAndItsArguments) {
    struct Case {
        const char* label;
        std::vector<const char*> arguments;
        int answer;
        std::vector<tag_t> handed;
        std::optional<std::string> block;
    };
    const std::vector<Case> cases = {
        {"all targets, refused", {"-rule_block_name=Block", "-Current_Event=Release", ""}, 1, {}, "Block"},
        {"revisions only, met", {"pass_item_revision_only", "-rule_item_revision=X/A"}, 0, {}, std::nullopt},
    };
    // The case is copied because the expected objects are filled in here, once their tags exist.
    for (Case c : cases) {
        SCOPED_TRACE(c.label);
        const StoredItem item = validated("I", Form::none);
        const tag_t d = dataset("D");
        // The answer doubles as the sign of which row this is: the refused row hands over the
        // revision and the dataset, the met row the revision alone. A new row that pairs them
        // differently needs its own way to state what is handed over.
        c.handed = c.answer != 0 ? std::vector<tag_t>{item.revisions[0], d} : std::vector<tag_t>{item.revisions[0]};
        start({{item.revisions[0], EPM_target_attachment}, {d, EPM_target_attachment}});
        control::set_validation_rule_answer(c.answer);
        const HandlerRun run = rule("EPM-check-validation-result-with-rules", c.arguments);
        EXPECT_EQ(run.result, c.answer == 0 ? EPM_go : EPM_nogo);
        EXPECT_EQ(codes_of(run), c.answer == 0 ? std::vector<int>{} : std::vector<int>{EPM_validation_rules_not_met});
        EXPECT_EQ(run.log.find("Validation rules are not met. Workflow can't proceed") != std::string::npos,
                  c.answer != 0);
        // The block is expected as "Block" when the argument names it and as absent, not as an
        // empty text, when it is left out.
        const control::ValidationRuleCall call = control::validation_rule_calls().back();
        EXPECT_EQ(call.objects, c.handed);
        EXPECT_EQ(call.rule_block, c.block);
    }
    // Without any revision the check is still asked, with nothing.
    start({{dataset("D"), EPM_target_attachment}});
    control::set_validation_rule_answer(0);
    // The dataset is filtered out, so the list is empty and the answer 0 still decides for go.
    // This call writes the argument with a leading dash, the table above without one; both are
    // accepted.
    EXPECT_EQ(rule("EPM-check-validation-result-with-rules", {"-pass_item_revision_only"}).result, EPM_go);
    const control::ValidationRuleCall call = control::validation_rule_calls().back();
    EXPECT_TRUE(call.objects.empty());
    EXPECT_EQ(call.rule_item_revision, std::nullopt);
    EXPECT_EQ(call.event, std::nullopt);
}
#else
// Looking up an unknown rule handler succeeds and leaves the pointer null, so the status alone
// does not tell whether a handler exists.
TEST_F(OutsideVerdictTest, TheEarlierReleaseHasNoRuleCheck) {
    EPM_rule_handler_t found = nullptr;
    EXPECT_TRUE(EPM__find_rule_handler("EPM-check-validation-result-with-rules", found).ok());
    EXPECT_EQ(found, nullptr);
}
#endif

TEST_F(OutsideVerdictTest, TheFirstTransferFormDecides) {
    // Makes a transfer form of either type with the given status. Both types store it under the
    // same name, so one setter fits.
    const auto transfer = [&](const char* type, const char* status) {
        return form(type, [&](tag_t instance) {
            EXPECT_EQ(AOM_set_value_string(instance, "OverallTransferStatus", status), 0);
        });
    };
    struct Case {
        const char* label;
        std::vector<std::pair<const char*, const char*>> references;  // type, status
        Verdict verdict;
    };
    // Two rules show in the rows. The first form of the right type decides: FAILED followed by
    // SUCCESS is refused, while a FAILED form of the other type is passed over. The status is
    // matched by case, and a word that is not recognised, such as "success" or "Done", refuses
    // without storing a code.
    const Case cases[] = {
        {"no references", {}, {EPM_nogo, {EPM_transfer_form_missing}}},
        {"none of the type", {{"OtherInfo", "SUCCESS"}}, {EPM_nogo, {EPM_transfer_form_missing}}},
        {"success", {{"OtherInfo", "FAILED"}, {"OraMfgTransferInfo", "SUCCESS"}}, {EPM_go, {}}},
        {"only the first form", {{"OraMfgTransferInfo", "FAILED"}, {"OraMfgTransferInfo", "SUCCESS"}},
         {EPM_nogo, {EPM_transfer_failed}}},
        {"in progress", {{"OraMfgTransferInfo", "InProgress"}}, {EPM_nogo, {EPM_transfer_in_progress}}},
        {"empty", {{"OraMfgTransferInfo", ""}}, {EPM_nogo, {EPM_transfer_status_empty}}},
        {"lower case", {{"OraMfgTransferInfo", "success"}}, {EPM_nogo, {}}},
        {"another word", {{"OraMfgTransferInfo", "Done"}}, {EPM_nogo, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The forms are attached as references in the order of the row, which is what gives
        // "first" its meaning.
        std::vector<std::pair<tag_t, int>> attachments;
        for (const auto& [type, status] : c.references)
            attachments.emplace_back(transfer(type, status), EPM_reference_attachment);
        start(attachments);
        const HandlerRun run = rule("EPM-check-oramfg-transfer-status");
        EXPECT_EQ(run.result, c.verdict.decision);
        EXPECT_EQ(codes_of(run), c.verdict.codes);
    }
}

}  // namespace
