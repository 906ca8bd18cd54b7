/*
 * Checks stored objects from creation to deletion through a Widget class, its typed attributes and
 * the store's C calls. Each test builds its own objects, drives them through lock, change, save
 * and unlock, and then reads the outcome back through status values, the last stored error code or
 * a fresh look at the store. Failures are provoked by arming a named fault just before the call
 * under test, so the order of arming, calling and reading the error matters. Where persistence is
 * the point, the store is a file that is reopened, and object pointers are fetched again by tag
 * afterwards.
 */
#include <array>
#include <concepts>
#include <cstring>
#include <optional>
#include <vector>

#include "../libobjstore/store_fixture.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/libsysbase/faults.h"
#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libdatasets/zelk_file.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/proxy.h"
#include "platform/libzelkcore/effectivity.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"

namespace codes = platform::codes;
namespace control = platform::control;

namespace {

// Adds no state to StoreTest; it gives these tests a suite name of their own.
class PomObject : public StoreTest {};

// Two lookups of one tag, with and without a class name, must yield the same pointer, so changes
// made through one are seen through the other. The class check accepts an ancestor of the object's
// class as well as the class itself.
TEST_F(PomObject, OneObjectPerTagWithClassCheck) {
    tag_t t = saved_widget("w");
    POMObject* first = nullptr;
    POMObject* second = nullptr;
    ASSERT_TRUE(Tag(t).object("POM_application_object", &first).ok());
    ASSERT_TRUE(Tag(t).object(&second).ok());
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first->areYouA("POM_object"));

    struct Case {
        tag_t tag;
        const char* cls;
        int code;
    };
    // A zero tag and a tag nobody was given both count as gone; a live tag asked for under an
    // unrelated class gives a different code, so callers can tell the two situations apart.
    const Case cases[] = {{0, "Widget", codes::kInstanceGone},
                          {t + 1000, "Widget", codes::kInstanceGone},
                          {t, "Folder", codes::kWrongClass}};
    for (const Case& c : cases) {
        // Starts from a valid pointer, so the null check below shows that a failed lookup clears
        // its output instead of leaving the old value there.
        POMObject* o = first;
        EXPECT_FALSE(Tag(c.tag).object(c.cls, &o).ok());
        EXPECT_EQ(o, nullptr);
        EXPECT_EQ(ERROR_store_ask_last_ifail(), c.code);
        EXPECT_EQ(Tag(c.tag).isValid(c.cls), c.code);
    }
    EXPECT_EQ(Tag(t).isValid("Widget"), 0);
}

// Has static storage because the observer lambda captures nothing and can still reach it. It must
// be set to zero before each counted call.
int g_reads = 0;

// Whether others still name an object is a read of the store: each read of the test
// failing in turn is the store's failure, never leave to delete, for an object others
// name and for one nobody names alike.
TEST_F(PomObject, ReferencersThatCannotBeReadGiveNoLeaveToDelete) {
    const tag_t loose = saved_widget("loose");
    const tag_t named = saved_widget("named");
    const tag_t holder = saved_widget("holder");
    Widget* holding = widget(holder);
    ASSERT_TRUE(holding->lock(0).ok());
    // The reference has to be saved, not just set in memory, since the question put to the store
    // is who names the object there.
    ASSERT_TRUE(holding->parts.append(named).ok());
    ASSERT_TRUE(holding->save().ok());
    ASSERT_TRUE(holding->unlock().ok());
    const struct {
        const char* label;
        tag_t object;
        int answer;
    } cases[] = {{"named by nobody", loose, 0}, {"named by another", named, codes::kNotOkToDelete}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Widget* asked = widget(c.object);
        ASSERT_NE(asked, nullptr);
        int met = 0;
        // Each round lets skip reads pass and fails the next one. If the call needs two reads,
        // skip 0 and 1 each hit a failing read and raise met to 2; with skip 2 only two reads are
        // seen, the fault is not reached, and the real answer is checked before the loop ends.
        for (int skip = 0;; ++skip) {
            ASSERT_LT(skip, 100) << "the reads never ran out";
            // Clears errors of the previous round, so the code compared below was stored by this
            // one.
            control::reset_errors();
            g_reads = 0;
            platform::faults::set_call_observer([](const char* operation) {
                if (std::strcmp(operation, "read_statement") == 0) ++g_reads;
            });
            control::fail_calls_after("read_statement", skip, 1, SQLITE_IOERR);
            const status_t answer = asked->okToDelete();
            // In the last round the fault was not reached and would still be armed. Both it and
            // the observer are removed before anything else reads the store.
            control::clear_faults();
            platform::faults::set_call_observer(nullptr);
            // The failing read is counted too, so a count above skip means the fault was hit.
            // Counting only successful reads would end the loop in its first round.
            if (g_reads <= skip) {
                EXPECT_EQ(answer.ok() ? 0 : ERROR_store_ask_last_ifail(), c.answer);
                break;
            }
            ++met;
            EXPECT_FALSE(answer.ok()) << "read " << skip + 1;
            EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kStoreFailure) << "read " << skip + 1;
        }
        // Guards against an empty proof: without at least one failed read the loop would have
        // checked nothing but the normal answer.
        EXPECT_GE(met, 1);
    }
}

