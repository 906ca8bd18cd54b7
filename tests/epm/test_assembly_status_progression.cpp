// The assembly status-progression rule: the first-level components of an assembly target,
// read through a BOM window, must stand at least at the status about to be applied in
// their own type's progression (names with case), or carry one required status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/code/ebr_canned_br_handlers_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "platform/control/faults.h"
#include "platform/control/types.h"
#include "platform/control/valuelists.h"
#include "platform/libpartlist/bom.h"
#include "progression_fixture.h"

namespace {

// Revisions of no type of their own take the class list; "Part Revision" has a list whose
// first entry differs in case from the class list's.
const char* const kProgression = R"(<?xml version="1.0"?>
<document>
  <userdata><value title="Type">ItemRevision</value>
    <value title="ReleaseProgressionList">Pending,Approved,Released</value></userdata>
  <userdata><value title="Type">Part Revision</value>
    <value title="ReleaseProgressionList">pending,Approved,Released</value></userdata>
</document>
)";

using namespace epm_test;
namespace control = platform::control;

#if WF_RELEASE9
constexpr bool kEarlierRelease = true;
#else
constexpr bool kEarlierRelease = false;
#endif

struct Component {
    tag_t item = 0;
    tag_t revision = 0;
};

class AssemblyStatusProgressionTest : public ProgressionTest {
protected:
    const char* progression() const override { return kProgression; }
    void SetUp() override {
        ProgressionTest::SetUp();
        if (HasFatalFailure()) return;
        (void)control::create_type("Part Revision", "ItemRevision", nullptr);
        control::reset_errors();
    }
    const char* rule() const override { return "EPM-check-assembly-status-progression"; }

    // An item with one revision, of the type given (null: none), released with the status
    // given (null: none).
    Component component(const char* id, const char* status, const char* type = nullptr) {
        const StoredItem made = stored_item(id, {"A"});
        if (type != nullptr) {
            change_stored(made.revisions[0], [&](POMObject& loaded) {
                ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(loaded).setType(type).ok());
            });
        }
        if (status != nullptr) release(made.revisions[0], {{status, "2026/01/01"}});
        return {made.item, made.revisions[0]};
    }

    // Makes the revision an assembly of the components' items; the occurrences in order.
    std::vector<tag_t> assemble(tag_t item, tag_t revision, const std::vector<Component>& parts) {
        const tag_t view = stored_bom_view_revision(item, revision, "view");
        std::vector<tag_t> occurrences;
        for (const Component& part : parts) {
            occurrences.push_back(
                stored_instance("PSOccurrence", {{"parent_bvr", nullptr, view}, {"child_item", nullptr, part.item}}));
        }
        return occurrences;
    }

    Component assembly(const char* id, const std::vector<Component>& parts) {
        const Component made = component(id, nullptr);
        (void)assemble(made.item, made.revision, parts);
        return made;
    }
};

