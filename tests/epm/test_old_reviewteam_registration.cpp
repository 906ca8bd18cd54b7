// Registration of the review team's runtime type in a fresh process: a registration that
// fails is reported and answered, and the class counts as done all the same, so a later
// call (even one that would hand the method map over) does nothing.

#include <gtest/gtest.h>

#include <string>

#include "epm/include/old_reviewteamdefinition.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libzelkcore/type.h"
#include "registration_fixture.h"

namespace {

namespace control = platform::control;

TEST(ReviewTeamRegistration, AFailedRegistrationCountsAsDone) {
    control::reset_world();
    int id = 0;
    ASSERT_EQ(METHOD_register_method("ReviewTeamDefinition", METHOD_INIT_PROPS_MESSAGE,
                                     &epm_test::someone_elses_initialiser, nullptr, &id),
              0);
    control::reset_errors();

    EXPECT_EQ(ReviewTeamDefinition::initializeClass(), platform::codes::kMethodAlreadyRegistered);
    EXPECT_EQ(control::internal_error_count(), 1);
    EXPECT_NE(control::system_log().find("Unable to register type properties for 'ReviewTeamDefinition' ZELK type"),
              std::string::npos);
    // The type itself was made before the registration failed.
    tag_t type = 0;
    EXPECT_EQ(ZELKTYPE_find_type("ReviewTeamDefinition", "ReviewTeamDefinition", &type), 0);
    EXPECT_NE(type, tag_t{0});

    control::set_methods_in_db(true);
    EXPECT_EQ(ReviewTeamDefinition::initializeClass(), 0);
    EXPECT_EQ(ReviewTeamDefinition::initializeClass(), 0);
    EXPECT_EQ(control::internal_error_count(), 1);
    EXPECT_TRUE(control::method_map_entries().empty());
}

}  // namespace
