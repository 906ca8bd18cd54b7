// Method maps of the two handler classes, in a fresh process: with methods kept in the
// database, each class hands its maps over once, however often its types are set up.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handler_fixture.h"

namespace {

namespace control = platform::control;

#if !WF_RELEASE9
TEST(HandlerMethodMaps, HandedOverOnce) {
    control::reset_world();
    defineEPMHandler();
    defineEPMBRHandler();
    control::set_methods_in_db(true);
    ASSERT_EQ(EPMHandler::initializeClass(), 0);
    ASSERT_EQ(EPMBRHandler::initializeClass(), 0);
    ASSERT_EQ(EPMHandler::initializeClass(), 0);
    ASSERT_EQ(control::init_type("EPMHandler"), 0);
    ASSERT_EQ(control::init_type("EPMBRHandler"), 0);
    ASSERT_EQ(control::create_type("SiteRuleHandler", "EPMBRHandler", nullptr), 0);
    ASSERT_EQ(control::init_type("SiteRuleHandler"), 0);

    using Entry = std::vector<std::string>;  // class, message, property or label
    std::vector<Entry> entries;
    for (const auto& e : control::method_map_entries())
        entries.push_back({e.className, e.message, e.property.empty() ? e.label : e.property});
    const std::vector<Entry> expected = {
        {"EPMHandler", "ZELKTYPE_init_intl_props", "EPMHandler::initProps"},
        {"EPMBRHandler", "ZELKTYPE_init_intl_props", "EPMBRHandler::initProps"},
        {"EPMHandler", "PROP_ask_value_string", "handler_name"},
        {"EPMHandler", "PROP_set_value_string", "handler_name"},
        {"EPMHandler", "PROP_ask_value_int", "number_of_arguments"},
        {"EPMHandler", "PROP_set_value_int", "number_of_arguments"},
        {"EPMBRHandler", "PROP_ask_value_int", "override"},
        {"EPMBRHandler", "PROP_set_value_int", "override"},
        {"EPMBRHandler", "PROP_ask_value_int", "negated"},
        {"EPMBRHandler", "PROP_set_value_int", "negated"},
    };
    EXPECT_EQ(entries, expected);
    EXPECT_TRUE(*EPMHandler::IsTypePropMessageMapInitialized());
    EXPECT_TRUE(*EPMBRHandler::IsTypePropMessageMapInitialized());
}
#endif

}  // namespace
