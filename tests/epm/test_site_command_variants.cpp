// The variant options of the site-command handlers: taken only once a run's "-system="
// named a variant command (in the later release), kept by the process for its later runs,
// and dropped otherwise. The modes are the process's: these tests run in this order, in a
// process of their own.

#include <gtest/gtest.h>

#include "epm/code/epm_canned_handlers_site.h"
#include "platform/control/control.h"
#include "site_command_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

const std::string kEngine = "invoke-system-action(proc:work.Complete)(0)";

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SiteCommandVariants : public SiteCommandTest {
protected:
    // The arguments that the last command was started with, "-f" and the file left out.
    static Words lastArguments() {
        const auto commands = control::child_commands();
        if (commands.empty()) return {"<none>"};
        Words argv = commands.back().argv;
        return Words(argv.begin() + 1, argv.end() - 2);
    }
};

TEST_F(SiteCommandVariants, VariantOptionsFollowTheModesThatEarlierRunsLeft) {
    // The set-default-variant mode goes off at a process described without a revision
    // rule, and at a run that finds no qualified occurrence or cannot use its condition:
    // the runs that keep it name a rule, and the command qualifies an occurrence of
    // VARIANT-ITEM's structure.
    ASSERT_NE(control::define_revision_rule("Kept", "the latest working revision"), tag_t{0});
    (void)qualifiedOccurrence();
    // The first run of the process: no mode yet. A variant option before the command is
    // dropped (in the later release); one after the set-default-variant command is taken.
    const SiteRun first =
        runAction({"-debug", "-variant_condition=A:b:c", "-revision_rule=Before",
                   "-system=kmx_set_default_variant_condition_pl", "-variant_condition=VARIANT-ITEM;y;z", "-delimitor=;",
                   "-qualified_occu_scan_depth=3", "-nve_check", "-revision_rule=Kept"});
    EXPECT_EQ(holds(first.handler.log, kEngine + ": variant_data=A:b:c\n"), kRelease9);
    EXPECT_EQ(holds(first.handler.log, kEngine + ": revision_rule=Before\n"), kRelease9);
    EXPECT_TRUE(holds(first.handler.log, kEngine + ": variant_data=VARIANT-ITEM;y;z\n")) << first.handler.log;
    EXPECT_TRUE(holds(first.handler.log, kEngine + ": Delimitor=;\n"));
    EXPECT_TRUE(holds(first.handler.log, kEngine + ": qualified_occu_scan_depth=3\n"));
    // The earlier release has no "-nve_check": it goes to the command.
    EXPECT_EQ(lastArguments(), kRelease9 ? Words{"-nve_check"} : Words{});
    EXPECT_TRUE(site_command_set_default_variant_mode());
    EXPECT_FALSE(site_command_variant_check_mode());
    EXPECT_FALSE(site_command_nve_check_setting());

    // The set-default-variant mode stays on: a later run with another command takes the
    // variant options, except "-nve_check", which belongs to the variant check.
    const SiteRun second =
        runAction({"-debug", command(), "-variant_condition=VARIANT-ITEM:q:r", "-nve_check=yes", "-revision_rule=Kept"});
    EXPECT_TRUE(holds(second.handler.log, kEngine + ": variant_data=VARIANT-ITEM:q:r\n")) << second.handler.log;
    EXPECT_FALSE(holds(second.handler.log, kEngine + ": nve_check="));
    ASSERT_TRUE(second.argv.has_value());
    EXPECT_EQ(second.argv->front(), kRelease9 ? "-nve_check=yes" : "-f");

    // The variant-check command sets its own mode (the later release only).
    (void)runAction({"-system=kmx_variant_condition_check_pl"});
    EXPECT_EQ(site_command_variant_check_mode(), !kRelease9);

    // Afterwards another command still takes "-nve_check" (value as written after it) and
    // sets the process's nve check; a rule that cannot be found is no failure of the run.
    const SiteRun third = runAction(
        {"-debug", command(), "-nve_check=yes", "-revision_rule=No such rule", "-variant_condition=VARIANT-ITEM:a:b"});
    EXPECT_EQ(holds(third.handler.log, kEngine + ": nve_check==yes\n"), !kRelease9) << third.handler.log;
    EXPECT_TRUE(holds(third.handler.log, kEngine + ": revision_rule=No such rule\n"));
    EXPECT_EQ(site_command_nve_check_setting(), !kRelease9);
    EXPECT_EQ(third.handler.result, 0);
    EXPECT_EQ(third.handler.stack, Stack{}) << "the failed search leaves nothing";

    // A failure of the set-up stays pending past "-revision_rule=": no command, no decision.
    control::clear_child_commands();
    const SiteRun failed = runRule({command(), "-revision_rule=No such rule"}, item("I-1"));
    EXPECT_EQ(failed.handler.result, EPM_undecided);
    EXPECT_TRUE(control::child_commands().empty());

    // The writers and clauses that find nothing clear the set-default-variant mode.
    clear_site_command_set_default_variant_mode();
    const SiteRun cleared = runAction({"-debug", command(), "-variant_condition=L:m:n"});
    EXPECT_EQ(holds(cleared.handler.log, kEngine + ": variant_data=L:m:n\n"), kRelease9);
}

}  // namespace
