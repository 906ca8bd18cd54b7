// Several processes on one file store: what one process rolls back or commits must never
// make another lose an update or decide from values it read before.

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "store_fixture.h"

namespace codes = platform::codes;

namespace {

class SharedStore : public StoreTest {};

// One turn: adds one to the count under its lock inside a markpoint, and keeps it or
// rolls it back. "nested" does the addition inside a second mark, rolled back or kept
// while the outer one commits.
bool take_turn(Widget* w, bool keep, bool nested) {
    int outer = 0, inner = 0;
    if (POM_place_markpoint(&outer) != 0) return false;
    if (nested && POM_place_markpoint(&inner) != 0) return false;
    if (!lock_waiting(w) || !w->count.assign(count_of(w) + 1).ok() || !w->save().ok() || !w->unlock().ok())
        return false;
    bool changed = false;
    if (nested) {
        if ((keep ? POM_forget_markpoint(inner) : POM_roll_to_markpoint(inner, &changed)) != 0) return false;
        return POM_forget_markpoint(outer) == 0;
    }
    return (keep ? POM_forget_markpoint(outer) : POM_roll_to_markpoint(outer, &changed)) == 0;
}

void send(int fd) {
    if (write(fd, "t", 1) != 1) _exit(20);
}
bool receive(int fd) {
    char byte = 0;
    return read(fd, &byte, 1) == 1;
}

constexpr int kTurns = 12;

// Each player rolls back every third of its turns, both the same ones: a rollback of one
// is followed by one of the other, so that nobody commits between two turns of a player.
// A player waits for the baton, plays, and hands it on.
bool kept(int turn) { return turn % 3 != 2; }

int play_turns(tag_t tag, int in, int out, bool nested) {
    Widget* w = widget(tag);
    if (!w) return 3;
    for (int i = 0; i < kTurns; ++i) {
        if (!receive(in)) return 4;
        if (!take_turn(w, kept(i), nested)) return 5;
        send(out);
    }
    return 0;
}

TEST(SharedStoreChild, Run) {
    const char* path = child_arg("WF_SHARED_PATH");
    if (!path) GTEST_SKIP() << "runs only as the child of a cross-process test";
    ASSERT_EQ(platform::control::open_store(path), 0);
    platform::control::set_current_user("child");
    define_widget();
    const tag_t tag = static_cast<tag_t>(std::atol(child_arg("WF_SHARED_TAG")));
    const std::string mode = child_arg("WF_SHARED_MODE");
    if (mode == "turns" || mode == "nested-turns")
        _exit(play_turns(tag, std::atoi(child_arg("WF_SHARED_IN")), std::atoi(child_arg("WF_SHARED_OUT")),
                         mode == "nested-turns"));
    if (mode == "count-up") {
        Widget* w = widget(tag);
        const int rounds = std::atoi(child_arg("WF_SHARED_NUMBER"));
        for (int i = 0; i < rounds; ++i)
            if (!w || !take_turn(w, i % 3 != 2, false)) _exit(6);
        _exit(0);
    }
    if (mode == "set") {
        Widget* w = widget(tag);
        const int value = std::atoi(child_arg("WF_SHARED_NUMBER"));
        _exit(w && w->lock().ok() && w->count.assign(value).ok() && w->save().ok() && w->unlock().ok() ? 0 : 7);
    }
    _exit(99);
}

std::map<std::string, std::string> orders(const std::string& path, tag_t tag, const char* mode, int number = 0) {
    return {{"WF_SHARED_PATH", path},
            {"WF_SHARED_TAG", std::to_string(tag)},
            {"WF_SHARED_MODE", mode},
            {"WF_SHARED_NUMBER", std::to_string(number)}};
}

// Two processes take turns adding one to an object inside markpoints, every third turn of
// each rolled back: the count at the end is the number of turns kept. A rollback that kept
// the freshness of what it undid made the next turn trust its stale copy and write over
// the other's commit.
TEST_F(SharedStore, TurnsRolledBackLoseNoUpdateOfTheOther) {
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "rolled back inside a kept mark" : "outermost mark rolled back");
        TempDir dir;
        open_file(dir.file("shared.db"));
        platform::control::set_current_user("parent");
        const tag_t t = saved_widget("counter", 0);
        int toChild[2], toParent[2];
        ASSERT_EQ(pipe(toChild), 0);
        ASSERT_EQ(pipe(toParent), 0);
        auto env = orders(dir.file("shared.db"), t, nested ? "nested-turns" : "turns");
        env["WF_SHARED_IN"] = std::to_string(toChild[0]);
        env["WF_SHARED_OUT"] = std::to_string(toParent[1]);
        ChildProcess child("SharedStoreChild.Run", env);
        close(toChild[0]);
        close(toParent[1]);
        // The parent plays first: it hands itself the baton.
        int selfIn[2];
        ASSERT_EQ(pipe(selfIn), 0);
        send(selfIn[1]);
        Widget* w = widget(t);
        ASSERT_NE(w, nullptr);
        int rc = 0;
        for (int i = 0; i < kTurns && rc == 0; ++i) {
            if (!receive(i == 0 ? selfIn[0] : toParent[0])) rc = 4;
            else if (!take_turn(w, kept(i), nested)) rc = 5;
            else send(toChild[1]);
        }
        EXPECT_EQ(rc, 0);
        close(toChild[1]);
        EXPECT_EQ(child.finish(), 0);
        close(toParent[0]);
        close(selfIn[0]);
        close(selfIn[1]);
        ASSERT_TRUE(w->refresh(0).ok());
        EXPECT_EQ(count_of(w), 2 * (kTurns - kTurns / 3));
        platform::control::reset_world();
        define_widget();
    }
}

