#include <sqlite3.h>

#include <cstring>
#include <string>

#include "platform/control/faults.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/object_services_fixture.h"
#include "platform/libzelkcore/relation.h"

namespace codes = platform::codes;
namespace control = platform::control;

namespace {

using AomTest = ObjectServicesTest;

int stored_count(tag_t object) {
    EXPECT_EQ(AOM_refresh(object, 0), 0);  // re-read what is stored, dropping any lock
    int attr = 0, value = -1;
    EXPECT_EQ(POM_attr_id_of_attr("count", "Gizmo", &attr), 0);
    EXPECT_EQ(POM_ask_attr_int(object, attr, &value), 0);
    return value;
}

bool locked_here(tag_t object) {
    POMObject* o = nullptr;
    return Tag(object).object(&o).ok() && o->isLocked();
}

TEST_F(AomTest, SettersSaveAnObjectTheCallerDoesNotHold) {
    tag_t g = gizmo("g");
    ASSERT_EQ(AOM_set_value_int(g, "count", 4), 0);
    EXPECT_FALSE(locked_here(g));
    EXPECT_EQ(stored_count(g), 4);
}

TEST_F(AomTest, SettersOnlyChangeMemoryOfAnObjectTheCallerHolds) {
    tag_t g = gizmo("g");
    ASSERT_EQ(AOM_lock(g), 0);
    ASSERT_EQ(AOM_set_value_int(g, "count", 4), 0);
    EXPECT_TRUE(locked_here(g)) << "the caller keeps its lock and saves";
    EXPECT_EQ(stored_count(g), 0) << "not written: the refresh drops the change";
}

TEST_F(AomTest, AFailedSaveLeavesTheStoredValueAndNoLock) {
    tag_t g = gizmo("g");
    control::fail_next_calls("save", 1, 4711);
    EXPECT_EQ(AOM_set_value_logical(g, "flag", true), 4711);
    EXPECT_FALSE(locked_here(g));
    bool flag = true;
    ASSERT_EQ(AOM_ask_value_logical(g, "flag", &flag), 0);
    EXPECT_FALSE(flag);
}

// The lock database's statements of one call, counted.
int g_lock_statements = 0;
void count_lock_statement(const char* operation) {
    if (std::strcmp(operation, "lock_statement") == 0) ++g_lock_statements;
}

// Sets the gizmo's count and lets go of it in one call that saves outside any mark.
struct SaveAndLetGo {
    const char* road;
    int (*set)(tag_t g, int count);
};
const SaveAndLetGo kSaveAndLetGo[] = {
    {"AOM_set_value_int", [](tag_t g, int count) { return AOM_set_value_int(g, "count", count); }},
    {"POM_save_instances",
     [](tag_t g, int count) {
         int attr = 0;
         EXPECT_EQ(POM_attr_id_of_attr("count", "Gizmo", &attr), 0);
         EXPECT_EQ(POM_refresh_instances(1, &g, 0, 1), 0);
         EXPECT_EQ(POM_set_attr_int(1, &g, attr, count), 0);
         return POM_save_instances(1, &g, 0);
     }},
};

// Once the save is committed the value is stored, and the call answers 0 with no error left,
// though the unlock after it cannot delete the lock's row (once, or for good): the lock is
// let go later, asked and answered held while its row stands and never the session's to
// change the object with, and its row goes at the next commit.
TEST_F(AomTest, ASaveThatLetsGoAndWhoseUnlockFailsAnswersZeroWithTheValueStored) {
    for (const SaveAndLetGo& road : kSaveAndLetGo) {
        SCOPED_TRACE(road.road);
        const tag_t counted = gizmo("counted");
        g_lock_statements = 0;
        platform::faults::set_call_observer(&count_lock_statement);
        ASSERT_EQ(road.set(counted, 1), 0);
        platform::faults::set_call_observer(nullptr);
        // The last of them deletes the row.
        const int last = g_lock_statements;
        for (const int failing : {1, 1 << 30}) {
            SCOPED_TRACE(failing == 1 ? "once" : "for good");
            const tag_t g = gizmo("g");
            ERROR_store_clear();
            control::fail_calls_after("lock_statement", last - 1, failing, SQLITE_IOERR);
            EXPECT_EQ(road.set(g, 4), 0);
            control::clear_faults();
            EXPECT_EQ(top_code(), 0);
            EXPECT_FALSE(locked_here(g));
            int held = -1;
            ASSERT_EQ(POM_ask_instance_lock(g, &held), 0);
            EXPECT_EQ(held, failing == 1 ? 0 : 1);
            int mark = 0;
            ASSERT_EQ(POM_place_markpoint(&mark), 0);
            ASSERT_EQ(POM_forget_markpoint(mark), 0);
            ASSERT_EQ(POM_ask_instance_lock(g, &held), 0);
            EXPECT_EQ(held, 0);
            EXPECT_EQ(stored_count(g), 4);
        }
    }
}

// The text form follows the same write sequence: saved for a caller who does not hold
// the object, in memory for one who does, nothing kept after a failed save.
TEST_F(AomTest, TextSetterFollowsTheLockPattern) {
    const auto storedLabel = [](tag_t object) {
        EXPECT_EQ(AOM_refresh(object, 0), 0);
        int attr = 0;
        char* value = nullptr;
        EXPECT_EQ(POM_attr_id_of_attr("label", "Gizmo", &attr), 0);
        EXPECT_EQ(POM_ask_attr_string(object, attr, &value), 0);
        std::string text = value != nullptr ? value : "";
        SM_free(value);
        return text;
    };
    tag_t g = gizmo("g");
    ASSERT_EQ(AOM_set_value_string(g, "label", "first"), 0);
    EXPECT_FALSE(locked_here(g));
    EXPECT_EQ(storedLabel(g), "first");

    control::fail_next_calls("save", 1, 4711);
    EXPECT_EQ(AOM_set_value_string(g, "label", "second"), 4711);
    EXPECT_FALSE(locked_here(g));
    EXPECT_EQ(storedLabel(g), "first");

    ASSERT_EQ(AOM_lock(g), 0);
    ASSERT_EQ(AOM_set_value_string(g, "label", "third"), 0);
    EXPECT_TRUE(locked_here(g));
    EXPECT_EQ(storedLabel(g), "first");
    EXPECT_EQ(AOM_set_value_string(g, "no_such_property", "x"), codes::kNoSuchProperty);
}

// A display text becomes a value of the property's type, written in the lock pattern; a
// text that is no value of that type changes nothing.
TEST_F(AomTest, DisplayTextsSetValuesOfTheirType) {
    const struct {
        const char* property;
        const char* text;
        int result;
        const char* shown;  // the display value afterwards
    } cases[] = {
        {"label", "a b", 0, "a b"},   {"count", "42", 0, "42"},       {"count", "-7", 0, "-7"},
        {"count", "4x", codes::kBadArgument, "0"},                    {"flag", "Y", 0, "Y"},
        {"flag", "false", 0, "N"},    {"flag", "maybe", codes::kBadArgument, "N"},
        {"parts", "g", codes::kBadArgument, ""},                      {"none", "x", codes::kNoSuchProperty, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.property) + "=" + c.text);
        tag_t g = gizmo("g");
        EXPECT_EQ(AOM_UIF_set_value(g, c.property, c.text), c.result);
        EXPECT_FALSE(locked_here(g));
        if (c.shown == nullptr) continue;
        ASSERT_EQ(AOM_refresh(g, 0), 0);
        char* shown = nullptr;
        ASSERT_EQ(AOM_UIF_ask_value(g, c.property, &shown), 0);
        EXPECT_STREQ(shown, c.shown);
        SM_free(shown);
    }
}