TEST_F(AssemblyStatusProgressionTest, ComponentsMustStandAtTheStatusToApply) {
    const Component approved = component("C1", "Approved");
    const Component released = component("C2", "Released");
    const Component top = assembly("ASM", {approved, released});
    start({top.revision});
    const Case cases[] = {
        {"equal and further statuses", {"-status=Approved"}, EPM_go, 0},
        {"every component further along", {"-status=Pending"}, EPM_go, 0},
        {"a component behind", {"-status=Released"}, EPM_nogo, EPM_component_status_behind},
        {"names with case: not in the assembly's list", {"-status=approved"}, EPM_nogo,
         EPM_status_not_in_progression},
        {"other names are ignored", {"-STATUS=Approved", "-colour=red"}, EPM_go, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        expect_case(c, check(c.arguments));
    }
    (void)check({"-status=Released"});
    EXPECT_EQ(last_error().texts, (std::vector<std::string>{"Released"}));
}

TEST_F(AssemblyStatusProgressionTest, AComponentWithoutStatusStandsBeforeEveryStatus) {
    const Component top = assembly("ASM", {component("C1", "Released"), component("C2", nullptr)});
    start({top.revision});
    expect_case({"", {}, EPM_nogo, EPM_component_status_behind}, check({"-status=Pending"}));
}

TEST_F(AssemblyStatusProgressionTest, StatusesMissingFromAComponentsListAreNamed) {
    struct ListCase {
        const char* label;
        const char* componentStatus;
        const char* toApply;
        int code;
        std::vector<std::string> texts;
    };
    const ListCase cases[] = {
        {"the status to apply differs in case", "Released", "Pending", EPM_status_not_in_component_progression,
         {"Pending", "Part Revision"}},
        {"the component's status differs in case", "APPROVED", "Approved", EPM_component_status_not_in_progression,
         {"APPROVED", "Part Revision"}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Component top = assembly(c.label, {component((std::string(c.label) + "-C").c_str(), c.componentStatus,
                                                           "Part Revision")});
        start({top.revision});
        const std::string status = std::string("-status=") + c.toApply;
        expect_case({"", {}, EPM_nogo, c.code}, check({status.c_str()}));
        EXPECT_EQ(last_error().texts, c.texts);
    }
}

TEST_F(AssemblyStatusProgressionTest, OnlyFirstLevelComponentsAreExamined) {
    // The sub-assembly's own component has no status; the sub-assembly itself is released.
    const Component deep = component("DEEP", nullptr);
    const Component sub = component("SUB", "Approved");
    (void)assemble(sub.item, sub.revision, {deep});
    const Component top = assembly("ASM", {sub});
    start({top.revision});
    expect_case({"", {}, EPM_go, 0}, check({"-status=Approved"}));
}

TEST_F(AssemblyStatusProgressionTest, TargetsWithoutComponentsOrStructurePass) {
    const Component plain = component("PLAIN", nullptr);
    const tag_t folder = stored_instance("Folder", {{"object_name", "F"}});
    start({folder, plain.revision});
    const HandlerRun run = check({"-status=Approved"});
    expect_case({"", {}, EPM_go, 0}, run);
    EXPECT_NE(run.log.find("NOTE: EPM-check-assembly-status-progression handler: \n"), std::string::npos);
    EXPECT_NE(run.log.find("Target is not an assembly, bypass the rule checks \n"), std::string::npos);

    // No item-revision target at all: nothing to examine.
    start({stored_instance("Folder", {{"object_name", "G"}})});
    const HandlerRun none = check({"-status=Approved"});
    expect_case({"", {}, EPM_go, 0}, none);
    EXPECT_EQ(none.log.find("Target is not an assembly"), std::string::npos);
}

TEST_F(AssemblyStatusProgressionTest, UnconfiguredLinesUnderARevisionRule) {
    // The rule configures the first component only; the second assembly has no
    // configured component at all.
    const Component configured = component("C1", "Approved");
    const Component unconfigured = component("C2", nullptr);
    const Component mixed = assembly("MIXED", {configured, unconfigured});
    const Component empty = assembly("EMPTY", {unconfigured});
    const tag_t rule = control::define_revision_rule("Released Only", "released");
    ASSERT_NE(rule, tag_t{0});
    ASSERT_EQ(control::configure_revision(rule, configured.item, configured.revision), 0);
    const int unconfiguredCode = kEarlierRelease ? 0 : EPM_unconfigured_structure_line;
    const int unconfiguredDecision = kEarlierRelease ? EPM_go : EPM_nogo;

    start({mixed.revision});
    expect_case({"unconfigured lines are skipped", {}, EPM_go, 0},
                check({"-status=Approved", "-rev_rule=Released Only"}));
    expect_case({"", {}, unconfiguredDecision, unconfiguredCode},
                check({"-status=Approved", "-rev_rule=Released Only", "-check_unconfigured"}));
    // Without the rule every component shows its latest revision.
    expect_case({"", {}, EPM_nogo, EPM_component_status_behind}, check({"-status=Approved"}));

    // No component passed: refused, without an error of its own.
    start({empty.revision});
    expect_case({"", {}, EPM_nogo, 0}, check({"-status=Approved", "-rev_rule=Released Only"}));
    expect_case({"", {}, EPM_nogo, unconfiguredCode},
                check({"-status=Approved", "-rev_rule=Released Only", "-check_unconfigured"}));
}

TEST_F(AssemblyStatusProgressionTest, ARevisionRuleThatNamesNothingIsRefused) {
    const Component top = assembly("ASM", {component("C1", "Approved")});
    start({top.revision});
    expect_case({"", {}, EPM_nogo, EPM_rule_argument_names_nothing}, check({"-status=Approved", "-rev_rule=Nope"}));
    EXPECT_EQ(last_error().texts, (std::vector<std::string>{"rev_rule"}));
}

TEST_F(AssemblyStatusProgressionTest, SavedVariantRules) {
    const Component ahead = component("C1", "Released");
    const Component behind = component("C2", "Pending");
    const Component top = component("ASM", nullptr);
    const std::vector<tag_t> occurrences = assemble(top.item, top.revision, {ahead, behind});
    const tag_t variant = stored_instance("VariantRule", {{"object_name", "No C2"}});
    append_stored_tags(variant, "VariantRule", "hidden_occurrences", {occurrences[1]});
    start({top.revision});

    expect_case({"the variant rule leaves the component out", {}, EPM_go, 0},
                check({"-status=Approved", "-saved_var_rule=No C2"}));
    // A rule that is not there is noted and the structure is read without it.
    const HandlerRun missing = check({"-status=Approved", "-saved_var_rule=Nowhere"});
    expect_case({"", {}, EPM_nogo, EPM_component_status_behind}, missing);
    EXPECT_NE(missing.log.find("Failed to find the Variant Rule - Nowhere \n"), std::string::npos);
}

TEST_F(AssemblyStatusProgressionTest, EveryComponentMustCarryTheRequiredStatus) {
    const Component a = component("C1", "Approved");
    const Component b = component("C2", "Approved");
    const Component c = component("C3", "Released");
    start({assembly("GOOD", {a, b}).revision, assembly("BAD", {a, c}).revision});
    const HandlerRun run = check({"-status=Approved", "-check_component_status=Approved"});
    expect_case({"", {}, EPM_nogo, EPM_component_lacks_status}, run);
    EXPECT_EQ(last_error().texts, (std::vector<std::string>{"Approved"}));
    // Compared with case, and instead of the progression: no status to apply is needed.
    start({assembly("GOOD2", {a, b}).revision});
    expect_case({"", {}, EPM_go, 0}, check({"-status=Released", "-check_component_status=Approved"}));
    expect_case({"", {}, EPM_nogo, EPM_component_lacks_status},
                check({"-status=Released", "-check_component_status=approved"}));
}

TEST_F(AssemblyStatusProgressionTest, TheStatusToApplyAndOverlongArguments) {
    const Component top = assembly("ASM", {component("C1", "Approved")});
    start({top.revision}, "Released");
    expect_case({"", {}, EPM_nogo, kEarlierRelease ? EPM_no_status_to_apply : EPM_component_status_behind},
                check({}));
    expect_case({"", {}, EPM_nogo, EPM_no_status_to_apply}, check({"-status="}));

    const std::string longStatus = "-status=" + std::string(40, 'R');
    const std::string longRule = "-saved_var_rule=" + std::string(33, 'v');
    for (const std::string& text : {longStatus, longRule}) {
        SCOPED_TRACE(text);
        expect_case({"", {}, EPM_nogo, EPM_rule_argument_too_long}, check({text.c_str()}));
        EXPECT_EQ(last_error().texts.size(), 1u);
    }
}

TEST_F(AssemblyStatusProgressionTest, AWindowThatCannotBeSetRefusesAndIsClosed) {
    const Component top = assembly("ASM", {component("C1", "Approved")});
    start({top.revision});
    for (const char* operation : {"BOM_create_window", "BOM_set_window_top_line", "BOM_window_hide_unconfigured"}) {
        SCOPED_TRACE(operation);
        control::fail_next_calls(operation, 1, 990141);
        expect_case({"", {}, EPM_nogo, 990141}, check({"-status=Approved"}));
        control::clear_faults();
    }
    expect_case({"", {}, EPM_go, 0}, check({"-status=Approved"}));
}

}  // namespace
