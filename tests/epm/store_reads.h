#pragma once
// Plain reads of what the store holds, as the test's own session sees it.

#include <gtest/gtest.h>

#include <string>

#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"

namespace epm_test {

// How many stored instances there are of exactly that class (its subclasses left out).
inline int instance_count(const char* cls) {
    int classId = 0;
    EXPECT_EQ(POM_class_id_of_class(cls, &classId), 0) << cls;
    int n = 0;
    tag_t* tags = nullptr;
    EXPECT_EQ(POM_instances_of_class(classId, 0, &n, &tags), 0) << cls;
    SM_free(tags);
    return n;
}

// The tag's text form; "" when it has none.
inline std::string uid_of(tag_t tag) {
    char* text = nullptr;
    EXPECT_EQ(POM_tag_to_string(tag, &text), 0);
    std::string out = text != nullptr ? text : "";
    SM_free(text);
    return out;
}

}  // namespace epm_test
