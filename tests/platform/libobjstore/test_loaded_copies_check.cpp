// The check of a session's loaded copies after another process's commit: the next
// transaction reads again the copies that commit saved, lets go of those it deleted, and
// reads no other, however many the session holds.

#include <sqlite3.h>

#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/control/store.h"
#include "platform/libobjstore/store_db.h"
#include "store_fixture.h"

namespace {

namespace control = platform::control;

constexpr int kLoaded = 20;
constexpr int kChanged = 3;

// Adds 10 to the widget's count under its lock, and lets go.
bool add_ten(Widget* w) {
    return w->lock().ok() && w->count.assign(count_of(w) + 10).ok() && w->save().ok() && w->unlock().ok();
}

// The roads by which a process commits a change of an object's rows: each adds 10 to the
// widget's count, or deletes it.
struct Road {
    const char* name;
    bool inMark;      // under a markpoint, committed when it is forgotten
    bool deletes;
    bool (*change)(Widget* w);
    bool rolledBack = false;  // the markpoint is rolled back: what the road committed apart stays
};
const Road kRoads[] = {
    {"a save in a markpoint", true, false, add_ten},
    {"a save outside any mark", false, false, add_ten},
    {"an edit merged at the commit", true, false,
     [](Widget* w) { return w->mergeEdit(w->count, POMObject::Merge::kAdd, 10).ok(); }},
    {"a save written again after a wait", true, false,
     [](Widget* w) {
         if (!add_ten(w)) return false;
         platform::store::OutsideWait wait;
         return wait.code() == 0 && wait.resume() == 0;
     }},
    {"a counter drawn, committed apart at a wait", true, false,
     [](Widget* w) {
         if (!add_ten(w)) return false;
         platform::store::note_counter_draw(w->tag());
         platform::store::OutsideWait wait;
         return wait.code() == 0 && wait.resume() == 0;
     },
     true},
    {"a deletion in a markpoint", true, true, [](Widget* w) { return w->lock().ok() && w->destroy().ok(); }},
    {"a deletion outside any mark", false, true, [](Widget* w) { return w->lock().ok() && w->destroy().ok(); }},
};

const Road& road_named(const std::string& name) {
    for (const Road& road : kRoads)
        if (name == road.name) return road;
    return kRoads[0];
}

// Takes the road for each widget named, in one commit where the road is one of a markpoint.
void take_road(const Road& road, const std::vector<tag_t>& tags) {
    int mark = 0;
    if (road.inMark) {
        ASSERT_EQ(POM_place_action_frame_markpoint(&mark), 0);
    }
    for (const tag_t t : tags) {
        Widget* w = widget(t);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(road.change(w));
    }
    if (road.inMark && road.rolledBack) {
        bool changed = false;
        ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    } else if (road.inMark) {
        ASSERT_EQ(POM_forget_markpoint(mark), 0);
    }
}

// The child of anotherProcess: takes the road named for each widget named, or makes a
// widget of the name given, as a program of this release or as one built before the log of
// changed objects (WF_CHANGE_AS_BEFORE_LOG).
TEST(LoadedCopiesChild, Change) {
    const char* path = child_arg("WF_CHANGE_STORE");
    if (path == nullptr) GTEST_SKIP() << "runs only as the child of a cross-process test";
    if (child_arg("WF_CHANGE_AS_BEFORE_LOG") != nullptr) control::open_as_before_change_log(true);
    if (control::open_store(path) != 0) _exit(3);
    define_widget();
    if (const char* name = child_arg("WF_CHANGE_MAKE")) _exit(saved_widget(name) != 0 && !::testing::Test::HasFailure() ? 0 : 4);
    std::vector<tag_t> tags;
    std::stringstream list(child_arg("WF_CHANGE_TAGS"));
    for (std::string item; std::getline(list, item, ',');) tags.push_back(static_cast<tag_t>(std::stoul(item)));
    take_road(road_named(child_arg("WF_CHANGE_ROAD")), tags);
    _exit(::testing::Test::HasFailure() ? 4 : 0);
}

class LoadedCopiesCheck : public FileStoreTest {
protected:
    // Saved widgets, which the session keeps loaded, counts 0, 1, 2...
    std::vector<tag_t> loadedWidgets(int n) {
        std::vector<tag_t> tags;
        for (int i = 0; i < n; ++i) tags.push_back(saved_widget("loaded", i));
        return tags;
    }

