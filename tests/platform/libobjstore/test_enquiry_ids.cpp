// Id enquiries and the Enquiry class: values read through the caller's pointers,
// references to other enquiries, combinations, ordering and deleting by enquiry.

#include "platform/libobjstore/enquiry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "enquiry_fixture.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/enquiry_class.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"

namespace {

using namespace enquiry_test;

namespace codes = platform::codes;
using Strings = std::vector<std::string>;

// Turns enquiry results into labels such as i1 or l3, so that expectations read the same whatever
// tags the objects were given, and lends attribute holders to the tests of the Enquiry class.
class IdEnquiry : public EnquiryWorld {
protected:
    // Results come back in the order the enquiry gave them, so the comparisons check order as well
    // as membership. The checks here are EXPECT because gtest's fatal ASSERT cannot be used in a
    // function that returns a value.
    Strings run(int enq) {
        int n = -1;
        tag_t* tags = nullptr;
        EXPECT_EQ(0, POM_execute_enquiry(enq, &n, &tags));
        Strings out = labels(tags, n);
        // The tag array belongs to the caller and is released here, once the labels have been
        // copied out of it.
        SM_free(tags);
        return out;
    }

    // The holder of `attr` on a new, never-saved object of `cls`: an Enquiry is built
    // against a holder. Null (and the test fails) when there is none.
    POMAttribute* lentHolder(const char* cls, const char* attr, const char* attrClass, tag_t* temp) {
        *temp = 0;
        // The new object's tag goes back through temp, so that the caller can unload the object
        // when it is done with the holder.
        EXPECT_EQ(0, POM_create_instance(classId(cls), temp));
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(*temp).object(&object).ok());
        // The attribute is looked up by the class that declares it, which may differ from the
        // object's own: name is declared on EqItem but can be lent by an EqSpecial. If the tag did
        // not resolve, object is still null and the check below reports it.
        POMAttribute* holder = object ? object->holderFor(attrId(attr, attrClass)) : nullptr;
        EXPECT_NE(holder, nullptr);
        return holder;
    }
};

TEST_F(IdEnquiry, ValuesAreReadThroughThePointerAtEachExecution) {
    const int item = classId("EqItem");
    // An enquiry keeps the address it was given, not the value. Static storage keeps these
    // variables valid for as long as the handles may be executed, which a plain local would not.
    static tag_t ref = 0;
    static int count = 0;
    static const char* name = nullptr;
    int by_ref = 0, by_count = 0, by_name = 0;
    ASSERT_EQ(0, POM_create_enquiry_on_tag(item, attrId("ref", "EqItem"), POM_is_equal_to, &ref, &by_ref));
    ASSERT_EQ(0, POM_create_enquiry_on_int(item, attrId("count", "EqItem"), POM_is_equal_to, &count, &by_count));
    // The string builder takes a number of values and an array of char pointers. Here the array is
    // the single variable name, so pointing name at other text changes what the next execution
    // looks for.
    ASSERT_EQ(0, POM_create_enquiry_on_string(item, attrId("name", "EqItem"), POM_is_equal_to, 1, &name, &by_name));

    struct Step {
        tag_t ref;
        int count;
        const char* name;
        Strings by_ref, by_count, by_name;
    };
    // The second step tells the three enquiries apart: count 3 finds i4 while l2 and "Alpha" find
    // i3. Together the first two steps also show that string equality respects case, since "alpha"
    // finds i1 alone.
    const std::vector<Step> steps = {
        {tag("l1"), 1, "alpha", {"i1"}, {"i1"}, {"i1"}},
        {tag("l2"), 3, "Alpha", {"i3"}, {"i4"}, {"i3"}},
        {0, 0, "none", {"i2", "i4"}, {}, {}},  // the null tag finds null references
    };
    // The enquiries are built once, above, and only the variables change between runs. A builder
    // that copied its value would keep looking for the initial zero or null and fail at the first
    // step.
    for (const auto& s : steps) {
        ref = s.ref;
        count = s.count;
        name = s.name;
        EXPECT_EQ(s.by_ref, run(by_ref));
        EXPECT_EQ(s.by_count, run(by_count));
        EXPECT_EQ(s.by_name, run(by_name));
    }
}

TEST_F(IdEnquiry, ContainsMatchesAnyElementOfAList) {
    static tag_t wanted = 0;
    int enq = 0;
    ASSERT_EQ(0, POM_create_enquiry_on_tags(classId("EqItem"), attrId("tags", "EqItem"), POM_contains, 0, 1,
                                            &wanted, &enq));
    // The value was still 0 when the enquiry was built. i1 and i4 are found for l1 and again for
    // l2, so a match may be on one element among several of a list.
    wanted = tag("l1");
    EXPECT_EQ((Strings{"i1", "i4"}), run(enq));
    wanted = tag("l2");
    EXPECT_EQ((Strings{"i1", "i3", "i4"}), run(enq));
}

