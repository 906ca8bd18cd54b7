// Named revision anchors: found by name, revisions counted and kept newest last, the
// lock counted within a session and seen by other sessions, and committed revisions of
// another session read when the anchor is not held.

#include "platform/libdatasets/named_revision_anchor.h"

#include <gtest/gtest.h>

#include "platform/codes.h"
#include "platform/control/faults.h"
#include "platform/control/store.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/workspace_fixture.h"

namespace {

class NamedRevisionAnchorTest : public WorkspaceFixture {
protected:
    // A saved, unlocked anchor of that name.
    NamedRevisionAnchor* saved_anchor(const char* name) {
        NamedRevisionAnchor* anchor = nullptr;
        // The lock is still held after the save, so the unlock is needed before a test can show
        // that changes without a lock are refused.
        EXPECT_TRUE(NamedRevisionAnchor::createInstance(name, &anchor).ok());
        EXPECT_TRUE(anchor->save().ok());
        EXPECT_TRUE(anchor->unlock().ok());
        return anchor;
    }
    // A saved file object, the kind of object the anchors of the engine keep.
    tag_t saved_file(const char* name) {
        ZelkFile* file = nullptr;
        EXPECT_TRUE(ZelkFile::createInstance(4096, name, &file).ok());
        EXPECT_TRUE(file->save().ok());
        EXPECT_TRUE(file->unlock().ok());
        return file->tag();
    }
    std::vector<tag_t> found(const char* name) {
        int n = 0;
        tag_t* tags = nullptr;
        EXPECT_EQ(NamedRevisionAnchor::find(name, &n, &tags), 0);
        // With nothing found, n stays 0 and the range is empty, so a null array is fine here. The
        // array is copied before it is freed.
        std::vector<tag_t> out(tags, tags + n);
        SM_free(tags);
        return out;
    }
};

TEST_F(NamedRevisionAnchorTest, FoundByNameWithRevisionsNewestLastAndCounted) {
    // Nothing found is a success with an empty list, not an error code.
    EXPECT_TRUE(found("Definitions").empty());
    NamedRevisionAnchor* anchor = saved_anchor("Definitions");
    (void)saved_anchor("Other");
    // The second anchor is there so that a search ignoring the name would return two tags and
    // fail.
    EXPECT_EQ(found("Definitions"), std::vector<tag_t>{anchor->tag()});

    int number = -1;
    ASSERT_TRUE(anchor->revisionNumber(&number).ok());
    EXPECT_EQ(number, 0);
    // The pointer starts as a non-null value that must not be used; an anchor without revisions
    // has to succeed and set it to null.
    POMObject* latest = reinterpret_cast<POMObject*>(1);
    ASSERT_TRUE(anchor->latestObject(ZelkFile::pomClassName(), &latest).ok());
    EXPECT_EQ(latest, nullptr);

    // Changing an anchor that is not held is refused.
    const tag_t first = saved_file("first.txt");
    // The same tag is accepted below once the lock is held, so the refusal here comes from the
    // missing lock alone.
    EXPECT_FALSE(anchor->addRevision(first).ok());
    EXPECT_TRUE(ERROR_store_ask_had_error(platform::codes::kNotLockedForModify));

    const tag_t second = saved_file("second.txt");
    ASSERT_TRUE(anchor->lock(0).ok());
    ASSERT_TRUE(anchor->addRevision(first).ok());
    ASSERT_TRUE(anchor->addRevision(second).ok());
    ASSERT_TRUE(anchor->save().ok());
    ASSERT_TRUE(anchor->unlock().ok());
    ASSERT_TRUE(anchor->revisionNumber(&number).ok());
    // Two additions under one lock and one save count as two revisions, and the refused one before
    // the lock left no trace in the number.
    EXPECT_EQ(number, 2);
    ASSERT_TRUE(anchor->latestObject(ZelkFile::pomClassName(), &latest).ok());
    ASSERT_NE(latest, nullptr);
    // Added as first, then second, so the latest is the second.
    EXPECT_EQ(latest->tag(), second);
}

TEST_F(NamedRevisionAnchorTest, LockIsCountedAndKeepsOtherSessionsOut) {
    NamedRevisionAnchor* anchor = saved_anchor("Definitions");
    const int mine = platform::control::current_session();
    ASSERT_TRUE(anchor->lock(0).ok());
    ASSERT_TRUE(anchor->lock(0).ok());  // a save inside an edit that holds the anchor
    // Two locks less one unlock leaves one, so the anchor stays held until the unlock further
    // down.
    ASSERT_TRUE(anchor->unlock().ok());
    EXPECT_TRUE(anchor->isLocked());

    const int other = platform::control::start_session("bob");
    ASSERT_NE(other, 0);
    POMObject* theirs = nullptr;
    // The new session is current now, so it fetches its own object for the same tag; using the
    // first session's pointer would test the wrong holder.
    ASSERT_TRUE(Tag(anchor->tag()).object(NamedRevisionAnchor::pomClassName(), &theirs).ok());
    EXPECT_FALSE(theirs->lock(0).ok());
    EXPECT_TRUE(ERROR_store_ask_had_error(platform::codes::kLockedByOther));

    // The lock belongs to the first session, so that session must be current again before it gives
    // up its last count.
    ASSERT_TRUE(platform::control::switch_session(mine));
    ASSERT_TRUE(anchor->unlock().ok());
    EXPECT_FALSE(anchor->isLocked());
    ASSERT_TRUE(platform::control::switch_session(other));
    // The same object that was refused before now gets the lock, without being fetched again.
    EXPECT_TRUE(theirs->lock(0).ok());
    EXPECT_TRUE(theirs->unlock().ok());
}

TEST_F(NamedRevisionAnchorTest, AnotherSessionsRevisionIsReadWhenNotHeld) {
    NamedRevisionAnchor* anchor = saved_anchor("Definitions");
    const int mine = platform::control::current_session();
    int number = -1;
    // The first session reads the anchor while it has no revisions. The later answer of 1
    // therefore cannot come from what this session had already loaded.
    ASSERT_TRUE(anchor->revisionNumber(&number).ok());

    // The file is saved and unlocked before the switch, so the other session can refer to it by
    // tag.
    const tag_t file = saved_file("theirs.txt");
    ASSERT_NE(platform::control::start_session("bob"), 0);
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(anchor->tag()).object(NamedRevisionAnchor::pomClassName(), &object).ok());
    auto* theirs = dynamic_cast<NamedRevisionAnchor*>(object);
    ASSERT_NE(theirs, nullptr);
    ASSERT_TRUE(theirs->lock(0).ok());
    // The full order for a change is lock, add, save, unlock; the first session sees the revision
    // after it is committed.
    ASSERT_TRUE(theirs->addRevision(file).ok());
    ASSERT_TRUE(theirs->save().ok());
    ASSERT_TRUE(theirs->unlock().ok());

