/*
 * Tests properties of a small type called Gizmo through the PROP_, PROPUTILS_ and ZELKTYPE_ calls
 * and the messages these send. An init method, registered once for the process, installs tables of
 * methods on Gizmo and its subtypes, and those methods keep their values in globals that SetUp
 * empties. Tests set and ask values by property tag and compare the answers with what the methods
 * kept or the store holds. The last two tests change the types themselves, by rollback and from a
 * child process, and check that lookups follow. Stored attributes need the object locked before a
 * write, while runtime properties do not.
 */
#include <unistd.h>

#include <cstdarg>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/libattrdesc/prop.h"
#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libattrdesc/proputils.h"
#include "platform/libmodeler/bmf.h"
#include "platform/libmodeler/method.h"
#include "platform/libobjstore/child_process.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/object_services_fixture.h"
#include "platform/libzelkcore/type.h"

namespace codes = platform::codes;
namespace control = platform::control;

namespace {

constexpr int kRefusedLevel = 919191;  // a method's own code, which it does not store

// What the test type's runtime methods keep, and the initialisations seen.
std::map<tag_t, int> g_levels;
// Type name and subtype mark, in the order init_gizmo was called.
std::vector<std::pair<std::string, bool>> g_inits;

// The arguments start with the property tag, followed by those of the message. The tag is read
// just to step over it, because the level is kept per object.
int ask_level(METHOD_message_s* m, va_list args) {
    (void)va_arg(args, tag_t);
    int* out = va_arg(args, int*);
    auto it = g_levels.find(m->object_tag);
    if (it != g_levels.end()) *out = it->second;  // no level yet: the caller's value stays
    return 0;
}

// A negative value is refused before the map is touched, so an earlier level survives. The
// non-zero return becomes the result of PROP_set_value_int: setting -1 gives the caller 919191.
int set_level(METHOD_message_s* m, va_list args) {
    (void)va_arg(args, tag_t);
    int value = va_arg(args, int);
    if (value < 0) return kRefusedLevel;
    g_levels[m->object_tag] = value;
    return 0;
}

// A stored date with a method in front: it reads its own attribute around the method.
int ask_due_next_year(METHOD_message_s*, va_list args) {
    // Here the property tag is needed, to reach the attribute underneath.
    tag_t prop = va_arg(args, tag_t);
    date_s* out = va_arg(args, date_s*);
    date_s stored{};
    // PROP_get_value_date reads the attribute directly. PROP_ask_value_date would send the message
    // that this method answers and so come back here without end. On failure the caller's date is
    // not written.
    if (int rc = PROP_get_value_date(prop, &stored)) return rc;
    // The sum is an int, hence the cast back to short. A stored 2024 is answered as 2025, with the
    // other fields unchanged.
    stored.year = static_cast<short>(stored.year + 1);
    *out = stored;
    return 0;
}

// The row of nulls ends the list, as the table carries no count of its methods.
const PROPUTILS_method_s kLevelMethods[] = {{"PROP_ask_value_int", ask_level, 0},
                                            {"PROP_set_value_int", set_level, 0},
                                            {nullptr, nullptr, 0}};
// There is no entry for PROP_set_value_date, so a write goes straight to the stored attribute and
// just the asking is changed.
const PROPUTILS_method_s kDueMethods[] = {{"PROP_ask_value_date", ask_due_next_year, 0}, {nullptr, nullptr, 0}};
// The runtime row brings a new property with its value type. The attribute row puts methods in
// front of an attribute the type already has.
const PROPUTILS_prop_row_s kGizmoRows[] = {
    {"level", kLevelMethods, PROP_runtime, PROP_int, 1},
    {"due", kDueMethods, PROP_attribute, 0, 0},
};

// Runs once for each type initialised, Gizmo and the types below it alike, with the type's tag as
// first argument.
int init_gizmo(METHOD_message_s*, va_list args) {
    tag_t type = va_arg(args, tag_t);
    std::string name;
    // The status says just that the call failed; the code to return is the latest one on the error
    // stack.
    if (!ZelkType::askName(type, name).ok()) return ERROR_store_ask_last_ifail();
    bool subtype = name != "Gizmo";
    g_inits.emplace_back(name, subtype);
    // The 2 is the number of rows in kGizmoRows and has to grow with it. The subtype mark is what
    // isInherited() reports later on.
    if (int rc = PROPUTILS_register_prop_methods(type, kGizmoRows, 2, subtype)) return rc;
    tag_t extras = 0;
    // No method is registered for this property, so asking for its value gives kNoPropertyMethod.
    // It is added after the rows, which puts it behind "level" in the type's description.
    return ZELKTYPE_add_runtime_property(type, "extras", PROP_string, 0, &extras);
}

// Helpers that return a value check with EXPECT, because ASSERT works just in functions returning
// void.
class PropertiesTest : public ObjectServicesTest {
protected:
    void SetUp() override {
        ObjectServicesTest::SetUp();
        // A method registration outlives the world that the base SetUp renews, and a second one
        // for the same message would be refused with kMethodAlreadyRegistered. Hence one flag for
        // the whole process.
        static bool registered = false;
        if (!registered) {
            int id = 0;
            ASSERT_EQ(METHOD_register_method("Gizmo", METHOD_INIT_PROPS_MESSAGE, init_gizmo, 0, &id), 0);
            // Set after the registration has succeeded; a failed one returns above and is tried
            // again by the next test.
            registered = true;
        }
        // Types belong to the world, so this one is created anew for each test. The third argument
        // names the parent.
        ASSERT_EQ(control::create_type("MiniGizmo", "Gizmo", "Gizmo"), 0);
        // Emptied last, so that whatever the setup recorded does not count in the test.
        g_levels.clear();
        g_inits.clear();
    }

