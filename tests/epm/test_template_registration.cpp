// Registration of the template class with its property initialisers, in a fresh
// process: the initialisers of "EPMTaskTemplate" and of its two signoff types, one of
// which a start-up path registered before.

#include <gtest/gtest.h>

#include <vector>

#include "platform/codes.h"
#include "template_fixture.h"
#include "template_classes_support.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

int unrelated_initialiser(METHOD_message_s*, va_list) { return 0; }

bool initialiser_registered(const char* typeName) {
    int id = 0;
    const int code = METHOD_register_method(typeName, METHOD_INIT_PROPS_MESSAGE, &unrelated_initialiser, nullptr, &id);
    control::reset_errors();
    return code == codes::kMethodAlreadyRegistered;
}

TEST(TemplateRegistration, InitialisersOfTheClassAndItsSignoffTypes) {
    epm_test::reset_world_with_template_classes();
#if !WF_RELEASE9
    control::set_methods_in_db(true);
#endif
    int id = 0;
    ASSERT_EQ(METHOD_register_method("EPMPerformSignoffTaskTemplate", METHOD_INIT_PROPS_MESSAGE,
                                     &unrelated_initialiser, nullptr, &id),
              0);
    constexpr int kCallersOwn = 4242;
    (void)ERROR_store(ERROR_SEVERITY_WARNING, kCallersOwn);

    // Registered before counts as success in the later release; the earlier one reports
    // it, leaves it on the stack and goes on, and its last registration decides.
    EXPECT_EQ(EPMTaskTemplate::initializeClass(), 0);
#if WF_RELEASE9
    EXPECT_EQ(control::error_codes(), (std::vector<int>{kCallersOwn, codes::kMethodAlreadyRegistered}));
    EXPECT_EQ(control::internal_error_count(), 1);
#else
    EXPECT_EQ(control::error_codes(), std::vector<int>{kCallersOwn});
    EXPECT_EQ(control::internal_error_count(), 0);
#endif
    EXPECT_EQ(EPMTaskTemplate::initializeClass(), 0);

    for (const char* type : {"EPMTaskTemplate", "EPMSelectSignoffTaskTemplate", "EPMPerformSignoffTaskTemplate"})
        EXPECT_TRUE(initialiser_registered(type)) << type;

#if !WF_RELEASE9
    // Through the method map, once.
    std::vector<control::MethodMapEntry> handed;
    for (const control::MethodMapEntry& entry : control::method_map_entries())
        if (entry.className == "EPMTaskTemplate") handed.push_back(entry);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].message, METHOD_INIT_PROPS_MESSAGE);
    EXPECT_EQ(handed[0].label, "EPMTaskTemplate::c_initProps");
#endif

    // The initialisers run for the types, their subtypes included.
    for (const char* type : {"EPMTaskTemplate", "EPMReviewTaskTemplate", "EPMSelectSignoffTaskTemplate"})
        EXPECT_EQ(control::init_type(type), 0) << type;
}

}  // namespace
