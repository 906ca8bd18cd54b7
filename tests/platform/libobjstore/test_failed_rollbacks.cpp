// Rollbacks that the database refuses. A savepoint whose rollback keeps failing cannot be
// taken out of its transaction alone, so the whole transaction goes and no mark around it
// commits what it was to undo. A transaction whose ROLLBACK fails and whose connection
// cannot be closed and opened again in its place is ended before the connection's next
// statement of any kind: nobody reads what it held, and no other process waits on its write
// lock while this one only reads.

#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/control/faults.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libzelkcore/type.h"
#include "store_fixture.h"

namespace codes = platform::codes;

namespace {

// The child of another_process_sets.
TEST(FailedRollbacksChild, SetCount) {
    if (!set_count_as_child()) GTEST_SKIP() << "runs only as the child of a cross-process test";
}

int widget_class() {
    int id = 0;
    EXPECT_EQ(POM_class_id_of_class("Widget", &id), 0);
    return id;
}

// The stored widgets, as the session reads them.
int stored_widgets() {
    int n = 0;
    tag_t* tags = nullptr;
    EXPECT_EQ(POM_instances_of_class(widget_class(), 0, &n, &tags), 0);
    POM_free(tags);
    return n;
}

// The widget's count as the store holds it, read again by the session.
int stored_count(tag_t t) {
    Widget* w = widget(t);
    if (w == nullptr || !w->refresh(0).ok()) return -1;
    return count_of(w);
}

// A widget made and saved, left locked.
tag_t new_widget(int count) {
    auto* w = new Widget;
    EXPECT_TRUE(w->create().ok());
    CXPOM::registerObject(w);
    EXPECT_TRUE(w->count.assign(count).ok());
    EXPECT_TRUE(w->save().ok());
    return w->tag();
}

// A call that reads until it writes gives the widget a count: its first write begins its
// transaction, and its forget commits it.
void set_count_reading_until_it_writes(tag_t t, int count) {
    const platform::store::ReadingOnly reading(platform::store::ReadingOnly::kUntilItWrites);
    const int mark = frame();
    set_count(t, count);
    ASSERT_TRUE(widget(t)->unlock().ok());
    EXPECT_FALSE(reading.cameToWrite());
    EXPECT_EQ(POM_forget_markpoint(mark), 0);
}

bool type_known(const char* name) {
    tag_t type = 0;
    EXPECT_EQ(ZELKTYPE_ask_type(name, &type), 0);
    return type != 0;
}

// The work of a mark that is rolled back: u counted 5, a widget made and saved, a type and
// a class made. Answers the widget made and the class's id.
struct MarkedWork {
    tag_t made = 0;
    int gadget = 0;
};
MarkedWork mark_work(tag_t u) {
    MarkedWork work;
    set_count(u, 5);
    work.made = new_widget(99);
    tag_t type = 0;
    EXPECT_EQ(ZELKTYPE_create("Gadgetry", "Widget", &type), 0);
    EXPECT_TRUE(type_known("Gadgetry"));
    POMClass* gadget = definePOMClass("Gadget", "POM_application_object", 0, "TEST");
    EXPECT_NE(gadget, nullptr);
    if (gadget != nullptr) {
        EXPECT_TRUE(savePOMClass(gadget).ok());
        EXPECT_EQ(POM_class_id_of_class("Gadget", &work.gadget), 0);
    }
    return work;
}

bool class_known(const char* name) {
    int id = 0;
    const bool known = POM_class_id_of_class(name, &id) == 0;
    ERROR_store_clear();
    return known;
}

struct FailedRollbacks : StoreTest {
    TempDir dir;

    // Opens the store on a file, or keeps the one in memory.
    void useStore(bool file) {
        if (file) open_file(dir.file(("store" + std::to_string(++files) + ".db").c_str()));
    }
    int files = 0;

