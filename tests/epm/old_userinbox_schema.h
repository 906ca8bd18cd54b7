#pragma once
// Shared by the tests of the legacy user inbox: the library declares no schema for its
// stored class, so the tests give the database one, as an older release left it.

#include <gtest/gtest.h>

#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"

namespace epm_test {

inline void declare_user_in_box_class() {
    POMClass* cls = definePOMClass("UserInBox", "POM_object", 0, "VELORATEV200");
    ASSERT_NE(cls, nullptr);
    ASSERT_NE(definePOMTag("inbox_user", cls, POM_untyped_reference, 0, 0), nullptr);
    ASSERT_NE(definePOMTag("inbox_delegate", cls, POM_untyped_reference, 0, 0), nullptr);
    ASSERT_NE(definePOMDate("start_date", cls, 0), nullptr);
    ASSERT_NE(definePOMDate("end_date", cls, 0), nullptr);
    ASSERT_NE(definePOMTagList("inbox_resourcepools", cls, POM_untyped_reference, 0, 0), nullptr);
    ASSERT_TRUE(savePOMClass(cls).ok());
}

}  // namespace epm_test
