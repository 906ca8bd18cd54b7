// The lock database's committed rows alone say who holds a lock, whatever statement of it
// fails and however (once, for good, its connection not even opened again): no lock has two
// holders among this process's logins and other processes, a failed take leaves no row, and
// the session answers "held" as the row stands. Neither database's write lock is kept while
// the process idles after a failure.

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "lock_failure_fixture.h"
#include "platform/control/faults.h"
#include "platform/libobjstore/world.h"

namespace codes = platform::codes;
namespace control = platform::control;

namespace {

class LockRows : public LockFailures {};

// Each statement of the lock database fails in turn, once or for good (and for good with its
// connection not even opened again), under each change of a lock: a gone holder's lock taken
// over outside marks and inside the engine's transaction, a lock taken there, a lock let go
// later taken again, an unlock outside marks and inside that transaction, a session's end.
// Whatever failed, the committed
// rows alone say who holds the lock. While this process idles after the failure, neither
// database's write lock is held: another process saves, and is refused the lock exactly when
// a row names a live holder. This session answers "held" as the row stands and takes the
// lock for its own only when the row names it; a failed take leaves no row of it; a second
// login of this process is refused and granted as the other process is. Nor does this
// session take a lock in memory alone afterwards: a second login is refused the next one.
TEST_F(LockRows, WhateverStatementFailsTheCommittedRowsAloneSayWhoHoldsALock) {
    control::set_current_user("owner");
    const int owner = control::current_session();
    int bob = 0;
    const auto lock = [](tag_t t) { return widget(t)->lock().ok(); };
    const auto inFrame = [](const std::function<bool()>& work) {
        const int mark = frame();
        const bool done = work();
        return POM_forget_markpoint(mark) == 0 && done;
    };
    struct Case {
        const char* name;
        std::function<void(tag_t)> before;
        std::function<bool(tag_t)> change;  // whether it did what it was asked
        bool takes;
    };
    const Case cases[] = {
        {"a gone holder's lock taken over outside marks", [&](tag_t t) { gone_holder(store, t); }, lock, true},
        {"a gone holder's lock taken over in the engine's transaction", [&](tag_t t) { gone_holder(store, t); },
         [&](tag_t t) { return inFrame([&] { return lock(t); }); }, true},
        {"a lock taken in the engine's transaction", [](tag_t) {},
         [&](tag_t t) { return inFrame([&] { return lock(t); }); }, true},
        {"a lock let go later taken again",
         [&](tag_t t) {
             // Let go inside a mark whose commit cannot delete its row.
             ASSERT_TRUE(lock(t));
             int mark = 0;
             ASSERT_EQ(POM_place_markpoint(&mark), 0);
             ASSERT_TRUE(widget(t)->unlock().ok());
             ASSERT_EQ(with_lock_statements_failing(1, true, [&] { return POM_forget_markpoint(mark); }), 0);
             ASSERT_EQ(committed_holder(store, t), "owner");
         },
         lock, true},
        {"an unlock outside marks", [&](tag_t t) { ASSERT_TRUE(lock(t)); },
         [](tag_t t) { return widget(t)->unlock().ok(); }, false},
        {"an unlock in the engine's transaction", [&](tag_t t) { ASSERT_TRUE(lock(t)); },
         [&](tag_t t) { return inFrame([&] { return widget(t)->unlock().ok(); }); }, false},
        {"a session's end",
         [&](tag_t t) {
             bob = control::start_session("bob");
             ASSERT_TRUE(lock(t));
             ASSERT_TRUE(control::switch_session(owner));
         },
         [&](tag_t) { return control::end_session(bob); }, false},
    };
    struct Mode {
        const char* name;
        bool lasting;
        bool noReopen;  // the connection closed after a failed rollback is not opened again
    };
    const Mode modes[] = {{"once", false, false}, {"lasting", true, false}, {"lasting, no reopen", true, true}};
    const auto live = [](const std::string& holder) { return holder == "owner" || holder == "bob"; };
    for (const Case& c : cases) {
        int steps = 0;
        {
            const tag_t u = saved_widget("u");
            c.before(u);
            ASSERT_EQ(with_lock_statements_failing(0, false, [&] { return c.change(u) ? 0 : 1; }), 0);
            steps = g_steps;
        }
        for (const Mode& mode : modes) {
            for (int from = 1; from <= steps; ++from) {
                SCOPED_TRACE(std::string(c.name) + ", " + mode.name + ", from step " + std::to_string(from) + " of " +
                             std::to_string(steps));
                const tag_t u = saved_widget("u"), v = saved_widget("v");
                c.before(u);
                const bool stood = committed_holder(store, u) == "owner";
                ERROR_store_clear();
                if (mode.noReopen) control::fail_next_calls("reopen", 1 << 30, codes::kStoreFailure);
                const bool done =
                    with_lock_statements_failing(from, mode.lasting, [&] { return c.change(u) ? 0 : 1; }) == 0;
                ERROR_store_clear();
                const std::string failed = committed_holder(store, u);
                // A row of the session's that stood before the take stands while nothing can
                // be deleted.
                if (c.takes && !done && (!mode.lasting || !stood)) {
                    EXPECT_NE(failed, "owner");
                }
                EXPECT_EQ(another_process_locks(store, u), live(failed) ? kRefused : kGranted);
                const bool held = locked(u);
                const std::string holder = committed_holder(store, u);
                EXPECT_EQ(held, live(holder));
                if (takenForOwn(u)) {
                    EXPECT_EQ(holder, "owner");
                }
                const int second = control::start_session("second");
                const bool granted = widget(u)->lock().ok();
                EXPECT_EQ(granted, !live(holder));
                if (granted) {
                    EXPECT_TRUE(widget(u)->unlock().ok());
                }
                ASSERT_TRUE(control::switch_session(owner));
                EXPECT_TRUE(lock(v));
                ASSERT_TRUE(control::switch_session(second));
                EXPECT_FALSE(lock(v));
                EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kLockedByOther);
                ERROR_store_clear();
                ASSERT_TRUE(control::switch_session(owner));
                ASSERT_TRUE(control::end_session(second));
                EXPECT_TRUE(widget(v)->unlock().ok());
                if (takenForOwn(u)) {
                    EXPECT_TRUE(widget(u)->unlock().ok());
                }
            }
        }
    }
}

