// The release-level access application is registered once per process: a refusal
// leaves it unregistered (22001), the first registration that works is kept. In a process
// of its own, so that nothing has registered before.

#include <gtest/gtest.h>

#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/rlm.h"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"

namespace {

namespace control = platform::control;

TEST(ReleaseLevelAccess, RegisteredOncePerProcess) {
    control::reset_world();
    control::set_application_password("RLM", "changed");
    EXPECT_EQ(RLM_init_module(), RLM_registration_failed);
    EXPECT_EQ(RLM::applicationId, 0);
#if WF_RELEASE9
    // The earlier release only answers the code.
    EXPECT_EQ(control::error_codes().back(), platform::codes::kApplicationRefused);
#else
    EXPECT_EQ(control::error_codes().back(), RLM_registration_failed);
#endif

    // A new world knows the application as it was installed.
    control::reset_world();
    ASSERT_EQ(RLM_init_module(), 0);
    EXPECT_NE(RLM::applicationId, 0);
    EXPECT_EQ(POM_identify_application(RLM::applicationId, RLM::applicationCode, 1), 0);
    bool acting = false;
    EXPECT_EQ(RIL_applic_private_ok("RLM", &acting), 0);
    EXPECT_TRUE(acting);
    EXPECT_EQ(POM_identify_application(RLM::applicationId, RLM::applicationCode, 0), 0);

    // Registered: later calls do not ask again.
    control::set_application_password("RLM", "changed");
    control::reset_errors();
    EXPECT_EQ(RLM_init_module(), 0);
    EXPECT_TRUE(control::error_codes().empty());
}

}  // namespace
