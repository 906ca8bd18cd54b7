// Instance-level services seen from outside: copies, ownership, the last-modified
// maintenance switch, refresh modes, saving with or without the lock, ordering, and
// what objects that were never saved leave behind.

#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/control/clock.h"
#include "platform/libsysbase/sm.h"
#include "store_fixture.h"

namespace codes = platform::codes;

namespace {

// Each test builds saved widgets, changes them in the order lock, assign, save, unlock, and then
// reads the outcome back by a second route: the tag instead of the pointer, an unload, a reopened
// store, a separate SQLite connection or a child process. That way a value that is right only in
// memory does not pass for a stored one. The clock, the login user and the environment item are
// set through global calls rather than on a widget, so they apply to whatever the test does next.
class Instances : public StoreTest {
protected:
    int attr(const char* name, const char* cls = "Widget") {
        int id = 0;
        EXPECT_EQ(POM_attr_id_of_attr(name, cls, &id), 0);
        return id;
    }
    // Asks by tag instead of through a Widget, so a test can compare this answer with the widget's
    // own isLocked().
    static bool held(tag_t tag) {
        int locked = 0;
        EXPECT_EQ(POM_ask_instance_lock(tag, &locked), 0);
        return locked == 1;
    }
    std::vector<std::string> names(const std::vector<tag_t>& tags) {
        std::vector<std::string> out;
        for (tag_t t : tags) out.push_back(name_of(t));
        return out;
    }
};

// The copy takes the stored values, not unsaved ones; its lists are its own; the
// caller owns and holds it.
TEST_F(Instances, CopyTakesStoredValuesByValueAndBelongsToTheCaller) {
    tag_t part = saved_widget("part");
    tag_t t = saved_widget("original", 3);
    Widget* w = widget(t);
    ASSERT_TRUE(w->lock().ok());
    ASSERT_TRUE(w->parts.append(part).ok());
    ASSERT_TRUE(w->labels.append("x").ok());
    // Gives the original an owner other than the login user, so the owner check on the copy cannot
    // pass by the owner having been copied along.
    ASSERT_TRUE(w->changeOwner(part, part).ok());
    ASSERT_TRUE(w->save().ok());
    // Comes after the save, so the store holds "original" while memory holds "unsaved"; the copy
    // must show the first.
    ASSERT_TRUE(w->name.assign("unsaved").ok());

    tag_t me = saved_widget("me");  // any object will do as the login user
    platform::control::LoginIdentity login;
    login.user = me;
    platform::control::set_login(login);

    tag_t twin = w->copy();
    ASSERT_NE(twin, 0u);
    EXPECT_NE(twin, t);
    Widget* c = widget(twin);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->isNew());
    EXPECT_TRUE(c->isLocked());
    EXPECT_EQ(c->ownersTag(), me);
    EXPECT_EQ(name_of(twin), "original");
    int count = 0;
    EXPECT_TRUE(c->count.getValue(&count).ok());
    EXPECT_EQ(count, 3);
    ASSERT_EQ(c->parts.size(), 1);

    // Changing the original's lists leaves the copy's alone, in memory and stored.
    ASSERT_TRUE(w->parts.clear().ok());
    // This also stores the name "unsaved" for the original, which does no harm: only the twin is
    // checked from here on.
    ASSERT_TRUE(w->save().ok());
    ASSERT_TRUE(c->unlock().ok());
    // Drops the copy from memory so that the two size checks load it from the store; they fetch it
    // by tag again and no longer use c.
    ASSERT_TRUE(Tag(twin).unload().ok());
    EXPECT_EQ(widget(twin)->parts.size(), 1);
    EXPECT_EQ(widget(twin)->labels.size(), 1);
}

