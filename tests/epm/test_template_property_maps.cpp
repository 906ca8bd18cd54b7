// The template's property-method map, in a fresh process: handed over only when methods
// live in the database, and then once per process, however often and for however many
// types the property initialiser runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "template_fixture.h"
#include "template_classes_support.h"

namespace {

namespace control = platform::control;

// The property-method entries of the template class handed over in this world.
std::vector<std::string> property_entries() {
    std::vector<std::string> out;
    for (const control::MethodMapEntry& entry : control::method_map_entries())
        if (entry.className == "EPMTaskTemplate" && !entry.property.empty())
            out.push_back(entry.property + " " + entry.message);
    return out;
}

void open_world(bool methodsInDb) {
    epm_test::reset_world_with_template_classes();
    control::set_methods_in_db(methodsInDb);
    ASSERT_EQ(EPMTaskTemplate::initializeClass(), 0);
    // The class's initialiser runs for the class and again for each subtype.
    for (const char* type : {"EPMTaskTemplate", "EPMReviewTaskTemplate", "EPMSelectSignoffTaskTemplate"})
        ASSERT_EQ(control::init_type(type), 0) << type;
}

TEST(TemplatePropertyMaps, HandedOverOncePerProcess) {
    open_world(false);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(property_entries().empty());

    open_world(true);
    if (HasFatalFailure()) return;
#if WF_RELEASE9
    // The earlier release has no maps.
    EXPECT_TRUE(property_entries().empty());
#else
    EXPECT_EQ(property_entries(), (std::vector<std::string>{
                                      "template_classification PROP_ask_value_int",
                                      "template_classification PROP_set_value_int",
                                      "icon_key PROP_ask_value_string",
                                      "icon_key PROP_set_value_string",
                                      "assignment_lists PROP_ask_value_tags",
                                  }));
    // A later world uses what was handed over.
    open_world(true);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(property_entries().empty());
#endif
}

}  // namespace
