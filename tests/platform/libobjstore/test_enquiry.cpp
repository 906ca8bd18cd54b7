// Named enquiries: every operator, list attributes, aliases, joins, sub-enquiries,
// distinct, ordering, the report block and the session cache.

#include "platform/libobjstore/enquiry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "enquiry_fixture.h"
#include "platform/control/enquiry_plans.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"

namespace {

using namespace enquiry_test;

namespace codes = platform::codes;
using Strings = std::vector<std::string>;

// Builds enquiries by name, runs them against a small world of EqItem and EqLink objects and
// compares the rows with expected labels. A definition grows in steps: create, select columns, add
// expressions that refer to values by name, choose the where expression, bind the values, execute.
// Values may be bound before or after the expressions, and bound again between executions. Most
// tests reuse the name "q", which works because creating it again discards the old definition.
// Later tests also count the store's statements or look at its query plans to see how an answer
// was reached.
class NamedEnquiry : public EnquiryWorld {
protected:
    // Runs the enquiry and gives the labels of its first column.
    Strings run(const char* name) {
        // If the execution fails and sets nothing, rows stays -1 and report null: the loop does
        // not run and the result is empty beside the failed EXPECT.
        int rows = -1, cols = -1;
        void*** report = nullptr;
        EXPECT_EQ(0, POM_enquiry_execute(name, &rows, &cols, &report));
        Strings out;
        for (int r = 0; r < rows; ++r) out.push_back(label(*static_cast<tag_t*>(report[r][0])));
        // The whole report is one block, so this one call frees the cells as well.
        SM_free(report);
        return out;
    }

    // "q": the puid of every `cls` whose `attr` satisfies op against the value "v".
    void selectWhere(const char* cls, const char* attr, int op) {
        const char* puid[] = {"puid"};
        // Creating "q" anew discards the columns, expressions and values of an earlier definition,
        // so cases in a loop do not affect each other.
        ASSERT_EQ(0, POM_enquiry_create("q"));
        ASSERT_EQ(0, POM_enquiry_add_select_attrs("q", cls, 1, puid));
        // The expression refers to "v" by name before it is bound. The caller binds it with texts,
        // ints or dates before running; the null operators need no value.
        ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "e", cls, attr, op, "v"));
        ASSERT_EQ(0, POM_enquiry_set_where_expr("q", "e"));
    }
};

// Collects pointers into the caller's strings, which stay valid through the call. The code is
// returned, not checked, so the test can report it under the name of its case.
int texts(const Strings& values) {
    std::vector<const char*> v;
    for (const auto& s : values) v.push_back(s.c_str());
    return POM_enquiry_set_string_value("q", "v", static_cast<int>(v.size()), v.data(), 1);
}
// An empty vector binds "v" as a list of no values, which the operator "in" answers with no rows.
int ints(std::vector<int> values) {
    return POM_enquiry_set_int_value("q", "v", static_cast<int>(values.size()), values.data(), 1);
}
int dates(std::vector<date_s> values) {
    return POM_enquiry_set_date_value("q", "v", static_cast<int>(values.size()), values.data(), 1);
}

TEST_F(NamedEnquiry, EveryOperatorOnScalarsAndLists) {
    // `bind` gets the fixture because the tags it binds exist only once the world has been made.
    struct Case {
        const char* what;
        const char* cls;
        const char* attr;
        int op;
        std::function<int(const NamedEnquiry&)> bind;
        Strings expected;
    };
    const std::vector<Case> cases = {
        {"equal is case-sensitive", "EqItem", "name", POM_enquiry_equal, [](auto&) { return texts({"alpha"}); },
         {"i1"}},
        {"class names ignore case; subclasses count", "EQITEM", "name", POM_enquiry_equal,
         [](auto&) { return texts({"Alpha"}); }, {"i3"}},
        {"less than skips null", "EqItem", "count", POM_enquiry_less_than, [](auto&) { return ints({2}); },
         {"i1"}},
        {"less or equal", "EqItem", "count", POM_enquiry_less_than_or_equal, [](auto&) { return ints({2}); },
         {"i1", "i2"}},
        {"not equal matches null", "EqItem", "count", POM_enquiry_not_equal, [](auto&) { return ints({2}); },
         {"i1", "i3", "i4"}},
        {"logical not true matches false and null", "EqItem", "flag", POM_enquiry_not_equal,
         [](auto&) { return ints({1}); }, {"i2", "i3"}},
        {"date less than", "EqItem", "due", POM_enquiry_less_than, [](auto&) { return dates({kD2}); },
         {"i1", "i4"}},
        {"date less or equal", "EqItem", "due", POM_enquiry_less_than_or_equal,
         [](auto&) { return dates({kD2}); }, {"i1", "i3", "i4"}},
        {"pattern ? is one character", "EqItem", "name", POM_enquiry_like, [](auto&) { return texts({"?lpha"}); },
         {"i1", "i3"}},
        {"pattern is case-sensitive", "EqItem", "name", POM_enquiry_like, [](auto&) { return texts({"al*"}); },
         {"i1"}},
        {"pattern * matches all", "EqItem", "name", POM_enquiry_like, [](auto&) { return texts({"*"}); },
         {"i1", "i2", "i3", "i4"}},
        {"% and _ in a pattern are literal", "EqItem", "name", POM_enquiry_like,
         [](auto&) { return texts({"a%_*"}); }, {"i4"}},
        {"[ in a pattern is literal", "EqItem", "name", POM_enquiry_like, [](auto&) { return texts({"*[b]"}); },
         {"i4"}},
        {"in a value list", "EqItem", "count", POM_enquiry_in, [](auto&) { return ints({1, 3}); },
         {"i1", "i4"}},
        {"in an empty list", "EqItem", "count", POM_enquiry_in, [](auto&) { return ints({}); }, {}},
        {"is null", "EqItem", "due", POM_enquiry_is_null, [](auto&) { return 0; }, {"i2"}},
        {"is not null", "EqItem", "due", POM_enquiry_is_not_null, [](auto&) { return 0; },
         {"i1", "i3", "i4"}},
        {"an empty list is null", "EqItem", "tags", POM_enquiry_is_null, [](auto&) { return 0; }, {"i2"}},
        {"tag equal", "EqItem", "ref", POM_enquiry_equal,
         [](auto& t) {
             // Tags are looked up when the case runs. Of the four items i1 alone refers to l1.
             const tag_t v = t.tag("l1");
             return POM_enquiry_set_tag_value("q", "v", 1, &v, 1);
         },
         {"i1"}},
        {"tag not equal matches null", "EqItem", "ref", POM_enquiry_not_equal,
         [](auto& t) {
             // A null reference counts as different: i2 and i4 have none and i3 refers to
             // something else, so the three of them are found.
             const tag_t v = t.tag("l1");
             return POM_enquiry_set_tag_value("q", "v", 1, &v, 1);
         },
         {"i2", "i3", "i4"}},
        {"the null tag matches a null reference", "EqItem", "ref", POM_enquiry_equal,
         [](auto&) {
             // The tag 0 stands for no reference, so "equal" finds the objects whose ref is null.
             // i3 is missing from the answer because its reference is set.
             const tag_t v = 0;
             return POM_enquiry_set_tag_value("q", "v", 1, &v, 1);
         },
         {"i2", "i4"}},
        {"a list matches when any element does", "EqItem", "tags", POM_enquiry_equal,
         [](auto& t) {
             // One matching element is enough: i1 holds [l1, l2], i3 holds [l2] and i4 holds [l2,
             // l1]. The empty list of i2 cannot match.
             const tag_t v = t.tag("l2");
             return POM_enquiry_set_tag_value("q", "v", 1, &v, 1);
         },
         {"i1", "i3", "i4"}},
        {"not equal on a list: some element differs", "EqItem", "tags", POM_enquiry_not_equal,
         [](auto& t) {
             // Not the opposite of the case before: i1 and i4 also hold l1, which differs, so they
             // are found by both. i3 holds nothing but l2, and i2 has no element that could
             // differ.
             const tag_t v = t.tag("l2");
             return POM_enquiry_set_tag_value("q", "v", 1, &v, 1);
         },
         {"i1", "i4"}},
        {"text list element equal", "EqItem", "names", POM_enquiry_equal, [](auto&) { return texts({"y"}); },
         {"i1", "i3"}},
        {"text list element in", "EqItem", "names", POM_enquiry_in, [](auto&) { return texts({"x", "z"}); },
         {"i1"}},
        {"integer list element less than", "EqItem", "ints", POM_enquiry_less_than,
         [](auto&) { return ints({6}); }, {"i1", "i4"}},
        {"list longer than 2", "EqItem", "ints", POM_enquiry_length_greater_than, [](auto&) { return ints({2}); },
         {"i1"}},
        {"list longer than 0", "EqItem", "ints", POM_enquiry_length_greater_than, [](auto&) { return ints({0}); },
         {"i1", "i3", "i4"}},
        {"puid equal", "EqItem", "puid", POM_enquiry_equal,
         [](auto& t) {
             // The puid is the object's own tag, compared like any other tag value.
             const tag_t v = t.tag("i2");
             return POM_enquiry_set_tag_value("q", "v", 1, &v, 1);
         },
         {"i2"}},
    };
    // The definition is rebuilt for each case and bound after that, since a rebuild also drops the
    // value "v".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        selectWhere(c.cls, c.attr, c.op);
        ASSERT_EQ(0, c.bind(*this));
        EXPECT_EQ(c.expected, run("q"));
    }
}

