#pragma once
// Shared by the template tests: a fresh world with the template classes declared, and
// template records written straight through the store (name, parent, business type),
// the way stored data looks whoever wrote it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_schema.h"
#include "epm/include/epmtasktemplate.h"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libzelkcore/type.h"
#include "template_classes_support.h"

namespace epm_test {

inline int template_attr(const char* name) {
    int id = 0;
    EXPECT_EQ(POM_attr_id_of_attr(name, "EPMTaskTemplate", &id), 0) << name;
    return id;
}

// The stored "template_name" of a template; "<unreadable>" when it cannot be read.
inline std::string stored_template_name(tag_t tag) {
    char* name = nullptr;
    if (POM_ask_attr_string(tag, template_attr("template_name"), &name) != 0) return "<unreadable>";
    std::string value = name != nullptr ? name : "";
    SM_free(name);
    return value;
}

inline tag_t type_named(const char* name) {
    tag_t type = 0;
    EXPECT_TRUE(ZelkType::findType(name, nullptr, &type).ok());
    return type;
}

// A new template made by the class's factory; its record (name, parent, business type) is
// written by the store's by-id functions. Saved and unlocked unless `keepNew`.
inline EPMTaskTemplate* write_template(const char* name, tag_t parent, const char* type, bool keepNew) {
    CXPOM::Factory factory = CXPOM::factoryFor(POM_find_class("EPMTaskTemplate"));
    EXPECT_NE(factory, nullptr);
    if (factory == nullptr) return nullptr;
    POMObject* object = factory();
    EXPECT_TRUE(object->create().ok());
    (void)CXPOM::registerObject(object);
    const tag_t tag = object->tag();
    EXPECT_EQ(POM_set_attr_string(1, &tag, template_attr("template_name"), name), 0);
    EXPECT_EQ(POM_set_attr_tag(1, &tag, template_attr("parent_task_template"), parent), 0);
    if (type != nullptr) {
        EXPECT_EQ(POM_set_attr_tag(1, &tag, template_attr("object_type"), type_named(type)), 0);
    }
    if (!keepNew) {
        EXPECT_TRUE(object->save().ok());
        EXPECT_TRUE(object->unlock().ok());
    }
    return dynamic_cast<EPMTaskTemplate*>(object);
}

class TemplateTest : public ::testing::Test {
protected:
    void SetUp() override {
        epm_test::reset_world_with_template_classes();
        ASSERT_EQ(EPMTaskTemplate::initializeClass(), 0);
        platform::control::reset_errors();
    }

    // A new template made by the class's factory; its record is written by the store's
    // by-id functions. Saved and unlocked unless `keepNew`.
    static EPMTaskTemplate* writeTemplate(const char* name, tag_t parent = 0, const char* type = nullptr,
                                          bool keepNew = false) {
        return write_template(name, parent, type, keepNew);
    }

    // Whether the store holds the instance of `tag`.
    static bool exists(tag_t tag) {
        bool found = false;
        EXPECT_EQ(POM_instance_exists(tag, &found), 0);
        return found;
    }

    // Whether anyone holds the lock of `tag`.
    static bool lockedByAnyone(tag_t tag) {
        int locked = 0;
        EXPECT_EQ(POM_ask_instance_lock(tag, &locked), 0);
        return locked != 0;
    }

    // Names of the templates in a collection, in its order.
    static std::vector<std::string> names(const Collection& templates) {
        std::vector<std::string> out;
        for (int i = 0; i < templates.size(); ++i) {
            String name;
            EXPECT_TRUE(static_cast<EPMTaskTemplate*>(templates.at(i))->getName(name).ok());
            out.emplace_back(name.c_str());
        }
        return out;
    }
};

}  // namespace epm_test