    // A failure is recorded with the property's name and the test goes on with tag 0.
    static tag_t prop(tag_t object, const char* name) {
        tag_t p = 0;
        EXPECT_EQ(PROP_ask_property_by_name(object, name, &p), 0) << name;
        return p;
    }

    // The code of asking the object for the property (0 when it has it).
    static int property_code(tag_t object, const char* name) {
        tag_t p = 0;
        return PROP_ask_property_by_name(object, name, &p);
    }

    // An unknown name is no error here: the call returns 0 and sets the tag to 0. The start value
    // 99 would show a call that left its output alone.
    static tag_t type_named(const char* name) {
        tag_t type = 99;
        EXPECT_EQ(ZELKTYPE_ask_type(name, &type), 0) << name;
        return type;
    }

    // A stored type is renamed or re-parented the way any stored object is changed:
    // locked, set, saved.
    static void rename_type(tag_t type, const char* name) {
        // An ASSERT that fails here leaves the helper, not the test that called it; the test runs
        // on with the failure recorded.
        int attr = 0;
        ASSERT_EQ(POM_attr_id_of_attr("type_name", "ZelkType", &attr), 0);
        ASSERT_EQ(AOM_lock(type), 0);
        ASSERT_EQ(POM_set_attr_string(1, &type, attr, name), 0);
        ASSERT_EQ(POM_save_instances(1, &type, 0), 0);
    }

    // Properties are inherited along parent_type, so moving SubGizmo from MiniGizmo to Gizmo takes
    // "mini_only" away from its objects.
    static void reparent_type(tag_t type, tag_t parent) {
        int attr = 0;
        ASSERT_EQ(POM_attr_id_of_attr("parent_type", "ZelkType", &attr), 0);
        ASSERT_EQ(AOM_lock(type), 0);
        ASSERT_EQ(POM_set_attr_tag(1, &type, attr, parent), 0);
        ASSERT_EQ(POM_save_instances(1, &type, 0), 0);
    }

