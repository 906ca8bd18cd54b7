// The set-default-variant mode needs a revision rule for each process the job description
// describes: a process that gives none (by the option or a rule among its references) is
// reported once, and the mode goes off for the rest of the process's runs. The mode is
// the process's: these tests run in this order, in a process of their own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers_site.h"
#include "platform/control/control.h"
#include "site_command_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class SiteCommandRuleMode : public SiteCommandTest {
protected:
    void TearDown() override {
        removeFile(false);
        SiteCommandTest::TearDown();
    }

    tag_t workWith(const char* name, const std::vector<tag_t>& objects, int type = EPM_reference_attachment) {
        const tag_t work = waitingTask(name, std::nullopt, objects, type);
        control::reset_errors();
        return work;
    }

    // The 22100 errors the run left, by their message.
    static std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const control::StoredError& entry : control::error_stack())
            if (entry.code == 22100 && entry.texts.size() == 2) out.push_back(entry.texts[1]);
        return out;
    }
};

TEST_F(SiteCommandRuleMode, AProcessWithoutARuleEndsTheMode) {
    const tag_t rule = control::define_revision_rule("Released Only", "released");
    ASSERT_NE(rule, tag_t{0});

    // The rule among the references serves the process: nothing to report, the mode stays
    // (the command finds an occurrence to qualify).
    Words setDefault = qualifiedOccurrence();
    setDefault.insert(setDefault.begin(), "-debug");
    const tag_t ruled = workWith("ruled", {rule});
    const SiteRun first = runAction(setDefault, ruled);
    EXPECT_FALSE(holds(first.handler.log, "Revision Rule not specified")) << first.handler.log;
    EXPECT_TRUE(site_command_set_default_variant_mode());

    // While the mode is on, the last pass reads the file for variant pairs; finding none
    // ends the mode too.
    removeFile(true);
    const SiteRun second = runAction({command()}, ruled);
    EXPECT_EQ(messages(), (std::vector<std::string>{": Cannot open temporary file " + second.fileName +
                                                        " to read variant condition details, errno=2",
                                                    "No Qualified Occurences found!"}));
    EXPECT_FALSE(site_command_set_default_variant_mode());
    removeFile(false);

    // The handler's process gives no rule, nor does the process of its reference: the first
    // is reported, and then the mode is off.
    const tag_t shared = item("SHARED");
    (void)workWith("other", {shared}, EPM_target_attachment);
    const tag_t plain = workWith("plain", {shared});
    const SiteRun third = runAction(setDefault, plain);
    EXPECT_EQ(third.handler.result, kRelease9 ? 0 : EPM_handler_failed_silently);
    const std::string label = "invoke-system-action(plain:work.Complete)(0)";
    EXPECT_EQ(count_of(third.handler.log, label + ": Revision Rule not specified \n"), kRelease9 ? 0 : 1)
        << third.handler.log;
    EXPECT_EQ(count_of(third.handler.err, "\n Revision Rule not specified\n"), kRelease9 ? 0 : 1);
    EXPECT_EQ(messages(), kRelease9 ? std::vector<std::string>{} : std::vector<std::string>{" Revision Rule not specified!"});
    EXPECT_EQ(count_of(third.document, "<zELK_Proc_XML_ProcDefinition>"), 2) << third.document;
    EXPECT_EQ(site_command_set_default_variant_mode(), kRelease9);
}

}  // namespace