// A save writes only what changed: a value that became null, a list that shrank or grew
// and a changed text must be found as they now are, by the indexed comparisons as by the
// others, also after the objects were loaded again.
TEST_F(NamedEnquiry, ValuesChangedBySavesAreFoundAsTheyAreNow) {
    POMObject* i1 = nullptr;
    POMObject* i4 = nullptr;
    ASSERT_TRUE(Tag(tag("i1")).object(&i1).ok());
    ASSERT_TRUE(Tag(tag("i4")).object(&i4).ok());
    // Both objects are locked before their attributes are changed.
    ASSERT_TRUE(i1->lock().ok());
    ASSERT_TRUE(i4->lock().ok());
    // i1's count goes from 1 to null. It must then be found by "is null" and "not equal" and drop
    // out of the ordered comparisons.
    ASSERT_TRUE(i1->holderFor(attrId("count", "EqItem"))->setNull().ok());
    auto* ints1 = dynamic_cast<POMIntegerList*>(i1->holderFor(attrId("ints", "EqItem")));
    // Positions start at 0, so this takes the 7 off [5, 6, 7]. Afterwards i3 is the one item whose
    // list holds 7.
    ASSERT_TRUE(ints1->removeAt(2).ok());  // [5, 6]
    ASSERT_TRUE(dynamic_cast<POMString*>(i1->holderFor(attrId("name", "EqItem")))->assign("gamma").ok());
    auto* ints4 = dynamic_cast<POMIntegerList*>(i4->holderFor(attrId("ints", "EqItem")));
    // With three elements i4 takes over from i1 as the only list longer than 2.
    ASSERT_TRUE(ints4->append(9).ok());  // [6, 5, 9]
    const tag_t both[] = {tag("i1"), tag("i4")};
    // One save covers a null, a shortened list, a text and a lengthened list.
    ASSERT_EQ(0, POM_save_instances(2, both, 0));

    struct Case {
        const char* what;
        const char* attr;
        int op;
        std::function<int()> bind;
        Strings expected;
    };
    const std::vector<Case> cases = {
        {"a value set null is null", "count", POM_enquiry_is_null, [] { return 0; }, {"i1", "i3"}},
        {"and equals nothing", "count", POM_enquiry_less_than_or_equal, [] { return ints({3}); }, {"i2", "i4"}},
        {"and counts as not equal", "count", POM_enquiry_not_equal, [] { return ints({3}); }, {"i1", "i2", "i3"}},
        {"an element cut off a list is gone", "ints", POM_enquiry_equal, [] { return ints({7}); }, {"i3"}},
        {"an element added is found", "ints", POM_enquiry_in, [] { return ints({9}); }, {"i4"}},
        {"the list lengths", "ints", POM_enquiry_length_greater_than, [] { return ints({2}); }, {"i4"}},
        {"the new text", "name", POM_enquiry_equal, [] { return texts({"gamma"}); }, {"i1"}},
        {"not the old one", "name", POM_enquiry_like, [] { return texts({"?lpha"}); }, {"i3"}},
    };
    // The first round asks while the changed objects are still loaded, the second after they were
    // unloaded, so the answers may not depend on what the session holds.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "as saved" : "loaded again");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            selectWhere("EqItem", c.attr, c.op);
            ASSERT_EQ(0, c.bind());
            EXPECT_EQ(c.expected, run("q"));
        }
        // Also runs after the second round, so the lengths below are read from objects that were
        // unloaded.
        ASSERT_EQ(0, POM_unload_instances(2, both));
    }
    int length = -1;
    // The length of a single value that is null is 0; the shortened list gives 2.
    EXPECT_EQ(0, POM_length_of_attr(tag("i1"), attrId("count", "EqItem"), &length));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(0, POM_length_of_attr(tag("i1"), attrId("ints", "EqItem"), &length));
    EXPECT_EQ(length, 2);
}

// A list may hold one value twice: its object is still found once by a comparison that
// any element satisfies, whether the list finds the objects or only checks them, also
// beside aliases, whose rows stay one per element; "not equal" needs an element that
// differs, which a list holding only the value has not.
TEST_F(NamedEnquiry, AListHoldingAValueTwiceGivesItsObjectOnce) {
    POMObject* i1 = nullptr;
    POMObject* i3 = nullptr;
    ASSERT_TRUE(Tag(tag("i1")).object(&i1).ok());
    ASSERT_TRUE(Tag(tag("i3")).object(&i3).ok());
    ASSERT_TRUE(i1->lock().ok());
    ASSERT_TRUE(i3->lock().ok());
    // Adds a second 5 at the end of i1's list, apart from the first, and the next line gives i3
    // the same tag twice in a row.
    ASSERT_TRUE(dynamic_cast<POMIntegerList*>(i1->holderFor(attrId("ints", "EqItem")))->append(5).ok());
    ASSERT_TRUE(dynamic_cast<POMTagList*>(i3->holderFor(attrId("tags", "EqItem")))->append(tag("l2")).ok());
    const tag_t both[] = {tag("i1"), tag("i3")};
    ASSERT_EQ(0, POM_save_instances(2, both, 0));
    // Now i1: tags [l1, l2], ints [5, 6, 7, 5]; i3: tags [l2, l2], ints [7]; i4: tags
    // [l2, l1], ints [6, 5]; i2 has no element at all.
    const char* puid[] = {"puid"};
    // The builders capture these locals by reference, so they are declared outside the loops that
    // run the cases.
    const tag_t l2 = tag("l2");
    const int five = 5;
    const char* label_l2 = "l2";
    // Chooses which of the prepared expressions the enquiry uses. In the builders it stands last
    // in a chain of ||, which stops at the first call that fails and gives 0 when they all
    // succeeded; a failing code comes out as 1.
    auto where = [&](const char* expr) { return POM_enquiry_set_where_expr("q", expr); };
    struct Case {
        const char* what;
        std::function<int()> build;
        Strings expected;
    };
    const std::vector<Case> cases = {
        {"a tag held twice", [&] { return POM_enquiry_set_tag_value("q", "t", 1, &l2, 1) || where("tags_l2"); },
         {"i1", "i3", "i4"}},
        {"a number held twice, among others",
         [&] { return POM_enquiry_set_int_value("q", "n", 1, &five, 1) || where("ints_in"); }, {"i1", "i4"}},
        {"a range over a list", [&] { return POM_enquiry_set_int_value("q", "n", 1, &five, 1) || where("ints_le"); },
         {"i1", "i4"}},
        {"both lists",
         [&] {
             // i1 has l2 and 5, i4 has l2 and 5, while i3 has l2 twice but no 5 and drops out.
             return POM_enquiry_set_tag_value("q", "t", 1, &l2, 1) || POM_enquiry_set_int_value("q", "n", 1, &five, 1) ||
                    POM_enquiry_set_expr("q", "w", "tags_l2", POM_enquiry_and, "ints_in") || where("w");
         },
         {"i1", "i4"}},
        {"an element that differs", [&] { return POM_enquiry_set_tag_value("q", "t", 1, &l2, 1) || where("tags_ne"); },
         {"i1", "i4"}},
        {"held by a join on the other class's tag",
         [&] {
             // The tag is not bound as a value here: the join ties an element of tags to a link,
             // and the link is picked by its label. i3 reaches l2 through two elements and must
             // still give one row.
             return POM_enquiry_set_string_value("q", "s", 1, &label_l2, 1) ||
                    POM_enquiry_set_expr("q", "w", "holds_link", POM_enquiry_and, "link_l2") || where("w");
         },
         {"i1", "i3", "i4"}},
        {"held in what a sub-enquiry finds",
         [&] { return POM_enquiry_set_string_value("links", "s", 1, &label_l2, 1) || where("tags_in_sub"); },
         {"i1", "i3", "i4"}},
        {"one row per matching element of an alias",
         [&] {
             // The condition on the alias makes its rows count: i1 has 5 at positions 0 and 3 and
             // comes twice, i4 has it at position 1 and comes once.
             return POM_enquiry_set_tag_value("q", "t", 1, &l2, 1) || POM_enquiry_set_int_value("q", "n", 1, &five, 1) ||
                    POM_enquiry_set_expr("q", "w", "tags_l2", POM_enquiry_and, "element_5") || where("w");
         },
         {"i1", "i1", "i4"}},
    };
    for (const bool distinct : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (distinct ? ", distinct" : ""));
            ASSERT_EQ(0, POM_enquiry_create("q"));
            ASSERT_EQ(0, POM_enquiry_set_distinct("q", distinct));
            ASSERT_EQ(0, POM_enquiry_add_select_attrs("q", "EqItem", 1, puid));
            // Defined for all the cases, also those whose where expression does not mention it. In
            // those the alias must not multiply the rows.
            ASSERT_EQ(0, POM_enquiry_set_pseudo_calias("q", "EqItem", "ints", "element"));
            ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "tags_l2", "EqItem", "tags", POM_enquiry_equal, "t"));
            ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "tags_ne", "EqItem", "tags", POM_enquiry_not_equal, "t"));
            ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "ints_in", "EqItem", "ints", POM_enquiry_in, "n"));
            ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "ints_le", "EqItem", "ints", POM_enquiry_less_than_or_equal, "n"));
            ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "element_5", "element", "pval", POM_enquiry_equal, "n"));
            ASSERT_EQ(0, POM_enquiry_set_join_expr("q", "holds_link", "EqItem", "tags", POM_enquiry_equal, "EqLink",
                                                   "puid"));
            ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "link_l2", "EqLink", "label", POM_enquiry_equal, "s"));
            // The sub-enquiry is created through its parent, and must exist before columns and
            // expressions can be added to it.
            ASSERT_EQ(0, POM_enquiry_set_sub_enquiry("q", "links"));
            ASSERT_EQ(0, POM_enquiry_add_select_attrs("links", "EqLink", 1, puid));
            // This "s" belongs to "links" and is not the "s" of "q"; each enquiry has its own
            // value names. In cases that do not use the sub-enquiry it stays unbound, which does
            // no harm as the where expression does not reach it.
            ASSERT_EQ(0, POM_enquiry_set_attr_expr("links", "e", "EqLink", "label", POM_enquiry_equal, "s"));
            ASSERT_EQ(0, POM_enquiry_set_where_expr("links", "e"));
            ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "tags_in_sub", "EqItem", "tags", POM_enquiry_in, "links"));
            ASSERT_EQ(0, c.build());
            Strings expected = c.expected;
            // std::unique drops neighbouring duplicates only. That is enough because the rows of
            // one object stand together: {i1, i1, i4} becomes {i1, i4}.
            if (distinct) expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
            EXPECT_EQ(expected, run("q"));
        }
    }
}

