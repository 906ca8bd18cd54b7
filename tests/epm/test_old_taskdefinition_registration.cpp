// Registration of the runtime types of legacy task definitions in a fresh process: types
// that cannot be made are reported and passed over, with methods kept in the database
// the later release hands the task definition's method map over instead of registering
// its initialiser, and a second call does nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/old_epmtaskdefinition.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libzelkcore/type.h"
#include "registration_fixture.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

constexpr int kInjected = 990109;

// Whether a type-init method is registered for the type name: registering another one
// is refused when there is.
bool has_init_method(const char* type) {
    int id = 0;
    return METHOD_register_method(type, METHOD_INIT_PROPS_MESSAGE, &epm_test::someone_elses_initialiser, nullptr,
                                  &id) == codes::kMethodAlreadyRegistered;
}

TEST(LegacyTaskDefinitionRegistration, FailedTypesArePassedOverAndNotTriedAgain) {
    control::reset_world();
    control::set_methods_in_db(true);
    // The first three types made fail to be stored.
    control::fail_next_calls("save", 3, kInjected);
    EXPECT_EQ(EPMTaskDefinition::initializeClass(), 0);
    control::clear_faults();

    EXPECT_EQ(control::internal_error_count(), 3);
    for (const char* type : {"EPMTaskDefinition", "EPMPerformSignoffTaskDefinition", "EPMSelectSignoffTaskDefinition"})
        EXPECT_NE(control::system_log().find("Unable to create " + std::string(type) + " ZELK type"),
                  std::string::npos)
            << type;
    EXPECT_EQ(EPMTaskDefinition::taskDefinitionTypeTag, tag_t{0});
    EXPECT_EQ(EPMTaskDefinition::performSignoffTaskDefinitionTypeTag, tag_t{0});
    EXPECT_EQ(EPMTaskDefinition::selectSignoffTaskDefinitionTypeTag, tag_t{0});
    EXPECT_NE(EPMTaskDefinition::processDefinitionTypeTag, tag_t{0});
    EXPECT_NE(EPMTaskDefinition::doTaskDefinitionTypeTag, tag_t{0});

#if WF_RELEASE9
    EXPECT_TRUE(control::method_map_entries().empty());
    EXPECT_TRUE(has_init_method("EPMTaskDefinition"));
#else
    const std::vector<control::MethodMapEntry> entries = control::method_map_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].className, "EPMTaskDefinition");
    EXPECT_EQ(entries[0].message, "ZELKTYPE_init_intl_props");
    EXPECT_EQ(entries[0].label, "EPMTaskDefinition::initProps");
#endif
    for (const char* type : {"EPMPerformSignoffTaskDefinition", "EPMSelectSignoffTaskDefinition", "EPMDoTaskDefinition"})
        EXPECT_TRUE(has_init_method(type)) << type;
    EXPECT_FALSE(has_init_method("ProcessDefinition")) << "no initialiser of its own";

    // A type that was never made matches no definition: a plain node is no signoff task,
    // whatever type number it is given.
    EPMTaskDefinition node(0, "a task", "", 1);
    EXPECT_EQ(node.askType(), tag_t{0});
    for (int number : {1, 2, 3}) {
        node.setTaskDefinitionTypeTag(number);
        EXPECT_FALSE(node.isSelectSignoffTask()) << number;
        EXPECT_FALSE(node.isPerformSignoffTask()) << number;
    }

    // Done, also after a failure: the second call touches nothing.
    control::reset_errors();
    EXPECT_EQ(EPMTaskDefinition::initializeClass(), 0);
    EXPECT_EQ(control::internal_error_count(), 0);
    tag_t type = 99;
    EXPECT_EQ(ZELKTYPE_find_type("EPMTaskDefinition", "EPMTaskDefinition", &type), 0);
    EXPECT_EQ(type, tag_t{0});
#if WF_RELEASE9
    EXPECT_TRUE(control::method_map_entries().empty());
#else
    EXPECT_EQ(control::method_map_entries().size(), 1u);
#endif
}

}  // namespace