TEST_F(AomTest, ReadsGoThroughTheProperties) {
    tag_t part = gizmo("part");
    tag_t g = gizmo("g");
    ASSERT_EQ(AOM_lock(g), 0);
    tag_t p = 0;
    ASSERT_EQ(PROP_ask_property_by_name(g, "parts", &p), 0);
    ASSERT_EQ(PROP_set_value_tags(p, 1, &part), 0);
    ASSERT_EQ(AOM_save(g), 0);
    ASSERT_EQ(AOM_unlock(g), 0);

    int n = 0;
    tag_t* tags = nullptr;
    ASSERT_EQ(AOM_ask_value_tags(g, "parts", &n, &tags), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(tags[0], part);
    SM_free(tags);
    EXPECT_EQ(AOM_ask_value_tags(g, "no_such_property", &n, &tags), codes::kNoSuchProperty);

    tag_t owner = 0, group = 0;
    ASSERT_EQ(AOM_ask_value_tag(g, "owning_user", &owner), 0);
    ASSERT_EQ(AOM_ask_owner(g, &group), 0);  // the same answer by another door
    EXPECT_EQ(group, owner);
    ASSERT_EQ(AOM_ask_group(g, &group), 0);
    char* name = nullptr;
    ASSERT_EQ(AOM_ask_name(g, &name), 0);
    EXPECT_STREQ(name, "g");
    SM_free(name);
}

TEST_F(AomTest, DeleteTakesTheLockButNotFromAnotherSessionOrWhileReferenced) {
    tag_t held = gizmo("held");
    tag_t named = gizmo("named");
    tag_t loose = gizmo("loose");
    tag_t other = gizmo("other");

    int session = control::start_session("someone");
    ASSERT_EQ(AOM_lock(held), 0);
    ASSERT_TRUE(control::switch_session(1));
    EXPECT_EQ(AOM_delete(held), codes::kLockedByOther);

    tag_t type = 0, rel = 0;
    ASSERT_EQ(GRM_find_relation_type("ZELK_reference", &type), 0);
    ASSERT_EQ(GRM_create_relation(other, named, type, 0, &rel), 0);
    ASSERT_EQ(GRM_save_relation(rel), 0);
    EXPECT_EQ(AOM_delete(named), codes::kNotOkToDelete);
    EXPECT_FALSE(locked_here(named)) << "the lock it took is handed back";

    ASSERT_EQ(AOM_delete(loose), 0);
    EXPECT_NE(Tag(loose).isValid("Gizmo"), 0);
    ASSERT_TRUE(control::end_session(session));
}

}  // namespace