TEST_F(NamedEnquiry, TagExpressionComparesWithALiteralTag) {
    const char* puid[] = {"puid"};
    ASSERT_EQ(0, POM_enquiry_create("q"));
    ASSERT_EQ(0, POM_enquiry_add_select_attrs("q", "EqLink", 1, puid));
    // Takes the tag itself where the attribute expressions take the name of a value, so nothing
    // has to be bound.
    ASSERT_EQ(0, POM_enquiry_set_tag_expr("q", "e", "EqLink", "target", POM_enquiry_equal, tag("i1")));
    ASSERT_EQ(0, POM_enquiry_set_where_expr("q", "e"));
    EXPECT_EQ((Strings{"l3", "l5"}), run("q"));
}

// One definition bound in turn to other values, of its first shape and of others (a
// longer list, the null tag, a pattern), answers for the values bound at each execution.
TEST_F(NamedEnquiry, ValuesAreReadAgainAtEachExecution) {
    struct Step {
        std::function<int(const NamedEnquiry&)> bind;
        Strings expected;
    };
    struct Case {
        const char* attr;
        int op;
        std::vector<Step> steps;
    };
    // Makes a binder for the tag with this label. A null name binds tag 0, which asks for a null
    // reference and so needs another comparison than a real tag.
    auto tagValue = [](const char* name) {
        return [name](const NamedEnquiry& t) {
            const tag_t v = name ? t.tag(name) : 0;
            return POM_enquiry_set_tag_value("q", "v", 1, &v, 1);
        };
    };
    // Captured by reference in one of the steps, so it has to live until the steps have run.
    const int two = 2;
    const std::vector<Case> cases = {
        {"count",
         POM_enquiry_equal,
         {{[](auto&) { return ints({1}); }, {"i1"}},
          {[&two](auto&) { return POM_enquiry_bind_value("q", "v", 1, &two); }, {"i2"}}}},
        {"count",
         POM_enquiry_in,
         {{[](auto&) { return ints({1, 3}); }, {"i1", "i4"}},
          {[](auto&) { return ints({2, 3}); }, {"i2", "i4"}},
          {[](auto&) { return ints({2}); }, {"i2"}},
          {[](auto&) { return ints({}); }, {}},
          {[](auto&) { return ints({1, 3}); }, {"i1", "i4"}}}},
        {"name",
         POM_enquiry_like,
         {{[](auto&) { return texts({"?lpha"}); }, {"i1", "i3"}},
          {[](auto&) { return texts({"al*"}); }, {"i1"}},
          {[](auto&) { return texts({"*[b]"}); }, {"i4"}}}},
        {"ref",
         POM_enquiry_equal,
         {{tagValue("l1"), {"i1"}}, {tagValue(nullptr), {"i2", "i4"}}, {tagValue("l1"), {"i1"}}}},
        {"ints",
         POM_enquiry_length_greater_than,
         {{[](auto&) { return ints({2}); }, {"i1"}}, {[](auto&) { return ints({0}); }, {"i1", "i3", "i4"}},
          {[](auto&) { return ints({1}); }, {"i1", "i4"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " " + std::to_string(c.op));
        // Defined once per case. The steps below only bind "v" again, so an answer that stuck to
        // earlier values would show.
        selectWhere("EqItem", c.attr, c.op);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            // For "in" the count of values changes from two to one to none and back to two. The
            // last step repeats the first and must find i1 and i4 again after the empty answer.
            ASSERT_EQ(0, c.steps[i].bind(*this));
            EXPECT_EQ(c.steps[i].expected, run("q"));
        }
    }
}

// The statement an enquiry keeps between executions follows the schema: a subclass
// declared after it was compiled is searched, and no longer once its declaration is
// rolled back; the same values bound again leave the answer as it was.
TEST_F(NamedEnquiry, AKeptStatementFollowsTheSchemaAndItsRollback) {
    selectWhere("EqItem", "count", POM_enquiry_equal);
    ASSERT_EQ(0, ints({3}));
    EXPECT_EQ((Strings{"i4"}), run("q"));
    // Binding the same value again must neither lose the statement nor change the rows.
    ASSERT_EQ(0, ints({3}));
    EXPECT_EQ((Strings{"i4"}), run("q"));
    int mark = 0;
    // Placed before the class is declared, so the rollback takes back both the class and the
    // object made in it.
    ASSERT_EQ(0, POM_place_markpoint(&mark));
    POMClass* later = definePOMClass("EqLater", "EqItem", 0, "TEST");
    ASSERT_NE(nullptr, later);
    // The subclass is saved before an object of it is made.
    ASSERT_TRUE(savePOMClass(later).ok());
    // Its count of 3 matches the value still bound, so the unchanged enquiry must now give i4 and
    // i5.
    make("i5", "EqLater", {value<POMInteger>("count", 3)});
    EXPECT_EQ((Strings{"i4", "i5"}), run("q"));
    bool changed = false;
    // The enquiry is asked again without being rebuilt. Had it kept searching EqLater, it would be
    // using a class that no longer exists.
    ASSERT_EQ(0, POM_roll_to_markpoint(mark, &changed));
    EXPECT_EQ((Strings{"i4"}), run("q"));
}

// Inside a transaction an enquiry asked again gives its rows for those values without
// asking the store while the transaction has written no value it reads (of its class or
// one below); such a save, a rollback or a new transaction make it ask again.
TEST_F(NamedEnquiry, AnAnswerIsKeptOnlyWhileTheTransactionWroteNothingItReads) {
    selectWhere("EqItem", "count", POM_enquiry_equal);
    ASSERT_EQ(0, ints({2}));
    // Runs "q" with the store's work counted, checks the rows and returns how many statements that
    // took. The first reading of the counts is thrown away and the second is the result; 0 means
    // that the rows came from an answer already kept.
    auto statements_of = [&](Strings expected) {
        platform::control::count_store_work(true);
        (void)platform::control::store_counts(true);
        EXPECT_EQ(expected, run("q"));
        // Read before counting is switched off on the next line.
        const long n = platform::control::store_counts(true).statements;
        platform::control::count_store_work(false);
        return n;
    };
    int outer = 0, inner = 0;
    ASSERT_EQ(0, POM_place_markpoint(&outer));
    // The first execution in the transaction has to ask the store, the second gets the same rows
    // without it.
    EXPECT_GT(statements_of({"i2"}), 0);
    EXPECT_EQ(statements_of({"i2"}), 0);
    // A save in between: i1 now counts 2 as well.
    ASSERT_EQ(0, POM_place_markpoint(&inner));
    const tag_t i1 = tag("i1");
    // Refreshed for change before the new count is set, then saved, which is what makes the kept
    // answer stale.
    ASSERT_EQ(0, POM_refresh_instances_any_class(1, &i1, 1));
    ASSERT_EQ(0, POM_set_attr_int(1, &i1, attrId("count", "EqItem"), 2));
    ASSERT_EQ(0, POM_save_instances(1, &i1, 0));
    EXPECT_GT(statements_of({"i1", "i2"}), 0);
    EXPECT_EQ(statements_of({"i1", "i2"}), 0);
    // Its rollback.
    bool changed = false;
    // Rolls back the inner mark alone, so the outer transaction goes on. i1 counts 1 again, and
    // the answer with i1 in it must not be given any more.
    ASSERT_EQ(0, POM_roll_to_markpoint(inner, &changed));
    // This run is not counted, but it leaves a fresh answer for the value 2 that is used further
    // down.
    EXPECT_EQ((Strings{"i2"}), run("q"));
    // Another value, and the first again.
    ASSERT_EQ(0, ints({3}));
    EXPECT_EQ((Strings{"i4"}), run("q"));
    EXPECT_EQ(statements_of({"i4"}), 0);
    ASSERT_EQ(0, ints({2}));
    // Answers are kept for each value bound: the one for 2 is still there after the enquiry was
    // asked for 3.
    EXPECT_EQ(statements_of({"i2"}), 0);
    // A save of an object of another class, or of a value the enquiry does not read,
    // leaves the answer; a save of what it reads, on a class below the enquiry's, does not.
    const tag_t l1 = tag("l1"), i3 = tag("i3"), i4 = tag("i4");
    ASSERT_EQ(0, POM_refresh_instances_any_class(1, &l1, 1));
    // Writes to EqLink, a class that the enquiry does not read.
    ASSERT_EQ(0, POM_set_attr_string(1, &l1, attrId("label", "EqLink"), "l1 again"));
    ASSERT_EQ(0, POM_save_instances(1, &l1, 0));
    EXPECT_EQ(statements_of({"i2"}), 0);
    ASSERT_EQ(0, POM_refresh_instances_any_class(1, &i4, 1));
    // The right class but another attribute: the enquiry compares count and selects the puid, so a
    // new name cannot change its rows.
    ASSERT_EQ(0, POM_set_attr_string(1, &i4, attrId("name", "EqItem"), "renamed"));
    ASSERT_EQ(0, POM_save_instances(1, &i4, 0));
    EXPECT_EQ(statements_of({"i2"}), 0);
    ASSERT_EQ(0, POM_refresh_instances_any_class(1, &i3, 1));
    // i3 had no count. With 2 it enters the answer, though its class lies below the one the
    // enquiry names.
    ASSERT_EQ(0, POM_set_attr_int(1, &i3, attrId("count", "EqItem"), 2));
    ASSERT_EQ(0, POM_save_instances(1, &i3, 0));
    EXPECT_GT(statements_of({"i2", "i3"}), 0);
    // A new object of the class.
    make("i6", "EqItem", {value<POMInteger>("count", 2)});
    EXPECT_GT(statements_of({"i2", "i3", "i6"}), 0);
    ASSERT_EQ(0, ints({3}));
    // i4 is still the only match for 3, but the saves since then could have changed that, so the
    // kept answer must be dropped all the same.
    EXPECT_GT(statements_of({"i4"}), 0) << "the save may change the answer for any value";
    ASSERT_EQ(0, POM_forget_markpoint(outer));
    // Outside a transaction every execution asks the store; so does the next transaction,
    // before which others may have committed.
    EXPECT_GT(statements_of({"i4"}), 0);
    EXPECT_GT(statements_of({"i4"}), 0);
    ASSERT_EQ(0, POM_place_markpoint(&outer));
    EXPECT_GT(statements_of({"i4"}), 0);
    ASSERT_EQ(0, POM_forget_markpoint(outer));
}

// Changes that wait for the commit are written before an enquiry reads the store, those
// of the classes it reads only: the others keep waiting.
TEST_F(NamedEnquiry, OnlyWaitingChangesOfTheClassesReadAreWrittenFirst) {
    selectWhere("EqItem", "count", POM_enquiry_equal);
    // No stored item counts 9, so a row can come only from the change made below.
    ASSERT_EQ(0, ints({9}));
    const tag_t l1 = tag("l1"), i2 = tag("i2");
    // Locks the object, applies the change and hands it over with saveBeforeCommit, which leaves
    // the writing for later. The object is returned so that the test can ask whether it still
    // waits.
    auto waiting = [](tag_t t, auto&& change) {
        POMObject* o = nullptr;
        EXPECT_TRUE(Tag(t).object(&o).ok());
        EXPECT_EQ(0, POM_refresh_instances_any_class(1, &t, 1));
        change(t);
        EXPECT_TRUE(o->saveBeforeCommit().ok());
        return o;
    };
    int mark = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mark));
    // Changed first, on a class the enquiry does not read. Writing the waiting changes strictly in
    // their order would carry this one along.
    POMObject* link = waiting(l1, [&](tag_t t) { POM_set_attr_string(1, &t, attrId("label", "EqLink"), "later"); });
    POMObject* item = waiting(i2, [&](tag_t t) { POM_set_attr_int(1, &t, attrId("count", "EqItem"), 9); });
    // i2 is found because its count of 9 was written just before the store was asked.
    EXPECT_EQ((Strings{"i2"}), run("q"));
    EXPECT_FALSE(item->awaitsSave());
    EXPECT_TRUE(link->awaitsSave());
    // Ending the outermost markpoint commits the transaction, and with that the link's change is
    // written too.
    ASSERT_EQ(0, POM_forget_markpoint(mark));
    EXPECT_FALSE(link->awaitsSave());
}

