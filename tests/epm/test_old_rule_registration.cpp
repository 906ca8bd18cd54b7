// Registration of the legacy rule and rule-handler types in a fresh process: after a
// registration that fails the rule-handler class tries again and the rule class does
// not, and with methods kept in the database the later release hands the rule handler's
// method map over once instead.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "registration_fixture.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

bool told(const char* type) {
    const std::string text = "Unable to register type properties for '" + std::string(type) + "' ZELK type";
    return control::system_log().find(text) != std::string::npos;
}

TEST(LegacyRuleRegistration, OnlyTheRuleHandlerClassTriesAgain) {
    control::reset_world();
    for (const char* type : {"OLD_EPMBusinessRule", "OLD_EPMBRHandler"}) {
        int id = 0;
        ASSERT_EQ(METHOD_register_method(type, METHOD_INIT_PROPS_MESSAGE, &epm_test::someone_elses_initialiser,
                                         nullptr, &id),
                  0);
    }
    control::reset_errors();

    EXPECT_EQ(OLD_EPMBusinessRule::initializeClass(), codes::kMethodAlreadyRegistered);
    EXPECT_EQ(OLD_EPMBRHandler::initializeClass(), codes::kMethodAlreadyRegistered);
    EXPECT_EQ(control::internal_error_count(), 2);
    EXPECT_TRUE(told("OLD_EPMBusinessRule"));
    EXPECT_TRUE(told("OLD_EPMBRHandler"));

    control::set_methods_in_db(true);
    // The rule class counts as done: no second try, no report.
    EXPECT_EQ(OLD_EPMBusinessRule::initializeClass(), 0);
    const int again = OLD_EPMBRHandler::initializeClass();
#if WF_RELEASE9
    // No method maps in this release: the direct registration is tried, and refused, again.
    EXPECT_EQ(again, codes::kMethodAlreadyRegistered);
    EXPECT_EQ(control::internal_error_count(), 3);
    EXPECT_TRUE(control::method_map_entries().empty());
#else
    EXPECT_EQ(again, 0);
    EXPECT_EQ(control::internal_error_count(), 2);
    EXPECT_EQ(OLD_EPMBRHandler::initializeClass(), 0);
    const std::vector<control::MethodMapEntry> entries = control::method_map_entries();
    ASSERT_EQ(entries.size(), 1u) << "the rule handler's map, handed over once";
    EXPECT_EQ(entries[0].className, "OLD_EPMBRHandler");
    EXPECT_EQ(entries[0].message, "ZELKTYPE_init_intl_props");
    EXPECT_EQ(entries[0].label, "OLD_EPMBRHandler::initBRHandlerProps");
#endif
}

}  // namespace