// Creation leaves the object new and locked, and saving clears only the new flag, which is why the
// explicit unlock is needed before the refused destroy can be shown.
TEST_F(PomObject, LifecycleFlagsAndDestroy) {
    auto* w = new Widget;
    ASSERT_TRUE(w->create().ok());
    EXPECT_TRUE(w->isNew());
    EXPECT_TRUE(w->isLocked());
    // Kept in a variable because the lookups after the deletion need the tag.
    tag_t t = w->tag();
    bool required = false;
    EXPECT_EQ(POM_save_required(t, &required), 0);
    EXPECT_TRUE(required);
    ASSERT_TRUE(w->save().ok());
    EXPECT_FALSE(w->isNew());
    date_s stamp;
    EXPECT_TRUE(w->askDateLastModified(&stamp).ok());
    EXPECT_NE(stamp, POM_null_date());
    ASSERT_TRUE(w->unlock().ok());
    EXPECT_FALSE(w->destroy().ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kNotLockedForModify);

    // Deleting takes its own kind of lock; after the unlock above, destroy was refused with the
    // same object and the same call.
    ASSERT_TRUE(w->lockForDelete().ok());
    ASSERT_TRUE(w->destroy().ok());
    // The C++ object outlives the stored instance: it can still be asked for its state, but
    // reports that nothing is loaded.
    EXPECT_FALSE(w->isLoaded());
    POMObject* o = nullptr;
    EXPECT_FALSE(Tag(t).object(&o).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kInstanceGone);
    char* uid = nullptr;
    ASSERT_EQ(POM_tag_to_string(t, &uid), 0);  // the tag is kept, never reused
    tag_t back = 0;
    // The tag still converts to a string, yet that string no longer leads back to a tag once the
    // instance is gone.
    EXPECT_EQ(POM_string_to_tag(uid, &back), codes::kUnknownUid);
    SM_free(uid);
    ASSERT_TRUE(Tag(t).unload().ok());
}

// Objects are this site's unless the control API gives them to another one, for the
// life of the world; the question can be made to fail.
TEST_F(PomObject, LocalityIsPerObjectAndPerWorld) {
    const tag_t here = saved_widget("here");
    const tag_t there = saved_widget("there");
    // Only the second object is given away, so the first one shows that the setting does not
    // spread to its neighbours.
    platform::control::set_object_local(there, false);
    bool local = false;
    ASSERT_TRUE(widget(here)->isLocal(&local).ok());
    EXPECT_TRUE(local);
    ASSERT_TRUE(widget(there)->isLocal(&local).ok());
    EXPECT_FALSE(local);

    platform::control::fail_next_calls("is_local", 1, codes::kInstanceGone);
    EXPECT_FALSE(widget(here)->isLocal(&local).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kInstanceGone);

    // A new world hands out the same tags again; they are its own objects, this site's.
    platform::control::reset_world();
    // The class definition went with the old world and has to be made again before any widget can
    // be saved.
    define_widget();
    (void)saved_widget("here");
    // Tags follow the order of creation, so this second widget gets the tag that the given-away
    // object had. That makes the check meaningful: a setting left over from the old world would
    // show up here as not local.
    const tag_t again = saved_widget("again");
    ASSERT_EQ(again, there);
    ASSERT_TRUE(widget(again)->isLocal(&local).ok());
    EXPECT_TRUE(local);
}