// The same with processes running at once, each waiting for the lock.
TEST_F(SharedStore, CounterWithRolledBackMarksLosesNothing) {
    TempDir dir;
    open_file(dir.file("shared.db"));
    constexpr int kProcesses = 3;
    constexpr int kRounds = 30;
    const tag_t t = saved_widget("counter", 0);
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < kProcesses; ++i)
        children.push_back(std::make_unique<ChildProcess>("SharedStoreChild.Run",
                                                          orders(dir.file("shared.db"), t, "count-up", kRounds)));
    for (auto& child : children) EXPECT_EQ(child->finish(), 0);
    Widget* w = widget(t);
    ASSERT_TRUE(w->refresh(0).ok());
    EXPECT_EQ(count_of(w), kProcesses * (kRounds - kRounds / 3));
}

// An object loaded before another process committed a change to it shows that change
// once the next transaction begins, without a lock or an explicit refresh; one changed
// here and not saved keeps its own values.
TEST_F(SharedStore, LoadedObjectsFollowAnotherProcessesCommitAtTheNextTransaction) {
    TempDir dir;
    open_file(dir.file("shared.db"));
    platform::control::set_current_user("parent");
    const tag_t seen = saved_widget("seen", 1);
    const tag_t mine = saved_widget("mine", 1);
    Widget* ws = widget(seen);
    Widget* wm = widget(mine);
    ASSERT_EQ(count_of(ws), 1);
    ASSERT_TRUE(wm->lock().ok());
    ASSERT_TRUE(wm->count.assign(7).ok());
    {
        ChildProcess child("SharedStoreChild.Run", orders(dir.file("shared.db"), seen, "set", 5));
        EXPECT_EQ(child.finish(), 0);
    }
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    EXPECT_EQ(count_of(widget(seen)), 5);
    EXPECT_EQ(count_of(wm), 7);
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
    // Nothing moved since: the next transaction reads nothing again and keeps the values.
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    EXPECT_EQ(count_of(widget(seen)), 5);
    ASSERT_EQ(POM_forget_markpoint(mark), 0);
}

// Where the store stands is read once per transaction: it holds for that transaction
// only. Whether the transaction commits or rolls back, another process's commit after it
// is seen by the next one, by a refresh as by a lock.
TEST_F(SharedStore, WhereTheStoreStoodHoldsForOneTransactionOnly) {
    TempDir dir;
    open_file(dir.file("shared.db"));
    platform::control::set_current_user("parent");
    const tag_t t = saved_widget("seen", 1);
    Widget* w = widget(t);
    int value = 10;
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "after a commit" : "after a rollback");
        int mark = 0;
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        ASSERT_TRUE(w->refresh(0).ok());
        ASSERT_TRUE(w->lock().ok());
        ASSERT_TRUE(w->unlock().ok());
        bool changed = false;
        ASSERT_EQ(commit ? POM_forget_markpoint(mark) : POM_roll_to_markpoint(mark, &changed), 0);
        ++value;
        {
            ChildProcess child("SharedStoreChild.Run", orders(dir.file("shared.db"), t, "set", value));
            ASSERT_EQ(child.finish(), 0);
        }
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        ASSERT_TRUE(w->refresh(0).ok());
        EXPECT_EQ(count_of(w), value);
        ASSERT_TRUE(w->lock().ok());
        EXPECT_EQ(count_of(w), value);
        ASSERT_TRUE(w->unlock().ok());
        ASSERT_EQ(POM_forget_markpoint(mark), 0);
    }
}

