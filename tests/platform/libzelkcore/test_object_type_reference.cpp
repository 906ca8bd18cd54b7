// The business type of an object whose class keeps it as a reference to the type.

#include <gtest/gtest.h>

#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libzelkcore/type.h"

namespace {

// An object's type comes from its object_type reference when that is set, and from its class's own
// type otherwise. The attribute is added to the class before the class is saved and before any
// instance exists.
TEST(ObjectTypeReference, StoredReferenceNamesTheTypeAndTheClassStandsInWithoutOne) {
    platform::control::reset_world();
    POMClass* c = definePOMClass("Routed", "POM_application_object", 0, "TEST");
    ASSERT_NE(c, nullptr);
    ASSERT_NE(definePOMTag("object_type", c, 2010, 0, 0), nullptr);
    ASSERT_TRUE(savePOMClass(c).ok());
    tag_t kind = 0, classType = 0;
    ASSERT_EQ(ZELKTYPE_create("RoutedKind", "Routed", &kind), 0);
    // Two types now belong to the class Routed: RoutedKind, made above, and the one that answers
    // to the class's own name.
    ASSERT_EQ(ZELKTYPE_ask_type("Routed", &classType), 0);

    int classId = 0, typeAttr = 0;
    ASSERT_EQ(POM_class_id_of_class("Routed", &classId), 0);
    ASSERT_EQ(POM_attr_id_of_attr("object_type", "Routed", &typeAttr), 0);
    tag_t typed = 0, plain = 0;
    ASSERT_EQ(POM_create_instance(classId, &typed), 0);
    ASSERT_EQ(POM_create_instance(classId, &plain), 0);
    // Only one object gets the reference. The other keeps it unset, so the loop expects RoutedKind
    // for the first and the class's type for the second.
    ASSERT_EQ(POM_set_attr_tag(1, &typed, typeAttr, kind), 0);

    for (auto [object, expected] : {std::pair{typed, kind}, std::pair{plain, classType}}) {
        tag_t type = 0;
        ASSERT_EQ(ZELKTYPE_ask_object_type(object, &type), 0);
        EXPECT_EQ(type, expected);
    }
}

}  // namespace
