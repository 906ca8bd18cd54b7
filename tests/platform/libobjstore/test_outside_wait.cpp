// A wait for the world outside commits the engine's frames before it, so that no write
// lock is held meanwhile, and keeps them open: a frame rolled back after the wait takes
// back what the commit made durable of its work, the texts owed to files wait for the
// outermost frame's own commit, and a process that dies during the wait has its work
// taken back by the next process that opens the store or takes over its locks.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "child_process.h"
#include "store_fixture.h"

namespace {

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

    static int frame() {
        int mark = 0;
        EXPECT_EQ(POM_place_frame_markpoint(&mark), 0);
        return mark;
    }
    static void set(tag_t t, int count) {
        Widget* w = widget(t);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->lock().ok());
        ASSERT_TRUE(w->count.assign(count).ok());
        ASSERT_TRUE(w->save().ok());
    }
    static void wait() {
        platform::store::OutsideWait outside;
        ASSERT_EQ(outside.code(), 0);
    }
    static void rollBack(int mark) {
        bool changed = false;
        ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    }
    // What a new process finds.
    int storedCount(tag_t t) {
        EXPECT_EQ(platform::control::reopen_store(), 0);
        define_widget();
        return count_of(widget(t));
    }
    std::string auditText() const {
        std::ifstream in(audit, std::ios::binary);
        if (!in) return "<none>";
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int append(const char* text) { return platform::store::append_to_file_after_commit(audit, text, 0644); }
    static bool takeBackLeft(const std::string& path) {
        RawConnection raw(path);
        return raw.text("SELECT count(*) FROM wait_undo") != "0";
    }
};

// Each case: widget a (count 1) and b (count 10) as committed, then frames, saves and
// waits, and what a new process finds of both.
TEST_F(OutsideWaitTest, AFrameRolledBackAfterAWaitTakesBackWhatTheWaitCommitted) {
    struct Case {
        const char* name;
        std::function<void(tag_t a, tag_t b)> act;
        int a, b;
    };
    const Case cases[] = {
        {"the action's frame",
         [](tag_t a, tag_t) {
             const int action = frame();
             set(a, 5);
             wait();
             set(a, 6);
             rollBack(action);
         },
         1, 10},
        {"a step inside the action, the action kept",
         [](tag_t a, tag_t b) {
             const int action = frame();
             set(b, 20);
             const int step = frame();
             set(a, 5);
             wait();
             set(a, 6);
             rollBack(step);
             ASSERT_EQ(POM_forget_markpoint(action), 0);
         },
         1, 20},
        {"two waits",
         [](tag_t a, tag_t b) {
             const int action = frame();
             set(a, 5);
             wait();
             set(b, 20);
             wait();
             set(a, 7);
             rollBack(action);
         },
         1, 10},
        {"the action kept",
         [](tag_t a, tag_t) {
             const int action = frame();
             set(a, 5);
             wait();
             set(a, 6);
             ASSERT_EQ(POM_forget_markpoint(action), 0);
         },
         6, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tag_t a = saved_widget("a", 1);
        const tag_t b = saved_widget("b", 10);
        ASSERT_NO_FATAL_FAILURE(c.act(a, b));
        // Within the session and for a new process alike; a lock taken in what was
        // taken back goes with it.
        EXPECT_EQ(count_of(widget(a)), c.a);
        int locked = 1;
        ASSERT_EQ(POM_ask_instance_lock(a, &locked), 0);
        EXPECT_EQ(locked, c.a == 1 ? 0 : 1);
        EXPECT_EQ(storedCount(a), c.a);
        EXPECT_EQ(storedCount(b), c.b);
        EXPECT_FALSE(takeBackLeft(store));
    }
}

// An object made before the wait is gone again, and its lock with it.
TEST_F(OutsideWaitTest, AnObjectMadeBeforeTheWaitGoesWithTheRollback) {
    const int action = frame();
    const tag_t made = saved_widget("made", 3);
    wait();
    bool exists = false;
    ASSERT_EQ(POM_instance_exists(made, &exists), 0);
    EXPECT_TRUE(exists);
    rollBack(action);
    ASSERT_EQ(POM_instance_exists(made, &exists), 0);
    EXPECT_FALSE(exists);
    ASSERT_EQ(platform::control::reopen_store(), 0);
    ASSERT_EQ(POM_instance_exists(made, &exists), 0);
    EXPECT_FALSE(exists);
}

// Texts owed to a file reach it with the commit of the outermost frame, in order, or
// never; meanwhile a reader finds them owed.
TEST_F(OutsideWaitTest, TextsOwedToFilesWaitForTheOutermostCommit) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "rolled back");
        std::filesystem::remove(audit);
        const int action = frame();
        ASSERT_EQ(append("before\n"), 0);
        wait();
        EXPECT_EQ(auditText(), "<none>");
        ASSERT_EQ(append("after\n"), 0);
        std::string owed;
        ASSERT_EQ(platform::store::owed_file_text(audit, &owed), 0);
        EXPECT_EQ(owed, "before\nafter\n");
        if (kept) {
            ASSERT_EQ(POM_forget_markpoint(action), 0);
        } else {
            rollBack(action);
        }
        EXPECT_EQ(auditText(), kept ? "before\nafter\n" : "<none>");
        ASSERT_EQ(platform::control::reopen_store(), 0);
        EXPECT_EQ(auditText(), kept ? "before\nafter\n" : "<none>");
    }
}

// The child: a widget's count set to 5 inside a frame, then the end of the process in the
// middle of the wait.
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
    platform::store::OutsideWait outside;
    _exit(outside.code() == 0 ? 0 : 5);
}

// Whoever comes next takes the dead process's work back first: a new process at its
// open, or this one as it takes over the lock the dead process held, outside a
// transaction or inside a frame's.
TEST_F(OutsideWaitTest, AProcessThatDiesDuringTheWaitHasItsWorkTakenBack) {
    enum class Next { kOpen, kLock, kLockInFrame };
    for (const Next next : {Next::kOpen, Next::kLock, Next::kLockInFrame}) {
        SCOPED_TRACE(next == Next::kOpen ? "the next open" : next == Next::kLock ? "the lock taken over" : "in a frame");
        const tag_t t = saved_widget("w", 1);
        {
            ChildProcess child("OutsideWaitChild.Run", {{"WF_WAIT_STORE", store}, {"WF_WAIT_WIDGET", std::to_string(t)}});
            ASSERT_EQ(child.finish(), 0);
        }
        ASSERT_TRUE(takeBackLeft(store));
        if (next == Next::kOpen) {
            ASSERT_EQ(platform::control::reopen_store(), 0);
            define_widget();
        }
        const int mark = next == Next::kLockInFrame ? frame() : 0;
        Widget* w = widget(t);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->lock().ok());
        EXPECT_EQ(count_of(w), 1);
        ASSERT_TRUE(w->unlock().ok());
        if (mark != 0) {
            ASSERT_EQ(POM_forget_markpoint(mark), 0);
        }
        EXPECT_FALSE(takeBackLeft(store));
        EXPECT_EQ(storedCount(t), 1);
    }
}

}  // namespace
