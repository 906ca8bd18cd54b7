// Method maps of the action class, in a fresh process: with methods kept in the database
// the class hands its maps over once, however often its types are set up. The runtime
// row "tasktemplate" is never in the property-method map.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_schema.h"
#include "epm/include/epmaction.h"
#include "platform/control/control.h"
#include "template_classes_support.h"

namespace {

namespace control = platform::control;

TEST(ActionMethodMaps, HandedOverOnceInTheLaterRelease) {
    epm_test::reset_world_with_template_classes();
    control::set_methods_in_db(true);
    ASSERT_EQ(EPMAction::initializeClass(), 0);
    ASSERT_EQ(EPMAction::initializeClass(), 0);
    ASSERT_EQ(control::init_type("EPMAction"), 0);
    ASSERT_EQ(control::create_type("SiteAction", "EPMAction", nullptr), 0);
    ASSERT_EQ(control::init_type("SiteAction"), 0);

    using Entry = std::vector<std::string>;  // class, message, property or label
    std::vector<Entry> entries;
    for (const auto& e : control::method_map_entries())
        entries.push_back({e.className, e.message, e.property.empty() ? e.label : e.property});
#if WF_RELEASE9
    EXPECT_TRUE(entries.empty());
#else
    const std::vector<Entry> expected = {
        {"EPMAction", "ZELKTYPE_init_intl_props", "EPMAction::initProps"},
        {"EPMAction", "PROP_ask_value_int", "action_type"},
        {"EPMAction", "PROP_set_value_int", "action_type"},
        {"EPMAction", "PROP_ask_value_tags", "action_handlers"},
        {"EPMAction", "PROP_set_value_tags", "action_handlers"},
        {"EPMAction", "PROP_ask_value_tags", "rules"},
        {"EPMAction", "PROP_set_value_tags", "rules"},
    };
    EXPECT_EQ(entries, expected);
    EXPECT_TRUE(*EPMAction::IsTypePropMessageMapInitialized());
#endif
}

}  // namespace
