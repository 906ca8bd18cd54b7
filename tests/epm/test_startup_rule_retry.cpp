// A start-up whose rule table failed at its last row, after the whole action table was
// registered: the next call runs the action table again, finds its own rows already
// there, and this time completes.

#include <gtest/gtest.h>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "handler_registry_support.h"
#include "platform/codes.h"
#include "platform/control/control.h"

namespace {

TEST(StartupRuleRetry, FailedLastRuleRowIsRegisteredByTheNextStartUp) {
    platform::control::reset_world();
    epm_test::declare_release_level();

    const auto actionNames = epm_test::builtin_action_names(false);
    auto ruleNames = epm_test::builtin_rule_names(false);
    const std::string lastRule = ruleNames.back();

    // Every row inserts once; the insertion of the last rule row is refused.
    const int rowsBefore = static_cast<int>(actionNames.size() + ruleNames.size()) - 1;
    platform::control::fail_calls_after("putAt", rowsBefore, 1, platform::codes::kNoMemory);
    EXPECT_EQ(EPM_init_module(), EPM_internal_error);
    ruleNames.pop_back();
    EXPECT_EQ(epm_test::list_registry(false).names, epm_test::sorted(ruleNames));

    platform::control::reset_errors();
    EXPECT_EQ(EPM_init_module(), 0);
    EXPECT_TRUE(platform::control::error_codes().empty());
    ruleNames.push_back(lastRule);
    EXPECT_EQ(epm_test::list_registry(true).names, epm_test::sorted(actionNames));
    EXPECT_EQ(epm_test::list_registry(false).names, epm_test::sorted(ruleNames));

    // Start-up is now complete: a further call answers 0 without registering.
    platform::control::set_journalling(true);
    EXPECT_EQ(EPM_init_module(), 0);
    ASSERT_EQ(platform::control::journal_records().size(), 1u);
}

}  // namespace
