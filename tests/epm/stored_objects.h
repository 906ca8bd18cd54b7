#pragma once
// Stored objects written straight through the store, the way data looks whoever wrote
// it, for the classes whose engine units are not built yet (processes, alias lists,
// resource pools) and for plain stand-ins.

#include <gtest/gtest.h>

#include <initializer_list>

#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"

namespace epm_test {

// One attribute value of a stored instance: a text, or a tag (0: left unset).
struct StoredValue {
    const char* attr;
    const char* text = nullptr;
    tag_t tag = 0;
};

// A saved instance of the class holding the given values.
inline tag_t stored_instance(const char* cls, std::initializer_list<StoredValue> values = {}) {
    int classId = 0;
    tag_t object = 0;
    EXPECT_EQ(POM_class_id_of_class(cls, &classId), 0) << cls;
    EXPECT_EQ(POM_create_instance(classId, &object), 0) << cls;
    for (const StoredValue& v : values) {
        if (v.text == nullptr && v.tag == 0) continue;
        int attr = 0;
        EXPECT_EQ(POM_attr_id_of_attr(v.attr, cls, &attr), 0) << cls << "." << v.attr;
        if (v.text != nullptr) {
            EXPECT_EQ(POM_set_attr_string(1, &object, attr, v.text), 0) << v.attr;
        }
        if (v.tag != 0) {
            EXPECT_EQ(POM_set_attr_tag(1, &object, attr, v.tag), 0) << v.attr;
        }
    }
    EXPECT_EQ(POM_save_instances(1, &object, 0), 0) << cls;
    return object;
}

// The alias-list class as the inbox subsystem declares it.
inline void declare_alias_list_class() {
    POMClass* cls = definePOMClass("ZelkAliasList", "POM_application_object", 0, "VELORATEV200");
    ASSERT_NE(cls, nullptr);
    ASSERT_NE(definePOMString("alName", cls, 32, 0), nullptr);
    ASSERT_NE(definePOMStringList("listOfMembers", cls, 240, 0), nullptr);
    ASSERT_TRUE(savePOMClass(cls).ok());
}

inline tag_t stored_alias_list(const char* name) { return stored_instance("ZelkAliasList", {{"alName", name}}); }

// The stored pool of a group and role (0: not set).
inline tag_t stored_pool(tag_t group, tag_t role) {
    return stored_instance("ResourcePool", {{"group", nullptr, group}, {"role", nullptr, role}});
}

}  // namespace epm_test