    // A saved widget that the session does not hold.
    tag_t unloadedWidget() {
        tag_t t = saved_widget("elsewhere", 0);
        EXPECT_EQ(POM_unload_instances(1, &t), 0);
        return t;
    }

    // Another process takes the road for each widget named: a program of this release, or
    // one built before the log of changed objects.
    enum Program { kThisOne, kBuiltBeforeTheLog };
    void anotherProcess(const Road& road, const std::vector<tag_t>& tags, Program program = kThisOne) {
        std::string list;
        for (const tag_t t : tags) list += (list.empty() ? "" : ",") + std::to_string(t);
        std::map<std::string, std::string> orders = {
            {"WF_CHANGE_STORE", store}, {"WF_CHANGE_TAGS", list}, {"WF_CHANGE_ROAD", road.name}};
        if (program == kBuiltBeforeTheLog) orders["WF_CHANGE_AS_BEFORE_LOG"] = "1";
        ChildProcess child("LoadedCopiesChild.Change", orders);
        ASSERT_EQ(child.finish(), 0);
    }

    // A program built before the log, in another process, makes and saves a widget of the
    // name (which no other widget has): its tag.
    tag_t madeByAProgramBuiltBeforeTheLog(const char* name) {
        ChildProcess child("LoadedCopiesChild.Change",
                           {{"WF_CHANGE_STORE", store}, {"WF_CHANGE_MAKE", name}, {"WF_CHANGE_AS_BEFORE_LOG", "1"}});
        EXPECT_EQ(child.finish(), 0);
        RawConnection raw(store);
        const std::string sql = "SELECT v.tag FROM value v JOIN attr a ON a.id = v.attr_id WHERE a.name = 'name' AND"
                                " v.sval = '" + std::string(name) + "'";
        return static_cast<tag_t>(std::stoul(raw.text(sql.c_str())));
    }

    // Other programs' commits log `rows` changes of the widget.
    void othersLogChanges(tag_t t, std::int64_t rows) {
        RawConnection other(store);
        const std::string tag = std::to_string(t);
        ASSERT_TRUE(other.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                               std::to_string(rows) + ") INSERT INTO object_change(tag) SELECT " + tag + " FROM n"));
    }

    // The newest entry of the store's log of changed objects.
    std::int64_t newestLogged() {
        RawConnection raw(store);
        return std::stoll(raw.text("SELECT COALESCE(max(seq), 0) FROM object_change"));
    }

    // Other programs' commits of the widget fill the store's log of changed objects, each
    // logging it, up to just before the log is next pruned: the next commit that logs
    // anything prunes away every entry older than these.
    void othersFillTheLog(tag_t t) {
        RawConnection other(store);
        const std::int64_t newest = std::stoll(other.text("SELECT COALESCE(max(seq), 0) FROM object_change"));
        const std::int64_t every = platform::store::kObjectChangesPrunedEvery;
        const std::int64_t upTo = (newest + platform::store::kObjectChangesKept + every) / every * every - 1;
        const std::string tag = std::to_string(t);
        ASSERT_TRUE(other.exec("BEGIN IMMEDIATE; UPDATE object SET version = version + 1 WHERE tag = " + tag +
                               "; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                               std::to_string(upTo - newest) + ") INSERT INTO object_change(tag) SELECT " + tag +
                               " FROM n; COMMIT;"));
    }

    // The statements of a writer's transaction's start, the check of the loaded copies
    // among them; the transaction is rolled back after.
    long statementsOfABegin() {
        long count = 0;
        int mark = 0;
        {
            const control::StatementCounter statements;
            EXPECT_EQ(POM_place_frame_markpoint(&mark), 0);
            count = statements.count();
        }
        rollBack(mark);
        return count;
    }
};

