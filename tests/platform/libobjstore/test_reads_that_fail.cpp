// A read of the store that fails is a failure of the store, never an answer: no object is
// taken for gone, no key for free, no lock for nobody's, and an action whose reads fail
// one after another fails whole. What a commit still has to do after it, letting go of
// the locks, is done or reported; the purge at an open waits for another writer.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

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
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "store_fixture.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

// The reads the store makes during `act`, as the "read_statement" switch counts them.
int reads_during(const std::function<void()>& act) { return calls_during("read_statement", act); }

// Runs `act` once for each of the `reads` reads it makes, that read failing, and hands
// each answer to `check`.
void each_read_failing(int reads, const std::function<int()>& act, const std::function<void(int)>& check) {
    for (int skip = 0; skip < reads; ++skip) {
        SCOPED_TRACE("read " + std::to_string(skip + 1) + " of " + std::to_string(reads));
        ERROR_store_clear();
        control::fail_calls_after("read_statement", skip, 1, SQLITE_IOERR);
        const int answer = act();
        control::clear_faults();
        check(answer);
    }
}

void unique_name_index() {
    int widgetClass = 0;
    int nameAttr = 0;
    ASSERT_EQ(POM_class_id_of_class("Widget", &widgetClass), 0);
    ASSERT_EQ(POM_attr_id_of_attr("name", "Widget", &nameAttr), 0);
    ASSERT_EQ(POM_define_index("widget_name", widgetClass, 1, &nameAttr, true), 0);
}

// What another process reads of the store file: a number, or -1.
long long count_in(const std::string& path, const std::string& sql) {
    RawConnection raw(path);
    const std::string text = raw.text(sql.c_str());
    return text == "(failed)" ? -1 : std::stoll(text);
}

class ReadsThatFail : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        store_ = dir_.file("store.db");
        open_file(store_);
    }
    void TearDown() override {
        control::clear_faults();
        platform::faults::set_call_observer(nullptr);
        control::at_store_busy_wait(nullptr);
        StoreTest::TearDown();
    }
    long long lockRows() const { return count_in(store_ + "-locks", "SELECT COUNT(*) FROM lock"); }

    TempDir dir_;
    std::string store_;
};