    // Rolls back to the mark on a file whose ROLLBACK fails twice and whose connection
    // cannot be opened again then: the connection is closed, which ends the transaction,
    // and the rollback answers 0.
    void rollBackClosingTheConnection(int mark) {
        platform::control::fail_next_calls("statement", 2, SQLITE_IOERR);
        platform::control::fail_next_calls("reopen", 1, codes::kStoreFailure);
        bool changed = false;
        EXPECT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
        platform::control::clear_faults();
        ERROR_store_clear();
    }
};

// Outer mark: u counted 5 and saved. Inner mark: u counted 6 and a new widget saved. The
// inner mark's ROLLBACK TO fails once (tried again: the outer mark commits 5 alone) or
// keeps failing (the transaction is lost: the outer mark commits nothing), on a file and in
// memory alike, and also where the inner mark shares its savepoint with a mark placed just
// before it, with nothing written between them.
TEST_F(FailedRollbacks, AnInnerMarkWhoseRollbackFailsIsNeverCommittedByTheOuterOne) {
    for (const bool file : {true, false}) {
        for (const int failures : {1, 1 << 30}) {
            for (const bool shared : {false, true}) {
                SCOPED_TRACE(std::string(file ? "file" : "memory") +
                             (failures == 1 ? ", fails once" : ", keeps failing") +
                             (shared ? ", the savepoint shared with the mark placed before" : ""));
                useStore(file);
                const tag_t u = saved_widget("u", 1);
                const int widgets = stored_widgets();
                const int outer = frame();
                set_count(u, 5);
                if (shared) (void)frame();
                const int inner = frame();
                set_count(u, 6);
                (void)new_widget(99);
                platform::control::fail_next_calls("statement", failures, SQLITE_IOERR);
                bool changed = false;
                const int rolledBack = POM_roll_to_markpoint(inner, &changed);
                platform::control::clear_faults();
                EXPECT_EQ(count_of(widget(u)), 5);
                const int forgotten = POM_forget_markpoint(outer);
                if (failures == 1) {
                    EXPECT_EQ(rolledBack, 0);
                    EXPECT_EQ(forgotten, 0);
                } else {
                    EXPECT_EQ(rolledBack, codes::kStoreFailure);
                    EXPECT_EQ(forgotten, codes::kStoreFailure);
                }
                ERROR_store_clear();
                EXPECT_EQ(stored_count(u), failures == 1 ? 5 : 1);
                EXPECT_EQ(stored_widgets(), widgets);
                // The session goes on.
                const int next = frame();
                set_count(u, 7);
                ASSERT_TRUE(widget(u)->unlock().ok());
                EXPECT_EQ(POM_forget_markpoint(next), 0);
                EXPECT_EQ(stored_count(u), 7);
                ERROR_store_clear();
                platform::control::reset_world();
                define_widget();
            }
        }
    }
}

// A write outside any mark is its own transaction: when a statement of it fails and the
// ROLLBACK after it fails once too, the rollback is tried again, and nothing it wrote before
// the failure is committed (a release of its savepoint would commit it). Each statement of
// a save that writes the values and then cuts a list short fails in turn.
TEST_F(FailedRollbacks, AWriteOutsideMarksWhoseRollbackFailsOnceKeepsNothing) {
    useStore(true);
    const std::string store = dir.file("store1.db");
    const tag_t u = saved_widget("u", 1);
    Widget* w = widget(u);
    ASSERT_TRUE(w->lock().ok());
    ASSERT_TRUE(w->labels.append("a").ok());
    ASSERT_TRUE(w->labels.append("b").ok());
    ASSERT_TRUE(w->save().ok());
    const auto committed = [&] {
        RawConnection raw(store);
        return raw.text(("SELECT v.ival || '/' || (SELECT count(*) FROM value l JOIN attr b ON b.id = l.attr_id "
                         "WHERE b.name = 'labels' AND l.tag = v.tag) FROM value v JOIN attr a ON a.id = v.attr_id "
                         "WHERE a.name = 'count' AND v.tag = " + std::to_string(u))
                            .c_str());
    };
    ASSERT_EQ(committed(), "1/2");
    ASSERT_TRUE(w->labels.remove("b").ok());
    ASSERT_TRUE(w->count.assign(2).ok());
    // Statement `failing` of the save fails and the one after it too, for each statement of
    // the save in turn: until the failure falls past its end, the save fails and keeps nothing.
    int failing = 1;
    for (;; ++failing) {
        SCOPED_TRACE("statement " + std::to_string(failing) + " and the one after it fail");
        ASSERT_LT(failing, 50);
        platform::control::fail_calls_after("statement", failing - 1, 2, SQLITE_IOERR);
        const bool saved = w->save().ok();
        platform::control::clear_faults();
        ERROR_store_clear();
        if (saved) break;
        EXPECT_EQ(committed(), "1/2");
    }
    EXPECT_GE(failing, 3);
    EXPECT_EQ(committed(), "2/1");
}

// On a file whose connection cannot be opened again then, a transaction whose ROLLBACK fails
// twice is ended all the same by closing the connection, which is opened again at the
// session's next store call, a read included: another process writes, and nothing of the
// rolled-back mark is read (its rows, its new object, the class it declared). A call that
// reads until it writes runs right after.
TEST_F(FailedRollbacks, ATransactionLeftOpenOnAFileEndsAtTheNextStoreCall) {
    useStore(true);
    const std::string store = dir.file("store1.db");
    const tag_t u = saved_widget("u", 1);
    const int widgets = stored_widgets();
    const int mark = frame();
    const tag_t made = mark_work(u).made;
    rollBackClosingTheConnection(mark);
    const auto anotherProcessWrites = [&] {
        RawConnection other(store);
        return other.exec("BEGIN IMMEDIATE") && other.exec("COMMIT");
    };
    bool exists = true;
    EXPECT_EQ(POM_instance_exists(made, &exists), 0);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(anotherProcessWrites());
    EXPECT_EQ(stored_widgets(), widgets);
    EXPECT_EQ(stored_count(u), 1);
    EXPECT_FALSE(class_known("Gadget"));
    EXPECT_FALSE(type_known("Gadgetry"));
    set_count_reading_until_it_writes(u, 8);
    EXPECT_EQ(stored_count(u), 8);
}

// On a file, a ROLLBACK that fails twice while the connection cannot be opened again leaves
// no transaction behind: the connection is closed, which ends it, and opened again at the
// next call. That call, one that reads until it writes or a writer, commits, and another
// process writes after it.
TEST_F(FailedRollbacks, AConnectionClosedByAFailedRollbackIsOpenedAgainByTheNextCall) {
    for (const bool readsFirst : {true, false}) {
        SCOPED_TRACE(readsFirst ? "a call that reads until it writes" : "a writer");
        useStore(true);
        const std::string store = dir.file(("store" + std::to_string(files) + ".db").c_str());
        const tag_t u = saved_widget("u", 1);
        const tag_t t = saved_widget("t", 1);
        const int mark = frame();
        set_count(u, 5);
        rollBackClosingTheConnection(mark);
        if (readsFirst) {
            set_count_reading_until_it_writes(t, 8);
        } else {
            const int next = frame();
            set_count(t, 8);
            ASSERT_TRUE(widget(t)->unlock().ok());
            EXPECT_EQ(POM_forget_markpoint(next), 0);
        }
        EXPECT_EQ(ERROR_store_ask_last_ifail(), 0);
        another_process_sets("FailedRollbacksChild.SetCount", store, u, 9);
        EXPECT_EQ(stored_count(t), 8);
        EXPECT_EQ(stored_count(u), 9);
    }
}

// In memory a transaction whose ROLLBACK keeps failing cannot be closed: every statement
// fails while it stands, and the first one after the failure ends it. Nothing of the mark is
// read then, the class it declared is gone, and a save planned on that class is not made.
TEST_F(FailedRollbacks, ATransactionLeftOpenInMemoryIsEndedBeforeAnythingIsReadFromIt) {
    const tag_t u = saved_widget("u", 1);
    const tag_t other = saved_widget("other", 1);
    const int widgets = stored_widgets();
    const int mark = frame();
    const MarkedWork work = mark_work(u);
    const tag_t made = work.made;
    platform::control::fail_calls_after("statement", 0, 1 << 30, SQLITE_IOERR);
    bool changed = false;
    EXPECT_NE(POM_roll_to_markpoint(mark, &changed), 0);
    bool exists = false;
    EXPECT_NE(POM_instance_exists(u, &exists), 0);
    platform::control::clear_faults();
    ERROR_store_clear();
    // An instance of the class the mark declared, made and saved as the first thing: the
    // save was planned on a class the store no longer has, and is not made.
    tag_t planned = 0;
    if (POM_create_instance(work.gadget, &planned) == 0) {
        EXPECT_NE(POM_save_instances(1, &planned, 0), 0);
    }
    ERROR_store_clear();
    // Then a call that reads until it writes: it begins its transaction.
    set_count_reading_until_it_writes(other, 3);
    exists = true;
    EXPECT_EQ(POM_instance_exists(made, &exists), 0);
    EXPECT_FALSE(exists);
    EXPECT_EQ(stored_widgets(), widgets);
    EXPECT_EQ(stored_count(u), 1);
    EXPECT_EQ(stored_count(other), 3);
    EXPECT_FALSE(class_known("Gadget"));
    EXPECT_FALSE(type_known("Gadgetry"));
    if (planned != 0) {
        // Out of memory, the instance is what the store holds of it: nothing.
        ASSERT_EQ(POM_unload_instances(1, &planned), 0);
        exists = true;
        EXPECT_EQ(POM_instance_exists(planned, &exists), 0);
        EXPECT_FALSE(exists);
    }
}

// In memory, the first store call after a transaction left open ends it before anything
// else, whatever the call: a write outside any mark that answers 0 is committed (found after
// the next statement), and a read outside any mark finds the catalogue read again, without
// the class the rolled-back mark declared, before any mark is placed.
TEST_F(FailedRollbacks, TheFirstStoreCallAfterATransactionLeftOpenInMemoryEndsIt) {
    for (const bool writes : {true, false}) {
        SCOPED_TRACE(writes ? "a write outside any mark" : "a read outside any mark");
        const tag_t u = saved_widget("u", 1);
        const tag_t other = saved_widget("other", 1);
        ASSERT_TRUE(widget(other)->lock().ok());
        const int widgets = stored_widgets();
        const int mark = frame();
        // A declaration undone with the mark would refuse the write (the save was planned on
        // the catalogue it replaces): the mark that the write follows declares nothing.
        tag_t made = 0;
        if (writes) {
            set_count(u, 5);
            made = new_widget(99);
        } else {
            made = mark_work(u).made;
        }
        platform::control::fail_calls_after("statement", 0, 1 << 30, SQLITE_IOERR);
        bool changed = false;
        EXPECT_NE(POM_roll_to_markpoint(mark, &changed), 0);
        platform::control::clear_faults();
        ERROR_store_clear();
        if (writes) {
            Widget* w = widget(other);
            ASSERT_TRUE(w->count.assign(4).ok());
            EXPECT_TRUE(w->save().ok());
            EXPECT_EQ(stored_widgets(), widgets);
            ASSERT_TRUE(w->unlock().ok());
            // Committed: a writer's transaction begins after it, and it is read back after that.
            const int next = frame();
            set_count(u, 2);
            ASSERT_TRUE(widget(u)->unlock().ok());
            EXPECT_EQ(POM_forget_markpoint(next), 0);
            ASSERT_EQ(POM_unload_instances(1, &other), 0);
            EXPECT_EQ(count_of(widget(other)), 4);
        } else {
            bool exists = true;
            EXPECT_EQ(POM_instance_exists(made, &exists), 0);
            EXPECT_FALSE(exists);
            EXPECT_FALSE(class_known("Gadget"));
            EXPECT_FALSE(type_known("Gadgetry"));
        }
        EXPECT_EQ(stored_count(u), writes ? 2 : 1);
        ERROR_store_clear();
        platform::control::reset_world();
        define_widget();
    }
}

// A transaction that wrote nothing holds nothing of the call: a ROLLBACK that fails at its
// end leaves it to be ended before the next statement, and the forget answers 0 with what
// changed in memory kept.
TEST_F(FailedRollbacks, AMarkThatWroteNothingIsForgottenWhateverItsRollbackAnswers) {
    const tag_t u = saved_widget("u", 1);
    Widget* w = widget(u);
    ASSERT_TRUE(w->lock().ok());
    const int mark = frame();
    ASSERT_TRUE(w->count.assign(9).ok());
    platform::control::fail_next_calls("statement", 2, SQLITE_IOERR);
    EXPECT_EQ(POM_forget_markpoint(mark), 0);
    platform::control::clear_faults();
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 0);
    EXPECT_EQ(count_of(w), 9);
    ASSERT_TRUE(w->save().ok());
    ASSERT_TRUE(w->unlock().ok());
    EXPECT_EQ(stored_count(u), 9);
}

