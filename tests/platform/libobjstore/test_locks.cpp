#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/control/faults.h"
#include "store_fixture.h"

namespace codes = platform::codes;

namespace {

class Locks : public StoreTest {};

std::string holder_of(tag_t tag) {
    char* user = nullptr;
    char* host = nullptr;
    date_s since;
    int rc = POM_who_locked_instance(tag, &user, &since, &host);
    std::string out = rc ? "rc " + std::to_string(rc) : std::string(user);
    POM_free(user);
    POM_free(host);
    return out;
}

TEST_F(Locks, SecondSessionIsRefusedAtOnceAndSeesTheHolder) {
    platform::control::set_current_user("alice");
    tag_t t = saved_widget("w");
    ASSERT_TRUE(widget(t)->lock().ok());
    int first = platform::control::current_session();

    platform::control::start_session("bob");
    Widget* seen = widget(t);
    ASSERT_NE(seen, nullptr);
    EXPECT_FALSE(seen->lock().ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kLockedByOther);
    EXPECT_FALSE(seen->name.assign("x").ok());  // no change without the lock
    EXPECT_EQ(holder_of(t), "alice");
    int locked = 0;
    EXPECT_EQ(POM_ask_instance_lock(t, &locked), 0);
    EXPECT_EQ(locked, 1);

    ASSERT_TRUE(platform::control::switch_session(first));
    ASSERT_TRUE(widget(t)->unlock().ok());
    EXPECT_EQ(holder_of(t), "rc " + std::to_string(codes::kNoLockHolder));
    ASSERT_TRUE(platform::control::switch_session(first + 1));
    EXPECT_TRUE(widget(t)->lock().ok());
    EXPECT_EQ(holder_of(t), "bob");
}

TEST_F(Locks, EndedSessionLeavesNoLockBehind) {
    int first = platform::control::current_session();
    tag_t t = saved_widget("w");
    int second = platform::control::start_session("bob");
    ASSERT_TRUE(widget(t)->lock().ok());
    ASSERT_TRUE(platform::control::switch_session(first));
    ASSERT_TRUE(platform::control::end_session(second));
    EXPECT_TRUE(widget(t)->lock().ok());
}

// ---- across processes: the child is this test program again, run with one test ----

std::map<std::string, std::string> child_orders(const std::string& path, tag_t tag, const char* mode,
                                                int number = 0) {
    return {{"WF_LOCK_CHILD_PATH", path},
            {"WF_LOCK_CHILD_TAG", std::to_string(tag)},
            {"WF_LOCK_CHILD_MODE", mode},
            {"WF_LOCK_CHILD_NUMBER", std::to_string(number)}};
}

int run_child(const std::string& path, tag_t tag, const char* mode, int number = 0) {
    ChildProcess child("LockChild.Run", child_orders(path, tag, mode, number));
    return child.finish();
}

// Adds one to the count under the lock, every other time inside a markpoint that lets go
// of the lock before it commits.
bool count_up(Widget* w, bool inMark) {
    if (!lock_waiting(w)) return false;
    int mark = 0;
    if (inMark && POM_place_markpoint(&mark) != 0) return false;
    if (!w->count.assign(count_of(w) + 1).ok() || !w->save().ok() || !w->unlock().ok()) return false;
    return !inMark || POM_forget_markpoint(mark) == 0;
}

// In the child, by mode:
//   "try"         expects the lock to be refused and the holder named "parent";
//   "hold"        takes the lock and dies without letting go of it;
//   "count"       expects to lock and to read the count given as the number;
//   "wait-count"  the same, waiting while the lock is held;
//   "count-up"    adds one to the count, as many times as the number says;
//   "save-behind" holds the lock database's write lock, as a third session taking or
//                 dropping a lock would, tells the parent, and while the parent's lock
//                 waits for it saves a count of 41 and lets go of its own lock.
TEST(LockChild, Run) {
    const char* path = child_arg("WF_LOCK_CHILD_PATH");
    if (!path) GTEST_SKIP() << "runs only as the child of a cross-process test";
    ASSERT_EQ(platform::control::open_store(path), 0);
    platform::control::set_current_user("child");
    tag_t tag = static_cast<tag_t>(std::atol(child_arg("WF_LOCK_CHILD_TAG")));
    int number = std::atoi(child_arg("WF_LOCK_CHILD_NUMBER"));
    define_widget();
    Widget* w = widget(tag);
    if (!w) _exit(3);
    std::string mode = child_arg("WF_LOCK_CHILD_MODE");
    if (mode == "hold") _exit(w->lock().ok() ? 0 : 4);
    if (mode == "count") _exit(w->lock().ok() && count_of(w) == number && w->unlock().ok() ? 0 : 5);
    if (mode == "wait-count") _exit(lock_waiting(w) && count_of(w) == number && w->unlock().ok() ? 0 : 5);
    if (mode == "count-up") {
        for (int i = 0; i < number; ++i)
            if (!count_up(w, i % 2 == 1)) _exit(6);
        _exit(0);
    }
    if (mode == "save-behind") {
        if (!w->lock().ok() || !w->count.assign(41).ok()) _exit(7);
        sqlite3* locks = nullptr;
        std::string lockFile = std::string(path) + "-locks";
        if (sqlite3_open(lockFile.c_str(), &locks) != SQLITE_OK ||
            sqlite3_exec(locks, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            _exit(8);
        child_ready();
        usleep(300 * 1000);
        std::string unlock = "DELETE FROM lock WHERE tag=" + std::to_string(tag) + "; COMMIT";
        bool ok = w->save().ok() && sqlite3_exec(locks, unlock.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        _exit(ok ? 0 : 9);
    }
    bool refused = !w->lock().ok() && ERROR_store_ask_last_ifail() == codes::kLockedByOther;
    _exit(refused && holder_of(tag) == "parent" ? 0 : 10);
}

TEST_F(Locks, AnotherProcessIsRefusedWhileTheHolderLives) {
    TempDir dir;
    open_file(dir.file("shared.db"));
    platform::control::set_current_user("parent");
    tag_t t = saved_widget("w");
    ASSERT_TRUE(widget(t)->lock().ok());
    EXPECT_EQ(run_child(dir.file("shared.db"), t, "try"), 0);
}

// A child forked without exec, which opens the store as a process of its own, inherits
// the parent's sessions in memory: opening its own world must let go of them without
// ending them, or it deletes the parent's lock rows and takes the parent's locks.
TEST_F(Locks, ForkedChildThatOpensTheStoreLeavesTheParentsLocks) {
    TempDir dir;
    const std::string path = dir.file("shared.db");
    open_file(path);
    platform::control::set_current_user("parent");
    tag_t t = saved_widget("w");
    ASSERT_TRUE(widget(t)->lock().ok());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (platform::control::open_store(path.c_str()) != 0) _exit(3);
        platform::control::set_current_user("child");
        Widget* w = widget(t);
        if (!w) _exit(4);
        const bool refused = !w->lock().ok() && ERROR_store_ask_last_ifail() == codes::kLockedByOther;
        _exit(refused && holder_of(t) == "parent" ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(holder_of(t), "parent");
    EXPECT_TRUE(widget(t)->name.assign("still mine").ok());
    EXPECT_TRUE(widget(t)->save().ok());
}

// The holder is inside a markpoint with a saved change pending: its transaction holds
// the store's write lock, yet the other process gets its refusal, not a busy store.
TEST_F(Locks, AnotherProcessIsRefusedAtOnceWhileTheHolderIsInsideAMarkpoint) {
    TempDir dir;
    open_file(dir.file("shared.db"));
    platform::control::set_current_user("parent");
    tag_t t = saved_widget("w");
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    ASSERT_TRUE(widget(t)->lock().ok());
    ASSERT_TRUE(widget(t)->name.assign("pending").ok());
    ASSERT_TRUE(widget(t)->save().ok());
    EXPECT_EQ(run_child(dir.file("shared.db"), t, "try"), 0);
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
}

TEST_F(Locks, LockOfDeadProcessIsTakenOver) {
    TempDir dir;
    open_file(dir.file("shared.db"));
    platform::control::set_current_user("parent");
    tag_t t = saved_widget("w");
    ASSERT_EQ(run_child(dir.file("shared.db"), t, "hold"), 0);
    EXPECT_EQ(holder_of(t), "rc " + std::to_string(codes::kNoLockHolder));
    EXPECT_TRUE(widget(t)->lock().ok());
    EXPECT_EQ(holder_of(t), "parent");
}

// Another session saves and lets go of its lock after this session's lock was asked for
// but before it was granted: the granted lock must come with the values saved meanwhile,
// or this session's next save would overwrite them.
TEST_F(Locks, LockGrantedAfterAnotherSessionSavedReadsItsValues) {
    TempDir dir;
    open_file(dir.file("shared.db"));
    platform::control::set_current_user("parent");
    tag_t t = saved_widget("w", 1);
    Widget* w = widget(t);
    ASSERT_EQ(count_of(w), 1);
    ChildProcess child("LockChild.Run", child_orders(dir.file("shared.db"), t, "save-behind"));
    ASSERT_TRUE(child.waitReady());
    ASSERT_TRUE(w->lock().ok());
    EXPECT_EQ(count_of(w), 41);
    EXPECT_EQ(child.finish(), 0);
}

// What a session read stays fresh across its own commits, so that locking again inside
// the next markpoint reads nothing; a save that anybody else committed in between must
// still be read before the lock is granted, or the next save would write over it. The
// next markpoint's transaction reads it again as it begins: no refresh is required then.
TEST_F(Locks, SaveCommittedByAnotherAfterOwnCommitIsReadWhenLockingAgain) {
    TempDir dir;
    const std::string file = dir.file("shared.db");
    open_file(file);
    platform::control::set_current_user("parent");
    const int parent = platform::control::current_session();
    struct Case {
        const char* name;
        std::function<void(tag_t)> othersSave;
        bool refreshRequired;
        int countSeen;
    };
    const Case cases[] = {
        {"nobody else saves", [](tag_t) {}, false, 2},
        {"another process adds one", [&](tag_t t) { EXPECT_EQ(run_child(file, t, "count-up", 1), 0); }, false, 3},
        {"another session of this process adds one",
         [&](tag_t t) {
             platform::control::start_session("bob");
             EXPECT_TRUE(count_up(widget(t), false));
             ASSERT_TRUE(platform::control::switch_session(parent));
         },
         false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tag_t t = saved_widget("w", 1);
        Widget* w = widget(t);
        int mark = 0;
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        ASSERT_TRUE(count_up(w, false));
        ASSERT_EQ(POM_forget_markpoint(mark), 0);

        c.othersSave(t);

        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        bool required = !c.refreshRequired;
        EXPECT_EQ(POM_refresh_required(t, &required), 0);
        EXPECT_EQ(required, c.refreshRequired);
        ASSERT_TRUE(w->lock().ok());
        EXPECT_EQ(count_of(w), c.countSeen);
        ASSERT_TRUE(w->count.assign(count_of(w) + 1).ok());
        ASSERT_TRUE(w->save().ok());
        ASSERT_TRUE(w->unlock().ok());
        ASSERT_EQ(POM_forget_markpoint(mark), 0);
        EXPECT_EQ(run_child(file, t, "count", c.countSeen + 1), 0);
    }
}

// A lock let go inside a markpoint is let go when the outermost mark commits, never
// earlier: until then another process that locked would read the committed values and
// save over the change. A lock taken inside a markpoint is seen by other processes at
// once and stays after the commit; a rollback gives back the lock state of the mark.
TEST_F(Locks, OtherProcessesSeeLocksOfAMarkpointAsTheyStandAtItsEnd) {
    TempDir dir;
    open_file(dir.file("shared.db"));
    platform::control::set_current_user("parent");
    const std::string file = dir.file("shared.db");
    auto change_and_let_go = [](Widget* w) {
        return w->lock().ok() && w->count.assign(2).ok() && w->save().ok() && w->unlock().ok();
    };
    struct Case {
        const char* name;
        bool lockedBefore;
        std::function<bool(Widget*)> inside;
        bool commit;
        int countAfter;  // what another process reads once it may lock; -1: still refused
    };
    const Case cases[] = {
        {"taken, changed and let go, committed", false, change_and_let_go, true, 2},
        {"taken, changed and let go, rolled back", false, change_and_let_go, false, 1},
        {"taken and kept, committed", false, [](Widget* w) { return w->lock().ok(); }, true, -1},
        {"taken and kept, rolled back", false, [](Widget* w) { return w->lock().ok(); }, false, 1},
        {"held before, let go, committed", true, [](Widget* w) { return w->unlock().ok(); }, true, 1},
        {"held before, let go, rolled back", true, [](Widget* w) { return w->unlock().ok(); }, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tag_t t = saved_widget("w", 1);
        Widget* w = widget(t);
        if (c.lockedBefore) {
            ASSERT_TRUE(w->lock().ok());
        }
        int mark = 0;
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        ASSERT_TRUE(c.inside(w));
        EXPECT_EQ(run_child(file, t, "try"), 0);
        bool changed = false;
        ASSERT_EQ(c.commit ? POM_forget_markpoint(mark) : POM_roll_to_markpoint(mark, &changed), 0);
        if (c.countAfter < 0) {
            EXPECT_EQ(run_child(file, t, "try"), 0);
        } else {
            EXPECT_EQ(run_child(file, t, "count", c.countAfter), 0);
        }
    }
}

// Inside the engine's own transaction (a frame markpoint) the locks taken and let go cost
// the lock database one commit, after the store's, however many there are. Another
// process that asks for one of those locks meanwhile waits, and once it has the lock
// reads what the transaction left: the change when it was committed, the value before
// when it was taken back.
TEST_F(Locks, InsideAFrameAnotherProcessWaitsForTheLockAndReadsWhatTheTransactionLeft) {
    TempDir dir;
    const std::string file = dir.file("shared.db");
    open_file(file);
    platform::control::set_current_user("parent");
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        std::vector<tag_t> tags;
        for (int i = 0; i < 3; ++i) tags.push_back(saved_widget("w", 1));
        platform::control::count_store_work(true);
        (void)platform::control::store_counts(true);
        int mark = 0;
        ASSERT_EQ(POM_place_frame_markpoint(&mark), 0);
        for (const tag_t t : tags) ASSERT_TRUE(widget(t)->lock().ok());
        Widget* first = widget(tags[0]);
        ASSERT_TRUE(first->count.assign(2).ok() && first->save().ok());
        for (const tag_t t : tags) ASSERT_TRUE(widget(t)->unlock().ok());
        ChildProcess child("LockChild.Run", child_orders(file, tags[0], "wait-count", commit ? 2 : 1));
        usleep(300 * 1000);  // the child is waiting for the lock by now
        bool changed = false;
        ASSERT_EQ(commit ? POM_forget_markpoint(mark) : POM_roll_to_markpoint(mark, &changed), 0);
        const long lockCommits = platform::control::store_counts(true).lockCommits;
        platform::control::count_store_work(false);
        EXPECT_LE(lockCommits, 1);
        EXPECT_EQ(child.finish(), 0);
    }
}

// A lock that the engine's transaction takes has no row until the transaction commits,
// and then only if it is still held: meanwhile the session sees it held and by whom, and
// after the commit another process finds the row of the lock kept and none of the lock
// let go.
TEST_F(Locks, InsideAFrameALockIsSeenHeldBeforeItsRowIsWritten) {
    TempDir dir;
    const std::string file = dir.file("shared.db");
    open_file(file);
    platform::control::set_current_user("parent");
    const tag_t kept = saved_widget("kept", 1);
    const tag_t dropped = saved_widget("dropped", 1);
    int mark = 0;
    ASSERT_EQ(POM_place_frame_markpoint(&mark), 0);
    ASSERT_TRUE(widget(kept)->lock().ok());
    ASSERT_TRUE(widget(dropped)->lock().ok());
    ASSERT_TRUE(widget(dropped)->unlock().ok());
    EXPECT_EQ(holder_of(kept), "parent");
    EXPECT_EQ(holder_of(dropped), "rc " + std::to_string(codes::kNoLockHolder));
    for (const auto& [t, expected] : {std::pair{kept, 1}, std::pair{dropped, 0}}) {
        int locked = -1;
        EXPECT_EQ(POM_ask_instance_lock(t, &locked), 0);
        EXPECT_EQ(locked, expected);
    }
    ERROR_store_clear();
    ASSERT_EQ(POM_forget_markpoint(mark), 0);

    EXPECT_EQ(run_child(file, kept, "try"), 0);
    EXPECT_EQ(run_child(file, dropped, "count", 1), 0);
}

// Processes add to one counter under its lock, half of the time letting go of the lock
// inside a markpoint: not one addition may be lost.
TEST_F(Locks, CounterAddedToByProcessesUnderLocksLosesNothing) {
    TempDir dir;
    open_file(dir.file("shared.db"));
    constexpr int kProcesses = 4;
    constexpr int kRounds = 60;
    tag_t t = saved_widget("counter", 0);
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < kProcesses; ++i)
        children.push_back(std::make_unique<ChildProcess>(
            "LockChild.Run", child_orders(dir.file("shared.db"), t, "count-up", kRounds)));
    for (auto& child : children) EXPECT_EQ(child->finish(), 0);
    Widget* w = widget(t);
    ASSERT_TRUE(w->refresh(0).ok());
    EXPECT_EQ(count_of(w), kProcesses * kRounds);
}

// The start of a process in clock ticks since boot, as the kernel reports it.
long long process_start(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22) return std::atoll(field.c_str());
    return 0;
}

// A lock row names a live pid: it is the holder's only while that pid still runs the
// process that took the lock. Once the pid was reused by a later process, the lock is
// stale and taken over.
TEST_F(Locks, LockOfAPidNowRunningAnotherProcessIsTakenOver) {
    TempDir dir;
    open_file(dir.file("shared.db"));
    tag_t t = saved_widget("w");
    pid_t sleeper = fork();
    if (sleeper == 0) {
        pause();
        _exit(0);
    }
    const long long start = process_start(sleeper);
    ASSERT_GT(start, 1);
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    struct Case {
        const char* name;
        long long holderStart;
        bool takenOver;
    };
    const Case cases[] = {
        {"the holder still runs", start, false},
        {"the pid now runs a later process", start - 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sqlite3* locks = nullptr;
        ASSERT_EQ(sqlite3_open((dir.file("shared.db") + "-locks").c_str(), &locks), SQLITE_OK);
        sqlite3_stmt* row = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(locks,
                                     "INSERT OR REPLACE INTO lock(tag, kind, user, host, pid, proc_start, session,"
                                     " login_date) VALUES(?, 1, 'ghost', ?, ?, ?, 'ghost-session', 0)",
                                     -1, &row, nullptr),
                  SQLITE_OK);
        sqlite3_bind_int64(row, 1, t);
        sqlite3_bind_text(row, 2, host, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(row, 3, sleeper);
        sqlite3_bind_int64(row, 4, c.holderStart);
        EXPECT_EQ(sqlite3_step(row), SQLITE_DONE);
        sqlite3_finalize(row);
        sqlite3_close(locks);

        Widget* w = widget(t);
        EXPECT_EQ(w->lock().ok(), c.takenOver);
        EXPECT_EQ(holder_of(t), c.takenOver ? "tester" : "ghost");
        if (c.takenOver) {
            ASSERT_TRUE(w->unlock().ok());
        }
        ERROR_store_clear();
    }
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
}

}  // namespace