// A second session saves a change; the first one's lock reads the new values, so its
// next save cannot overwrite the change with stale ones.
TEST_F(PomObject, LockReadsValuesSavedByOthers) {
    tag_t t = saved_widget("w", 1);
    Widget* mine = widget(t);
    // Remembered so that the test can return to this session after the other one has saved.
    int first = platform::control::current_session();
    platform::control::start_session("other");
    Widget* theirs = widget(t);
    ASSERT_TRUE(theirs->lock().ok());
    ASSERT_TRUE(theirs->count.assign(2).ok());
    ASSERT_TRUE(theirs->save().ok());
    ASSERT_TRUE(theirs->unlock().ok());
    ASSERT_TRUE(platform::control::switch_session(first));

    bool stale = false;
    // The first session still holds count 1 in memory while the store has 2, and this call reports
    // the difference without loading anything into the test's object.
    EXPECT_EQ(POM_refresh_required(t, &stale), 0);
    EXPECT_TRUE(stale);
    ASSERT_TRUE(mine->lock().ok());
    ASSERT_TRUE(mine->name.assign("mine").ok());
    ASSERT_TRUE(mine->save().ok());
    // Drops the values in memory and reads the store again, so the count of 2 below is what the
    // save left there, not just what the lock had loaded.
    ASSERT_TRUE(mine->refresh(0).ok());
    int count = 0;
    EXPECT_TRUE(mine->count.getValue(&count).ok());
    EXPECT_EQ(count, 2);
}

TEST_F(PomObject, SchemaIdsNamesAndIndexes) {
    int widgetId = 0, appId = 0, countId = 0;
    ASSERT_EQ(POM_class_id_of_class("Widget", &widgetId), 0);
    ASSERT_EQ(POM_class_id_of_class("POM_application_object", &appId), 0);
    int other = 0;
    EXPECT_EQ(POM_class_id_of_class("widget", &other), codes::kUndefinedClass);  // exact case
    ASSERT_EQ(POM_attr_id_of_attr("count", "Widget", &countId), 0);
    bool answer = false;
    // The ancestor comes first and the possible descendant second. A class counts as its own
    // descendant, and swapping the arguments turns the answer round.
    ASSERT_EQ(POM_is_descendant(appId, widgetId, &answer), 0);
    EXPECT_TRUE(answer);
    ASSERT_EQ(POM_is_descendant(widgetId, widgetId, &answer), 0);
    EXPECT_TRUE(answer);
    ASSERT_EQ(POM_is_descendant(widgetId, appId, &answer), 0);
    EXPECT_FALSE(answer);
    char* name = nullptr;
    ASSERT_EQ(POM_name_of_class(widgetId, &name), 0);
    EXPECT_STREQ(name, "Widget");
    SM_free(name);

    // A refused definition records nothing: the same name is free afterwards.
    platform::control::fail_next_calls("define_index", 1, 4711);
    EXPECT_EQ(POM_define_index("count_index", widgetId, 1, &countId, false), 4711);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 4711);
    EXPECT_EQ(POM_define_index("count_index", widgetId, 1, &countId, false), 0);
    EXPECT_EQ(POM_define_index("count_index", widgetId, 1, &countId, false), codes::kIndexExists);
    // Lookups distinguish case, but a new class may not differ from an existing one by case alone:
    // "widget" is not found above, while "WIDGET" is refused here.
    EXPECT_EQ(definePOMClass("WIDGET", "POM_object", 0, "TEST"), nullptr);
    EXPECT_EQ(CXPOM::registerConstructor("Widget", &Widget::make), codes::kConstructorRegistered);

    (void)saved_widget("keeps the class");
    // One saved instance is enough to keep the class from being removed, so the widget above has
    // to exist before this call.
    EXPECT_FALSE(undefinePOMClass("Widget").ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kClassInUse);
    POMClass* restored = nullptr;
    EXPECT_TRUE(POMObject::restorePomDefinition("Widget", &restored).ok());
    // Restoring a class that is already defined hands back the existing definition, not a second
    // copy.
    EXPECT_EQ(restored, POM_find_class("Widget"));
    EXPECT_FALSE(POMObject::restorePomDefinition("NoSuchClass", &restored).ok());
}

