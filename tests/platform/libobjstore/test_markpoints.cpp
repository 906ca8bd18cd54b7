#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "committed_version.h"
#include "platform/control/faults.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/undo.h"
#include "store_fixture.h"

namespace codes = platform::codes;

namespace {

class Markpoints : public StoreTest {
protected:
    TempDir dir;
    tag_t a = 0, b = 0, d = 0;

    void SetUp() override {
        StoreTest::SetUp();
        open_file(dir.file("world.db"));
        a = saved_widget("a", 1);
        b = saved_widget("b", 2);
        d = saved_widget("d", 4);
    }

    std::int64_t committed_version(tag_t tag) const { return ::committed_version(dir.file("world.db"), tag); }

    // A change of the widget's count whose save waits for the commit, the lock let go.
    static void change_count(Widget* w, int count) {
        ASSERT_TRUE(w->lock().ok());
        ASSERT_TRUE(w->count.assign(count).ok());
        ASSERT_TRUE(w->saveBeforeCommit().ok());
        ASSERT_TRUE(w->unlock().ok());
    }

    static bool lock_held(tag_t tag) {
        char* user = nullptr;
        char* host = nullptr;
        int rc = POM_who_locked_instance(tag, &user, nullptr, &host);
        POM_free(user);
        POM_free(host);
        if (rc) ERROR_store_forget_last_error(rc);
        return rc == 0;
    }
};

// Everything done after the inner mark goes: creations, deletions, saves, unsaved holder
// changes, locks and undo-buffer ranges. What was done between the marks stays, in
// memory and, once the outer mark is forgotten, in the file.
TEST_F(Markpoints, RollbackOfNestedMarkUndoesEverythingSinceIt) {
    static int engine_flag = 0;
    int outer = 0, inner = 0;
    ASSERT_EQ(POM_place_markpoint(&outer), 0);
    Widget* wa = widget(a);
    ASSERT_TRUE(wa->lock().ok());
    ASSERT_TRUE(wa->name.assign("a1").ok());
    ASSERT_TRUE(wa->save().ok());

    ASSERT_EQ(POM_place_markpoint(&inner), 0);
    ASSERT_TRUE(wa->name.assign("a2").ok());
    ASSERT_TRUE(wa->count.assign(99).ok());
    ASSERT_TRUE(wa->save().ok());
    ASSERT_TRUE(wa->labels.append("unsaved").ok());
    tag_t c = saved_widget("c");
    Widget* wc = widget(c);
    ASSERT_TRUE(Tag(d).destroy().ok());
    Widget* wb = widget(b);
    ASSERT_TRUE(wb->lock().ok());
    ASSERT_TRUE(wb->parts.append(a).ok());
    ASSERT_TRUE(wb->save().ok());
    UNDO_save_bytes(&engine_flag, sizeof engine_flag);
    engine_flag = 1;

    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(inner, &changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(engine_flag, 0);

    // Loaded objects are as they were at the inner mark.
    EXPECT_EQ(name_of(a), "a1");
    int count = 0;
    EXPECT_TRUE(wa->count.getValue(&count).ok());
    EXPECT_EQ(count, 1);
    EXPECT_EQ(wa->labels.size(), 0);
    EXPECT_TRUE(wa->isLocked());
    EXPECT_TRUE(lock_held(a));
    EXPECT_EQ(wb->parts.size(), 0);
    EXPECT_FALSE(wb->isLocked());
    EXPECT_FALSE(lock_held(b));
    // The deleted object is back; the created one is detached but its memory is valid.
    EXPECT_EQ(name_of(d), "d");
    EXPECT_FALSE(wc->isLoaded());
    std::string cname;
    EXPECT_TRUE(wc->name.getValue(cname).ok());
    EXPECT_EQ(cname, "c");
    POMObject* o = nullptr;
    EXPECT_FALSE(Tag(c).object(&o).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kInstanceGone);
    bool exists = true;
    EXPECT_EQ(POM_instance_exists(c, &exists), 0);
    EXPECT_FALSE(exists);

    ASSERT_EQ(POM_forget_markpoint(outer), 0);
    ASSERT_TRUE(wa->unlock().ok());
    ASSERT_TRUE(Tag(c).unload().ok());

    ASSERT_EQ(platform::control::reopen_store(), 0);
    EXPECT_EQ(name_of(a), "a1");
    EXPECT_EQ(name_of(d), "d");
    EXPECT_EQ(widget(b)->parts.size(), 0);
    EXPECT_EQ(POM_instance_exists(c, &exists), 0);
    EXPECT_FALSE(exists);
    // A tag given out inside a rolled-back mark is never given out again.
    tag_t next = saved_widget("next");
    EXPECT_GT(next, c);
}

// Forgetting an inner mark hands its changes to the outer one, which still undoes them.
TEST_F(Markpoints, ForgottenInnerChangesAreUndoneByOuterRollback) {
    int outer = 0, inner = 0;
    ASSERT_EQ(POM_place_markpoint(&outer), 0);
    ASSERT_EQ(POM_place_markpoint(&inner), 0);
    tag_t x = saved_widget("x");
    Widget* wa = widget(a);
    ASSERT_TRUE(wa->lock().ok());
    ASSERT_TRUE(wa->name.assign("z").ok());
    ASSERT_TRUE(wa->save().ok());
    ASSERT_EQ(POM_forget_markpoint(inner), 0);
    // Changed again under the outer mark, which saved nothing before the inner one was
    // forgotten: the inner mark's snapshot is the outer one's now.
    ASSERT_TRUE(wa->name.assign("zz").ok());

    // A mark still open inside the outer one is rolled back with it.
    int innermost = 0;
    ASSERT_EQ(POM_place_markpoint(&innermost), 0);
    ASSERT_TRUE(wa->count.assign(7).ok());
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(outer, &changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_NE(POM_forget_markpoint(innermost), 0);

    EXPECT_EQ(name_of(a), "a");
    EXPECT_FALSE(wa->isLocked());
    EXPECT_FALSE(lock_held(a));
    bool exists = true;
    EXPECT_EQ(POM_instance_exists(x, &exists), 0);
    EXPECT_FALSE(exists);

    ASSERT_EQ(platform::control::reopen_store(), 0);
    EXPECT_EQ(name_of(a), "a");
}

// An object changed before an inner mark and again after it, the inner mark forgotten:
// the outer rollback gives back the state at the outer mark, in memory (values, flags,
// which objects are detached) and in the file.
TEST_F(Markpoints, ChangesOnBothSidesOfAForgottenInnerMarkAreUndoneByTheOuterOne) {
    Widget* wa = widget(a);
    Widget* wd = widget(d);
    int outer = 0, inner = 0;
    ASSERT_EQ(POM_place_markpoint(&outer), 0);
    ASSERT_TRUE(wa->lock().ok());
    ASSERT_TRUE(wa->name.assign("a1").ok());
    ASSERT_TRUE(wa->count.assign(10).ok());
    ASSERT_TRUE(wa->save().ok());
    tag_t c = saved_widget("c");
    Widget* wc = widget(c);

    ASSERT_EQ(POM_place_markpoint(&inner), 0);
    ASSERT_TRUE(wa->name.assign("a2").ok());
    ASSERT_TRUE(wa->labels.append("x").ok());
    ASSERT_TRUE(wa->save().ok());
    ASSERT_TRUE(wa->count.assign(11).ok());  // left unsaved
    ASSERT_TRUE(wc->lock().ok());
    ASSERT_TRUE(wc->name.assign("c2").ok());
    ASSERT_TRUE(wc->save().ok());
    ASSERT_TRUE(Tag(d).destroy().ok());
    ASSERT_EQ(POM_forget_markpoint(inner), 0);

    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(outer, &changed), 0);
    EXPECT_TRUE(changed);
    std::string name;
    int count = 0;
    bool modified = true;
    EXPECT_EQ(widget(a), wa);
    EXPECT_TRUE(wa->name.getValue(name).ok());
    EXPECT_EQ(name, "a");
    EXPECT_TRUE(wa->count.getValue(&count).ok());
    EXPECT_EQ(count, 1);
    EXPECT_EQ(wa->labels.size(), 0);
    EXPECT_TRUE(wa->isModified(modified).ok());
    EXPECT_FALSE(modified);
    EXPECT_FALSE(wa->isLocked());
    EXPECT_FALSE(lock_held(a));
    // The object created between the marks is detached, its memory still readable.
    EXPECT_FALSE(wc->isLoaded());
    EXPECT_TRUE(wc->name.getValue(name).ok());
    EXPECT_EQ(name, "c");
    bool exists = true;
    EXPECT_EQ(POM_instance_exists(c, &exists), 0);
    EXPECT_FALSE(exists);
    EXPECT_FALSE(lock_held(c));
    // The object destroyed after the inner mark is back, as the same loaded object.
    EXPECT_EQ(widget(d), wd);
    EXPECT_TRUE(wd->isLoaded());
    EXPECT_EQ(name_of(d), "d");

    ASSERT_TRUE(Tag(c).unload().ok());
    ASSERT_EQ(platform::control::reopen_store(), 0);
    EXPECT_EQ(name_of(a), "a");
    EXPECT_EQ(widget(a)->labels.size(), 0);
    EXPECT_EQ(name_of(d), "d");
    EXPECT_EQ(POM_instance_exists(c, &exists), 0);
    EXPECT_FALSE(exists);
}

// A lock let go after the mark is held again after the rollback, and other sessions
// see it held.
TEST_F(Markpoints, RollbackRetakesLocksReleasedSinceTheMark) {
    ASSERT_TRUE(widget(a)->lock().ok());
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    ASSERT_TRUE(widget(a)->unlock().ok());
    EXPECT_FALSE(lock_held(a));

    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(widget(a)->isLocked());
    EXPECT_TRUE(lock_held(a));

    ASSERT_NE(platform::control::start_session("other"), 0);
    EXPECT_FALSE(widget(a)->lock().ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kLockedByOther);
}

TEST_F(Markpoints, RollbackWithNothingDoneReportsNoChange) {
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    EXPECT_EQ(name_of(a), "a");  // a load alone changes nothing
    bool changed = true;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    EXPECT_FALSE(changed);
}

// An injected failure stores its code and leaves memory, file and locks as they were.
TEST_F(Markpoints, InjectedFailuresLeaveTheStoreUnchanged) {
    constexpr int kCode = 424242;
    struct Case {
        const char* operation;
        std::function<bool(Widget*)> act;  // true when the operation reported failure
    };
    const Case cases[] = {
        {"lock", [](Widget* w) { return !w->lock().ok(); }},
        {"save",
         [](Widget* w) {
             EXPECT_TRUE(w->lock().ok());
             EXPECT_TRUE(w->name.assign("changed").ok());
             bool failed = !w->save().ok();
             EXPECT_TRUE(w->refresh(0).ok());
             return failed;
         }},
        {"destroy",
         [](Widget* w) {
             EXPECT_TRUE(w->lock().ok());
             bool failed = !w->destroy().ok();
             EXPECT_TRUE(w->unlock().ok());
             return failed;
         }},
        {"refresh", [](Widget* w) { return !w->refresh(1).ok(); }},
        {"create", [](Widget*) {
             Widget fresh;
             return !fresh.create().ok();
         }},
        {"markpoint", [](Widget*) {
             int mark = 0;
             return POM_place_markpoint(&mark) != 0 && mark == 0;
         }},
        {"load", [](Widget* w) {
             tag_t t = w->tag();
             EXPECT_TRUE(w->unload().ok());
             return widget(t) == nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        int before = 0;
        tag_t* tags = nullptr;
        ASSERT_EQ(POM_instances_of_class(widget(a)->pomClassId(), 0, &before, &tags), 0);
        POM_free(tags);
        platform::control::fail_next_calls(c.operation, 1, kCode);
        EXPECT_TRUE(c.act(widget(a)));
        EXPECT_EQ(ERROR_store_ask_last_ifail(), kCode);
        ERROR_store_clear();
        platform::control::clear_faults();

        EXPECT_EQ(name_of(a), "a");
        EXPECT_FALSE(lock_held(a));
        int after = 0;
        ASSERT_EQ(POM_instances_of_class(widget(a)->pomClassId(), 0, &after, &tags), 0);
        POM_free(tags);
        EXPECT_EQ(after, before);
    }
    ASSERT_EQ(platform::control::reopen_store(), 0);
    EXPECT_EQ(name_of(a), "a");
}

}  // namespace

// Changes saved before the commit: however often the object changes, the commit writes
// it once; a refresh keeps what waits; a rollback past a change takes it back and the
// commit writes what stands; an enquiry sees the changes before they are committed.
TEST_F(Markpoints, ChangesSavedBeforeCommitAreWrittenOnceWithWhatStands) {
    const std::int64_t before = committed_version(a);
    int outer = 0, inner = 0;
    ASSERT_EQ(POM_place_markpoint(&outer), 0);
    Widget* wa = widget(a);
    for (int count : {10, 11, 12}) change_count(wa, count);
    ASSERT_TRUE(wa->refresh(0).ok());
    EXPECT_EQ(count_of(wa), 12);
    EXPECT_TRUE(wa->awaitsSave());
    ASSERT_EQ(POM_place_markpoint(&inner), 0);
    change_count(wa, 99);
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(inner, &changed), 0);
    EXPECT_EQ(count_of(wa), 12);
    EXPECT_EQ(committed_version(a), before);
    ASSERT_EQ(POM_forget_markpoint(outer), 0);
    EXPECT_FALSE(wa->awaitsSave());
    EXPECT_EQ(committed_version(a), before + 1);
    ASSERT_EQ(POM_unload_instances(1, &a), 0);
    EXPECT_EQ(count_of(widget(a)), 12);

    // An enquiry in a transaction finds the change; the rollback of the transaction
    // leaves nothing written.
    int classId = 0, attrId = 0, enq = 0;
    ASSERT_EQ(POM_class_id_of_class("Widget", &classId), 0);
    ASSERT_EQ(POM_attr_id_of_attr("count", "Widget", &attrId), 0);
    const int wanted = 77;
    ASSERT_EQ(POM_create_enquiry_on_int(classId, attrId, POM_is_equal_to, &wanted, &enq), 0);
    ASSERT_EQ(POM_place_markpoint(&outer), 0);
    change_count(widget(b), 77);
    int n = 0;
    tag_t* found = nullptr;
    ASSERT_EQ(POM_execute_enquiry(enq, &n, &found), 0);
    EXPECT_EQ(n == 1 ? found[0] : tag_t{0}, b);
    POM_free(found);
    ASSERT_EQ(POM_roll_to_markpoint(outer, &changed), 0);
    EXPECT_EQ(count_of(widget(b)), 2);
    EXPECT_FALSE(widget(b)->awaitsSave());
    ASSERT_EQ(POM_place_markpoint(&outer), 0);
    ASSERT_EQ(POM_forget_markpoint(outer), 0);
    ASSERT_EQ(POM_unload_instances(1, &b), 0);
    EXPECT_EQ(count_of(widget(b)), 2);
}

// A save that fails when the commit writes it fails the commit: nothing of the
// transaction is kept, in the store or in memory.
TEST_F(Markpoints, AWaitingSaveThatFailsFailsTheCommit) {
    const std::int64_t before = committed_version(a);
    int outer = 0;
    ASSERT_EQ(POM_place_markpoint(&outer), 0);
    change_count(widget(a), 10);
    change_count(widget(b), 20);
    platform::control::fail_next_calls("save", 1, codes::kStoreFailure);
    EXPECT_NE(POM_forget_markpoint(outer), 0);
    platform::control::clear_faults();
    EXPECT_EQ(committed_version(a), before);
    EXPECT_EQ(count_of(widget(a)), 1);
    EXPECT_EQ(count_of(widget(b)), 2);
    EXPECT_FALSE(lock_held(a));
    EXPECT_FALSE(lock_held(b));
}

namespace {

// Marks placed one after another with nothing written between them go back to the same
// point. Rolling back the inner one leaves the outer one its own way back: what is written
// after the inner rollback is kept by the outer mark's commit and undone by its rollback.
TEST_F(Markpoints, MarksPlacedTogetherEachGoBackToTheirPoint) {
    for (const bool rollOuter : {true, false}) {
        SCOPED_TRACE(rollOuter ? "outer rolled back" : "outer kept");
        int txn = 0, outer = 0, inner = 0, later = 0;
        ASSERT_EQ(POM_place_markpoint(&txn), 0);
        ASSERT_EQ(POM_place_markpoint(&outer), 0);
        ASSERT_EQ(POM_place_markpoint(&inner), 0);
        Widget* wa = widget(a);
        ASSERT_TRUE(wa->lock().ok());
        ASSERT_TRUE(wa->name.assign("a1").ok());
        ASSERT_TRUE(wa->save().ok());
        ASSERT_EQ(POM_roll_to_markpoint(inner, nullptr), 0);
        EXPECT_EQ(name_of(a), "a");

        Widget* wb = widget(b);
        ASSERT_TRUE(wb->lock().ok());
        ASSERT_TRUE(wb->name.assign("b1").ok());
        ASSERT_TRUE(wb->save().ok());
        ASSERT_EQ(POM_place_markpoint(&later), 0);
        ASSERT_TRUE(wb->count.assign(20).ok());
        ASSERT_TRUE(wb->save().ok());
        ASSERT_EQ(POM_forget_markpoint(later), 0);
        if (rollOuter) {
            ASSERT_EQ(POM_roll_to_markpoint(outer, nullptr), 0);
        }
        ASSERT_EQ(POM_forget_markpoint(txn), 0);

        ASSERT_EQ(platform::control::reopen_store(), 0);
        EXPECT_EQ(name_of(a), "a");
        EXPECT_EQ(name_of(b), rollOuter ? "b" : "b1");
        EXPECT_EQ(count_of(widget(b)), rollOuter ? 2 : 20);
    }
}

// A long run of marks inside one, each forgotten after its writes (some with a mark of
// their own inside): rolling one of them back undoes its writes alone, the commit keeps
// the others, and the rollback of the mark around them undoes them all.
TEST_F(Markpoints, LongRunOfForgottenMarksKeepsEachRollbackToItsOwnPoint) {
    constexpr int kMarks = 20, kRolledBack = 15;
    for (const bool rollAround : {true, false}) {
        SCOPED_TRACE(rollAround ? "mark around rolled back" : "kept");
        ASSERT_EQ(platform::control::reopen_store(), 0);
        int txn = 0, around = 0;
        ASSERT_EQ(POM_place_markpoint(&txn), 0);
        ASSERT_EQ(POM_place_markpoint(&around), 0);
        Widget* wa = widget(a);
        ASSERT_TRUE(wa->lock().ok());
        ASSERT_TRUE(wa->labels.clear().ok());
        ASSERT_TRUE(wa->save().ok());
        for (int i = 0; i < kMarks; ++i) {
            int mark = 0, inside = 0;
            ASSERT_EQ(POM_place_markpoint(&mark), 0);
            ASSERT_TRUE(wa->labels.append(("s" + std::to_string(i)).c_str()).ok());
            ASSERT_TRUE(wa->save().ok());
            if (i % 3 == 0) {
                ASSERT_EQ(POM_place_markpoint(&inside), 0);
                ASSERT_TRUE(wa->count.assign(100 + i).ok());
                ASSERT_TRUE(wa->save().ok());
                ASSERT_EQ(POM_forget_markpoint(inside), 0);
            }
            if (i == kRolledBack) {
                ASSERT_EQ(POM_roll_to_markpoint(mark, nullptr), 0);
            } else {
                ASSERT_EQ(POM_forget_markpoint(mark), 0);
            }
        }
        if (rollAround) {
            ASSERT_EQ(POM_roll_to_markpoint(around, nullptr), 0);
        }
        ASSERT_EQ(POM_forget_markpoint(txn), 0);

        ASSERT_EQ(platform::control::reopen_store(), 0);
        wa = widget(a);
        std::vector<std::string> expected;
        for (int i = 0; i < kMarks && !rollAround; ++i)
            if (i != kRolledBack) expected.push_back("s" + std::to_string(i));
        int n = 0;
        char** values = nullptr;
        ASSERT_TRUE(wa->labels.getValues(&n, &values).ok());
        const std::vector<std::string> labels(values, values + n);
        SM_free(values);
        EXPECT_EQ(labels, expected);
        // The last count written outside the mark rolled back stands.
        EXPECT_EQ(count_of(wa), rollAround ? 1 : 118);
    }
}

// Hundreds of steps inside one mark, each in a mark of its own that changes the same
// object and is forgotten, and one step that changes another object: the snapshots the
// steps leave behind are taken out along the way, and the rollback of the mark around
// them still gives both objects back as they were.
TEST_F(Markpoints, ManyForgottenStepsOnTheSameObjectStillRollBackToTheMarkAroundThem) {
    constexpr int kSteps = 400, kOtherStep = 150;
    int txn = 0, around = 0;
    ASSERT_EQ(POM_place_markpoint(&txn), 0);
    Widget* wa = widget(a);
    Widget* wb = widget(b);
    ASSERT_TRUE(wa->lock().ok());
    ASSERT_TRUE(wa->labels.append("kept").ok());
    ASSERT_TRUE(wa->save().ok());
    ASSERT_EQ(POM_place_markpoint(&around), 0);
    ASSERT_TRUE(wa->count.assign(0).ok());
    for (int i = 0; i < kSteps; ++i) {
        int step = 0;
        ASSERT_EQ(POM_place_markpoint(&step), 0);
        ASSERT_TRUE(wa->count.assign(i).ok());
        ASSERT_TRUE(wa->labels.append("s").ok());
        ASSERT_TRUE(wa->save().ok());
        if (i == kOtherStep) {
            ASSERT_TRUE(wb->lock().ok());
            ASSERT_TRUE(wb->name.assign("b2").ok());
            ASSERT_TRUE(wb->labels.append("x").ok());
            ASSERT_TRUE(wb->save().ok());
        }
        ASSERT_EQ(POM_forget_markpoint(step), 0);
    }
    ASSERT_EQ(POM_roll_to_markpoint(around, nullptr), 0);
    auto expect_as_before = [&] {
        std::string name;
        EXPECT_TRUE(widget(b)->name.getValue(name).ok());
        EXPECT_EQ(name, "b");
        EXPECT_EQ(widget(b)->labels.size(), 0);
        EXPECT_EQ(count_of(widget(a)), 1);
        EXPECT_EQ(widget(a)->labels.size(), 1);
    };
    expect_as_before();
    EXPECT_TRUE(wa->isLocked());
    EXPECT_FALSE(wb->isLocked());
    ASSERT_EQ(POM_forget_markpoint(txn), 0);
    ASSERT_EQ(platform::control::reopen_store(), 0);
    expect_as_before();
}

// An object created after a mark and changed in several inner marks, each forgotten, goes
// back to what it was made as when the mark is rolled back, not to what it was between
// the inner marks.
TEST_F(Markpoints, ObjectCreatedAfterTheMarkGoesBackToItsMakingPastSeveralInnerMarks) {
    int outer = 0;
    ASSERT_EQ(POM_place_markpoint(&outer), 0);
    Widget* wc = widget(saved_widget("c"));
    ASSERT_TRUE(wc->lock().ok());
    for (const char* name : {"c1", "c2", "c3"}) {
        int inner = 0;
        ASSERT_EQ(POM_place_markpoint(&inner), 0);
        ASSERT_TRUE(wc->name.assign(name).ok());
        ASSERT_TRUE(wc->save().ok());
        ASSERT_EQ(POM_forget_markpoint(inner), 0);
    }
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(outer, &changed), 0);
    std::string name;
    EXPECT_TRUE(wc->name.getValue(name).ok());
    EXPECT_EQ(name, "c");
    EXPECT_FALSE(wc->isLoaded());
}

// A version kept as stores written before kept it (in the version row's integer column)
// is read as the version: another process's save in that layout is seen, and the next
// save here moves the version on from it.
TEST_F(Markpoints, VersionInTheEarlierLayoutIsReadAndMovedOn) {
    Widget* w = widget(a);
    ASSERT_TRUE(w->lock().ok());
    ASSERT_TRUE(w->count.assign(5).ok());
    ASSERT_TRUE(w->save().ok());
    ASSERT_TRUE(w->unlock().ok());
    const std::int64_t mine = committed_version(a);
    int attrId = 0;
    ASSERT_EQ(POM_attr_id_of_attr("count", "Widget", &attrId), 0);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("world.db").c_str(), &other), SQLITE_OK);
    const std::string tag = std::to_string(a);
    const std::string older = "UPDATE value SET ival=" + std::to_string(mine + 1) + ", is_null=0 WHERE tag=" + tag +
                              " AND attr_id=0; UPDATE value SET ival=42 WHERE tag=" + tag +
                              " AND attr_id=" + std::to_string(attrId);
    ASSERT_EQ(sqlite3_exec(other, older.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(committed_version(a), mine + 1);
    ASSERT_TRUE(w->lock().ok());
    EXPECT_EQ(count_of(w), 42);
    ASSERT_TRUE(w->count.assign(43).ok());
    ASSERT_TRUE(w->save().ok());
    ASSERT_TRUE(w->unlock().ok());
    EXPECT_EQ(committed_version(a), mine + 2);
    ASSERT_EQ(POM_unload_instances(1, &a), 0);
    EXPECT_EQ(count_of(widget(a)), 43);
}

// A save of an object whose row another process deleted meanwhile (under a lock taken
// over from this one) fails as gone and brings none of its values back, whether it is
// written inside a markpoint or as a transaction of its own.
TEST_F(Markpoints, SaveOfAnObjectDeletedElsewhereBringsNothingBack) {
    for (const bool inMark : {false, true}) {
        SCOPED_TRACE(inMark ? "in a markpoint" : "alone");
        const tag_t victim = saved_widget("v", 3);
        Widget* w = widget(victim);
        ASSERT_TRUE(w->lock().ok());
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(dir.file("world.db").c_str(), &other), SQLITE_OK);
        const std::string tag = std::to_string(victim);
        ASSERT_EQ(sqlite3_exec(other, ("UPDATE object SET state=2 WHERE tag=" + tag + "; DELETE FROM value WHERE tag=" + tag).c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        int mark = 0;
        if (inMark) {
            ASSERT_EQ(POM_place_markpoint(&mark), 0);
        }
        ASSERT_TRUE(w->name.assign("back").ok());
        EXPECT_FALSE(w->save().ok());
        EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kInstanceGone);
        ERROR_store_clear();
        if (inMark) {
            ASSERT_EQ(POM_forget_markpoint(mark), 0);
        }
        sqlite3_stmt* rows = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(other, ("SELECT COUNT(*) FROM value WHERE tag=" + tag).c_str(), -1, &rows, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(rows), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(rows, 0), 0);
        sqlite3_finalize(rows);
        sqlite3_close(other);
    }
}

// What another connection reads committed of a widget: its count and its parts, as text.
std::string committed_widget(const std::string& file, tag_t tag) {
    RawConnection raw(file);
    const std::string t = std::to_string(tag);
    return raw.text(("SELECT v.ival FROM value v JOIN attr a ON a.id = v.attr_id WHERE a.name = 'count' AND v.tag = " + t)
                        .c_str()) +
           " / " +
           raw.text(("SELECT group_concat(v.tval) FROM (SELECT v.tval FROM value v JOIN attr a ON a.id = v.attr_id"
                     " WHERE a.name = 'parts' AND v.tag = " + t + " ORDER BY v.seq) v")
                        .c_str());
}

int g_statements = 0;

// A save of several statements (a list cut short, a count changed) under an inner mark with
// nothing written since it, which the save's writes go back to: between the marks another
// widget is saved. With each statement of the save failing in turn (the savepoint the inner
// mark goes back to among them), the save fails, the inner mark's rollback takes back
// whatever it wrote, and the outer mark commits the other widget alone. With none failing,
// the outer mark commits the save too.
TEST_F(Markpoints, ASaveUnderAnInnerMarkWhoseStatementsFailIsTakenBackByTheMark) {
    const std::string file = dir.file("world.db");
    {
        Widget* wa = widget(a);
        ASSERT_TRUE(wa->lock().ok());
        ASSERT_TRUE(wa->parts.append(b).ok());
        ASSERT_TRUE(wa->parts.append(d).ok());
        ASSERT_TRUE(wa->save().ok());
        ASSERT_TRUE(wa->unlock().ok());
    }
    const std::string before = committed_widget(file, a);
    ASSERT_EQ(before, "1 / " + std::to_string(b) + "," + std::to_string(d));
    int bCount = 2;
    // The save's answer, its statement `failing` failing (0: none); its statements counted
    // in g_statements. The outer mark is forgotten, or rolled back when `keep` is false.
    const auto action = [&](bool keep, int failing) -> int {
        int outer = 0, inner = 0;
        EXPECT_EQ(POM_place_markpoint(&outer), 0);
        set_count(b, keep ? ++bCount : bCount + 100);
        EXPECT_TRUE(widget(b)->unlock().ok());
        EXPECT_EQ(POM_place_markpoint(&inner), 0);
        Widget* wa = widget(a);
        EXPECT_TRUE(wa->lock().ok());
        EXPECT_TRUE(wa->parts.remove(d).ok());
        EXPECT_TRUE(wa->count.assign(50).ok());
        g_statements = 0;
        if (failing > 0) platform::control::fail_calls_after("statement", failing - 1, 1, SQLITE_IOERR);
        platform::faults::set_call_observer([](const char* operation) {
            if (std::strcmp(operation, "statement") == 0) ++g_statements;
        });
        const int code = platform::code_of(wa->save());
        platform::faults::set_call_observer(nullptr);
        platform::control::clear_faults();
        if (code != 0) rollBack(inner);
        else EXPECT_TRUE(wa->unlock().ok());
        if (keep) EXPECT_EQ(POM_forget_markpoint(outer), 0);
        else rollBack(outer);
        return code;
    };
    ASSERT_EQ(action(false, 0), 0);
    const int statements = g_statements;
    ASSERT_GE(statements, 3);
    ASSERT_EQ(committed_widget(file, a), before);
    for (int failing = 1; failing <= statements; ++failing) {
        SCOPED_TRACE("statement " + std::to_string(failing) + " of " + std::to_string(statements));
        ERROR_store_clear();
        EXPECT_NE(action(true, failing), 0);
        EXPECT_EQ(committed_widget(file, a), before);
        EXPECT_EQ(count_of(widget(a)), 1);
        EXPECT_EQ(committed_widget(file, b), std::to_string(bCount) + " / ");
        EXPECT_FALSE(lock_held(a));
    }
    ERROR_store_clear();
    ASSERT_EQ(action(true, 0), 0);
    EXPECT_EQ(committed_widget(file, a), "50 / " + std::to_string(b));
    EXPECT_EQ(committed_widget(file, b), std::to_string(bCount) + " / ");
}

// A rollback of the transaction that fails once (the disk answered it with an error) is
// tried again: the transaction ends with what it wrote gone, its locks let go, and the next
// mark begins a transaction of its own instead of failing for one left open.
TEST_F(Markpoints, ATransactionWhoseRollbackFailsOnceIsRolledBackAllTheSame) {
    const std::string file = dir.file("world.db");
    const std::string before = committed_widget(file, b);
    int outer = 0;
    ASSERT_EQ(POM_place_markpoint(&outer), 0);
    set_count(b, 77);
    platform::control::fail_next_calls("statement", 1, SQLITE_IOERR);
    bool changed = false;
    (void)POM_roll_to_markpoint(outer, &changed);
    platform::control::clear_faults();
    ERROR_store_clear();
    EXPECT_EQ(committed_widget(file, b), before);
    EXPECT_FALSE(lock_held(b));
    int next = 0;
    ASSERT_EQ(POM_place_markpoint(&next), 0);
    set_count(b, 78);
    EXPECT_TRUE(widget(b)->unlock().ok());
    EXPECT_EQ(POM_forget_markpoint(next), 0);
    EXPECT_EQ(committed_widget(file, b), "78 / ");
}

class MarkpointsInMemory : public StoreTest {};

// A store that lives in memory cannot be closed to end a transaction whose rollback keeps
// failing: nothing begins on top of it while the failure lasts, and once it is gone the
// next mark rolls it back first, so that its own work is committed alone.
TEST_F(MarkpointsInMemory, ATransactionWhoseRollbackKeepsFailingIsRolledBackBeforeTheNextOne) {
    const tag_t t = saved_widget("t", 1);
    const tag_t u = saved_widget("u", 2);
    int outer = 0;
    ASSERT_EQ(POM_place_markpoint(&outer), 0);
    set_count(t, 77);
    platform::control::fail_calls_after("statement", 0, 1 << 30, SQLITE_IOERR);
    bool changed = false;
    EXPECT_NE(POM_roll_to_markpoint(outer, &changed), 0);
    int next = 0;
    EXPECT_NE(POM_place_markpoint(&next), 0);
    platform::control::clear_faults();
    ERROR_store_clear();

    ASSERT_EQ(POM_place_markpoint(&next), 0);
    set_count(u, 3);
    EXPECT_TRUE(widget(u)->unlock().ok());
    ASSERT_EQ(POM_forget_markpoint(next), 0);
    Widget* wt = widget(t);
    ASSERT_TRUE(wt->refresh(0).ok());
    EXPECT_EQ(count_of(wt), 1);
    Widget* wu = widget(u);
    ASSERT_TRUE(wu->refresh(0).ok());
    EXPECT_EQ(count_of(wu), 3);
}

// A transaction that changed nothing of the store (what it changed lives in memory) has
// nothing to commit: it ends as its rollback would and cannot fail there, and the change in
// memory stays. The commit that fails is the next one that writes, or takes a lock.
TEST_F(Markpoints, ATransactionThatWroteNoRowDoesNotFailAtItsCommit) {
    Widget* wa = widget(a);
    ASSERT_TRUE(wa->lock().ok());
    platform::control::fail_next_calls("commit", 1, codes::kStoreFailure);
    int mark = frame();
    ASSERT_TRUE(wa->count.assign(9).ok());
    EXPECT_EQ(POM_forget_markpoint(mark), 0);
    EXPECT_EQ(count_of(wa), 9);

    mark = frame();
    ASSERT_TRUE(widget(b)->lock().ok());
    EXPECT_EQ(POM_forget_markpoint(mark), codes::kStoreFailure);
    platform::control::clear_faults();
    ERROR_store_clear();
    EXPECT_FALSE(locked(b));
    EXPECT_EQ(committed_version(a), 1);
}

}  // namespace