TEST_F(NamedEnquiry, ValuesMayBeBoundAfterTheExpressionsAndCombinedWithAnd) {
    const char* puid[] = {"puid"};
    ASSERT_EQ(0, POM_enquiry_create("q"));
    ASSERT_EQ(0, POM_enquiry_add_select_attrs("q", "EqItem", 1, puid));
    // Neither "yes" nor "when" has a value yet. The names are resolved when the enquiry is
    // executed.
    ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "flag_expr", "EqItem", "flag", POM_enquiry_equal, "yes"));
    ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "due_expr", "EqItem", "due", POM_enquiry_equal, "when"));
    // Joins two named expressions into a third, which can be used in a where or combined further.
    ASSERT_EQ(0, POM_enquiry_set_expr("q", "both", "flag_expr", POM_enquiry_and, "due_expr"));
    ASSERT_EQ(0, POM_enquiry_set_where_expr("q", "both"));
    const int yes = 1;
    // This call takes an untyped pointer, so what it points at must fit the attribute: an int for
    // the flag here, a date for due on the next line. i1 and i4 have the flag set and share the
    // date.
    ASSERT_EQ(0, POM_enquiry_bind_value("q", "yes", 1, &yes));
    ASSERT_EQ(0, POM_enquiry_bind_value("q", "when", 1, &kD1));
    EXPECT_EQ((Strings{"i1", "i4"}), run("q"));
}

