#pragma once
// A fresh world with a small test class, "Gizmo" (a workspace object with a few stored
// attributes of each kind), and a helper that makes saved gizmos of a given type.

#include <gtest/gtest.h>

#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"

class ObjectServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::control::reset_world();
        define_gizmo();
        ERROR_store_clear();
    }
    void TearDown() override { platform::control::clear_faults(); }

    // Declares the test class in the open world (a world opened in a test needs it too).
    static void define_gizmo() {
        POMClass* c = definePOMClass("Gizmo", "WorkspaceObject", 0, "TEST");
        ASSERT_NE(c, nullptr);
        definePOMInteger("count", c, 0);
        definePOMLogical("flag", c, 0);
        definePOMDate("due", c, 0);
        definePOMString("label", c, 8, 0);
        definePOMTagList("parts", c, 2010, 0, 0);
        definePOMStringList("notes", c, 16, 0);
    }

    // A saved, unlocked gizmo named `name`, of the business type `type` when one is given.
    static tag_t gizmo(const char* name, const char* type = nullptr) {
        int cls = 0, nameAttr = 0, typeAttr = 0;
        tag_t t = 0;
        EXPECT_EQ(POM_class_id_of_class("Gizmo", &cls), 0);
        EXPECT_EQ(POM_create_instance(cls, &t), 0);
        EXPECT_EQ(POM_attr_id_of_attr("object_name", "WorkspaceObject", &nameAttr), 0);
        EXPECT_EQ(POM_set_attr_string(1, &t, nameAttr, name), 0);
        if (type) {
            EXPECT_EQ(POM_attr_id_of_attr("object_type", "WorkspaceObject", &typeAttr), 0);
            EXPECT_EQ(POM_set_attr_string(1, &t, typeAttr, type), 0);
        }
        EXPECT_EQ(POM_save_instances(1, &t, 0), 0);
        return t;
    }

    static int top_code() { return ERROR_store_ask_last_ifail(); }
};