// Ownership is a stored value like any other: a rollback gives it back, in memory and
// in the file.
TEST_F(Instances, OwnershipChangeIsRolledBack) {
    TempDir dir;
    // Opened before any widget is saved, so that all of them are in this file when it is reopened
    // below.
    open_file(dir.file("owners.db"));
    tag_t user = saved_widget("user");
    tag_t group = saved_widget("group");
    tag_t t = saved_widget("w");
    ASSERT_TRUE(widget(t)->lock().ok());
    ASSERT_EQ(POM_set_owners(t, user, group), 0);
    ASSERT_TRUE(widget(t)->save().ok());

    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    // Swaps the two owners, so a rollback that restored only one of them would show up in the
    // checks.
    ASSERT_TRUE(widget(t)->changeOwner(group, user).ok());
    ASSERT_TRUE(widget(t)->save().ok());
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    EXPECT_TRUE(changed);

    tag_t u = 0, g = 0;
    // This first question is answered by the running store after the rollback; the same question
    // after the reopen shows what the file holds.
    ASSERT_EQ(POM_ask_owner(t, &u, &g), 0);
    EXPECT_EQ(u, user);
    EXPECT_EQ(g, group);
    ASSERT_TRUE(widget(t)->unlock().ok());
    ASSERT_EQ(platform::control::reopen_store(), 0);
    ASSERT_EQ(POM_ask_owner(t, &u, &g), 0);
    EXPECT_EQ(u, user);
    EXPECT_EQ(g, group);
}

// While the maintenance item is off, a save keeps the last-modified date it had.
TEST_F(Instances, LastModifiedDateFollowsTheEnvironmentItem) {
    // With a fixed clock, time passes only through advance_clock, so a date can differ only if a
    // save wrote a new one.
    platform::control::fix_clock(1000000000);
    tag_t t = saved_widget("w");
    Widget* w = widget(t);
    date_s first;
    ASSERT_TRUE(w->askDateLastModified(&first).ok());

    struct Step {
        int item;
        bool moves;
    };
    const Step steps[] = {{0, false}, {1, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.item);
        ASSERT_EQ(POM_set_env_info(POM_env_last_mod_date, s.item), 0);
        int value = -1;
        ASSERT_EQ(POM_ask_env_info(POM_env_last_mod_date, &value, nullptr), 0);
        EXPECT_EQ(value, s.item);
        // Read anew in each round: the second round compares with the date the first round left,
        // not with the date at creation.
        date_s before;
        ASSERT_TRUE(w->askDateLastModified(&before).ok());
        platform::control::advance_clock(3600);
        ASSERT_TRUE(w->lock().ok());
        // Assigns 10 in the first round and 11 in the second, so the second save again has a
        // changed value to write.
        ASSERT_TRUE(w->count.assign(s.item + 10).ok());
        ASSERT_TRUE(w->save().ok());
        ASSERT_TRUE(w->unlock().ok());
        ASSERT_TRUE(Tag(t).unload().ok());
        w = widget(t);
        date_s after;
        ASSERT_TRUE(w->askDateLastModified(&after).ok());
        EXPECT_EQ(after != before, s.moves);
    }
    platform::control::reset_clock();
}

// Every refresh mode discards unsaved changes; the modes differ in the lock they leave.
TEST_F(Instances, RefreshModesSetTheLockAndAGoneInstanceIsReported) {
    struct Case {
        int mode;
        bool lockedBefore;
        bool lockedAfter;
    };
    // Mode 0 leaves the widget unlocked, mode 1 leaves it locked, and mode 2 leaves the lock as it
    // found it.
    const Case cases[] = {{0, true, false}, {0, false, false}, {1, false, true}, {1, true, true},
                          {2, true, true},  {2, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " locked " << c.lockedBefore);
        tag_t t = saved_widget("stored");
        Widget* w = widget(t);
        // The unlocked cases need the lock as well, to make the unsaved change; they give it up
        // again before the refresh.
        ASSERT_TRUE(w->lock().ok());
        ASSERT_TRUE(w->name.assign("unsaved").ok());
        if (!c.lockedBefore) {
            // Unlocking keeps the unsaved value in memory; the refresh must drop it.
            ASSERT_TRUE(w->unlock().ok());
        }
        ASSERT_EQ(POM_refresh_instances_any_class(1, &t, c.mode), 0);
        EXPECT_EQ(name_of(t), "stored");
        EXPECT_EQ(w->isLocked(), c.lockedAfter);
        EXPECT_EQ(held(t), c.lockedAfter);
        // Also reached when the refresh left no lock, so unlocking a widget that is not locked has
        // to succeed.
        ASSERT_TRUE(w->unlock().ok());
    }

    tag_t gone = saved_widget("gone");
    ASSERT_TRUE(widget(gone)->lock().ok());
    ASSERT_TRUE(widget(gone)->destroy().ok());
    // Emptied first, so that the last error read below can only come from the refresh.
    ERROR_store_clear();
    EXPECT_EQ(POM_refresh_instances_any_class(1, &gone, 0), codes::kInstanceGone);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kInstanceGone);
}

