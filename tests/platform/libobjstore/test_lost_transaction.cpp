// A wait whose transaction cannot be taken up again (another process changed what the
// frames built on, or held the store's write lock past the busy time-out) loses the
// transaction: from then on it holds nothing of the store, no write lock and no rows, a write
// made all the same commits nothing, and nothing begins a transaction again until the
// frames are rolled back: placing a mark, committing the frames and forgetting a mark are
// refused with the take-up's code, and none of them waits for the store once more. After the
// rollback the session works as before.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libstoreclasses/pom_class.h"
#include "store_fixture.h"

namespace {

namespace codes = platform::codes;

// Another process on the store. "delete <tag>": a login that deletes the widget (locked,
// tested and destroyed, as a deletion does) and commits, then exits 0. "lock <tag>": a
// login that locks the widget and lets it go, then exits 0. "hold": a connection that takes the store's write lock,
// tells the parent, and keeps it until the file "<store>.release" appears.
TEST(LostTransactionOtherProcess, Run) {
    const char* path = child_arg("WF_LOST_STORE");
    if (path == nullptr) GTEST_SKIP() << "runs only as the child of a cross-process test";
    const std::string order = child_arg("WF_LOST_ORDER");
    if (order == "hold") {
        sqlite3* db = nullptr;
        if (sqlite3_open(path, &db) != SQLITE_OK) _exit(2);
        sqlite3_busy_timeout(db, 60000);
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(3);
        child_ready();
        const std::string release = std::string(path) + ".release";
        for (int i = 0; i < 60000 && !std::filesystem::exists(release); ++i) usleep(1000);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        _exit(0);
    }
    if (platform::control::open_store(path) != 0) _exit(2);
    define_widget();
    unsigned long t = 0;
    if (std::sscanf(order.c_str(), "lock %lu", &t) == 1) {
        Widget* w = widget(static_cast<tag_t>(t));
        _exit(w != nullptr && w->lock().ok() && w->unlock().ok() ? 0 : 6);
    }
    if (std::sscanf(order.c_str(), "delete %lu", &t) != 1) _exit(3);
    int mark = 0;
    if (POM_place_frame_markpoint(&mark) != 0) _exit(4);
    Widget* w = widget(static_cast<tag_t>(t));
    const bool done = w != nullptr && w->lock().ok() && w->okToDelete().ok() && w->destroy().ok();
    _exit(done && POM_forget_markpoint(mark) == 0 ? 0 : 5);
}

class LostTransactionTest : public FileStoreTest {
protected:
    void SetUp() override {
        // A short busy time-out: the busy case waits it out once.
        ASSERT_EQ(::setenv("WF_STORE_BUSY_TIMEOUT", "300ms", 1), 0);
        FileStoreTest::SetUp();
        ::unsetenv("WF_STORE_BUSY_TIMEOUT");
    }
    void TearDown() override {
        platform::control::clear_faults();
        platform::control::at_store_busy_wait(nullptr);
        FileStoreTest::TearDown();
    }