TEST_F(NamedEnquiry, SubEnquiryGivesTheSetForIn) {
    const char* puid[] = {"puid"};
    ASSERT_EQ(0, POM_enquiry_create("q"));
    ASSERT_EQ(0, POM_enquiry_add_select_attrs("q", "EqLink", 1, puid));
    // Makes "q_items" as a part of "q". It then takes columns, expressions and values under its
    // own name.
    ASSERT_EQ(0, POM_enquiry_set_sub_enquiry("q", "q_items"));
    ASSERT_EQ(0, POM_enquiry_add_select_attrs("q_items", "EqItem", 1, puid));
    ASSERT_EQ(0, POM_enquiry_set_attr_expr("q_items", "e", "EqItem", "name", POM_enquiry_equal, "n"));
    ASSERT_EQ(0, POM_enquiry_set_where_expr("q_items", "e"));
    // The last argument names the sub-enquiry where a value name would otherwise stand, so "in"
    // compares with the tags it selects.
    ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "in_sub", "EqLink", "target", POM_enquiry_in, "q_items"));
    ASSERT_EQ(0, POM_enquiry_set_where_expr("q", "in_sub"));

    const char* alpha[] = {"alpha"};
    // Bound on the sub-enquiry, not on "q". "alpha" gives i1, the target of l3 and l5; "Alpha"
    // gives i3, the target of l4.
    ASSERT_EQ(0, POM_enquiry_set_string_value("q_items", "n", 1, alpha, 1));
    EXPECT_EQ((Strings{"l3", "l5"}), run("q"));
    const char* upper[] = {"Alpha"};
    ASSERT_EQ(0, POM_enquiry_set_string_value("q_items", "n", 1, upper, 1));
    EXPECT_EQ((Strings{"l4"}), run("q"));
    // The statement of the first values again.
    ASSERT_EQ(0, POM_enquiry_set_string_value("q_items", "n", 1, alpha, 1));
    EXPECT_EQ((Strings{"l3", "l5"}), run("q"));

    // The sub-enquiry belongs to its parent.
    ASSERT_EQ(0, POM_enquiry_delete("q"));
    EXPECT_EQ(codes::kUnknownEnquiry, POM_enquiry_set_where_expr("q_items", "e"));
}

// Two aliases over parallel lists of one object pair up element by element.
TEST_F(NamedEnquiry, AliasesJoinParallelListsByPosition) {
    // The two value conditions alone would pair any rows of the two lists. The join on puid keeps
    // a pair within one object and the join on pseq keeps it at one position. Without the latter,
    // l2 with 5 would find i1 (l2 at 1, 5 at 0) and i4 (l2 at 0, 5 at 1), where the test expects
    // nothing.
    const auto build = [&](tag_t wanted, int at_same_position) {
        const char* puid[] = {"puid"};
        ASSERT_EQ(0, POM_enquiry_create("q"));
        ASSERT_EQ(0, POM_enquiry_set_pseudo_calias("q", "EqItem", "tags", "tag_rows"));
        ASSERT_EQ(0, POM_enquiry_set_pseudo_calias("q", "EqItem", "ints", "int_rows"));
        ASSERT_EQ(0, POM_enquiry_add_select_attrs("q", "EqItem", 1, puid));
        ASSERT_EQ(0, POM_enquiry_set_tag_value("q", "t", 1, &wanted, 1));
        ASSERT_EQ(0, POM_enquiry_set_int_value("q", "n", 1, &at_same_position, 1));
        // An alias takes the place of a class name; its pval is the value of the element, pseq its
        // position and puid the object that holds it.
        ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "t_expr", "tag_rows", "pval", POM_enquiry_equal, "t"));
        ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "n_expr", "int_rows", "pval", POM_enquiry_equal, "n"));
        ASSERT_EQ(0, POM_enquiry_set_join_expr("q", "j_puid", "tag_rows", "puid", POM_enquiry_equal, "int_rows",
                                               "puid"));
        ASSERT_EQ(0, POM_enquiry_set_join_expr("q", "j_pseq", "tag_rows", "pseq", POM_enquiry_equal, "int_rows",
                                               "pseq"));
        // An expression combines two others, so four conditions need three steps.
        ASSERT_EQ(0, POM_enquiry_set_expr("q", "a", "t_expr", POM_enquiry_and, "n_expr"));
        ASSERT_EQ(0, POM_enquiry_set_expr("q", "b", "a", POM_enquiry_and, "j_puid"));
        ASSERT_EQ(0, POM_enquiry_set_expr("q", "c", "b", POM_enquiry_and, "j_pseq"));
        ASSERT_EQ(0, POM_enquiry_set_where_expr("q", "c"));
    };
    build(tag("l1"), 5);  // i1: l1 at 0 with 5 at 0; i4: l1 at 1 with 5 at 1
    EXPECT_EQ((Strings{"i1", "i4"}), run("q"));
    build(tag("l2"), 5);  // i1 has l2 at 1 but 6 there; i4 has l2 at 0 but 6 there
    EXPECT_EQ(Strings{}, run("q"));
    build(tag("l2"), 7);  // i3: l2 at 0 with 7 at 0
    EXPECT_EQ((Strings{"i3"}), run("q"));
}

TEST_F(NamedEnquiry, AliasColumnsGiveOneRowPerElement) {
    const char* cols[] = {"puid", "pseq", "pval"};
    ASSERT_EQ(0, POM_enquiry_create("q"));
    ASSERT_EQ(0, POM_enquiry_set_pseudo_calias("q", "EqItem", "ints", "rows_of"));
    // The alias is selected from directly, so the rows are list elements. i2 has an empty list and
    // gives none.
    ASSERT_EQ(0, POM_enquiry_add_select_attrs("q", "rows_of", 3, cols));
    int rows = 0, n_cols = 0;
    void*** report = nullptr;
    ASSERT_EQ(0, POM_enquiry_execute("q", &rows, &n_cols, &report));
    ASSERT_EQ(3, n_cols);
    std::vector<std::string> seen;
    for (int r = 0; r < rows; ++r) {
        // pval has the type of the list's elements, so it is read as an int here; pseq is an int
        // counted from 0.
        seen.push_back(label(*static_cast<tag_t*>(report[r][0])) + "[" +
                       std::to_string(*static_cast<int*>(report[r][1])) +
                       "]=" + std::to_string(*static_cast<int*>(report[r][2])));
    }
    SM_free(report);
    EXPECT_EQ((Strings{"i1[0]=5", "i1[1]=6", "i1[2]=7", "i3[0]=7", "i4[0]=6", "i4[1]=5"}), seen);
}

TEST_F(NamedEnquiry, JoinAcrossClassesAndDistinct) {
    const char* target[] = {"target"};
    ASSERT_EQ(0, POM_enquiry_create("q"));
    ASSERT_EQ(0, POM_enquiry_add_select_attrs("q", "EqLink", 1, target));
    // EqItem gives no column and comes in through this join alone, to let the enquiry test a
    // property of the target.
    ASSERT_EQ(0, POM_enquiry_set_join_expr("q", "j", "EqLink", "target", POM_enquiry_equal, "EqItem", "puid"));
    // The null operators take no value, so no name is given.
    ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "f", "EqItem", "flag", POM_enquiry_is_not_null, nullptr));
    ASSERT_EQ(0, POM_enquiry_set_expr("q", "w", "j", POM_enquiry_and, "f"));
    ASSERT_EQ(0, POM_enquiry_set_where_expr("q", "w"));
    // l3 and l5 both point at i1; l4's target has no flag.
    EXPECT_EQ((Strings{"i1", "i1"}), run("q"));
    // Set on a definition that has already run; the next execution must follow it.
    ASSERT_EQ(0, POM_enquiry_set_distinct("q", true));
    EXPECT_EQ((Strings{"i1"}), run("q"));
}

// A list attribute joined with another class matches through any element.
TEST_F(NamedEnquiry, JoinOnAListAttribute) {
    const char* label_col[] = {"label"};
    ASSERT_EQ(0, POM_enquiry_create("q"));
    ASSERT_EQ(0, POM_enquiry_set_distinct("q", true));
    ASSERT_EQ(0, POM_enquiry_add_select_attrs("q", "EqLink", 1, label_col));
    // The list stands on the left and is matched element by element with the links' puids.
    ASSERT_EQ(0, POM_enquiry_set_join_expr("q", "j", "EqItem", "tags", POM_enquiry_equal, "EqLink", "puid"));
    ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "n", "EqItem", "name", POM_enquiry_equal, "v"));
    ASSERT_EQ(0, POM_enquiry_set_expr("q", "w", "j", POM_enquiry_and, "n"));
    ASSERT_EQ(0, POM_enquiry_set_where_expr("q", "w"));
    // The name is compared with "equal", where %, _ and [ have no special meaning, and it belongs
    // to i4.
    ASSERT_EQ(0, texts({"a%_[b]"}));
    int rows = 0, cols = 0;
    void*** report = nullptr;
    ASSERT_EQ(0, POM_enquiry_execute("q", &rows, &cols, &report));
    ASSERT_EQ(2, rows);
    // i4 holds its links as [l2, l1], but the rows come as l1, l2: the order inside the list does
    // not decide. Text cells are read as char pointers.
    EXPECT_STREQ("l1", static_cast<char*>(report[0][0]));
    EXPECT_STREQ("l2", static_cast<char*>(report[1][0]));
    SM_free(report);
}

