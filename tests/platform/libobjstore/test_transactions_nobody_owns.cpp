// Every transaction the store begins is ended on every road, and nothing builds on one it
// did not begin. A read of many objects whose COMMIT fails leaves no transaction for the
// next save to join: a save answers 0 only when another process finds it committed, and no
// write lock stays while the process idles. A deletion whose commit and rollbacks fail
// holds no statement that keeps its connection from being closed; and where one is in hand
// elsewhere, the transaction left open is ended by the next mark, which closes and opens
// the connection.

#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "child_process.h"
#include "platform/control/faults.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libobjstore/world.h"
#include "platform/libsysbase/faults.h"
#include "store_fixture.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

// What the other process ends with.
enum OtherExit { kDone = 0, kCannotOpen = 1, kOtherCount = 2, kNotSaved = 3 };

// The other process: reads the count of one widget as committed, then gives another one a
// count and saves it, waiting at most a second for a write lock held elsewhere.
TEST(TransactionsNobodyOwnsChild, ReadsAndSaves) {
    const char* path = child_arg("WF_NOBODY_STORE");
    if (path == nullptr) GTEST_SKIP() << "runs only as the child of a cross-process test";
    if (control::open_store(path) != 0) _exit(kCannotOpen);
    define_widget();
    const auto tagOf = [](const char* name) { return static_cast<tag_t>(std::atoll(child_arg(name))); };
    if (count_of(widget(tagOf("WF_NOBODY_READ"))) != std::atoi(child_arg("WF_NOBODY_COUNT"))) _exit(kOtherCount);
    Widget* w = widget(tagOf("WF_NOBODY_SAVE"));
    if (w == nullptr || !w->lock().ok() || !w->count.assign(std::atoi(child_arg("WF_NOBODY_COUNT")) + 1).ok() ||
        !w->save().ok() || !w->unlock().ok())
        _exit(kNotSaved);
    _exit(kDone);
}

// The steps of statements the store makes during `act`.
int statements_during(const std::function<void()>& act) { return calls_during("statement", act); }

class TransactionsNobodyOwns : public FileStoreTest {
protected:
    void TearDown() override {
        control::clear_faults();
        platform::faults::set_call_observer(nullptr);
        FileStoreTest::TearDown();
    }

    // While this process idles, another one finds `read` committed with `count` and saves
    // `save`: how it ends.
    int anotherProcessReadsAndSaves(tag_t read, int count, tag_t save) {
        ChildProcess other("TransactionsNobodyOwnsChild.ReadsAndSaves",
                           {{"WF_NOBODY_STORE", store},
                            {"WF_NOBODY_READ", std::to_string(read)},
                            {"WF_NOBODY_COUNT", std::to_string(count)},
                            {"WF_NOBODY_SAVE", std::to_string(save)},
                            {"WF_STORE_BUSY_TIMEOUT", "1s"}});
        return other.finish();
    }

    // A widget saved and left locked by this session.
    static tag_t lockedWidget(int count) {
        const tag_t t = saved_widget("locked", count);
        EXPECT_TRUE(widget(t)->lock().ok());
        return t;
    }

    // A writer's frame gives the widget a count and commits it: the frame's answer.
    static int writerCommits(tag_t t, int count) {
        int mark = 0;
        if (const int placed = POM_place_frame_markpoint(&mark)) return placed;
        Widget* w = widget(t);
        if (w == nullptr || !w->lock().ok() || !w->count.assign(count).ok() || !w->save().ok()) {
            bool changed = false;
            (void)POM_roll_to_markpoint(mark, &changed);
            return codes::kStoreFailure;
        }
        return POM_forget_markpoint(mark);
    }
};

// Three widgets read in one transaction, each statement of it failing once, or from there
// on until the read ends, or until the save after it ends. The read leaves no snapshot
// behind: the session's next read sees what another connection committed after it. Then a
// save outside marks answers 0 exactly when another process finds it committed, and once
// the store works again it does; meanwhile this process keeps no write lock: the other
// process saves.
TEST_F(TransactionsNobodyOwns, AReadWhoseStatementsFailLeavesNothingForTheNextSaveToJoin) {
    tag_t read[3] = {saved_widget("a"), saved_widget("b"), saved_widget("c")};
    const tag_t t = lockedWidget(0);
    tag_t u = saved_widget("u");
    const auto readAll = [&] {
        ASSERT_EQ(POM_unload_instances(3, read), 0);
        int n = 0;
        tag_t* loaded = nullptr;
        (void)POM_load_instances_possible(3, read, &n, &loaded);
        POM_free(loaded);
        ERROR_store_clear();
    };
    const int statements = statements_during(readAll);
    // BEGIN, a step of each of the three reads at least, COMMIT.
    ASSERT_GE(statements, 5);
    enum Lasting { kOnce, kUntilTheReadEnds, kUntilTheSaveEnds };
    int committed = 0;
    int written = 0;
    for (int failing = 1; failing <= statements; ++failing) {
        for (const Lasting lasting : {kOnce, kUntilTheReadEnds, kUntilTheSaveEnds}) {
            SCOPED_TRACE("statement " + std::to_string(failing) + " of " + std::to_string(statements) +
                         (lasting == kOnce ? " fails once" : lasting == kUntilTheReadEnds ? " on, through the read"
                                                                                            : " on, through the save"));
            control::fail_calls_after("statement", failing - 1, lasting == kOnce ? 1 : 1 << 30, SQLITE_IOERR);
            readAll();
            if (lasting == kUntilTheReadEnds) control::clear_faults();
            if (lasting != kUntilTheSaveEnds) {
                RawConnection other(store);
                ASSERT_TRUE(other.exec("UPDATE value SET ival = " + std::to_string(++written) + " WHERE tag = " +
                                       std::to_string(u) + " AND attr_id = (SELECT id FROM attr WHERE name = 'count')"));
                ASSERT_EQ(POM_unload_instances(1, &u), 0);
                EXPECT_EQ(count_of(widget(u)), written);
            }
            Widget* w = widget(t);
            ASSERT_NE(w, nullptr);
            ASSERT_TRUE(w->count.assign(committed + 1).ok());
            const bool saved = w->save().ok();
            control::clear_faults();
            ERROR_store_clear();
            EXPECT_TRUE(saved || lasting == kUntilTheSaveEnds);
            if (saved) ++committed;
            EXPECT_EQ(anotherProcessReadsAndSaves(t, committed, u), kDone);
        }
    }
}

