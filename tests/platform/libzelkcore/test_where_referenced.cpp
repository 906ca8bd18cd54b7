// The C forms over a workspace object's where-referenced walk and its modification date.

#include "platform/libzelkcore/workspace_wsom.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/libbaseclasses/date.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/folder.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/workspace_fixture.h"

namespace {

// Adds nothing to the fixture but a suite name. The name must stay out of other files, since the
// filter by file in support_main.cpp refuses a suite defined in two.
class WhereReferencedTest : public WorkspaceFixture {};

// inner <- middle <- outer: each folder holds the one before it.
TEST_F(WhereReferencedTest, ReferrersLevelByLevel) {
    auto* inner = make<Folder>("inner", true);
    auto* middle = make<Folder>("middle", true);
    auto* outer = make<Folder>("outer", true);
    ASSERT_EQ(middle->insert(inner->tag(), 0, Folder::kEnd), 0);
    ASSERT_EQ(outer->insert(middle->tag(), 0, Folder::kEnd), 0);
    // The inserts are saved before the walks, so every case below sees the same chain.
    ASSERT_TRUE(middle->save().ok());
    ASSERT_TRUE(outer->save().ok());
    // levelOf and referrers run in parallel: with 2 levels from inner, middle is at level 1 and
    // outer at level 2. A limit of -1 gives that same full chain.
    const struct {
        tag_t object;
        int levels;
        std::vector<int> levelOf;
        std::vector<tag_t> referrers;
    } cases[] = {
        {inner->tag(), 1, {1}, {middle->tag()}},
        {inner->tag(), 2, {1, 2}, {middle->tag(), outer->tag()}},
        {inner->tag(), -1, {1, 2}, {middle->tag(), outer->tag()}},
        {outer->tag(), -1, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        // Starts at -1 so that the case without referrers also proves the call wrote its 0.
        int count = -1;
        int* levels = nullptr;
        tag_t* referrers = nullptr;
        char** relations = nullptr;
        ASSERT_EQ(WSOM_where_referenced(c.object, c.levels, &count, &levels, &referrers, &relations), 0);
        // An ASSERT, because the vectors below read count elements from each array; a wrong count
        // would run past their ends.
        ASSERT_EQ(count, static_cast<int>(c.referrers.size()));
        EXPECT_EQ(std::vector<int>(levels, levels + count), c.levelOf);
        EXPECT_EQ(std::vector<tag_t>(referrers, referrers + count), c.referrers);
        for (int i = 0; i < count; ++i) EXPECT_STREQ(relations[i], "");
        if (count == 0) {
            EXPECT_TRUE(levels == nullptr && referrers == nullptr && relations == nullptr);
        }
        SM_free(levels);
        SM_free(referrers);
        SM_free(relations);
    }
    int count = 0;
    int* levels = nullptr;
    tag_t* referrers = nullptr;
    char** relations = nullptr;
    // Tag 0 names no object: the call reports a failure and the count stays 0.
    EXPECT_NE(WSOM_where_referenced(0, 1, &count, &levels, &referrers, &relations), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(WhereReferencedTest, TheModificationDateIsTheLastSave) {
    platform::control::fix_clock(1700000000);
    auto* folder = make<Folder>("folder", true);
    // The second save comes 500 seconds after the one in make, so a creation date returned by
    // mistake would not match.
    platform::control::fix_clock(1700000500);
    ASSERT_TRUE(folder->setName("renamed").ok());
    ASSERT_TRUE(folder->save().ok());
    date_s modified{};
    ASSERT_EQ(AOM_ask_modified_date(folder->tag(), &modified), 0);
    EXPECT_EQ(modified, platform::dates::from_seconds(1700000500));
    // A failed call leaves the caller's date as the earlier call set it.
    EXPECT_NE(AOM_ask_modified_date(0, &modified), 0);
    EXPECT_EQ(modified, platform::dates::from_seconds(1700000500));
}

}  // namespace