    ASSERT_TRUE(platform::control::switch_session(mine));
    // The first session holds no lock here, which is the case in which the committed state of
    // others is read.
    ASSERT_TRUE(anchor->revisionNumber(&number).ok());
    EXPECT_EQ(number, 1);
    POMObject* latest = nullptr;
    ASSERT_TRUE(anchor->latestObject(ZelkFile::pomClassName(), &latest).ok());
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(latest->tag(), file);
}

TEST_F(NamedRevisionAnchorTest, FaultSwitchesAndBadArgumentsStoreTheirCodes) {
    NamedRevisionAnchor* anchor = saved_anchor("Definitions");
    platform::control::fail_next_calls("anchor.find", 1, 990136);
    int n = -1;
    tag_t* tags = nullptr;
    // A failed search returns the injected code and still sets count and array, here from -1 to 0,
    // so a caller can free or loop over them.
    EXPECT_EQ(NamedRevisionAnchor::find("Definitions", &n, &tags), 990136);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(tags, nullptr);

    ASSERT_TRUE(anchor->lock(0).ok());
    platform::control::fail_next_calls("anchor.add_revision", 1, 990136);
    // The fault is armed for adding a revision, so saving the file in the argument still works and
    // the failure falls on the anchor.
    EXPECT_FALSE(anchor->addRevision(saved_file("a.txt")).ok());
    EXPECT_TRUE(ERROR_store_ask_had_error(990136));
    // The one armed failure is used up, so this refusal is for the zero tag itself, even though
    // the lock is held.
    EXPECT_FALSE(anchor->addRevision(0).ok());
    int number = -1;
    // Neither failed addition may change the held anchor: the number is still 0.
    ASSERT_TRUE(anchor->revisionNumber(&number).ok());
    EXPECT_EQ(number, 0);
    ASSERT_TRUE(anchor->unlock().ok());

    NamedRevisionAnchor* none = nullptr;
    // An empty name is refused and the out pointer stays null.
    EXPECT_FALSE(NamedRevisionAnchor::createInstance("", &none).ok());
    EXPECT_EQ(none, nullptr);
    platform::control::fail_next_calls("create", 1, 990136);
    EXPECT_FALSE(NamedRevisionAnchor::createInstance("New", &none).ok());
    // A creation that fails leaves no anchor behind to be found under its name.
    EXPECT_TRUE(found("New").empty());
}

}  // namespace
