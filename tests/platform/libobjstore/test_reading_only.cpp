// A call that only reads: the store refuses every write while it runs, and a mark placed
// in it takes no write lock.

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/control/faults.h"
#include "platform/control/store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libsysbase/faults.h"
#include "platform/libobjstore/objstore.h"
#include "store_fixture.h"

namespace codes = platform::codes;

namespace {

// The child of anotherProcessSets.
TEST(ReadingOnlyChild, SetCount) {
    if (!set_count_as_child()) GTEST_SKIP() << "runs only as the child of a cross-process test";
}

// The child of anotherProcessDeletes.
TEST(ReadingOnlyChild, Delete) {
    const char* path = child_arg("WF_DELETE_STORE");
    if (path == nullptr) GTEST_SKIP() << "runs only as the child of a cross-process test";
    if (platform::control::open_store(path) != 0) _exit(3);
    define_widget();
    Widget* w = widget(static_cast<tag_t>(std::atol(child_arg("WF_DELETE_TAG"))));
    _exit(w != nullptr && w->lock().ok() && w->destroy().ok() ? 0 : 4);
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

    void anotherProcessDeletes(tag_t t) {
        ChildProcess child("ReadingOnlyChild.Delete", {{"WF_DELETE_STORE", store}, {"WF_DELETE_TAG", std::to_string(t)}});
        ASSERT_EQ(child.finish(), 0);
    }

    // Another process commits, and the session's next transaction checks its copies: from
    // then on it knows where the store's log of changed objects stands.
    void checkAfterAnotherCommit() {
        anotherProcessSets(free_, 2);
        rollBack(frame());
    }

    // The connection reads the store: where it stands is what another process committed.
    void lookAtTheStore() {
        bool exists = false;
        ASSERT_EQ(POM_instance_exists(free_, &exists), 0);
    }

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
// and all it did goes on as one unit, when nobody committed since the call's first read;
// when another process did, the write is refused and nothing is written, for the call to
// run again. A commit before that first read refuses nothing: the call read nothing older
// (here its copies, which the store checks, and one read of the store after the commit).
TEST_F(ReadingOnlyTest, AFirstWriteBeginsTheTransactionUnlessAnotherCommittedSinceTheFirstRead) {
    enum When { kNobody, kBeforeTheFirstRead, kAfterIt };
    for (const When when : {kNobody, kBeforeTheFirstRead, kAfterIt}) {
        SCOPED_TRACE(when == kNobody               ? "nobody committed meanwhile"
                     : when == kBeforeTheFirstRead ? "another process committed before the call's first read"
                                                   : "another process committed after it");
        const std::string before = seenFromOutside();
        const platform::store::ReadingOnly reading(platform::store::ReadingOnly::kUntilItWrites);
        int mark = 0;
        ASSERT_EQ(POM_place_frame_markpoint(&mark), 0);
        // Nothing written yet: no write lock either.
        EXPECT_TRUE(anotherProcessWrites());
        const auto anotherCommits = [&] {
            RawConnection other(store);
            ASSERT_TRUE(other.exec("UPDATE object SET version = version + 1 WHERE tag = " + std::to_string(free_)));
        };
        if (when == kBeforeTheFirstRead) anotherCommits();
        lookAtTheStore();
        if (when == kAfterIt) anotherCommits();
        ERROR_store_clear();
        ASSERT_TRUE(widget(held)->count.assign(7).ok());
        const bool saved = widget(held)->save().ok();
        if (when == kAfterIt) {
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
// at the store since that commit, and also when the call read the copy again before that
// write: what it decided before may rest on the old values), the old copy is read again on
// the way, and the call run again as a writer decides from the count committed. Every later
// write of the refused attempt is refused too, without a statement.
TEST_F(ReadingOnlyTest, AFirstWriteOverACopyAnotherProcessChangedIsRefused) {
    for (const bool refreshed : {false, true}) {
        for (const bool lookedSince : {false, true}) {
            SCOPED_TRACE(std::string(lookedSince ? "the connection read the store since the other commit" : "it did not") +
                         (refreshed ? ", the call read the copy again" : ""));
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
                if (refreshed) {
                    ASSERT_TRUE(widget(w)->refresh(0, 0).ok());
                    EXPECT_EQ(count_of(widget(w)), 2);
                }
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
            EXPECT_EQ(writer_copies_count(w, y), 0);
            EXPECT_EQ(committedCount(y), "2");
        }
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

// A loaded copy that another process deleted is as stale as one it changed: the first write
// of a call that may write is refused, and the call run again finds the object gone.
TEST_F(ReadingOnlyTest, ACopyAnotherProcessDeletedRefusesTheFirstWriteAsAChangedOne) {
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "another process deleted the copy" : "another process changed it");
        const tag_t w = saved_widget("w", 1), y = saved_widget("y", 0);
        checkAfterAnotherCommit();
        if (deleted) anotherProcessDeletes(w);
        else anotherProcessSets(w, 2);
        lookAtTheStore();
        {
            const platform::store::ReadingOnly reading(platform::store::ReadingOnly::kUntilItWrites);
            const int mark = frame();
            EXPECT_EQ(count_of(widget(w)), 1);
            ERROR_store_clear();
            EXPECT_FALSE(widget(y)->lock().ok());
            EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kWriteWhileReading);
            EXPECT_TRUE(reading.cameToWrite());
            rollBack(mark);
        }
        ERROR_store_clear();
        const int mark = frame();
        if (deleted) EXPECT_EQ(widget(w), nullptr);
        else EXPECT_EQ(count_of(widget(w)), 2);
        ERROR_store_clear();
        rollBack(mark);
    }
}

// After a call that was run again, the next call that may write writes at its first
// attempt when nobody committed meanwhile: the refusal of the first call's attempt is not
// kept into the next call.
TEST_F(ReadingOnlyTest, AfterACallRunAgainTheNextWritesAtItsFirstAttempt) {
    const tag_t w = saved_widget("w", 1), y = saved_widget("y", 0);
    anotherProcessSets(w, 2);
    int runs = 0;
    EXPECT_EQ(may_write_copies_count(w, y, &runs), 0);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(may_write_copies_count(y, free_, &runs), 0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(committedCount(free_), "2");
}

// Reads of the store made, counted by the "read_statement" switch.
int g_reads = 0;

// A read of the check of the loaded copies that fails decides nothing. A log of changed
// objects that cannot be read has every copy walked instead; a copy another process changed
// that cannot be read again is not decided from: a writer's mark fails with the store's code,
// nothing begun, and a call that may write runs again; the copy is asked about again at the
// next transaction though nobody committed meanwhile. Whichever read of the call fails once,
// it fails with the store's code and keeps nothing, or decides from the other process's
// value; the writer after it decides from that value.
TEST_F(ReadingOnlyTest, ACheckCutShortByAFailedReadDecidesNothing) {
    for (const bool mayWrite : {false, true}) {
        for (int failing = 0;; ++failing) {
            SCOPED_TRACE(std::string(mayWrite ? "a call that may write" : "a writer") + ", read " +
                         std::to_string(failing + 1) + " fails");
            ASSERT_LT(failing, 100) << "the reads never ran out";
            const tag_t w = saved_widget("w", 1), y = saved_widget("y", 0);
            checkAfterAnotherCommit();
            anotherProcessSets(w, 2);
            g_reads = 0;
            platform::faults::set_call_observer([](const char* operation) {
                if (std::strcmp(operation, "read_statement") == 0) ++g_reads;
            });
            platform::control::fail_calls_after("read_statement", failing, 1, SQLITE_IOERR);
            const int code = mayWrite ? may_write_copies_count(w, y) : writer_copies_count(w, y);
            platform::control::clear_faults();
            platform::faults::set_call_observer(nullptr);
            if (g_reads <= failing) {
                EXPECT_EQ(code, 0);
                EXPECT_EQ(committedCount(y), "2");
                break;
            }
            if (code != 0) {
                EXPECT_EQ(code, codes::kStoreFailure);
                EXPECT_EQ(committedCount(y), "0");
                ERROR_store_clear();
                EXPECT_EQ(writer_copies_count(w, y), 0);
            }
            EXPECT_EQ(committedCount(y), "2");
        }
    }
}

// An attempt of a call that may write reads a copy again (a refresh) and is refused at its
// first write (another copy was stale): its rollback puts the copy back as it was before
// the refresh, older than what the store holds, which no rollback takes back. The run from
// the start decides from what is committed, and so does a later writer, whatever the run
// from the start read; also when the refresh was made inside an inner mark that was
// forgotten before the attempt's mark was rolled back.
TEST_F(ReadingOnlyTest, ACopyPutBackByARollbackIsReadAgain) {
    for (const bool inInnerMark : {false, true}) {
        for (const bool runReadsIt : {true, false}) {
            SCOPED_TRACE(std::string(runReadsIt ? "the run from the start reads the copy" : "only a later writer reads it") +
                         (inInnerMark ? ", refreshed inside an inner mark forgotten since" : ""));
            const tag_t w = saved_widget("w", 1), y = saved_widget("y", 0), z = saved_widget("z", 0),
                        v = saved_widget("v", 0);
            checkAfterAnotherCommit();
            anotherProcessSets(w, 2);
            anotherProcessSets(y, 5);
            lookAtTheStore();
            {
                const platform::store::ReadingOnly reading(platform::store::ReadingOnly::kUntilItWrites);
                const int mark = frame();
                const int inner = inInnerMark ? frame() : 0;
                EXPECT_EQ(count_of(widget(w)), 1);
                ASSERT_TRUE(widget(w)->refresh(0, 0).ok());
                EXPECT_EQ(count_of(widget(w)), 2);
                if (inInnerMark) {
                    ASSERT_EQ(POM_forget_markpoint(inner), 0);
                }
                ERROR_store_clear();
                EXPECT_FALSE(widget(z)->lock().ok());
                EXPECT_TRUE(reading.cameToWrite());
                rollBack(mark);
            }
            ERROR_store_clear();
            if (runReadsIt) {
                EXPECT_EQ(writer_copies_count(w, z), 0);
                EXPECT_EQ(committedCount(z), "2");
            } else {
                EXPECT_EQ(writer_copies_count(y, z), 0);
            }
            EXPECT_EQ(writer_copies_count(w, v), 0);
            EXPECT_EQ(committedCount(v), "2");
        }
    }
}

// A call that may write right after another process's commit, which the connection has not
// looked at yet and which changed none of the session's copies: it writes at its first
// attempt, at the statements of the same call with nobody committing before it, but for the
// check's read of the log (within 2), with 20,000 copies loaded. When the commit changed a
// copy the call reads, it runs twice at most, also when it runs again as a call that may
// write: its first refusal reads the copy again, and the second run decides from what is
// committed.
TEST_F(ReadingOnlyTest, ACallThatMayWriteRightAfterAnotherCommitRunsOnceWhenItsCopiesAreCurrent) {
    constexpr int kLoaded = 20000;
    {
        const int mark = frame();
        for (int i = 0; i < kLoaded; ++i) (void)saved_widget("loaded", i);
        ASSERT_EQ(POM_forget_markpoint(mark), 0);
    }
    const tag_t w = saved_widget("w", 1), y = saved_widget("y", 0);
    tag_t elsewhere = saved_widget("elsewhere", 0);
    ASSERT_EQ(POM_unload_instances(1, &elsewhere), 0);
    checkAfterAnotherCommit();
    const auto counted = [&](int* runs) {
        const platform::control::StatementCounter statements;
        EXPECT_EQ(may_write_copies_count(w, y, runs, RunAgain::kAsACallThatMayWrite), 0);
        return statements.count();
    };
    int runs = 0;
    (void)counted(&runs);
    const long quiet = counted(&runs);
    EXPECT_EQ(runs, 1);
    anotherProcessSets(elsewhere, 3);
    const long afterAnotherCommit = counted(&runs);
    EXPECT_EQ(runs, 1);
    EXPECT_LE(afterAnotherCommit, quiet + 2);
    anotherProcessSets(w, 7);
    EXPECT_EQ(may_write_copies_count(w, y, &runs, RunAgain::kAsACallThatMayWrite), 0);
    EXPECT_LE(runs, 2);
    EXPECT_EQ(committedCount(y), "7");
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