// Each lookup reads the object's row (or its lock's) once: with that read failing it
// answers the store's failure, where it would otherwise answer that the object is not
// there, has no uid, or is locked by nobody.
TEST_F(ReadsThatFail, ALookupThatCannotReadAnswersTheStoresFailure) {
    const tag_t w = saved_widget("w");
    char* uid = nullptr;
    ASSERT_EQ(POM_tag_to_string(w, &uid), 0);
    const std::string text = uid;
    SM_free(uid);
    const struct {
        const char* name;
        std::function<int()> ask;
        int answerWhenRead;
    } cases[] = {
        {"the uid of a tag",
         [&] {
             char* out = nullptr;
             const int code = POM_tag_to_string(w, &out);
             SM_free(out);
             return code;
         },
         0},
        {"the uid into a buffer",
         [&] {
             char buffer[POM_UID_SIZE + 1] = "";
             return EIM_uid_of_tag(w, buffer);
         },
         0},
        {"the tag of a uid",
         [&] {
             tag_t found = 0;
             return POM_string_to_tag(text.c_str(), &found);
         },
         0},
        {"whether it exists",
         [&] {
             bool exists = false;
             return POM_instance_exists(w, &exists);
         },
         0},
        {"whether it is locked",
         [&] {
             int locked = 0;
             return POM_ask_instance_lock(w, &locked);
         },
         0},
        {"who locked it",
         [&] {
             char* user = nullptr;
             char* host = nullptr;
             const int code = POM_who_locked_instance(w, &user, nullptr, &host);
             SM_free(user);
             SM_free(host);
             return code;
         },
         codes::kNoLockHolder},
        {"who refers to it",
         [&] {
             int n = 0, nClasses = 0;
             tag_t* found = nullptr;
             int* classes = nullptr;
             const int code = POM_referencers_of_instance(w, 1, 0, &n, &found, &nClasses, &classes);
             SM_free(found);
             SM_free(classes);
             return code;
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ERROR_store_clear();
        ASSERT_EQ(c.ask(), c.answerWhenRead);
        ERROR_store_clear();
        control::fail_next_calls("read_statement", 1, SQLITE_IOERR);
        EXPECT_EQ(c.ask(), codes::kStoreFailure);
        control::clear_faults();
        EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kStoreFailure);
    }
}

// Another widget holds the name "K": a save of a new "K" is refused whichever of its reads
// fails, by the failure or by the key it then checks; never saved.
TEST_F(ReadsThatFail, AKeyCheckThatCannotReadRefusesTheSave) {
    ASSERT_NO_FATAL_FAILURE(unique_name_index());
    (void)saved_widget("K");
    const auto save_another_k = [] {
        auto* w = new Widget;
        EXPECT_TRUE(w->create().ok());
        CXPOM::registerObject(w);
        EXPECT_TRUE(w->name.assign("K").ok());
        const int code = platform::code_of(w->save());
        (void)w->unload();
        return code;
    };
    int answer = 0;
    const int reads = reads_during([&] { answer = save_another_k(); });
    ASSERT_EQ(answer, codes::kUniqueValueTaken);
    ASSERT_GT(reads, 0);
    each_read_failing(reads, save_another_k, [&](int refused) {
        EXPECT_TRUE(refused == codes::kUniqueValueTaken || refused == codes::kStoreFailure) << refused;
        EXPECT_EQ(count_in(store_, "SELECT COUNT(*) FROM value v JOIN attr a ON a.id = v.attr_id"
                                   " WHERE a.name = 'name' AND v.sval = 'K'"),
                  1);
    });
}

// An action in one markpoint: widget a counted up under its lock and let go, widget b made
// under a unique name, a's uid looked up and turned back into its tag. With each of its
// reads failing in turn it fails, and the store holds what it held before, with no lock
// row left; with none failing it is all there.
TEST_F(ReadsThatFail, AnActionWhoseReadFailsFailsWholeAndLeavesNoLock) {
    ASSERT_NO_FATAL_FAILURE(unique_name_index());
    const tag_t a = saved_widget("a", 1);
    const auto action = [&]() -> int {
        int mark = 0;
        if (const int code = POM_place_markpoint(&mark)) return code;
        const auto steps = [&]() -> int {
            Widget* w = widget(a);
            if (w == nullptr) return platform::last_code();
            if (!w->lock().ok() || !w->count.assign(count_of(w) + 1).ok() || !w->save().ok() || !w->unlock().ok())
                return platform::last_code();
            auto* b = new Widget;
            if (!b->create().ok()) return platform::last_code();
            CXPOM::registerObject(b);
            if (!b->name.assign("b").ok() || !b->save().ok() || !b->unlock().ok()) return platform::last_code();
            char* uid = nullptr;
            if (const int code = POM_tag_to_string(a, &uid)) return code;
            tag_t back = 0;
            const int code = POM_string_to_tag(uid, &back);
            SM_free(uid);
            return code;
        };
        if (const int code = steps()) {
            bool changed = false;
            (void)POM_roll_to_markpoint(mark, &changed);
            return code;
        }
        return POM_forget_markpoint(mark);
    };
    const std::string countOfA =
        "SELECT v.ival FROM value v JOIN attr t ON t.id = v.attr_id WHERE t.name = 'count' AND v.tag = " +
        std::to_string(a);
    const std::string widgetsNamedB =
        "SELECT COUNT(*) FROM value v JOIN attr t ON t.id = v.attr_id WHERE t.name = 'name' AND v.sval = 'b'";
    int failed = 0;
    for (int skip = 0;; ++skip) {
        SCOPED_TRACE("read " + std::to_string(skip + 1));
        ASSERT_LE(skip, 2000) << "the reads never ran out";
        ERROR_store_clear();
        control::fail_calls_after("read_statement", skip, 1, SQLITE_IOERR);
        const int answer = action();
        control::clear_faults();
        if (answer == 0) break;
        ++failed;
        EXPECT_EQ(answer, codes::kStoreFailure);
        EXPECT_EQ(count_in(store_, countOfA), 1);
        EXPECT_EQ(count_in(store_, widgetsNamedB), 0);
        EXPECT_EQ(lockRows(), 0);
        int locked = -1;
        EXPECT_EQ(POM_ask_instance_lock(a, &locked), 0);
        EXPECT_EQ(locked, 0);
    }
    EXPECT_GE(failed, 3);
    EXPECT_EQ(count_in(store_, countOfA), 2);
    EXPECT_EQ(count_in(store_, widgetsNamedB), 1);
    EXPECT_EQ(lockRows(), 0);
}

// A commit that fails answers its own code, once: the commit's failure, with nothing of
// the markpoint kept and nothing more on the stack.
TEST_F(ReadsThatFail, AFailedCommitLeavesOnlyItsOwnCode) {
    const tag_t a = saved_widget("a", 1);
    int mark = 0;
    ASSERT_EQ(POM_place_frame_markpoint(&mark), 0);
    Widget* w = widget(a);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->lock().ok());
    ASSERT_TRUE(w->count.assign(7).ok());
    ASSERT_TRUE(w->save().ok());
    ERROR_store_clear();
    control::fail_next_calls("commit", 1, codes::kStoreFailure);
    EXPECT_EQ(POM_forget_markpoint(mark), codes::kStoreFailure);
    EXPECT_EQ(control::error_codes(), std::vector<int>{codes::kStoreFailure});
    bool changed = false;
    EXPECT_EQ(POM_roll_to_markpoint(mark, &changed), codes::kNoSuchMarkpoint) << "the mark went with the commit";
    EXPECT_EQ(count_of(widget(a)), 1);
    EXPECT_EQ(lockRows(), 0);
}