    // "SubGizmo" below "MiniGizmo", which alone has the property "mini_only", and a gizmo
    // of the subtype: it has the property while its type stays below MiniGizmo.
    static tag_t sub_gizmo(tag_t* sub) {
        tag_t mini = type_named("MiniGizmo"), extra = 0;
        EXPECT_EQ(control::create_type("SubGizmo", "Gizmo", "MiniGizmo", sub), 0);
        // Added to the parent and not to SubGizmo, so the object can have it through inheritance
        // alone.
        EXPECT_EQ(ZELKTYPE_add_runtime_property(mini, "mini_only", PROP_string, 0, &extra), 0);
        const tag_t g = gizmo("g", "SubGizmo");
        // This is more than a check: the process has now looked the property up once, so a later
        // test can tell whether a remembered answer is dropped when the type changes.
        EXPECT_EQ(property_code(g, "mini_only"), 0);
        return g;
    }
};

TEST_F(PropertiesTest, ReadsAndWritesReachTheMethodElseTheStoredAttribute) {
    tag_t g = gizmo("g");
    // Needed for "count" and "due", which are stored; "level" could be set without it.
    ASSERT_EQ(AOM_lock(g), 0);

    // A runtime property: only its methods hold the value.
    ASSERT_EQ(PROP_set_value_int(prop(g, "level"), 7), 0);
    EXPECT_EQ(g_levels[g], 7);
    int level = 0;
    ASSERT_EQ(PROP_ask_value_int(prop(g, "level"), &level), 0);
    EXPECT_EQ(level, 7);

    // A stored attribute without a row: the attribute answers, and the save keeps it.
    ASSERT_EQ(PROP_set_value_int(prop(g, "count"), 5), 0);
    ASSERT_EQ(AOM_save(g), 0);
    // Refreshing between the save and the read keeps the value set in memory from satisfying the
    // check below.
    ASSERT_EQ(AOM_refresh(g, 0), 0);
    int count = 0;
    ASSERT_EQ(PROP_ask_value_int(prop(g, "count"), &count), 0);
    EXPECT_EQ(count, 5);

    // A stored attribute with a method in front: the method answers, the stored value stays.
    ASSERT_EQ(AOM_lock(g), 0);
    // Months count from 0, so this is 2 January 2024.
    ASSERT_EQ(PROP_set_value_date(prop(g, "due"), date_s{2024, 0, 2, 3, 4, 5}), 0);
    date_s due{}, stored{};
    ASSERT_EQ(PROP_ask_value_date(prop(g, "due"), &due), 0);
    ASSERT_EQ(PROP_get_value_date(prop(g, "due"), &stored), 0);
    EXPECT_EQ(due, (date_s{2025, 0, 2, 3, 4, 5}));
    EXPECT_EQ(stored, (date_s{2024, 0, 2, 3, 4, 5}));
    // A call could return 0 and still leave an entry on the error stack; this rules that out.
    EXPECT_EQ(top_code(), 0);
}

TEST_F(PropertiesTest, SubtypesInheritAndEachTypeIsInitialisedOnce) {
    // The subtype is used first on purpose: the record below still has Gizmo first, since a type's
    // parent is initialised before it.
    tag_t mini = gizmo("mini", "MiniGizmo");
    tag_t plain = gizmo("plain");
    ASSERT_EQ(PROP_set_value_int(prop(mini, "level"), 3), 0);
    int level = 0;
    ASSERT_EQ(PROP_ask_value_int(prop(mini, "level"), &level), 0);
    EXPECT_EQ(level, 3);
    (void)prop(plain, "level");
    (void)prop(mini, "extras");

    // The parent type first, then the subtype with the mark; never again in this world.
    EXPECT_EQ(g_inits, (std::vector<std::pair<std::string, bool>>{{"Gizmo", false}, {"MiniGizmo", true}}));
    PropertyDescriptor* d = nullptr;
    ASSERT_TRUE(PropertyDescriptor::askPropertyDescriptor(prop(mini, "level"), &d).ok());
    EXPECT_TRUE(d->isInherited());

    // A fresh world knows nothing of the last one: the types are initialised again there.
    ObjectServicesTest::SetUp();
    // This was the base class's SetUp, which does not empty the record, so it is emptied here.
    // Initialising Gizmo must then add exactly one entry.
    g_inits.clear();
    ASSERT_EQ(control::init_type("Gizmo"), 0);
    EXPECT_EQ(g_inits.size(), 1u);
}

TEST_F(PropertiesTest, FailuresComeBackAsStoredCodes) {
    // Left unlocked, because one case below needs a stored write without the lock.
    tag_t g = gizmo("g");
    // Starts at 99, so the 0 checked below was written by the failing call.
    tag_t p = 99;
    EXPECT_EQ(PROP_ask_property_by_name(g, "no_such_property", &p), codes::kNoSuchProperty);
    EXPECT_EQ(p, 0u);

    struct Case {
        const char* what;
        // The lambdas capture nothing and so convert to plain function pointers; prop() is static
        // and can be called from them.
        int (*call)(tag_t object);
        int code;
    };
    const Case cases[] = {
        {"runtime property without a method",
         [](tag_t o) {
             int n = 0;
             char** v = nullptr;
             return PROP_ask_value_strings(prop(o, "extras"), &n, &v);
         },
         codes::kNoPropertyMethod},
        {"int asked of a text attribute",
         [](tag_t o) {
             int v = 0;
             return PROP_ask_value_int(prop(o, "label"), &v);
         },
         codes::kPropertyValueMismatch},
        {"method's own code",
         [](tag_t o) { return PROP_set_value_int(prop(o, "level"), -1); }, kRefusedLevel},
        {"stored write without the lock",
         [](tag_t o) { return PROP_set_value_int(prop(o, "count"), 1); }, codes::kNotLockedForModify},
        {"not a property",
         [](tag_t o) {
             // An object's own tag is passed where a property's tag belongs.
             tag_t owner = 0;
             return PROP_ask_owning_object(o, &owner);
         },
         codes::kNotAProperty},
    };
    for (const Case& c : cases) {
        // Without this, a code left by the case before could pass for the one expected now.
        ERROR_store_clear();
        EXPECT_EQ(c.call(g), c.code) << c.what;
        EXPECT_EQ(top_code(), c.code) << c.what << ": the code is on the stack";
    }
}

TEST_F(PropertiesTest, AMethodWithoutAnswerLeavesTheCallersValue) {
    tag_t g = gizmo("g");
    // ask_level finds no entry for the object, returns 0 and does not write, so a caller cannot
    // tell a missing level from the code alone and has to preset the variable.
    int level = 42;
    ASSERT_EQ(PROP_ask_value_int(prop(g, "level"), &level), 0);
    EXPECT_EQ(level, 42);
}

TEST_F(PropertiesTest, PropertiesAndObjectsResolveBothWays) {
    tag_t g = gizmo("g");
    tag_t p = prop(g, "level");
    EXPECT_EQ(prop(g, "level"), p) << "one tag per object and property";
    tag_t owner = 0;
    ASSERT_EQ(PROP_ask_owning_object(p, &owner), 0);
    EXPECT_EQ(owner, g);
    EIMObject* viaProperty = nullptr;
    EIMObject* viaTag = nullptr;
    // The call takes both kinds of tag: a property's tag leads to its owning object, an object's
    // tag to the object itself.
    ASSERT_EQ(PROP_ask_object(p, &viaProperty), 0);
    ASSERT_EQ(PROP_ask_object(g, &viaTag), 0);
    EXPECT_NE(viaTag, nullptr);
    EXPECT_EQ(viaProperty, viaTag);
    // Starts as a real pointer, so the null afterwards shows that tag 0 resets the output and
    // counts as success.
    EIMObject* none = viaTag;
    EXPECT_EQ(PROP_ask_object(0, &none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_NE(PROP_ask_object(0x7000FFFFu, &none), 0) << "a tag that names nothing";
}

TEST_F(PropertiesTest, RuntimePropertiesAreDescribedAfterTheStoredOnes) {
    tag_t type = 0;
    ASSERT_EQ(ZELKTYPE_ask_type("Gizmo", &type), 0);
    std::vector<PropertyDescriptor*> all;
    ASSERT_TRUE(ZelkType::describe(type, all).ok());
    std::vector<std::string> names;
    for (auto* d : all) names.emplace_back(d->name());
    // Guards the end() - 2 below, which would step in front of the first element of a shorter
    // list.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "owning_user");
    // "due" is not in this tail although it has a method: it is a stored attribute and keeps its
    // place among those.
    EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()), (std::vector<std::string>{"level", "extras"}));

    // Added again by name: the same property, keeping what was set on it.
    tag_t first = 0, again = 0;
    // init_gizmo has added "extras" already, so even this call finds an existing property and
    // hands back its tag.
    ASSERT_EQ(ZELKTYPE_add_runtime_property(type, "extras", PROP_string, 0, &first), 0);
    PropertyDescriptor* d = nullptr;
    ASSERT_TRUE(PropertyDescriptor::askPropertyDescriptor(first, &d).ok());
    // A runtime property starts out as read-only.
    EXPECT_FALSE(d->isReadWrite());
    // A maximum of -1 turns the single value into a list, which isList() confirms below.
    ASSERT_TRUE(d->setMaxNumElements(-1).ok());
    ASSERT_TRUE(d->setReadWrite().ok());
    ASSERT_TRUE(d->setPseudoFolder(true).ok());
    ASSERT_EQ(ZELKTYPE_add_runtime_property(type, "extras", PROP_string, 0, &again), 0);
    EXPECT_EQ(again, first);
    // The descriptor was taken before the second call, so these flags show that adding the
    // property again did not reset it.
    EXPECT_TRUE(d->isList() && d->isReadWrite() && d->isPseudoFolder());
}

TEST_F(PropertiesTest, ABadRowRegistersNothingOfItsTable) {
    tag_t type = 0;
    ASSERT_EQ(control::create_type("OddGizmo", "Gizmo", "Gizmo", &type), 0);
    const PROPUTILS_prop_row_s rows[] = {
        {"good_one", kLevelMethods, PROP_runtime, PROP_int, 1},
        {"bad_kind", kLevelMethods, 7, PROP_int, 1},
    };
    // The valid row stands before the bad one, so registering row by row would leave "good_one"
    // behind. The lookup at the end shows that it did not.
    EXPECT_EQ(PROPUTILS_register_prop_methods(type, rows, 2, true), codes::kBadPropertyRow);
    const PROPUTILS_prop_row_s missing[] = {{"no_such_attribute", nullptr, PROP_attribute, 0, 0}};
    // A PROP_attribute row cannot create its attribute; the type must already have one of that
    // name.
    EXPECT_EQ(PROPUTILS_register_prop_methods(type, missing, 1, true), codes::kNoAttributeForRow);
    tag_t odd = gizmo("odd", "OddGizmo");
    tag_t p = 0;
    EXPECT_EQ(PROP_ask_property_by_name(odd, "good_one", &p), codes::kNoSuchProperty);
}

TEST_F(PropertiesTest, DisplayValuesFollowTheValueType) {
    // The names matter: a reference is displayed as the name of the object it points to.
    tag_t first = gizmo("first");
    tag_t second = gizmo("second");
    tag_t g = gizmo("g");
    ASSERT_EQ(AOM_lock(g), 0);
    const char* notes[] = {"a", "b"};
    const tag_t parts[] = {first, second};
    ASSERT_EQ(PROP_set_value_string(prop(g, "label"), "abc"), 0);
    ASSERT_EQ(PROP_set_value_int(prop(g, "count"), 3), 0);
    ASSERT_EQ(PROP_set_value_logical(prop(g, "flag"), true), 0);
    ASSERT_EQ(PROP_set_value_strings(prop(g, "notes"), 2, notes), 0);
    ASSERT_EQ(PROP_set_value_tags(prop(g, "parts"), 2, parts), 0);
    ASSERT_EQ(PROP_set_value_date(prop(g, "due"), date_s{2024, 0, 2, 3, 4, 5}), 0);
    struct Case {
        const char* property;
        const char* text;
    };
    // Lists are joined with a comma and no blank, a true logical shows as Y, and a date without a
    // value gives an empty text, not a null pointer.
    const Case cases[] = {
        {"label", "abc"},   {"count", "3"},  {"flag", "Y"}, {"notes", "a,b"}, {"parts", "first,second"},
        {"due", "2025/01/02 03:04:05"},  // through its method
        {"date_released", ""},           // no value
    };
    for (const Case& c : cases) {
        char* text = nullptr;
        ASSERT_EQ(PROP_UIF_ask_value(prop(g, c.property), &text), 0) << c.property;
        EXPECT_STREQ(text, c.text) << c.property;
        // The text is handed over to the caller, who gives it back with SM_free.
        SM_free(text);
    }
    int type = 0;
    ASSERT_EQ(PROP_ask_value_type(prop(g, "parts"), &type), 0);
    // "parts" is a list, but its value type is that of one element.
    EXPECT_EQ(type, PROP_tag);
}

TEST_F(PropertiesTest, TheControlApiSendsPropertyMessages) {
    tag_t g = gizmo("g");
    // The last argument travels on as a variable argument, so its type must match what the method
    // reads: an int for set_level, an int* for ask_level.
    ASSERT_EQ(control::invoke_property_message(g, "level", "PROP_set_value_int", 11), 0);
    int level = 0;
    ASSERT_EQ(control::invoke_property_message(g, "level", "PROP_ask_value_int", &level), 0);
    EXPECT_EQ(level, 11);
    // A message for which the property has no method gives the same code as a property without
    // methods.
    EXPECT_EQ(control::invoke_property_message(g, "level", "PROP_no_such_message", &level), codes::kNoPropertyMethod);
}

// ---- registration ----

TEST_F(PropertiesTest, ASecondRegistrationOfAMessageIs36003) {
    int id = 0;
    // Nothing here creates a type called "Twice": registration goes by name alone. No other test
    // uses the name, since registrations last for the process.
    ASSERT_EQ(METHOD_register_method("Twice", "some_message", ask_level, 0, &id), 0);
    // Another function does not help; type and message together make the key.
    EXPECT_EQ(METHOD_register_method("Twice", "some_message", set_level, 0, &id), codes::kMethodAlreadyRegistered);
    ASSERT_EQ(METHOD_register_prop_method("Twice", "p", "PROP_ask_value_int", ask_level, 0, &id), 0);
    EXPECT_EQ(METHOD_register_prop_method("Twice", "p", "PROP_ask_value_int", ask_level, 0, &id),
              codes::kMethodAlreadyRegistered);
    EXPECT_EQ(top_code(), codes::kMethodAlreadyRegistered);
}

TEST_F(PropertiesTest, MethodMapsInstallTheirEntriesOrNothing) {
    EXPECT_FALSE(BMF_use_methods_in_DB());
    tag_t type = 0, mapped = 0;
    ASSERT_EQ(control::create_type("MappedGizmo", "Gizmo", "Gizmo", &type), 0);
    ASSERT_EQ(ZELKTYPE_add_runtime_property(type, "mapped_level", PROP_int, 0, &mapped), 0);

    // A good entry comes before one with a wrong signature code. The entry with BMF_END_OF_MAP
    // closes the array, as the map carries no length.
    const BMF_PROP_MSG_MAP_ENTRY broken[] = {
        {"", "PROP_ask_value_int", "mapped_level", "", BMF_SIGNATURE_CODE, "", ask_level},
        {"", "PROP_set_value_int", "mapped_level", "", 0x999, "", set_level},
        {"", nullptr, nullptr, "", BMF_END_OF_MAP, "", nullptr},
    };
    const BMF_PROP_MSG_MAP brokenMap{"MappedGizmo", broken};
    EXPECT_EQ(BusinessModelingFramework::addMethodPropMapEntries(&brokenMap), codes::kBadMethodMap);
    tag_t g = gizmo("g", "MappedGizmo");
    int level = 0;
    // The good first entry of the broken map was not installed either.
    EXPECT_EQ(PROP_ask_value_int(prop(g, "mapped_level"), &level), codes::kNoPropertyMethod);

    const BMF_PROP_MSG_MAP_ENTRY entries[] = {
        {"", "PROP_ask_value_int", "mapped_level", "", BMF_SIGNATURE_CODE, "", ask_level},
        {"", "PROP_set_value_int", "mapped_level", "", BMF_SIGNATURE_CODE, "", set_level},
        {"", nullptr, nullptr, "", BMF_END_OF_MAP, "", nullptr},
    };
    const BMF_PROP_MSG_MAP map{"MappedGizmo", entries};
    // These are the same messages for the same property, so an entry left over from the broken map
    // would make this fail as a second registration.
    ASSERT_EQ(BusinessModelingFramework::addMethodPropMapEntries(&map), 0);
    // The two methods keep one level per object whatever the property, so "mapped_level" and
    // "level" of the same object would share their value.
    ASSERT_EQ(PROP_set_value_int(prop(g, "mapped_level"), 4), 0);
    ASSERT_EQ(PROP_ask_value_int(prop(g, "mapped_level"), &level), 0);
    EXPECT_EQ(level, 4);
    auto recorded = control::method_map_entries();
    // Neither the entries of the broken map nor the closing entry are recorded.
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].className, "MappedGizmo");
    EXPECT_EQ(recorded[1].message, "PROP_set_value_int");
    EXPECT_EQ(recorded[1].property, "mapped_level");
}