// What another commit saved is read again at the next transaction's start, one statement per
// copy; what it deleted is let go; what it did not touch is not read, whatever the number
// of copies loaded. The values read then are the committed ones, and the transaction reads
// them from memory. With the log pruned past the session's place meanwhile (others
// committed more changes than it keeps) every loaded copy is read again instead, one
// statement each, and the outcome is the same.
TEST_F(LoadedCopiesCheck, ReadsAgainWhatAnotherCommitChangedAndNoMore) {
    const Road& saving = road_named("a save in a markpoint");
    const Road& deleting = road_named("a deletion in a markpoint");
    struct Case {
        const Road& road;
        bool pruned;
    };
    const Case cases[] = {{saving, false}, {deleting, false}, {saving, true}, {deleting, true}};
    const tag_t elsewhere = unloadedWidget();
    std::vector<tag_t> loaded = loadedWidgets(kLoaded);
    // The session's first check after another process's commit reads its copies, and
    // learns where the store's log of changed objects stands.
    anotherProcess(saving, {elsewhere});
    rollBack(frame());
    anotherProcess(saving, {elsewhere});
    const long unrelated = statementsOfABegin();
    // As many copies more cost the check nothing.
    const std::vector<tag_t> more = loadedWidgets(kLoaded);
    loaded.insert(loaded.end(), more.begin(), more.end());
    anotherProcess(saving, {elsewhere});
    EXPECT_EQ(statementsOfABegin(), unrelated);

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.road.name) + (c.pruned ? ", the log pruned meanwhile" : ""));
        const bool deleting = c.road.deletes;
        const std::vector<tag_t> changed(loaded.end() - kChanged, loaded.end());
        std::vector<int> before;
        for (const tag_t t : changed) before.push_back(count_of(widget(t)));
        loaded.resize(loaded.size() - kChanged);
        if (c.pruned) othersFillTheLog(elsewhere);
        anotherProcess(c.road, changed);

        const long statements = statementsOfABegin();
        if (c.pruned) {
            EXPECT_GE(statements, unrelated + static_cast<long>(loaded.size()) + (deleting ? 0 : kChanged));
        } else {
            EXPECT_EQ(statements, unrelated + (deleting ? 0 : kChanged));
        }
        const int mark = frame();
        for (size_t i = 0; i < changed.size(); ++i) {
            if (deleting) {
                EXPECT_EQ(widget(changed[i]), nullptr);
                continue;
            }
            const control::StatementCounter reads;
            EXPECT_EQ(count_of(widget(changed[i])), before[i] + 10);
            EXPECT_EQ(reads.count(), 0);
        }
        ERROR_store_clear();
        rollBack(mark);
    }
}

// Whatever road another commit took to save or delete an object (another process's, or
// another session's of this one, which shares the connection), the next check reads that
// copy again, or lets it go, and no other.
TEST_F(LoadedCopiesCheck, EveryRoadThatSavesOrDeletesIsSeen) {
    const tag_t elsewhere = unloadedWidget();
    (void)loadedWidgets(kLoaded);
    // One widget per road and committer, saved twice, so that the store holds its version
    // in a row of its own, which the road's save moves.
    std::vector<tag_t> changed;
    for (size_t i = 0; i < 2 * std::size(kRoads); ++i) {
        changed.push_back(saved_widget("changed", 0));
        ASSERT_TRUE(add_ten(widget(changed.back())));
    }
    anotherProcess(kRoads[0], {elsewhere});
    rollBack(frame());
    anotherProcess(kRoads[0], {elsewhere});
    const long unrelated = statementsOfABegin();
    size_t next = 0;
    for (const bool sameProcess : {false, true}) {
        for (const Road& road : kRoads) {
            SCOPED_TRACE(std::string(road.name) + (sameProcess ? ", by another session of this process" : ""));
            const tag_t t = changed[next++];
            const int self = control::current_session();
            if (sameProcess) {
                ASSERT_NE(control::start_session("other"), 0);
                ASSERT_NO_FATAL_FAILURE(take_road(road, {t}));
                ASSERT_TRUE(control::switch_session(self));
            } else {
                anotherProcess(road, {t});
            }
            EXPECT_EQ(statementsOfABegin(), unrelated + (road.deletes ? 0 : 1));
            const int mark = frame();
            if (road.deletes) EXPECT_EQ(widget(t), nullptr);
            else EXPECT_EQ(count_of(widget(t)), 20);
            ERROR_store_clear();
            rollBack(mark);
        }
    }
}