// The lock database refuses to delete lock rows, once or for good, right after the
// store's commit of a markpoint that let a widget's lock go (its row written before the
// mark). The work is committed: the call answers 0 and stores nothing either way. Refused
// once, the release is tried again and no row is left. Refused for good, the lock stays the
// session's, to go at its next commit.
TEST_F(ReadsThatFail, LocksThatCannotBeLetGoAfterACommitAreRetriedOrLetGoLater) {
    const struct {
        const char* name;
        bool frame;
        int refusals;  // -1: every one
        bool rowLeft;
    } cases[] = {
        {"refused once", false, 1, false},
        {"refused once, the engine's frame", true, 1, false},
        {"refused for good", false, -1, true},
        {"refused for good, the engine's frame", true, -1, true},
    };
    const tag_t a = saved_widget("a", 0);
    int expectedCount = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            RawConnection locks(store_ + "-locks");
            ASSERT_TRUE(locks.exec("DROP TRIGGER IF EXISTS refuse; DROP TABLE IF EXISTS refusals;"
                                   "CREATE TABLE refusals(n INTEGER); INSERT INTO refusals VALUES(" +
                                   std::to_string(c.refusals < 0 ? 1000000 : c.refusals) +
                                   ");"
                                   "CREATE TRIGGER refuse BEFORE DELETE ON lock WHEN (SELECT n FROM refusals) > 0 "
                                   "BEGIN UPDATE refusals SET n = n - 1; SELECT RAISE(FAIL, 'refused'); END;"));
        }
        Widget* w = widget(a);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->lock().ok());
        ASSERT_EQ(lockRows(), 1);
        int mark = 0;
        ASSERT_EQ(c.frame ? POM_place_frame_markpoint(&mark) : POM_place_markpoint(&mark), 0);
        ASSERT_TRUE(w->count.assign(++expectedCount).ok());
        ASSERT_TRUE(w->save().ok());
        ASSERT_TRUE(w->unlock().ok());
        ERROR_store_clear();
        EXPECT_EQ(POM_forget_markpoint(mark), 0);
        EXPECT_EQ(control::error_codes(), std::vector<int>{});
        // Committed either way.
        EXPECT_EQ(count_in(store_, "SELECT v.ival FROM value v JOIN attr t ON t.id = v.attr_id WHERE t.name = "
                                   "'count' AND v.tag = " +
                                       std::to_string(a)),
                  expectedCount);
        EXPECT_EQ(lockRows(), c.rowLeft ? 1 : 0);
        RawConnection(store_ + "-locks").exec("DROP TRIGGER refuse");
        if (!c.rowLeft) continue;
        // The session's next commit lets it go.
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        (void)saved_widget(("next " + std::string(c.name)).substr(0, 15).c_str());
        EXPECT_EQ(POM_forget_markpoint(mark), 0);
        EXPECT_EQ(lockRows(), 0);
    }
}

// The other process of the test below: holds the store's write lock until it finds the
// file "release" next to the store, then commits and exits 0.
TEST(ReadsThatFailOtherWriter, Run) {
    const char* path = child_arg("WF_READS_WRITER_STORE");
    if (path == nullptr) GTEST_SKIP() << "runs only as the child of a cross-process test";
    sqlite3* db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK || sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != 0)
        _exit(3);
    child_ready();
    const std::string release = std::string(path) + ".release";
    // Generous: the parent releases as soon as its open waits.
    for (int i = 0; i < 60000 && !std::filesystem::exists(release); ++i) usleep(1000);
    const bool released = std::filesystem::exists(release);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    _exit(released ? 0 : 4);
}

