// A site that registers the name of the last built-in action row before start-up: the
// table's result is its last row's, so start-up answers 33012 every time and never gets
// to the rule table.

#include <gtest/gtest.h>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epmhandler_registry.h"
#include "handler_registry_support.h"
#include "platform/control/control.h"

namespace {

int site_handler(EPM_action_message_s) { return 0; }

TEST(StartupPreregistered, LastActionRowTakenBySiteFailsEveryStartUp) {
    platform::control::reset_world();
    epm_test::declare_release_level();
    ASSERT_EQ(EPM_register_action_handler(epm_test::kLastActionRow, "",
                                          reinterpret_cast<const void*>(&site_handler)),
              0);

    const auto actionNames = epm_test::builtin_action_names(false);
    platform::control::set_journalling(true);
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE(call);
        platform::control::clear_journal();
        EXPECT_EQ(EPM_init_module(), EPM_handler_already_registered);

        // The action table ran again from its first row; the rule table never ran.
        int actionRows = 0;
        for (const auto& record : platform::control::journal_records()) {
            actionRows += record.routine == "EPM_register_action_handler";
            EXPECT_NE(record.routine, "EPM_register_rule_handler");
        }
        EXPECT_EQ(actionRows, static_cast<int>(actionNames.size()));
        EXPECT_TRUE(platform::control::error_codes().empty());
    }

    const auto rules = epm_test::list_registry(false);
    EXPECT_TRUE(rules.ok);
    EXPECT_EQ(rules.count, 0);
    EXPECT_TRUE(rules.null);
    EXPECT_EQ(epm_test::list_registry(true).names, epm_test::sorted(actionNames));

    EPM_action_handler_t found = nullptr;
    ASSERT_TRUE(EPM__find_action_handler(epm_test::kLastActionRow, found).ok());
    EXPECT_EQ(found, &site_handler);
}

}  // namespace