// A save that finds nothing to write (a list that was empty and is empty again) leaves
// the object as the store holds it, so that a refresh reads nothing again, for its own
// transaction only: a rollback past that
// save gives back what was committed before it, and another process's commit after it
// is seen by the next transaction.
TEST_F(SharedStore, ASaveThatWritesNothingHoldsForItsTransactionOnly) {
    TempDir dir;
    open_file(dir.file("shared.db"));
    platform::control::set_current_user("parent");
    const tag_t t = saved_widget("quiet", 1);
    Widget* w = widget(t);
    int stored = 1;
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        int mark = 0;
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        ASSERT_TRUE(w->lock().ok());
        ASSERT_TRUE(w->count.assign(50).ok());
        ASSERT_TRUE(w->save().ok());
        ASSERT_TRUE(w->labels.clear().ok());
        ASSERT_TRUE(w->save().ok());
        ASSERT_TRUE(w->unlock().ok());
        {
            // It is what the store holds: a refresh in its transaction reads nothing.
            platform::control::StatementCounter counter;
            ASSERT_TRUE(w->refresh(0).ok());
            EXPECT_EQ(counter.count(), 0);
        }
        bool changed = false;
        ASSERT_EQ(commit ? POM_forget_markpoint(mark) : POM_roll_to_markpoint(mark, &changed), 0);
        if (commit) stored = 50;
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        ASSERT_TRUE(w->refresh(0).ok());
        EXPECT_EQ(count_of(w), stored);
        ASSERT_EQ(POM_forget_markpoint(mark), 0);
        stored += 10;
        {
            ChildProcess child("SharedStoreChild.Run", orders(dir.file("shared.db"), t, "set", stored));
            ASSERT_EQ(child.finish(), 0);
        }
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        ASSERT_TRUE(w->refresh(0).ok());
        EXPECT_EQ(count_of(w), stored);
        ASSERT_EQ(POM_forget_markpoint(mark), 0);
    }
}

TEST(BusyTimeout, IsReadAsMillisecondsOrSeconds) {
    const struct {
        const char* text;
        int ms;
    } cases[] = {
        {nullptr, 10000}, {"", 10000}, {"250", 250}, {"250ms", 250}, {"3s", 3000}, {"0", 0},
        {"-5", 10000},    {"soon", 10000}, {"5 min", 10000}, {"99999999999", 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        EXPECT_EQ(platform::control::busy_timeout_for(c.text), c.ms);
    }
}

// Another process holds the store's write transaction: a session that wants to write
// waits up to the busy time-out and then gets "store busy", never a hang; once the other
// is done, the same call succeeds.
TEST_F(SharedStore, WriterWaitsUpToTheBusyTimeOutThenGetsStoreBusy) {
    TempDir dir;
    setenv("WF_STORE_BUSY_TIMEOUT", "300ms", 1);
    open_file(dir.file("shared.db"));
    unsetenv("WF_STORE_BUSY_TIMEOUT");
    const tag_t t = saved_widget("w", 1);
    struct Case {
        const char* name;
        std::function<int()> write;
    };
    const Case cases[] = {
        {"a markpoint begins",
         [] {
             int mark = 0;
             const int rc = POM_place_markpoint(&mark);
             return rc != 0 ? rc : POM_forget_markpoint(mark);
         }},
        {"a save outside markpoints",
         [t] {
             Widget* w = widget(t);
             if (!w->lock().ok() || !w->count.assign(count_of(w) + 1).ok()) return -1;
             const int rc = w->save().ok() ? 0 : ERROR_store_ask_last_ifail();
             return w->unlock().ok() ? rc : -2;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Another connection stands for the other process: SQLite's locks are the file's.
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(dir.file("shared.db").c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        ERROR_store_clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.write(), codes::kStoreBusy);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kStoreBusy);
        EXPECT_GE(waited, std::chrono::milliseconds(250));
        EXPECT_LT(waited, std::chrono::seconds(5));
        ERROR_store_clear();
        ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        EXPECT_EQ(c.write(), 0);
    }
}

}  // namespace
