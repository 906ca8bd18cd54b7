#pragma once
// Reads what the store holds as another login session sees it, so that unsaved changes
// of the test's own session stay out of sight. The test's session is current again
// afterwards.

#include <gtest/gtest.h>

#include <vector>

#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"

namespace epm_test {

template <class Read>
auto as_reader(Read&& read) {
    const int mine = platform::control::current_session();
    const int reader = platform::control::start_session("reader");
    auto result = read();
    EXPECT_TRUE(platform::control::switch_session(mine));
    EXPECT_TRUE(platform::control::end_session(reader));
    return result;
}

// A tag-list attribute as stored.
inline std::vector<tag_t> stored_tags(tag_t object, const char* cls, const char* attr) {
    int attribute = 0;
    EXPECT_EQ(POM_attr_id_of_attr(attr, cls, &attribute), 0) << cls << "." << attr;
    return as_reader([&] {
        int n = 0;
        tag_t* tags = nullptr;
        EXPECT_EQ(POM_ask_attr_tags(object, attribute, &n, &tags), 0);
        std::vector<tag_t> out(tags, tags + n);
        SM_free(tags);
        return out;
    });
}

}  // namespace epm_test