// A unique index refuses a save that would repeat another live instance's value: the
// save stores the code with the index's name and writes nothing. A non-unique index,
// a null value, the object's own value and a deleted holder of the value do not count.
TEST_F(PomObject, UniqueIndexRefusesARepeatedValueOnSave) {
    int widgetId = 0, nameId = 0, countId = 0;
    ASSERT_EQ(POM_class_id_of_class("Widget", &widgetId), 0);
    ASSERT_EQ(POM_attr_id_of_attr("name", "Widget", &nameId), 0);
    ASSERT_EQ(POM_attr_id_of_attr("count", "Widget", &countId), 0);
    ASSERT_EQ(POM_define_index("name_index", widgetId, 1, &nameId, true), 0);
    ASSERT_EQ(POM_define_index("count_index", widgetId, 1, &countId, false), 0);
    const tag_t first = saved_widget("alpha", 7);
    const tag_t gone = saved_widget("gamma");

    auto* second = new Widget;
    ASSERT_TRUE(second->create().ok());
    CXPOM::registerObject(second);
    ASSERT_TRUE(second->name.assign("alpha").ok());
    // Repeats the first widget's count as well as its name. Once the name is changed, the save
    // passes with the count still 7, which shows that only the unique index refuses.
    ASSERT_TRUE(second->count.assign(7).ok());
    EXPECT_FALSE(second->save().ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kUniqueValueTaken);
    ASSERT_FALSE(platform::control::error_stack().empty());
    // The error carries the index's name as its only text, so a caller can tell which index was
    // violated.
    EXPECT_EQ(platform::control::error_stack().back().texts, (std::vector<std::string>{"name_index"}));
    // A refused save leaves the object new and still locked, so it can be corrected and saved
    // again without being created anew.
    EXPECT_TRUE(second->isNew());
    ASSERT_TRUE(second->name.assign("beta").ok());
    ASSERT_TRUE(second->save().ok());  // the count index is not unique
    ASSERT_TRUE(second->unlock().ok());

    // A rename onto a taken name is refused and leaves the stored name.
    Widget* renamed = widget(second->tag());
    ASSERT_TRUE(renamed->lock().ok());
    ASSERT_TRUE(renamed->name.assign("alpha").ok());
    EXPECT_FALSE(renamed->save().ok());
    // The refused name is still in memory after the failed save; the refresh discards it, so the
    // stored value is what gets compared.
    ASSERT_TRUE(renamed->refresh(0).ok());
    EXPECT_EQ(name_of(second->tag()), "beta");

    // Saving the holder again, a null name, and a name freed by a deletion all pass.
    ASSERT_TRUE(widget(first)->lock().ok());
    // Changes only the count, so the save meets "alpha" in the unique index under this same
    // object, and that must not count as a repeat.
    ASSERT_TRUE(widget(first)->count.assign(8).ok());
    EXPECT_TRUE(widget(first)->save().ok());
    ASSERT_TRUE(widget(first)->unlock().ok());
    ASSERT_TRUE(widget(gone)->lockForDelete().ok());
    ASSERT_TRUE(widget(gone)->destroy().ok());
    // The cast gives both entries the type const char*; a bare nullptr beside a string literal
    // would leave the list without a common type and not compile.
    for (const char* name : {static_cast<const char*>(nullptr), "gamma"}) {
        auto* w = new Widget;
        ASSERT_TRUE(w->create().ok());
        CXPOM::registerObject(w);
        ASSERT_TRUE(w->name.assign(name).ok());
        EXPECT_TRUE(w->save().ok()) << (name != nullptr ? name : "null");
        ASSERT_TRUE(w->unlock().ok());
    }
}

