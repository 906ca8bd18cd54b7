// The suite schema every world has: after a reset, and after opening a file written
// before a class or an attribute joined the suite.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/control/control.h"
#include "platform/libstoreclasses/pom_class.h"
#include "store_fixture.h"

namespace {

using platform::store::AttrKind;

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

class SuiteSchema : public ::testing::Test {
protected:
    void SetUp() override { platform::control::reset_world(); }
    void TearDown() override { platform::control::reset_world(); }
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

}  // namespace
