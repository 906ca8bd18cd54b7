#pragma once
// The lock database failing under the session, as the tests of the lock failures see it: its
// statements made to fail from a step on, another process asking for a lock, and what the
// lock database holds committed.

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "child_process.h"
#include "platform/control/faults.h"
#include "platform/libsysbase/faults.h"
#include "store_fixture.h"

// The steps of the operation that the last call of with_failing counted: "lock_statement",
// the lock database's statements, or "statement", those of both databases.
inline const char* g_counted = "lock_statement";
inline int g_steps = 0;

inline void count_step(const char* operation) {
    if (std::strcmp(operation, g_counted) == 0) ++g_steps;
}

// The answer of `call` with the operation failing from its `from`-th step on (0: none),
// `lasting` or only that one; its steps counted.
inline int with_failing(const char* operation, int from, bool lasting, const std::function<int()>& call) {
    g_counted = operation;
    g_steps = 0;
    platform::faults::set_call_observer(&count_step);
    if (from > 0) platform::control::fail_calls_after(operation, from - 1, lasting ? 1 << 30 : 1, SQLITE_IOERR);
    const int answer = call();
    platform::faults::set_call_observer(nullptr);
    platform::control::clear_faults();
    return answer;
}

inline int with_lock_statements_failing(int from, bool lasting, const std::function<int()>& call) {
    return with_failing("lock_statement", from, lasting, call);
}

// ---- another process: this test program again, run with one test ----

// What the child ends with.
enum ChildExit { kGranted = 0, kRefused = 1, kFailed = 2, kWrongCount = 3, kNotLetGo = 4, kNoDraw = 5 };

// What another process gets when it asks for the widget's lock: granted (and let go again),
// refused because somebody holds it, or failed. With `count` >= 0 a granted lock must read
// that count. It waits at most a second for a write lock held elsewhere. The child is the
// test LockFailureChild.Run (test_lock_failures.cpp), whose body is run_lock_failure_child.
inline int another_process_locks(const std::string& path, tag_t tag, int count = -1) {
    ChildProcess child("LockFailureChild.Run", {{"WF_LOCK_FAILURE_PATH", path},
                                                {"WF_LOCK_FAILURE_TAG", std::to_string(tag)},
                                                {"WF_LOCK_FAILURE_COUNT", std::to_string(count)},
                                                {"WF_STORE_BUSY_TIMEOUT", "1s"}});
    return child.finish();
}

// In the child: opens the store, makes and saves a widget of its own (which draws tags),
// then asks for the lock of the one named and exits with what it got. False when this
// process is no such child.
inline bool run_lock_failure_child() {
    const char* path = child_arg("WF_LOCK_FAILURE_PATH");
    if (!path) return false;
    if (platform::control::open_store(path) != 0) _exit(kFailed);
    platform::control::set_current_user("child");
    define_widget();
    auto* own = new Widget;
    if (!own->create().ok()) _exit(kNoDraw);
    CXPOM::registerObject(own);
    if (!own->save().ok() || !own->unlock().ok()) _exit(kNoDraw);
    Widget* w = widget(static_cast<tag_t>(std::atoll(child_arg("WF_LOCK_FAILURE_TAG"))));
    if (!w) _exit(kFailed);
    if (!w->lock().ok()) _exit(ERROR_store_ask_last_ifail() == platform::codes::kLockedByOther ? kRefused : kFailed);
    const int count = std::atoi(child_arg("WF_LOCK_FAILURE_COUNT"));
    if (count >= 0 && count_of(w) != count) _exit(kWrongCount);
    _exit(w->unlock().ok() ? kGranted : kNotLetGo);
}

class LockFailures : public FileStoreTest {
protected:
    void TearDown() override {
        platform::control::clear_faults();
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

// Who holds the lock as the lock database has it committed: the user its row names, "" when
// it has none. Read by a connection of its own, as another process would.
inline std::string committed_holder(const std::string& store, tag_t t) {
    RawConnection raw(store + "-locks");
    return raw.text(("SELECT COALESCE((SELECT user FROM lock WHERE tag = " + std::to_string(t) + "), '')").c_str());
}

// A row of a process that is provably gone holds the lock: one of this host that ran before
// its current boot.
inline void gone_holder(const std::string& store, tag_t t) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    RawConnection raw(store + "-locks");
    ASSERT_TRUE(raw.exec("INSERT OR REPLACE INTO lock(tag, kind, user, host, pid, proc_start, session, login_date, "
                         "pid_ns, boot) VALUES(" + std::to_string(t) + ", 1, 'ghost', '" + host +
                         "', 1, 1, 'ghost-session', 0, 'pid:[1]', 'a boot gone by')"));
}
