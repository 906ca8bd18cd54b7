// Handler arguments: the stored pieces, reading them back, the argument block, and the
// writers' locking.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "handler_fixture.h"
#include "platform/codes.h"

namespace {

namespace codes = platform::codes;
namespace control = platform::control;
using epm_test::HandlerFixture;
using Texts = std::vector<std::string>;

// Checks how handler arguments are cut into stored pieces, joined again on reading, laid out in
// one block for a handler function, and written under locks. Most tests make a stored handler
// through the fixture, act on it, then read the count, the pieces or a fresh load of the same tag,
// so that the store is tested and not just the object in memory. The block tests need no handler
// and compare the allocator's live counts before and after. Injected faults cover a failed
// allocation and a failed save.
std::string repeat(char c, size_t n) { return std::string(n, c); }

class HandlerArguments : public HandlerFixture {};

TEST_F(HandlerArguments, StoredPiecesAndReadingBack) {
    // 300 characters, too long for one piece, with the only blank at index 100. The cut drops that
    // blank, so the first piece is 100 long; reading must put the blank back.
    const std::string blankAt100 = repeat('a', 100) + " " + repeat('b', 199);
    // The blank is at index 239, just past a full piece. The first piece takes the 239 letters,
    // and the blank is kept as the first character of the second.
    const std::string blankAt239 = repeat('a', 239) + " " + repeat('b', 60);
    // Blanks at 230..238: the cut goes before the whole run, dropping only its first blank.
    const std::string runTo238 = repeat('a', 230) + repeat(' ', 9) + repeat('b', 61);
    std::string words;
    // Gives "w0 w1 ... w99": 290 characters of words and 99 blanks, 389 in all, so it cannot fit
    // in one piece of 239.
    for (int i = 0; i < 100; ++i) words += (i ? " w" : "w") + std::to_string(i);

    struct Case {
        const char* name;
        Texts arguments;
        Texts pieces;  // empty: not compared (only read back)
        // Differs from the arguments where a text is empty or holds a newline, because the newline
        // is also the mark that ends an argument in the store.
        Texts readBack;
    };
    const Case cases[] = {
        {"two short arguments make one piece", {"abcd", "efgh"}, {"abcd\nefgh\n"}, {"abcd", "efgh"}},
        {"300 characters without a blank are cut hard",
         {repeat('x', 300)},
         {repeat('x', 239), repeat('x', 61) + "\n"},
         {repeat('x', 300)}},
        {"a blank at 100 is the cut and goes back in reading",
         {blankAt100},
         {repeat('a', 100), repeat('b', 199) + "\n"},
         {blankAt100}},
        {"the only blank at 239 opens the second piece",
         {blankAt239},
         {repeat('a', 239), " " + repeat('b', 60) + "\n"},
         {blankAt239}},
        {"a run of blanks ending at 238",
         {runTo238},
         {repeat('a', 230), repeat(' ', 8) + repeat('b', 61) + "\n"},
         {runTo238}},
        {"238 characters and the newline fill one piece", {repeat('y', 238)}, {repeat('y', 238) + "\n"}, {repeat('y', 238)}},
        {"239 characters leave the newline alone", {repeat('y', 239)}, {repeat('y', 239), "\n"}, {repeat('y', 239)}},
        {"an empty middle argument is counted but not read", {"one", "", "three"}, {"one\n\nthree\n"}, {"one", "three"}},
        {"an embedded newline reads as two arguments", {"a\nb"}, {"a\nb\n"}, {"a", "b"}},
        {"many words over several pieces", {words, "tail"}, {}, {words, "tail"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EPMHandler* handler = storedHandler("debug", c.arguments);
        ASSERT_NE(handler, nullptr);
        const tag_t tag = handler->tag();

        // The count follows the arguments as given, not as read back: {"one", "", "three"} counts
        // 3 but reads as two, and "a\nb" counts 1 but reads as two.
        EXPECT_EQ(storedCount(tag), static_cast<int>(c.arguments.size()));
        if (!c.pieces.empty()) {
            EXPECT_EQ(storedPieces(tag), c.pieces);
        }
        // The limit is checked for every case, including the one whose exact pieces are not
        // listed.
        for (const std::string& piece : storedPieces(tag)) EXPECT_LE(piece.size(), 239u);
        EPMHandler* fresh = reloaded(tag);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(readBack(*fresh), c.readBack);
    }
}

TEST_F(HandlerArguments, BlockLayout) {
    char one[] = "a";
    char two[] = "bc";
    char three[] = "def";
    char* texts[] = {one, two, three};
    // Both figures are taken before the call, so the checks below measure only what the block
    // adds.
    const long blocksBefore = control::live_blocks();
    const size_t bytesBefore = control::live_bytes();

    ZELK_argument_list_s* block = nullptr;
    ASSERT_TRUE(EPMHandler::prepareArgumentList(3, texts, &block).ok());
    ASSERT_NE(block, nullptr);

    // One block: header, three entries, a spare word, then the texts in whole words
    // (S = 2 + 3 + 4 = 9 bytes with their zeros).
    const size_t header = sizeof(ZELK_argument_list_s);
    const size_t textsAt = header + 3 * sizeof(EPM_argument_entry_s) + 4;
    EXPECT_EQ(control::live_blocks(), blocksBefore + 1);
    // Integer division: (9 + 4) / 4 is 3 words, 12 bytes. A text length that is already a multiple
    // of 4 still gets one more word; 8 would also give 3.
    EXPECT_EQ(control::live_bytes() - bytesBefore, textsAt + 4 * ((9 + 4) / 4));
    EXPECT_EQ(offsetof(ZELK_argument_list_s, cursor), 0u);
    EXPECT_EQ(block->cursor, 0);
    EXPECT_EQ(block->count, 3);
    const char* base = reinterpret_cast<const char*>(block);
    EXPECT_EQ(reinterpret_cast<const char*>(block->entries) - base, static_cast<std::ptrdiff_t>(header));
    // Each text starts after the previous one and its zero: "a" takes 2 bytes, "bc" takes 3, so
    // the starts are 0, 2 and 5.
    const size_t textOffsets[] = {0, 2, 5};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(block->entries[i].value_type, 2008);
        EXPECT_EQ(block->entries[i].value_count, 1);
        EXPECT_EQ(block->entries[i].text - base, static_cast<std::ptrdiff_t>(textsAt + textOffsets[i]));
        EXPECT_STREQ(block->entries[i].text, texts[i]);
    }
    // The entries and texts lie inside the block, so this one free must bring the count back to
    // where it began.
    SM_free(block);
    EXPECT_EQ(control::live_blocks(), blocksBefore);

    // Starts from a non-null value to prove that the call itself writes null when there are no
    // arguments.
    ZELK_argument_list_s* none = reinterpret_cast<ZELK_argument_list_s*>(0x1);
    EXPECT_TRUE(EPMHandler::prepareArgumentList(0, nullptr, &none).ok());
    EXPECT_EQ(none, nullptr);
}

TEST_F(HandlerArguments, BlockWithoutMemoryIsAFailure) {
    char text[] = "-name=value";
    char* texts[] = {text};
    // The first allocation after this line fails, so nothing that allocates may be put between it
    // and the call under test.
    control::fail_nth_allocation(1);
    ZELK_argument_list_s* block = reinterpret_cast<ZELK_argument_list_s*>(0x1);
    EXPECT_EQ(EPMHandler::prepareArgumentList(1, texts, &block), status_t::NOT_OK);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kNoMemory);
}

TEST_F(HandlerArguments, SetArgumentLeavesExactlyOne) {
    EPMHandler* handler = storedHandler("notify", {"-a", "-b", "-c", "-d", "-e"});
    ASSERT_NE(handler, nullptr);
    // Replaces the whole list, not one entry: five arguments become one.
    ASSERT_TRUE(handler->setArgument("-only=this one").ok());
    EXPECT_FALSE(handler->isLocked());
    EPMHandler* fresh = reloaded(handler->tag());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(storedCount(fresh->tag()), 1);
    EXPECT_EQ(readBack(*fresh), Texts{"-only=this one"});
}

TEST_F(HandlerArguments, NoArguments) {
    EPMHandler* handler = storedHandler("notify", {"-a", "-b"});
    ASSERT_NE(handler, nullptr);
    // The array holds a text although the count passed is 0; the count decides, and the text must
    // not be stored.
    const char* const texts[] = {"ignored"};
    ASSERT_TRUE(handler->setArguments(0, texts).ok());

    EXPECT_EQ(storedCount(handler->tag()), 0);
    EXPECT_TRUE(storedPieces(handler->tag()).empty());
    ZELK_argument_list_s* block = reinterpret_cast<ZELK_argument_list_s*>(0x1);
    EXPECT_TRUE(handler->getArgumentList(&block).ok());
    EXPECT_EQ(block, nullptr);
    // Filled beforehand so that the check sees the output being emptied, not merely left alone.
    String first = "stale";
    EXPECT_TRUE(handler->getFirstArgument(first).ok());
    EXPECT_EQ(first, "");
}

TEST_F(HandlerArguments, FirstArgument) {
    // The leading empty argument is counted in the store but skipped in reading, so the first one
    // found is "-first".
    EPMHandler* handler = storedHandler("notify", {"", "-first", "-second"});
    ASSERT_NE(handler, nullptr);
    String first;
    EXPECT_TRUE(handler->getFirstArgument(first).ok());
    EXPECT_EQ(first, "-first");
}


// Even a protection handler naming an access-control list gives none from its arguments.
TEST_F(HandlerArguments, ArgumentsMakeNoAccessList) {
    EPMHandler* handler = storedHandler("EPM-set-rule-based-protection", {"-acl=Approvers"});
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->argumentsAsACL(), nullptr);
}
// The writer saves a stored handler at once, also under the caller's lock, and releases
// only a lock it took.
TEST_F(HandlerArguments, WriterLocking) {
    struct Case {
        const char* name;
        bool stored;
        bool callerLocks;
        // Makes the save inside setArguments fail once.
        bool failSave;
        bool ok;
        bool lockedAfter;
        // What the same object reads after the call. It differs from the store when a save fails
        // under the caller's lock.
        Texts inMemory;
        Texts inStore;  // read by a fresh load after the caller's lock is given up
    };
    const Texts before{"-old"};
    const Texts after{"-new", "-more"};
    const Case cases[] = {
        {"stored, unlocked: saved and unlocked", true, false, false, true, false, after, after},
        {"stored, caller-locked: saved, still locked", true, true, false, true, true, after, after},
        {"new: not saved", false, true, false, true, true, after, {}},
        {"save fails, own lock: change dropped, unlocked", true, false, true, false, false, before, before},
        {"save fails, caller's lock: pieces stay for the caller", true, true, true, false, true, after, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last stored code is checked after a failure, so an earlier case must not leave one
        // behind.
        control::reset_errors();
        EPMHandler* handler = c.stored ? storedHandler("notify", before) : newHandler("notify", before);
        ASSERT_NE(handler, nullptr);
        // A new handler is expected to be locked without this step, so only a stored one is locked
        // here.
        if (c.stored && c.callerLocks) {
            ASSERT_TRUE(handler->lock(0).ok());
        }
        if (c.failSave) control::fail_next_calls("save", 1, codes::kStoreFailure);

        const char* const texts[] = {"-new", "-more"};
        EXPECT_EQ(handler->setArguments(2, texts).ok(), c.ok);
        // The fault must be gone before the refresh and reload below, even if no save used it up.
        control::clear_faults();
        if (!c.ok) {
            EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kStoreFailure);
        }
        EXPECT_EQ(handler->isLocked(), c.lockedAfter);
        EXPECT_EQ(readBack(*handler), c.inMemory);
        // A new handler has nothing in the store to compare.
        if (!c.stored) continue;
        if (handler->isLocked()) {
            // Gives up the caller's lock without saving. After the failed save this drops "-new"
            // and "-more", and the fresh load must find "-old".
            ASSERT_TRUE(handler->refresh(0).ok());
        }
        EPMHandler* fresh = reloaded(handler->tag());
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(readBack(*fresh), c.inStore);
    }
}

}  // namespace
