#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/control/faults.h"
#include "platform/control/memory.h"
#include "platform/libsysbase/undo.h"

namespace {

using platform::control::forget_undo_level;
using platform::control::open_undo_level;
using platform::control::roll_back_undo_level;
using platform::control::undo_depth;

// Process-wide state of the kind the engine registers: an id and a first-use flag. Larger
// than the ranges a record keeps in place (the outer level's int is one of those), so that
// both kinds are saved and restored.
struct Registered {
    int id = 0;
    bool prepared = false;
    char name[24] = "";
};

class UndoTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::control::reset_memory();
        state_ = Registered{};
    }
    void TearDown() override { platform::control::reset_memory(); }

    // Saves the whole record, then writes new values, as a caller of the buffer does.
    void change(int id, bool prepared, const char* name) {
        UNDO_save_bytes(&state_, sizeof state_);
        state_.id = id;
        state_.prepared = prepared;
        std::strncpy(state_.name, name, sizeof state_.name - 1);
    }

    // An outer level whose one change (10 to 11) the inner level must not disturb.
    void open_outer_level() {
        outer_value_ = 10;
        open_undo_level();
        UNDO_save_bytes(&outer_value_, sizeof outer_value_);
        outer_value_ = 11;
    }

    Registered state_;
    int outer_value_ = 0;
};

TEST_F(UndoTest, RollbackRestoresNewestFirst) {
    change(1, false, "one");
    open_undo_level();
    change(2, true, "two");
    change(3, true, "three");  // the same range saved twice in one level

    EXPECT_TRUE(roll_back_undo_level());
    // Restoring oldest first would have left the values of the second change.
    EXPECT_EQ(state_.id, 1);
    EXPECT_FALSE(state_.prepared);
    EXPECT_STREQ(state_.name, "one");
    EXPECT_EQ(undo_depth(), 0);
}

TEST_F(UndoTest, NothingIsRecordedWithoutAnOpenLevel) {
    change(5, true, "five");
    EXPECT_FALSE(roll_back_undo_level());
    EXPECT_EQ(state_.id, 5);

    open_undo_level();
    EXPECT_FALSE(roll_back_undo_level()) << "an empty level restores nothing";
    EXPECT_EQ(state_.id, 5);
}

TEST_F(UndoTest, InnerRollbackLeavesTheOuterChangesAlone) {
    open_outer_level();
    open_undo_level();
    change(7, true, "seven");
    EXPECT_TRUE(roll_back_undo_level());

    EXPECT_EQ(state_.id, 0);
    EXPECT_EQ(outer_value_, 11);
    EXPECT_EQ(undo_depth(), 1);
}

TEST_F(UndoTest, ForgetHandsRecordsToTheEnclosingLevel) {
    open_outer_level();
    open_undo_level();
    change(7, true, "seven");
    UNDO_save_bytes(&outer_value_, sizeof outer_value_);
    outer_value_ = 12;
    forget_undo_level();
    EXPECT_EQ(undo_depth(), 1);
    EXPECT_EQ(state_.id, 7) << "forgetting keeps the changes";

    EXPECT_TRUE(roll_back_undo_level());
    EXPECT_EQ(state_.id, 0);
    EXPECT_STREQ(state_.name, "");
    EXPECT_EQ(outer_value_, 10) << "the outer save is older than the handed-over one";
}

TEST_F(UndoTest, ForgettingTheOutermostLevelCommits) {
    open_undo_level();
    change(4, true, "four");
    forget_undo_level();
    EXPECT_EQ(undo_depth(), 0);

    open_undo_level();
    EXPECT_FALSE(roll_back_undo_level());
    EXPECT_EQ(state_.id, 4);
}

// Effects outside memory (a file made inside a markpoint) are taken back by an action
// that runs only when the work is rolled back, after the bytes are restored.
TEST_F(UndoTest, RollBackActionsRunOnlyWhenTheWorkIsRolledBack) {
    std::vector<std::string> ran;
    platform::undo::on_roll_back([&] { ran.push_back("no level"); });

    open_undo_level();
    open_undo_level();
    change(3, true, "three");
    platform::undo::on_roll_back([&] { ran.push_back("inner, id " + std::to_string(state_.id)); });
    forget_undo_level();
    platform::undo::on_roll_back([&] { ran.push_back("outer"); });
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(roll_back_undo_level());
    // Newest first, and the handed-over action sees the restored bytes.
    EXPECT_EQ(ran, (std::vector<std::string>{"outer", "inner, id 0"}));

    ran.clear();
    open_undo_level();
    platform::undo::on_roll_back([&] { ran.push_back("kept"); });
    forget_undo_level();
    open_undo_level();
    EXPECT_FALSE(roll_back_undo_level());
    EXPECT_TRUE(ran.empty()) << "forgetting the outermost level keeps the work";
}

// Effects that must wait until the work can no longer be taken back (removing a file)
// run when the outermost level is forgotten, and never when a level holding them is
// rolled back.
TEST_F(UndoTest, CommitActionsWaitForTheOutermostLevel) {
    std::vector<std::string> ran;
    platform::undo::on_commit([&] { ran.push_back("no level"); });
    EXPECT_EQ(ran, (std::vector<std::string>{"no level"}));

    ran.clear();
    open_undo_level();
    open_undo_level();
    platform::undo::on_commit([&] { ran.push_back("inner"); });
    forget_undo_level();
    platform::undo::on_commit([&] { ran.push_back("outer"); });
    EXPECT_TRUE(ran.empty()) << "the enclosing level may still be rolled back";
    forget_undo_level();
    EXPECT_EQ(ran, (std::vector<std::string>{"inner", "outer"}));

    ran.clear();
    open_undo_level();
    open_undo_level();
    platform::undo::on_commit([&] { ran.push_back("rolled back"); });
    forget_undo_level();
    EXPECT_TRUE(roll_back_undo_level());
    open_undo_level();
    forget_undo_level();
    EXPECT_TRUE(ran.empty());

    // Levels dropped with their world commit nothing.
    open_undo_level();
    platform::undo::on_commit([&] { ran.push_back("dropped"); });
    platform::control::reset_memory();
    EXPECT_EQ(undo_depth(), 0);
    EXPECT_TRUE(ran.empty());
}

TEST_F(UndoTest, SavingIsNotAnAllocationThatCanFail) {
    open_undo_level();
    platform::control::fail_nth_allocation(1);
    change(9, true, "nine");
    platform::control::clear_faults();
    EXPECT_TRUE(roll_back_undo_level());
    EXPECT_EQ(state_.id, 0);
}

}  // namespace
