// The release-level access application is registered once per process: a refusal
// leaves it unregistered (22001), the first registration that works is kept until the
// module is left or an undo rolls back past it. In a process of its own, so that nothing
// has registered before.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/rlm.h"
#include "error_stack_reads.h"
#include "platform/control/control.h"
#include "platform/control/memory.h"
#include "platform/control/org.h"
#include "platform/control/store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libzelk/preferences.h"

namespace {

namespace control = platform::control;

// Whether the next registration is asked of the store: with a wrong password only a call
// that asks fails.
bool registersAgain() {
    control::set_application_password("RLM", "changed");
    const bool asked = RLM_init_module() == RLM_registration_failed;
    control::set_application_password("RLM", "quaxFlimPlex");
    return asked;
}

TEST(ReleaseLevelAccess, RegisteredOncePerProcess) {
    control::reset_world();
    // Nothing is registered in a fresh process: leaving says so without a stored code.
    control::reset_errors();
    EXPECT_EQ(RLM_exit_module(), RLM_registration_failed);
    EXPECT_TRUE(control::error_codes().empty());

    control::set_application_password("RLM", "changed");
    EXPECT_EQ(RLM_init_module(), RLM_registration_failed);
    EXPECT_EQ(RLM::applicationId, 0);
#if WF_RELEASE9
    // The earlier release only answers the code.
    EXPECT_EQ(epm_test::last_code(), platform::codes::kApplicationRefused);
#else
    EXPECT_EQ(epm_test::last_code(), RLM_registration_failed);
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
    control::reset_errors();
    EXPECT_FALSE(registersAgain());
    EXPECT_TRUE(control::error_codes().empty());

    // Leaving the module forgets the registration; the next call registers again.
    EXPECT_EQ(RLM_exit_module(), 0);
    EXPECT_TRUE(registersAgain());
    ASSERT_EQ(RLM_init_module(), 0);
    EXPECT_FALSE(registersAgain());
}

TEST(ReleaseLevelAccess, AnUndoPastTheRegistrationRegistersAgain) {
    control::reset_world();
    (void)RLM_exit_module();
    control::open_undo_level();
    ASSERT_EQ(RLM_init_module(), 0);
    EXPECT_FALSE(registersAgain());
    ASSERT_TRUE(control::roll_back_undo_level());
    EXPECT_TRUE(registersAgain());
    ASSERT_EQ(RLM_init_module(), 0);
}

TEST(ReleaseLevelAccess, AnUnconfiguredTypeHasNoReleaseProcedure) {
    control::reset_world();
    ASSERT_EQ(PREF_set_search_scope(1), 0);
    char procedure[33] = "stale";
    EXPECT_EQ(RLM_ask_release_procedure("Item", procedure), 0);
    EXPECT_STREQ(procedure, "");
    int scope = 0;
    ASSERT_EQ(PREF_ask_search_scope(&scope), 0);
    EXPECT_EQ(scope, 1);

    // A tag that is no workspace object: the description service's answer, the buffer
    // as it was given.
    control::reset_errors();
    std::strcpy(procedure, "given");
    const tag_t group = control::create_group("eng");
    const int code = RLM_ask_release_procedure_for(group, procedure);
    EXPECT_NE(code, 0);
    EXPECT_EQ(code, epm_test::last_code());
    EXPECT_STREQ(procedure, "given");
}

}  // namespace
