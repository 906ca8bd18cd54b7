// The suite schema every world has: after a reset, after opening a file written before a
// class or an attribute joined the suite, and in every process that opened a new file at
// the same time as others; an open that cannot complete it fails.

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "platform/control/control.h"
#include "platform/control/faults.h"
#include "platform/libstoreclasses/pom_class.h"
#include "store_fixture.h"

namespace {

using platform::store::AttrKind;
namespace codes = platform::codes;

struct Expected {
    const char* cls;
    const char* attr;
    AttrKind kind;
    bool list;
    int maxLen;
};

// Attributes the people, mail, file, type, effectivity and remote-link services rely on.
const Expected kExpected[] = {
    {"User", "os_username", AttrKind::kString, false, 240},
    {"User", "status", AttrKind::kInteger, false, 0},
    {"GroupMember", "user", AttrKind::kUntypedTag, false, 0},  // inherited from POM_member
    {"Person", "PA9", AttrKind::kString, false, 240},
    {"POMImc", "name", AttrKind::kString, false, 32},
    {"AM_ACL", "acl_flags", AttrKind::kString, true, 32},
    {"AM_ACL", "ace_grants", AttrKind::kInteger, true, 0},
    {"AM_accessor", "rig_group", AttrKind::kInteger, false, 0},
    {"Envelope", "listOfReceivers", AttrKind::kUntypedTag, true, 0},
    {"Envelope", "mail_body", AttrKind::kString, false, 0},
    {"ZelkFile", "file_name", AttrKind::kString, false, 240},
    {"ZelkType", "type_name", AttrKind::kString, false, 32},
    {"Effectivity", "protection", AttrKind::kLogical, false, 0},
    {"Effectivity", "date_values", AttrKind::kDate, true, 0},
    {"ProxyLinkRemoteWkf", "remote_guid", AttrKind::kString, false, 64},
    {"Dataset", "rev_chain_anchor", AttrKind::kUntypedTag, false, 0},
};

void expect_suite_schema() {
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(std::string(e.cls) + "." + e.attr);
        POMClass* cls = POM_find_class(e.cls);
        ASSERT_NE(cls, nullptr);
        POMAttributeDefinition* def = cls->findAttribute(e.attr);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->kind(), e.kind);
        EXPECT_EQ(def->isList(), e.list);
        EXPECT_EQ(def->maxLength(), e.maxLen);
    }
    POMClass* eff = POM_find_class("Effectivity");
    ASSERT_NE(eff, nullptr);
    EXPECT_STREQ(eff->parent()->name(), "POM_application_object");
    POMClass* accessor = POM_find_class("AM_accessor");
    ASSERT_NE(accessor, nullptr);
    EXPECT_STREQ(accessor->parent()->name(), "POM_object");
}

// Takes a class and one attribute of another class out of a closed file world, the way
// a file written before they existed looks.
void age_file(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* sql =
        "DELETE FROM attr WHERE class_id=(SELECT id FROM class WHERE name='Effectivity');"
        "DELETE FROM class WHERE name='Effectivity';"
        "DELETE FROM attr WHERE name='mail_body' AND class_id=(SELECT id FROM class WHERE name='Envelope');";
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// The rows of a query of a store file, each as "a|b|", in the query's order.
std::vector<std::string> rows_of(const std::string& path, const char* sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* q = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK) {
        while (sqlite3_step(q) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(q); ++i) {
                const unsigned char* text = sqlite3_column_text(q, i);
                row += text != nullptr ? reinterpret_cast<const char*>(text) : "";
                row += '|';
            }
            rows.push_back(row);
        }
    } else {
        rows.emplace_back("(cannot read)");
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return rows;
}

// Every class with each of its own attributes (a class without any stands alone), and the
// keys: the schema by name, the way two stores are compared.
constexpr const char* kClassesAndAttributes =
    "SELECT c.name, a.name FROM class c LEFT JOIN attr a ON a.class_id = c.id ORDER BY c.name, a.name";
constexpr const char* kKeys = "SELECT name, is_unique FROM idx ORDER BY name";

class SuiteSchema : public ::testing::Test {
protected:
    void SetUp() override { platform::control::reset_world(); }
    void TearDown() override {
        platform::control::clear_faults();
        platform::control::reset_world();
    }
};

TEST_F(SuiteSchema, ResetWorldHasTheWholeSuiteSchema) { expect_suite_schema(); }

// The engine declares "Form" with its own schema, so the suite leaves the name free.
TEST_F(SuiteSchema, FormIsLeftToTheEngine) {
    EXPECT_EQ(POM_find_class("Form"), nullptr);
    POMClass* form = definePOMClass("Form", "WorkspaceObject", 0, "ENGINE");
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(savePOMClass(form).ok());
}

