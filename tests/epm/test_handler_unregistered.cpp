// A handler whose name no function is registered under, in a fresh process: the
// registry listing goes to the system log with the first such call only.

#include <gtest/gtest.h>

#include <string>

#include "epm/include/epm_handlers.h"
#include "handler_fixture.h"

namespace {

using epm_test::HandlerFixture;
namespace control = platform::control;

int site_handler(EPM_action_message_s) { return 0; }

class UnregisteredHandler : public HandlerFixture {};

TEST_F(UnregisteredHandler, LogsListsOnceAndFails) {
    ASSERT_EQ(EPM_register_action_handler("site-only", "", reinterpret_cast<const void*>(&site_handler)), 0);
    EPMHandler* handler = storedHandler("no-such-handler", {"-a"});
    ASSERT_NE(handler, nullptr);
    control::clear_system_log();

    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        control::reset_errors();
        EXPECT_EQ(handler->perform(1, EPM_started, 2, 0), status_t::NOT_OK);
#if WF_RELEASE9
        // The earlier release fails silently; its caller reports 22115.
        EXPECT_TRUE(control::error_codes().empty());
        EXPECT_EQ(control::system_log(), "");
#else
        EXPECT_EQ(control::error_codes(), std::vector<int>{33018});
        std::string expected = "EPMHandler::perform action 2 handler <no-such-handler> not registered\n";
        if (call == 0) {
            expected += "                    there are 1 action handlers registered\n"
                        "                    site-only\n";
        }
        EXPECT_EQ(control::system_log(), expected);
#endif
        control::clear_system_log();
    }
}

}  // namespace