TEST_F(NamedEnquiry, OrderAttributesComeBeforeCreationOrder) {
    const char* puid[] = {"puid"};
    ASSERT_EQ(0, POM_enquiry_create("q"));
    ASSERT_EQ(0, POM_enquiry_add_select_attrs("q", "EqItem", 1, puid));
    ASSERT_EQ(0, POM_enquiry_add_order_attr("q", "EqItem", "due", POM_enquiry_desc_order));
    // Ties (i1 and i4 share D1) keep creation order; the null date sorts last descending.
    EXPECT_EQ((Strings{"i3", "i1", "i4", "i2"}), run("q"));
    // Added behind the first order attribute, so it matters only for ties on due: i4 counts 3 and
    // i1 counts 1, and descending order puts i4 first.
    ASSERT_EQ(0, POM_enquiry_add_order_attr("q", "EqItem", "count", POM_enquiry_desc_order));
    EXPECT_EQ((Strings{"i3", "i4", "i1", "i2"}), run("q"));

    // Creating "q" again drops both order attributes, so name alone decides below.
    ASSERT_EQ(0, POM_enquiry_create("q"));
    ASSERT_EQ(0, POM_enquiry_add_select_attrs("q", "EqItem", 1, puid));
    ASSERT_EQ(0, POM_enquiry_add_order_attr("q", "EqItem", "name", POM_enquiry_asc_order));
    EXPECT_EQ((Strings{"i3", "i4", "i1", "i2"}), run("q"));  // "Alpha" < "a%_[b]" < "alpha" < "beta"
}

TEST_F(NamedEnquiry, ReportCellsAreTypedAndFreedByOneCall) {
    const char* cols[] = {"puid", "name", "count", "flag", "due", "ref"};
    ASSERT_EQ(0, POM_enquiry_create("q"));
    ASSERT_EQ(0, POM_enquiry_add_select_attrs("q", "EqItem", 6, cols));
    // The values come as "alpha", "Alpha", and the rows as i1, i3. There is no order attribute, so
    // they stand in creation order.
    ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "e", "EqItem", "name", POM_enquiry_in, "v"));
    ASSERT_EQ(0, POM_enquiry_set_where_expr("q", "e"));
    ASSERT_EQ(0, texts({"alpha", "Alpha"}));
    int rows = 0, n_cols = 0;
    void*** report = nullptr;
    ASSERT_EQ(0, POM_enquiry_execute("q", &rows, &n_cols, &report));
    ASSERT_EQ(2, rows);
    ASSERT_EQ(6, n_cols);
    // Each cell points at a value of its column's own type, and reading it as another type would
    // be wrong: tag, text, int, bool, date and tag for these six columns.
    EXPECT_EQ(tag("i1"), *static_cast<tag_t*>(report[0][0]));
    EXPECT_STREQ("alpha", static_cast<char*>(report[0][1]));
    EXPECT_EQ(1, *static_cast<int*>(report[0][2]));
    EXPECT_TRUE(*static_cast<bool*>(report[0][3]));
    EXPECT_EQ(kD1, *static_cast<date_s*>(report[0][4]));
    EXPECT_EQ(tag("l1"), *static_cast<tag_t*>(report[0][5]));
    // i3 has no count and no flag: they read as 0 and false.
    EXPECT_EQ(tag("i3"), *static_cast<tag_t*>(report[1][0]));
    // A null cannot be told from a real 0 in the cell. An enquiry that must know the difference
    // has to ask with the null operators.
    EXPECT_EQ(0, *static_cast<int*>(report[1][2]));
    EXPECT_FALSE(*static_cast<bool*>(report[1][3]));
    SM_free(report);  // one block; a second block would leak and fail the run

    ASSERT_EQ(0, texts({"nobody"}));
    rows = -1;
    // Points report at something that is not null, so the check below proves that an empty answer
    // sets it to null. rows starts at -1 for the same reason.
    report = reinterpret_cast<void***>(&rows);
    ASSERT_EQ(0, POM_enquiry_execute("q", &rows, &n_cols, &report));
    EXPECT_EQ(0, rows);
    EXPECT_EQ(nullptr, report);
}

TEST_F(NamedEnquiry, ASelectedListGivesOneRowPerElement) {
    const char* names[] = {"names"};
    ASSERT_EQ(0, POM_enquiry_create("q"));
    // The column is the list itself, without an alias. i1 gives x and y, i3 gives y, and the items
    // with no names give no row.
    ASSERT_EQ(0, POM_enquiry_add_select_attrs("q", "EqItem", 1, names));
    int rows = 0, cols = 0;
    void*** report = nullptr;
    ASSERT_EQ(0, POM_enquiry_execute("q", &rows, &cols, &report));
    Strings seen;
    for (int r = 0; r < rows; ++r) seen.push_back(static_cast<char*>(report[r][0]));
    SM_free(report);
    EXPECT_EQ((Strings{"x", "y", "y"}), seen);
}

TEST_F(NamedEnquiry, OnlyStoredInstancesAreFound) {
    tag_t fresh = 0;
    // Exists in the session only. The enquiry reads the store, so this object must not turn up.
    ASSERT_EQ(0, POM_create_instance(classId("EqItem"), &fresh));  // new, never saved
    const char* puid[] = {"puid"};
    ASSERT_EQ(0, POM_enquiry_create("q"));
    ASSERT_EQ(0, POM_enquiry_add_select_attrs("q", "EqItem", 1, puid));
    // The opposite case: i2 was stored with the rest and is found no longer once destroyed.
    ASSERT_TRUE(Tag(tag("i2")).destroy().ok());
    EXPECT_EQ((Strings{"i1", "i3", "i4"}), run("q"));
}

TEST_F(NamedEnquiry, CreatingAgainDiscardsTheOldDefinition) {
    selectWhere("EqItem", "count", POM_enquiry_equal);
    ASSERT_EQ(0, ints({1}));
    const char* puid[] = {"puid"};
    // Drops the class, the where expression and the value set above. If the old condition had
    // stayed, the enquiry could not give all five links.
    ASSERT_EQ(0, POM_enquiry_create("q"));
    ASSERT_EQ(0, POM_enquiry_add_select_attrs("q", "EqLink", 1, puid));
    EXPECT_EQ((Strings{"l1", "l2", "l3", "l4", "l5"}), run("q"));
}

// A refused create makes no definition, and a refused rebuild leaves the older one in use.
TEST_F(NamedEnquiry, RefusedCreateChangesNoDefinition) {
    selectWhere("EqItem", "count", POM_enquiry_equal);
    ASSERT_EQ(0, ints({1}));
    // "q" exists and "fresh" does not, so the refusal meets both a rebuild and a first creation.
    for (const char* name : {"q", "fresh"}) {
        SCOPED_TRACE(name);
        ERROR_store_clear();
        // Makes the next create fail once with this code, which must be both returned and stored.
        platform::control::fail_next_calls("enquiry_create", 1, 4243);
        EXPECT_EQ(4243, POM_enquiry_create(name));
        EXPECT_EQ(4243, ERROR_store_ask_last_ifail());
    }
    EXPECT_EQ((Strings{"i1"}), run("q"));
    // The refused create must not have left an empty definition behind under the new name.
    EXPECT_EQ(codes::kUnknownEnquiry, POM_enquiry_set_distinct("fresh", true));
}

TEST_F(NamedEnquiry, DefinitionsSurviveARollback) {
    int mark = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mark));
    // Built and bound after the mark. The rollback takes back changes in the store, while the
    // definition and its value must still work afterwards.
    selectWhere("EqItem", "count", POM_enquiry_equal);
    ASSERT_EQ(0, ints({2}));
    bool changed = false;
    ASSERT_EQ(0, POM_roll_to_markpoint(mark, &changed));
    EXPECT_EQ((Strings{"i2"}), run("q"));
}

