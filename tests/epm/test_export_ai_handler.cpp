// "EPM-export-AI-AH": the item-revision targets go, one structure context each, in one
// collaboration context through a new application-interface object, which is attached as
// a reference. The earlier release has no such handler.

#include <gtest/gtest.h>

#if !WF_RELEASE9

#include <string>
#include <vector>

#include "epm/code/epm_canned_task_handlers_internal.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "handler_message.h"
#include "platform/control/faults.h"
#include "platform/control/recorders.h"
#include "platform/control/valuelists.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsharectx/collabctx.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_wsom.h"
#include "state_machine_fixture.h"
#include "stored_objects.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

// Handed to the fault control as the error of a failing call. It has to differ from the handler's
// own codes, so that a result can be traced to the injected failure.
constexpr int kInjected = 990136;

// Each test picks its targets with start and then sends the handler its message with run. start
// has to come first: run needs work_ and references needs root_, and both are 0 until then.
class ExportAiTest : public StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        // No argument of the handler names a rule, yet the configuration contexts are expected to
        // carry "Latest Working", so it must exist before a run.
        rule_ = control::define_revision_rule("Latest Working", "the latest working revision");
        ASSERT_NE(rule_, tag_t{0});
        // revisions[0] is "A" and revisions[1] is "B", and the tests rely on that order.
        item_ = stored_item("I-7", {"A", "B"});
    }

    void start(const std::vector<tag_t>& targets) {
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t target : targets) attachments.emplace_back(target, EPM_target_attachment);
        WaitingProcess started;
        // A fatal failure in here leaves start but not the test that called it, which is why the
        // tests wrap their call of start in the same macro.
        ASSERT_NO_FATAL_FAILURE(startWaitingProcess("ECO-12", attachments, &started));
        job_ = started.job;
        work_ = started.work;
        root_ = started.root;
    }

    HandlerRun run(const std::vector<const char*>& texts) {
        // A named local, so that what get() hands to the message lives until the handler has
        // returned.
        Arguments arguments(texts);
        return run_action_handler("EPM-export-AI-AH", action_message(work_, EPM_complete_action, arguments.get()));
    }

    // Copies the tags before freeing the array. Without references the range is empty and so is
    // the list.
    std::vector<tag_t> references() {
        int n = 0;
        tag_t* tags = nullptr;
        EXPECT_EQ(EPM_ask_attachments(root_, EPM_reference_attachment, &n, &tags), 0);
        const std::vector<tag_t> list(tags, tags + n);
        SM_free(tags);
        return list;
    }

    static std::string name_of(tag_t object) {
        // Starts as an empty string, so a failed call gives "" and not whatever the buffer held.
        // The same holds for the type below.
        char name[33] = "";
        EXPECT_EQ(WSOM_ask_name(object, name), 0);
        return name;
    }
    static std::string type_of(tag_t object) {
        char type[33] = "";
        EXPECT_EQ(WSOM_ask_object_type(object, type), 0);
        return type;
    }

    tag_t rule_ = 0;
    StoredItem item_;
    tag_t job_ = 0;
    tag_t work_ = 0;
    tag_t root_ = 0;
};

TEST_F(ExportAiTest, TheRevisionTargetsGoOneStructureContextEachThroughANewApplicationInterface) {
    const tag_t dataset = stored_instance("Dataset", {{"object_name", "drawing"}});
    // The two revisions stand apart, with the item and the dataset between and around them, so the
    // filter has to pick them by type and not by position.
    ASSERT_NO_FATAL_FAILURE(start({item_.revisions[0], item_.item, dataset, item_.revisions[1]}));

    // The last "-type=" counts; other names are read and left alone.
    const HandlerRun first = run({"-type=first", "-note=whatever", "-type=ERP"});
    ASSERT_EQ(first.result, 0) << first.log;
    // The size is asserted before the element is read, since the reference taken below would be
    // invalid on an empty list.
    ASSERT_EQ(control::ai_exports().size(), 1u);
    const control::AiExport& exported = control::ai_exports()[0];
    EXPECT_TRUE(exported.flag);
    EXPECT_EQ(type_of(exported.appInterface), "ERP");
    // The new object takes its type from the argument and its name from the process.
    EXPECT_EQ(name_of(exported.appInterface), "ECO-12");
    EXPECT_EQ(references(), std::vector<tag_t>{exported.appInterface});

    // What is exported is the one collaboration context. The revisions hang below it, inside their
    // structure contexts.
    ASSERT_EQ(exported.objects.size(), 1u);
    const control::ShareContext collaboration = control::share_context(exported.objects[0]);
    EXPECT_EQ(collaboration.type, "CCObject");
    EXPECT_EQ(collaboration.name, "ERPObject");
    EXPECT_EQ(collaboration.description, "ERPObject");
    // The item and the dataset are left out.
    ASSERT_EQ(collaboration.items.size(), 2u);
    const char* names[] = {"A", "B"};
    // The structure contexts keep the order of the targets: index 0 is revision A and index 1 is
    // revision B.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        const control::ShareContext structure = control::share_context(collaboration.items[i]);
        EXPECT_EQ(structure.type, "StructureContext");
        EXPECT_EQ(structure.name, names[i]);
        EXPECT_EQ(structure.description, names[i]);
        // A structure context holds its own revision and nothing else, and its rule sits in a
        // separate configuration context named with the prefix "cco_", as in "cco_A".
        EXPECT_EQ(structure.items, std::vector<tag_t>{item_.revisions[i]});
        const control::ShareContext configuration = control::share_context(structure.configuration);
        EXPECT_EQ(configuration.type, "ConfigurationContext");
        EXPECT_EQ(configuration.name, std::string("cco_") + names[i]);
        EXPECT_EQ(configuration.revisionRule, "Latest Working");
    }

    // The reference tells the next run that the process went already.
    const HandlerRun again = run({"-type=ERP"});
    // The second run is a success that does nothing: the counts of exports, collaboration contexts
    // and references all stay at 1.
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(control::ai_exports().size(), 1u);
    EXPECT_EQ(control::share_contexts_of_type("CCObject").size(), 1u);
    EXPECT_EQ(references().size(), 1u);
}

