// What a site command's result clauses did is committed for good before the handler answers
// (commit_open_frames), through the frames of the action's transaction and of its steps;
// a frame that an exported call placed around its own all-or-nothing work stops that early
// commit: nothing is committed then, and the frame's rollback takes the clauses' writes back
// with the rest of its work. Either frame lets the store's write lock go at a wait for the
// world outside: another process writes meanwhile.

#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "store_fixture.h"

namespace {

enum class Kind { kAction, kAllOrNothing };

// The child: opens the store as another process and saves a new widget while the parent
// waits; exit 0 when the save was made.
TEST(EarlyCommitChild, Write) {
    const char* path = child_arg("WF_EARLY_STORE");
    if (!path) GTEST_SKIP() << "runs only as the child of a cross-process test";
    if (platform::control::open_store(path) != 0) _exit(3);
    define_widget();
    auto* w = new Widget;
    if (!w->create().ok()) _exit(4);
    CXPOM::registerObject(w);
    if (!w->name.assign("other").ok() || !w->save().ok()) _exit(5);
    _exit(0);
}

using EarlyCommitTest = FileStoreTest;

// The marks of an action that runs a site command inside a call (outermost first), a count
// set before the command's wait and one set by its result clauses after it; then the early
// commit, and the call fails: its outermost mark is rolled back.
TEST_F(EarlyCommitTest, TheEarlyCommitPassesActionFramesAndStopsAtAnAllOrNothingFrame) {
    const struct {
        const char* name;
        std::vector<Kind> marks;
        std::string committedEarly;  // the count another process reads after the early commit
        int afterRollback;           // and after the call's rollback
    } cases[] = {
        {"the action's transaction and its step", {Kind::kAction, Kind::kAction}, "6", 6},
        {"an all-or-nothing frame between them",
         {Kind::kAction, Kind::kAllOrNothing, Kind::kAction, Kind::kAction},
         "1",
         1},
        {"an all-or-nothing frame outermost", {Kind::kAllOrNothing, Kind::kAction}, "1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tag_t a = saved_widget("a", 1);
        std::vector<int> marks;
        for (const Kind kind : c.marks) marks.push_back(kind == Kind::kAction ? action_frame() : frame());
        set_count(a, 5);
        {
            platform::store::OutsideWait outside;
            ASSERT_EQ(outside.code(), 0);
            ChildProcess other("EarlyCommitChild.Write", {{"WF_EARLY_STORE", store}});
            EXPECT_EQ(other.finish(), 0) << "the write lock was held through the wait";
            EXPECT_EQ(committedCount(a), "1");
            ASSERT_EQ(outside.resume(), 0);
        }
        set_count(a, 6);
        ASSERT_EQ(platform::store::commit_open_frames(), 0);
        EXPECT_EQ(committedCount(a), c.committedEarly);
        rollBack(marks.front());
        EXPECT_FALSE(locked(a));
        EXPECT_EQ(committedCount(a), c.committedEarly);
        ASSERT_EQ(platform::control::reopen_store(), 0);
        define_widget();
        EXPECT_EQ(count_of(widget(a)), c.afterRollback);
    }
}

}  // namespace
