#pragma once
// A small persistent class and helpers shared by the object store's tests.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/faults.h"
#include "child_process.h"

// Binds its holders the way the engine's persistent classes do.
class Widget : public POMAppObject {
public:
    Widget() {
        bindHolders("Widget", {{&name, "name"},
                               {&count, "count"},
                               {&flag, "flag"},
                               {&due, "due"},
                               {&parts, "parts"},
                               {&labels, "labels"}});
    }
    const char* className() const override { return "Widget"; }
    static POMObject* make() { return new Widget; }

    POMString name{16};
    POMInteger count;
    POMLogical flag;
    POMDate due;
    POMTagList parts;
    POMStringList labels{8};
};

inline void define_widget() {
    (void)CXPOM::registerConstructor("Widget", &Widget::make);
    if (classDefined("Widget")) return;
    POMClass* c = definePOMClass("Widget", "POM_application_object", 0, "TEST");
    ASSERT_NE(c, nullptr);
    definePOMString("name", c, 16, 0);
    definePOMInteger("count", c, 0);
    definePOMLogical("flag", c, 0);
    definePOMDate("due", c, 0);
    definePOMTagList("parts", c, 2010, 0, 0);
    definePOMStringList("labels", c, 8, 0);
    ASSERT_TRUE(savePOMClass(c).ok());
}

// A saved widget, left unlocked.
inline tag_t saved_widget(const char* name, int count = 0) {
    auto* w = new Widget;
    EXPECT_TRUE(w->create().ok());
    CXPOM::registerObject(w);
    EXPECT_TRUE(w->name.assign(name).ok());
    EXPECT_TRUE(w->count.assign(count).ok());
    EXPECT_TRUE(w->save().ok());
    EXPECT_TRUE(w->unlock().ok());
    return w->tag();
}

inline Widget* widget(tag_t tag) {
    POMObject* o = nullptr;
    if (!Tag(tag).object("Widget", &o).ok()) return nullptr;
    return dynamic_cast<Widget*>(o);
}

inline std::string name_of(tag_t tag) {
    Widget* w = widget(tag);
    std::string text = "<gone>";
    if (w) (void)w->name.getValue(text);
    return text;
}

// The widget's count; -1 when there is no widget or the count cannot be read.
inline int count_of(Widget* w) {
    int count = -1;
    if (!w || !w->count.getValue(&count).ok()) return -1;
    return count;
}

// Locks the widget, waiting while another session holds it; false on any other failure
// or after a few seconds.
inline bool lock_waiting(Widget* w) {
    for (int attempt = 0; attempt < 20000; ++attempt) {
        if (w->lock().ok()) return true;
        if (ERROR_store_ask_last_ifail() != platform::codes::kLockedByOther) return false;
        ERROR_store_clear();
        usleep(500);
    }
    return false;
}

// A frame markpoint placed (a mark the engine would place for itself): its mark.
inline int frame() {
    int mark = 0;
    EXPECT_EQ(POM_place_frame_markpoint(&mark), 0);
    return mark;
}

// The frame of an action's transaction or of a task's step, which commit_open_frames
// commits through: its mark.
inline int action_frame() {
    int mark = 0;
    EXPECT_EQ(POM_place_action_frame_markpoint(&mark), 0);
    return mark;
}

// Rolls back to the mark, which must be there.
inline void rollBack(int mark) {
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
}

// Whether anyone holds the object's lock, as the lock database tells.
inline bool locked(tag_t t) {
    int answer = -1;
    EXPECT_EQ(POM_ask_instance_lock(t, &answer), 0);
    return answer == 1;
}

// The widget locked, given the count and saved; left locked.
inline void set_count(tag_t t, int count) {
    Widget* w = widget(t);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->lock().ok());
    ASSERT_TRUE(w->count.assign(count).ok());
    ASSERT_TRUE(w->save().ok());
}

// The calls that `act` makes of an operation a fault switch can fail ("statement": each step
// of a statement; "read_statement": each step of a read), counted as the switch sees them.
inline const char* g_counted_operation = nullptr;
inline int g_counted_calls = 0;
inline int calls_during(const char* operation, const std::function<void()>& act) {
    g_counted_operation = operation;
    g_counted_calls = 0;
    platform::faults::set_call_observer([](const char* called) {
        if (std::strcmp(called, g_counted_operation) == 0) ++g_counted_calls;
    });
    act();
    platform::faults::set_call_observer(nullptr);
    return g_counted_calls;
}

// Gives `to` the count of `from` under its lock, saves it and lets go: 0, or the code of the
// step that failed.
inline int copy_count(tag_t from, tag_t to) {
    Widget* source = widget(from);
    Widget* target = widget(to);
    if (source == nullptr || target == nullptr) return ERROR_store_ask_last_ifail();
    status_t done = target->lock();
    if (done.ok()) done = target->count.assign(count_of(source));
    if (done.ok()) done = target->save();
    if (done.ok()) done = target->unlock();
    return done.ok() ? 0 : ERROR_store_ask_last_ifail();
}