TEST_F(SuiteSchema, OlderFileIsCompletedOnOpenAndKeepsItsObjects) {
    TempDir dir;
    std::string path = dir.file("older.db");
    ASSERT_EQ(platform::control::open_store(path.c_str()), 0);
    define_widget();
    tag_t kept = saved_widget("kept", 3);
    platform::control::close_store();
    age_file(path);

    ASSERT_EQ(platform::control::open_store(path.c_str()), 0);
    expect_suite_schema();
    define_widget();
    EXPECT_EQ(name_of(kept), "kept");
}

// A process of the test below. It waits until its end of the "go" pipe is all that is left
// open, opens the new store, and finds every class and attribute listed in the file
// WF_OPEN_EXPECTED (lines "class|attribute|"). Exit 0; 2: the open answered a code; 3:
// something is missing.
TEST(SuiteSchemaOpener, Run) {
    const char* path = child_arg("WF_OPEN_STORE");
    if (path == nullptr) GTEST_SKIP() << "runs only as the child of a cross-process test";
    std::vector<std::string> expected;
    std::ifstream listed(child_arg("WF_OPEN_EXPECTED"));
    for (std::string line; std::getline(listed, line);) expected.push_back(line);
    if (expected.empty()) _exit(4);
    child_ready();
    char go = 0;
    (void)!read(std::atoi(child_arg("WF_OPEN_GO_FD")), &go, 1);
    if (platform::control::open_store(path) != 0) _exit(2);
    for (const std::string& row : expected) {
        const std::string::size_type bar = row.find('|');
        POMClass* cls = POM_find_class(row.substr(0, bar).c_str());
        const std::string attr = row.substr(bar + 1, row.size() - bar - 2);
        if (cls == nullptr || (!attr.empty() && cls->findAttribute(attr.c_str()) == nullptr)) _exit(3);
    }
    _exit(0);
}

// Four processes open one file that does not exist yet, all at once, twenty times over.
// Each opens it whole: it finds every class and attribute of the suite, and the file holds
// each of them, and the key, once.
TEST_F(SuiteSchema, ANewStoreOpenedByFourProcessesAtOnceIsWholeInEach) {
    TempDir dir;
    const std::string reference = dir.file("reference.db");
    ASSERT_EQ(platform::control::open_store(reference.c_str()), 0);
    platform::control::close_store();
    const std::vector<std::string> classes = rows_of(reference, kClassesAndAttributes);
    const std::vector<std::string> keys = rows_of(reference, kKeys);
    ASSERT_GT(classes.size(), 100u);
    ASSERT_EQ(keys.size(), 1u);
    const std::string expected = dir.file("expected.txt");
    {
        std::ofstream out(expected);
        for (const std::string& row : classes) out << row << '\n';
    }
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string path = dir.file(("new" + std::to_string(round) + ".db").c_str());
        // The openers read their end of the pipe until it ends: when the test closes the
        // one end they do not have, they all go at once.
        int go[2] = {-1, -1};
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(fcntl(go[1], F_SETFD, FD_CLOEXEC), 0);
        std::vector<std::unique_ptr<ChildProcess>> openers;
        for (int i = 0; i < 4; ++i)
            openers.push_back(std::make_unique<ChildProcess>(
                "SuiteSchemaOpener.Run",
                std::map<std::string, std::string>{
                    {"WF_OPEN_STORE", path}, {"WF_OPEN_EXPECTED", expected}, {"WF_OPEN_GO_FD", std::to_string(go[0])}}));
        for (auto& opener : openers) EXPECT_TRUE(opener->waitReady());
        close(go[0]);
        close(go[1]);
        for (auto& opener : openers) EXPECT_EQ(opener->finish(), 0);
        EXPECT_EQ(rows_of(path, kClassesAndAttributes), classes);
        EXPECT_EQ(rows_of(path, kKeys), keys);
    }
}

// A class or an attribute that cannot be declared at the open of a new store fails the open
// with the code the declaration met; the world left open refuses everything, nothing of the
// declarations is kept, and the next open declares them all.
TEST_F(SuiteSchema, ADeclarationThatFailsFailsTheOpenWithItsCode) {
    const struct {
        const char* what;
        const char* operation;
        int code;
    } cases[] = {
        {"a class", "define_class", codes::kStoreFailure},
        {"an attribute", "define_attribute", codes::kStoreBusy},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(c.operation);
        platform::control::fail_calls_after(c.operation, 5, 1, c.code);
        EXPECT_EQ(platform::control::open_store(path.c_str()), c.code);
        platform::control::clear_faults();
        int n = 0;
        tag_t* all = nullptr;
        EXPECT_EQ(POM_instances_of_class(1, 0, &n, &all), codes::kStoreCannotOpen);
        EXPECT_EQ(rows_of(path, kClassesAndAttributes), std::vector<std::string>{});
        ASSERT_EQ(platform::control::open_store(path.c_str()), 0);
        expect_suite_schema();
        EXPECT_EQ(rows_of(path, kKeys).size(), 1u);
    }
}

}  // namespace