TEST_F(NamedEnquiry, FailuresStoreTheirCode) {
    const char* puid[] = {"puid"};
    const char* bogus[] = {"no_such_attr"};
    struct Case {
        const char* what;
        std::function<int()> call;
        int code;
    };
    const std::vector<Case> cases = {
        {"unknown enquiry", [] { return POM_enquiry_set_distinct("nobody", true); }, codes::kUnknownEnquiry},
        {"unknown class", [&] { return POM_enquiry_add_select_attrs("q", "NoClass", 1, puid); },
         codes::kUndefinedClass},
        {"unknown attribute", [&] { return POM_enquiry_add_select_attrs("q", "EqItem", 1, bogus); },
         codes::kUndefinedAttr},
        {"unknown operator",
         [] { return POM_enquiry_set_attr_expr("q", "e", "EqItem", "name", 4711, "v"); },
         codes::kMalformedEnquiry},
        {"or is not offered", [] { return POM_enquiry_set_expr("q", "e", "a", 14002, "b"); },
         codes::kMalformedEnquiry},
        {"alias on an unknown attribute",
         [] { return POM_enquiry_set_pseudo_calias("q", "EqItem", "nothing", "al"); }, codes::kUndefinedAttr},
        {"sub-enquiry of itself", [] { return POM_enquiry_set_sub_enquiry("q", "q"); },
         codes::kMalformedEnquiry},
        {"where names no expression",
         [] {
             // The return value is ignored here. The code expected is that of the execution, where
             // the missing name comes to light.
             POM_enquiry_set_where_expr("q", "missing");
             int r, c;
             void*** rep;
             return POM_enquiry_execute("q", &r, &c, &rep);
         },
         codes::kMalformedEnquiry},
        {"value never set",
         [] {
             // Naming a value that does not exist yet is allowed, as values may follow later; it
             // becomes an error once the enquiry is executed without it.
             POM_enquiry_set_attr_expr("q", "e", "EqItem", "name", POM_enquiry_equal, "unset");
             POM_enquiry_set_where_expr("q", "e");
             int r, c;
             void*** rep;
             return POM_enquiry_execute("q", &r, &c, &rep);
         },
         codes::kMalformedEnquiry},
        {"value of another kind",
         [] {
             // An int bound against a text attribute. The kinds are compared at the execution,
             // which reports the mismatch.
             const int one = 1;
             POM_enquiry_set_int_value("q", "v", 1, &one, 1);
             POM_enquiry_set_attr_expr("q", "e", "EqItem", "name", POM_enquiry_equal, "v");
             POM_enquiry_set_where_expr("q", "e");
             int r, c;
             void*** rep;
             return POM_enquiry_execute("q", &r, &c, &rep);
         },
         codes::kAttrKindMismatch},
        {"injected execution failure",
         [] {
             platform::control::fail_next_calls("enquiry_execute", 1, 4242);
             int r, c;
             void*** rep;
             return POM_enquiry_execute("q", &r, &c, &rep);
         },
         4242},
        {"the report cannot be allocated",
         [] {
             // Makes the next allocation fail. The -1 and the null checked below show that a
             // failed execution leaves rows and report as they were.
             platform::control::fail_nth_allocation(1);
             int r = -1, c = -1;
             void*** rep = nullptr;
             const int code = POM_enquiry_execute("q", &r, &c, &rep);
             EXPECT_EQ(-1, r);
             EXPECT_EQ(nullptr, rep);
             return code;
         },
         codes::kNoMemory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a valid definition without a where expression, so the failure
        // comes from the one thing the case does.
        ASSERT_EQ(0, POM_enquiry_create("q"));
        ASSERT_EQ(0, POM_enquiry_add_select_attrs("q", "EqItem", 1, puid));
        // Cleared after the building, so the stored code checked below comes from the call itself.
        ERROR_store_clear();
        EXPECT_EQ(c.code, c.call());
        EXPECT_EQ(c.code, ERROR_store_ask_last_ifail());
    }
}

// A flag registered right after building ties to that enquiry; one registered before
// creating ties to the next enquiry created. Other enquiries survive the drop.
TEST_F(NamedEnquiry, DroppingTheSessionCacheDeletesCachedEnquiriesAndResetsFlags) {
    const char* puid[] = {"puid"};
    // An ASSERT in here leaves this lambda only and not the test, so a failed build shows up again
    // in the steps after it.
    const auto build = [&](const char* name) {
        ASSERT_EQ(0, POM_enquiry_create(name));
        ASSERT_EQ(0, POM_enquiry_add_select_attrs(name, "EqItem", 1, puid));
    };
    // Has no flag tied to it and must therefore outlive the drop below.
    build("kept for the process");
    EXPECT_EQ(4u, run("kept for the process").size());

    // Static because the session cache keeps the address and writes to the flag later, when the
    // caches are dropped.
    static bool built_after = false;
    build("registered after building");
    ASSERT_EQ(0, POM_cache_for_session(&built_after));
    built_after = true;

    static bool built_before = false;
    // The enquiry built above already has its flag, so this one waits for the next create. Setting
    // it to true before that create must not disturb the tie.
    ASSERT_EQ(0, POM_cache_for_session(&built_before));
    built_before = true;
    build("registered before creating");
    EXPECT_EQ(4u, run("registered before creating").size());

    // Deletes the two enquiries with a flag and sets both flags to false, which tells their owner
    // to build them again.
    platform::control::drop_session_caches();
    EXPECT_FALSE(built_after);
    EXPECT_FALSE(built_before);
    int rows, cols;
    void*** report;
    EXPECT_EQ(codes::kUnknownEnquiry, POM_enquiry_execute("registered after building", &rows, &cols, &report));
    EXPECT_EQ(codes::kUnknownEnquiry, POM_enquiry_execute("registered before creating", &rows, &cols, &report));
    EXPECT_EQ(4u, run("kept for the process").size());

    // Flags are written only once per registration.
    built_after = true;
    platform::control::drop_session_caches();
    // The first drop used up the registration, so the second leaves the flag true. An owner has to
    // register again each time it rebuilds its enquiry.
    EXPECT_TRUE(built_after);
}

}  // namespace

namespace {

using namespace enquiry_test;

// ---- query plans ----

// The shapes of the enquiries the engine runs, each found through an index: aliases over
// parallel lists (the dependent-task and the referencing-task enquiries), texts and a
// list together (tasks holding a signoff), joins on a tag from a driven side (worklists),
// a sub-enquiry, and the id family's comparisons, references and combinations.
class EnquiryPlans : public NamedEnquiry {
protected:
    // Recording starts once the world has been made, so the plans kept are those of the test's own
    // enquiries.
    void SetUp() override {
        NamedEnquiry::SetUp();
        platform::control::record_enquiry_plans(true);
    }
    void TearDown() override { platform::control::record_enquiry_plans(false); }

    // Every plan recorded since the last call, as text, when one reads everything.
    std::string readsAll() {
        // Collects the statement and the steps of each plan that reads everything. An empty string
        // is the good answer, and otherwise the text shows in the failure message what to look at.
        std::string out;
        for (const auto& plan : platform::control::enquiry_plans()) {
            if (!plan.readsAll) continue;
            out += plan.sql + "\n";
            for (const auto& step : plan.steps) out += "    " + step + "\n";
        }
        // Starts the recording afresh, so the next call reports just the plans that come after
        // this one.
        platform::control::record_enquiry_plans(true);
        return out;
    }

    // Gives "q" its column, lets the caller add the rest and runs it. The rows are ignored, since
    // these shapes are judged by their plans.
    void named(const std::function<void()>& build) {
        ASSERT_EQ(0, POM_enquiry_create("q"));
        const char* puid[] = {"puid"};
        ASSERT_EQ(0, POM_enquiry_add_select_attrs("q", "EqItem", 1, puid));
        build();
        (void)run("q");
    }

