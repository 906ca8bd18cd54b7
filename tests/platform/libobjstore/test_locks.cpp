#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

const char* kChildPath = "WF_LOCK_CHILD_PATH";
const char* kChildTag = "WF_LOCK_CHILD_TAG";
const char* kChildMode = "WF_LOCK_CHILD_MODE";

int run_child(const std::string& path, tag_t tag, const char* mode) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv(kChildPath, path.c_str(), 1);
        setenv(kChildTag, std::to_string(tag).c_str(), 1);
        setenv(kChildMode, mode, 1);
        execl("/proc/self/exe", "child", "--gtest_filter=LockChild.Run", "--gtest_brief=1",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In the child: "try" expects the lock to be refused and the holder named; "hold" takes
// the lock and dies without letting go of it.
TEST(LockChild, Run) {
    const char* path = std::getenv(kChildPath);
    if (!path) GTEST_SKIP() << "runs only as the child of a cross-process test";
    ASSERT_EQ(platform::control::open_store(path), 0);
    platform::control::set_current_user("child");
    tag_t tag = static_cast<tag_t>(std::atol(std::getenv(kChildTag)));
    define_widget();
    Widget* w = widget(tag);
    if (!w) _exit(3);
    std::string mode = std::getenv(kChildMode);
    if (mode == "hold") _exit(w->lock().ok() ? 0 : 4);
    bool refused = !w->lock().ok() && ERROR_store_ask_last_ifail() == codes::kLockedByOther;
    _exit(refused && holder_of(tag) == "parent" ? 0 : 5);
}

TEST_F(Locks, AnotherProcessIsRefusedWhileTheHolderLives) {
    TempDir dir;
    open_file(dir.file("shared.db"));
    platform::control::set_current_user("parent");
    tag_t t = saved_widget("w");
    ASSERT_TRUE(widget(t)->lock().ok());
    EXPECT_EQ(run_child(dir.file("shared.db"), t, "try"), 0);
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

}  // namespace
