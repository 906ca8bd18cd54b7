#pragma once
// Shared by the class-registration tests, each in a process of its own: a fresh world in
// which something else has already registered a property initialiser for the class's
// type before the class registers.

#include <gtest/gtest.h>

#include <string>

#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libmodeler/method.h"

namespace epm_test {

inline int someone_elses_initialiser(METHOD_message_s*, va_list) { return 0; }

// Declares the class with `define`, registers someone else's initialiser for `type`,
// then the class with `initializeClass`.
inline void expect_registration_after_foreign_initialiser(const char* type, void (*define)(),
                                                          int (*initializeClass)()) {
    namespace control = platform::control;
    control::reset_world();
    define();
    int id = 0;
    ASSERT_EQ(METHOD_register_method(type, METHOD_INIT_PROPS_MESSAGE, &someone_elses_initialiser, nullptr, &id), 0);
    control::reset_errors();

    const int result = initializeClass();
#if WF_RELEASE9
    // The earlier release fails the registration and tells the administrator.
    EXPECT_EQ(result, platform::codes::kMethodAlreadyRegistered);
    EXPECT_EQ(control::internal_error_count(), 1);
    const std::string told = "Unable to register type properties for '" + std::string(type) + "' ZELK type";
    EXPECT_NE(control::system_log().find(told), std::string::npos);
#else
    EXPECT_EQ(result, 0);
    EXPECT_EQ(control::internal_error_count(), 0);
#endif
}

}  // namespace epm_test