// The release-level pattern: E1 on a bound object, E2 its own tag, E3 the instances
// that refer to E2, E4 the ones that refer to E3, E1 or E4 kept, the parts deleted.
TEST_F(IdEnquiry, ReferencesIdsAndCombinationsOutliveTheirParts) {
    static tag_t bound = 0;
    const int link = classId("EqLink");
    const int item = classId("EqItem");
    int e1 = 0, e2 = 0, e3 = 0, e4 = 0, either = 0;
    // e1 and e2 share the one variable bound, so a single assignment moves both branches of the
    // final combination.
    ASSERT_EQ(0, POM_create_enquiry_on_tag(link, attrId("target", "EqLink"), POM_is_equal_to, &bound, &e1));
    ASSERT_EQ(0, POM_create_enquiry_on_ids(1, &bound, &e2));
    // An enquiry can take another enquiry's result as its value. With bound at l1, e2 gives l1, e3
    // gives i1, and e4 gives l3 and l5, the links whose target is i1.
    ASSERT_EQ(0, POM_create_enquiry_on_ref(item, attrId("ref", "EqItem"), POM_has_reference_to_any, e2, &e3));
    ASSERT_EQ(0, POM_create_enquiry_on_ref(link, attrId("target", "EqLink"), POM_has_reference_to, e3, &e4));
    // Each branch is exercised alone below: with bound at i1 the links come from e1, as e3 is
    // empty; with l1 or l2 they come from e4, as no link found has that target itself.
    ASSERT_EQ(0, POM_combine_enquiries(e1, POM_enquiry_either, e4, &either));
    const int parts[] = {e1, e2, e3, e4};
    // The parts go before the first execution, so the combination has to hold what it needs of
    // them by itself, including the address of bound.
    ASSERT_EQ(0, POM_delete_enquiries(4, parts));

    bound = tag("i1");  // l3 and l5 point at i1; no item refers to i1
    EXPECT_EQ((Strings{"l3", "l5"}), run(either));
    bound = tag("l1");  // i1 refers to l1, and l3, l5 point at i1
    EXPECT_EQ((Strings{"l3", "l5"}), run(either));
    bound = tag("l2");  // i3 refers to l2, and l4 points at i3
    EXPECT_EQ((Strings{"l4"}), run(either));
    int n = 0;
    tag_t* tags = nullptr;
    // Called directly because run() expects success.
    EXPECT_EQ(codes::kUnknownEnquiry, POM_execute_enquiry(e1, &n, &tags));  // the parts' handles are gone
}

TEST_F(IdEnquiry, CombineBothAndEither) {
    static int count = 2;
    static tag_t ref = 0;
    const int item = classId("EqItem");
    int by_count = 0, by_ref = 0, both = 0, either = 0;
    ASSERT_EQ(0, POM_create_enquiry_on_int(item, attrId("count", "EqItem"), POM_is_equal_to, &count, &by_count));
    ASSERT_EQ(0, POM_create_enquiry_on_tag(item, attrId("ref", "EqItem"), POM_is_equal_to, &ref, &by_ref));
    // Count 2 matches i2, and the null reference matches i2 and i4. Both keeps the common i2;
    // either gives i2 and i4, with i2 listed once although it satisfies both sides.
    ASSERT_EQ(0, POM_combine_enquiries(by_count, POM_enquiry_both, by_ref, &both));
    ASSERT_EQ(0, POM_combine_enquiries(by_count, POM_enquiry_either, by_ref, &either));
    EXPECT_EQ((Strings{"i2"}), run(both));
    EXPECT_EQ((Strings{"i2", "i4"}), run(either));
    // The combination reads its parts' variables anew: count 3 matches i4, which also has a null
    // reference, so the common instance moves from i2 to i4.
    count = 3;
    EXPECT_EQ((Strings{"i4"}), run(both));
}

TEST_F(IdEnquiry, OrderCodesSortBeforeCreationOrder) {
    // "Alpha" is last in this array, yet its item i3 comes third in the first result: without an
    // order, instances follow their creation and not the list of values.
    static const char* names[] = {"alpha", "beta", "a%_[b]", "Alpha"};
    int enq = 0;
    ASSERT_EQ(0, POM_create_enquiry_on_string(classId("EqItem"), attrId("name", "EqItem"), POM_is_equal_to, 4,
                                              names, &enq));
    EXPECT_EQ((Strings{"i1", "i2", "i3", "i4"}), run(enq));
    const int due[] = {attrId("due", "EqItem")};
    ASSERT_EQ(0, POM_order_enquiry(enq, 1, due, POM_ascending));
    EXPECT_EQ((Strings{"i2", "i1", "i4", "i3"}), run(enq));  // null first, D1 ties by creation
    // A second order replaces the first instead of adding to it. The null date moves to the end,
    // but i1 still precedes i4: the tie on D1 stays in creation order and is not reversed.
    ASSERT_EQ(0, POM_order_enquiry(enq, 1, due, POM_descending));
    EXPECT_EQ((Strings{"i3", "i1", "i4", "i2"}), run(enq));
}

