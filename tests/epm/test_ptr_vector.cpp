// The pointer vector: growth in whole increments, removal of a bad range, sorting records
// by a key at the same place in each, reversal, and a heap that runs out.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "epm/code/ptr_vector.h"
#include "platform/control/control.h"
#include "platform/libsysbase/heap.h"

namespace {

namespace control = platform::control;

struct Record {
    char name[8];
    std::int16_t key;
};

std::vector<void*> items_of(const ptr_vector* vector) {
    std::vector<void*> items;
    for (int i = 0; i < vector_count(vector); ++i) items.push_back(vector_at(vector, i));
    return items;
}

class PtrVectorTest : public ::testing::Test {
protected:
    void TearDown() override { control::clear_faults(); }
    int slots_[40] = {};
};

TEST_F(PtrVectorTest, GrowsInWholeIncrementsAndMovesWhenItGrows) {
    ptr_vector* vector = vector_new(10, 10);
    ASSERT_NE(vector, nullptr);
    for (int i = 0; i < 10; ++i) vector = vector_add(vector, &slots_[i]);
    const ptr_vector* full = vector;
    vector = vector_add(vector, &slots_[10]);
    ASSERT_NE(vector, nullptr);
    EXPECT_NE(vector, full) << "the vector moved when it grew";
    EXPECT_EQ(vector_count(vector), 11);
    EXPECT_EQ(vector->count + vector->free, 20);
    EXPECT_EQ(vector->free, 9);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(vector_at(vector, i), &slots_[i]);

    // Full again at 20; 25 at once need three increments.
    for (int i = 11; i < 20; ++i) vector = vector_add(vector, &slots_[i]);
    ASSERT_EQ(vector->free, 0);
    std::vector<void*> more(25, &slots_[39]);
    vector = vector_add_n(vector, 25, more.data());
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(vector->count + vector->free, 50);
    EXPECT_EQ(vector_count(vector), 45);
    vector_free(vector);
}

TEST_F(PtrVectorTest, AVectorThatCouldNeverGrowIsRefused) {
    EXPECT_EQ(vector_new(10, 0), nullptr);
    EXPECT_EQ(vector_new(10, -1), nullptr);
    EXPECT_EQ(vector_new(-1, 10), nullptr);
    ptr_vector* empty = vector_new(0, 1);
    ASSERT_NE(empty, nullptr);
    empty = vector_add(empty, &slots_[0]);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(vector_count(empty), 1);
    vector_free(empty);
}

TEST_F(PtrVectorTest, RemovingPastTheCountSaysSoAndChangesNothing) {
    ptr_vector* vector = vector_new(4, 4);
    for (int i = 0; i < 4; ++i) vector = vector_add(vector, &slots_[i]);
    const std::vector<void*> before = items_of(vector);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vector_rem_n_at(vector, 2, 3), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vector_rem_n_at: cannot remove 2 elements from a vector of size 4\n");
    EXPECT_EQ(items_of(vector), before);

    EXPECT_EQ(vector_rem_n_at(vector, 2, 1), 0);
    EXPECT_EQ(items_of(vector), (std::vector<void*>{&slots_[0], &slots_[3]}));
    EXPECT_EQ(vector->free, 2);
    EXPECT_EQ(vector_rem_at(vector, 0), 0);
    EXPECT_EQ(items_of(vector), std::vector<void*>{&slots_[3]});
    vector_free(vector);
}

// Records sorted by a key at the same place in each; the same bits give another order
// under another key type.
TEST_F(PtrVectorTest, SortsRecordsByTheKeyTheCallerPointsAt) {
    Record minus{"minus", -1};
    Record zero{"zero", 0};
    Record plus{"plus", 1};
    Record extra{"alpha", 1};
    struct Case {
        const char* what;
        int keyType;
        bool byName;
        std::vector<Record*> in;
        std::vector<Record*> out;
        int result;
    };
    const std::vector<Case> cases = {
        {"signed 16-bit", PTR_VECTOR_KEY_S16, false, {&plus, &minus, &zero}, {&minus, &zero, &plus}, 0},
        {"the same bits unsigned", PTR_VECTOR_KEY_U16, false, {&plus, &minus, &zero}, {&zero, &plus, &minus}, 0},
        {"texts", PTR_VECTOR_KEY_TEXT, true, {&zero, &plus, &extra, &minus}, {&extra, &minus, &plus, &zero}, 0},
        {"an unknown key type", 10, false, {&plus, &minus}, {&plus, &minus}, 1},
    };
    for (const Case& c : cases) {
        ptr_vector* vector = vector_new(2, 2);
        for (Record* record : c.in) vector = vector_add(vector, record);
        const Record* first = c.in.front();
        const void* key = c.byName ? static_cast<const void*>(first->name) : static_cast<const void*>(&first->key);
        EXPECT_EQ(vector_sort(vector, c.keyType, key), c.result) << c.what;
        std::vector<void*> expected(c.out.begin(), c.out.end());
        EXPECT_EQ(items_of(vector), expected) << c.what;
        vector_free(vector);
    }
}

TEST_F(PtrVectorTest, SortsAPartAndRefusesARangePastTheCount) {
    Record a{"a", 3}, b{"b", 2}, c{"c", 1}, d{"d", 0};
    ptr_vector* vector = vector_new(4, 1);
    for (Record* record : {&a, &b, &c, &d}) vector = vector_add(vector, record);
    EXPECT_EQ(vector_sort_n_at(vector, PTR_VECTOR_KEY_S16, &b.key, 1, 4), 2);
    EXPECT_EQ(vector_sort_n_at(vector, PTR_VECTOR_KEY_S16, &b.key, 1, 2), 0);
    EXPECT_EQ(items_of(vector), (std::vector<void*>{&a, &c, &b, &d}));
    vector_free(vector);
}

TEST_F(PtrVectorTest, ReversesTwoOrMoreItems) {
    ptr_vector* vector = vector_new(1, 1);
    vector = vector_add(vector, &slots_[0]);
    EXPECT_EQ(vector_reverse(vector), 2);
    EXPECT_EQ(items_of(vector), std::vector<void*>{&slots_[0]});
    for (int i = 1; i < 5; ++i) vector = vector_add(vector, &slots_[i]);
    EXPECT_EQ(vector_reverse(vector), 0);
    EXPECT_EQ(items_of(vector), (std::vector<void*>{&slots_[4], &slots_[3], &slots_[2], &slots_[1], &slots_[0]}));
    vector_free(vector);
}

TEST_F(PtrVectorTest, AnExhaustedHeapLeavesTheOldVectorUsable) {
    ptr_vector* vector = vector_new(1, 1);
    vector = vector_add(vector, &slots_[0]);
    control::fail_nth_allocation(1);
    EXPECT_EQ(vector_add(vector, &slots_[1]), nullptr);
    EXPECT_EQ(items_of(vector), std::vector<void*>{&slots_[0]});
    control::fail_nth_allocation(2);  // the header comes, the item array does not
    EXPECT_EQ(vector_grow(vector, 5), nullptr);
    control::fail_nth_allocation(1);
    EXPECT_EQ(vector_copy_items(vector), nullptr);
    vector = vector_add(vector, &slots_[1]);
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(items_of(vector), (std::vector<void*>{&slots_[0], &slots_[1]}));

    void** copy = vector_copy_items(vector);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[1], &slots_[1]);
    EXPECT_NE(copy, vector_items(vector));
    HEAP_free(copy);
    EXPECT_EQ(vector_items(nullptr), nullptr);
    EXPECT_EQ(vector_copy_items(nullptr), nullptr);
    vector_free(vector);
}

}  // namespace
