// The lock database failing under the session: a lock is held exactly where its row stands,
// whatever step fails. Another process is granted a lock only when the session no longer
// takes it for its own; an unlock whose row cannot be deleted fails and keeps the lock; a
// commit answers 0 once the store committed, its locks let go later when their rows cannot
// be deleted; a session that ends leaves no row that refuses others for long; a tag block
// whose reservation cannot even be rolled back leaves the lock database to everybody.

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lock_failure_fixture.h"
#include "platform/control/faults.h"
#include "platform/libzelkcore/aom.h"

namespace codes = platform::codes;
namespace control = platform::control;

namespace {

// In the child of another_process_locks.
TEST(LockFailureChild, Run) {
    if (!run_lock_failure_child()) GTEST_SKIP() << "runs only as the child of a cross-process test";
}

// A frame (as every action has) takes u's lock, changes and saves u and lets go of v's lock,
// held since before; at its commit the lock database's statements fail from each step on,
// once or lasting. The store has committed the work, so the commit answers 0 and stores
// nothing. u's lock has one holder: this session, its row written, or another process once
// the row could not be written (and this session's change of u is refused meanwhile). v is
// let go at once or at the session's next commit, held until then as its row stands.
TEST_F(LockFailures, AFrameWhoseLockRowsCannotBeWrittenAnswersZeroAndLeavesEachLockOneHolder) {
    const auto commit = [&](tag_t u, tag_t v, int from, bool lasting) {
        const int mark = frame();
        Widget* w = widget(u);
        EXPECT_TRUE(w->lock().ok() && w->count.assign(2).ok() && w->save().ok());
        EXPECT_TRUE(widget(v)->unlock().ok());
        return with_lock_statements_failing(from, lasting, [&] { return POM_forget_markpoint(mark); });
    };
    int steps = 0;
    {
        const tag_t u = saved_widget("u", 1), v = saved_widget("v", 1);
        ASSERT_TRUE(widget(v)->lock().ok());
        ASSERT_EQ(commit(u, v, 0, false), 0);
        steps = g_steps;
        ASSERT_GT(steps, 0);
    }
    for (const bool lasting : {false, true}) {
        for (int from = 1; from <= steps; ++from) {
            SCOPED_TRACE(std::string(lasting ? "lasting" : "once") + ", from step " + std::to_string(from) + " of " +
                         std::to_string(steps));
            const tag_t u = saved_widget("u", 1), v = saved_widget("v", 1);
            ASSERT_TRUE(widget(v)->lock().ok());
            ERROR_store_clear();
            EXPECT_EQ(commit(u, v, from, lasting), 0);
            EXPECT_EQ(control::error_codes(), std::vector<int>{});
            EXPECT_EQ(committedCount(u), "2");
            expectOneHolder(u);
            EXPECT_EQ(locked(v), committed_holder(store, v) == "tester");
            EXPECT_FALSE(takenForOwn(v));
            int mark = 0;
            ASSERT_EQ(POM_place_markpoint(&mark), 0);
            ASSERT_EQ(POM_forget_markpoint(mark), 0);
            EXPECT_EQ(another_process_locks(store, v, 1), kGranted);
            ASSERT_TRUE(widget(u)->unlock().ok());
        }
    }
}

// An unlock outside any markpoint whose row cannot be deleted answers the store's code and
// keeps the lock: the object stays locked, is asked and answered as locked, and another
// process is refused. Once the lock database works again the unlock lets go.
TEST_F(LockFailures, AnUnlockWhoseRowCannotBeDeletedFailsAndKeepsTheLock) {
    struct Road {
        const char* name;
        std::function<int(tag_t)> unlock;
    };
    const Road roads[] = {
        {"POMObject::unlock", [](tag_t t) { return widget(t)->unlock().ok() ? 0 : ERROR_store_ask_last_ifail(); }},
        {"POM_refresh_instances", [](tag_t t) { return POM_refresh_instances(1, &t, 0, 0); }},
        {"AOM_refresh", [](tag_t t) { return AOM_refresh(t, 0); }},
    };
    for (const Road& road : roads) {
        for (const bool lasting : {false, true}) {
            SCOPED_TRACE(std::string(road.name) + (lasting ? ", lasting" : ", once"));
            const tag_t u = saved_widget("u", 1);
            ASSERT_TRUE(widget(u)->lock().ok());
            ERROR_store_clear();
            EXPECT_EQ(with_lock_statements_failing(1, lasting, [&] { return road.unlock(u); }), codes::kStoreFailure);
            EXPECT_TRUE(widget(u)->isLocked());
            EXPECT_TRUE(takenForOwn(u));
            EXPECT_TRUE(locked(u));
            EXPECT_EQ(another_process_locks(store, u), kRefused);
            ERROR_store_clear();
            EXPECT_EQ(road.unlock(u), 0);
            EXPECT_FALSE(locked(u));
            EXPECT_EQ(another_process_locks(store, u, 1), kGranted);
        }
    }
}

// A lock let go right after its change was committed on its own (outside any markpoint: a
// deletion, a merged edit written at once) whose row cannot be deleted then: the change
// stands and succeeds, storing nothing. The lock is held until its row goes: asked, the
// session answers held and another process is refused, but the session no longer takes it
// for its own. The row goes at the session's next commit, at its end, or at an explicit
// unlock, which answers the store's code while it still cannot delete it.
TEST_F(LockFailures, ALockLetGoLaterIsHeldUntilItsRowGoes) {
    struct Road {
        const char* name;
        std::function<bool(tag_t)> change;
        bool objectStays;  // a deleted object has nothing to unlock, nor to lock elsewhere
    };
    const Road roads[] = {
        {"a deletion", [](tag_t t) { return Tag(t).destroy().ok(); }, false},
        {"a merged edit",
         [](tag_t t) {
             Widget* w = widget(t);
             return w->mergeEdit(w->count, POMObject::Merge::kAdd, 1).ok();
         },
         true},
    };
    // Each gets the lock's object, the session, and another widget it may change.
    struct Ending {
        const char* name;
        std::function<void(tag_t, int, tag_t)> letGo;
        bool unlocks;
    };
    const int first = control::current_session();
    const Ending endings[] = {
        {"the next commit, a markpoint's",
         [](tag_t, int, tag_t) {
             int mark = 0;
             ASSERT_EQ(POM_place_markpoint(&mark), 0);
             ASSERT_EQ(POM_forget_markpoint(mark), 0);
         },
         false},
        {"the next commit, a save's outside marks", [](tag_t, int, tag_t other) { set_count(other, 3); }, false},
        {"the next commit, a setter's outside marks",
         [](tag_t, int, tag_t other) { EXPECT_EQ(AOM_set_value_int(other, "count", 3), 0); }, false},
        {"the next commit, a deletion's outside marks",
         [](tag_t, int, tag_t other) { EXPECT_TRUE(Tag(other).destroy().ok()); }, false},
        {"an explicit unlock",
         [](tag_t t, int, tag_t) {
             EXPECT_EQ(with_lock_statements_failing(1, false, [&] { return AOM_unlock(t); }), codes::kStoreFailure);
             ERROR_store_clear();
             EXPECT_TRUE(locked(t));
             EXPECT_EQ(AOM_unlock(t), 0);
         },
         true},
        {"the session's end",
         [first](tag_t, int session, tag_t) {
             ASSERT_TRUE(control::switch_session(first));
             ASSERT_TRUE(control::end_session(session));
         },
         false},
    };
    const auto rows_of = [&](tag_t t) {
        RawConnection raw(store + "-locks");
        return raw.text(("SELECT COUNT(*) FROM lock WHERE tag = " + std::to_string(t)).c_str());
    };
    for (const Road& road : roads) {
        const tag_t counted = saved_widget("u", 1);
        ASSERT_EQ(with_lock_statements_failing(0, false, [&] { return road.change(counted) ? 0 : 1; }), 0);
        // The last of them deletes the row.
        const int last = g_steps;
        for (const Ending& ending : endings) {
            if (ending.unlocks && !road.objectStays) continue;
            SCOPED_TRACE(std::string(road.name) + ", let go at " + ending.name);
            const tag_t t = saved_widget("u", 1), other = saved_widget("other", 1);
            const int session = control::start_session("bob");
            ERROR_store_clear();
            EXPECT_EQ(with_lock_statements_failing(last, false, [&] { return road.change(t) ? 0 : 1; }), 0);
            EXPECT_EQ(control::error_codes(), std::vector<int>{});
            EXPECT_EQ(rows_of(t), "1");
            EXPECT_TRUE(locked(t));
            if (road.objectStays) {
                EXPECT_EQ(another_process_locks(store, t), kRefused);
            }
            ending.letGo(t, session, other);
            EXPECT_EQ(rows_of(t), "0");
            EXPECT_FALSE(locked(t));
            if (control::current_session() != first) {
                ASSERT_TRUE(control::switch_session(first));
                ASSERT_TRUE(control::end_session(session));
            }
        }
    }
}

// Calls in the lock pattern on an object the session does not hold (lock, change, save or
// delete, and unlock in one call) whose store fails for good from each of their steps on.
// Failing before its change is committed, a call answers the store's code, stores nothing and
// leaves the object as stored and unlocked here; whatever step failed, the session takes the
// lock for its own no longer, and once the store works again the lock's row is gone after
// the session's next commit, a setter's outside any mark: another process is granted it.
TEST_F(LockFailures, ACallInTheLockPatternThatFailsForGoodLetsGoOfItsLockByTheNextCommit) {
    const auto setCount = [](tag_t t, int count) { return AOM_set_value_int(t, "count", count); };
    struct Road {
        const char* name;
        std::function<int(tag_t)> call;
        int countAfter;  // once it answered 0; -1: the object is gone
    };
    const Road roads[] = {
        {"AOM_set_value_int", [&](tag_t t) { return setCount(t, 2); }, 2},
        {"AOM_delete", [](tag_t t) { return AOM_delete(t); }, -1},
    };
    // The first use of the property reads what later ones find in memory.
    ASSERT_EQ(setCount(saved_widget("first", 1), 2), 0);
    for (const Road& road : roads) {
        int steps = 0;
        {
            const tag_t counted = saved_widget("counted", 1);
            ASSERT_EQ(with_failing("statement", 0, false, [&] { return road.call(counted); }), 0);
            steps = g_steps;
        }
        for (int from = 1; from <= steps; ++from) {
            SCOPED_TRACE(std::string(road.name) + ", from step " + std::to_string(from) + " of " +
                         std::to_string(steps));
            const tag_t u = saved_widget("u", 1), other = saved_widget("other", 1);
            ERROR_store_clear();
            const int answer = with_failing("statement", from, true, [&] { return road.call(u); });
            ERROR_store_clear();
            const int stored = answer == 0 ? road.countAfter : 1;
            if (stored >= 0) {
                EXPECT_EQ(committedCount(u), std::to_string(stored));
                EXPECT_EQ(count_of(widget(u)), stored);
                EXPECT_FALSE(widget(u)->isLocked());
                EXPECT_FALSE(takenForOwn(u));
            }
            ASSERT_EQ(setCount(other, 5), 0);
            EXPECT_EQ(committed_holder(store, u), "");
            if (stored >= 0) {
                EXPECT_EQ(another_process_locks(store, u, stored), kGranted);
            }
        }
    }
}

// A lock let go later (a commit could not delete its row), taken again inside a frame and let
// go in it, the batch's COMMIT failing once: the batch's rollback brings back the row that
// stood before it, which is then deleted. No row stands afterwards, and another process is
// granted the lock.
TEST_F(LockFailures, ALockLetGoLaterTakenAndLetGoInAFrameWhoseCommitFailsLeavesNoRow) {
    const auto letGoLater = [&](tag_t t) {
        ASSERT_TRUE(widget(t)->lock().ok());
        int mark = 0;
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        ASSERT_TRUE(widget(t)->unlock().ok());
        ASSERT_EQ(with_lock_statements_failing(1, true, [&] { return POM_forget_markpoint(mark); }), 0);
        ASSERT_EQ(committed_holder(store, t), "tester");
    };
    const auto takenAndLetGoInFrame = [](tag_t t, int failing) {
        const int mark = frame();
        EXPECT_TRUE(widget(t)->lock().ok());
        EXPECT_TRUE(widget(t)->unlock().ok());
        return with_lock_statements_failing(failing, false, [&] { return POM_forget_markpoint(mark); });
    };
    // The batch's COMMIT is the last statement of the frame's commit.
    const tag_t counted = saved_widget("counted", 1);
    letGoLater(counted);
    ASSERT_EQ(takenAndLetGoInFrame(counted, 0), 0);
    const int commit = g_steps;
    const tag_t u = saved_widget("u", 1);
    letGoLater(u);
    ERROR_store_clear();
    EXPECT_EQ(takenAndLetGoInFrame(u, commit), 0);
    EXPECT_EQ(committed_holder(store, u), "");
    EXPECT_FALSE(locked(u));
    EXPECT_EQ(another_process_locks(store, u, 1), kGranted);
}

// A session that ends while its lock rows cannot be deleted: deleted by the retry when the
// first attempt alone fails, else at the process's next use of the lock database, whatever
// that use is (a question, or only locks of other objects, outside marks or inside the
// engine's transaction). Either way no other process is refused after that; a store closed
// meanwhile has them deleted at its next open.
TEST_F(LockFailures, AnEndedSessionLeavesNoLockThatRefusesOthers) {
    const auto askIt = [](tag_t u, tag_t) { EXPECT_FALSE(locked(u)); };
    const auto lockAnother = [](tag_t, tag_t other) { EXPECT_TRUE(widget(other)->lock().ok()); };
    const auto lockAnotherInFrame = [&](tag_t u, tag_t other) {
        const int mark = frame();
        lockAnother(u, other);
        EXPECT_EQ(POM_forget_markpoint(mark), 0);
    };
    struct Case {
        const char* name;
        int failing;  // statements failing in a row
        bool closeStore;
        bool refusedUntilNextUse;
        std::function<void(tag_t, tag_t)> nextUse;
    };
    const Case cases[] = {
        {"its deletion fails once", 1, false, false, askIt},
        {"its deletion keeps failing, its lock asked", 1 << 30, false, true, askIt},
        {"its deletion keeps failing, another object locked", 1 << 30, false, true, lockAnother},
        {"its deletion keeps failing, another object locked in a frame", 1 << 30, false, true, lockAnotherInFrame},
        {"the store closed, its deletion keeping failing", 1 << 30, true, true, askIt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tag_t u = saved_widget("u", 1), other = saved_widget("other", 1);
        const int first = control::current_session();
        const int bob = control::start_session("bob");
        ASSERT_NE(bob, 0);
        ASSERT_TRUE(widget(u)->lock().ok());
        ASSERT_TRUE(control::switch_session(first));
        control::fail_next_calls("lock_statement", c.failing, SQLITE_IOERR);
        if (c.closeStore) {
            control::close_store();
        } else {
            ASSERT_TRUE(control::end_session(bob));
        }
        control::clear_faults();
        EXPECT_EQ(another_process_locks(store, u), c.refusedUntilNextUse ? kRefused : kGranted);
        if (c.closeStore) open_file(store);
        c.nextUse(u, other);
        EXPECT_EQ(another_process_locks(store, u, 1), kGranted);
    }
}

// The reservation of a tag block fails, and so does its ROLLBACK, once (it is tried again)
// or twice: on a file the lock database's connection is then closed, which ends the
// transaction, and opened again; in memory, where a close would lose the database, the
// transaction is rolled back before the connection's next statement, and is never taken for
// the batch of the engine's transaction. Either way no transaction of the lock database is
// left open while the process idles (another process takes locks and draws tags), and the
// next lock is a row: another login of this process is refused it.
TEST_F(LockFailures, ATagBlockWhoseRollbackFailsLeavesTheLockDatabaseToEverybody) {
    struct Case {
        const char* name;
        bool file;
        int rollbacksFailing;
    };
    const Case cases[] = {
        {"a file, one rollback failing", true, 1},
        {"a file, two rollbacks failing", true, 2},
        {"memory, two rollbacks failing", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.file) {
            control::reset_world();
            define_widget();
        }
        const tag_t u = saved_widget("u", 1);
        // A new session reserves a block of its own at its first creation.
        const int first = control::current_session();
        const int drawing = control::start_session("drawing");
        ASSERT_NE(drawing, 0);
        // BEGIN IMMEDIATE and the counter read go through; its write fails, then the
        // rollbacks.
        control::fail_calls_after("lock_statement", 2, 1 + c.rollbacksFailing, SQLITE_IOERR);
        auto* made = new Widget;
        EXPECT_FALSE(made->create().ok());
        delete made;
        control::clear_faults();
        ERROR_store_clear();
        if (c.file) {
            EXPECT_EQ(another_process_locks(store, u, 1), kGranted);
        }
        EXPECT_TRUE(widget(u)->lock().ok());
        ASSERT_TRUE(control::switch_session(first));
        EXPECT_FALSE(widget(u)->lock().ok());
        EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kLockedByOther);
        ERROR_store_clear();
        ASSERT_TRUE(control::switch_session(drawing));
        EXPECT_NE(saved_widget("drawn", 1), tag_t{0});
        EXPECT_TRUE(widget(u)->unlock().ok());
        ASSERT_TRUE(control::switch_session(first));
        ASSERT_TRUE(control::end_session(drawing));
    }
}

}  // namespace
