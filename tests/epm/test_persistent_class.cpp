// The persistent-class pattern, on small classes declared here: a widget with a text,
// an integer and a tag list, and a sub-widget that adds a flag and inherits the widget's
// save, refresh and destroy.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "epm/include/epm_persistent_class.hxx"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "reader_session.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

// Class registration is once per process, so each test of it takes a class of its own.
enum WidgetClass { kWidget, kProbeTwice, kProbeUndeclared, kProbeRegistered, kProbeMaps };
// WidgetClass indexes this array, so names and enumerators must stay in the same order:
// kWidgetNames[kProbeMaps] has to be "PcProbeMaps".
constexpr const char* kWidgetNames[] = {"PcWidget", "PcProbeTwice", "PcProbeUndeclared", "PcProbeRegistered",
                                        "PcProbeMaps"};

// Each N is a separate class with its own static members, so the initPropsRuns counted for one
// probe is untouched by the registration of another.
template <int N>
class Widget : public EPMPersistentClass<Widget<N>> {
    using Pattern = EPMPersistentClass<Widget<N>>;
    // The constructor, the tables and registerMoreProperties are not public, so the base template
    // reaches them through this friendship.
    friend Pattern;

public:
    static constexpr const char* kClassName = kWidgetNames[N];
    static constexpr const char* kSourceUnit = "test_persistent_class";

    // createWith runs the lambda on the new object and takes its status as the verdict on the
    // creation. When it fails, the caller gets NOT_OK and a null pointer, as
    // FailedCreationLeavesNothingBehind checks.
    [[nodiscard]] static status_t createInstance(const char* title, Widget** out) {
        return Pattern::createWith(out, [&](Widget& widget) { return widget.initialize(title); });
    }
    [[nodiscard]] static status_t loadWidget(tag_t tag, Widget*& out) { return Pattern::loadByTag(tag, out); }

    // The assignment is passed as a callable because setAttribute puts the locking and saving
    // around it. For a caller who already holds the lock the change stays in memory, unsaved;
    // otherwise it is saved and the object unlocked again.
    [[nodiscard]] status_t setTitle(const char* title) {
        return this->setAttribute([&] { return title_.assign(title); });
    }
    // Differs from setTitle when the caller holds the lock: the change is saved at once and the
    // lock kept. A new object is not saved by it.
    [[nodiscard]] status_t setTitleAsTemplate(const char* title) {
        return this->setTemplateAttribute([&] { return title_.assign(title); });
    }
    // Neither duplicates nor a null tag are filtered here; RuntimePropertyFindsItsObject appends 0
    // and expects it to be counted.
    [[nodiscard]] status_t addMember(tag_t member) {
        return this->setAttribute([&] { return members_.append(member); });
    }
    std::string title() const {
        std::string value;
        (void)title_.getValue(value);
        return value;
    }

    // Transient: a parent told of this widget's changes, and the root its refresh locks.
    tag_t parent = 0;

    // What the test observes of the pattern's calls into the class.
    static inline int initPropsRuns = 0;
    // Stays 0 when creation fails before initialize is reached, which tells the failure test
    // whether there is an object to look up afterwards.
    static inline tag_t lastInitialized = 0;
    // Sampled inside initialize because the suspension is over again by the time createInstance
    // returns.
    static inline bool suspendedDuringInit = false;

protected:
    // A constructor has no status to hand back, so the result of the binding is dropped.
    // Protected, not private, so that SubWidget can be built on top of it.
    Widget() { (void)this->bindPomDefinition(); }

    // Appends the tag as it stands, which is 0 for a widget whose parent was not set.
    void changeNoticeParents(TagList& parents) const { parents.append(parent); }
    tag_t refreshRoot() const { return parent; }

private:
    // A title "throw" stands for a lower layer that raises without storing anything.
    status_t initialize(const char* title) {
        // Recorded before the first step that can fail, so the tag is known even when the title is
        // refused or the exception is raised.
        lastInitialized = this->tag();
        suspendedDuringInit = control::client_list_suspended();
        // The exception must not leave createInstance: the caller is to see NOT_OK, with
        // EPM_internal_error in the error store.
        if (std::string(title) == "throw") throw Halvet::Error::Exception(0, "lower layer gave up");
        return title_.assign(title);
    }

    // Adds no properties and only counts. The count rises once per type initialised, so a class
    // type and one subtype give 2.
    static status_t registerMoreProperties(tag_t /*type*/, bool /*ownType*/) {
        ++initPropsRuns;
        return status_t::OK;
    }