// The lock database's connection held to the pages its file has, so that a frame's batch
// cannot write the rows of all the locks it took: the row that finds the database full makes
// SQLite roll the whole batch back by itself, and the rows after it are written with no
// batch. However each row fared, every lock of the frame ends with one committed row, the
// session's, which holds it, or with none, given up: the session no longer takes it for its
// own, and another process is granted it.
TEST_F(LockRows, ABatchThatSQLiteRolledBackLeavesEachLockOneRowOrGivesItUp) {
    std::vector<tag_t> tags;
    for (int i = 0; i < 120; ++i) tags.push_back(saved_widget("u", 1));
    // A limit below the file's size holds it at that size.
    ASSERT_EQ(sqlite3_exec(platform::store::world().locks, "PRAGMA max_page_count=1", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const int mark = frame();
    for (const tag_t t : tags) ASSERT_TRUE(widget(t)->lock().ok());
    ERROR_store_clear();
    EXPECT_EQ(POM_forget_markpoint(mark), 0);
    ERROR_store_clear();
    tag_t kept = 0, givenUp = 0;
    for (const tag_t t : tags) {
        const bool own = takenForOwn(t);
        EXPECT_EQ(committed_holder(store, t), own ? "tester" : "") << t;
        EXPECT_EQ(locked(t), own) << t;
        (own ? kept : givenUp) = t;
    }
    ASSERT_NE(givenUp, tag_t{0}) << "the database never filled up";
    EXPECT_EQ(another_process_locks(store, givenUp, 1), kGranted);
    if (kept != 0) {
        EXPECT_EQ(another_process_locks(store, kept), kRefused);
    }
}

// A mark's rollback whose ROLLBACK fails twice on a file whose connection cannot even be
// opened again then (file descriptors run out): the store's connection is closed all the
// same, which ends the transaction. While this process idles, another one saves and locks
// within its busy time-out; this one then goes on, its connection opened at its next use.
TEST_F(LockRows, AStoreConnectionWhoseRollbackCannotEndItIsClosedWhileTheProcessIdles) {
    const tag_t u = saved_widget("u", 1);
    const int mark = frame();
    set_count(u, 2);
    control::fail_next_calls("statement", 2, SQLITE_IOERR);
    control::fail_next_calls("reopen", 1, codes::kStoreFailure);
    bool changed = false;
    (void)POM_roll_to_markpoint(mark, &changed);
    control::clear_faults();
    EXPECT_EQ(another_process_locks(store, u, 1), kGranted);
    ERROR_store_clear();
    set_count(u, 3);
    EXPECT_TRUE(widget(u)->unlock().ok());
    EXPECT_EQ(committedCount(u), "3");
}

}  // namespace
