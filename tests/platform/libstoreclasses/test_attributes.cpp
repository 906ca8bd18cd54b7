/*
 * Checks how attribute values are changed, stored and read, through the typed holders of an object
 * and through the functions that take attribute ids. Several tests save an object, unload it and
 * reach it again by its tag, so that the checks see what was stored and not what memory still
 * held. Holders answer a status and leave the code in the error store, while the by-id functions
 * return the code themselves; the last test brings both to one form to run them through the same
 * steps. Objects must be created before they are changed, and once saved they must be locked for
 * it.
 */
#include <functional>
#include <cstring>

#include "../libobjstore/store_fixture.h"
#include "platform/libsysbase/sm.h"

namespace codes = platform::codes;

namespace {

class Attributes : public StoreTest {};

// Null, empty and zero are three different states, and each survives a save and a
// fresh load.
TEST_F(Attributes, NullEmptyAndZeroStayDistinct) {
    // One way to leave an attribute, and the two flags expected after the reload. The attr number
    // picks the holder that is read back.
    struct Case {
        const char* what;
        std::function<void(Widget*)> set;  // null: leave unset
        int attr;                          // 0 name, 1 count, 2 flag
        bool isNull, isEmpty;
    };
    // Only text can be empty: an integer set to 0 and a logical set to false are neither null nor
    // empty, and just isNull tells them from ones never set.
    const Case cases[] = {
        {"text never set", nullptr, 0, true, false},
        {"empty text", [](Widget* w) { EXPECT_TRUE(w->name.assign("").ok()); }, 0, false, true},
        {"text set null", [](Widget* w) {
             // A value is assigned first, so that setNull has something to take away.
             EXPECT_TRUE(w->name.assign("x").ok());
             EXPECT_TRUE(w->name.setNull().ok());
         }, 0, true, false},
        {"integer never set", nullptr, 1, true, false},
        {"integer zero", [](Widget* w) { EXPECT_TRUE(w->count.assign(0).ok()); }, 1, false, false},
        {"logical never set", nullptr, 2, true, false},
        {"logical false", [](Widget* w) { EXPECT_TRUE(w->flag.assign(false).ok()); }, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* w = new Widget;
        ASSERT_TRUE(w->create().ok());
        if (c.set) c.set(w);
        ASSERT_TRUE(w->save().ok());
        // The tag is taken before the unload because the old pointer must not be used after it;
        // widget(t) then gives the object to read.
        tag_t t = w->tag();
        ASSERT_TRUE(w->unload().ok());
        w = widget(t);
        ASSERT_NE(w, nullptr);
        // Both flags start as the opposite of what is expected, so a read that leaves one
        // unwritten fails the checks below.
        bool isNull = !c.isNull, isEmpty = !c.isEmpty;
        if (c.attr == 0) {
            char* text = nullptr;
            EXPECT_TRUE(w->name.getValue(&text, &isNull, &isEmpty).ok());
            // Null text also reads as "", so the value alone can't tell the three text cases
            // apart. The same holds for the 0 and false below, whose variables start at 5 and true
            // to show that the read wrote them.
            EXPECT_STREQ(text, "");
            SM_free(text);
        } else if (c.attr == 1) {
            int v = 5;
            EXPECT_TRUE(w->count.getValue(&v, &isNull, &isEmpty).ok());
            EXPECT_EQ(v, 0);
        } else {
            bool v = true;
            EXPECT_TRUE(w->flag.getValue(&v, &isNull, &isEmpty).ok());
            EXPECT_FALSE(v);
        }
        EXPECT_EQ(isNull, c.isNull);
        EXPECT_EQ(isEmpty, c.isEmpty);
    }
}

TEST_F(Attributes, ListOperationsKeepOrderAndReportMisses) {
    auto* w = new Widget;
    ASSERT_TRUE(w->create().ok());
    // The list grows to 10, 30, then 10, 20, 30, then 10, 20, 30, 40, and ends as 10, 20, 30, 40,
    // 20. The second 20 lets index and remove show that they take the first match, at position 1.
    ASSERT_TRUE(w->parts.append(10).ok());
    ASSERT_TRUE(w->parts.append(30).ok());
    ASSERT_TRUE(w->parts.insert(1, 20).ok());
    ASSERT_TRUE(w->parts.insert(99, 40).ok());  // past the end appends
    ASSERT_TRUE(w->parts.append(20).ok());
    EXPECT_EQ(w->parts.index(20), 1);
    EXPECT_EQ(w->parts.index(77), -1);
    ASSERT_TRUE(w->parts.remove(20).ok());  // the first occurrence only
    EXPECT_FALSE(w->parts.remove(77).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kNotInList);
    // Removing the first 20 left 10, 30, 40, 20; dropping position 0 leaves 30, 40, 20. Position 9
    // is past the end and is refused, unlike an insert there, and the list stays as it is.
    ASSERT_TRUE(w->parts.removeAt(0).ok());
    EXPECT_FALSE(w->parts.removeAt(9).ok());
    ASSERT_TRUE(w->labels.assign(2, "third").ok());  // extends with null elements
    ASSERT_TRUE(w->save().ok());
    tag_t t = w->tag();
    ASSERT_TRUE(w->unload().ok());

    w = widget(t);
    int n = 0;
    tag_t* tags = nullptr;
    ASSERT_TRUE(w->parts.getValues(&n, &tags).ok());
    ASSERT_EQ(n, 3);
    EXPECT_EQ(tags[0], 30u);
    EXPECT_EQ(tags[1], 40u);
    EXPECT_EQ(tags[2], 20u);
    SM_free(tags);
    char** texts = nullptr;
    ASSERT_TRUE(w->labels.getValues(&n, &texts).ok());
    ASSERT_EQ(n, 3);
    // The elements added to fill the gap read as empty strings, not as null pointers.
    EXPECT_STREQ(texts[0], "");
    EXPECT_STREQ(texts[2], "third");
    SM_free(texts);  // one block
}

TEST_F(Attributes, ChangesNeedANewOrLockedOwnerAndFitTheDeclaration) {
    // The widget is already saved and nobody has locked it, so both the change and the save are
    // refused until lock() succeeds.
    tag_t t = saved_widget("w");
    Widget* w = widget(t);
    EXPECT_FALSE(w->count.assign(3).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kNotLockedForModify);
    EXPECT_FALSE(w->save().ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kNotLockedForModify);
    ASSERT_TRUE(w->lock().ok());
    // This text has 17 characters and the next has 16, which puts the limit for name at exactly
    // 16. The refused assignment does not stop the next one.
    EXPECT_FALSE(w->name.assign("seventeen chars!!").ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kStringTooLong);
    EXPECT_TRUE(w->name.assign("sixteen chars!!!").ok());

    // A holder outside any object is enough here, as the declaration itself compares the kinds:
    // name is text, so an integer holder can't take it. An attribute the class lacks gives a
    // different code.
    POMInteger wrongKind;
    EXPECT_FALSE(wrongKind.pomDeclare(POM_find_class("Widget"), "name").ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kAttrKindMismatch);
    EXPECT_FALSE(wrongKind.pomDeclare(POM_find_class("Widget"), "nothing").ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kUndefinedAttr);
}

// The by-id functions reach attributes that no member holder binds.
TEST_F(Attributes, ByIdFunctionsReachEveryAttribute) {
    int cls = 0, anchor = 0;
    ASSERT_EQ(POM_class_id_of_class("Dataset", &cls), 0);
    ASSERT_EQ(POM_attr_id_of_attr("rev_chain_anchor", "Dataset", &anchor), 0);
    tag_t ds = 0;
    ASSERT_EQ(POM_create_instance(cls, &ds), 0);
    tag_t target = saved_widget("t");
    // These functions take a count and an array, so a single instance goes in as 1 and its
    // address.
    ASSERT_EQ(POM_set_attr_tag(1, &ds, anchor, target), 0);
    ASSERT_EQ(POM_save_instances(1, &ds, 0), 0);
    // Unloaded so that the read below has to bring back the saved reference.
    ASSERT_EQ(POM_unload_instances(1, &ds), 0);
    tag_t got = 0;
    bool isNull = true;
    ASSERT_EQ(POM_ask_attr_tag(ds, anchor, &got, &isNull), 0);
    EXPECT_EQ(got, target);
    EXPECT_FALSE(isNull);
    char* text = nullptr;
    // The anchor holds a tag, so reading it as text is refused and no buffer is handed out.
    EXPECT_EQ(POM_ask_attr_string(ds, anchor, &text), codes::kAttrKindMismatch);
    EXPECT_EQ(text, nullptr);
    int n = 0;
    tag_t* refs = nullptr;
    // The class count and pointer start with stale values, so the checks below show that the call
    // overwrote them with 0 and null.
    int nClasses = -1;
    int stale = 0;
    int* classes = &stale;
    ASSERT_EQ(POM_referencers_of_instance(target, 1, POM_in_db_and_ds, &n, &refs, &nClasses, &classes), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(refs[0], ds);
    // The instance refers to the target; no class does.
    EXPECT_EQ(nClasses, 0);
    EXPECT_EQ(classes, nullptr);
    POM_free(refs);
    // The saved reference from ds still stands, and it keeps the target from being deleted.
    EXPECT_FALSE(widget(target)->okToDelete().ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kNotOkToDelete);
}

// The list kinds the widget lacks.
class Tally : public POMAppObject {
public:
    // Ties each member to the attribute of that name. The names must match those the test defines
    // for the class, which it saves before it makes a Tally.
    Tally() { bindHolders("Tally", {{&numbers, "numbers"}, {&dates, "dates"}}); }
    const char* className() const override { return "Tally"; }
    POMIntegerList numbers;
    POMDateList dates;
};

// Every read through a holder, and each by-id reader, asks the "read" switch: the armed
// call fails with its code and hands nothing out, and the next read is whole again.
TEST_F(Attributes, ReadSwitchFailsEachKindOfRead) {
    POMClass* cls = definePOMClass("Tally", "POM_application_object", 0, "TEST");
    ASSERT_NE(cls, nullptr);
    ASSERT_NE(definePOMIntegerList("numbers", cls, 0), nullptr);
    ASSERT_NE(definePOMDateList("dates", cls, 0), nullptr);
    ASSERT_TRUE(savePOMClass(cls).ok());
    tag_t part = saved_widget("part");
    // Each attribute read below gets a value first and each list an element, so the second read
    // has something to hand out. Neither object is saved: the reads work on new instances too.
    auto* w = new Widget;
    ASSERT_TRUE(w->create().ok());
    ASSERT_TRUE(w->name.assign("w").ok());
    ASSERT_TRUE(w->count.assign(3).ok());
    ASSERT_TRUE(w->flag.assign(true).ok());
    ASSERT_TRUE(w->due.assign(date_s{2026, 0, 5}).ok());
    ASSERT_TRUE(w->parts.append(part).ok());
    ASSERT_TRUE(w->labels.append("a").ok());
    auto* t = new Tally;
    ASSERT_TRUE(t->create().ok());
    ASSERT_TRUE(t->numbers.append(1).ok());
    ASSERT_TRUE(t->dates.append(date_s{2026, 0, 5}).ok());
    const tag_t wt = w->tag();
    // Runs inside the read, when the switch is already armed. Looking up an id does not use the
    // switch up, so the failure still falls on the read that follows.
    auto attr = [](const char* name) {
        int id = 0;
        EXPECT_EQ(POM_attr_id_of_attr(name, "Widget", &id), 0);
        return id;
    };

    // What the reads hand out; each must stay empty when the read fails.
    char* text = nullptr;
    int n = 0;
    tag_t* tags = nullptr;
    char** texts = nullptr;
    int* ints = nullptr;
    date_s* dates = nullptr;
    std::string s;
    int i = 0;
    bool b = false;
    date_s d{};
    tag_t tag = 0;
    TagList list;
    // Turns a holder's status into a code, 0 for success, so that holders and by-id functions can
    // be compared alike.
    auto code = [](status_t st) { return st.ok() ? 0 : ERROR_store_ask_last_ifail(); };
    struct Case {
        const char* what;
        std::function<int()> read;
    };
    // The reads capture the variables above by reference and share them, so what one case hands
    // out must be released before the next begins.
    const Case cases[] = {
        {"text as SM copy", [&] { return code(w->name.getValue(&text)); }},
        {"text as string", [&] { return code(w->name.getValue(s)); }},
        {"integer", [&] { return code(w->count.getValue(&i)); }},
        {"logical", [&] { return code(w->flag.getValue(&b)); }},
        {"date", [&] { return code(w->due.getValue(&d)); }},
        {"tag", [&] { return code(w->askOwner(&tag)); }},
        {"tag list as array", [&] { return code(w->parts.getValues(&n, &tags)); }},
        {"tag list as TagList", [&] { return code(w->parts.getValues(list)); }},
        {"text list", [&] { return code(w->labels.getValues(&n, &texts)); }},
        {"integer list", [&] { return code(t->numbers.getValues(&n, &ints)); }},
        {"date list", [&] { return code(t->dates.getValues(&n, &dates)); }},
        {"POM_ask_attr_string", [&] { return POM_ask_attr_string(wt, attr("name"), &text); }},
        {"POM_ask_attr_int", [&] { return POM_ask_attr_int(wt, attr("count"), &i); }},
        {"POM_ask_attr_logical", [&] { return POM_ask_attr_logical(wt, attr("flag"), &b); }},
        {"POM_ask_attr_date", [&] { return POM_ask_attr_date(wt, attr("due"), &d); }},
        {"POM_ask_attr_tag", [&] {
             // The owner attribute is looked up on POM_application_object, while the attr helper
             // asks for Widget.
             int owner = 0;
             EXPECT_EQ(POM_attr_id_of_attr("owning_user", "POM_application_object", &owner), 0);
             return POM_ask_attr_tag(wt, owner, &tag);
         }},
        {"POM_ask_attr_tags", [&] { return POM_ask_attr_tags(wt, attr("parts"), &n, &tags); }},
    };
    // Freeing is not enough: a pointer left set, or a count other than 0, would make the next case
    // look as if its failed read had handed something out. The plain values are not reset, as the
    // check does not look at them.
    auto release = [&] {
        SM_free(text);
        SM_free(tags);
        SM_free(texts);
        SM_free(ints);
        SM_free(dates);
        text = nullptr;
        tags = nullptr;
        texts = nullptr;
        ints = nullptr;
        dates = nullptr;
        n = 0;
        list.clear();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before stored the same 4711, so without this the check of the last code could
        // pass on the old entry.
        ERROR_store_clear();
        // Armed for one call only: the first read fails with 4711, and the second, with nothing
        // changed in between, must succeed.
        platform::control::fail_next_calls("read", 1, 4711);
        EXPECT_EQ(c.read(), 4711);
        EXPECT_EQ(ERROR_store_ask_last_ifail(), 4711);
        EXPECT_TRUE(!text && !tags && !texts && !ints && !dates && n == 0 && list.size() == 0);
        EXPECT_EQ(c.read(), 0);
        release();
    }
}

}  // namespace
