// The registered handler names as a caller lists them after a full start-up with the
// site-command handlers enabled: every built-in row of each kind, the rows whose unit is
// not built yet included, since a template may name them before they do anything.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "epm/include/epm_handlers.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmhandler_registry.h"
#include "handler_registry_support.h"
#include "platform/control/control.h"
#include "platform/libsysbase/sm.h"

namespace {

using Names = std::vector<std::string>;

TEST(ItkRegisteredNames, FullStartUpListsEveryBuiltInRowOfEachKind) {
    platform::control::reset_world();
    epm_test::declare_release_level();
    platform::control::define_preference(platform::control::kSiteLayer, "ENABLE_invoke_system_handlers", {"YES"});
    ASSERT_EQ(EPM_init_module(), 0);

    struct Case {
        int kind;
        Names expected;
        size_t count;
        Names present;
        Names absent;
    };
    // Placeholder rows of each kind, the gated ones among them; the sunset handler is a
    // placeholder row of the earlier release only.
#if WF_RELEASE9
    constexpr size_t kActions = 48, kRules = 26;
    const Names actionsPresent = {"invoke-system-action", "notify", "EPM-remove-objects", "EPM-sunset"};
    const Names actionsAbsent = {};
#else
    constexpr size_t kActions = 50, kRules = 27;
    const Names actionsPresent = {"invoke-system-action", "notify", "EPM-remove-objects"};
    const Names actionsAbsent = {"EPM-sunset"};
#endif
    const Case cases[] = {
        {EPM_action_handler_type, epm_test::builtin_action_names(true), kActions, actionsPresent, actionsAbsent},
        {EPM_rule_handler_type, epm_test::builtin_rule_names(true), kRules,
         {"invoke-system-rule", "check-condition", "EPM-check-oramfg-transfer-status"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        int n = -1;
        char** block = nullptr;
        ASSERT_EQ(EPM_extent_handler_names_registered(c.kind, &n, &block), 0);
        ASSERT_NE(block, nullptr);
        Names listed(block, block + n);
        SM_free(block);  // one block for the whole listing

        // The order follows the registry's buckets; only the set is promised.
        EXPECT_EQ(listed.size(), c.count);
        EXPECT_EQ(epm_test::sorted(listed), epm_test::sorted(c.expected));
        for (const std::string& name : c.present)
            EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
        for (const std::string& name : c.absent)
            EXPECT_EQ(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
    }
    // The gated names run the site-command handlers themselves.
    EPM_action_handler_t action = nullptr;
    EPM_rule_handler_t rule = nullptr;
    ASSERT_TRUE(EPM__find_action_handler("invoke-system-action", action).ok());
    ASSERT_TRUE(EPM__find_rule_handler("invoke-system-rule", rule).ok());
    EXPECT_EQ(action, &EPM_invoke_system_action);
    EXPECT_EQ(rule, &EPM_invoke_system_rule_handler);
}

}  // namespace