// The lookups read the types afresh after a rollback that took back a change they saw.
TEST_F(PropertiesTest, ATypeChangeRolledBackLeavesTheLookupsAsBeforeIt) {
    tag_t sub = 0;
    const tag_t g = sub_gizmo(&sub);
    int mark = 0;
    // The types built by sub_gizmo come before this mark and survive the rollback; the new parent
    // and the new name come after it.
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    reparent_type(sub, type_named("Gizmo"));
    // This and the lookups by name below make the process see the changed types, so that the
    // rollback has remembered answers to undo.
    EXPECT_EQ(property_code(g, "mini_only"), codes::kNoSuchProperty);
    rename_type(sub, "Renamed");
    EXPECT_EQ(type_named("Renamed"), sub);
    EXPECT_EQ(type_named("SubGizmo"), 0u);
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);

    EXPECT_EQ(type_named("SubGizmo"), sub);
    EXPECT_EQ(type_named("Renamed"), 0u);
    EXPECT_EQ(property_code(g, "mini_only"), 0);
}

// Types another process re-parented, renamed or deleted after this one looked them up.
TEST_F(PropertiesTest, ATypeChangeAnotherProcessCommittedShowsAtTheNextLookup) {
    // The body runs in two processes. The child started below finds this argument, makes its
    // changes to the store and returns; the parent has no such argument and goes on.
    if (const char* store = child_arg("WF_PROPS_STORE")) {
        ASSERT_EQ(control::open_store(store), 0);
        reparent_type(type_named("SubGizmo"), type_named("Gizmo"));
        rename_type(type_named("Other"), "Moved");
        ASSERT_EQ(AOM_delete(type_named("Doomed")), 0);
        control::close_store();
        return;
    }
    namespace fs = std::filesystem;
    // The process id keeps runs side by side apart. The child has another id, so it is given the
    // path instead of building it.
    const fs::path file = fs::temp_directory_path() / ("wf_props_other_" + std::to_string(::getpid()) + ".db");
    const auto remove_store = [&] {
        // The store keeps files next to its main one, and one left behind would not belong to a
        // new store. Removing a file that is not there is no error.
        for (const char* suffix : {"", "-wal", "-shm", "-locks", "-locks-wal", "-locks-shm"})
            fs::remove(file.string() + suffix);
    };
    // Clears what an earlier run with the same process id may have left.
    remove_store();
    ASSERT_EQ(control::open_store(file.c_str()), 0);
    // The new store does not have the types that SetUp made, so they are created again.
    define_gizmo();
    tag_t sub = 0, other = 0, doomed = 0;
    ASSERT_EQ(control::create_type("MiniGizmo", "Gizmo", "Gizmo"), 0);
    ASSERT_EQ(control::create_type("Other", "Gizmo", "Gizmo", &other), 0);
    ASSERT_EQ(control::create_type("Doomed", "Gizmo", "Gizmo", &doomed), 0);
    const tag_t g = sub_gizmo(&sub);
    // Looked up before the child runs, so that this process holds answers that are about to become
    // outdated.
    EXPECT_EQ(type_named("Other"), other);
    EXPECT_EQ(type_named("Doomed"), doomed);

    // The child is started by the full name of this test, which must be changed together with the
    // name in TEST_F.
    ChildProcess child("PropertiesTest.ATypeChangeAnotherProcessCommittedShowsAtTheNextLookup",
                       {{"WF_PROPS_STORE", file.string()}});
    // The child has to be done before the lookups below; its exit code is 0 just when its own
    // checks held.
    ASSERT_EQ(child.finish(), 0);
    // Read as an exported call reads: in a transaction begun after the commit.
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    EXPECT_EQ(property_code(g, "mini_only"), codes::kNoSuchProperty);
    // A rename leaves the tag as it was: the new name leads to the tag created as "Other".
    EXPECT_EQ(type_named("Moved"), other);
    EXPECT_EQ(type_named("Other"), 0u);
    EXPECT_EQ(type_named("Doomed"), 0u);
    EXPECT_EQ(POM_forget_markpoint(mark), 0);
    // The store is closed before its files are removed.
    control::close_store();
    remove_store();
}

}  // namespace
