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

#include "child_process.h"
#include "platform/control/faults.h"
#include "platform/libsysbase/faults.h"
#include "platform/libzelkcore/aom.h"
#include "store_fixture.h"

namespace codes = platform::codes;
namespace control = platform::control;

namespace {

// The steps of the lock database's statements since the count was reset.
int g_lock_statements = 0;

void count_lock_statement(const char* operation) {
    if (std::strcmp(operation, "lock_statement") == 0) ++g_lock_statements;
}

// The answer of `call` with the lock database's statements failing from the `from`-th step
// on (0: none), `lasting` or only that one; its lock statements counted.
int with_lock_statements_failing(int from, bool lasting, const std::function<int()>& call) {
    g_lock_statements = 0;
    platform::faults::set_call_observer(&count_lock_statement);
    if (from > 0) control::fail_calls_after("lock_statement", from - 1, lasting ? 1 << 30 : 1, SQLITE_IOERR);
    const int answer = call();
    platform::faults::set_call_observer(nullptr);
    control::clear_faults();
    return answer;
}

// ---- another process: this test program again, run with one test ----

enum ChildExit { kGranted = 0, kRefused = 1, kFailed = 2, kWrongCount = 3, kNotLetGo = 4, kNoDraw = 5 };

// What another process gets when it asks for the widget's lock: granted (and let go again),
// refused because somebody holds it, or failed. With `count` >= 0 a granted lock must read
// that count. It waits at most a second for a write lock held elsewhere.
int another_process_locks(const std::string& path, tag_t tag, int count = -1) {
    ChildProcess child("LockFailureChild.Run", {{"WF_LOCK_FAILURE_PATH", path},
                                                {"WF_LOCK_FAILURE_TAG", std::to_string(tag)},
                                                {"WF_LOCK_FAILURE_COUNT", std::to_string(count)},
                                                {"WF_STORE_BUSY_TIMEOUT", "1s"}});
    return child.finish();
}

// In the child: opens the store, makes and saves a widget of its own (which draws tags),
// then asks for the lock of the one named and exits with what it got.
TEST(LockFailureChild, Run) {
    const char* path = child_arg("WF_LOCK_FAILURE_PATH");
    if (!path) GTEST_SKIP() << "runs only as the child of a cross-process test";
    if (control::open_store(path) != 0) _exit(kFailed);
    control::set_current_user("child");
    define_widget();
    auto* own = new Widget;
    if (!own->create().ok()) _exit(kNoDraw);
    CXPOM::registerObject(own);
    if (!own->save().ok() || !own->unlock().ok()) _exit(kNoDraw);
    Widget* w = widget(static_cast<tag_t>(std::atoll(child_arg("WF_LOCK_FAILURE_TAG"))));
    if (!w) _exit(kFailed);
    if (!w->lock().ok()) _exit(ERROR_store_ask_last_ifail() == codes::kLockedByOther ? kRefused : kFailed);
    const int count = std::atoi(child_arg("WF_LOCK_FAILURE_COUNT"));
    if (count >= 0 && count_of(w) != count) _exit(kWrongCount);
    _exit(w->unlock().ok() ? kGranted : kNotLetGo);
}

class LockFailures : public FileStoreTest {
protected:
    void TearDown() override {
        control::clear_faults();
        platform::faults::set_call_observer(nullptr);
        FileStoreTest::TearDown();
    }

    // Whether this session takes the widget's lock for its own: it may change the object.
    static bool takenForOwn(tag_t t) {
        Widget* w = widget(t);
        const bool own = w != nullptr && w->okToModify().ok();
        ERROR_store_clear();
        return own;
    }

