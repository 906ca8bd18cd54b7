// A wait for the world outside holds no write lock of the store and lets no other
// connection see what the engine's frames did before it; after it the frames go on as if
// nothing had happened between, savepoints, texts owed to files and locks included. When
// another session changed meanwhile what the frames built on, or the store stays busy,
// taking the work up again fails and the frames can only be rolled back; a process that
// dies during the wait has committed nothing.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/libsysbase/faults.h"
#include "store_fixture.h"

namespace {

namespace codes = platform::codes;

class OutsideWaitTest : public StoreTest {
protected:
    TempDir dir;
    std::string store;
    std::string audit;

    void SetUp() override {
        StoreTest::SetUp();
        store = dir.file("store.db");
        audit = dir.file("audit.txt");
        open_file(store);
    }

    static void wait() {
        platform::store::OutsideWait outside;
        ASSERT_EQ(outside.code(), 0);
        ASSERT_EQ(outside.resume(), 0);
    }
    static bool exists(tag_t t) {
        bool answer = false;
        EXPECT_EQ(POM_instance_exists(t, &answer), 0);
        return answer;
    }
    // What a new process finds.
    int storedCount(tag_t t) {
        EXPECT_EQ(platform::control::reopen_store(), 0);
        define_widget();
        return count_of(widget(t));
    }
    // What another connection reads committed now: "(failed)" when the widget has no count.
    std::string committedCount(tag_t t) {
        RawConnection raw(store);
        const std::string sql = "SELECT v.ival FROM value v JOIN attr a ON a.id = v.attr_id WHERE a.name = 'count' "
                                "AND v.tag = " + std::to_string(t);
        return raw.text(sql.c_str());
    }
    bool committedObject(tag_t t) {
        RawConnection raw(store);
        return raw.text(("SELECT count(*) FROM object WHERE state = 0 AND tag = " + std::to_string(t)).c_str()) == "1";
    }
    std::string auditText() const {
        std::ifstream in(audit, std::ios::binary);
        if (!in) return "<none>";
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int append(const char* text) { return platform::store::append_to_file_after_commit(audit, text, 0644); }
};

// Each case: widget a (count 1) and b (count 10) as committed, then frames, saves and
// waits, and what the session and a new process find of both.
TEST_F(OutsideWaitTest, FramesRolledBackOrKeptAfterAWaitEndAsWithoutIt) {
    struct Case {
        const char* name;
        std::function<void(tag_t a, tag_t b)> act;
        int a, b;
    };
    const Case cases[] = {
        {"the action's frame rolled back",
         [](tag_t a, tag_t) {
             const int action = frame();
             set_count(a, 5);
             wait();
             set_count(a, 6);
             rollBack(action);
         },
         1, 10},
        {"a step inside the action rolled back, the action kept",
         [](tag_t a, tag_t b) {
             const int action = frame();
             set_count(b, 20);
             const int step = frame();
             set_count(a, 5);
             wait();
             set_count(a, 6);
             rollBack(step);
             ASSERT_EQ(POM_forget_markpoint(action), 0);
         },
         1, 20},
        {"the action rolled back while a step inside it is open",
         [](tag_t a, tag_t b) {
             const int action = frame();
             set_count(b, 20);
             (void)frame();
             set_count(a, 5);
             wait();
             rollBack(action);
         },
         1, 10},
        {"two waits",
         [](tag_t a, tag_t b) {
             const int action = frame();
             set_count(a, 5);
             wait();
             set_count(b, 20);
             wait();
             set_count(a, 7);
             rollBack(action);
         },
         1, 10},
        {"the action kept",
         [](tag_t a, tag_t) {
             const int action = frame();
             set_count(a, 5);
             wait();
             set_count(a, 6);
             ASSERT_EQ(POM_forget_markpoint(action), 0);
         },
         6, 10},
        {"a wait inside a wait",
         [](tag_t a, tag_t) {
             const int action = frame();
             set_count(a, 5);
             {
                 platform::store::OutsideWait outer;
                 ASSERT_EQ(outer.code(), 0);
                 wait();
                 ASSERT_EQ(outer.resume(), 0);
             }
             set_count(a, 6);
             ASSERT_EQ(POM_forget_markpoint(action), 0);
         },
         6, 10},
        {"an action rolled back after its wait, then another kept",
         [](tag_t a, tag_t) {
             int action = frame();
             set_count(a, 5);
             wait();
             rollBack(action);
             action = frame();
             set_count(a, 7);
             ASSERT_EQ(POM_forget_markpoint(action), 0);
         },
         7, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tag_t a = saved_widget("a", 1);
        const tag_t b = saved_widget("b", 10);
        ASSERT_NO_FATAL_FAILURE(c.act(a, b));
        EXPECT_TRUE(platform::control::error_codes().empty());
        // Within the session and for a new process alike; a lock taken in what was
        // rolled back goes with it.
        EXPECT_EQ(count_of(widget(a)), c.a);
        EXPECT_EQ(locked(a), c.a != 1);
        EXPECT_EQ(storedCount(a), c.a);
        EXPECT_EQ(storedCount(b), c.b);
    }
}

// While the frames wait, nobody else sees what they did, the store's write lock is free,
// and the locks they took are shown; once they are kept, all of it is there.
TEST_F(OutsideWaitTest, WhatTheFramesDidBeforeTheWaitIsSeenByNobodyUntilKept) {
    const tag_t a = saved_widget("a", 1);
    const int action = frame();
    set_count(a, 5);
    const tag_t made = saved_widget("made", 3);
    {
        platform::store::OutsideWait outside;
        ASSERT_EQ(outside.code(), 0);
        EXPECT_EQ(committedCount(a), "1");
        EXPECT_FALSE(committedObject(made));
        RawConnection raw(store);
        EXPECT_TRUE(raw.exec("BEGIN IMMEDIATE; ROLLBACK")) << "the write lock is held";
        RawConnection locks(store + "-locks");
        EXPECT_EQ(locks.text(("SELECT count(*) FROM lock WHERE tag = " + std::to_string(a)).c_str()), "1");
        ASSERT_EQ(outside.resume(), 0);
    }
    EXPECT_EQ(count_of(widget(made)), 3);
    ASSERT_EQ(POM_forget_markpoint(action), 0);
    EXPECT_EQ(committedCount(a), "5");
    EXPECT_TRUE(committedObject(made));
}

// Texts given up for a file are no rows the wait can carry over: that wait keeps the write
// lock rather than commit what the frame may still take back.
TEST_F(OutsideWaitTest, AWriteTheWaitCannotCarryOverKeepsTheWriteLockThroughIt) {
    const tag_t a = saved_widget("a", 1);
    const int action = frame();
    set_count(a, 5);
    ASSERT_EQ(platform::store::forget_file_appends(audit), 0);
    {
        platform::store::OutsideWait outside;
        ASSERT_EQ(outside.code(), 0);
        RawConnection raw(store);
        EXPECT_FALSE(raw.exec("BEGIN IMMEDIATE")) << "the write lock is free";
        EXPECT_EQ(committedCount(a), "1");
        ASSERT_EQ(outside.resume(), 0);
    }
    rollBack(action);
    EXPECT_EQ(storedCount(a), 1);
}

// An object made before the wait is gone again with the rollback, and its lock with it.
TEST_F(OutsideWaitTest, AnObjectMadeBeforeTheWaitGoesWithTheRollback) {
    const int action = frame();
    const tag_t made = saved_widget("made", 3);
    wait();
    EXPECT_TRUE(exists(made));
    rollBack(action);
    EXPECT_FALSE(exists(made));
    ASSERT_EQ(platform::control::reopen_store(), 0);
    EXPECT_FALSE(exists(made));
}

// Texts owed to a file reach it with the commit of the outermost frame, in order, or never;
// a text owed by a step rolled back after the wait never does. Meanwhile a reader finds
// them owed.
TEST_F(OutsideWaitTest, TextsOwedToFilesWaitForTheOutermostCommit) {
    const struct {
        const char* name;
        bool kept;
        bool stepRolledBack;
        const char* file;
    } cases[] = {
        {"kept", true, false, "before\nstep\nafter\n"},
        {"rolled back", false, false, "<none>"},
        {"the step rolled back", true, true, "before\nafter\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(audit);
        const int action = frame();
        ASSERT_EQ(append("before\n"), 0);
        const int step = frame();
        ASSERT_EQ(append("step\n"), 0);
        wait();
        EXPECT_EQ(auditText(), "<none>");
        if (c.stepRolledBack) {
            rollBack(step);
        } else {
            ASSERT_EQ(POM_forget_markpoint(step), 0);
        }
        ASSERT_EQ(append("after\n"), 0);
        std::string owed;
        ASSERT_EQ(platform::store::owed_file_text(audit, &owed), 0);
        EXPECT_EQ(owed, c.stepRolledBack ? "before\nafter\n" : "before\nstep\nafter\n");
        if (c.kept) {
            ASSERT_EQ(POM_forget_markpoint(action), 0);
        } else {
            rollBack(action);
        }
        EXPECT_EQ(auditText(), c.file);
        ASSERT_EQ(platform::control::reopen_store(), 0);
        EXPECT_EQ(auditText(), c.file);
    }
}

// Another session commits during the wait, as another process's committed work leaves the
// rows. Where that changed what the frame built on, the work is not taken up again: the
// frame can only be rolled back, and the other session's work stands.
TEST_F(OutsideWaitTest, WorkTheWaitCannotTakeUpAgainIsRefusedAndLeavesTheOthersWork) {
    int widgetClass = 0;
    int nameAttr = 0;
    ASSERT_EQ(POM_class_id_of_class("Widget", &widgetClass), 0);
    ASSERT_EQ(POM_attr_id_of_attr("name", "Widget", &nameAttr), 0);
    ASSERT_EQ(POM_define_index("widget_name", widgetClass, 1, &nameAttr, true), 0);
    const std::string attrOf = "(SELECT id FROM attr WHERE class_id = (SELECT id FROM class WHERE name = 'Widget') AND name = ";
    struct Ids {
        tag_t a, b, y;
    };
    struct Case {
        const char* name;
        std::function<void(const Ids&)> act;  // in the frame, before the wait
        std::function<std::string(const Ids&)> other;
        int code;
        std::function<void(const Ids&)> after;
    };
    const Case cases[] = {
        {"elsewhere", [](const Ids& t) { set_count(t.a, 5); },
         [&](const Ids& t) {
             return "UPDATE value SET ival = 99 WHERE tag = " + std::to_string(t.b) + " AND attr_id = " + attrOf + "'count')";
         },
         0,
         [&](const Ids& t) {
             EXPECT_EQ(committedCount(t.a), "5");
             EXPECT_EQ(committedCount(t.b), "99");
         }},
        {"an object the frame changed", [](const Ids& t) { set_count(t.a, 5); },
         [&](const Ids& t) {
             return "UPDATE value SET ival = 99 WHERE tag = " + std::to_string(t.a) + " AND attr_id = " + attrOf + "'count')";
         },
         codes::kChangedDuringWait, [&](const Ids& t) { EXPECT_EQ(committedCount(t.a), "99"); }},
        {"an object the frame refers to, deleted",
         [](const Ids& t) {
             Widget* a = widget(t.a);
             ASSERT_TRUE(a->lock().ok());
             ASSERT_TRUE(a->parts.append(t.y).ok());
             ASSERT_TRUE(a->save().ok());
         },
         [](const Ids& t) {
             const std::string y = std::to_string(t.y);
             return "UPDATE object SET state = 2 WHERE tag = " + y + "; DELETE FROM value WHERE tag = " + y;
         },
         codes::kChangedDuringWait, [&](const Ids& t) { EXPECT_FALSE(committedObject(t.y)); }},
        {"a new reference to an object the frame deletes",
         [](const Ids& t) {
             Widget* y = widget(t.y);
             ASSERT_TRUE(y->lock().ok());
             ASSERT_TRUE(y->destroy().ok());
         },
         [&](const Ids& t) {
             return "INSERT INTO value(tag, attr_id, seq, is_null, tval) VALUES(" + std::to_string(t.b) + ", " + attrOf +
                    "'parts'), 0, 0, " + std::to_string(t.y) + ")";
         },
         codes::kChangedDuringWait, [&](const Ids& t) { EXPECT_TRUE(committedObject(t.y)); }},
        {"the key of a new object", [](const Ids&) { (void)saved_widget("key", 3); },
         [&](const Ids&) {
             return std::string("INSERT INTO object(tag, class_id, uid, version, state) VALUES(2000000000, (SELECT id "
                                "FROM class WHERE name = 'Widget'), 'raw-key', 1, 0); INSERT INTO value(tag, attr_id, "
                                "seq, is_null, sval) VALUES(2000000000, ") +
                    attrOf + "'name'), 0, 0, 'key')";
         },
         codes::kUniqueValueTaken, [&](const Ids&) { EXPECT_TRUE(committedObject(2000000000)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection(store).exec("DELETE FROM object WHERE tag = 2000000000; DELETE FROM value WHERE tag = 2000000000");
        // Names of their own: the names are a key.
        const std::string n = std::to_string(&c - cases);
        const Ids t{saved_widget(("a" + n).c_str(), 1), saved_widget(("b" + n).c_str(), 10),
                    saved_widget(("y" + n).c_str(), 0)};
        platform::control::reset_errors();
        const int action = frame();
        ASSERT_NO_FATAL_FAILURE(c.act(t));
        {
            platform::store::OutsideWait outside;
            ASSERT_EQ(outside.code(), 0);
            ASSERT_TRUE(RawConnection(store).exec(c.other(t)));
            EXPECT_EQ(outside.resume(), c.code);
        }
        if (c.code == 0) {
            ASSERT_EQ(POM_forget_markpoint(action), 0);
        } else {
            EXPECT_EQ(platform::control::error_codes(), std::vector<int>{c.code});
            rollBack(action);
            EXPECT_EQ(platform::control::error_codes(), std::vector<int>{c.code});
            EXPECT_FALSE(locked(t.a));
            EXPECT_FALSE(locked(t.y));
        }
        c.after(t);
    }
}

// Another process holds the store's write lock when the wait ends, past the busy time-out:
// the work is refused with the store's busy code, which a caller retries on, and the
// frames stay for their owner, who can only roll them back. Nothing stays of the work.
TEST_F(OutsideWaitTest, AStoreBusyWhenTheWaitEndsLeavesTheFramesToBeRolledBack) {
    ASSERT_EQ(::setenv("WF_STORE_BUSY_TIMEOUT", "100ms", 1), 0);
    ASSERT_EQ(platform::control::reopen_store(), 0);
    ::unsetenv("WF_STORE_BUSY_TIMEOUT");
    define_widget();
    for (const bool forgotten : {false, true}) {
        SCOPED_TRACE(forgotten ? "the frame forgotten" : "the frame rolled back");
        const tag_t a = saved_widget("a", 1);
        platform::control::reset_errors();
        const int action = frame();
        const int step = frame();
        set_count(a, 5);
        {
            platform::store::OutsideWait outside;
            ASSERT_EQ(outside.code(), 0);
            RawConnection other(store);
            ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
            EXPECT_EQ(outside.resume(), codes::kStoreBusy);
            ASSERT_TRUE(other.exec("ROLLBACK"));
        }
        rollBack(step);
        if (forgotten) {
            EXPECT_EQ(POM_forget_markpoint(action), codes::kStoreBusy);
        } else {
            rollBack(action);
        }
        const std::vector<int> stack = platform::control::error_codes();
        ASSERT_FALSE(stack.empty());
        EXPECT_EQ(stack.front(), codes::kStoreBusy);
        EXPECT_TRUE(std::all_of(stack.begin(), stack.end(), [](int code) { return code == codes::kStoreBusy; }));
        EXPECT_EQ(count_of(widget(a)), 1);
        EXPECT_FALSE(locked(a));
        EXPECT_EQ(committedCount(a), "1");
        // The session goes on as before.
        platform::control::reset_errors();
        const int next = frame();
        set_count(a, 7);
        ASSERT_EQ(POM_forget_markpoint(next), 0);
        EXPECT_EQ(committedCount(a), "7");
    }
}

// The frames' work committed for good before the wait ends (a site command's results)
// stays, but the locks it took go with the frame's rollback.
TEST_F(OutsideWaitTest, FramesCommittedForGoodGiveBackTheirLocksWhenRolledBack) {
    const tag_t a = saved_widget("a", 1);
    const int action = action_frame();
    set_count(a, 5);
    ASSERT_EQ(platform::store::commit_open_frames(), 0);
    EXPECT_EQ(committedCount(a), "5");
    rollBack(action);
    EXPECT_FALSE(locked(a));
    EXPECT_EQ(storedCount(a), 5);
}

// The child: a widget's count set to 5 inside a frame and a new widget made, then the end
// of the process in the middle of the wait.
TEST(OutsideWaitChild, Run) {
    const char* path = child_arg("WF_WAIT_STORE");
    if (!path) GTEST_SKIP() << "runs only as the child of a cross-process test";
    ASSERT_EQ(platform::control::open_store(path), 0);
    define_widget();
    const tag_t t = static_cast<tag_t>(std::stoul(child_arg("WF_WAIT_WIDGET")));
    int mark = 0;
    if (POM_place_frame_markpoint(&mark) != 0) _exit(3);
    Widget* w = widget(t);
    if (w == nullptr || !w->lock().ok() || !w->count.assign(5).ok() || !w->save().ok()) _exit(4);
    const tag_t made = saved_widget("made", 3);
    std::ofstream(std::string(path) + ".made") << made;
    platform::store::OutsideWait outside;
    _exit(outside.code() == 0 ? 0 : 5);
}

// A process that dies during the wait has committed nothing: what it did is found by
// nobody, and its locks are taken over by the next process, or after the next open.
TEST_F(OutsideWaitTest, AProcessThatDiesDuringTheWaitLeavesNothing) {
    for (const bool reopened : {false, true}) {
        SCOPED_TRACE(reopened ? "after the next open" : "by a process that was open");
        const tag_t t = saved_widget("w", 1);
        {
            ChildProcess child("OutsideWaitChild.Run", {{"WF_WAIT_STORE", store}, {"WF_WAIT_WIDGET", std::to_string(t)}});
            ASSERT_EQ(child.finish(), 0);
        }
        tag_t made = 0;
        std::ifstream(store + ".made") >> made;
        ASSERT_NE(made, tag_t{0});
        EXPECT_EQ(committedCount(t), "1");
        EXPECT_FALSE(committedObject(made));
        if (reopened) {
            ASSERT_EQ(platform::control::reopen_store(), 0);
            define_widget();
        }
        Widget* w = widget(t);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->lock().ok());
        EXPECT_EQ(count_of(w), 1);
        ASSERT_TRUE(w->unlock().ok());
        EXPECT_FALSE(exists(made));
    }
}

// The child of another_process_sets.
TEST(OutsideWaitChild, SetCount) {
    if (!set_count_as_child()) GTEST_SKIP() << "runs only as the child of a cross-process test";
}

// Reads of the store made, counted by the "read_statement" switch.
int g_reads = 0;

// Another process saves a widget the session holds while an action waits, and a read of the
// store as the action takes its work up again fails once. Where the check of the loaded
// copies cannot read that widget again, the action does not go on deciding from the old
// copy: its transaction is lost with the store's code, its frames can only be rolled back,
// and nothing of it is kept. Whichever read fails, the action fails so or decides from the
// other process's count.
TEST_F(OutsideWaitTest, ACopyTheCheckAfterTheWaitCannotReadAgainIsNotDecidedFrom) {
    for (int failing = 0;; ++failing) {
        SCOPED_TRACE("read " + std::to_string(failing + 1) + " after the wait fails");
        ASSERT_LT(failing, 100) << "the reads never ran out";
        const tag_t w = saved_widget("w", 1), y = saved_widget("y", 0), a = saved_widget("a", 1);
        platform::control::reset_errors();
        const int action = frame();
        set_count(a, 5);
        int resumed = 0;
        {
            platform::store::OutsideWait outside;
            ASSERT_EQ(outside.code(), 0);
            another_process_sets("OutsideWaitChild.SetCount", store, w, 2);
            g_reads = 0;
            platform::faults::set_call_observer([](const char* operation) {
                if (std::strcmp(operation, "read_statement") == 0) ++g_reads;
            });
            platform::control::fail_calls_after("read_statement", failing, 1, SQLITE_IOERR);
            resumed = outside.resume();
            platform::control::clear_faults();
            platform::faults::set_call_observer(nullptr);
        }
        if (resumed != 0) {
            EXPECT_EQ(resumed, codes::kStoreFailure);
            rollBack(action);
            EXPECT_EQ(committedCount(a), "1");
            EXPECT_EQ(committedCount(y), "0");
            continue;
        }
        EXPECT_EQ(copy_count(w, y), 0);
        ASSERT_EQ(POM_forget_markpoint(action), 0);
        EXPECT_EQ(committedCount(a), "5");
        EXPECT_EQ(committedCount(y), "2");
        if (g_reads <= failing) break;
    }
}

}  // namespace