// Extents and loads list in creation order; the factory of the nearest registered
// ancestor makes objects of classes without their own.
TEST_F(PomObject, ExtentAndNearestFactory) {
    // No constructor is registered for this class, so its instances have to be made by Widget's.
    POMClass* sub = definePOMClass("SubWidget", "Widget", 0, "TEST");
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(definePOMInteger("extra", sub, 0), nullptr);
    tag_t w1 = saved_widget("one");
    tag_t s = 0;
    ASSERT_EQ(POM_create_instance(sub->pomId(), &s), 0);
    ASSERT_EQ(POM_save_instances(1, &s, 0), 0);
    tag_t w2 = saved_widget("two");

    POMObject* o = nullptr;
    ASSERT_TRUE(Tag(s).object("Widget", &o).ok());
    // The two checks belong together: the C++ type comes from the ancestor's factory, while the
    // definition stays that of the instance's own class.
    EXPECT_NE(dynamic_cast<Widget*>(o), nullptr);
    EXPECT_STREQ(o->pomDefinition()->name(), "SubWidget");

    TagList all;
    ASSERT_TRUE(POMObject::extent("Widget", all).ok());
    // The extent of a class includes instances of its subclasses, here placed between the two
    // widgets because that is when it was created.
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all.at(0), w1);
    EXPECT_EQ(all.at(1), s);
    EXPECT_EQ(all.at(2), w2);

    // The tag that no object has is left out of the result without an error. The others come back
    // in the order asked for, w2 before w1, and the caller frees the returned array with SM_free.
    tag_t wanted[] = {w2, 999999, w1};
    int n = 0;
    tag_t* ok = nullptr;
    ASSERT_EQ(POM_load_instances_possible(3, wanted, &n, &ok), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(ok[0], w2);
    EXPECT_EQ(ok[1], w1);
    SM_free(ok);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 0);
}

TEST_F(PomObject, SavedObjectsSurviveReopenWithStableUids) {
    TempDir dir;
    open_file(dir.file("durable.db"));
    tag_t t = saved_widget("kept", 7);
    Widget* w = widget(t);
    ASSERT_TRUE(w->lock().ok());
    // The temporary array lives until the end of the full statement, so the pointer from data()
    // stays valid for the whole call.
    ASSERT_TRUE(w->labels.reset(2, std::array<const char*, 2>{"x", "y"}.data()).ok());
    date_s due{2026, 11, 24, 8, 30, 0};
    ASSERT_TRUE(w->due.assign(due).ok());
    ASSERT_TRUE(w->save().ok());
    // Taken before the reopen and resolved after it: the string is the identity that must lead to
    // the same tag in the reopened store.
    char uid[POM_UID_SIZE];
    ASSERT_EQ(EIM_uid_of_tag(t, uid), 0);
    EXPECT_LE(std::strlen(uid), 27u);

    ASSERT_EQ(platform::control::reopen_store(), 0);
    tag_t back = 0;
    ASSERT_EQ(POM_string_to_tag(uid, &back), 0);
    EXPECT_EQ(back, t);
    // Objects are looked up again after a reopen; the pointer from before is not used any more.
    w = widget(t);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(name_of(t), "kept");
    int count = 0;
    EXPECT_TRUE(w->count.getValue(&count).ok());
    EXPECT_EQ(count, 7);
    date_s got;
    EXPECT_TRUE(w->due.getValue(&got).ok());
    EXPECT_EQ(got, due);
    EXPECT_EQ(w->labels.index("y"), 1);
    EXPECT_EQ(POM_string_to_tag("wfFFFFFFFF", &back), codes::kUnknownUid);
    EXPECT_EQ(POM_string_to_tag("nonsense", &back), codes::kUnknownUid);
}