    // Variadic arguments are read by position: the tag comes first and is skipped, since the
    // object is found from the message, and the second is where the answer goes. The types named
    // in va_arg must match what the sender passes.
    static int askMemberCount(METHOD_message_s* message, va_list arguments) {
        (void)va_arg(arguments, tag_t);
        int* value = va_arg(arguments, int*);
        Widget* widget = nullptr;
        // Opened before the lookup, so that a failure of objectOfMessage falls inside the scope
        // whose code is returned. The handler answers with an int code, not a status_t.
        const EPMFailureScope scope;
        if (!Pattern::objectOfMessage(message, widget).ok()) return scope.failureCode();
        *value = widget->members_.size();
        return 0;
    }

    // The length must agree with the 32 given to definePOMString in declare_widget_class; a longer
    // title is refused with kStringTooLong.
    POMString title_{32};
    // Bound to its stored attribute but not the source of the member_count property, which
    // askMemberCount takes from the size of members_.
    POMInteger count_;
    POMTagList members_;

    // Pairs each stored attribute name with the member that holds it. The names must match those
    // defined in declare_widget_class, so a new member needs a row here and a definition there.
    static constexpr EPMAttributeBinding<Widget> kAttributes[] = {
        {"title", &EPM_holder<&Widget::title_>},
        {"count", &EPM_holder<&Widget::count_>},
        {"members", &EPM_holder<&Widget::members_>},
    };
    // The all-null row ends the list; the property row that points to it carries no method list
    // length of its own.
    static constexpr PROPUTILS_method_s kMemberCountMethods[] = {{"PROP_ask_value_int", &askMemberCount, nullptr},
                                                                 {nullptr, nullptr, nullptr}};
    // "title" is a stored attribute and needs no method, hence the null. "member_count" has no
    // attribute behind it, so its value comes from the handler.
    static constexpr PROPUTILS_prop_row_s kPropertyRows[] = {
        {"title", nullptr, 0, 0, 0},
        {"member_count", kMemberCountMethods, 5, 5, 1},
    };
    // Names the same handler again, by message and property, for the method map that
    // MethodMapsAreHandedOverOnce reads. It has to stay in step with kMemberCountMethods.
    static constexpr EPMPropMethodEntry kPropMethodEntries[] = {{"PROP_ask_value_int", "member_count", &askMemberCount}};
};

using PlainWidget = Widget<kWidget>;

// The second template argument makes PlainWidget the parent, so title, count and members come with
// it and only the flag is declared here.
class SubWidget : public EPMPersistentClass<SubWidget, PlainWidget> {
    using Pattern = EPMPersistentClass<SubWidget, PlainWidget>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "PcSubWidget";
    static constexpr const char* kSourceUnit = "test_persistent_class";
    // Makes save, refresh and destroy those of the parent. The journal shows it: saving a
    // sub-widget is recorded as "PcWidget::save".
    static constexpr bool kInheritsLifecycle = true;

    // Only the flag is set. Widget::initialize is not on this path, so the title is left
    // unassigned and lastInitialized does not change.
    [[nodiscard]] static status_t createInstance(SubWidget** out) {
        return Pattern::createWith(out, [](SubWidget& widget) { return widget.flag_.assign(true); });
    }

private:
    // Runs after the parent's constructor, which has bound the widget's attributes by then; this
    // call adds the sub-widget's own.
    SubWidget() { (void)bindPomDefinition(); }

    POMLogical flag_;
    static constexpr EPMAttributeBinding<SubWidget> kAttributes[] = {{"flag", &EPM_holder<&SubWidget::flag_>}};
};

// Defines the stored class with the three attributes that Widget binds, and must run before
// initializeClass, which otherwise gives kClassCannotInit. Null means the class itself could not
// be defined; the results of the attribute definitions and of the save are not reported.
POMClass* declare_widget_class(const char* name) {
    POMClass* cls = definePOMClass(name, "POM_object", 0, "VELORATEV200");
    if (cls == nullptr) return nullptr;
    (void)definePOMString("title", cls, 32, 0);
    (void)definePOMInteger("count", cls, 0);
    (void)definePOMTagList("members", cls, POM_untyped_reference, 0, 0);
    (void)savePOMClass(cls);
    return cls;
}

// The status of the lookup is dropped, so callers see only the tag, which starts at 0.
tag_t type_named(const char* name) {
    tag_t type = 0;
    (void)ZelkType::findType(name, nullptr, &type);
    return type;
}

// Null stands both for a type that cannot be described and for one without the property, so
// callers check the pointer before using it. The vector holds plain pointers; its end does not
// delete the descriptor returned.
PropertyDescriptor* descriptor_of(tag_t type, const char* property) {
    std::vector<PropertyDescriptor*> descriptors;
    if (!ZelkType::describe(type, descriptors).ok()) return nullptr;
    for (PropertyDescriptor* d : descriptors)
        if (std::string(d->name()) == property) return d;
    return nullptr;
}

