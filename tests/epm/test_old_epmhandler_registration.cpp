// Registration of the legacy action handler's runtime type in a fresh process: a
// registration that fails is tried again by the next call, and with methods kept in the
// database the later release hands its method map over once instead.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/old_epmhandler.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "registration_fixture.h"

namespace {

namespace control = platform::control;

TEST(LegacyHandlerRegistration, AFailedRegistrationIsTriedAgain) {
    control::reset_world();
    int id = 0;
    ASSERT_EQ(METHOD_register_method("OLD_EPMHandler", METHOD_INIT_PROPS_MESSAGE, &epm_test::someone_elses_initialiser,
                                     nullptr, &id),
              0);
    control::reset_errors();
    EXPECT_EQ(OLD_EPMHandler::initializeClass(), platform::codes::kMethodAlreadyRegistered);
    EXPECT_EQ(control::internal_error_count(), 1);
    EXPECT_NE(control::system_log().find("Unable to register type properties for 'OLD_EPMHandler' ZELK type"),
              std::string::npos);

    control::set_methods_in_db(true);
    const int again = OLD_EPMHandler::initializeClass();
#if WF_RELEASE9
    // No method maps in this release: the direct registration is tried, and refused, again.
    EXPECT_EQ(again, platform::codes::kMethodAlreadyRegistered);
    EXPECT_EQ(control::internal_error_count(), 2);
    EXPECT_TRUE(control::method_map_entries().empty());
#else
    EXPECT_EQ(again, 0);
    EXPECT_EQ(control::internal_error_count(), 1);
    // Done now: later calls hand nothing over again.
    EXPECT_EQ(OLD_EPMHandler::initializeClass(), 0);
    const std::vector<control::MethodMapEntry> entries = control::method_map_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].className, "OLD_EPMHandler");
    EXPECT_EQ(entries[0].message, "ZELKTYPE_init_intl_props");
    EXPECT_EQ(entries[0].label, "OLD_EPMHandler::initProps");
#endif
}

}  // namespace