// A save leaves the rows of values that did not change alone and rewrites the others:
// each step below reads back after a reopen, and the rows agree with their index entries.
TEST_F(PomObject, ChangedAndUnchangedValuesReadBackAfterReopen) {
    TempDir dir;
    // The path is kept so that a separate connection can examine the file at the end.
    const std::string file = dir.file("values.db");
    open_file(file);
    tag_t t = saved_widget("w", 1);
    struct Step {
        const char* what;
        std::optional<int> count;
        const char* name;  // null: set to null
        std::vector<const char*> labels;
    };
    // Order matters, as each step starts from the values the one before it left. Cutting {"x",
    // "y"} down to {"y"}, for example, moves "y" from position 1 to 0, so one element is rewritten
    // and one disappears.
    const Step steps[] = {
        {"all as they were", 1, "w", {}},
        {"count to null, list from empty", std::nullopt, "w", {"x", "y"}},
        {"null stays null, name changes", std::nullopt, "v", {"x", "y"}},
        {"count back from null, list cut short", 2, "v", {"y"}},
        {"same again", 2, "v", {"y"}},
        {"name to null, list grows", 2, nullptr, {"y", "z", "x"}},
        {"list element replaced in the middle", 3, "u", {"y", "q", "x"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Widget* w = widget(t);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->lock().ok());
        ASSERT_TRUE((s.count ? w->count.assign(*s.count) : w->count.setNull()).ok());
        ASSERT_TRUE(w->name.assign(s.name).ok());
        // For an empty list the length is 0 and data() may be null, so the length alone has to say
        // that there is nothing to read.
        ASSERT_TRUE(w->labels.reset(static_cast<int>(s.labels.size()), s.labels.data()).ok());
        ASSERT_TRUE(w->save().ok());
        ASSERT_TRUE(w->unlock().ok());

        // Without the reopen the checks could be answered from memory and would say nothing about
        // the rows in the file.
        ASSERT_EQ(platform::control::reopen_store(), 0);
        w = widget(t);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->count.isNull(), !s.count);
        if (s.count) {
            EXPECT_EQ(count_of(w), *s.count);
        }
        EXPECT_EQ(w->name.isNull(), s.name == nullptr);
        if (s.name) {
            EXPECT_EQ(name_of(t), s.name);
        }
        ASSERT_EQ(w->labels.size(), static_cast<int>(s.labels.size()));
        // No step repeats a label, so the index found for a label is its position: {"y", "q", "x"}
        // must give 0, 1 and 2. Together with the size check this fixes both content and order.
        for (size_t i = 0; i < s.labels.size(); ++i) EXPECT_EQ(w->labels.index(s.labels[i]), static_cast<int>(i));
    }
    // SQLite's own check compares tables with their indexes and returns the single word "ok" when
    // it finds no mismatch.
    EXPECT_EQ(RawConnection(file).text("PRAGMA integrity_check"), "ok");
}

// A subclass asks its base by name (Base::areYouA(name)); a class that overrides only
// the id form must not hide the name form from it.
template <class T>
concept AnswersBothForms = requires(const T& object, const char* cls, const int* id) {
    { object.areYouA(cls) } -> std::same_as<bool>;
    { object.areYouA(id) } -> std::same_as<bool>;
};
// Evaluated at compile time, so a class that hides the name form stops the build. C++ name lookup
// ends at the first class that declares areYouA, and an override of one form therefore hides the
// other unless it is brought back in.
static_assert(AnswersBothForms<POMAppObject> && AnswersBothForms<POMSystemClass> &&
              AnswersBothForms<ZelkType> && AnswersBothForms<ZelkObject> && AnswersBothForms<ZelkRelation> &&
              AnswersBothForms<Effectivity> && AnswersBothForms<ZelkFile> &&
              AnswersBothForms<ProxyLinkRemoteWkf> && AnswersBothForms<PropertyDescriptor>);

class AskingWidget : public Widget {
public:
    // The qualified call starts at the base instead of at the object's own override.
    bool askBase(const char* cls) const { return POMAppObject::areYouA(cls); }
};

// Asked through its base, the object still answers yes to "Widget", so the answer follows the
// class it was created as and not the class where the call starts. A null name is answered with
// no.
TEST_F(PomObject, SubclassAsksItsBaseByName) {
    AskingWidget w;
    ASSERT_TRUE(w.create().ok());
    for (const char* cls : {"Widget", "POM_application_object", "POM_object"}) EXPECT_TRUE(w.askBase(cls)) << cls;
    EXPECT_FALSE(w.askBase("Folder"));
    EXPECT_FALSE(w.askBase(nullptr));
    // The object was created but not saved, so it still holds its creation lock and needs no
    // lockForDelete. It lives on the stack, so only the instance is removed here.
    ASSERT_TRUE(w.destroy().ok());
}

