// A call that only reads: the store refuses every write while it runs, and a mark placed
// in it takes no write lock.

#include <functional>
#include <string>
#include <vector>

#include "platform/control/store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/objstore.h"
#include "store_fixture.h"

namespace codes = platform::codes;

namespace {

// The child of anotherProcessSets.
TEST(ReadingOnlyChild, SetCount) {
    if (!set_count_as_child()) GTEST_SKIP() << "runs only as the child of a cross-process test";
}

class ReadingOnlyTest : public FileStoreTest {
protected:
    tag_t held = 0, free_ = 0;

    void SetUp() override {
        FileStoreTest::SetUp();
        held = saved_widget("held", 1);
        free_ = saved_widget("free", 2);
        ASSERT_TRUE(widget(held)->lock().ok());
    }

    // What another process sees of the store: every stored count and every lock row.
    std::string seenFromOutside() {
        RawConnection objects(store);
        RawConnection locks(store + "-locks");
        return objects.text("SELECT group_concat(tag || '=' || ival) FROM value WHERE ival IS NOT NULL") + " | " +
               locks.text("SELECT group_concat(tag || ':' || kind) FROM lock");
    }

    // Another process gives the widget a new count and commits it.
    void anotherProcessSets(tag_t t, int count) { another_process_sets("ReadingOnlyChild.SetCount", store, t, count); }

    // Whether another process can take the store's write lock at once.
    bool anotherProcessWrites() {
        RawConnection other(store);
        return other.exec("BEGIN IMMEDIATE") && other.exec("COMMIT");
    }
};

struct Write {
    const char* what;
    std::function<status_t(tag_t held, tag_t free)> step;
};

// Each road that writes: a row, a lock taken or let go, a tag drawn, a deletion.
const std::vector<Write> kWrites = {
    {"a save", [](tag_t h, tag_t) { return widget(h)->count.assign(7).ok() ? widget(h)->save() : status_t::NOT_OK; }},
    {"a lock taken", [](tag_t, tag_t f) { return widget(f)->lock(); }},
    {"a lock let go", [](tag_t h, tag_t) { return widget(h)->unlock(); }},
    {"a lock let go by a refresh", [](tag_t h, tag_t) { return widget(h)->refresh(0, 0); }},
    {"an object made", [](tag_t, tag_t) {
         auto* w = new Widget;
         const status_t made = w->create();
         if (!made.ok()) delete w;
         else CXPOM::registerObject(w);
         return made;
     }},
    {"a deletion", [](tag_t h, tag_t) { return Tag(h).destroy(); }},
};

// Outside any mark and inside a caller's transaction alike, each write is refused with its
// own code, nothing reaches the store, and the scope learns that it came to write.
TEST_F(ReadingOnlyTest, EveryWriteIsRefusedAndNothingIsWritten) {
    for (const bool insideCallersMark : {false, true}) {
        for (const Write& write : kWrites) {
            SCOPED_TRACE(std::string(write.what) + (insideCallersMark ? ", inside a caller's mark" : ""));
            const std::string before = seenFromOutside();
            int mark = 0;
            if (insideCallersMark) {
                ASSERT_EQ(POM_place_markpoint(&mark), 0);
            }
            {
                const platform::store::ReadingOnly reading;
                ERROR_store_clear();
                EXPECT_FALSE(write.step(held, free_).ok());
                EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kWriteWhileReading);
                EXPECT_TRUE(reading.cameToWrite());
            }
            ERROR_store_clear();
            if (insideCallersMark) {
                ASSERT_EQ(POM_forget_markpoint(mark), 0);
            }
            EXPECT_EQ(seenFromOutside(), before);
            EXPECT_TRUE(widget(held)->isLocked());
        }
    }
    // Once the call is over, the same writes go through.
    EXPECT_TRUE(widget(free_)->lock().ok());
    EXPECT_TRUE(widget(held)->unlock().ok());
}

// A reader's mark begins no transaction: another process writes while it is open. Rolled
// back, it puts back what changed in memory since; forgotten, it commits nothing. Nested
// scopes refuse until the outermost ends.
TEST_F(ReadingOnlyTest, AMarkPlacedWhileReadingTakesNoWriteLockAndPutsMemoryBack) {
    const std::string before = seenFromOutside();
    {
        const platform::store::ReadingOnly reading;
        int mark = 0;
        ASSERT_EQ(POM_place_frame_markpoint(&mark), 0);
        EXPECT_TRUE(anotherProcessWrites());
        ASSERT_TRUE(widget(held)->count.assign(42).ok());
        {
            const platform::store::ReadingOnly inner;
            EXPECT_FALSE(inner.cameToWrite());
        }
        EXPECT_FALSE(widget(held)->save().ok());
        rollBack(mark);
        EXPECT_EQ(count_of(widget(held)), 1);

        ASSERT_EQ(POM_place_frame_markpoint(&mark), 0);
        EXPECT_EQ(POM_forget_markpoint(mark), 0);
        EXPECT_TRUE(anotherProcessWrites());
    }
    ERROR_store_clear();
    EXPECT_EQ(seenFromOutside(), before);
    // The next mark outside the scope is a transaction again.
    int mark = 0;
    ASSERT_EQ(POM_place_frame_markpoint(&mark), 0);
    ASSERT_TRUE(widget(held)->count.assign(5).ok());
    ASSERT_TRUE(widget(held)->save().ok());
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
    EXPECT_EQ(committedCount(held), "5");
}

