/*
 * Checks folders as ordered lists of object tags without duplicates, through the Folder class and
 * through the FL_ and SA_ functions. Changes are made on a locked folder, become stored with
 * save() and can be undone with a markpoint. The tests compare the whole list after a change, not
 * just the returned position, so a shifted or doubled entry is seen. The last tests cover failed
 * creation and the Newstuff folder that a user gets on first request, including a lock that cannot
 * be released at once.
 */
#include "platform/libzelk/folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>

#include "platform/codes.h"
#include "platform/control/faults.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/fl_folder.h"
#include "platform/libzelkcore/workspace_fixture.h"

namespace {

using platform::codes::kAlreadyInFolder;
using platform::codes::kNotInFolder;

// Gives each test an empty folder and four objects that are not yet in it; objects_[0] to
// objects_[3] are a, b, c and d.
class FolderTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        // The base fixture goes first because the objects below are made through it.
        WorkspaceFixture::SetUp();
        folder_ = make<Folder>("box", true);
        for (const char* name : {"a", "b", "c", "d"}) objects_.push_back(make<WorkspaceObject>(name)->tag());
    }

    // A failed read marks the test as failed but does not end it; the caller then compares
    // whatever the list holds.
    std::vector<tag_t> contents() {
        TagList list;
        EXPECT_TRUE(folder_->contents(list).ok());
        return list.tags();
    }

    Folder* folder_ = nullptr;
    std::vector<tag_t> objects_;
};

TEST_F(FolderTest, InsertPositionsAndNoDuplicates) {
    tag_t a = objects_[0], b = objects_[1], c = objects_[2], d = objects_[3];
    struct Step {
        tag_t object;
        int pos;
        int expectedPos;
        std::vector<tag_t> expected;
    };
    // The steps build on each other. Inserting d at 1 into {b, a, c} pushes a to 2 and c to 3;
    // asking for b at 3 afterwards moves nothing and returns its present position 0.
    const Step steps[] = {
        {a, Folder::kFront, 0, {a}},
        {b, Folder::kFront, 0, {b, a}},
        {c, Folder::kEnd, 2, {b, a, c}},
        {d, 1, 1, {b, d, a, c}},
        {a, Folder::kEnd, 2, {b, d, a, c}},  // already there: stays, its position comes back
        {b, 3, 0, {b, d, a, c}},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(folder_->insert(step.object, 0, step.pos), step.expectedPos);
        EXPECT_EQ(contents(), step.expected);
    }
    EXPECT_EQ(folder_->index(c, 0), 3);
}

TEST_F(FolderTest, PositionPastTheEndAppends) {
    EXPECT_EQ(folder_->insert(objects_[0], 0, 0), 0);
    // Position 50 in a folder of one entry lands at 1, and the negative -3 below lands at 2: both
    // go to the end and neither is an error.
    EXPECT_EQ(folder_->insert(objects_[1], 0, 50), 1);
    EXPECT_EQ(folder_->insert(objects_[2], 0, -3), 2);
}

TEST_F(FolderTest, InsertTagsKeepsTheirOrder) {
    ASSERT_EQ(folder_->insert(objects_[3], 0, 0), 0);
    // d is already in the folder and is passed over, so a and b take positions 0 and 1 and d moves
    // from 0 to 2.
    tag_t batch[] = {objects_[0], objects_[3], objects_[1]};
    ASSERT_TRUE(folder_->insertTags(3, batch, 0).ok());
    EXPECT_EQ(contents(), (std::vector<tag_t>{objects_[0], objects_[1], objects_[3]}));
}

TEST_F(FolderTest, AbsentObjectsReport6006) {
    EXPECT_EQ(folder_->index(objects_[0], 0), -1);
    EXPECT_EQ(top_code(), kNotInFolder);
    // Cleared so that the next check sees the code stored by remove() and not the one left by
    // index().
    ERROR_store_clear();
    EXPECT_FALSE(folder_->remove(objects_[0]).ok());
    EXPECT_EQ(top_code(), kNotInFolder);
}

TEST_F(FolderTest, FlInsertStores6007ForAnObjectAlreadyThere) {
    EXPECT_EQ(FL_insert(folder_->tag(), objects_[0], 0), 0);
    // Unlike Folder::insert, which answers a duplicate with its present position, FL_insert
    // returns and stores a code for it. The list is the same in both cases.
    EXPECT_EQ(FL_insert(folder_->tag(), objects_[0], 0), kAlreadyInFolder);
    EXPECT_EQ(top_code(), kAlreadyInFolder);
    EXPECT_EQ(contents(), std::vector<tag_t>{objects_[0]});
}

TEST_F(FolderTest, UnlockedFolderRefusesAndStaysUnchanged) {
    ASSERT_TRUE(folder_->save().ok());
    ASSERT_TRUE(folder_->unlock().ok());
    EXPECT_EQ(folder_->insert(objects_[0], 0, 0), -1);
    EXPECT_NE(top_code(), 0);
    EXPECT_TRUE(contents().empty());
}