// A transaction that some road left open on the session's connection, registered nowhere,
// after it read: the next save outside marks does not join it, nor does the next writer's
// frame fail on it. Each rolls it back first and commits, and keeps no write lock after.
TEST_F(TransactionsNobodyOwns, NothingBuildsOnATransactionNobodyOwns) {
    const tag_t t = lockedWidget(0);
    const tag_t u = saved_widget("u");
    int count = 0;
    for (const bool inFrame : {false, true}) {
        SCOPED_TRACE(inFrame ? "a writer's frame" : "a save outside marks");
        sqlite3* connection = platform::store::connection();
        ASSERT_TRUE(platform::store::exec(connection, "BEGIN"));
        {
            platform::store::Stmt read(connection, "SELECT count(*) FROM object");
            ASSERT_EQ(read.step(), SQLITE_ROW);
        }
        ++count;
        if (inFrame) {
            EXPECT_EQ(writerCommits(t, count), 0);
        } else {
            ASSERT_TRUE(widget(t)->count.assign(count).ok());
            EXPECT_TRUE(widget(t)->save().ok());
        }
        EXPECT_EQ(anotherProcessReadsAndSaves(t, count, u), kDone);
        ERROR_store_clear();
    }
}

// A locked widget deleted outside marks, each statement of the deletion failing from there
// on, the rollbacks included, and its connection not to be opened again then: the deletion
// fails, and nothing of it keeps the store's write lock while this process idles (the
// transaction is ended by closing the connection, which no statement in hand keeps open).
// The session goes on at its next call.
TEST_F(TransactionsNobodyOwns, AFailedDeletionKeepsNoWriteLockWhileTheProcessIdles) {
    const tag_t u = saved_widget("u");
    Widget* probe = widget(lockedWidget(0));
    ASSERT_NE(probe, nullptr);
    const int statements = statements_during([probe] { ASSERT_TRUE(probe->destroy().ok()); });
    // The transaction's SAVEPOINT, the deletion's two writes, its log, the RELEASE.
    ASSERT_GE(statements, 5);
    for (int failing = 1;; ++failing) {
        SCOPED_TRACE("statement " + std::to_string(failing) + " on fails");
        ASSERT_LE(failing, statements);
        const tag_t d = lockedWidget(7);
        Widget* w = widget(d);
        ASSERT_NE(w, nullptr);
        control::fail_calls_after("statement", failing - 1, 1 << 30, SQLITE_IOERR);
        control::fail_next_calls("reopen", 1, codes::kStoreFailure);
        const bool deleted = w->destroy().ok();
        control::clear_faults();
        ERROR_store_clear();
        if (deleted) break;
        EXPECT_EQ(anotherProcessReadsAndSaves(d, 7, u), kDone);
        EXPECT_EQ(committedCount(d), "7");
        EXPECT_TRUE(w->destroy().ok());
        EXPECT_EQ(committedCount(d), "(failed)");
    }
}

// A locked widget deleted outside marks while a read of the session's connection is still
// in hand, its statements failing from the deletion's commit (its RELEASE) on: neither a
// rollback nor a close can end the transaction then, and it stays open. The next writer's
// frame ends it before its own begins, closing and opening the connection when its ROLLBACK
// fails once more, and the writer commits.
TEST_F(TransactionsNobodyOwns, TheNextMarkEndsATransactionADeletionLeftOpen) {
    // The RELEASE is the deletion's last statement whose failure fails it: the lock rows
    // after it are let go later when they cannot be deleted.
    int release = 0;
    for (int failing = 1;; ++failing) {
        ASSERT_LE(failing, 20);
        const tag_t probe = lockedWidget(0);
        control::fail_calls_after("statement", failing - 1, 1, SQLITE_IOERR);
        const bool deleted = widget(probe)->destroy().ok();
        control::clear_faults();
        ERROR_store_clear();
        if (deleted) break;
        release = failing;
    }
    ASSERT_GE(release, 2);
    const tag_t t = saved_widget("t", 1);
    const tag_t d = lockedWidget(7);
    {
        platform::store::Stmt inHand(platform::store::connection(), "SELECT tag FROM object");
        ASSERT_EQ(inHand.step(), SQLITE_ROW);
        // The RELEASE and both ROLLBACKs of the deletion, then the ROLLBACK at the next mark.
        control::fail_calls_after("statement", release - 1, 4, SQLITE_IOERR);
        EXPECT_FALSE(widget(d)->destroy().ok());
        ERROR_store_clear();
    }
    EXPECT_EQ(writerCommits(t, 9), 0);
    control::clear_faults();
    EXPECT_EQ(committedCount(t), "9");
    EXPECT_EQ(committedCount(d), "7");
}

}  // namespace