// Rows of objects that were never saved, left by an earlier version of the store, are
// purged at the open. Another process holds the write lock while the store opens: the
// purge waits for it like any write, and is done once it lets go.
TEST_F(ReadsThatFail, ThePurgeAtAnOpenWaitsForAnotherWriter) {
    {
        RawConnection raw(store_);
        ASSERT_TRUE(raw.exec("INSERT INTO object(tag, class_id, uid, version, state) VALUES(999999, 1, 'left', 1, 1)"));
    }
    ChildProcess other("ReadsThatFailOtherWriter.Run", {{"WF_READS_WRITER_STORE", store_}});
    ASSERT_TRUE(other.waitReady());
    bool waited = false;
    control::at_store_busy_wait([&] {
        waited = true;
        std::ofstream(store_ + ".release").flush();
    });
    const int opened = control::reopen_store();
    control::at_store_busy_wait(nullptr);
    std::ofstream(store_ + ".release").flush();
    EXPECT_EQ(other.finish(), 0);
    ASSERT_EQ(opened, 0);
    EXPECT_TRUE(waited);
    EXPECT_EQ(count_in(store_, "SELECT COUNT(*) FROM object WHERE state = 1"), 0);
}

// Another login of the tests below, on the store given: "hold <tag>" locks the widget, tells
// the parent and keeps the lock until the file "release" appears next to the store, then
// exits 0; "count <tag> <n>" locks the widget, saves the count and lets it go, then exits 0.
TEST(ReadsThatFailOtherLogin, Run) {
    const char* path = child_arg("WF_READS_LOGIN_STORE");
    if (path == nullptr) GTEST_SKIP() << "runs only as the child of a cross-process test";
    if (control::open_store(path) != 0) _exit(2);
    control::set_current_user("other");
    define_widget();
    unsigned long t = 0;
    int count = 0;
    const std::string order = child_arg("WF_READS_LOGIN_ORDER");
    if (std::sscanf(order.c_str(), "count %lu %d", &t, &count) == 2) {
        Widget* w = widget(static_cast<tag_t>(t));
        _exit(w != nullptr && w->lock().ok() && w->count.assign(count).ok() && w->save().ok() && w->unlock().ok()
                  ? 0
                  : 3);
    }
    if (std::sscanf(order.c_str(), "hold %lu", &t) != 1) _exit(4);
    Widget* w = widget(static_cast<tag_t>(t));
    if (w == nullptr || !w->lock().ok()) _exit(5);
    child_ready();
    const std::string release = std::string(path) + ".release";
    for (int i = 0; i < 60000 && !std::filesystem::exists(release); ++i) usleep(1000);
    _exit(std::filesystem::exists(release) ? 0 : 6);
}

// Another login holds widget w's lock and lives on. This session asks for the lock outside
// a markpoint and inside the engine's frame, with each read of the attempt failing in turn:
// the answer is the refusal or the store's failure, and the other login holds the lock
// still. A holder whose session cannot be read is nobody's to take over.
TEST_F(ReadsThatFail, ALockWhoseHolderCannotBeReadIsNeverTakenOver) {
    const tag_t w = saved_widget("w");
    ChildProcess other("ReadsThatFailOtherLogin.Run",
                       {{"WF_READS_LOGIN_STORE", store_}, {"WF_READS_LOGIN_ORDER", "hold " + std::to_string(w)}});
    ASSERT_TRUE(other.waitReady());
    const std::string holder = "SELECT user FROM lock WHERE tag = " + std::to_string(w);
    for (const bool inFrame : {false, true}) {
        SCOPED_TRACE(inFrame ? "inside the engine's frame" : "outside a markpoint");
        const auto attempt = [&] {
            int mark = 0;
            if (inFrame && POM_place_frame_markpoint(&mark) != 0) return -1;
            const int code = platform::code_of(widget(w)->lock());
            bool changed = false;
            if (inFrame) (void)POM_roll_to_markpoint(mark, &changed);
            return code;
        };
        int answer = 0;
        const int reads = reads_during([&] { answer = attempt(); });
        ASSERT_EQ(answer, codes::kLockedByOther);
        ASSERT_GT(reads, 0);
        each_read_failing(reads, attempt, [&](int refused) {
            EXPECT_TRUE(refused == codes::kLockedByOther || refused == codes::kStoreFailure) << refused;
            EXPECT_EQ(RawConnection(store_ + "-locks").text(holder.c_str()), "other");
        });
    }
    std::ofstream(store_ + ".release").flush();
    EXPECT_EQ(other.finish(), 0);
}