// The type name: the type the object was given in memory, else its stored "object_type"
// when its class has one and it is not empty, else its class.
TEST_F(PomObject, TypeNameFromMemoryTypeStoredTypeOrClass) {
    // The two classes differ only in the string attribute, which is added before the definition is
    // saved.
    for (const char* cls : {"Plain", "Typed"}) {
        POMClass* c = definePOMClass(cls, "POM_application_object", 0, "TEST");
        ASSERT_NE(c, nullptr);
        if (std::strcmp(cls, "Typed") == 0) {
            ASSERT_NE(definePOMString("object_type", c, 32, 0), nullptr);
        }
        ASSERT_TRUE(savePOMClass(c).ok());
    }
    tag_t kind = 0;
    ASSERT_EQ(ZELKTYPE_create("PlainKind", "Plain", &kind), 0);
    const tag_t noType = 999999;

    struct Case {
        const char* what;
        const char* cls;
        const char* stored;  // null: not set
        tag_t type;          // 0: none given in memory
        bool failRead;
        const char* name;    // null: the read fails
        int code;
    };
    // The sources are tried in order and a failure does not fall through to the next one: a memory
    // tag that names no type, or a stored type that cannot be read, fails the call instead of
    // giving the class name.
    const Case cases[] = {
        {"class without a stored type", "Plain", nullptr, 0, false, "Plain", 0},
        {"type given in memory", "Plain", nullptr, kind, false, "PlainKind", 0},
        {"stored type", "Typed", "Custom", 0, false, "Custom", 0},
        {"empty stored type gives the class", "Typed", "", 0, false, "Typed", 0},
        {"type in memory wins over the stored one", "Typed", "Custom", kind, false, "PlainKind", 0},
        {"type in memory that names no type", "Plain", nullptr, noType, false, nullptr, codes::kUnknownType},
        {"stored type cannot be read", "Typed", "Custom", 0, true, nullptr, 4711},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int classId = 0, typeAttr = 0;
        ASSERT_EQ(POM_class_id_of_class(c.cls, &classId), 0);
        tag_t t = 0;
        ASSERT_EQ(POM_create_instance(classId, &t), 0);
        if (c.stored) {
            ASSERT_EQ(POM_attr_id_of_attr("object_type", c.cls, &typeAttr), 0);
            ASSERT_EQ(POM_set_attr_string(1, &t, typeAttr, c.stored), 0);
        }
        POMObject* o = nullptr;
        ASSERT_TRUE(Tag(t).object(&o).ok());
        o->setTypeTag(c.type);
        // Whatever the setup stored is cleared, so a code found afterwards comes from askTypeName.
        ERROR_store_clear();
        // Armed only after the object has been created and looked up; any earlier, the single
        // failure could be used up by the setup.
        if (c.failRead) platform::control::fail_next_calls("read", 1, 4711);
        String name;
        status_t st = o->askTypeName(name);
        if (c.name) {
            ASSERT_TRUE(st.ok());
            EXPECT_STREQ(name.c_str(), c.name);
        } else {
            EXPECT_FALSE(st.ok());
            EXPECT_EQ(ERROR_store_ask_last_ifail(), c.code);
        }
    }
}

// A class that keeps its business type as a reference names that type.
TEST_F(PomObject, TypeNameFromStoredTypeReference) {
    POMClass* c = definePOMClass("RefTyped", "POM_application_object", 0, "TEST");
    ASSERT_NE(c, nullptr);
    // Here the attribute has the same name as in the string case but holds a tag, so the name has
    // to be taken from the type object it refers to.
    ASSERT_NE(definePOMTag("object_type", c, 2010, 0, 0), nullptr);
    ASSERT_TRUE(savePOMClass(c).ok());
    tag_t kind = 0;
    ASSERT_EQ(ZELKTYPE_create("RefKind", "RefTyped", &kind), 0);

    int classId = 0, typeAttr = 0;
    ASSERT_EQ(POM_class_id_of_class("RefTyped", &classId), 0);
    ASSERT_EQ(POM_attr_id_of_attr("object_type", "RefTyped", &typeAttr), 0);
    tag_t typed = 0, untyped = 0;
    ASSERT_EQ(POM_create_instance(classId, &typed), 0);
    ASSERT_EQ(POM_create_instance(classId, &untyped), 0);
    ASSERT_EQ(POM_set_attr_tag(1, &typed, typeAttr, kind), 0);

    // The second instance was left without a reference and falls back to its class name. Each pair
    // deduces const char* for the literal, so both have one type although the literals differ in
    // length.
    for (auto [t, expected] : {std::pair{typed, "RefKind"}, std::pair{untyped, "RefTyped"}}) {
        POMObject* o = nullptr;
        ASSERT_TRUE(Tag(t).object(&o).ok());
        String name;
        ASSERT_TRUE(o->askTypeName(name).ok());
        EXPECT_STREQ(name.c_str(), expected);
    }
}

}  // namespace
