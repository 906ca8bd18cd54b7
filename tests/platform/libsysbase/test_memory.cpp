/*
 * Checks the SM allocator, its areas and the ZELK_ packers built for handing out arrays in one
 * block. Most tests compare the live-block count with a baseline taken in SetUp, so a leak or an
 * unexpected extra block shows as a number. Armed allocation failures drive the out-of-memory
 * paths, where outputs must be null and older blocks must survive. The bad frees at the end are
 * tested in one of two ways, as WF_TRACKING_ABORTS decides: the process stops, or the free is
 * refused and counted.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/memory.h"
#include "platform/libapikit/mem.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/pack.h"

namespace {

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::control::clear_faults();
        platform::control::reset_errors();
        platform::control::reset_memory();
        // Taken last, after the resets, so that blocks already live before the test don't count as
        // its leaks.
        baseline_ = platform::control::live_blocks();
    }
    // A failed ASSERT leaves a test early, possibly with a failure still armed, which would then
    // hit an allocation of a later test.
    void TearDown() override { platform::control::clear_faults(); }

    long leaked() const { return platform::control::live_blocks() - baseline_; }

    long baseline_ = 0;
};

TEST_F(MemoryTest, PackedStringsLiveInOneBlockFreedByOneCall) {
    const char* texts[] = {"alpha", "", nullptr, "a longer text than the others"};
    char** packed = nullptr;
    // A null entry stays null while an empty text gets a copy of its own, so the two remain
    // distinct in the result.
    ASSERT_EQ(ZELK_pack_strings(4, texts, &packed), 0);
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(leaked(), 1);

    EXPECT_STREQ(packed[0], "alpha");
    EXPECT_STREQ(packed[1], "");
    EXPECT_EQ(packed[2], nullptr);
    EXPECT_STREQ(packed[3], "a longer text than the others");
    // The copies follow the pointer array inside the same block, not the caller's texts.
    for (int i : {0, 1, 3}) {
        EXPECT_NE(packed[i], texts[i]);
        EXPECT_GE(reinterpret_cast<std::uintptr_t>(packed[i]),
                  reinterpret_cast<std::uintptr_t>(packed + 4));
    }

    MEM_free(packed);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(MemoryTest, FixedArrayIsOneZeroedBlock) {
    char* names = nullptr;
    ASSERT_EQ(ZELK_alloc_fixed_array(3, 33, &names), 0);
    for (int i = 0; i < 3 * 33; ++i) ASSERT_EQ(names[i], '\0') << "byte " << i;
    // Slot 2 starts at byte 66. The 32 characters fill bytes 66 to 97, and byte 98, zero from the
    // start, ends the text.
    std::memset(names + 2 * 33, 'x', 32);  // the last slot, filled to its width
    EXPECT_EQ(std::strlen(names + 2 * 33), 32u);
    SM_free(names);
    EXPECT_EQ(leaked(), 0);
}

// The indexed form: the pointers lead to the texts of the same block, each of the full
// width, so a caller may fill any of them to its width.
TEST_F(MemoryTest, IndexedFixedArrayPointsIntoOneBlock) {
    char** names = nullptr;
    ASSERT_EQ(ZELK_alloc_fixed_array(3, 33, &names), 0);
    for (int i = 0; i < 3; ++i) {
        // The texts start right after the three pointers, at offsets 0, 33 and 66 from there.
        ASSERT_EQ(names[i], reinterpret_cast<char*>(names + 3) + i * 33) << "text " << i;
        EXPECT_EQ(std::strlen(names[i]), 0u);
    }
    // Fills offsets 33 to 64. Offset 65 stays zero as the terminator, and the next text at 66 must
    // be untouched.
    std::memset(names[1], 'x', 32);
    EXPECT_EQ(std::strlen(names[1]), 32u);
    EXPECT_EQ(names[2][0], '\0');
    SM_free(names);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(MemoryTest, EmptyArraysAreNull) {
    // The outputs start non-null, so finding null afterwards proves that the calls wrote them.
    char stale[1];
    char* stale_list[1] = {stale};
    char** packed = stale_list;
    char* fixed = stale;
    // A null text list is accepted for a count of 0; with a count of 1 it is an argument error, as
    // the next test shows.
    EXPECT_EQ(ZELK_pack_strings(0, nullptr, &packed), 0);
    EXPECT_EQ(ZELK_alloc_fixed_array(0, 33, &fixed), 0);
    EXPECT_EQ(packed, nullptr);
    EXPECT_EQ(fixed, nullptr);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(MemoryTest, PackerArgumentErrorsAreStoredAndHandOutNothing) {
    const char* one[] = {"x"};
    struct Case {
        const char* what;
        int (*call)(const char* const* texts);
    };
    // The casts on the null outputs choose the overload, since a bare nullptr would fit both
    // char** and char***.
    const Case cases[] = {
        {"negative count", [](const char* const* t) { char** o; return ZELK_pack_strings(-1, t, &o); }},
        {"null text list", [](const char* const*) { char** o; return ZELK_pack_strings(1, nullptr, &o); }},
        {"null output", [](const char* const* t) { return ZELK_pack_strings(1, t, nullptr); }},
        {"negative count (fixed)", [](const char* const*) { char* o; return ZELK_alloc_fixed_array(-2, 33, &o); }},
        {"zero width", [](const char* const*) { char* o; return ZELK_alloc_fixed_array(2, 0, &o); }},
        {"null output (fixed)",
         [](const char* const*) { return ZELK_alloc_fixed_array(2, 33, static_cast<char**>(nullptr)); }},
        {"null output (indexed)",
         [](const char* const*) { return ZELK_alloc_fixed_array(2, 33, static_cast<char***>(nullptr)); }},
    };
    for (const auto& c : cases) {
        platform::control::reset_errors();
        EXPECT_EQ(c.call(one), platform::codes::kBadMemoryArgument) << c.what;
        EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kBadMemoryArgument) << c.what;
    }
    EXPECT_EQ(leaked(), 0);
}

TEST_F(MemoryTest, NthAllocationFailsAndOnlyThatOne) {
    // Counting starts when the switch is armed, so the 2 means the second SM_alloc below.
    platform::control::fail_nth_allocation(2);
    void* first = SM_alloc(8);
    void* second = SM_alloc(8);
    void* third = SM_alloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    SM_free(first);
    SM_free(third);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(MemoryTest, FailedAllocationReachesTheCallerAsNoMemory) {
    const char* texts[] = {"a", "b"};
    char stale[1];
    char* stale_list[1] = {stale};
    char** packed = stale_list;
    platform::control::fail_nth_allocation(1);
    EXPECT_EQ(ZELK_pack_strings(2, texts, &packed), platform::codes::kNoMemory);
    EXPECT_EQ(packed, nullptr);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kNoMemory);

    char* fixed = stale;
    // The switch fires once and was spent on the call above, so it has to be armed again.
    platform::control::fail_nth_allocation(1);
    EXPECT_EQ(ZELK_alloc_fixed_array(4, 33, &fixed), platform::codes::kNoMemory);
    EXPECT_EQ(fixed, nullptr);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(MemoryTest, FailedReallocLeavesTheOldBlockWithTheCaller) {
    char* text = SM_string_copy("keep me");
    // A realloc counts as an allocation for the switch. When it fails, text still owns its block,
    // so its result must not overwrite the only pointer to it.
    platform::control::fail_nth_allocation(1);
    EXPECT_EQ(SM_realloc(text, 1000), nullptr);
    EXPECT_STREQ(text, "keep me");

    // The failure is used up and the same request succeeds. From here on grown owns the block, and
    // text must be neither read nor freed.
    char* grown = static_cast<char*>(SM_realloc(text, 1000));
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, "keep me");
    grown[999] = 'z';  // the whole new size is usable
    SM_free(grown);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(MemoryTest, ABlockTellsItsSizeUntilFreed) {
    void* block = SM_alloc(64);
    // The size reported is the one asked for, 64 and then 72, with no rounding visible.
    EXPECT_EQ(SM_block_size(block), 64u);
    block = SM_realloc(block, 72);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(SM_block_size(block), 72u);
    // Zero is the answer for whatever is not the start of a live block: an address inside one, a
    // freed block or null.
    char* inside = static_cast<char*>(block) + 8;
    EXPECT_EQ(SM_block_size(inside), 0u);
    SM_free(block);
    EXPECT_EQ(SM_block_size(block), 0u);
    EXPECT_EQ(SM_block_size(nullptr), 0u);
}

TEST_F(MemoryTest, OversizedRequestsGiveNull) {
    // The product exceeds SIZE_MAX, so multiplying unchecked would wrap. The next request fits a
    // size_t, but adding more than 4 bytes to it would wrap as well.
    EXPECT_EQ(SM_calloc(SIZE_MAX / 2, 4), nullptr);
    EXPECT_EQ(SM_alloc(SIZE_MAX - 4), nullptr);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(MemoryTest, TextsAreCopiedWithinTheirBounds) {
    // The source of the ncopy cases has nothing readable past its terminator, so a
    // read beyond the text's end shows up under the address sanitizer.
    struct Case {
        const char* source;
        size_t n;
        const char* expected;
    };
    // n is an upper bound on the characters copied, and the terminator comes on top. A bound of 0
    // still gives an empty text that has to be freed.
    const Case cases[] = {
        {"abcdef", 3, "abc"}, {"ab", 10, "ab"}, {"", 5, ""}, {"abc", 0, ""}, {"abc", 3, "abc"},
    };
    for (const auto& c : cases) {
        char* exact = SM_string_copy(c.source);  // a block of exactly strlen + 1 bytes
        char* copy = SM_string_ncopy(exact, c.n);
        EXPECT_STREQ(copy, c.expected) << c.source << " / " << c.n;
        SM_free(copy);
        SM_free(exact);
    }

    char* text = SM_string_copy("one");
    // An append may move the text, so its result replaces the pointer. Just the last one is freed,
    // and the leak count then shows that no earlier block was left over.
    text = SM_string_append(text, ", two");
    text = SM_string_append(text, "");
    EXPECT_STREQ(text, "one, two");
    char* line = SM_sprintf("%s=%d", text, 42);
    EXPECT_STREQ(line, "one, two=42");
    SM_free(text);
    SM_free(line);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(MemoryTest, AreaGrowsPastItsSizeAndFreesAtOnce) {
    SM_area_t area = SM_create_area("__handler_temp__", 64);
    ASSERT_NE(area, nullptr);

    // Pieces larger than the area's size, and more of them than fit, each fully usable.
    char* pieces[5];
    const size_t sizes[5] = {40, 40, 200, 1, 64};
    for (int i = 0; i < 5; ++i) {
        pieces[i] = static_cast<char*>(SM_alloc_in_area(area, sizes[i]));
        ASSERT_NE(pieces[i], nullptr) << i;
        std::memset(pieces[i], 'a' + i, sizes[i]);
    }
    // Runs after the last piece is written. Each piece has its own letter, so overlapping pieces
    // would show up as a wrong byte in an earlier one.
    for (int i = 0; i < 5; ++i) {
        for (size_t b = 0; b < sizes[i]; ++b) ASSERT_EQ(pieces[i][b], 'a' + i) << i << ":" << b;
    }
    char* copy = SM_string_copy_in_area(area, "a text copied into the area, longer than sixty-four bytes...");
    EXPECT_STREQ(copy, "a text copied into the area, longer than sixty-four bytes...");

    // The pieces and the copied text are never freed singly; this one call must return everything
    // the area took.
    SM_free_area(area);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(MemoryTest, AreaAllocationObeysTheFaultSwitch) {
    SM_area_t area = SM_create_area("__RLMSIGNOFFs", 8192);
    // Armed after the area exists, so the failure hits the piece and not the creation. The area
    // stays usable: the next request succeeds.
    platform::control::fail_nth_allocation(1);
    EXPECT_EQ(SM_alloc_in_area(area, 16), nullptr);
    EXPECT_NE(SM_alloc_in_area(area, 16), nullptr);
    SM_free_area(area);
    EXPECT_EQ(leaked(), 0);
}

// ---- frees of things that are not live blocks ----

void free_twice() {
    void* block = SM_alloc(16);
    SM_free(block);
    SM_free(block);
}

void free_foreign() {
    static char not_ours[32];
    // Points 16 bytes into the array, so a look at the few bytes before the pointer still stays
    // inside not_ours.
    SM_free(not_ours + 16);
}

char* free_interior() {
    // The block is returned because a refused free leaves it live, and the caller then has to free
    // it by its real start.
    char* block = static_cast<char*>(SM_alloc(64));
    SM_free(block + 8);
    return block;
}

#ifdef WF_TRACKING_ABORTS

// EXPECT_DEATH runs its statement in a child process and matches the pattern against what that
// writes to stderr, so the blocks taken there don't touch this process's counts.
TEST(MemoryDeathTest, BadFreesStopTheProcessWithAMessage) {
    EXPECT_DEATH(free_twice(), "SM_free.*not a live block");
    EXPECT_DEATH(free_foreign(), "SM_free.*not a live block");
    EXPECT_DEATH(free_interior(), "SM_free.*middle of a live block");
}

#else

TEST_F(MemoryTest, BadFreesAreRefusedAndCounted) {
    free_twice();
    free_foreign();
    char* interior = free_interior();
    // One from each helper: the second free of the same block, the static array and the address
    // inside a block.
    EXPECT_EQ(platform::control::rejected_frees(), 3);
    // The refused free left the block alive and intact.
    EXPECT_EQ(leaked(), 1);
    interior[63] = 'z';
    SM_free(interior);
    EXPECT_EQ(leaked(), 0);
}

#endif

}  // namespace
