// The customisation library's growth of a counted tag list.

#include "platform/libcustomhooks/tag_lists.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libsysbase/sm.h"

namespace {

namespace control = platform::control;

TEST(TagListsTest, AppendsEveryTagAndGrowsInSteps) {
    control::reset_world();
    int count = 0;
    tag_t* tags = nullptr;
    for (tag_t tag = 1; tag <= 20; ++tag) ASSERT_EQ(EPM__add_to_tag_list(&count, &tags, tag), 0);
    ASSERT_EQ(EPM__add_to_tag_list(&count, &tags, 5), 0);
    EXPECT_EQ(count, 21);
    EXPECT_EQ(tags[20], tag_t{5}) << "a tag already there is appended again";
    EXPECT_EQ(SM_block_size(tags), 32 * sizeof(tag_t));

    // A list full to its last slot that cannot grow stays as it was.
    for (tag_t tag = 22; tag <= 32; ++tag) ASSERT_EQ(EPM__add_to_tag_list(&count, &tags, tag), 0);
    const std::vector<tag_t> before(tags, tags + count);
    control::fail_nth_allocation(1);
    EXPECT_EQ(EPM__add_to_tag_list(&count, &tags, 99), platform::codes::kNoMemory);
    EXPECT_EQ(std::vector<tag_t>(tags, tags + count), before);
    SM_free(tags);
    control::clear_faults();
}

}  // namespace