TEST_F(IdEnquiry, DeleteInstancesByEnquiry) {
    static int count = 2;
    int enq = 0;
    ASSERT_EQ(0, POM_create_enquiry_on_int(classId("EqItem"), attrId("count", "EqItem"), POM_is_equal_to, &count,
                                           &enq));
    ASSERT_EQ(0, POM_delete_instances_by_enq(enq));
    // Deleting the instances leaves the enquiry itself in place: it still executes and now finds
    // nothing.
    EXPECT_EQ(Strings{}, run(enq));
    // Starts as true so that the false checked below must have been written by the call.
    bool exists = true;
    ASSERT_EQ(0, POM_instance_exists(tag("i2"), &exists));
    EXPECT_FALSE(exists);
}

TEST_F(IdEnquiry, FailuresStoreTheirCodeAndLeaveOutputs) {
    static tag_t value = 0;
    const int item = classId("EqItem");
    const int ref = attrId("ref", "EqItem");
    const int label = attrId("label", "EqLink");
    int enq = 0;
    // The one valid enquiry, which the cases combine, order, refer to and try to delete. It has to
    // survive them, as the last check of the test executes it again.
    ASSERT_EQ(0, POM_create_enquiry_on_tag(item, ref, POM_is_equal_to, &value, &enq));
    struct Case {
        const char* what;
        std::function<int()> call;
        int code;
    };
    int out = 0;
    // Arms the builders' switch for the one call.
    static int number = 0;
    static const char* text = "alpha";
    const int count = attrId("count", "EqItem");
    const int name = attrId("name", "EqItem");
    const int tags = attrId("tags", "EqItem");
    const int link = classId("EqLink");
    const int target = attrId("target", "EqLink");
    // Differs from the 4242 of the injected execution failure, so a refusal to build cannot pass
    // for a failure to execute.
    constexpr int kRefused = 4243;
    // The fault is armed for exactly one call and is used up by the call that follows, so it does
    // not leak into the next case. Combining and ordering answer to the same switch as the
    // builders.
    auto refused = [](const std::function<int()>& call) {
        platform::control::fail_next_calls("enquiry_create", 1, kRefused);
        return call();
    };
    const std::vector<Case> cases = {
        {"unknown class", [&] { return POM_create_enquiry_on_tag(987654, ref, 8, &value, &out); },
         codes::kUndefinedClass},
        {"attribute of another class", [&] { return POM_create_enquiry_on_tag(item, label, 8, &value, &out); },
         codes::kUndefinedAttr},
        {"relation other than equal", [&] { return POM_create_enquiry_on_tag(item, ref, 2048, &value, &out); },
         codes::kMalformedEnquiry},
        {"value of another kind",
         [&] {
             static int n = 0;
             return POM_create_enquiry_on_int(item, ref, 8, &n, &out);
         },
         codes::kAttrKindMismatch},
        {"no value slot", [&] { return POM_create_enquiry_on_tag(item, ref, 8, nullptr, &out); },
         codes::kBadArgument},
        {"combine with an unknown handle", [&] { return POM_combine_enquiries(enq, 2, 999999, &out); },
         codes::kUnknownEnquiry},
        {"combine code other than 2 or 4", [&] { return POM_combine_enquiries(enq, 3, enq, &out); },
         codes::kMalformedEnquiry},
        {"order code other than 8001 or 8002", [&] { return POM_order_enquiry(enq, 1, &ref, 1); },
         codes::kMalformedEnquiry},
        {"injected execution failure",
         [&] {
             platform::control::fail_next_calls("enquiry_execute", 1, 4242);
             // A count of 7 is one the call would not leave by chance, so finding it unchanged
             // shows that a failed execution writes neither output.
             int n = 7;
             tag_t* tags = nullptr;
             const int code = POM_execute_enquiry(enq, &n, &tags);
             EXPECT_EQ(7, n);
             EXPECT_EQ(nullptr, tags);
             return code;
         },
         4242},
        {"building refused: on a tag",
         [&] { return refused([&] { return POM_create_enquiry_on_tag(item, ref, 8, &value, &out); }); }, kRefused},
        {"building refused: on an int",
         [&] { return refused([&] { return POM_create_enquiry_on_int(item, count, 8, &number, &out); }); }, kRefused},
        {"building refused: on a string",
         [&] { return refused([&] { return POM_create_enquiry_on_string(item, name, 8, 1, &text, &out); }); },
         kRefused},
        {"building refused: on tags",
         [&] { return refused([&] { return POM_create_enquiry_on_tags(item, tags, 2048, 0, 1, &value, &out); }); },
         kRefused},
        {"building refused: on a reference",
         [&] { return refused([&] { return POM_create_enquiry_on_ref(link, target, 256, enq, &out); }); }, kRefused},
        {"building refused: on ids",
         [&] { return refused([&] { return POM_create_enquiry_on_ids(1, &value, &out); }); }, kRefused},
        {"building refused: combination",
         [&] { return refused([&] { return POM_combine_enquiries(enq, 2, enq, &out); }); }, kRefused},
        {"building refused: order",
         [&] { return refused([&] { return POM_order_enquiry(enq, 1, &ref, POM_descending); }); }, kRefused},
        {"deleting with one unknown handle deletes none",
         [&] {
             // The valid handle comes first: a deletion that worked through the list and stopped
             // at the unknown handle would already have removed enq.
             const int both[] = {enq, 999999};
             return POM_delete_enquiries(2, both);
         },
         codes::kUnknownEnquiry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied before each case, so that the code read back was stored by this call and not
        // left by the one before.
        ERROR_store_clear();
        out = 0;
        EXPECT_EQ(c.code, c.call());
        EXPECT_EQ(c.code, ERROR_store_ask_last_ifail());
        EXPECT_EQ(0, out);
    }
    // value stayed 0 through the cases. Setting it now shows that enq survived and is still bound
    // to this variable.
    value = tag("l1");
    EXPECT_EQ((Strings{"i1"}), run(enq));  // still there after the refused deletion
}

// A handle keeps working over a new world: it names its class and attribute, not the
// ids of the world in which it was made.
TEST_F(IdEnquiry, AHandleOutlivesAWorldReset) {
    static int count = 1;
    int enq = 0;
    ASSERT_EQ(0, POM_create_enquiry_on_int(classId("EqItem"), attrId("count", "EqItem"), POM_is_equal_to, &count,
                                           &enq));
    // gtest has already run SetUp once before the body; this second call replaces the world under
    // the existing handle, and i1 is then looked up in the new one.
    SetUp();
    EXPECT_EQ((Strings{"i1"}), run(enq));
}

TEST_F(IdEnquiry, EnquiryClassSearchesTheHoldersObjectClass) {
    // A temporary, never-saved object lends its holder and is discarded before the run.
    tag_t temp = 0;
    POMAttribute* holder = lentHolder("EqSpecial", "name", "EqItem", &temp);
    // Fatal, because the holder is dereferenced just below.
    ASSERT_NE(holder, nullptr);
    Enquiry by_name;
    ASSERT_TRUE(by_name.create(*holder, 8, "alpha").ok());
    // The holder goes with its object, so from here on the enquiry must rely only on what create
    // took from it.
    ASSERT_EQ(0, POM_unload_instances(1, &temp));

    TagList found;
    ASSERT_TRUE(by_name.execute(found).ok());
    EXPECT_EQ(0, found.size());  // "alpha" is an EqItem, not an EqSpecial
    // testValue changes the value of the enquiry already built, with no new holder needed. "Alpha"
    // is the name of i3, which is an EqSpecial and so within the class searched.
    ASSERT_TRUE(by_name.testValue("Alpha").ok());
    ASSERT_TRUE(by_name.execute(found).ok());
    EXPECT_EQ((Strings{"i3"}), labels(found.tags().data(), found.size()));

    ERROR_store_clear();
    // A tag does not fit a string attribute, so the new value is refused with the code for a
    // mismatched kind.
    EXPECT_FALSE(by_name.testValue(tag("i1")).ok());
    EXPECT_EQ(codes::kAttrKindMismatch, ERROR_store_ask_last_ifail());
}

TEST_F(IdEnquiry, EnquiryClassOnATagHolder) {
    tag_t temp = 0;
    POMAttribute* holder = lentHolder("EqLink", "target", "EqLink", &temp);
    ASSERT_NE(holder, nullptr);
    Enquiry by_target;
    ASSERT_TRUE(by_target.create(*holder, 8, tag("i1")).ok());
    TagList found;
    ASSERT_TRUE(by_target.execute(found).ok());
    EXPECT_EQ((Strings{"l3", "l5"}), labels(found.tags().data(), found.size()));
    ASSERT_TRUE(by_target.testValue(tag("i3")).ok());
    // The second execution reuses found, which held l3 and l5: the list is replaced, not extended,
    // leaving l4 alone.
    ASSERT_TRUE(by_target.execute(found).ok());
    EXPECT_EQ((Strings{"l4"}), labels(found.tags().data(), found.size()));
}

}  // namespace
