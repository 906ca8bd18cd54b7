// Whether an occurrence of the job description has variant data, as the variant modes
// that site commands leave in the process decide it: the occurrence's own data, the
// variant check's answer while the variant-check command runs without "-nve_check", and
// no variant data for a structure that no revision carries. The modes are the process's:
// the steps run in this order, in a process of their own. The earlier release has no
// variant-check command and always reports the occurrence's own data.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers_site.h"
#include "platform/control/variantcheck.h"
#include "structure_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

using Texts = std::vector<std::string>;

class WsoVariantData : public StructureTest {
protected:
    // The variant texts of the occurrences the object's expansion writes, in order.
    static Texts variant_texts(tag_t object) {
        const Written got = write(object, 0, "", nullptr);
        EXPECT_EQ(got.result, 0) << got.log;
        const std::string open = "<zELK_Proc_XML_Proc_WSO_Occurrence_VariantExpressionData>";
        Texts texts;
        for (const std::string& line : lines_of(got.text)) {
            const std::size_t at = line.find(open);
            if (at == std::string::npos) continue;
            const std::size_t from = at + open.size();
            texts.push_back(line.substr(from, line.find('<', from) - from));
        }
        return texts;
    }
};

TEST_F(WsoVariantData, TheVariantCheckDecidesUnlessNveCheckIsOn) {
    // OWN has variant data that the check does not see; CHECKED has none, but the check
    // sees some.
    const Part assembly = part("ASM");
    const tag_t carried = structure(assembly, "ASM/A structure");
    (void)occurrence(carried, part("OWN").item, {{"variant_data", "colour=red"}});
    control::set_absocc_vardata(occurrence(carried, part("CHECKED").item), true);
    // A view revision that no revision carries, reached through its item's view (in the
    // earlier release through a revision of the item).
    const Part loose = part("LOOSE");
    const tag_t looseStructure = viewRevision(0, view(loose, "LOOSE structure"), "LOOSE structure");
    control::set_absocc_vardata(occurrence(looseStructure, part("SEEN").item), true);
    const tag_t looseObject = kRelease9 ? loose.revision : loose.item;

    const Texts own = {"True", "False"};
    const Texts checked = {"False", "True"};
    const struct {
        const char* what;
        std::vector<std::string> arguments;  // the site command run before (none: no run)
        Texts carriedTexts;
        Texts looseTexts;
    } steps[] = {
        {"no variant command", {}, own, {"False"}},
        {"the variant check", {"-system=kmx_variant_condition_check_pl"}, kRelease9 ? own : checked, {"False"}},
        {"the variant check with -nve_check", {"-system=kmx_variant_condition_check_pl", "-nve_check"}, own,
         {"False"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (!step.arguments.empty()) (void)runAction(step.arguments);
        EXPECT_EQ(variant_texts(assembly.revision), step.carriedTexts);
        EXPECT_EQ(variant_texts(looseObject), step.looseTexts);
    }
    EXPECT_EQ(site_command_variant_check_mode(), !kRelease9);
    EXPECT_EQ(site_command_nve_check_setting(), !kRelease9);
}

}  // namespace
