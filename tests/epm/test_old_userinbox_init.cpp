// Setting up the legacy user inbox class in a fresh process: a database without the
// class, a definition that cannot be restored, a factory registered before, and the
// property table and maps the class hands over once it is set up.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/old_userinbox.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/control/types.h"
#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libzelkcore/type.h"
#include "old_userinbox_schema.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

// What a new instance of the stored class is made as.
bool made_through_the_class() {
    int classId = 0;
    tag_t tag = 0;
    POMObject* object = nullptr;
    if (POM_class_id_of_class("UserInBox", &classId) != 0 || POM_create_instance(classId, &tag) != 0) return false;
    if (!Tag(tag).object(&object).ok()) return false;
    const bool ours = dynamic_cast<OLD_UserInBox*>(object) != nullptr;
    (void)object->unload();
    return ours;
}

std::vector<std::string> property_names(const char* typeName) {
    tag_t type = 0;
    std::vector<PropertyDescriptor*> descriptors;
    std::vector<std::string> names;
    if (!ZelkType::findType(typeName, nullptr, &type).ok() || !ZelkType::describe(type, descriptors).ok()) return names;
    for (PropertyDescriptor* d : descriptors) names.emplace_back(d->name());
    return names;
}

bool has(const std::vector<std::string>& names, const char* name) {
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

// The steps share the class's process-wide state, so they run in this order, in one test.
TEST(OldUserInBoxStartUp, WithoutTheClassThenUnrestorableThenRegisteredBefore) {
    control::reset_world();
    control::reset_errors();

    // No "UserInBox" in the database: success, and nothing registered.
#if !WF_RELEASE9
    control::set_methods_in_db(true);
#endif
    EXPECT_EQ(OLD_UserInBox::initializeClass(), 0);
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_EQ(OLD_UserInBox::pomClassDefinition, nullptr);
#if !WF_RELEASE9
    EXPECT_TRUE(control::method_map_entries().empty());
#endif

    // Declared, but its definition cannot be restored: 26003 in either method mode, and a
    // start-up stops there.
    epm_test::declare_user_in_box_class();
    ASSERT_FALSE(HasFatalFailure());
    for (const bool methodsInDb : {false, true}) {
        SCOPED_TRACE(methodsInDb ? "methods in the database" : "methods registered");
#if !WF_RELEASE9
        control::set_methods_in_db(methodsInDb);
#endif
        control::reset_errors();
        control::fail_next_calls("restore_definition", 1, codes::kUndefinedClass);
        EXPECT_EQ(OLD_UserInBox::initializeClass(), codes::kClassCannotInit);
        ASSERT_FALSE(control::error_codes().empty());
        EXPECT_EQ(control::error_codes().back(), codes::kClassCannotInit);
        EXPECT_EQ(OLD_UserInBox::pomClassDefinition, nullptr);
    }
    control::clear_faults();

    // The factory is registered by now: that counts as success, and the set-up completes.
    control::reset_errors();
    EXPECT_EQ(OLD_UserInBox::initializeClass(), 0);
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_NE(OLD_UserInBox::pomClassDefinition, nullptr);
    EXPECT_TRUE(made_through_the_class());
    EXPECT_EQ(OLD_UserInBox::initializeClass(), 0);

#if !WF_RELEASE9
    // Methods in the database: the type-init method goes over as a map entry, and the
    // property methods with the type's first use.
    const std::vector<control::MethodMapEntry> methods = control::method_map_entries();
    ASSERT_EQ(methods.size(), 1u);
    EXPECT_EQ(methods[0].className, "UserInBox");
    EXPECT_EQ(methods[0].message, "ZELKTYPE_init_intl_props");
    EXPECT_EQ(methods[0].label, "OLD_UserInBox::initProps");
    ASSERT_EQ(control::init_type("UserInBox"), 0);
    std::vector<std::string> handedOver;
    for (const control::MethodMapEntry& e : control::method_map_entries())
        if (!e.property.empty()) handedOver.push_back(e.message + " " + e.property);
    EXPECT_EQ(handedOver, (std::vector<std::string>{
                              "PROP_ask_value_tag inbox_user", "PROP_ask_value_tags inbox_resourcepools",
                              "PROP_set_value_tags inbox_resourcepools", "PROP_ask_value_date start_date",
                              "PROP_set_value_date start_date", "PROP_ask_value_date end_date",
                              "PROP_set_value_date end_date", "PROP_ask_value_tag inbox_delegate",
                              "PROP_set_value_tag inbox_delegate"}));
#else
    ASSERT_EQ(control::init_type("UserInBox"), 0);
#endif
    const std::vector<std::string> names = property_names("UserInBox");
    for (const char* row : {"object_string", "is_out_of_office", "inbox_user", "inbox_resourcepools", "start_date",
                            "end_date", "inbox_delegate"})
        EXPECT_TRUE(has(names, row)) << row;
}

}  // namespace