// Another process saves widget b while this session holds a and b loaded. The next
// transaction checks the loaded objects against the store as it begins, and every read of
// that check fails: the writer's mark fails with the store's code, for nothing may be
// decided from b as it stands, and each stays loaded, the same object for its tag. The next
// transaction reads b as saved.
TEST_F(ReadsThatFail, AnObjectThatCannotBeReadAgainAsATransactionBeginsStaysLoaded) {
    const tag_t a = saved_widget("a", 1);
    const tag_t b = saved_widget("b", 2);
    Widget* const loadedA = widget(a);
    Widget* const loadedB = widget(b);
    ASSERT_EQ(count_of(loadedB), 2);
    ChildProcess other("ReadsThatFailOtherLogin.Run",
                       {{"WF_READS_LOGIN_STORE", store_}, {"WF_READS_LOGIN_ORDER", "count " + std::to_string(b) + " 20"}});
    ASSERT_EQ(other.finish(), 0);
    int mark = 0;
    control::fail_next_calls("read_statement", 1000, SQLITE_IOERR);
    const int placed = POM_place_markpoint(&mark);
    control::clear_faults();
    EXPECT_EQ(placed, codes::kStoreFailure);
    EXPECT_EQ(widget(a), loadedA);
    EXPECT_EQ(widget(b), loadedB);
    ERROR_store_clear();
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    EXPECT_EQ(count_of(loadedA), 1);
    EXPECT_EQ(count_of(loadedB), 20);
    ASSERT_TRUE(loadedB->lock().ok());
    EXPECT_EQ(count_of(loadedB), 20);
    bool changed = false;
    EXPECT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
}

// A new store's first open declares the suite's key on the names of the named counters.
// With each read of that open failing in turn, the open fails, leaving a world that refuses
// everything, or the key is there: never an open store without it. Opened again, the store
// has it.
TEST_F(ReadsThatFail, ANewStoreOpensWithTheSuitesKeyOrNotAtAll) {
    const std::string key = "SELECT COUNT(*) FROM idx WHERE name = 'ZelkNextId_name'";
    int opened = -1;
    const int reads = reads_during([&] { opened = control::open_store(dir_.file("counted.db").c_str()); });
    ASSERT_EQ(opened, 0);
    ASSERT_GT(reads, 0);
    int round = 0;
    std::string path;
    const auto open_new = [&] {
        path = dir_.file(("new" + std::to_string(round++) + ".db").c_str());
        return control::open_store(path.c_str());
    };
    each_read_failing(reads, open_new, [&](int answer) {
        if (answer == 0) {
            EXPECT_EQ(count_in(path, key), 1);
            return;
        }
        EXPECT_TRUE(answer == codes::kStoreFailure || answer == codes::kStoreCannotOpen) << answer;
        int n = 0;
        tag_t* all = nullptr;
        EXPECT_EQ(POM_instances_of_class(1, 0, &n, &all), codes::kStoreCannotOpen);
        ASSERT_EQ(control::open_store(path.c_str()), 0);
        EXPECT_EQ(count_in(path, key), 1);
    });
}

// A store that holds the whole suite schema is opened without the write lock: the open's
// last read asks whether the suite's key is declared. That read failing fails the open with
// the store's code: it is not taken for a key missing (whose declaration the store would
// refuse as one it holds), nor answered as a file that cannot be opened. The world left open
// refuses everything, and the next open answers 0.
TEST_F(ReadsThatFail, AStoreWhoseKeyCannotBeReadAtTheOpenFailsItWithTheStoresCode) {
    int opened = -1;
    const int reads = reads_during([&] { opened = control::reopen_store(); });
    ASSERT_EQ(opened, 0);
    ASSERT_GT(reads, 0);
    ERROR_store_clear();
    control::fail_calls_after("read_statement", reads - 1, 1, SQLITE_IOERR);
    EXPECT_EQ(control::reopen_store(), codes::kStoreFailure);
    control::clear_faults();
    EXPECT_TRUE(ERROR_store_ask_had_error(codes::kStoreFailure));
    int n = 0;
    tag_t* all = nullptr;
    EXPECT_EQ(POM_instances_of_class(1, 0, &n, &all), codes::kStoreCannotOpen);
    ASSERT_EQ(control::reopen_store(), 0);
    EXPECT_EQ(count_in(store_, "SELECT COUNT(*) FROM idx WHERE name = 'ZelkNextId_name'"), 1);
}

}  // namespace
