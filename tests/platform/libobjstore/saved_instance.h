#pragma once
// A plain saved instance of a class, for tests that need an object of that class to stand
// for one and nothing in it.

#include <gtest/gtest.h>

#include "platform/libobjstore/objstore.h"

inline tag_t saved_instance(const char* cls) {
    int id = 0;
    tag_t tag = 0;
    EXPECT_EQ(POM_class_id_of_class(cls, &id), 0) << cls;
    EXPECT_EQ(POM_create_instance(id, &tag), 0) << cls;
    EXPECT_EQ(POM_save_instances(1, &tag, 0), 0) << cls;
    return tag;
}