// A session about 2,000 changes behind when another process's commit prunes the log follows
// it: the prune keeps the newest kObjectChangesKept entries, the session's place among them,
// and its check reads what changed since, at the statements of a check after one unrelated
// commit and one read, whatever the number of copies loaded.
TEST_F(LoadedCopiesCheck, ASessionAFewThousandChangesBehindFollowsTheLogThroughAPrune) {
    const Road& saving = road_named("a save in a markpoint");
    const tag_t elsewhere = unloadedWidget();
    const std::vector<tag_t> loaded = loadedWidgets(kLoaded);
    // The log holds more than it keeps, so that its next prune takes entries away.
    othersLogChanges(elsewhere, platform::store::kObjectChangesKept + 100);
    anotherProcess(saving, {elsewhere});
    rollBack(frame());
    anotherProcess(saving, {elsewhere});
    const long unrelated = statementsOfABegin();
    const std::int64_t place = newestLogged();
    // Others log about 2,000 changes, up to just before the next prune, which the commit of
    // the loaded widget makes.
    const std::int64_t every = platform::store::kObjectChangesPrunedEvery;
    const std::int64_t pruneAt = (place + 2000 + every - 1) / every * every;
    othersLogChanges(elsewhere, pruneAt - 1 - place);
    const tag_t changed = loaded.back();
    const int before = count_of(widget(changed));
    RawConnection raw(store);
    const std::string oldest = "SELECT min(seq) FROM object_change";
    const std::int64_t oldestBefore = std::stoll(raw.text(oldest.c_str()));
    anotherProcess(saving, {changed});
    ASSERT_GT(std::stoll(raw.text(oldest.c_str())), oldestBefore) << "the commit pruned nothing";
    EXPECT_EQ(statementsOfABegin(), unrelated + 1);
    const int mark = frame();
    EXPECT_EQ(count_of(widget(changed)), before + 10);
    rollBack(mark);
}

// Commits of a program built before the log (another process opens and writes the store as
// such a program does), each followed by a commit of this one by a third process, are seen by
// a session of this one: its writer and its call that may write decide from the committed
// values. The changes: a save in a markpoint and one outside any mark, of an object this
// release made, and of one that program made, whose first save wrote no version row: the
// second save inserts it, which the store does not log, so the session asks about that copy
// at every check until the row is there.
TEST_F(LoadedCopiesCheck, CommitsOfAProgramBuiltBeforeTheLogAreSeen) {
    const tag_t elsewhere = unloadedWidget();
    (void)loadedWidgets(kLoaded);
    const tag_t ours = saved_widget("ours", 0), y = saved_widget("y", 0);
    anotherProcess(kRoads[0], {elsewhere});
    rollBack(frame());
    struct Case {
        const char* road;
        bool mayWrite;
        bool theirs;
    };
    const Case cases[] = {
        {"a save in a markpoint", false, false}, {"a save outside any mark", true, false},
        {"a save in a markpoint", false, true},  {"a save outside any mark", true, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.road) + (c.theirs ? " of an object it made" : " of an object this release made") +
                     (c.mayWrite ? ", then a call that may write" : ", then a writer"));
        tag_t target = ours;
        if (c.theirs) {
            target = madeByAProgramBuiltBeforeTheLog(("theirs " + std::to_string(round++)).c_str());
            ASSERT_EQ(count_of(widget(target)), 0);
        }
        const int before = count_of(widget(target));
        anotherProcess(road_named(c.road), {target}, kBuiltBeforeTheLog);
        anotherProcess(road_named(c.road), {elsewhere});
        EXPECT_EQ(c.mayWrite ? may_write_copies_count(target, y) : writer_copies_count(target, y), 0);
        EXPECT_EQ(committedCount(y), std::to_string(before + 10));
    }
}