bool contains(const std::vector<tag_t>& tags, tag_t tag) { return std::find(tags.begin(), tags.end(), tag) != tags.end(); }

class PersistentClassTest : public ::testing::Test {
protected:
    // Runs before every test although C++ class registration is once per process, so
    // initializeClass must also return 0 when called again after the world was reset and the
    // stored classes were declared anew.
    void SetUp() override {
        control::reset_world();
        ASSERT_NE(declare_widget_class("PcWidget"), nullptr);
        // Names PcWidget as its parent, so that class has to be defined first.
        POMClass* sub = definePOMClass("PcSubWidget", "PcWidget", 0, "VELORATEV200");
        ASSERT_NE(sub, nullptr);
        ASSERT_NE(definePOMLogical("flag", sub, 0), nullptr);
        ASSERT_TRUE(savePOMClass(sub).ok());
        ASSERT_EQ(PlainWidget::initializeClass(), 0);
        ASSERT_EQ(SubWidget::initializeClass(), 0);
    }

    // A stored, unlocked widget.
    PlainWidget* storedWidget(const char* title) {
        // A new widget comes back locked and unsaved, hence save first and unlock after. The
        // checks are EXPECT because ASSERT cannot be used in a function that returns a value; the
        // null return lets the calling test stop.
        PlainWidget* widget = nullptr;
        EXPECT_TRUE(PlainWidget::createInstance(title, &widget).ok());
        if (widget == nullptr) return nullptr;
        EXPECT_TRUE(widget->save().ok());
        EXPECT_TRUE(widget->unlock().ok());
        return widget;
    }

    // The title as stored, read by another login session.
    static std::string storedTitle(tag_t tag) {
        // Read in the test's own session, the title would come from the object in memory and an
        // unsaved change would pass for a stored one. The "<unreadable>" text equals none of the
        // expected titles, so a failed load shows up as a mismatch.
        return epm_test::as_reader([&] {
            PlainWidget* widget = nullptr;
            return PlainWidget::loadWidget(tag, widget).ok() ? std::string(widget->title()) : std::string("<unreadable>");
        });
    }
};

// ---- class registration ----

TEST_F(PersistentClassTest, InitializeClassTwiceRegistersOnce) {
    ASSERT_NE(declare_widget_class(kWidgetNames[kProbeTwice]), nullptr);
    EXPECT_EQ(Widget<kProbeTwice>::initializeClass(), 0);
    EXPECT_EQ(Widget<kProbeTwice>::initializeClass(), 0);
    EXPECT_TRUE(control::error_codes().empty());

    // The registered initialiser gives the class's type its property table.
    ASSERT_EQ(control::init_type(kWidgetNames[kProbeTwice]), 0);
    // Two calls of initializeClass and one init_type must give a single run of the initialiser.
    EXPECT_EQ(Widget<kProbeTwice>::initPropsRuns, 1);
    EXPECT_NE(descriptor_of(type_named(kWidgetNames[kProbeTwice]), "member_count"), nullptr);
}

TEST_F(PersistentClassTest, UndeclaredClassGives26003AndALaterCallCompletes) {
    using Probe = Widget<kProbeUndeclared>;
    EXPECT_EQ(Probe::initializeClass(), codes::kClassCannotInit);
    // The code has to be both returned and left on the error store.
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kClassCannotInit);

    // The factory was registered by the failed call; that must not pass a class without
    // its definition off as ready.
    control::reset_errors();
    // Supplies what the first call lacked. Creating a widget and reading its title back then shows
    // that the second call really completed the class, not merely returned 0.
    ASSERT_NE(declare_widget_class(kWidgetNames[kProbeUndeclared]), nullptr);
    EXPECT_EQ(Probe::initializeClass(), 0);
    Probe* widget = nullptr;
    EXPECT_TRUE(Probe::createInstance("usable", &widget).ok());
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->title(), "usable");
}

// Only its address matters: it occupies the initialiser slot of a class in one test and probes
// whether the slot is free in another.
int unrelated_initialiser(METHOD_message_s*, va_list) { return 0; }

