// Opening a world: a store file that cannot be opened is reported with its path, and
// nothing falls back to a store that would forget everything at exit.

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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

}  // namespace