// A writer of the session: gives `to` the count of `from` under its mark and commits; 0, or
// the code it failed with (its mark rolled back).
inline int writer_copies_count(tag_t from, tag_t to) {
    int mark = 0;
    if (const int placed = POM_place_frame_markpoint(&mark)) return placed;
    const int code = copy_count(from, to);
    if (code == 0) return POM_forget_markpoint(mark);
    bool changed = false;
    (void)POM_roll_to_markpoint(mark, &changed);
    return code;
}

// A call that may write: gives `to` the count of `from`, under its own mark, reading until it
// writes; when its first write is refused it is put back and run again from its start, as a
// writer, or as a call that may write again. 0 or the code it failed with; *runs counts its
// runs.
enum class RunAgain { kAsAWriter, kAsACallThatMayWrite };
inline int may_write_copies_count(tag_t from, tag_t to, int* runs = nullptr, RunAgain again = RunAgain::kAsAWriter) {
    for (int ran = 1;; ++ran) {
        if (runs != nullptr) *runs = ran;
        if (ran > 1 && again == RunAgain::kAsAWriter) return writer_copies_count(from, to);
        if (ran > 5) return -1;
        const platform::store::ReadingOnly reading(platform::store::ReadingOnly::kUntilItWrites);
        int mark = 0;
        if (const int placed = POM_place_frame_markpoint(&mark)) return placed;
        const int code = copy_count(from, to);
        if (code == 0 && !reading.cameToWrite()) return POM_forget_markpoint(mark);
        bool changed = false;
        (void)POM_roll_to_markpoint(mark, &changed);
        if (!reading.cameToWrite()) return code;
        EXPECT_EQ(code, platform::codes::kWriteWhileReading);
        ERROR_store_clear();
    }
}

// A directory for file worlds, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/wfstore_test_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const char* name) const { return path + "/" + name; }
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::control::reset_world();
        define_widget();
    }
    void TearDown() override { platform::control::reset_world(); }
    // Opens a file world with the widget class.
    void open_file(const std::string& path) {
        ASSERT_EQ(platform::control::open_store(path.c_str()), 0);
        define_widget();
    }
};

// A connection of its own to a store file, through SQLite's layer or the one named: what
// another process would see.
class RawConnection {
public:
    explicit RawConnection(const std::string& path, const char* vfs = nullptr) {
        ok_ = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs) == SQLITE_OK;
    }
    ~RawConnection() { sqlite3_close(db_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool opened() const { return ok_; }
    bool exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    std::string text(const char* sql) {
        sqlite3_stmt* q = nullptr;
        std::string out = "(failed)";
        if (sqlite3_prepare_v2(db_, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
            const auto* t = sqlite3_column_text(q, 0);
            out = t ? reinterpret_cast<const char*>(t) : "";
        }
        sqlite3_finalize(q);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
    bool ok_ = false;
};

// A store on a file of the test's own folder, which other processes may open too.
class FileStoreTest : public StoreTest {
protected:
    TempDir dir;
    std::string store;

    void SetUp() override {
        StoreTest::SetUp();
        store = dir.file("store.db");
        open_file(store);
    }
    // The widget's count as another connection reads it committed now; "(failed)" when it
    // has none.
    std::string committedCount(tag_t t) {
        RawConnection raw(store);
        const std::string sql = "SELECT v.ival FROM value v JOIN attr a ON a.id = v.attr_id WHERE a.name = 'count' "
                                "AND v.tag = " + std::to_string(t);
        return raw.text(sql.c_str());
    }
};

// Another process gives a widget a new count and commits it: the test `childTest` (whose
// body is set_count_as_child) runs as a child on the store file.
inline void another_process_sets(const char* childTest, const std::string& store, tag_t t, int count) {
    ChildProcess child(childTest, {{"WF_SET_COUNT_STORE", store},
                                   {"WF_SET_COUNT_TAG", std::to_string(t)},
                                   {"WF_SET_COUNT_TO", std::to_string(count)}});
    ASSERT_EQ(child.finish(), 0);
}

// The body of such a child: false when this process is no child (the test is skipped);
// else it opens the store, saves the count and exits, 0 when the count was saved.
inline bool set_count_as_child() {
    const char* path = child_arg("WF_SET_COUNT_STORE");
    if (path == nullptr) return false;
    if (platform::control::open_store(path) != 0) _exit(3);
    define_widget();
    Widget* w = widget(static_cast<tag_t>(std::atol(child_arg("WF_SET_COUNT_TAG"))));
    if (w == nullptr || !w->lock().ok() || !w->count.assign(std::atoi(child_arg("WF_SET_COUNT_TO"))).ok() ||
        !w->save().ok() || !w->unlock().ok())
        _exit(4);
    _exit(0);
}