TEST_F(PersistentClassTest, InitialiserRegisteredBefore) {
    const char* name = kWidgetNames[kProbeRegistered];
    ASSERT_NE(declare_widget_class(name), nullptr);
    int id = 0;
    ASSERT_EQ(METHOD_register_method(name, METHOD_INIT_PROPS_MESSAGE, &unrelated_initialiser, nullptr, &id), 0);
    // An entry that belongs to the caller, stored before the call, shows whether initializeClass
    // removes more from the error store than its own entries.
    constexpr int kCallersOwn = 4242;
    (void)ERROR_store(ERROR_SEVERITY_WARNING, kCallersOwn);

    const int result = Widget<kProbeRegistered>::initializeClass();
#if WF_RELEASE9
    EXPECT_EQ(result, codes::kMethodAlreadyRegistered);
    EXPECT_EQ(control::error_codes(), (std::vector<int>{kCallersOwn, codes::kMethodAlreadyRegistered}));
#else
    // Counts as success; the caller's own entries stay.
    EXPECT_EQ(result, 0);
    // The clash with the earlier initialiser must leave no entry of its own, while 4242 has to
    // survive.
    EXPECT_EQ(control::error_codes(), std::vector<int>{kCallersOwn});
#endif
}

#if !WF_RELEASE9
TEST_F(PersistentClassTest, MethodMapsAreHandedOverOnce) {
    using Probe = Widget<kProbeMaps>;
    const char* name = kWidgetNames[kProbeMaps];
    ASSERT_NE(declare_widget_class(name), nullptr);
    // Switched on before the first initializeClass, so that the whole registration of this class
    // runs with it.
    control::set_methods_in_db(true);

    EXPECT_EQ(Probe::initializeClass(), 0);
    EXPECT_EQ(Probe::initializeClass(), 0);
    // initProps runs for the type and again for a subtype.
    ASSERT_EQ(control::init_type(name), 0);
    ASSERT_EQ(control::create_type("PcProbeMapsKind", name, nullptr), 0);
    ASSERT_EQ(control::init_type("PcProbeMapsKind"), 0);
    // One run for the class's own type and one for the subtype. The property map is nevertheless
    // expected to hold a single entry below, so a second run must not hand it over again.
    EXPECT_EQ(Probe::initPropsRuns, 2);

    std::vector<control::MethodMapEntry> method, property;
    for (const auto& entry : control::method_map_entries()) {
        // Entries of other classes are skipped. Among the rest, the initialiser's entry is the one
        // with an empty property name.
        if (entry.className != name) continue;
        (entry.property.empty() ? method : property).push_back(entry);
    }
    ASSERT_EQ(method.size(), 1u);
    EXPECT_EQ(method[0].message, METHOD_INIT_PROPS_MESSAGE);
    EXPECT_EQ(method[0].label, "PcProbeMaps::initProps");
    ASSERT_EQ(property.size(), 1u);
    EXPECT_EQ(property[0].message, "PROP_ask_value_int");
    EXPECT_EQ(property[0].property, "member_count");
    EXPECT_TRUE(*Probe::IsTypePropMessageMapInitialized());
}
#endif

TEST_F(PersistentClassTest, SubtypeRowsCarryTheSubtypeMark) {
    tag_t kind = 0;
    // The subtype is made from the same class, so both types carry a "title" row and differ only
    // in the inherited mark.
    ASSERT_EQ(control::create_type("PcWidgetKind", "PcWidget", nullptr, &kind), 0);
    PropertyDescriptor* own = descriptor_of(type_named("PcWidget"), "title");
    PropertyDescriptor* sub = descriptor_of(kind, "title");
    ASSERT_NE(own, nullptr);
    ASSERT_NE(sub, nullptr);
    EXPECT_FALSE(own->isInherited());
#if WF_RELEASE9
    EXPECT_FALSE(sub->isInherited());  // the earlier release registers without the mark
#else
    EXPECT_TRUE(sub->isInherited());
#endif
}

TEST_F(PersistentClassTest, RuntimePropertyFindsItsObject) {
    PlainWidget* widget = storedWidget("counted");
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->addMember(widget->tag()).ok());
    ASSERT_TRUE(widget->addMember(0).ok());
    // Starts at -1 so that a handler that returns 0 without writing its answer is noticed. The two
    // members are the widget's own tag and 0, giving 2.
    int count = -1;
    ASSERT_EQ(control::invoke_property_message(widget->tag(), "member_count", "PROP_ask_value_int", &count), 0);
    EXPECT_EQ(count, 2);
}

// A class without a property table registers only its factory and stored definition.
class PlainRecord : public EPMPersistentClass<PlainRecord> {
    friend EPMPersistentClass<PlainRecord>;

public:
    static constexpr const char* kClassName = "PcPlainRecord";
    static constexpr const char* kSourceUnit = "test_persistent_class";

    [[nodiscard]] static status_t createInstance(PlainRecord** out) {
        // There is nothing to initialise, so the step just reports success.
        return createWith(out, [](PlainRecord&) { return status_t::OK; });
    }

private:
    PlainRecord() { (void)bindPomDefinition(); }
};