// A target list without revisions is no error. The collaboration context is made with no items,
// exported, and its application-interface object attached as usual.
TEST_F(ExportAiTest, WithoutARevisionAnEmptyContextGoesAndTheObjectIsStillAttached) {
    ASSERT_NO_FATAL_FAILURE(start({item_.item}));

    EXPECT_EQ(run({"-type=ERP"}).result, 0);

    ASSERT_EQ(control::ai_exports().size(), 1u);
    ASSERT_EQ(control::ai_exports()[0].objects.size(), 1u);
    EXPECT_TRUE(control::share_context(control::ai_exports()[0].objects[0]).items.empty());
    EXPECT_EQ(references(), std::vector<tag_t>{control::ai_exports()[0].appInterface});
}

// A missing argument list and a missing type have codes of their own, 33031 and 33032. An empty
// value after "-type=" counts as no type.
TEST_F(ExportAiTest, ArgumentsWithoutATypeMakeNothingAndStoreNothing) {
    ASSERT_NO_FATAL_FAILURE(start({item_.revisions[0]}));
    const struct {
        const char* name;
        std::vector<const char*> arguments;
        int result;
    } cases[] = {
        {"no arguments", {}, 33031},
        {"an empty type", {"-type="}, 33032},
        {"no type among others", {"-note=x"}, 33032},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HandlerRun result = run(c.arguments);
        EXPECT_EQ(result.result, c.result);
        // The code comes back as the result alone, with no entry on the error stack.
        EXPECT_TRUE(result.stack.empty());
    }
    // Checked once after the loop, because the three runs share one process and anything made by
    // one of them would still be there.
    EXPECT_TRUE(control::ai_exports().empty());
    EXPECT_TRUE(control::share_contexts_of_type("CCObject").empty());
    EXPECT_TRUE(references().empty());
}

// A failure inside a structure context takes its parts back and ends the handler with the
// code; the application-interface and collaboration objects made before it stay, and
// nothing is exported or attached.
TEST_F(ExportAiTest, AFailureInsideAStructureContextTakesItsPartsBack) {
    // One process serves all the cases. That works because a failed run attaches no reference,
    // which would otherwise make the next run skip the export.
    ASSERT_NO_FATAL_FAILURE(start({item_.revisions[0]}));
    const struct {
        const char* operation;
        const char* logged;
    } cases[] = {
        {"COLLABCTX_create_structure_context", nullptr},
        {"COLLABCTX_create_configuration_context", nullptr},
        {"COLLABCTX_configuration_set_revisionrule", "ERROR in COLLABCTX_configuration_set_revisionrule.\n"},
        {"COLLABCTX_context_set_config_context", "ERROR in COLLABCTX_context_set_config_context.\n"},
        {"COLLABCTX_context_add_content", "ERROR in COLLABCTX_context_add_content.\n"},
    };
    // Counts the collaboration contexts left behind. Each failed run leaves one, so after the
    // third case three are expected.
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // Exactly one call fails, so the calls that take the parts back afterwards run
        // undisturbed.
        control::fail_next_calls(c.operation, 1, kInjected);
        const HandlerRun result = run({"-type=ERP"});
        // Cleared before the checks, so that a fault the run did not reach cannot hit the next
        // case.
        control::clear_faults();
        ++made;

        EXPECT_EQ(result.result, kInjected);
        EXPECT_EQ(result.stack, (Stack{{kInjected, 3}}));
        // The two failing create calls write nothing to the log, while the three later steps each
        // write a line naming the operation.
        EXPECT_EQ(result.log, c.logged != nullptr ? c.logged : "");
        // Both kinds are looked at in every case, since a part made before the failing call would
        // be left over if the handler did not remove it.
        EXPECT_TRUE(control::share_contexts_of_type("StructureContext").empty());
        EXPECT_TRUE(control::share_contexts_of_type("ConfigurationContext").empty());
        const std::vector<tag_t> collaborations = control::share_contexts_of_type("CCObject");
        ASSERT_EQ(collaborations.size(), static_cast<size_t>(made));
        EXPECT_TRUE(control::share_context(collaborations.back()).items.empty());
        EXPECT_TRUE(control::ai_exports().empty());
        EXPECT_TRUE(references().empty());
    }
}

// Calls the helper directly with 0 for both the rule and the content, without a process or a
// handler message.
TEST_F(ExportAiTest, AStructureContextWithoutRuleOrContentHasNeither) {
    tag_t structure = 0;
    ASSERT_EQ(epm_export_ai_make_structure_context("StructureContext", "bare", "plain", 0, 0, &structure), 0);

    const control::ShareContext made = control::share_context(structure);
    EXPECT_EQ(made.name, "bare");
    EXPECT_TRUE(made.items.empty());
    // The configuration context is made even without a rule. It gets the description unchanged and
    // the name with its prefix, and its rule stays empty.
    const control::ShareContext configuration = control::share_context(made.configuration);
    EXPECT_EQ(configuration.name, "cco_bare");
    EXPECT_EQ(configuration.description, "plain");
    EXPECT_EQ(configuration.revisionRule, "");
}

}  // namespace

#endif  // !WF_RELEASE9