// A log emptied by hand keeps its newest entry (the store refuses to delete it), so that its
// sequence goes on from there: once others' commits take the log past a session's place,
// the session does not take entries logged before its place for what came after it. A
// writer and a call that may write decide from the value another process committed just
// after the log was emptied.
TEST_F(LoadedCopiesCheck, ALogEmptiedByHandGoesOnFromItsNewestEntry) {
    const Road& saving = road_named("a save in a markpoint");
    const tag_t elsewhere = unloadedWidget();
    const std::vector<tag_t> loaded = loadedWidgets(kLoaded);
    const tag_t w = loaded.back(), y = saved_widget("y", 0);
    anotherProcess(saving, {elsewhere});
    rollBack(frame());
    for (const bool mayWrite : {false, true}) {
        SCOPED_TRACE(mayWrite ? "a call that may write" : "a writer");
        const std::int64_t place = newestLogged();
        RawConnection raw(store);
        ASSERT_TRUE(raw.exec("DELETE FROM object_change"));
        EXPECT_EQ(newestLogged(), place);
        const int before = count_of(widget(w));
        anotherProcess(saving, {w});
        othersLogChanges(elsewhere, place + 5);
        EXPECT_EQ(mayWrite ? may_write_copies_count(w, y) : writer_copies_count(w, y), 0);
        EXPECT_EQ(committedCount(y), std::to_string(before + 10));
    }
}

// A store an earlier program wrote (the log filled by the programs' own statements, the
// store holding none of its triggers, an object saved once without a version row) is
// completed at its open: the log keeps its entries, the object gets its version row, and a
// commit of a program built before the log that saves the object is seen.
TEST_F(LoadedCopiesCheck, AStoreAnEarlierProgramWroteIsCompletedAtItsOpen) {
    const tag_t w = saved_widget("w", 0), y = saved_widget("y", 0), elsewhere = unloadedWidget();
    std::int64_t place = 0;
    {
        RawConnection raw(store);
        ASSERT_TRUE(raw.exec("DELETE FROM value WHERE attr_id = 0 AND tag = " + std::to_string(w)));
        std::string drop;
        for (const char* name : {"object_change_saved", "object_change_moved", "object_change_rewritten",
                                 "object_change_pruned", "object_change_kept"})
            drop += std::string("DROP TRIGGER ") + name + ";";
        ASSERT_TRUE(raw.exec(drop));
        place = newestLogged();
    }
    ASSERT_EQ(control::reopen_store(), 0);
    define_widget();
    {
        RawConnection raw(store);
        EXPECT_EQ(raw.text("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "5");
        EXPECT_EQ(raw.text(("SELECT is_null FROM value WHERE attr_id = 0 AND tag = " + std::to_string(w)).c_str()), "1");
        EXPECT_EQ(newestLogged(), place);
    }
    ASSERT_EQ(count_of(widget(w)), 0);
    anotherProcess(kRoads[0], {elsewhere});
    rollBack(frame());
    anotherProcess(road_named("a save outside any mark"), {w}, kBuiltBeforeTheLog);
    EXPECT_EQ(writer_copies_count(w, y), 0);
    EXPECT_EQ(committedCount(y), "10");
}

}  // namespace