TEST_F(PersistentClassTest, ClassWithoutPropertyTableRegistersNoInitialiser) {
    ASSERT_NE(declare_widget_class("PcPlainRecord"), nullptr);
    EXPECT_EQ(PlainRecord::initializeClass(), 0);
    PlainRecord* record = nullptr;
    EXPECT_TRUE(PlainRecord::createInstance(&record).ok());
    int id = 0;
    // Succeeds only if the slot is still free, which shows that initializeClass registered no
    // initialiser for this class.
    EXPECT_EQ(METHOD_register_method("PcPlainRecord", METHOD_INIT_PROPS_MESSAGE, &unrelated_initialiser, nullptr, &id), 0);
}

// ---- identity ----

TEST_F(PersistentClassTest, IdentityFollowsTheClassChain) {
    SubWidget* sub = nullptr;
    ASSERT_TRUE(SubWidget::createInstance(&sub).ok());
    PlainWidget* plain = nullptr;
    ASSERT_TRUE(PlainWidget::createInstance("plain", &plain).ok());

    EXPECT_STREQ(sub->className(), "PcSubWidget");
    EXPECT_STREQ(SubWidget::pomClassName(), "PcSubWidget");
    // A class is identified by the address of its static object_class_id, not by a value stored
    // there, so the pointers are compared.
    EXPECT_EQ(sub->classId(), &SubWidget::object_class_id);
    struct Case {
        const POMObject* object;
        const int* id;
        const char* name;
        bool expected;
    };
    // The answer is yes for the class itself and for its ancestors up to POMObject, never for a
    // descendant. Names are compared with regard to case, so "pcwidget" is refused, and a null
    // name gives false.
    const Case cases[] = {
        {sub, &SubWidget::object_class_id, nullptr, true},
        {sub, &PlainWidget::object_class_id, nullptr, true},
        {sub, &POMObject::object_class_id, nullptr, true},
        {plain, &SubWidget::object_class_id, nullptr, false},
        {sub, nullptr, "PcSubWidget", true},
        {sub, nullptr, "PcWidget", true},
        {plain, nullptr, "PcSubWidget", false},
        {plain, nullptr, "pcwidget", false},
        {plain, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        // A null id selects the overload that takes a name, so the last case, with both null, asks
        // by a null name.
        const bool answer = c.id != nullptr ? c.object->areYouA(c.id) : c.object->areYouA(c.name);
        EXPECT_EQ(answer, c.expected) << c.object->className() << " asked " << (c.name ? c.name : "by id");
    }
}

// ---- creation and loading ----

TEST_F(PersistentClassTest, CreationRunsInitializeUnderTheClientUpdateGuard) {
    PlainWidget* widget = nullptr;
    ASSERT_TRUE(PlainWidget::createInstance("first", &widget).ok());
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(PlainWidget::suspendedDuringInit);
    EXPECT_FALSE(control::client_list_suspended());
    POMObject* cached = nullptr;
    // Looking the tag up must give the very object that was created, not a second one for the same
    // instance.
    ASSERT_TRUE(Tag(widget->tag()).object(&cached).ok());
    EXPECT_EQ(cached, widget);
    EXPECT_TRUE(widget->isNew());
}

TEST_F(PersistentClassTest, FailedCreationLeavesNothingBehind) {
    struct Case {
        const char* name;
        const char* title;
        bool failCreate;
        int expectedCode;
    };
    // The cases fail at three successive points: before an object exists, by a status returned
    // from initialize, and by an exception raised in it.
    const Case cases[] = {
        {"create refused", "any", true, codes::kStoreFailure},
        {"initialize failed", "a title far longer than the thirty-two characters allowed", false,
         codes::kStringTooLong},
        {"initialize raised", "throw", false, EPM_internal_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_errors();
        // Cleared for each case, or a tag left by an earlier one would be checked in place of this
        // one's.
        PlainWidget::lastInitialized = 0;
        if (c.failCreate) control::fail_next_calls("create", 1, codes::kStoreFailure);
        // A non-null value that is never dereferenced; it shows that a failed creation sets the
        // caller's pointer to null.
        PlainWidget* widget = reinterpret_cast<PlainWidget*>(0x1);
        EXPECT_EQ(PlainWidget::createInstance(c.title, &widget), status_t::NOT_OK);
        EXPECT_EQ(widget, nullptr);
        EXPECT_EQ(ERROR_store_ask_last_ifail(), c.expectedCode);
        EXPECT_FALSE(control::client_list_suspended());
        // Remains 0 when the create call was refused, as initialize never ran. In the other cases
        // the tag must have become invalid and hold no lock.
        if (PlainWidget::lastInitialized != 0) {
            EXPECT_NE(Tag(PlainWidget::lastInitialized).isValid("PcWidget"), 0);
            // Starts at 1, so the check passes only if the enquiry itself writes 0.
            int locked = 1;
            (void)POM_ask_instance_lock(PlainWidget::lastInitialized, &locked);
            EXPECT_EQ(locked, 0);
        }
    }
}

TEST_F(PersistentClassTest, LoaderChecksTheClass) {
    PlainWidget* widget = storedWidget("loaded");
    ASSERT_NE(widget, nullptr);
    const tag_t widgetTag = widget->tag();
    // Unloaded so that the loader has to bring the widget back from the store. The tag was copied
    // beforehand because the old pointer is not to be used after this.
    ASSERT_TRUE(Tag(widgetTag).unload().ok());
    // Has the same attributes as PcWidget but is not derived from it, so only the class can make
    // the loader refuse its instance.
    ASSERT_NE(declare_widget_class("PcOther"), nullptr);
    int otherClass = 0;
    tag_t other = 0;
    ASSERT_EQ(POM_class_id_of_class("PcOther", &otherClass), 0);
    ASSERT_EQ(POM_create_instance(otherClass, &other), 0);
    ASSERT_EQ(POM_save_instances(1, &other, 0), 0);

    PlainWidget* loaded = nullptr;
    ASSERT_TRUE(PlainWidget::loadWidget(widgetTag, loaded).ok());
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->isLoaded());
    EXPECT_EQ(loaded->title(), "loaded");

    for (const tag_t bad : {other, tag_t{0}}) {
        PlainWidget* none = reinterpret_cast<PlainWidget*>(0x1);
        EXPECT_EQ(PlainWidget::loadWidget(bad, none), status_t::NOT_OK);
        EXPECT_EQ(none, nullptr);
        EXPECT_NE(ERROR_store_ask_last_ifail(), 0);
    }
}

// ---- the setter sequences ----

TEST_F(PersistentClassTest, SetterSequences) {
    enum Form { kStandard, kTemplate };
    struct Case {
        const char* name;
        Form form;
        bool callerLocks;
        bool failSave;
        bool ok;
        bool lockedAfter;
        bool unsavedAfter;
        const char* inMemory;
        const char* stored;
    };
    // The two forms part where the caller holds the lock: the standard one leaves "new" in memory
    // and "old" in the store, the template one has "new" in both. When the save fails, both go
    // back to "old" and end unlocked.
    const Case cases[] = {
        {"caller-locked: changed only", kStandard, true, false, true, true, true, "new", "old"},
        {"unlocked: saved and unlocked", kStandard, false, false, true, false, false, "new", "new"},
        {"save fails: change dropped, unlocked", kStandard, false, true, false, false, false, "old", "old"},
        {"template, caller-locked: saved, still locked", kTemplate, true, false, true, true, false, "new", "new"},
        {"template, unlocked: saved and unlocked", kTemplate, false, false, true, false, false, "new", "new"},
        {"template, save fails: change dropped, unlocked", kTemplate, false, true, false, false, false, "old", "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_errors();
        PlainWidget* widget = storedWidget("old");
        ASSERT_NE(widget, nullptr);
        if (c.callerLocks) {
            ASSERT_TRUE(widget->lock(0).ok());
        }
        // Armed only after storedWidget has done its own save, so the single failure meets the
        // save made by the setter.
        if (c.failSave) control::fail_next_calls("save", 1, codes::kStoreFailure);

        const status_t result = c.form == kStandard ? widget->setTitle("new") : widget->setTitleAsTemplate("new");

        EXPECT_EQ(result.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kStoreFailure);
        }
        EXPECT_EQ(widget->isLocked(), c.lockedAfter);
        bool modified = false;
        ASSERT_TRUE(widget->isModified(modified).ok());
        EXPECT_EQ(modified, c.unsavedAfter);
        EXPECT_EQ(widget->title(), c.inMemory);
        // The caller's unsaved change goes before another session reads the store.
        if (c.callerLocks) {
            // Drops the lock along with any unsaved change. In the first case memory held "new"
            // just before, and the store must still give "old".
            ASSERT_TRUE(widget->refresh(0).ok());
        }
        EXPECT_EQ(storedTitle(widget->tag()), c.stored);
        // A fault that was armed but not met must not reach the next case.
        control::clear_faults();
    }
}

TEST_F(PersistentClassTest, TemplateSetterOnANewObjectDoesNotSave) {
    PlainWidget* widget = nullptr;
    ASSERT_TRUE(PlainWidget::createInstance("draft", &widget).ok());
    control::fail_next_calls("save", 1, codes::kStoreFailure);  // any save would fail
    EXPECT_TRUE(widget->setTitleAsTemplate("still a draft").ok());
    // Still new and still locked: the setter neither wrote the object nor gave up the lock held
    // since its creation.
    EXPECT_TRUE(widget->isNew());
    EXPECT_TRUE(widget->isLocked());
}

// ---- save, refresh, destroy ----

TEST_F(PersistentClassTest, SaveOfAnUnlockedObjectWritesNothing) {
    PlainWidget* widget = storedWidget("calm");
    ASSERT_NE(widget, nullptr);
    control::fail_next_calls("save", 1, codes::kStoreFailure);

    EXPECT_TRUE(widget->save().ok());
    EXPECT_TRUE(control::error_codes().empty());

    // The armed failure was not used up: the next real write meets it.
    ASSERT_TRUE(widget->lock(0).ok());
    // Now that the object is locked, save does write, and it meets the failure that the unlocked
    // save left unused.
    EXPECT_EQ(widget->save(), status_t::NOT_OK);
}

TEST_F(PersistentClassTest, SaveAndDestroyAreJournalledAndNotified) {
    PlainWidget* parent = storedWidget("parent");
    PlainWidget* widget = storedWidget("child");
    ASSERT_NE(parent, nullptr);
    ASSERT_NE(widget, nullptr);
    widget->parent = parent->tag();
    // Copied now because the widget is gone after destroy, while the notices and the journal are
    // still compared with its tag.
    const tag_t own = widget->tag();
    control::reset_types();
    control::set_journalling(true);
    control::clear_journal();

    ASSERT_TRUE(widget->lock(0).ok());
    ASSERT_TRUE(widget->save().ok());
    EXPECT_TRUE(contains(control::client_changed_tags(), own));
    EXPECT_TRUE(contains(control::client_changed_tags(), parent->tag()));

    // Empties the notices of the save, since the lists after destroy are compared whole: the
    // widget only as deleted, its parent only as changed.
    control::reset_types();
    ASSERT_TRUE(widget->destroy().ok());
    EXPECT_EQ(control::client_deleted_tags(), std::vector<tag_t>{own});
    EXPECT_EQ(control::client_changed_tags(), std::vector<tag_t>{parent->tag()});

    std::vector<std::string> routines;
    for (const auto& record : control::journal_records()) {
        routines.push_back(record.routine);
        EXPECT_EQ(record.module, 12);
        // Stops the test before front and back are taken from an empty list.
        ASSERT_FALSE(record.items.empty());
        EXPECT_EQ(record.items.front().value, std::to_string(own));
        EXPECT_EQ(record.items.back().value, "0");
    }
    // Exactly two records in call order; locking the widget leaves none.
    EXPECT_EQ(routines, (std::vector<std::string>{"PcWidget::save", "PcWidget::destroy"}));
}

TEST_F(PersistentClassTest, SubclassInheritsTheParentLifecycle) {
    SubWidget* sub = nullptr;
    ASSERT_TRUE(SubWidget::createInstance(&sub).ok());
    control::set_journalling(true);
    control::clear_journal();
    ASSERT_TRUE(sub->save().ok());
    ASSERT_EQ(control::journal_records().size(), 1u);
    EXPECT_EQ(control::journal_records()[0].routine, "PcWidget::save");
}

TEST_F(PersistentClassTest, RefreshWithALockLocksTheRootFirst) {
    struct Case {
        const char* name;
        bool failRootLock;
        bool rootLocked;
    };
    const Case cases[] = {
        {"root locked", false, true},
        {"root lock refused: the refresh still stands", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainWidget* root = storedWidget("root");
        PlainWidget* widget = storedWidget("leaf");
        ASSERT_NE(root, nullptr);
        ASSERT_NE(widget, nullptr);
        widget->parent = root->tag();
        // The failure is good for one lock call, so it falls on whichever comes first. The root
        // ends unlocked and the leaf locked, which shows that the root is tried first and that its
        // refusal does not stop the refresh.
        if (c.failRootLock) control::fail_next_calls("lock", 1, codes::kLockedByOther);

        EXPECT_TRUE(widget->refresh(1).ok());
        EXPECT_EQ(root->isLocked(), c.rootLocked);
        EXPECT_TRUE(widget->isLocked());
    }
}

// ---- the reverse enquiry ----

TEST_F(PersistentClassTest, ReverseEnquiryIsBuiltAgainAfterARollback) {
    static EPMReverseEnquiry owners{"PcWidget", "members"};
    PlainWidget* member = storedWidget("member");
    PlainWidget* owner = storedWidget("owner");
    ASSERT_NE(member, nullptr);
    ASSERT_NE(owner, nullptr);
    // This ownership dates from before the markpoint and must outlast the rollback; the late
    // owner's is made after it and must not.
    ASSERT_TRUE(owner->addMember(member->tag()).ok());

    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    PlainWidget* lateOwner = storedWidget("late owner");
    ASSERT_NE(lateOwner, nullptr);
    ASSERT_TRUE(lateOwner->addMember(owner->tag()).ok());
    const tag_t lateOwnerTag = lateOwner->tag();
    tag_t found = 0;
    ASSERT_TRUE(owners.firstOwner(member->tag(), &found).ok());
    EXPECT_EQ(found, owner->tag());
    ASSERT_TRUE(owners.firstOwner(owner->tag(), &found).ok());
    EXPECT_EQ(found, lateOwnerTag);
    EXPECT_TRUE(owners.isBuilt());

    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
    // The rollback has to discard what was built, or the next enquiry would still name the late
    // owner.
    EXPECT_FALSE(owners.isBuilt());

    ASSERT_TRUE(owners.firstOwner(owner->tag(), &found).ok());
    // With the late owner undone, nobody lists owner any more, and the answer is 0 with a
    // successful status.
    EXPECT_EQ(found, tag_t{0});
    ASSERT_TRUE(owners.firstOwner(member->tag(), &found).ok());
    EXPECT_EQ(found, owner->tag());
    EXPECT_TRUE(owners.isBuilt());
}

// ---- transient state ----

// A transient tag set after a markpoint reads as unknown once that markpoint is rolled
// back, whatever the nesting; what was set before it, or kept by forgetting it, stands.
TEST_F(PersistentClassTest, TransientTagFollowsRollbacks) {
    enum Step { kMark, kRoll, kForget, kSetA, kSetB, kClear };
    constexpr tag_t kA = 101;
    constexpr tag_t kB = 202;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        tag_t after;
    };
    // A value lost to a rollback becomes 0, not the earlier one: A, mark, B, roll gives 0. Setting
    // the same value again is no change, so A, mark, A, roll keeps A. Forgetting an inner mark
    // hands its changes to the outer one: mark, mark, A, forget, roll gives 0.
    const Case cases[] = {
        {"set before the mark", {kSetA, kMark, kRoll}, kA},
        {"set after the mark", {kMark, kSetA, kRoll}, 0},
        {"set after a forgotten mark", {kMark, kSetA, kForget}, kA},
        {"changed after the mark", {kSetA, kMark, kSetB, kRoll}, 0},
        {"told the same again after the mark", {kSetA, kMark, kSetA, kRoll}, kA},
        {"cleared after the mark", {kSetA, kMark, kClear, kRoll}, 0},
        {"inner mark forgotten, outer rolled back", {kMark, kMark, kSetA, kForget, kRoll}, 0},
        {"inner mark rolled back, outer kept", {kSetA, kMark, kMark, kSetB, kRoll, kForget}, 0},
        {"set again after an inner rollback", {kMark, kMark, kSetA, kRoll, kSetB, kForget}, kB},
        {"set after a rollback, then another mark rolled back", {kMark, kSetA, kRoll, kSetB, kMark, kRoll}, kB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EPMTransientTag parent;
        // Used as a stack, so a roll or a forget always acts on the innermost open markpoint.
        std::vector<int> marks;
        for (const Step step : c.steps) {
            bool changed = false;
            switch (step) {
                case kMark:
                    // The slot is added first so that the markpoint call has somewhere to write
                    // its number.
                    marks.push_back(0);
                    ASSERT_EQ(POM_place_markpoint(&marks.back()), 0);
                    break;
                case kRoll:
                    ASSERT_EQ(POM_roll_to_markpoint(marks.back(), &changed), 0);
                    marks.pop_back();
                    break;
                case kForget:
                    ASSERT_EQ(POM_forget_markpoint(marks.back()), 0);
                    marks.pop_back();
                    break;
                case kSetA:
                    parent.set(kA);
                    break;
                case kSetB:
                    parent.set(kB);
                    break;
                case kClear:
                    parent.set(0);
                    break;
            }
        }
        // Each step list must close the marks it opens, so that none stays open into the next
        // case.
        ASSERT_TRUE(marks.empty());
        EXPECT_EQ(parent.get(), c.after);
    }
}

TEST_F(PersistentClassTest, ReverseEnquiryOverAnUnknownClassFails) {
    static EPMReverseEnquiry owners{"PcNoSuchClass", "members"};
    // Starts at 99 to show that a failed enquiry resets the caller's tag to 0.
    tag_t found = 99;
    EXPECT_EQ(owners.firstOwner(1, &found), status_t::NOT_OK);
    EXPECT_EQ(found, tag_t{0});
    // A failed build must not count as built, or later enquiries would take the missing class for
    // one without owners.
    EXPECT_FALSE(owners.isBuilt());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kUndefinedClass);
}

}  // namespace