    static bool setCount(tag_t t, int count) {
        Widget* w = widget(t);
        return w != nullptr && (w->isLocked() || w->lock().ok()) && w->count.assign(count).ok() && w->save().ok();
    }
    static std::string queryOnly() {
        sqlite3_stmt* q = nullptr;
        std::string value = "(failed)";
        if (sqlite3_prepare_v2(platform::store::connection(), "PRAGMA query_only", -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW)
            value = std::to_string(sqlite3_column_int(q, 0));
        sqlite3_finalize(q);
        return value;
    }
    // Whether another connection gets the store's write lock at once (it does not wait).
    bool writeLockFree() {
        RawConnection raw(store);
        return raw.exec("BEGIN IMMEDIATE") && raw.exec("ROLLBACK");
    }
    std::string committed(const std::string& sql) {
        RawConnection raw(store);
        return raw.text(sql.c_str());
    }
};

// Widgets a (count 1), b (count 10) and y as committed. An action's frame sets a to 5 and
// makes it refer to y, a step inside it sets b to 20, and they wait; the take-up fails,
// because another process deleted y meanwhile, or because another process holds the store's
// write lock when the wait ends.
TEST_F(LostTransactionTest, ALostTransactionHoldsNothingAndRefusesAllButTheRollback) {
    const struct {
        const char* name;
        bool busy;
        int code;
    } cases[] = {
        {"changed meanwhile", false, codes::kChangedDuringWait},
        {"busy when the wait ends", true, codes::kStoreBusy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(store + ".release");
        const tag_t a = saved_widget("a", 1);
        const tag_t b = saved_widget("b", 10);
        const tag_t y = saved_widget("y", 0);
        platform::control::reset_errors();
        const int action = frame();
        ASSERT_TRUE(setCount(a, 5));
        ASSERT_TRUE(widget(a)->parts.append(y).ok());
        ASSERT_TRUE(widget(a)->save().ok());
        const int step = frame();
        ASSERT_TRUE(setCount(b, 20));
        {
            platform::store::OutsideWait outside;
            ASSERT_EQ(outside.code(), 0);
            if (c.busy) {
                ChildProcess holder("LostTransactionOtherProcess.Run", {{"WF_LOST_STORE", store}, {"WF_LOST_ORDER", "hold"}});
                ASSERT_TRUE(holder.waitReady());
                EXPECT_EQ(outside.resume(), c.code);
                // While the other process still holds the write lock, nothing the frames'
                // owners do waits for it again.
                bool waitedAgain = false;
                platform::control::at_store_busy_wait([&] { waitedAgain = true; });
                EXPECT_EQ(platform::store::commit_open_frames(), c.code);
                int mark = -1;
                EXPECT_EQ(POM_place_frame_markpoint(&mark), c.code);
                EXPECT_EQ(mark, 0);
                EXPECT_EQ(POM_place_markpoint(&mark), c.code);
                EXPECT_FALSE(waitedAgain) << "the lost transaction waited for the store again";
                platform::control::at_store_busy_wait(nullptr);
                std::ofstream(store + ".release").flush();
                ASSERT_EQ(holder.finish(), 0);
            } else {
                ChildProcess other("LostTransactionOtherProcess.Run",
                                   {{"WF_LOST_STORE", store}, {"WF_LOST_ORDER", "delete " + std::to_string(y)}});
                ASSERT_EQ(other.finish(), 0);
                EXPECT_EQ(outside.resume(), c.code);
                EXPECT_EQ(platform::store::commit_open_frames(), c.code);
                int mark = -1;
                EXPECT_EQ(POM_place_markpoint(&mark), c.code);
            }
        }
        EXPECT_TRUE(writeLockFree()) << "the lost transaction holds the store's write lock";
        EXPECT_EQ(queryOnly(), "1");
        // A write outside the inner mark is refused: it neither commits on its own nor
        // waits for the frame's rollback to be taken back.
        EXPECT_FALSE(setCount(a, 7));
        EXPECT_EQ(committedCount(a), "1");
        EXPECT_EQ(POM_forget_markpoint(step), c.code);
        EXPECT_EQ(committedCount(b), "10");
        bool changed = false;
        EXPECT_EQ(POM_roll_to_markpoint(action, &changed), 0);
        EXPECT_EQ(committedCount(a), "1");
        EXPECT_EQ(committedCount(b), "10");
        EXPECT_EQ(queryOnly(), "0");
        EXPECT_FALSE(locked(a));
        EXPECT_FALSE(locked(b));
        const std::vector<int> stack = platform::control::error_codes();
        ASSERT_FALSE(stack.empty());
        EXPECT_EQ(stack.front(), c.code);
        EXPECT_EQ(std::find(stack.begin(), stack.end(), codes::kNoSuchMarkpoint), stack.end());

        // The session goes on as before: the next action takes the write lock and commits.
        platform::control::reset_errors();
        const int next = frame();
        ASSERT_TRUE(setCount(a, 8));
        ASSERT_TRUE(setCount(b, 21));
        ASSERT_EQ(POM_forget_markpoint(next), 0);
        EXPECT_EQ(committedCount(a), "8");
        EXPECT_EQ(committedCount(b), "21");
        ASSERT_TRUE(widget(a)->unlock().ok());
        ASSERT_TRUE(widget(b)->unlock().ok());
        EXPECT_TRUE(platform::control::error_codes().empty());
    }
}

// The frames committed for good (a site command's results) are placed again in a new
// transaction. A store that cannot begin it (fault switch "begin", as a store busy past its
// time-out) leaves the marks to their owners all the same, on a lost transaction: they are
// refused and rolled back, never missing, what the commit kept stays, and the locks the
// frames took go with their rollback.
TEST_F(LostTransactionTest, FramesPlacedAgainOnAStoreThatCannotBeginStayForTheirOwners) {
    const tag_t a = saved_widget("a", 1);
    platform::control::reset_errors();
    const int action = action_frame();
    const int step = action_frame();
    ASSERT_TRUE(setCount(a, 5));
    platform::control::fail_next_calls("begin", 1, codes::kStoreBusy);
    EXPECT_EQ(platform::store::commit_open_frames(), codes::kStoreBusy);
    platform::control::clear_faults();
    EXPECT_EQ(platform::store::lost_transaction_code(), codes::kStoreBusy);
    EXPECT_EQ(committedCount(a), "5");
    EXPECT_TRUE(writeLockFree());
    EXPECT_EQ(POM_forget_markpoint(step), codes::kStoreBusy);
    bool changed = false;
    EXPECT_EQ(POM_roll_to_markpoint(action, &changed), 0);
    EXPECT_EQ(platform::store::lost_transaction_code(), 0);
    EXPECT_FALSE(locked(a));
    EXPECT_EQ(committedCount(a), "5");
    const std::vector<int> stack = platform::control::error_codes();
    EXPECT_EQ(stack, std::vector<int>(stack.size(), codes::kStoreBusy));
    EXPECT_FALSE(stack.empty());
}

// The transaction is lost (its take-up failed: another process deleted y, which a refers to;
// or the store could not keep it for the wait), and its connection cannot be made to only
// read (fault switch "read_only"): it still writes, and outside a transaction each write
// would commit on its own. Every write the session asks for meanwhile is refused with the
// lost code, and so is a second wait; a lock asked for opens nothing in the lock database,
// so that another process, waiting as long as it may, locks and unlocks a widget while the
// frames are still held. After their rollback nothing of it all was committed.
TEST_F(LostTransactionTest, EveryWriteOfALostTransactionIsRefusedWithItsCodeThoughItsConnectionStillWrites) {
    const struct {
        const char* name;
        bool takeUpFails;  // else the store cannot keep the transaction for the wait
        int code;
    } cases[] = {
        {"the take-up failed", true, codes::kChangedDuringWait},
        {"the wait could not be kept", false, codes::kStoreFailure},
    };
    int widgetClass = 0, countAttr = 0;
    ASSERT_EQ(POM_class_id_of_class("Widget", &widgetClass), 0);
    ASSERT_EQ(POM_attr_id_of_attr("count", "Widget", &countAttr), 0);
    const std::string file = dir.file("audit.log");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tag_t a = saved_widget("a", 1);
        const tag_t doomed = saved_widget("doomed", 2);
        const tag_t free = saved_widget("free", 3);
        const tag_t y = saved_widget("y", 0);
        const std::string widgets = committed("SELECT COUNT(*) FROM object");
        platform::control::reset_errors();
        const int action = frame();
        ASSERT_TRUE(setCount(a, 5));
        ASSERT_TRUE(widget(a)->parts.append(y).ok());
        ASSERT_TRUE(widget(a)->save().ok());
        ASSERT_TRUE(widget(doomed)->lock().ok());
        platform::control::fail_next_calls("read_only", 1, codes::kStoreFailure);
        if (c.takeUpFails) {
            platform::store::OutsideWait outside;
            ASSERT_EQ(outside.code(), 0);
            ChildProcess other("LostTransactionOtherProcess.Run",
                               {{"WF_LOST_STORE", store}, {"WF_LOST_ORDER", "delete " + std::to_string(y)}});
            ASSERT_EQ(other.finish(), 0);
            EXPECT_EQ(outside.resume(), c.code);
        } else {
            platform::control::fail_next_calls("wait", 1, c.code);
            platform::store::OutsideWait outside;
            EXPECT_EQ(outside.code(), c.code);
        }
        platform::control::clear_faults();
        ASSERT_EQ(platform::store::lost_transaction_code(), c.code);
        ASSERT_EQ(queryOnly(), "0") << "the switch did not leave the connection writing";

        const struct {
            const char* name;
            std::function<int()> ask;
        } roads[] = {
            {"another wait",
             [&] {
                 platform::store::OutsideWait again;
                 return again.code();
             }},
            {"a save",
             [&] {
                 Widget* w = widget(a);
                 return w->count.assign(7).ok() ? platform::code_of(w->save()) : -1;
             }},
            {"a deletion", [&] { return platform::code_of(widget(doomed)->destroy()); }},
            {"a creation",
             [&] {
                 Widget made;
                 return platform::code_of(made.create());
             }},
            {"a lock", [&] { return platform::code_of(widget(free)->lock()); }},
            {"a merged edit",
             [&] {
                 Widget* w = widget(free);
                 return platform::code_of(w->mergeEdit(w->count, POMObject::Merge::kAdd, 1));
             }},
            {"an index declared", [&] { return POM_define_index("widget_count", widgetClass, 1, &countAttr, false); }},
            {"an attribute declared",
             [&] { return definePOMInteger("extra", POM_find_class("Widget"), 0) ? 0 : platform::last_code(); }},
            {"a text owed to a file", [&] { return platform::store::append_to_file_after_commit(file, "text\n", 0644); }},
            {"the texts owed to a file given up", [&] { return platform::store::forget_file_appends(file); }},
        };
        for (const auto& road : roads) {
            SCOPED_TRACE(road.name);
            ERROR_store_clear();
            EXPECT_EQ(road.ask(), c.code);
            EXPECT_EQ(platform::control::error_codes(), std::vector<int>{c.code});
        }
        // Nothing of the lock database is held: another process, whose busy time-out would
        // outlast this test's, locks and lets go at once.
        EXPECT_FALSE(locked(free));
        ChildProcess other("LostTransactionOtherProcess.Run", {{"WF_LOST_STORE", store},
                                                               {"WF_LOST_ORDER", "lock " + std::to_string(free)},
                                                               {"WF_STORE_BUSY_TIMEOUT", "120s"}});
        EXPECT_EQ(other.finish(), 0);
        EXPECT_EQ(platform::store::lost_transaction_code(), c.code) << "the frames are no longer held";

        bool changed = false;
        EXPECT_EQ(POM_roll_to_markpoint(action, &changed), 0);
        EXPECT_EQ(committedCount(a), "1");
        EXPECT_EQ(committed("SELECT state FROM object WHERE tag = " + std::to_string(doomed)), "0");
        EXPECT_EQ(committed("SELECT COUNT(*) FROM object"), widgets);
        EXPECT_EQ(committed("SELECT COUNT(*) FROM idx WHERE name = 'widget_count'"), "0");
        EXPECT_EQ(committed("SELECT COUNT(*) FROM attr WHERE name = 'extra'"), "0");
        EXPECT_EQ(committed("SELECT COUNT(*) FROM file_append"), "0");
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(locked(a));
        EXPECT_FALSE(locked(free));
        EXPECT_FALSE(locked(doomed));
    }
}

// The store cannot keep the transaction for a wait (fault switch "wait", as when it is busy),
// and a step that gives the transaction up after the lost code was stored fails in turn:
// SQLite's rollback (and the rollback tried again), or the switch of the connection to only
// read. A failure is stored beneath the lost code, which stays on top as the wait's answer
// (a rollback that fails twice ends the transaction by closing the connection, and fails
// nothing); the frame's rollback leaves nothing committed.
TEST_F(LostTransactionTest, AStepThatFailsAsTheTransactionIsLostIsStoredBeneathTheLostCode) {
    const struct {
        const char* name;
        int failing;  // the statement of the giving up that fails first
        int times;    // how many fail from there
        std::vector<int> stored;
    } cases[] = {
        {"the rollback", 1, 2, {codes::kStoreBusy}},
        {"the switch to reading only", 2, 1, {codes::kStoreFailure, codes::kStoreBusy}},
    };
    const tag_t a = saved_widget("a", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::control::reset_errors();
        const int action = frame();
        ASSERT_TRUE(setCount(a, 5));
        platform::control::fail_next_calls("wait", 1, codes::kStoreBusy);
        platform::control::fail_calls_after("statement", c.failing - 1, c.times, SQLITE_IOERR);
        {
            platform::store::OutsideWait outside;
            EXPECT_EQ(outside.code(), codes::kStoreBusy);
        }
        platform::control::clear_faults();
        EXPECT_EQ(platform::control::error_codes(), c.stored);
        EXPECT_EQ(platform::store::lost_transaction_code(), codes::kStoreBusy);
        rollBack(action);
        EXPECT_EQ(committedCount(a), "1");
        EXPECT_FALSE(locked(a));
    }
}

}  // namespace
