#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/control/faults.h"
#include "platform/libsysbase/faults.h"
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
//                 waits for it saves a count of 41 and lets go of its own lock;
//   "opened"      only opens the store.
// With WF_LOCK_CHILD_GO_FD the child is held in its open (see below).
TEST(LockChild, Run) {
    const char* path = child_arg("WF_LOCK_CHILD_PATH");
    if (!path) GTEST_SKIP() << "runs only as the child of a cross-process test";
    if (const char* go = child_arg("WF_LOCK_CHILD_GO_FD")) {
        // Held where its open found an older program's lock table, before it takes the write
        // lock to add the columns, until the parent writes a byte.
        const int fd = std::atoi(go);
        platform::control::at_store_call("lock_columns", 1, [fd] {
            child_ready();
            char byte = 0;
            if (read(fd, &byte, 1) != 1) _exit(11);
        });
    }
    ASSERT_EQ(platform::control::open_store(path), 0);
    platform::control::set_current_user("child");
    tag_t tag = static_cast<tag_t>(std::atol(child_arg("WF_LOCK_CHILD_TAG")));
    int number = std::atoi(child_arg("WF_LOCK_CHILD_NUMBER"));
    define_widget();
    Widget* w = widget(tag);
    if (!w) _exit(3);
    std::string mode = child_arg("WF_LOCK_CHILD_MODE");
    if (mode == "opened") _exit(0);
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

// Each frame of the engine's transaction ends its lock database's batch with its commit:
// frames one after another that each take and keep one lock cost the lock database the
// same statements each, the next frame beginning a batch of its own.
TEST_F(Locks, FramesThatEachTakeOneLockCostTheSameLockStatementsEach) {
    TempDir dir;
    open_file(dir.file("shared.db"));
    std::vector<tag_t> tags;
    for (int i = 0; i < 4; ++i) tags.push_back(saved_widget("w", 1));
    platform::control::count_store_work(true);
    std::vector<long> statements;
    for (const tag_t t : tags) {
        (void)platform::control::store_counts(true);
        int mark = 0;
        ASSERT_EQ(POM_place_frame_markpoint(&mark), 0);
        ASSERT_TRUE(widget(t)->lock().ok());
        ASSERT_EQ(POM_forget_markpoint(mark), 0);
        statements.push_back(platform::control::store_counts(true).lockStatements);
    }
    platform::control::count_store_work(false);
    EXPECT_GT(statements[0], 0);
    EXPECT_EQ(statements, std::vector<long>(4, statements[0]));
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

// This process's PID namespace and this host's boot, as a lock row records them.
std::string own_pid_namespace() {
    char link[128] = {};
    return readlink("/proc/self/ns/pid", link, sizeof link - 1) > 0 ? link : "";
}

std::string own_boot() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string boot;
    std::getline(in, boot);
    return boot;
}

// A pid that runs no process: a child's, once it ended and was reaped.
pid_t ended_pid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// A lock row names its holder's process: a pid, its start, its PID namespace and the host's
// boot. Its lock is taken over only when that process is provably gone: the pid of this
// namespace runs no process, or a later one; the host booted since. A holder of another
// namespace (a container sharing the file and the host's name), or whose namespace or boot
// could not be read, is live whatever its pid means here. A row an older program wrote
// records neither: such a program may still run, in a namespace of its own, so only a login
// before this host's boot proves it gone.
TEST_F(Locks, ALockIsTakenOverOnlyWhenItsHolderIsProvablyGone) {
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
    const pid_t ended = ended_pid();
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string ns = own_pid_namespace(), boot = own_boot();
    ASSERT_FALSE(ns.empty());
    ASSERT_FALSE(boot.empty());
    const long long now = static_cast<long long>(time(nullptr));
    struct Case {
        const char* name;
        pid_t pid;
        long long holderStart;
        const char* ns;    // null: NULL, as an older program leaves it
        const char* boot;  // the same
        long long loginDate;
        bool takenOver;
    };
    const Case cases[] = {
        {"the holder still runs", sleeper, start, ns.c_str(), boot.c_str(), now, false},
        {"the pid now runs a later process", sleeper, start - 1, ns.c_str(), boot.c_str(), now, true},
        {"the pid runs no process", ended, start, ns.c_str(), boot.c_str(), now, true},
        {"a holder of another namespace", ended, start, "pid:[1]", boot.c_str(), now, false},
        {"a holder whose namespace could not be read", ended, start, "", boot.c_str(), now, false},
        {"a holder of an earlier boot of this host", sleeper, start, ns.c_str(), "a boot gone by", now, true},
        {"a holder whose boot could not be read", ended, start, ns.c_str(), "", now, false},
        {"an older program's holder, logged in since the boot", ended, start, nullptr, nullptr, now, false},
        {"an older program's holder, logged in before the boot", sleeper, start, nullptr, nullptr, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sqlite3* locks = nullptr;
        ASSERT_EQ(sqlite3_open((dir.file("shared.db") + "-locks").c_str(), &locks), SQLITE_OK);
        sqlite3_stmt* row = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(locks,
                                     "INSERT OR REPLACE INTO lock(tag, kind, user, host, pid, proc_start, session,"
                                     " login_date, pid_ns, boot) VALUES(?, 1, 'ghost', ?, ?, ?, 'ghost-session', ?,"
                                     " ?, ?)",
                                     -1, &row, nullptr),
                  SQLITE_OK);
        sqlite3_bind_int64(row, 1, t);
        sqlite3_bind_text(row, 2, host, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(row, 3, c.pid);
        sqlite3_bind_int64(row, 4, c.holderStart);
        sqlite3_bind_int64(row, 5, c.loginDate);
        if (c.ns) sqlite3_bind_text(row, 6, c.ns, -1, SQLITE_TRANSIENT);
        if (c.boot) sqlite3_bind_text(row, 7, c.boot, -1, SQLITE_TRANSIENT);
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

// A lock file an older program wrote has the lock table without the namespace and the boot:
// an open adds them, and keeps its rows. Such a row names a holder that may still run, in a
// namespace of its own: it is not taken over, whatever its pid means here, and its holder is
// named; the rows this program writes on the same file record both.
TEST_F(Locks, AnOlderProgramsLockFileKeepsItsRowsAndGetsTheColumns) {
    TempDir dir;
    const std::string path = dir.file("shared.db");
    open_file(path);
    const tag_t theirs = saved_widget("theirs"), ours = saved_widget("ours");
    platform::control::close_store();
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    {
        RawConnection older(path + "-locks");
        ASSERT_TRUE(older.exec("DROP TABLE lock; CREATE TABLE lock(tag INTEGER PRIMARY KEY, kind INTEGER, user TEXT,"
                               " host TEXT, pid INTEGER, proc_start INTEGER, session TEXT, login_date INTEGER)"));
        ASSERT_TRUE(older.exec("INSERT INTO lock VALUES(" + std::to_string(theirs) + ", 1, 'elder', '" + host + "', " +
                               std::to_string(ended_pid()) + ", 1, 'elder-session', " +
                               std::to_string(static_cast<long long>(time(nullptr))) + ")"));
    }
    open_file(path);
    EXPECT_FALSE(widget(theirs)->lock().ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kLockedByOther);
    ERROR_store_clear();
    EXPECT_EQ(holder_of(theirs), "elder");
    ASSERT_TRUE(widget(ours)->lock().ok());
    RawConnection raw(path + "-locks");
    EXPECT_EQ(raw.text(("SELECT pid_ns IS NOT NULL AND boot IS NOT NULL FROM lock WHERE tag = " +
                        std::to_string(ours)).c_str()),
              "1");
    EXPECT_EQ(raw.text(("SELECT pid_ns IS NULL AND boot IS NULL FROM lock WHERE tag = " + std::to_string(theirs))
                           .c_str()),
              "1");
}

// Two processes open an older program's lock file at once: the first finds the columns
// missing and is held there, before it takes the write lock to add them, while the second
// opens and adds them. The first finds them under its write lock and opens too.
TEST_F(Locks, TwoProcessesOpeningAnOlderProgramsLockFileAtOnceBothOpen) {
    TempDir dir;
    const std::string path = dir.file("shared.db");
    open_file(path);
    const tag_t t = saved_widget("w");
    platform::control::close_store();
    {
        RawConnection older(path + "-locks");
        ASSERT_TRUE(older.exec("DROP TABLE lock; CREATE TABLE lock(tag INTEGER PRIMARY KEY, kind INTEGER, user TEXT,"
                               " host TEXT, pid INTEGER, proc_start INTEGER, session TEXT, login_date INTEGER)"));
    }
    int go[2] = {-1, -1};
    ASSERT_EQ(pipe(go), 0);
    auto orders = child_orders(path, t, "opened");
    orders["WF_LOCK_CHILD_GO_FD"] = std::to_string(go[0]);
    ChildProcess first("LockChild.Run", orders);
    close(go[0]);
    const bool held = first.waitReady();
    if (held) open_file(path);
    EXPECT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    ASSERT_TRUE(held);
    EXPECT_EQ(first.finish(), 0);
    RawConnection raw(path + "-locks");
    EXPECT_EQ(raw.text("SELECT COUNT(*) FROM pragma_table_info('lock') WHERE name IN ('pid_ns', 'boot')"), "2");
}

// In a child of the namespace tests: the store opened by the login, and the widget named.
Widget* namespace_child_widget(const char* login) {
    if (platform::control::open_store(child_arg("WF_NS_CHILD_PATH")) != 0) _exit(3);
    platform::control::set_current_user(login);
    define_widget();
    Widget* w = widget(static_cast<tag_t>(std::atol(child_arg("WF_NS_CHILD_TAG"))));
    if (!w) _exit(4);
    return w;
}

// In the child: opens the store, locks the widget, tells the parent, and waits for the
// parent to close its end of the pipe before it closes the store and ends.
TEST(LockChildInNamespace, Hold) {
    if (!child_arg("WF_NS_CHILD_PATH")) GTEST_SKIP() << "runs only as the child of a cross-process test";
    if (!namespace_child_widget("contained")->lock().ok()) _exit(4);
    child_ready();
    char byte = 0;
    while (read(std::atoi(child_arg("WF_NS_CHILD_WAIT_FD")), &byte, 1) > 0) {
    }
    platform::control::close_store();
    _exit(0);
}

// A live holder in another PID namespace that shares the file and the host's name (a
// container): its pid names another process here (it is 1 in its own namespace), yet it is
// not taken for dead. Made where the test may make a namespace.
TEST_F(Locks, AHolderInAnotherPidNamespaceIsNotTakenForDead) {
    TempDir dir;
    const std::string path = dir.file("shared.db");
    open_file(path);
    platform::control::set_current_user("parent");
    const tag_t t = saved_widget("w");
    int ready[2] = {-1, -1}, wait[2] = {-1, -1}, made[2] = {-1, -1};
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(wait), 0);
    ASSERT_EQ(pipe(made), 0);
    // The helper makes the namespace and forks the holder into it, which runs this test
    // program again; the helper reports whether it could, and waits for the holder.
    const pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        close(ready[0]);
        close(wait[1]);
        close(made[0]);
        const int why = unshare(CLONE_NEWPID) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0 ? 0 : errno;
        if (write(made[1], &why, sizeof why) != sizeof why || why != 0) _exit(1);
        const pid_t holder = fork();
        if (holder == 0) {
            setenv("WF_NS_CHILD_PATH", path.c_str(), 1);
            setenv("WF_NS_CHILD_TAG", std::to_string(t).c_str(), 1);
            setenv("WF_NS_CHILD_WAIT_FD", std::to_string(wait[0]).c_str(), 1);
            setenv(kChildReadyFd, std::to_string(ready[1]).c_str(), 1);
            execl("/proc/self/exe", "child", "--gtest_filter=LockChildInNamespace.Hold", "--gtest_brief=1",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(holder, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    }
    close(ready[1]);
    close(wait[0]);
    close(made[1]);
    int why = -1;
    const bool reported = read(made[0], &why, sizeof why) == sizeof why;
    close(made[0]);
    if (!reported || why != 0) {
        close(ready[0]);
        close(wait[1]);
        waitpid(helper, nullptr, 0);
        GTEST_SKIP() << "no PID namespace may be made here: " << std::strerror(reported ? why : EINVAL);
    }
    char byte = 0;
    const bool holding = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (holding) {
        EXPECT_EQ(holder_of(t), "contained");
        EXPECT_FALSE(widget(t)->lock().ok());
        EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kLockedByOther);
        ERROR_store_clear();
    }
    close(wait[1]);
    int status = 0;
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(holding);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(widget(t)->lock().ok());
}

// In the child: opens the store, as a second process of the holder's namespace, and exits
// 0 when the widget's lock is still the holder's: refused, its holder named.
TEST(LockChildInNamespace, Open) {
    if (!child_arg("WF_NS_CHILD_PATH")) GTEST_SKIP() << "runs only as the child of a cross-process test";
    Widget* w = namespace_child_widget("second");
    if (holder_of(w->tag()) != "contained") _exit(5);
    _exit(!w->lock().ok() && ERROR_store_ask_last_ifail() == codes::kLockedByOther ? 0 : 6);
}

// Two processes of one PID namespace that sees the outer /proc (a container started without
// a /proc of its own): there /proc/<pid> is another process than the pid names in the
// namespace. The second one's open must not take the live holder for gone by it, nor purge
// its row; it is refused the lock. Made where the test may make a namespace.
TEST_F(Locks, AProcessWhoseProcIsAnotherNamespacesTakesNoLiveHolderForGone) {
    TempDir dir;
    const std::string path = dir.file("shared.db");
    open_file(path);
    const tag_t t = saved_widget("w");
    int made[2] = {-1, -1};
    ASSERT_EQ(pipe(made), 0);
    // The helper makes the namespace, forks the holder into it (its pid 1) and, once the
    // holder holds the lock, the second process (its pid 2); both run this test program
    // again. It ends with the second one's answer, after letting the holder go.
    const pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        close(made[0]);
        const int why = unshare(CLONE_NEWPID) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0 ? 0 : errno;
        if (write(made[1], &why, sizeof why) != sizeof why || why != 0) _exit(1);
        int ready[2] = {-1, -1}, wait[2] = {-1, -1};
        if (pipe(ready) != 0 || pipe(wait) != 0) _exit(2);
        setenv("WF_NS_CHILD_PATH", path.c_str(), 1);
        setenv("WF_NS_CHILD_TAG", std::to_string(t).c_str(), 1);
        const auto run = [](const char* test) {
            const std::string filter = std::string("--gtest_filter=") + test;
            execl("/proc/self/exe", "child", filter.c_str(), "--gtest_brief=1", static_cast<char*>(nullptr));
            _exit(127);
        };
        const pid_t holder = fork();
        if (holder == 0) {
            close(ready[0]);
            close(wait[1]);
            setenv("WF_NS_CHILD_WAIT_FD", std::to_string(wait[0]).c_str(), 1);
            setenv(kChildReadyFd, std::to_string(ready[1]).c_str(), 1);
            run("LockChildInNamespace.Hold");
        }
        close(ready[1]);
        close(wait[0]);
        char byte = 0;
        if (holder < 0 || read(ready[0], &byte, 1) != 1) _exit(7);
        const pid_t second = fork();
        if (second == 0) run("LockChildInNamespace.Open");
        int status = 0;
        waitpid(second, &status, 0);
        close(wait[1]);
        waitpid(holder, nullptr, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    }
    close(made[1]);
    int why = -1;
    const bool reported = read(made[0], &why, sizeof why) == sizeof why;
    close(made[0]);
    int status = 0;
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    if (!reported || why != 0)
        GTEST_SKIP() << "no PID namespace may be made here: " << std::strerror(reported ? why : EINVAL);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Fifty holders killed while they held two locks each: their rows refuse nobody on this host,
// but would pile up. The next open deletes them, and only them: a live holder's row stays,
// and so does one of another namespace, whose holder may live.
TEST_F(Locks, KilledHoldersLeaveNoRowsAfterTheNextOpen) {
    TempDir dir;
    const std::string path = dir.file("shared.db");
    open_file(path);
    constexpr int kHolders = 51;  // the last one lives
    std::vector<tag_t> tags;
    for (int i = 0; i < 2 * kHolders; ++i) tags.push_back(saved_widget("w"));
    int ready[2] = {-1, -1};
    ASSERT_EQ(pipe(ready), 0);
    std::vector<pid_t> holders;
    // Whatever the test finds, no holder outlives it.
    struct Reaper {
        std::vector<pid_t>& pids;
        ~Reaper() {
            for (const pid_t pid : pids) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{holders};
    for (int i = 0; i < kHolders; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            if (platform::control::open_store(path.c_str()) != 0) _exit(3);
            define_widget();
            if (!widget(tags[2 * i])->lock().ok() || !widget(tags[2 * i + 1])->lock().ok()) _exit(4);
            if (write(ready[1], "r", 1) != 1) _exit(5);
            pause();
            _exit(0);
        }
        holders.push_back(child);
    }
    close(ready[1]);
    for (int i = 0; i < kHolders; ++i) {
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
    }
    close(ready[0]);
    const std::string locks = path + "-locks";
    {
        RawConnection raw(locks);
        ASSERT_TRUE(raw.exec("INSERT INTO lock(tag, kind, user, host, pid, proc_start, session, login_date, pid_ns,"
                             " boot) SELECT 999999, 1, 'contained', host, 1, 1, 'contained-session', login_date,"
                             " 'pid:[1]', boot FROM lock LIMIT 1"));
        EXPECT_EQ(raw.text("SELECT COUNT(*) FROM lock"), std::to_string(2 * kHolders + 1));
    }
    for (int i = 0; i + 1 < kHolders; ++i) {
        kill(holders[i], SIGKILL);
        waitpid(holders[i], nullptr, 0);
    }
    holders.erase(holders.begin(), holders.end() - 1);
    open_file(path);
    RawConnection raw(locks);
    EXPECT_EQ(raw.text("SELECT group_concat(tag) FROM (SELECT tag FROM lock ORDER BY tag)"),
              std::to_string(tags[2 * kHolders - 2]) + "," + std::to_string(tags[2 * kHolders - 1]) + ",999999");
}

// The steps of statements asked of the store, counted while the observer is set.
int g_statement_steps = 0;
void count_statement_step(const char* operation) {
    if (std::strcmp(operation, "statement") == 0) ++g_statement_steps;
}

// The purge at an open costs a bounded number of statements, however many processes are gone.
// Its read finds live holders and gone ones alike (one row each), so an open that finds N
// holders gone runs exactly as many steps more than one that finds N live holders as the
// purge has statements beyond its read: one for 1, 10 or 50 gone, none for none. The gone
// holders' rows are deleted, the live ones' kept.
TEST_F(Locks, ThePurgeAtAnOpenCostsOneStatementForAnyNumberOfGoneHolders) {
    TempDir dir;
    const std::string path = dir.file("shared.db");
    open_file(path);
    platform::control::close_store();
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string boot = own_boot();
    // The steps of an open that finds that many holders, each a process of its own: of an
    // earlier boot of this host (gone), or of another namespace of this boot (live).
    const auto stepsOfOpen = [&](int holders, bool gone) {
        {
            RawConnection raw(path + "-locks");
            EXPECT_TRUE(raw.exec("DELETE FROM lock"));
            for (int i = 0; i < holders; ++i)
                EXPECT_TRUE(raw.exec("INSERT INTO lock(tag, kind, user, host, pid, proc_start, session, login_date, "
                                     "pid_ns, boot) VALUES(" + std::to_string(1000 + i) + ", 1, 'ghost', '" + host +
                                     "', " + std::to_string(100 + i) + ", 1, 'ghost-" + std::to_string(i) +
                                     "', 0, 'pid:[1]', '" + (gone ? std::string("a boot gone by") : boot) + "')"));
        }
        g_statement_steps = 0;
        platform::faults::set_call_observer(&count_statement_step);
        open_file(path);
        platform::faults::set_call_observer(nullptr);
        const int steps = g_statement_steps;
        platform::control::close_store();
        RawConnection raw(path + "-locks");
        EXPECT_EQ(raw.text("SELECT COUNT(*) FROM lock"), std::to_string(gone ? 0 : holders));
        return steps;
    };
    for (const auto& [holders, beyondTheRead] : {std::pair{0, 0}, {1, 1}, {10, 1}, {50, 1}}) {
        SCOPED_TRACE(std::to_string(holders) + " holders");
        EXPECT_EQ(stepsOfOpen(holders, true) - stepsOfOpen(holders, false), beyondTheRead);
    }
}

}  // namespace