    // No lock has two holders: another process is granted the lock exactly when this session
    // does not take it for its own, and this session asks and answers the lock as it takes
    // it. Afterwards the lock is this session's, whichever way it stood.
    void expectOneHolder(tag_t t) {
        const bool own = takenForOwn(t);
        EXPECT_EQ(locked(t), own);
        EXPECT_EQ(another_process_locks(store, t), own ? kRefused : kGranted);
        if (!own) {
            ASSERT_TRUE(widget(t)->lock().ok());
        }
        EXPECT_TRUE(takenForOwn(t));
    }
};

// A frame (as every action has) takes u's lock, changes and saves u and lets go of v's lock,
// held since before; at its commit the lock database's statements fail from each step on,
// once or lasting. The store has committed the work, so the commit answers 0 and stores
// nothing. u's lock has one holder: this session, its row written, or another process once
// the row could not be written (and this session's change of u is refused meanwhile). v is
// let go at once or at the session's next commit.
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
        steps = g_lock_statements;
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
            EXPECT_FALSE(locked(v));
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
// stands and succeeds, storing nothing, and the lock, asked and answered as let go, goes at
// the session's next commit.
TEST_F(LockFailures, ALockLetGoAfterItsCommitWhoseRowCannotBeDeletedGoesAtTheNextCommit) {
    struct Road {
        const char* name;
        std::function<bool(tag_t)> change;
    };
    const Road roads[] = {
        {"a deletion", [](tag_t t) { return Tag(t).destroy().ok(); }},
        {"a merged edit",
         [](tag_t t) {
             Widget* w = widget(t);
             return w->mergeEdit(w->count, POMObject::Merge::kAdd, 1).ok();
         }},
    };
    const auto rows_of = [&](tag_t t) {
        RawConnection raw(store + "-locks");
        return raw.text(("SELECT COUNT(*) FROM lock WHERE tag = " + std::to_string(t)).c_str());
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const tag_t counted = saved_widget("u", 1);
        ASSERT_EQ(with_lock_statements_failing(0, false, [&] { return road.change(counted) ? 0 : 1; }), 0);
        // The last of them deletes the row.
        const int last = g_lock_statements;
        const tag_t t = saved_widget("u", 1);
        ERROR_store_clear();
        EXPECT_EQ(with_lock_statements_failing(last, false, [&] { return road.change(t) ? 0 : 1; }), 0);
        EXPECT_EQ(control::error_codes(), std::vector<int>{});
        EXPECT_FALSE(locked(t));
        EXPECT_EQ(rows_of(t), "1");
        int mark = 0;
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        ASSERT_EQ(POM_forget_markpoint(mark), 0);
        EXPECT_EQ(rows_of(t), "0");
    }
}

// A session that ends while its lock rows cannot be deleted: deleted by the retry when the
// first attempt alone fails, else at the process's next use of the lock database. Either
// way no other process is refused after that; a store closed meanwhile has them deleted at
// its next open's first use.
TEST_F(LockFailures, AnEndedSessionLeavesNoLockThatRefusesOthers) {
    struct Case {
        const char* name;
        int failing;  // statements failing in a row
        bool closeStore;
        bool refusedUntilNextUse;
    };
    const Case cases[] = {
        {"its deletion fails once", 1, false, false},
        {"its deletion keeps failing", 1 << 30, false, true},
        {"the store closed, its deletion keeping failing", 1 << 30, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tag_t u = saved_widget("u", 1);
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
        EXPECT_FALSE(locked(u));  // a use of the lock database
        EXPECT_EQ(another_process_locks(store, u, 1), kGranted);
    }
}

// The reservation of a tag block fails, and so does its ROLLBACK, once (it is tried again)
// or twice (the lock database's connection is closed, which ends the transaction, and
// opened again): either way no transaction of the lock database is left open, and another
// process and this one take locks and draw tags.
TEST_F(LockFailures, ATagBlockWhoseRollbackFailsLeavesTheLockDatabaseToEverybody) {
    const tag_t u = saved_widget("u", 1);
    for (const int rollbacksFailing : {1, 2}) {
        SCOPED_TRACE(std::to_string(rollbacksFailing) + " rollbacks failing");
        // A new session reserves a block of its own at its first creation.
        const int first = control::current_session();
        const int drawing = control::start_session("drawing");
        ASSERT_NE(drawing, 0);
        // BEGIN IMMEDIATE and the counter read go through; its write fails, then the
        // rollbacks.
        control::fail_calls_after("lock_statement", 2, 1 + rollbacksFailing, SQLITE_IOERR);
        auto* made = new Widget;
        EXPECT_FALSE(made->create().ok());
        delete made;
        control::clear_faults();
        ERROR_store_clear();
        EXPECT_EQ(another_process_locks(store, u, 1), kGranted);
        EXPECT_NE(saved_widget("drawn", 1), tag_t{0});
        EXPECT_TRUE(widget(u)->lock().ok());
        EXPECT_TRUE(widget(u)->unlock().ok());
        ASSERT_TRUE(control::switch_session(first));
        ASSERT_TRUE(control::end_session(drawing));
    }
}

}  // namespace
