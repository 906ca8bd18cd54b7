// Opening a world: a store file that cannot be opened is reported with its path, and
// nothing falls back to a store that would forget everything at exit. The statements a
// world keeps prepared stay right across rollbacks, schema changes and failures.

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libobjstore/world.h"
#include "child_process.h"
#include "store_fixture.h"

namespace codes = platform::codes;

namespace {

class World : public StoreTest {
protected:
    TempDir dir;

    // The code the world refuses with, and whether its entry names the path.
    static void expect_refused_naming(int rc, const std::string& path) {
        EXPECT_EQ(rc, codes::kStoreCannotOpen);
        auto stack = platform::control::error_stack();
        ASSERT_FALSE(stack.empty());
        EXPECT_EQ(stack.back().code, codes::kStoreCannotOpen);
        ASSERT_FALSE(stack.back().texts.empty());
        EXPECT_EQ(stack.back().texts[0], path);
        ERROR_store_clear();
    }

    // Every way in to the objects refuses with the same code.
    static void expect_world_refuses(const std::string& path) {
        int cls = 0;
        ASSERT_EQ(POM_class_id_of_class("POM_application_object", &cls), 0);
        // A class the file would have defined is missing because the file is.
        int stored = 0;
        expect_refused_naming(POM_class_id_of_class("Widget", &stored), path);
        tag_t t = 0;
        expect_refused_naming(POM_create_instance(cls, &t), path);
        EXPECT_EQ(t, 0u);
        int mark = 0;
        expect_refused_naming(POM_place_markpoint(&mark), path);
        int n = 0;
        tag_t* tags = nullptr;
        expect_refused_naming(POM_instances_of_class(cls, 1, &n, &tags), path);
        EXPECT_EQ(platform::control::store_path(), path);
    }
};

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(World, FileThatCannotBeOpenedIsReportedWithItsPath) {
    struct Case {
        const char* name;
        std::function<std::string(const TempDir&)> make;  // gives the path to open
    };
    const Case cases[] = {
        {"not a database",
         [](const TempDir& d) {
             write_file(d.file("notes.db"), std::string(8192, 'x'));
             return d.file("notes.db");
         }},
        {"corrupt database",
         [](const TempDir& d) {
             write_file(d.file("corrupt.db"), std::string("SQLite format 3\0", 16) + std::string(8176, '\x7f'));
             return d.file("corrupt.db");
         }},
        {"a folder", [](const TempDir& d) { return d.path; }},
        {"in a folder that does not exist", [](const TempDir& d) { return d.file("none/world.db"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(dir);
        expect_refused_naming(platform::control::open_store(path.c_str()), path);
        expect_world_refuses(path);
    }
}

// A file another connection holds locked exclusively cannot be opened either.
TEST_F(World, LockedFileIsReportedWithItsPath) {
    const std::string path = dir.file("locked.db");
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; CREATE TABLE t(x); INSERT INTO t VALUES(1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    expect_refused_naming(platform::control::open_store(path.c_str()), path);
    expect_world_refuses(path);
    sqlite3_close(holder);
}

// The default world is opened on first use: when its file cannot be opened, that first
// use fails naming the file, rather than going on in memory.
TEST_F(World, DefaultStoreThatCannotBeOpenedIsNotReplacedByMemory) {
    const std::string path = dir.file("none/default.db");
    setenv("WF_STORE", path.c_str(), 1);
    platform::control::close_store();
    expect_world_refuses(path);
    unsetenv("WF_STORE");
}

// A host that commits and ends without closing the store: the child of the test below.
TEST(StoreAtExitChild, Run) {
    const char* path = child_arg("WF_EXIT_CHILD_PATH");
    if (!path) GTEST_SKIP() << "runs only as the child of a test of the end of a host";
    if (platform::control::open_store(path) != 0) _exit(3);
    define_widget();
    if (saved_widget("kept") == 0) _exit(4);
    std::exit(0);
}

// A host that ends normally leaves the store as one file at rest, also when it never
// closed it: the log is folded into the file and removed, so that the file alone, as a
// copy or a backup takes it, holds what was committed.
TEST_F(World, HostThatEndsWithoutClosingLeavesTheStoreAsOneFile) {
    const std::string path = dir.file("host.db");
    {
        ChildProcess host("StoreAtExitChild.Run", {{"WF_EXIT_CHILD_PATH", path}, {"ASAN_OPTIONS", "detect_leaks=0"}});
        ASSERT_EQ(host.finish(), 0);
    }
    for (const char* log : {"-wal", "-locks-wal"}) EXPECT_FALSE(std::filesystem::exists(path + log)) << log;
    const std::string copy = dir.file("copy.db");
    std::filesystem::copy_file(path, copy);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM value WHERE sval = 'kept'", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 1);
    sqlite3_finalize(count);
    sqlite3_close(db);
}

// A committed change survives a power cut unless the environment asks for less.
TEST_F(World, FileStoreSyncsFullyUnlessToldOtherwise) {
    struct Case {
        const char* setting;  // null: unset
        int synchronous;      // SQLite's PRAGMA synchronous: 2 FULL, 1 NORMAL
    };
    const Case cases[] = {{nullptr, 2}, {"normal", 1}, {"NORMAL", 1}, {"full", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        if (c.setting) setenv("WF_STORE_SYNC", c.setting, 1);
        else unsetenv("WF_STORE_SYNC");
        open_file(dir.file("sync.db"));
        sqlite3_stmt* q = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(platform::store::connection(), "PRAGMA synchronous", -1, &q, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(q, 0), c.synchronous);
        sqlite3_finalize(q);
    }
    unsetenv("WF_STORE_SYNC");
}

// Runs one statement on the store's file through a connection of its own.
void raw(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
}

int count_of(tag_t t) {
    Widget* w = widget(t);
    int count = -1;
    if (w) (void)w->count.getValue(&count);
    return count;
}

// The statements kept prepared between calls are used again after a rollback, after a
// class and an attribute were declared, and after a statement failed in SQLite itself.
TEST_F(World, KeptStatementsServeAfterRollbacksSchemaChangesAndFailures) {
    const std::string file = dir.file("world.db");
    open_file(file);
    tag_t a = saved_widget("a", 1);

    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    ASSERT_TRUE(widget(a)->lock().ok());
    ASSERT_TRUE(widget(a)->count.assign(2).ok());
    ASSERT_TRUE(widget(a)->save().ok());
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    ASSERT_TRUE(Tag(a).unload().ok());
    EXPECT_EQ(count_of(a), 1);

    // An attribute and a class declared after the statements were prepared.
    POMAttributeDefinition* extra = definePOMInteger("extra", POM_find_class("Widget"), 0);
    ASSERT_NE(extra, nullptr);
    POMClass* gadget = definePOMClass("Gadget", "POM_object", 0, "TEST");
    ASSERT_NE(gadget, nullptr);
    ASSERT_NE(definePOMString("label", gadget, 8, 0), nullptr);
    tag_t b = saved_widget("b", 3);
    ASSERT_TRUE(widget(b)->lock().ok());
    ASSERT_EQ(POM_set_attr_int(1, &b, extra->pomId(), 7), 0);
    ASSERT_EQ(POM_save_instances(1, &b, 0), 0);
    tag_t g = 0;
    ASSERT_EQ(POM_create_instance(gadget->pomId(), &g), 0);
    ASSERT_EQ(POM_set_attr_string(1, &g, POM_find_class("Gadget")->findAttribute("label")->pomId(), "g"), 0);
    ASSERT_EQ(POM_save_instances(1, &g, 0), 0);
    const tag_t loaded[] = {a, b, g};
    ASSERT_EQ(POM_unload_instances(3, loaded), 0);
    int value = 0;
    EXPECT_EQ(POM_ask_attr_int(b, extra->pomId(), &value), 0);
    EXPECT_EQ(value, 7);
    static int wanted = 7;
    int enq = 0;
    ASSERT_EQ(POM_create_enquiry_on_int(POM_find_class("Widget")->pomId(), extra->pomId(), POM_is_equal_to, &wanted,
                                        &enq),
              0);
    int n = 0;
    tag_t* found = nullptr;
    ASSERT_EQ(POM_execute_enquiry(enq, &n, &found), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(found[0], b);
    POM_free(found);
    EXPECT_EQ(POM_delete_enquiries(1, &enq), 0);

    // Another connection takes the row of the next tag: the first save of the object that
    // gets it fails inside SQLite, leaves nothing, and succeeds once the row is gone.
    tag_t c = saved_widget("c", 4);
    raw(file, "INSERT INTO object(tag, class_id, uid, version, state) VALUES(" + std::to_string(c + 1) +
                  ", 1, 'taken', 1, 0)");
    auto* d = new Widget;
    ASSERT_TRUE(d->create().ok());
    CXPOM::registerObject(d);
    ASSERT_EQ(d->tag(), c + 1);
    ASSERT_TRUE(d->name.assign("d").ok());
    ASSERT_TRUE(d->count.assign(5).ok());
    EXPECT_FALSE(d->save().ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kStoreFailure);
    ERROR_store_clear();
    raw(file, "DELETE FROM object WHERE tag=" + std::to_string(c + 1));
    ASSERT_TRUE(d->count.assign(6).ok());
    ASSERT_TRUE(d->save().ok());
    ASSERT_TRUE(d->unlock().ok());
    ASSERT_EQ(platform::control::reopen_store(), 0);
    define_widget();
    EXPECT_EQ(name_of(c + 1), "d");
    EXPECT_EQ(count_of(c + 1), 6);
    EXPECT_EQ(count_of(c), 4);
    EXPECT_EQ(count_of(a), 1);
}

// The statements are found again by the address of their text; a buffer written over
// with another text, or a connection opened again, must not be given the old statement.
TEST_F(World, ATextWrittenOverFindsItsOwnStatement) {
    open_file(dir.file("world.db"));
    auto answer = [](const char* sql) {
        platform::store::Stmt q(platform::store::connection(), sql);
        return q.step() == SQLITE_ROW ? q.integer(0) : -1;
    };
    char sql[] = "SELECT 41";
    EXPECT_EQ(answer(sql), 41);
    sql[8] = '2';
    EXPECT_EQ(answer(sql), 42);
    std::string longer(sql);
    longer += " + 100";
    EXPECT_EQ(answer(longer.c_str()), 142);
    ASSERT_EQ(platform::control::reopen_store(), 0);
    EXPECT_EQ(answer(sql), 42);
    sql[8] = '3';
    EXPECT_EQ(answer(sql), 43);
}

}  // namespace
