// What the object element of the job description decides once per process: the lookups
// of its first call, and the installation-assembly element, which follows the
// variant modes that site commands leave in the process. These tests run in this order,
// in a process of their own.

#include <gtest/gtest.h>

#include "epm/code/epm_canned_handlers_site.h"
#include "handler_message.h"
#include "job_description_fixture.h"
#include "platform/control/control.h"
#include "platform/libzelkcore/workspace_classes.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr int kInjected = 990165;

class JobDescriptionVariants : public JobDescriptionTest {};

TEST_F(JobDescriptionVariants, TheLookupsOfTheFirstCallAreNotMadeAgain) {
    in_fresh_process(nullptr, [&](FreshRun& run) {
        // The first call finds no rendering relation type.
        control::fail_next_calls("find_relation_type", 1, 0);
        const tag_t drawn = item("DRAWN");
        run.expect(!written_to_stream([&](std::FILE* file) {
                        run.expect(write_wso_xml(0, kWsoLabel, 0, 0, nullptr, nullptr, file, drawn, 0) == 0, "first");
                    }).empty(),
                   "the first call writes the element");
        // Once the type is there, later calls of the process still list no renderings.
        tag_t rendering = 0;
        tag_t relation = 0;
        run.expect(GRM_find_relation_type("ZELK_Rendering", &rendering) == 0 && rendering != 0, "the type is there");
        run.expect(GRM_create_relation(drawn, item("PICTURE"), rendering, 0, &relation) == 0 &&
                       GRM_save_relation(relation) == 0,
                   "rendered");
        const std::string text = written_to_stream([&](std::FILE* file) {
            run.expect(write_wso_xml(0, kWsoLabel, 0, 0, nullptr, nullptr, file, drawn, 0) == 0, "written");
        });
        run.expect(text.find("<zELK_Proc_XML_Proc_WSO_Name>DRAWN</") != std::string::npos, text);
        run.expect(text.find("Renderings") == std::string::npos, text);
        run.expect(take_deferred_errors().empty(), "nothing deferred");
    });
}

TEST_F(JobDescriptionVariants, OnlyARevisionOfItsOwnInstallationAssemblyUnderAVariantCommandSaysTrue) {
    POMClass* subclass = definePOMClass("DesignRevision", "ItemRevision", 0, "TEST");
    ASSERT_NE(subclass, nullptr);
    ASSERT_TRUE(savePOMClass(subclass).ok());
    const StoredItem made = stored_item("ASM", {"A", "B"});
    const tag_t own = made.revisions[0];
    const tag_t another = made.revisions[1];
    const tag_t derived = stored_instance(
        "DesignRevision", {{"object_name", "D"}, {"items_tag", nullptr, made.item}, {"item_revision_id", "D"}});
    control::set_installation_assembly(own, own);
    control::set_installation_assembly(derived, derived);
    control::set_installation_assembly(another, own);
    const std::string trueElement = "  <zELK_Proc_XML_Proc_WSO_IsInstallationAssembly>True</";
    // The set-default-variant mode stays on for runs that name a revision rule and find a
    // qualified occurrence.
    ASSERT_NE(control::define_revision_rule("Kept", "the latest working revision"), tag_t{0});
    Words keepsTheMode = qualifiedOccurrence();
    keepsTheMode.push_back("-revision_rule=Kept");

#if WF_RELEASE9
    constexpr bool kVariantCheck = false;  // the earlier release has no variant-check command
#else
    constexpr bool kVariantCheck = true;
#endif
    enum class Mode { none, setDefault, variantCheck };
    const struct {
        const char* what;
        Mode mode;
        bool on;  // what the build makes of the mode
    } modes[] = {
        {"no variant command", Mode::none, false},
        {"the set-default-variant command", Mode::setDefault, true},
        {"the variant-check command", Mode::variantCheck, kVariantCheck},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.what);
        if (m.mode == Mode::setDefault) (void)runAction(keepsTheMode);
        if (m.mode == Mode::variantCheck) {
            clear_site_command_set_default_variant_mode();
            (void)runAction({"-system=kmx_variant_condition_check_pl"});
        }
        const struct {
            const char* what;
            tag_t revision;
            bool own;
        } revisions[] = {
            {"of the class itself, its own assembly", own, true},
            {"of a subclass, its own assembly", derived, false},
            {"of the class, in another assembly", another, false},
        };
        for (const auto& r : revisions) {
            SCOPED_TRACE(r.what);
            const Element got = element(r.revision, 0);
            EXPECT_EQ(got.result, 0) << got.log;
            EXPECT_EQ(got.holds(trueElement), m.on && r.own) << got.text;
            // Right after the identity, before the statuses.
            if (m.on && r.own) {
                const std::vector<std::string> lines = got.lines();
                ASSERT_GE(lines.size(), 16u);
                EXPECT_EQ(lines[14].rfind(trueElement, 0), 0u) << lines[14];
            }
        }
    }

    // A check that fails under a variant command: no element, the code returned.
    if (!kVariantCheck) (void)runAction(keepsTheMode);
    control::fail_next_calls("KMX_ask_installation_assembly", 1, kInjected);
    const Element failed = element(own, 0);
    EXPECT_EQ(failed.result, kInjected);
    EXPECT_FALSE(failed.holds("IsInstallationAssembly"));
    EXPECT_EQ(failed.deferred.size(), 1u);
    EXPECT_EQ(failed.depthAfter, 0);
}

}  // namespace