    // Runs an enquiry of the id family, which is known by a number and gives a plain array of tags
    // in place of a report. The array is freed here once the labels are taken.
    Strings ids(int enq) {
        int n = 0;
        tag_t* found = nullptr;
        EXPECT_EQ(0, POM_execute_enquiry(enq, &n, &found));
        Strings out = labels(found, n);
        SM_free(found);
        return out;
    }
};

TEST_F(EnquiryPlans, EveryShapeTheEngineUsesIsFoundThroughAnIndex) {
    const tag_t l1 = tag("l1"), l2 = tag("l2"), i1 = tag("i1");
    const int five = 5, three = 3;
    const char* alpha = "alpha";
    const char* types[] = {"alpha", "beta"};
    const struct {
        const char* shape;
        std::function<void()> build;
    } named_shapes[] = {
        {"parallel aliases, a position join and a not-equal",
         [&] {
             ASSERT_EQ(0, POM_enquiry_set_pseudo_calias("q", "EqItem", "tags", "a"));
             ASSERT_EQ(0, POM_enquiry_set_pseudo_calias("q", "EqItem", "ints", "b"));
             ASSERT_EQ(0, POM_enquiry_set_tag_value("q", "t", 1, &l1, 1));
             ASSERT_EQ(0, POM_enquiry_set_int_value("q", "n", 1, &five, 1));
             ASSERT_EQ(0, POM_enquiry_set_int_value("q", "c", 1, &three, 1));
             ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "e1", "a", "pval", POM_enquiry_equal, "t"));
             ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "e2", "b", "pval", POM_enquiry_equal, "n"));
             ASSERT_EQ(0, POM_enquiry_set_join_expr("q", "e3", "a", "puid", POM_enquiry_equal, "b", "puid"));
             ASSERT_EQ(0, POM_enquiry_set_join_expr("q", "e4", "a", "pseq", POM_enquiry_equal, "b", "pseq"));
             // No index answers "not equal", as the next test shows. Here the conditions on the
             // aliases narrow the search first, so the plan must not read the whole class.
             ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "e5", "EqItem", "count", POM_enquiry_not_equal, "c"));
             ASSERT_EQ(0, POM_enquiry_set_expr("q", "w1", "e1", POM_enquiry_and, "e2"));
             ASSERT_EQ(0, POM_enquiry_set_expr("q", "w2", "w1", POM_enquiry_and, "e3"));
             ASSERT_EQ(0, POM_enquiry_set_expr("q", "w3", "w2", POM_enquiry_and, "e4"));
             ASSERT_EQ(0, POM_enquiry_set_expr("q", "w4", "w3", POM_enquiry_and, "e5"));
             ASSERT_EQ(0, POM_enquiry_set_where_expr("q", "w4"));
         }},
        {"texts in a list of two and a list holding a tag",
         [&] {
             // Two texts for one attribute, combined with an element of a list: the plan must
             // reach the items through one of the two.
             ASSERT_EQ(0, POM_enquiry_set_string_value("q", "s", 2, types, 0));
             ASSERT_EQ(0, POM_enquiry_set_tag_value("q", "t", 1, &l2, 1));
             ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "e1", "EqItem", "name", POM_enquiry_in, "s"));
             ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "e2", "EqItem", "tags", POM_enquiry_equal, "t"));
             ASSERT_EQ(0, POM_enquiry_set_expr("q", "w", "e1", POM_enquiry_and, "e2"));
             ASSERT_EQ(0, POM_enquiry_set_where_expr("q", "w"));
         }},
        {"a scalar reference joined to objects found by a text",
         [&] {
             ASSERT_EQ(0, POM_enquiry_set_string_value("q", "s", 1, &alpha, 1));
             // The text picks the item, and the links that point at it are reached from there by
             // their scalar reference.
             ASSERT_EQ(0, POM_enquiry_set_join_expr("q", "j", "EqLink", "target", POM_enquiry_equal, "EqItem", "puid"));
             ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "n", "EqItem", "name", POM_enquiry_equal, "s"));
             ASSERT_EQ(0, POM_enquiry_set_expr("q", "w", "j", POM_enquiry_and, "n"));
             ASSERT_EQ(0, POM_enquiry_set_where_expr("q", "w"));
         }},
        {"a list of references joined to objects found by a text",
         [&] {
             ASSERT_EQ(0, POM_enquiry_set_string_value("q", "s", 1, &alpha, 1));
             // The reverse direction: a link is picked by its label and the items are reached by
             // an element of their list. No link of the world need bear the label, as only the
             // plan is checked.
             ASSERT_EQ(0, POM_enquiry_set_join_expr("q", "j", "EqItem", "tags", POM_enquiry_equal, "EqLink", "puid"));
             ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "n", "EqLink", "label", POM_enquiry_equal, "s"));
             ASSERT_EQ(0, POM_enquiry_set_expr("q", "w", "j", POM_enquiry_and, "n"));
             ASSERT_EQ(0, POM_enquiry_set_where_expr("q", "w"));
         }},
        {"a reference in what a sub-enquiry finds",
         [&] {
             const char* puid[] = {"puid"};
             ASSERT_EQ(0, POM_enquiry_set_sub_enquiry("q", "links"));
             ASSERT_EQ(0, POM_enquiry_add_select_attrs("links", "EqLink", 1, puid));
             ASSERT_EQ(0, POM_enquiry_set_string_value("links", "s", 1, &alpha, 1));
             ASSERT_EQ(0, POM_enquiry_set_attr_expr("links", "n", "EqLink", "label", POM_enquiry_equal, "s"));
             ASSERT_EQ(0, POM_enquiry_set_where_expr("links", "n"));
             // ref is compared with the tags that "links" selects, so the sub-enquiry named here
             // must have been made first.
             ASSERT_EQ(0, POM_enquiry_set_attr_expr("q", "e", "EqItem", "ref", POM_enquiry_in, "links"));
             ASSERT_EQ(0, POM_enquiry_set_where_expr("q", "e"));
         }},
    };
    for (const auto& row : named_shapes) {
        named(row.build);
        EXPECT_EQ("", readsAll()) << row.shape;
    }

    const int item = classId("EqItem"), link = classId("EqLink");
    const int ref = attrId("ref", "EqItem"), tags = attrId("tags", "EqItem"), count = attrId("count", "EqItem");
    const int target = attrId("target", "EqLink");
    // Tag 0 asks for a null reference in noRef below.
    tag_t none = 0;
    int byRef = 0, byTags = 0, byCount = 0, noRef = 0, both = 0, byIds = 0, referring = 0;
    ASSERT_EQ(0, POM_create_enquiry_on_tag(item, ref, POM_is_equal_to, &l1, &byRef));
    ASSERT_EQ(0, POM_create_enquiry_on_tags(item, tags, POM_contains, 0, 1, &l2, &byTags));
    ASSERT_EQ(0, POM_create_enquiry_on_int(item, count, POM_is_equal_to, &three, &byCount));
    ASSERT_EQ(0, POM_create_enquiry_on_tag(item, ref, POM_is_equal_to, &none, &noRef));
    // Keeps what both enquiries find: a count of 3 gives i4 and a null ref gives i2 and i4, so i4
    // remains.
    ASSERT_EQ(0, POM_combine_enquiries(byCount, POM_enquiry_both, noRef, &both));
    ASSERT_EQ(0, POM_create_enquiry_on_ids(1, &i1, &byIds));
    // Takes another enquiry in the place of a value: byIds gives i1, and the links whose target is
    // i1 are l3 and l5.
    ASSERT_EQ(0, POM_create_enquiry_on_ref(link, target, POM_has_reference_to, byIds, &referring));
    const struct {
        const char* shape;
        int enq;
        Strings found;
    } id_shapes[] = {
        {"a reference", byRef, {"i1"}},
        {"a list holding a tag", byTags, {"i1", "i3", "i4"}},
        {"a number and a null reference", both, {"i4"}},
        {"references to what another enquiry finds", referring, {"l3", "l5"}},
    };
    for (const auto& row : id_shapes) {
        // Here the rows are checked as well as the plan. ids() has to run first, because it
        // records the plan that readsAll() then looks at.
        EXPECT_EQ(row.found, ids(row.enq)) << row.shape;
        EXPECT_EQ("", readsAll()) << row.shape;
    }
}

// The check itself: a comparison that no index answers reads every object of the class.
TEST_F(EnquiryPlans, AComparisonNoIndexAnswersIsSeenReadingTheClass) {
    // i3, whose count is null, belongs to the answer too, so looking up one value in an index
    // cannot find these rows.
    selectWhere("EqItem", "count", POM_enquiry_not_equal);
    ASSERT_EQ(0, ints({3}));
    EXPECT_EQ((Strings{"i1", "i2", "i3"}), run("q"));
    EXPECT_NE("", readsAll());
    // A scan reads everything, and so does a search by class and state alone, since it walks
    // through all the objects of the class. A search by a value, or one that also fixes the rowid,
    // is narrow enough to pass.
    EXPECT_TRUE(platform::control::plan_reads_all({"SCAN value"}));
    EXPECT_TRUE(platform::control::plan_reads_all({"SEARCH o USING INDEX object_class (class_id=? AND state=?)"}));
    EXPECT_FALSE(platform::control::plan_reads_all({"SEARCH value USING INDEX value_tag (tval=? AND attr_id=?)"}));
    EXPECT_FALSE(platform::control::plan_reads_all(
        {"SEARCH o USING COVERING INDEX object_class (class_id=? AND state=? AND rowid=?)"}));
}

}  // namespace
