/*
 * Checks how TagList edits, searches and exports its tags. The edit cases come from a table: each
 * applies one function to a fresh six-tag list and compares the whole remaining sequence, so order
 * and repeated tags both count. The last test counts live SM blocks around list() to show who owns
 * the array it hands out.
 */
#include "platform/libstoreclasses/taglist.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/control/control.h"
#include "platform/libsysbase/sm.h"

namespace {

std::vector<tag_t> tags_of(const TagList& list) { return list.tags(); }

TEST(TagListTest, EditsKeepOrderAndTheDocumentedOccurrences) {
    const tag_t start[] = {5, 3, 5, 7, 3, 9};
    struct Case {
        const char* what;
        void (*edit)(TagList&);
        std::vector<tag_t> expected;
    };
    const Case cases[] = {
        {"removeDuplicates keeps the first of each", [](TagList& l) { l.removeDuplicates(); }, {5, 3, 7, 9}},
        {"remove takes every occurrence", [](TagList& l) { l.remove(5); }, {3, 7, 3, 9}},
        {"remove of an absent tag changes nothing", [](TagList& l) { l.remove(4); }, {5, 3, 5, 7, 3, 9}},
        {"remove of a list", [](TagList& l) { l.remove(TagList(2, std::vector<tag_t>{3, 9}.data())); }, {5, 5, 7}},
        {"intersect keeps this list's order",
         [](TagList& l) { l.intersect(TagList(3, std::vector<tag_t>{9, 5, 4}.data())); },
         {5, 5, 9}},
        {"append of a list goes at the end",
         [](TagList& l) { l.append(TagList(2, std::vector<tag_t>{1, 5}.data())); },
         {5, 3, 5, 7, 3, 9, 1, 5}},
        {"clear", [](TagList& l) { l.clear(); }, {}},
    };
    for (const Case& c : cases) {
        // Edits change the list in place, so each case needs its own. The 6 must match the length
        // of start.
        TagList list(6, start);
        c.edit(list);
        EXPECT_EQ(tags_of(list), c.expected) << c.what;
    }
}

TEST(TagListTest, QueriesFindTheFirstOccurrenceAndMissSafely) {
    const tag_t start[] = {5, 3, 5};
    const TagList list(3, start);
    EXPECT_EQ(list.index(5), 0);
    EXPECT_EQ(list.index(3), 1);
    EXPECT_EQ(list.index(8), -1);
    EXPECT_TRUE(list.contains(3));
    EXPECT_FALSE(list.contains(8));
    EXPECT_EQ(list.at(2), 5u);
    // Three tags fill positions 0 to 2. Positions 3 and -1 lie just past either end and give 0.
    EXPECT_EQ(list.at(3), 0u);
    EXPECT_EQ(list.at(-1), 0u);
}

// list() hands the caller a block of its own: changing or dropping the list afterwards
// must not touch it, and one SM_free gives it back.
TEST(TagListTest, ListIsANewBlockOfTheCaller) {
    platform::control::reset_world();
    // Read after the reset, so that the counts below compare with a settled state.
    const long before = platform::control::live_blocks();
    tag_t* copy = nullptr;
    int n = -1;
    {
        const tag_t start[] = {4, 2};
        TagList list(2, start);
        ASSERT_EQ(list.list(&n, &copy), status_t::OK);
        list.clear();
    }
    ASSERT_EQ(n, 2);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0], 4u);
    EXPECT_EQ(copy[1], 2u);
    EXPECT_EQ(platform::control::live_blocks(), before + 1);
    SM_free(copy);
    EXPECT_EQ(platform::control::live_blocks(), before);

    // A non-null start value that is never dereferenced: finding null afterwards proves that
    // list() writes the output for an empty list too. Likewise n still holds 2 here.
    copy = reinterpret_cast<tag_t*>(&n);
    ASSERT_EQ(TagList().list(&n, &copy), status_t::OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(copy, nullptr);
}

}  // namespace
