#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/libattrdesc/prop.h"
#include "platform/libobjstore/child_process.h"
#include "platform/libstoreclasses/eim_object.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/sm_taken.h"
#include "platform/libzelkcore/object_services_fixture.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/type_store.h"

namespace codes = platform::codes;
namespace control = platform::control;

namespace {

using TypesTest = ObjectServicesTest;

// The lookup of `name` meets the store failing at `operation`, answers the store's code
// and finds nothing; the next lookup finds `wanted`.
void expect_found_after_a_failed_lookup(const char* operation, int fault, const char* name, tag_t wanted) {
    control::reset_errors();
    control::fail_next_calls(operation, 1, fault);
    tag_t found = 99;
    EXPECT_EQ(ZELKTYPE_ask_type(name, &found), codes::kStoreFailure);
    EXPECT_EQ(found, 0u);
    control::clear_faults();
    control::reset_errors();
    EXPECT_EQ(ZELKTYPE_ask_type(name, &found), 0);
    EXPECT_EQ(found, wanted);
}

std::string name_of(tag_t type) {
    char buffer[33] = {};
    EXPECT_EQ(ZELKTYPE_ask_name(type, buffer), 0);
    return buffer;
}

std::string class_of(tag_t type) {
    char* text = nullptr;
    EXPECT_EQ(ZELKTYPE_ask_class_name(type, &text), 0);
    return take_text(text, "");
}

TEST_F(TypesTest, TheWorldComesWithTheTypesTheEngineAsksFor) {
    struct Case {
        const char* name;
        const char* cls;
    };
    const Case cases[] = {
        {"WorkspaceObject", "WorkspaceObject"},  {"Folder", "Folder"},
        {"EPMTaskTemplate", "EPMTaskTemplate"},  {"ProcessDefinition", "EPMTaskTemplate"},
        {"EPMPerformSignoffTaskTemplate", "EPMTaskTemplate"},
        {"EPMTask", "EPMTask"},                  {"EPMDoTask", "EPMTask"},
        {"EPMSyncTask", "EPMTask"},              {"CR Job", "EPMJob"},
        {"TaskInbox", "TaskInbox"},              {"TasksToTrack", "TaskInbox"},
        {"ProxyLink", "ProxyLinkRemoteWkf"},     {"DMI_markup", "ZelkRelation"},
    };
    for (const Case& c : cases) {
        tag_t type = 0;
        ASSERT_EQ(ZELKTYPE_ask_type(c.name, &type), 0) << c.name;
        ASSERT_NE(type, 0u) << c.name;
        EXPECT_EQ(name_of(type), c.name);
        EXPECT_EQ(class_of(type), c.cls) << c.name;
    }
}

// Fixed tags may be kept for the process and compared in place of names: only the types
// every world has in its table qualify, not the types of classes or stored types.
TEST_F(TypesTest, FixedTypesAreTheTypesEveryWorldHasInItsTable) {
    tag_t stored = 0;
    ASSERT_EQ(control::create_type("KeptTask", "EPMTask", nullptr, &stored), 0);
    struct Case {
        const char* name;
        bool fixed;
    };
    const Case cases[] = {
        {"EPMDoTask", true},  {"EPMTask", true},   {"TasksToTrack", true}, {"DMI_markup", true},
        {"Folder", false},    {"KeptTask", false}, {"NoSuchType", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tag_t type = 0;
        ASSERT_EQ(ZELKTYPE_ask_type(c.name, &type), 0);
        EXPECT_EQ(ZelkType::fixedType(c.name), c.fixed ? type : tag_t{0});
        if (type != 0) {
            EXPECT_EQ(name_of(type), c.name);
        }
    }
    EXPECT_EQ(ZelkType::fixedType(nullptr), tag_t{0});
}

TEST_F(TypesTest, FindTypeFiltersByClassAlongSchemaAndParentTypes) {
    struct Case {
        const char* name;
        const char* cls;
        bool found;
    };
    const Case cases[] = {
        {"EPMDoTask", "EPMTask", true},
        {"EPMDoTask", nullptr, true},
        // EPMTask's class is not in the schema yet: the parent types lead to WorkspaceObject.
        {"EPMDoTask", "WorkspaceObject", true},
        {"EPMDoTask", "EPMTaskTemplate", false},
        {"Folder", "WorkspaceObject", true},
        {"WorkspaceObject", "Folder", false},
        {"NoSuchType", nullptr, false},
        {"", nullptr, false},
        {"A name far longer than any type could ever have", nullptr, false},
    };
    for (const Case& c : cases) {
        tag_t type = 99;
        EXPECT_EQ(ZELKTYPE_find_type(c.name, c.cls, &type), 0) << c.name;
        EXPECT_EQ(type != 0, c.found) << c.name << " under " << (c.cls ? c.cls : "any class");
    }
    EXPECT_EQ(top_code(), 0) << "a lookup that finds nothing stores nothing";
    tag_t type = 0;
    EXPECT_EQ(ZELKTYPE_ask_type(nullptr, &type), codes::kBadTypeName);
}

TEST_F(TypesTest, AClassDeclaredLaterGetsItsTypeUnderItsParentsType) {
    POMClass* c = definePOMClass("LateFolder", "Folder", 0, "TEST");
    ASSERT_NE(c, nullptr);
    tag_t late = 0, folder = 0, found = 0;
    ASSERT_EQ(ZELKTYPE_ask_type("LateFolder", &late), 0);
    ASSERT_NE(late, 0u);
    ASSERT_EQ(ZELKTYPE_ask_type("Folder", &folder), 0);
    EXPECT_EQ(class_of(late), "LateFolder");
    EXPECT_EQ(ZELKTYPE_find_type("LateFolder", "WorkspaceObject", &found), 0);
    EXPECT_EQ(found, late);
    EXPECT_EQ(ZELKTYPE_ask_type("LateFolder", &found), 0);
    EXPECT_EQ(found, late) << "the same type each time";

    // The engine declares its classes after the world is made; their fixed types stay.
    tag_t task = 0, again = 0;
    ASSERT_EQ(ZELKTYPE_ask_type("EPMTask", &task), 0);
    ASSERT_NE(definePOMClass("EPMTask", "WorkspaceObject", 0, "TEST"), nullptr);
    ASSERT_EQ(ZELKTYPE_ask_type("EPMTask", &again), 0);
    EXPECT_EQ(again, task);
    int n = 0;
    tag_t* types = nullptr;
    ASSERT_EQ(ZELKTYPE_find_types_for_class("EPMTask", &n, &types), 0);
    EXPECT_EQ(n, 12) << "EPMTask once, and its eleven subtypes";
    SM_free(types);
}

TEST_F(TypesTest, NamesGoIntoABufferOf33AndNoFurther) {
    const char* longest = "T2345678901234567890123456789012";  // 32 characters
    ASSERT_EQ(std::strlen(longest), 32u);
    tag_t type = 0;
    ASSERT_EQ(control::create_type(longest, "Gizmo", nullptr, &type), 0);
    char buffer[40];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(ZELKTYPE_ask_name(type, buffer), 0);
    EXPECT_STREQ(buffer, longest);
    EXPECT_EQ(buffer[33], '#');

    tag_t none = 0;
    EXPECT_EQ(control::create_type("T23456789012345678901234567890123", "Gizmo", nullptr, &none), codes::kBadTypeName);
    EXPECT_EQ(control::create_type(longest, "Gizmo", nullptr, &none), codes::kTypeNameTaken);
    char other[33];
    EXPECT_EQ(ZELKTYPE_ask_name(12345, other), codes::kUnknownType);
}

TEST_F(TypesTest, RuntimeClassTypesAreMadeOnceAndHangUnderTheClassType) {
    tag_t base = 0, sub = 0, again = 0, clash = 0;
    ASSERT_EQ(ZELKTYPE_create_for_runtime_class("Widgetry", "Widgetry", &base), 0);
    ASSERT_EQ(ZELKTYPE_create("WidgetrySpecial", "Widgetry", &sub), 0);
    EXPECT_EQ(ZELKTYPE_find_type("WidgetrySpecial", "Widgetry", &again), 0);
    EXPECT_EQ(again, sub);
    EXPECT_EQ(ZELKTYPE_create_for_runtime_class("WidgetrySpecial", "Widgetry", &again), 0);
    EXPECT_EQ(again, sub);
    // A stored class finds its objects' types by name: the name must be free.
    EXPECT_EQ(ZELKTYPE_create_for_runtime_class("WidgetrySpecial", "Gizmo", &clash), codes::kTypeNameTaken);
    EXPECT_EQ(clash, 0u);

    // Another in-memory class gets a type of its own under a name already taken; the
    // name alone still answers the type made first.
    tag_t other = 0;
    ASSERT_EQ(ZELKTYPE_create_for_runtime_class("WidgetrySpecial", "Other", &other), 0);
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, sub);
    EXPECT_EQ(class_of(other), "Other");
    EXPECT_EQ(ZELKTYPE_create_for_runtime_class("WidgetrySpecial", "Other", &again), 0);
    EXPECT_EQ(again, other);
    EXPECT_EQ(ZELKTYPE_ask_type("WidgetrySpecial", &again), 0);
    EXPECT_EQ(again, sub);
    EXPECT_EQ(ZELKTYPE_find_type("WidgetrySpecial", "Other", &again), 0);
    EXPECT_EQ(again, other);
    EXPECT_EQ(ZELKTYPE_find_type("WidgetrySpecial", "Widgetry", &again), 0);
    EXPECT_EQ(again, sub);

    // The same holds beside a type every world has: the templates' "ProcessDefinition".
    tag_t seeded = 0, legacy = 0;
    ASSERT_EQ(ZELKTYPE_ask_type("ProcessDefinition", &seeded), 0);
    ASSERT_EQ(ZELKTYPE_create_for_runtime_class("ProcessDefinition", "EPMTaskDefinition", &legacy), 0);
    EXPECT_NE(legacy, seeded);
    EXPECT_EQ(class_of(legacy), "EPMTaskDefinition");
    EXPECT_EQ(ZELKTYPE_ask_type("ProcessDefinition", &again), 0);
    EXPECT_EQ(again, seeded);
    EXPECT_EQ(ZELKTYPE_find_type("ProcessDefinition", "EPMTaskTemplate", &again), 0);
    EXPECT_EQ(again, seeded);
    EXPECT_EQ(ZELKTYPE_find_type("ProcessDefinition", "EPMTaskDefinition", &again), 0);
    EXPECT_EQ(again, legacy);

    // An in-memory object answers with the type it was given.
    EIMObject object;
    object.setTypeTag(sub);
    tag_t asked = 0;
    ASSERT_EQ(ZELKTYPE_ask_object_type(object.objectTag(), &asked), 0);
    EXPECT_EQ(asked, sub);
}

TEST_F(TypesTest, AnObjectsTypeIsItsObjectTypeElseItsClassType) {
    tag_t typed = gizmo("typed", "EPMDoTask");
    tag_t plain = gizmo("plain");
    tag_t doTask = 0, gizmoType = 0, asked = 0;
    ASSERT_EQ(ZELKTYPE_ask_type("EPMDoTask", &doTask), 0);
    ASSERT_EQ(ZELKTYPE_ask_type("Gizmo", &gizmoType), 0);
    ASSERT_EQ(ZELKTYPE_ask_object_type(typed, &asked), 0);
    EXPECT_EQ(asked, doTask);
    ASSERT_EQ(ZELKTYPE_ask_object_type(plain, &asked), 0);
    EXPECT_EQ(asked, gizmoType);
}

TEST_F(TypesTest, TypesOfAClassAreListedInCreationOrder) {
    int n = 0;
    tag_t* types = nullptr;
    ASSERT_EQ(ZELKTYPE_find_types_for_class("EPMTaskTemplate", &n, &types), 0);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back(name_of(types[i]));
    SM_free(types);
    EXPECT_EQ(names, (std::vector<std::string>{"EPMTaskTemplate", "EPMConditionTaskTemplate", "EPMOrTaskTemplate",
                                                "EPMReviewTaskTemplate", "EPMAcknowledgeTaskTemplate",
                                                "EPMSelectSignoffTaskTemplate", "EPMPerformSignoffTaskTemplate",
                                                "ProcessDefinition"}));
    ASSERT_EQ(ZELKTYPE_find_types_for_class("NoSuchClass", &n, &types), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(types, nullptr);
}

TEST_F(TypesTest, ATypeMadeAfterAMarkpointGoesWithTheRollback) {
    // The names are known before the mark and after the type was made: what was kept of
    // them must follow the rollback.
    tag_t before = 99;
    ASSERT_EQ(ZELKTYPE_ask_type("Fleeting", &before), 0);
    EXPECT_EQ(before, 0u);
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    tag_t type = 0;
    ASSERT_EQ(ZELKTYPE_create_for_runtime_class("Fleeting", "Fleeting", &type), 0);
    tag_t inside = 0;
    ASSERT_EQ(ZELKTYPE_ask_type("Fleeting", &inside), 0);
    EXPECT_EQ(inside, type);
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    tag_t found = 99;
    EXPECT_EQ(ZELKTYPE_ask_type("Fleeting", &found), 0);
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(ZELKTYPE_create_for_runtime_class("Fleeting", "Fleeting", &type), 0) << "the name is free again";
}

TEST_F(TypesTest, RuntimeTypesSurviveAReopenOfAFileWorld) {
    namespace fs = std::filesystem;
    fs::path file = fs::temp_directory_path() / ("wf_types_" + std::to_string(::getpid()) + ".db");
    fs::remove(file);
    fs::remove(file.string() + "-locks");
    ASSERT_EQ(control::open_store(file.c_str()), 0);
    tag_t made = 0, second = 0, found = 0;
    ASSERT_EQ(ZELKTYPE_create_for_runtime_class("Lasting", "Lasting", &made), 0);
    ASSERT_EQ(ZELKTYPE_create_for_runtime_class("Lasting", "Enduring", &second), 0);
    ASSERT_EQ(control::reopen_store(), 0);
    EXPECT_EQ(ZELKTYPE_ask_type("Lasting", &found), 0);
    EXPECT_EQ(found, made) << "the name alone still answers the type made first";
    EXPECT_EQ(ZELKTYPE_find_type("Lasting", "Enduring", &found), 0);
    EXPECT_EQ(found, second);
    int n = 0;
    tag_t* types = nullptr;
    ASSERT_EQ(ZELKTYPE_find_types_for_class("Lasting", &n, &types), 0);
    EXPECT_EQ(n, 1);
    SM_free(types);
    control::close_store();
    fs::remove(file);
    fs::remove(file.string() + "-locks");
}

// A name asked for before another process made a type of it is found afterwards.
TEST_F(TypesTest, ATypeAnotherProcessMadeIsFound) {
    if (const char* store = child_arg("WF_TYPES_STORE")) {
        ASSERT_EQ(control::open_store(store), 0);
        tag_t made = 0;
        ASSERT_EQ(ZELKTYPE_create_for_runtime_class("Elsewhere", "Elsewhere", &made), 0);
        control::close_store();
        return;
    }
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / ("wf_types_other_" + std::to_string(::getpid()) + ".db");
    fs::remove(file);
    fs::remove(file.string() + "-locks");
    ASSERT_EQ(control::open_store(file.c_str()), 0);
    tag_t found = 99;
    ASSERT_EQ(ZELKTYPE_ask_type("Elsewhere", &found), 0);
    EXPECT_EQ(found, 0u);
    ChildProcess other("TypesTest.ATypeAnotherProcessMadeIsFound", {{"WF_TYPES_STORE", file.string()}});
    ASSERT_EQ(other.finish(), 0);
    // Like a loaded object, the lookup follows the store as of the last read it began.
    int n = 0;
    tag_t* listed = nullptr;
    ASSERT_EQ(ZELKTYPE_find_types_for_class("Elsewhere", &n, &listed), 0);
    EXPECT_EQ(n, 1);
    SM_free(listed);
    ASSERT_EQ(ZELKTYPE_ask_type("Elsewhere", &found), 0);
    EXPECT_NE(found, 0u);
    EXPECT_EQ(name_of(found), "Elsewhere");
    control::close_store();
    for (const char* suffix : {"", "-wal", "-shm", "-locks", "-locks-wal", "-locks-shm"}) fs::remove(file.string() + suffix);
}

// After another process changed the types, a type read before is read again; where the
// store cannot read it, the lookup fails with the store's code rather than answer from
// what it read before, and the next lookup reads it again.
TEST_F(TypesTest, ATypeTheStoreCannotReadAgainFailsTheLookup) {
    if (const char* store = child_arg("WF_TYPES_STORE")) {
        ASSERT_EQ(control::open_store(store), 0);
        const char* name = child_arg("WF_TYPES_NAME");
        tag_t made = 0;
        ASSERT_EQ(ZELKTYPE_create_for_runtime_class(name, name, &made), 0);
        control::close_store();
        return;
    }
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / ("wf_types_unread_" + std::to_string(::getpid()) + ".db");
    for (const char* suffix : {"", "-locks"}) fs::remove(file.string() + suffix);
    const auto make_elsewhere = [&](const char* name) {
        ChildProcess other("TypesTest.ATypeTheStoreCannotReadAgainFailsTheLookup",
                           {{"WF_TYPES_STORE", file.string()}, {"WF_TYPES_NAME", name}});
        return other.finish();
    };
    // Made by another process, so that this one holds it read, not locked.
    ASSERT_EQ(make_elsewhere("Mine"), 0);
    ASSERT_EQ(control::open_store(file.c_str()), 0);
    tag_t mine = 0;
    ASSERT_EQ(ZELKTYPE_ask_type("Mine", &mine), 0);
    ASSERT_NE(mine, 0u);
    ASSERT_EQ(make_elsewhere("Elsewhere"), 0);
    // A read begun here shows this process the other's change.
    int n = 0;
    tag_t* listed = nullptr;
    ASSERT_EQ(ZELKTYPE_find_types_for_class("Elsewhere", &n, &listed), 0);
    ASSERT_EQ(n, 1);
    SM_free(listed);
    expect_found_after_a_failed_lookup("refresh", codes::kStoreFailure, "Mine", mine);
    control::close_store();
    for (const char* suffix : {"", "-wal", "-shm", "-locks", "-locks-wal", "-locks-shm"}) fs::remove(file.string() + suffix);
}

// A listing of the stored types that the store fails is not kept as read: the lookup that
// met it fails with the store's code, and the next lookup lists the types again and finds
// the one asked for.
TEST_F(TypesTest, AListingOfTheStoredTypesThatFailsIsReadAgainAtTheNextLookup) {
    tag_t mine = 0;
    ASSERT_EQ(ZELKTYPE_create_for_runtime_class("Mine", "Mine", &mine), 0);
    // Another type made since: the next lookup lists the stored types anew.
    tag_t other = 0;
    ASSERT_EQ(ZELKTYPE_create_for_runtime_class("Other", "Other", &other), 0);
    expect_found_after_a_failed_lookup("read_statement", SQLITE_IOERR, "Mine", mine);
    tag_t found = 0;
    EXPECT_EQ(ZELKTYPE_ask_type("Other", &found), 0);
    EXPECT_EQ(found, other);
}

// A stored type this process has read and no longer holds in memory (unloaded by a
// caller), so that the next question that needs it loads it again.
tag_t read_and_unloaded(const char* name) {
    tag_t type = 0, found = 0;
    EXPECT_EQ(ZELKTYPE_create_for_runtime_class(name, name, &type), 0);
    EXPECT_EQ(ZELKTYPE_ask_type(name, &found), 0);
    EXPECT_EQ(found, type);
    EXPECT_EQ(POM_unload_instances(1, &type), 0);
    return type;
}

// What this session does itself makes it read the stored types again, as another process's
// commit does. A type whose load fails there is the lookup's failure, and the types read
// without it are not kept: the next lookup, the fault gone, finds it.
TEST_F(TypesTest, ATypeThatCannotBeReadWhenThisSessionReadsTheTypesAgainFailsTheLookup) {
    struct Cause {
        const char* what;
        void (*act)();
    };
    const Cause causes[] = {
        {"a type made",
         [] {
             tag_t made = 0;
             ASSERT_EQ(ZELKTYPE_create_for_runtime_class("Other", "Other", &made), 0);
         }},
        {"a mark rolled back that made a type",
         [] {
             int mark = 0;
             ASSERT_EQ(POM_place_markpoint(&mark), 0);
             tag_t made = 0;
             ASSERT_EQ(ZELKTYPE_create_for_runtime_class("Fleeting", "Fleeting", &made), 0);
             bool changed = false;
             ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
         }},
    };
    for (const Cause& cause : causes) {
        SCOPED_TRACE(cause.what);
        SetUp();
        const tag_t mine = read_and_unloaded("Mine");
        cause.act();
        expect_found_after_a_failed_lookup("load", codes::kStoreFailure, "Mine", mine);
    }
}

// What a question about types answered: its code, and the name it gave or the name of the
// type it gave (empty for none).
struct Asked {
    int code = 0;
    std::string answer;
};

std::string type_named(tag_t type) { return type != 0 ? name_of(type) : std::string(); }

Asked asked_name(bool ok, const std::string& name) {
    return Asked{ok ? 0 : ERROR_store_ask_last_ifail(), name};
}

// A creation by the type service itself, which takes the parent as a tag.
Asked created(const char* name, const char* cls, tag_t parent, bool nameShared) {
    tag_t type = 0;
    const bool ok = platform::types::create(name, cls, parent, &type, nameShared).ok();
    return Asked{ok ? 0 : ERROR_store_ask_last_ifail(), type_named(type)};
}

// Wherever a question reads a stored type and the read fails, the answer is the store's
// code: "no such type" (or "name taken") is never stored over the failure, and no type,
// name or default is answered. Asked again, the fault gone, the question answers.
TEST_F(TypesTest, AQuestionWhoseTypeReadFailsAnswersTheStoresCode) {
    struct Tags {
        tag_t mine = 0;       // a stored type read before and no longer in memory
        tag_t gizmoType = 0;  // the type of the class Gizmo, asked for before anything else
        tag_t typed = 0;      // a gizmo whose object type names the stored type
    };
    struct Road {
        const char* what;
        // A stored type named "Gizmo", of a class that lives in memory, stands in for the
        // class's own type (the name answers it, and the class's type is no type).
        bool standIn;
        // A type made after the types were read: the question reads them all again.
        bool typesChanged;
        Asked (*ask)(const Tags&);
        Asked wanted;  // once the read succeeds
    };
    const Road roads[] = {
        {"the type of an object in memory", false, false,
         [](const Tags& t) {
             EIMObject object;
             object.setTypeTag(t.mine);
             tag_t type = 0;
             const int code = ZELKTYPE_ask_object_type(object.objectTag(), &type);
             return Asked{code, type_named(type)};
         },
         {0, "Mine"}},
        {"the type of a stored object that names it", false, false,
         [](const Tags& t) {
             tag_t type = 0;
             const int code = ZELKTYPE_ask_object_type(t.typed, &type);
             return Asked{code, type_named(type)};
         },
         {0, "Mine"}},
        {"the name of a stored type", false, false,
         [](const Tags& t) {
             std::string name;
             return asked_name(ZelkType::askName(t.mine, name).ok(), name);
         },
         {0, "Mine"}},
        {"the name of a class's type", false, true,
         [](const Tags& t) {
             std::string name;
             return asked_name(ZelkType::askName(t.gizmoType, name).ok(), name);
         },
         {0, "Gizmo"}},
        {"the name of a class's type, into a buffer", false, true,
         [](const Tags& t) {
             char name[33] = {};
             return Asked{ZELKTYPE_ask_name(t.gizmoType, name), name};
         },
         {0, "Gizmo"}},
        {"the name of a class's type that another type stands in for", true, true,
         [](const Tags& t) {
             std::string name;
             return asked_name(ZelkType::askName(t.gizmoType, name).ok(), name);
         },
         {codes::kUnknownType, ""}},
        {"the class of a class's type that another type stands in for", true, true,
         [](const Tags& t) {
             char name[33] = {};
             return Asked{ZELKTYPE_ask_class_name(t.gizmoType, name), name};
         },
         {codes::kUnknownType, ""}},
        {"the parent at a creation", false, false,
         [](const Tags&) {
             tag_t type = 0;
             const int code = ZELKTYPE_create("Sub", "Mine", &type);
             return Asked{code, type_named(type)};
         },
         {0, "Sub"}},
        {"the parent at a creation, given by its tag", false, false,
         [](const Tags& t) { return created("Sub", "Mine", t.mine, false); },
         {0, "Sub"}},
        {"the parent at a creation, a class's type", false, true,
         [](const Tags& t) { return created("Sub", "Shadow", t.gizmoType, true); },
         {0, "Sub"}},
        {"the name at a creation", false, true,
         [](const Tags&) { return created("Gizmo", "Gizmo", 0, false); },
         {codes::kTypeNameTaken, ""}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        SetUp();
        Tags tags;
        ASSERT_EQ(ZELKTYPE_ask_type("Gizmo", &tags.gizmoType), 0);
        if (road.standIn) {
            tag_t standIn = 0;
            ASSERT_EQ(ZELKTYPE_create_for_runtime_class("Gizmo", "GizmoShadow", &standIn), 0);
        }
        tags.mine = read_and_unloaded("Mine");
        tags.typed = gizmo("typed", "Mine");
        if (road.typesChanged) {
            tag_t other = 0;
            ASSERT_EQ(ZELKTYPE_create_for_runtime_class("Other", "Other", &other), 0);
        }
        control::reset_errors();
        control::fail_next_calls("load", 1, codes::kStoreFailure);
        const Asked failed = road.ask(tags);
        control::clear_faults();
        EXPECT_EQ(failed.code, codes::kStoreFailure);
        EXPECT_EQ(failed.answer, "");
        const std::vector<int> stored = control::error_codes();
        for (int refusal : {codes::kUnknownType, codes::kTypeNameTaken})
            EXPECT_EQ(std::count(stored.begin(), stored.end(), refusal), 0) << "stored " << refusal;

        control::reset_errors();
        const Asked again = road.ask(tags);
        EXPECT_EQ(again.code, road.wanted.code);
        EXPECT_EQ(again.answer, road.wanted.answer);
    }
}

// ---- client update lists ----

TEST_F(TypesTest, ClientEntriesAreHeldWhileSuspendedAndPublishedAtResume) {
    ASSERT_TRUE(ZELKTYPE_is_client_update_enabled());
    ASSERT_TRUE(ZelkType::addToChangedTagList(101).ok());
    ASSERT_TRUE(ZelkType::suspendClientServerUpdateList(__FILE__, __LINE__));
    EXPECT_FALSE(ZelkType::suspendClientServerUpdateList(__FILE__, __LINE__)) << "already suspended";
    ASSERT_TRUE(ZelkType::addToChangedTagList(102, "object_name").ok());
    ASSERT_TRUE(ZelkType::addToChangedTagList(101).ok());
    ASSERT_TRUE(ZelkType::addToDeletedTagList(103).ok());
    EXPECT_EQ(control::client_changed_tags(), (std::vector<tag_t>{101}));
    EXPECT_TRUE(control::client_deleted_tags().empty());

    ASSERT_TRUE(ZelkType::resumeClientServerUpdateList(__FILE__, __LINE__).ok());
    EXPECT_FALSE(control::client_list_suspended());
    EXPECT_EQ(control::client_changed_tags(), (std::vector<tag_t>{101, 102}));
    auto changes = control::client_changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].property, "object_name");
    EXPECT_EQ(control::client_deleted_tags(), (std::vector<tag_t>{103}));
}

TEST_F(TypesTest, DeletedTagsLeaveTheChangedListHeldOrPublished) {
    ASSERT_TRUE(ZelkType::addToChangedTagList(201).ok());
    ASSERT_TRUE(ZelkType::addToChangedTagList(202).ok());
    ASSERT_TRUE(ZelkType::suspendClientServerUpdateList(__FILE__, __LINE__));
    ASSERT_TRUE(ZelkType::addToChangedTagList(203).ok());
    ASSERT_TRUE(ZelkType::addToDeletedTagList(201).ok());
    ASSERT_TRUE(ZelkType::addToDeletedTagList(203).ok());
    ASSERT_TRUE(ZelkType::removeDeletedFromChangedList().ok());
    ASSERT_TRUE(ZelkType::resumeClientServerUpdateList(__FILE__, __LINE__).ok());
    EXPECT_EQ(control::client_changed_tags(), (std::vector<tag_t>{202}));
    EXPECT_EQ(control::client_deleted_tags(), (std::vector<tag_t>{201, 203}));

    control::set_client_update_enabled(false);
    EXPECT_FALSE(ZELKTYPE_is_client_update_enabled());
}

}  // namespace