// A call that reads until it writes: its first write begins the transaction under its mark,
// and all it did goes on as one unit, when nobody committed since the mark; when another
// process did, the write is refused and nothing is written, for the call to run again.
TEST_F(ReadingOnlyTest, AFirstWriteBeginsTheTransactionUnlessAnotherCommittedSince) {
    for (const bool otherCommits : {false, true}) {
        SCOPED_TRACE(otherCommits ? "another process committed meanwhile" : "nobody committed meanwhile");
        const std::string before = seenFromOutside();
        const platform::store::ReadingOnly reading(platform::store::ReadingOnly::kUntilItWrites);
        int mark = 0;
        ASSERT_EQ(POM_place_frame_markpoint(&mark), 0);
        // Nothing written yet: no write lock either.
        EXPECT_TRUE(anotherProcessWrites());
        if (otherCommits) {
            RawConnection other(store);
            ASSERT_TRUE(other.exec("UPDATE object SET version = version + 1 WHERE tag = " + std::to_string(free_)));
        }
        ERROR_store_clear();
        ASSERT_TRUE(widget(held)->count.assign(7).ok());
        const bool saved = widget(held)->save().ok();
        if (otherCommits) {
            EXPECT_FALSE(saved);
            EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kWriteWhileReading);
            EXPECT_TRUE(reading.cameToWrite());
            EXPECT_TRUE(anotherProcessWrites());
            rollBack(mark);
            EXPECT_EQ(seenFromOutside(), before);
            continue;
        }
        EXPECT_TRUE(saved);
        EXPECT_FALSE(reading.cameToWrite());
        // The transaction holds the write lock now, and commits with the mark.
        EXPECT_FALSE(anotherProcessWrites());
        EXPECT_EQ(POM_forget_markpoint(mark), 0);
        EXPECT_EQ(committedCount(held), "7");
    }
}

// The first write of a call that reads until it writes builds on what is committed, also
// where the session loaded an object before another process changed it: the copy it read
// under the mark is old, so the write is refused (whether or not the connection has looked
// at the store since that commit), the old copy is read again on the way, and the call run
// again as a writer decides from the count committed. Every later write of the refused
// attempt is refused too, without a statement.
TEST_F(ReadingOnlyTest, AFirstWriteOverACopyAnotherProcessChangedIsRefused) {
    for (const bool lookedSince : {false, true}) {
        SCOPED_TRACE(lookedSince ? "the connection read the store since the other commit" : "it did not");
        const tag_t w = saved_widget("w", 1), y = saved_widget("y", 0);
        ASSERT_EQ(count_of(widget(w)), 1);
        anotherProcessSets(w, 2);
        if (lookedSince) {
            bool exists = false;
            ASSERT_EQ(POM_instance_exists(y, &exists), 0);
        }
        const std::string before = seenFromOutside();
        {
            const platform::store::ReadingOnly reading(platform::store::ReadingOnly::kUntilItWrites);
            const int mark = frame();
            const int seen = count_of(widget(w));
            ERROR_store_clear();
            EXPECT_FALSE(widget(y)->lock().ok());
            EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kWriteWhileReading);
            EXPECT_TRUE(reading.cameToWrite());
            {
                const platform::control::StatementCounter statements;
                EXPECT_FALSE(widget(free_)->lock().ok());
                EXPECT_EQ(statements.count(), 0);
            }
            EXPECT_EQ(seen, 1);
            rollBack(mark);
        }
        ERROR_store_clear();
        EXPECT_EQ(seenFromOutside(), before);
        EXPECT_TRUE(anotherProcessWrites());
        // Run again as a writer: its transaction decides from what is committed.
        const int mark = frame();
        const int seen = count_of(widget(w));
        set_count(y, seen);
        ASSERT_TRUE(widget(y)->unlock().ok());
        ASSERT_EQ(POM_forget_markpoint(mark), 0);
        EXPECT_EQ(committedCount(y), "2");
    }
}

// A copy that another process changed is no reason to refuse when the session checked it
// since: its next transaction read it again. And a call that reads until it writes places
// its mark without a statement: while it writes nothing it costs what a reader costs.
TEST_F(ReadingOnlyTest, ACheckedCopyLetsTheFirstWriteBeginAndTheMarkCostsNoStatement) {
    const tag_t w = saved_widget("w", 1), y = saved_widget("y", 0);
    ASSERT_EQ(count_of(widget(w)), 1);
    anotherProcessSets(w, 2);
    rollBack(frame());
    ERROR_store_clear();
    const platform::store::ReadingOnly reading(platform::store::ReadingOnly::kUntilItWrites);
    int mark = 0;
    {
        const platform::control::StatementCounter statements;
        ASSERT_EQ(POM_place_frame_markpoint(&mark), 0);
        EXPECT_EQ(statements.count(), 0);
    }
    const int seen = count_of(widget(w));
    EXPECT_EQ(seen, 2);
    set_count(y, seen);
    EXPECT_FALSE(reading.cameToWrite());
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
    EXPECT_EQ(committedCount(y), "2");
}

// Effects held for a commit run when a mark placed while reading is forgotten, as they do
// at any outermost commit: that mark began no transaction, yet its forget ends the unit.
TEST_F(ReadingOnlyTest, AReadingMarkRunsItsEffectsWhenForgotten) {
    for (const auto until : {platform::store::ReadingOnly::kOnly, platform::store::ReadingOnly::kUntilItWrites}) {
        const platform::store::ReadingOnly reading(until);
        int ran = 0;
        const int mark = frame();
        platform::store::after_commit([&] { ++ran; });
        EXPECT_EQ(ran, 0);
        ASSERT_EQ(POM_forget_markpoint(mark), 0);
        EXPECT_EQ(ran, 1);
    }
}

}  // namespace