// After the store's connection was closed and opened again in place of one whose rollback
// failed, an object that another process changed meanwhile is read again at the session's
// next transaction: the new connection counts its data versions from its own start, which
// may be the very number the object was read under.
TEST_F(FailedRollbacks, AfterTheConnectionIsOpenedAgainAChangedObjectIsReadAgain) {
    useStore(true);
    const std::string store = dir.file("store1.db");
    const tag_t u = saved_widget("u", 1);
    const tag_t t = saved_widget("t", 1);
    // A rollback whose ROLLBACK fails twice closes the connection and opens another.
    const auto reopened = [&] {
        const int mark = frame();
        set_count(t, 2);
        platform::control::fail_next_calls("statement", 2, SQLITE_IOERR);
        bool changed = false;
        (void)POM_roll_to_markpoint(mark, &changed);
        platform::control::clear_faults();
        ERROR_store_clear();
    };
    const auto anotherProcessSets = [&](tag_t w, int count) {
        another_process_sets("FailedRollbacksChild.SetCount", store, w, count);
    };
    // u is read on a connection opened again, after another process's commit, as the next
    // connection will count its versions by the time it begins its first transaction.
    reopened();
    anotherProcessSets(t, 3);
    ASSERT_EQ(POM_unload_instances(1, &u), 0);
    ASSERT_EQ(count_of(widget(u)), 1);
    reopened();
    anotherProcessSets(u, 7);
    const int next = frame();
    EXPECT_EQ(count_of(widget(u)), 7);
    EXPECT_EQ(POM_forget_markpoint(next), 0);
}

}  // namespace
