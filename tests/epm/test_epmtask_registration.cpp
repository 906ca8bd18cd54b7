// Registration of the task class in a fresh process where something else has already
// registered a property initialiser for its type.

#include <gtest/gtest.h>

#include <string>

#include "epm/include/epm_schema.h"
#include "epm/include/epmtask.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libmodeler/method.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

int someone_elses_initialiser(METHOD_message_s*, va_list) { return 0; }

TEST(TaskRegistration, InitialiserRegisteredBefore) {
    control::reset_world();
    defineEPMTask();
    int id = 0;
    ASSERT_EQ(METHOD_register_method("EPMTask", METHOD_INIT_PROPS_MESSAGE, &someone_elses_initialiser, nullptr, &id),
              0);
    control::reset_errors();

    const int result = EPMTask::initializeClass();
#if WF_RELEASE9
    // The earlier release fails the registration and tells the administrator.
    EXPECT_EQ(result, codes::kMethodAlreadyRegistered);
    EXPECT_EQ(control::internal_error_count(), 1);
    EXPECT_NE(control::system_log().find("Unable to register type properties for 'EPMTask' ZELK type"),
              std::string::npos);
#else
    EXPECT_EQ(result, 0);
    EXPECT_EQ(control::internal_error_count(), 0);
#endif
}

}  // namespace