TEST_F(Instances, SaveInstancesKeepsOrReleasesTheLock) {
    for (int keep : {0, 1}) {
        SCOPED_TRACE(keep);
        tag_t t = saved_widget("w");
        ASSERT_TRUE(widget(t)->lock().ok());
        ASSERT_TRUE(widget(t)->count.assign(5).ok());
        ASSERT_EQ(POM_save_instances(1, &t, keep), 0);
        EXPECT_EQ(held(t), keep == 1);
        // Starts as true, so a call that succeeded without filling in its answer would fail the
        // check.
        bool required = true;
        ASSERT_EQ(POM_save_required(t, &required), 0);
        EXPECT_FALSE(required);
        (void)widget(t)->unlock();
    }
    tag_t unlocked = saved_widget("u");
    ASSERT_EQ(name_of(unlocked), "u");
    ERROR_store_clear();
    EXPECT_EQ(POM_save_instances(1, &unlocked, 1), codes::kNotLockedForModify);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kNotLockedForModify);
}

TEST_F(Instances, OrderInstancesByAttributesThenCreationOrder) {
    tag_t b1 = saved_widget("b", 1);
    tag_t a2 = saved_widget("a", 2);
    tag_t b0 = saved_widget("b", 0);
    tag_t none = saved_widget("", 0);
    Widget* w = widget(none);
    ASSERT_TRUE(w->lock().ok());
    // A null name is not the same as the empty one it was created with; the cases expect null
    // before every name ascending and after every name descending.
    ASSERT_TRUE(w->name.setNull().ok());
    ASSERT_TRUE(w->save().ok());
    ASSERT_TRUE(w->unlock().ok());
    // Equal to b1 in both attributes but created last, so only creation order can separate the
    // two.
    tag_t b1again = saved_widget("b", 1);

    struct Case {
        std::vector<int> attrs;
        int order;
        std::vector<tag_t> expected;
    };
    // Ties keep creation order in both directions: descending by name still gives b1, b0, b1again.
    // With count as second attribute b0 (0) moves ahead of b1 and b1again (1). Descending by
    // count, b0 and none tie at 0 and b0 was created first.
    const Case cases[] = {
        {{attr("name")}, POM_order_ascending, {none, a2, b1, b0, b1again}},
        {{attr("name")}, POM_order_descending, {b1, b0, b1again, a2, none}},
        {{attr("name"), attr("count")}, POM_order_ascending, {none, a2, b0, b1, b1again}},
        {{attr("count")}, POM_order_descending, {a2, b1, b1again, b0, none}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attrs " << c.attrs.size() << " order " << c.order);
        // Tied widgets are handed in against their creation order, b1again before b1 and none
        // before b0, so a sort that merely kept the input order of ties would fail.
        std::vector<tag_t> tags = {b1again, none, b0, a2, b1};
        ASSERT_EQ(POM_order_instances(static_cast<int>(tags.size()), tags.data(),
                                      static_cast<int>(c.attrs.size()), c.attrs.data(), c.order),
                  0);
        // Compared by name first because names read better than tags in a failure; the tags then
        // tell apart the widgets that share a name.
        EXPECT_EQ(names(tags), names(c.expected));
        EXPECT_EQ(tags, c.expected);
    }
}

// The rows of the file's object table, read as another connection would.
long long object_rows(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_stmt* q = nullptr;
    // Stays -1 if the open, the prepare or the step fails, which no real count can be.
    long long rows = -1;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM object", -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
        rows = sqlite3_column_int64(q, 0);
    // The statement goes before its connection, since sqlite3_close refuses while one is
    // unfinalized; finalizing a null statement does nothing.
    sqlite3_finalize(q);
    sqlite3_close(db);
    return rows;
}

// In the child: creates two objects, saves neither and dies.
TEST(NeverSavedChild, Run) {
    const char* path = child_arg("WF_NEVER_SAVED_PATH");
    if (!path) GTEST_SKIP() << "runs only as the child of a cross-process test";
    ASSERT_EQ(platform::control::open_store(path), 0);
    define_widget();
    int cls = 0;
    tag_t tags[2] = {};
    if (POM_class_id_of_class("Widget", &cls) != 0 || POM_create_instance(cls, &tags[0]) != 0 ||
        POM_create_instance(cls, &tags[1]) != 0)
        _exit(3);
    // Ends the process without running destructors or exit handlers, so the store is never closed
    // in an orderly way. Code 3 above tells a failed setup from this intended end.
    _exit(0);
}

// Objects created and never saved leave nothing in the store: not after their session
// ends, nor after their process died.
TEST_F(Instances, NeverSavedObjectsLeaveNoRows) {
    TempDir dir;
    const std::string path = dir.file("world.db");
    open_file(path);
    // The later counts are measured against this one, so rows an empty store may already have do
    // not matter.
    const long long before = object_rows(path);
    saved_widget("kept");
    int cls = 0;
    tag_t unsaved = 0;
    ASSERT_EQ(POM_class_id_of_class("Widget", &cls), 0);
    ASSERT_EQ(POM_create_instance(cls, &unsaved), 0);
    // The same case through the C++ class instead of POM_create_instance: created, never saved.
    auto* w = new Widget;
    ASSERT_TRUE(w->create().ok());
    int other = platform::control::start_session("other");
    ASSERT_NE(other, 0);
    ASSERT_EQ(POM_create_instance(cls, &unsaved), 0);
    ASSERT_TRUE(platform::control::switch_session(1));
    ASSERT_TRUE(platform::control::end_session(other));
    platform::control::close_store();
    // The one additional row is "kept"; the two unsaved objects of this session and the one of the
    // other session add none.
    EXPECT_EQ(object_rows(path), before + 1);

    // Open again before the child starts, so the child works on the file while this process has it
    // open too.
    open_file(path);
    ChildProcess child("NeverSavedChild.Run", {{"WF_NEVER_SAVED_PATH", path}});
    ASSERT_EQ(child.finish(), 0);
    ASSERT_EQ(platform::control::reopen_store(), 0);
    EXPECT_EQ(object_rows(path), before + 1);
}

// The question for many tags answers each as the question for one does: stored, new
// here, destroyed, never given, none; for a few tags, and past the size of one statement.
TEST_F(Instances, ManyTagsAreAskedForAsEachAlone) {
    const tag_t stored = saved_widget("stored");
    const tag_t gone = saved_widget("gone");
    ASSERT_TRUE(widget(gone)->lock().ok());
    ASSERT_TRUE(widget(gone)->destroy().ok());
    auto* fresh = new Widget;
    ASSERT_TRUE(fresh->create().ok());
    // Registered but not saved, so the store has to know this tag from memory; it is expected to
    // exist.
    CXPOM::registerObject(fresh);
    const tag_t never = fresh->tag() + 100000;
    // Makes lists of 7 and 77 tags, counting the five at the front and the two repeated at the
    // end.
    for (const int more : {0, 70}) {
        SCOPED_TRACE(more);
        std::vector<tag_t> tags = {stored, gone, fresh->tag(), never, 0};
        for (int i = 0; i < more; ++i) tags.push_back(saved_widget("more"));
        // Repeats two tags already asked for, so duplicates must each get their own answer, and in
        // the long list these sit far from the first ones.
        tags.push_back(gone);
        tags.push_back(stored);
        // A plain bool array, because std::vector<bool> packs its elements and has no bool pointer
        // to pass.
        std::unique_ptr<bool[]> many(new bool[tags.size()]);
        ASSERT_EQ(POM_instances_exist(static_cast<int>(tags.size()), tags.data(), many.get()), 0);
        for (std::size_t i = 0; i < tags.size(); ++i) {
            bool one = false;
            ASSERT_EQ(POM_instance_exists(tags[i], &one), 0);
            EXPECT_EQ(many[i], one) << "tag " << tags[i] << " at " << i;
        }
        // Agreement between the two calls would also hold if both were wrong, so the five leading
        // answers are checked against fixed values as well.
        EXPECT_TRUE(many[0]);
        EXPECT_FALSE(many[1]);
        EXPECT_TRUE(many[2]);
        EXPECT_FALSE(many[3]);
        EXPECT_FALSE(many[4]);
    }
}

}  // namespace