TEST_F(FolderTest, ContentsSurviveReloadAndRollBackWithMarkpoint) {
    ASSERT_EQ(folder_->insert(objects_[0], 0, 0), 0);
    ASSERT_TRUE(folder_->save().ok());
    int mark = 0;
    // The mark lies after the first saved insert and before the second, so rolling back must undo
    // a change that was already saved while leaving the earlier one.
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    ASSERT_EQ(FL_insert(folder_->tag(), objects_[1], Folder::kEnd), 0);
    ASSERT_TRUE(folder_->save().ok());
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);

    int n = 0;
    tag_t* refs = nullptr;
    ASSERT_EQ(FL_ask_references(folder_->tag(), 0, &n, &refs), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(refs[0], objects_[0]);
    SM_free(refs);
}

TEST_F(FolderTest, VisibleContentsLeaveOutDeletedObjects) {
    ASSERT_EQ(folder_->insert(objects_[0], 0, Folder::kEnd), 0);
    ASSERT_EQ(folder_->insert(objects_[1], 0, Folder::kEnd), 1);
    ASSERT_TRUE(folder_->save().ok());
    ASSERT_TRUE(folder_->unlock().ok());
    // The folder still names objects_[0] in its stored list, so delete it by its own lock.
    POMObject* gone = nullptr;
    // The second entry is the one destroyed, under a lock of its own while the folder is unlocked.
    // The folder is not edited, so it is visibleContents() that has to leave the object out.
    ASSERT_TRUE(Tag(objects_[1]).object(&gone).ok());
    ASSERT_TRUE(gone->lock().ok());
    ASSERT_TRUE(gone->destroy().ok());
    TagList visible;
    ASSERT_TRUE(folder_->visibleContents(visible).ok());
    EXPECT_EQ(visible.tags(), std::vector<tag_t>{objects_[0]});
}

TEST_F(FolderTest, FailedCreationLeavesNoFolder) {
    TagList before;
    ASSERT_TRUE(POMObject::extent("Folder", before).ok());
    platform::control::fail_next_calls("create", 1, platform::codes::kStoreFailure);
    // A value other than 0 beforehand shows that the failing call itself clears the output.
    tag_t folder = 77;
    EXPECT_EQ(FL_create("f", "", &folder), platform::codes::kStoreFailure);
    EXPECT_EQ(folder, 0u);
    TagList after;
    ASSERT_TRUE(POMObject::extent("Folder", after).ok());
    EXPECT_EQ(after.size(), before.size());
}

TEST_F(FolderTest, NewstuffFolderIsMadeOnceForEachUser) {
    tag_t first = 0, again = 0, bobs = 0, current = 0;
    ASSERT_EQ(SA_ask_user_newstuff_folder(ann_, &first), 0);
    ASSERT_EQ(SA_ask_user_newstuff_folder(ann_, &again), 0);
    ASSERT_EQ(SA_ask_user_newstuff_folder(bob_, &bobs), 0);
    // User 0 stands for the current user, who is ann here: the answer is the folder already made
    // for her.
    ASSERT_EQ(SA_ask_user_newstuff_folder(0, &current), 0);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, bobs);
    EXPECT_EQ(current, first);
    tag_t owner = 0, group = 0;
    ASSERT_EQ(POM_ask_owner(bobs, &owner, &group), 0);
    // The folder belongs to the user it was made for, although the session that asked is ann's.
    EXPECT_EQ(owner, bob_);
}

// The lock database's statements of a call, counted while the observer is set.
int g_lock_steps = 0;
// The observer is told the name of each operation, so other kinds have to be filtered out by name.
void count_lock_step(const char* operation) {
    if (std::strcmp(operation, "lock_statement") == 0) ++g_lock_steps;
}

// A user's Newstuff folder made on first use, its lock's row left standing for good by the
// unlock after its save: the folder is made all the same, no longer locked here, and its lock
// is let go later, held as its row stands until the session's next commit.
TEST_F(FolderTest, ANewstuffFolderWhoseUnlockFailsIsLetGoAtTheNextCommit) {
    tag_t folder = 0;
    g_lock_steps = 0;
    platform::faults::set_call_observer(&count_lock_step);
    ASSERT_EQ(SA_ask_user_newstuff_folder(ann_, &folder), 0);
    platform::faults::set_call_observer(nullptr);
    // The last of them deletes the lock's row; bob's folder costs what ann's did.
    platform::control::fail_calls_after("lock_statement", g_lock_steps - 1, 1 << 30, SQLITE_IOERR);
    // If ann's folder took N lock statements, bob's first N - 1 pass and the Nth fails, as would
    // the ones after it until the faults are cleared. The answer is kept in a variable so that
    // they are cleared before an assertion can leave the test.
    const int answer = SA_ask_user_newstuff_folder(bob_, &folder);
    platform::control::clear_faults();
    ASSERT_EQ(answer, 0);
    POMObject* made = nullptr;
    ASSERT_TRUE(Tag(folder).object(&made).ok());
    EXPECT_FALSE(made->isLocked());
    int locked = -1;
    ASSERT_EQ(POM_ask_instance_lock(folder, &locked), 0);
    EXPECT_EQ(locked, 1);
    // Making an unrelated object brings the commit at which the leftover lock is let go; nothing
    // here touches the folder itself.
    make<WorkspaceObject>("committed");
    ASSERT_EQ(POM_ask_instance_lock(folder, &locked), 0);
    EXPECT_EQ(locked, 0);
}

}  // namespace
