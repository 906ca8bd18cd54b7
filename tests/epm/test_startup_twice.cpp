// Start-up once per process: the first call registers the built-in tables in order, a
// later call returns at once.

#include <gtest/gtest.h>

#include "epm/include/epm_handlers.h"
#include "handler_registry_support.h"
#include "platform/control/control.h"

namespace {

using epm_test::builtin_action_names;
using epm_test::builtin_rule_names;
using platform::journal::Event;

std::vector<std::string> routines_at_depth(int depth, const char* routine) {
    std::vector<std::string> names;
    for (const auto& record : platform::control::journal_records()) {
        if (record.depth != depth || record.routine != routine) continue;
        // The first input of a registration is the handler name.
        names.push_back(record.items.empty() ? "" : record.items.front().value);
    }
    return names;
}

TEST(StartupTwice, SecondCallReturnsAtOnceAndRegistersNothing) {
    platform::control::reset_world();
    epm_test::declare_release_level();
    platform::control::set_journalling(true);

    ASSERT_EQ(EPM_init_module(), 0);

    // Every row goes through the journalled registration function, in table order,
    // inside the start-up's own record.
    EXPECT_EQ(routines_at_depth(1, "EPM_register_action_handler"), builtin_action_names(false));
    EXPECT_EQ(routines_at_depth(1, "EPM_register_rule_handler"), builtin_rule_names(false));
    EXPECT_TRUE(platform::control::error_codes().empty());

    // Were the tables run again, the open gate would now add the site-command handlers.
    platform::control::define_preference(platform::control::kSiteLayer, "ENABLE_invoke_system_handlers",
                                         {"YES"});
    platform::control::clear_journal();

    EXPECT_EQ(EPM_init_module(), 0);
    EXPECT_EQ(EPM_register_handlers(), 0);

    const auto& records = platform::control::journal_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].routine, "EPM_init_module");
    ASSERT_EQ(records[0].items.size(), 2u);
    EXPECT_EQ(records[0].items[0].event, Event::kCall);
    EXPECT_EQ(records[0].items[1].event, Event::kReturnValue);
    EXPECT_EQ(records[0].items[1].value, "0");

    EXPECT_EQ(epm_test::list_registry(true).names, epm_test::sorted(builtin_action_names(false)));
    EXPECT_EQ(epm_test::list_registry(false).names, epm_test::sorted(builtin_rule_names(false)));
}

}  // namespace
