// Handler utilities: reading all arguments of a handler into names and values, the
// keyword substitutions of texts that hold no keyword, finding (or making) the resource
// pool a profile text names, the list utilities, the item model as the handlers walk it,
// and tracing (each first-use case in a fresh process).

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_schema.h"
#include "epm/include/resourcepool.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/workspace_classes.h"
#include "platform/libzelkcore/workspace_wsom.h"
#include "error_stack_reads.h"
#include "handler_message.h"
#include "reader_session.h"
#include "stored_objects.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

// What a lower layer reports when it fails at the test's request.
constexpr int kInjected = 990109;

// What EPM_args_process_args handed out, copied and freed as its callers must.
struct ReadArguments {
    int result = 0;
    int count = 0;
    std::vector<std::string> names;
    std::vector<std::string> values;
};

ReadArguments read_arguments(ZELK_argument_list_s* list) {
    ReadArguments out;
    char** names = nullptr;
    char** values = nullptr;
    out.result = EPM_args_process_args(0, list, &out.count, &names, &values);
    for (int i = 0; i < out.count; ++i) {
        out.names.emplace_back(names[i]);
        out.values.emplace_back(values[i]);
        SM_free(names[i]);
        SM_free(values[i]);
    }
    SM_free(names);
    SM_free(values);
    return out;
}

class HandlerUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        control::reset_world();
        control::reset_errors();
    }
};

TEST_F(HandlerUtilsTest, SplitsEveryArgumentIntoNameAndValueInOrder) {
    epm_test::Arguments block(
        {"-a=1", "-a=2", "-keep_targets", "-expr=x=y", "-empty=", "-who=$TARGET.(ItemRevision) and me"});

    const ReadArguments read = read_arguments(block.get());

    EXPECT_EQ(read.result, 0);
    ASSERT_EQ(read.count, 6);
    EXPECT_EQ(read.names, (std::vector<std::string>{"a", "a", "keep_targets", "expr", "empty", "who"}));
    // Words of the handlers that read them are no keywords: a value comes through as
    // written.
    EXPECT_EQ(read.values, (std::vector<std::string>{"1", "2", "", "x=y", "", "$TARGET.(ItemRevision) and me"}));
    EXPECT_EQ(block.get()->cursor, 6);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(HandlerUtilsTest, NoArgumentsLeaveTheArraysUntouched) {
    epm_test::Arguments empty({});
    for (ZELK_argument_list_s* list : {static_cast<ZELK_argument_list_s*>(nullptr), empty.list()}) {
        int count = -1;
        char** names = reinterpret_cast<char**>(0x1);
        char** values = reinterpret_cast<char**>(0x2);
        EXPECT_EQ(EPM_args_process_args(0, list, &count, &names, &values), 0);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(names, reinterpret_cast<char**>(0x1));
        EXPECT_EQ(values, reinterpret_cast<char**>(0x2));
    }
}

TEST_F(HandlerUtilsTest, FailingArgumentStoresItsCodeAndKeepsTheEntriesBeforeIt) {
    // The message names the argument that failed, quoted, and its place in the block, so
    // that an empty or absent one can be found too.
    const struct {
        std::vector<const char*> texts;
        std::vector<std::string> namesKept;
        std::string place;
    } cases[] = {
        {{"-a=1", "b=2", "-c=3"}, {"a"}, "\"b=2\" at position 2"},
        {{"plain", "-a=1"}, {}, "\"plain\" at position 1"},
        {{"-a=1", "-b=2", nullptr}, {"a", "b"}, "\"\" at position 3"},
        {{"-a=1", "", "-c=3"}, {"a"}, "\"\" at position 2"},
        {{"-a=1", "-=x"}, {"a"}, "\"-=x\" at position 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.namesKept.size());
        control::reset_errors();
        epm_test::Arguments block(c.texts);

        const ReadArguments read = read_arguments(block.get());

        EXPECT_EQ(read.result, codes::kNotNamedArgument);
        // The count says how many entries the caller holds, so freeing by it is safe.
        EXPECT_EQ(read.names, c.namesKept);
        EXPECT_EQ(control::error_codes(), std::vector<int>{codes::kNotNamedArgument});
        EXPECT_EQ(epm_test::last_error().severity, 3);
        EXPECT_EQ(epm_test::last_error().texts, std::vector<std::string>{c.place});
    }
}

TEST_F(HandlerUtilsTest, SubstitutionsGiveAPersistentCopyAndLeaveANullValueAlone) {
    char sentinel[] = "untouched";
    for (const bool taskKeywords : {false, true}) {
        SCOPED_TRACE(taskKeywords ? "task keywords" : "keywords");
        const auto substitute = [&](const char* value, char** out) {
            return taskKeywords ? EPM_substitute_task_keyword(0, value, out) : EPM_substitute_keyword(value, out);
        };
        char* out = sentinel;
        EXPECT_EQ(substitute(nullptr, &out), 0);
        EXPECT_EQ(out, sentinel);

        // A recipient token is a word of the handler that reads it, not a keyword.
        const char value[] = "Design::$REVIEWERS";
        EXPECT_EQ(substitute(value, &out), 0);
        ASSERT_NE(out, nullptr);
        EXPECT_NE(out, value);
        EXPECT_STREQ(out, value);
        SM_free(out);
    }
}

// ---- resource pools ----

class ResourcePoolTextTest : public HandlerUtilsTest {
protected:
    void SetUp() override {
        HandlerUtilsTest::SetUp();
        defineResourcePool();
        ASSERT_EQ(ResourcePool::initializeClass(), 0);
        design = control::create_group("Design");
        subDesign = control::create_group("Sub.Design");
        checker = control::create_role("Checker");
        approver = control::create_role("Approver");
        ASSERT_NE(design, tag_t{0});
        ASSERT_NE(checker, tag_t{0});
        designChecker = storedPool(design, checker);
        designOnly = storedPool(design, 0);
        checkerOnly = storedPool(0, checker);
        control::reset_errors();
    }

    static tag_t storedPool(tag_t group, tag_t role) { return epm_test::stored_pool(group, role); }

    static int poolCount() {
        int classId = 0;
        EXPECT_EQ(POM_class_id_of_class("ResourcePool", &classId), 0);
        int n = 0;
        tag_t* pools = nullptr;
        EXPECT_EQ(POM_instances_of_class(classId, 0, &n, &pools), 0);
        SM_free(pools);
        return n;
    }

    tag_t design = 0, subDesign = 0, checker = 0, approver = 0;
    tag_t designChecker = 0, designOnly = 0, checkerOnly = 0;
};

TEST_F(ResourcePoolTextTest, TextNamesThePoolOfItsGroupAndRole) {
    const struct {
        const char* text;
        tag_t expected;
    } cases[] = {
        {nullptr, 0},
        {"Design::Checker", designChecker},
        // Members of sub-groups may count, but the pool is the pair's one pool.
        {"Design++::Checker", designChecker},
        {"Design::Checker,Approver", designChecker},
        {"Design::", designOnly},
        {"Design::*", designOnly},
        {"*::Checker", checkerOnly},
        {"::Checker", checkerOnly},
        {"Checker", checkerOnly},
        // No such group or role, or neither given: no pool, no error.
        {"Nobody::Checker", 0},
        {"Design::Nobody", 0},
        {"*::*", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        const char* label = c.text != nullptr ? c.text : "(null)";
        tag_t pool = 12345;
        EXPECT_EQ(EPM_parse_resource_pool(c.text, &pool), 0) << label;
        EXPECT_EQ(pool, c.expected) << label;
    }
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_EQ(poolCount(), 3);
}

TEST_F(ResourcePoolTextTest, APairWithoutPoolGetsOneStoredPool) {
    tag_t made = 0;
    ASSERT_EQ(EPM_parse_resource_pool("Sub.Design++::Approver", &made), 0);
    ASSERT_NE(made, tag_t{0});
    EXPECT_EQ(poolCount(), 4);
    // Another login finds it saved and free, under the pair alone: sub-groups are no part
    // of a pool.
    const auto stored = epm_test::as_reader([&] {
        tag_t group = 0, role = 0;
        bool subGroups = true;
        char* name = nullptr;
        auto attr = [](const char* a) {
            int id = 0;
            EXPECT_EQ(POM_attr_id_of_attr(a, "ResourcePool", &id), 0);
            return id;
        };
        EXPECT_EQ(POM_ask_attr_tag(made, attr("group"), &group), 0);
        EXPECT_EQ(POM_ask_attr_tag(made, attr("role"), &role), 0);
        EXPECT_EQ(POM_ask_attr_logical(made, attr("allow_sub_groups"), &subGroups), 0);
        EXPECT_EQ(POM_ask_attr_string(made, attr("resourcepool_name"), &name), 0);
        std::string text = name != nullptr ? name : "";
        SM_free(name);
        return std::make_tuple(group, role, subGroups, text);
    });
    EXPECT_EQ(stored, std::make_tuple(subDesign, approver, false, std::string("__OBSOLETE__")));
    int locked = 1;
    EXPECT_EQ(POM_ask_instance_lock(made, &locked), 0);
    EXPECT_EQ(locked, 0);

    tag_t again = 0;
    EXPECT_EQ(EPM_parse_resource_pool("Sub.Design::Approver", &again), 0);
    EXPECT_EQ(again, made);
    EXPECT_EQ(poolCount(), 4);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(ResourcePoolTextTest, PoolsNeedAGroupOrARoleAndAreOnePerPair) {
    ResourcePool* pool = reinterpret_cast<ResourcePool*>(1);
    EXPECT_FALSE(ResourcePool::get(tag_t{0}, tag_t{0}, false, pool).ok());
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(epm_test::last_code(), 33072);
    EXPECT_EQ(poolCount(), 3);

    control::reset_errors();
    EXPECT_FALSE(ResourcePool::createInstance(design, checker, true, pool).ok());
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->tag(), designChecker);
    EXPECT_EQ(control::error_codes(), std::vector<int>{33075});

    // A (group, role) pair satisfies a pool when every part the pool names matches.
    const struct {
        tag_t pool;
        tag_t group, role;
        bool member;
    } cases[] = {
        {designChecker, design, checker, true}, {designChecker, design, approver, false},
        {designOnly, design, approver, true},   {designOnly, subDesign, checker, false},
        {checkerOnly, subDesign, checker, true}, {checkerOnly, design, 0, false},
    };
    for (const auto& c : cases) {
        POMObject* object = nullptr;
        ASSERT_TRUE(Tag(c.pool).object(ResourcePool::kClassName, &object).ok());
        EXPECT_EQ(dynamic_cast<ResourcePool*>(object)->isAMember(c.group, c.role), c.member)
            << c.pool << " " << c.group << " " << c.role;
    }
}

TEST_F(ResourcePoolTextTest, FailedLookupAnswersTheStoredCodeAndNoPool) {
    control::fail_next_calls("enquiry_execute", 1, kInjected);

    tag_t pool = 12345;
    EXPECT_EQ(EPM_parse_resource_pool("Design::Checker", &pool), kInjected);
    EXPECT_EQ(pool, tag_t{0});
    EXPECT_EQ(control::error_codes(), std::vector<int>{kInjected});
}

// ---- list utilities ----

// The texts of a list a utility handed out, each text and then the array freed as its
// callers must.
std::vector<std::string> taken(int count, char** texts) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.emplace_back(texts[i] != nullptr ? texts[i] : "<null>");
        SM_free(texts[i]);
    }
    SM_free(texts);
    return out;
}

TEST_F(HandlerUtilsTest, ParseInputStringCutsAtAnySeparatorCharacter) {
    const struct {
        const char* text;
        const char* separators;
        std::vector<std::string> parts;
    } cases[] = {
        {" ab , -c- ,d", ",", {"ab", "c", "d"}},
        // No separator: one element as it stands.
        {"  x  ", ",", {"  x  "}},
        {"", ",", {""}},
        // A single character stays; a longer token without letter or digit is empty.
        {"-,a", ",", {"-", "a"}},
        {"a,--,b", ",", {"a", "", "b"}},
        // The whole separator decides whether the text is a list; then every character of
        // it cuts.
        {"A::B", "::", {"A", "B"}},
        {"A:B", "::", {"A:B"}},
        {"a;b,c", ",;", {"a;b,c"}},
        {"a,;b;c", ",;", {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int count = -1;
        char** parts = nullptr;
        EPM__parse_input_string(c.text, c.separators, &count, &parts);
        EXPECT_EQ(taken(count, parts), c.parts);
    }
    // Separators only: nothing, in a one-slot array for the caller to free.
    int count = -1;
    char** parts = nullptr;
    EPM__parse_input_string(",,,", ",", &count, &parts);
    EXPECT_EQ(count, 0);
    ASSERT_NE(parts, nullptr);
    EXPECT_EQ(parts[0], nullptr);
    SM_free(parts);
    // No text or no separator: nothing at all.
    for (const auto& [text, separators] : {std::pair<const char*, const char*>{nullptr, ","}, {"a,b", nullptr}}) {
        count = -1;
        parts = reinterpret_cast<char**>(0x1);
        EPM__parse_input_string(text, separators, &count, &parts);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(parts, nullptr);
    }
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(HandlerUtilsTest, SplitStringKeepsEveryPartBetweenWholeSeparators) {
    const struct {
        const char* text;
        const char* separator;
        std::vector<std::string> trimmed;
        std::vector<std::string> asTheyStand;
    } cases[] = {
        {"a, b ,,c,", ",", {"a", "b", "", "c", ""}, {"a", " b ", "", "c", ""}},
        {" x ", ",", {"x"}, {" x "}},
        {"a::b:c::", "::", {"a", "b:c", ""}, {"a", "b:c", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int count = 0;
        char** parts = nullptr;
        EPM__str_split_string(c.text, c.separator, &count, &parts);
        EXPECT_EQ(taken(count, parts), c.trimmed);
        count = 0;
        parts = nullptr;
        EPM__str_split_string_no_trim(c.text, c.separator, &count, &parts);
        EXPECT_EQ(taken(count, parts), c.asTheyStand);
    }
    // An empty text or separator leaves the outputs as the caller set them.
    for (const auto& [text, separator] :
         {std::pair<const char*, const char*>{"", ","}, {"a,b", ""}, {nullptr, ","}, {"a,b", nullptr}}) {
        int count = 7;
        char** parts = reinterpret_cast<char**>(0x1);
        EPM__str_split_string(text, separator, &count, &parts);
        EXPECT_EQ(count, 7);
        EXPECT_EQ(parts, reinterpret_cast<char**>(0x1));
    }
}

TEST_F(HandlerUtilsTest, LongListsGrowTheirArraysByDoubling) {
    // A list of n entries costs n copies of its texts and a handful of moves of its
    // array: within an allocation budget of n and a few dozen the whole list comes out.
    // An array grown one slot at a time takes two allocations per entry (and copies the
    // array each time), so it would stop half way.
    constexpr int kEntries = 1000;
    std::string text = "p";
    for (int i = 1; i < kEntries; ++i) text += ",p";
    char entry[] = "p";
    char* added[] = {entry};
    const struct {
        const char* what;
        std::function<void(int*, char***)> fill;
    } cases[] = {
        {"split", [&](int* count, char*** parts) { EPM__str_split_string(text.c_str(), ",", count, parts); }},
        {"split as they stand",
         [&](int* count, char*** parts) { EPM__str_split_string_no_trim(text.c_str(), ",", count, parts); }},
        {"parse", [&](int* count, char*** parts) { EPM__parse_input_string(text.c_str(), ",", count, parts); }},
        {"append one at a time",
         [&](int* count, char*** parts) {
             for (int i = 0; i < kEntries; ++i) EPM__list_append_to_string_list(count, parts, 1, added, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int count = 0;
        char** parts = nullptr;
        control::fail_nth_allocation(kEntries + 40);
        c.fill(&count, &parts);
        control::fail_nth_allocation(0);
        ASSERT_EQ(count, kEntries);
        EXPECT_STREQ(parts[kEntries - 1], "p");
        for (int i = 0; i < count; ++i) SM_free(parts[i]);
        SM_free(parts);
    }
}

TEST_F(HandlerUtilsTest, AppendingTagsUniquelyKeepsTheFirstOfEach) {
    counted_tag_list_t list{1, static_cast<tag_t*>(SM_alloc_persistent(sizeof(tag_t)))};
    list.tags[0] = 7;
    const tag_t added[] = {5, 7, 5};
    const auto held = [&] { return std::vector<tag_t>(list.tags, list.tags + list.count); };

    EXPECT_EQ(EPM__list_append_to_tag_list(&list, 3, added, 1), 0);
    EXPECT_EQ(held(), (std::vector<tag_t>{7, 5}));
    EXPECT_EQ(EPM__list_append_to_tag_list(&list, 3, added, 0), 0);
    EXPECT_EQ(held(), (std::vector<tag_t>{7, 5, 5, 7, 5}));
    EXPECT_EQ(EPM__list_append_to_tag_list(&list, 0, added, 0), 0);
    EXPECT_EQ(EPM__list_append_to_tag_list(&list, 2, nullptr, 0), 0);
    EXPECT_EQ(held().size(), 5u);

    // Memory that runs out: 1023, what was there stays.
    control::fail_nth_allocation(1);
    const tag_t more[] = {9};
    EXPECT_EQ(EPM__list_append_to_tag_list(&list, 1, more, 1), codes::kNoMemory);
    control::clear_faults();
    EXPECT_EQ(held(), (std::vector<tag_t>{7, 5, 5, 7, 5}));
    EXPECT_EQ(epm_test::last_error().code, codes::kNoMemory);
    EXPECT_EQ(epm_test::last_error().severity, 3);
    SM_free(list.tags);

    // A list with more room than its count keeps that room: another grower of the same
    // list may count on it.
    list = {1, static_cast<tag_t*>(SM_alloc_persistent(16 * sizeof(tag_t)))};
    list.tags[0] = 1;
    const tag_t* room = list.tags;
    EXPECT_EQ(EPM__list_append_to_tag_list(&list, 1, more, 1), 0);
    EXPECT_EQ(list.tags, room);
    EXPECT_GE(SM_block_size(list.tags), 16 * sizeof(tag_t));
    SM_free(list.tags);
}

// Unique texts are compared byte-wise: texts that differ only in case are two entries.
TEST_F(HandlerUtilsTest, AppendingTextsCopiesThemAndStartsAnewAtCountZero) {
    char b[] = "b";
    char a[] = "a";
    char upperB[] = "B";
    char* added[] = {b, a, b, upperB};
    // At a count of 0 the caller holds nothing: whatever the pointer says is not used.
    int count = 0;
    char** texts = reinterpret_cast<char**>(0x1);
    EPM__list_append_to_string_list(&count, &texts, 4, added, 1);
    ASSERT_EQ(count, 3);
    EXPECT_NE(texts[0], b);
    EPM__list_append_to_string_list(&count, &texts, 2, added + 1, 0);
    EPM__list_append_to_string_list(&count, &texts, 0, added, 0);
    EPM__list_append_to_string_list(&count, &texts, 2, nullptr, 0);
    EXPECT_EQ(taken(count, texts), (std::vector<std::string>{"b", "a", "B", "a", "b"}));
}

TEST_F(HandlerUtilsTest, RemovingDuplicatesKeepsEachOnce) {
    int count = 5;
    auto* tags = static_cast<tag_t*>(SM_alloc_persistent(5 * sizeof(tag_t)));
    const tag_t given[] = {3, 1, 3, 2, 1};
    std::copy(given, given + 5, tags);
    const long rejectedBefore = control::rejected_frees();
    EXPECT_EQ(EPM_remove_duplicate_tags(&count, &tags), 0);
    EXPECT_EQ(std::set<tag_t>(tags, tags + count), (std::set<tag_t>{1, 2, 3}));
    EXPECT_EQ(count, 3);
    // The array handed back is the caller's to free like the one it replaced.
    SM_free(tags);
    EXPECT_EQ(control::rejected_frees(), rejectedBefore);

    // Memory that runs out: the caller's list stays as it was.
    count = 2;
    tags = static_cast<tag_t*>(SM_alloc_persistent(2 * sizeof(tag_t)));
    tags[0] = tags[1] = 4;
    const tag_t* before = tags;
    control::fail_nth_allocation(1);
    EXPECT_EQ(EPM_remove_duplicate_tags(&count, &tags), codes::kNoMemory);
    control::clear_faults();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(tags, before);
    SM_free(tags);
    EXPECT_EQ(control::error_codes(), std::vector<int>{codes::kNoMemory});
    control::reset_errors();

    // Texts come back sorted byte-wise, the input untouched.
    char b[] = "b";
    char a[] = "a";
    char upper[] = "A";
    char* texts[] = {b, a, b, upper};
    int unique = -1;
    char** out = nullptr;
    EXPECT_EQ(EPM_remove_duplicate_strings(4, texts, &unique, &out), 0);
    EXPECT_EQ(taken(unique, out), (std::vector<std::string>{"A", "a", "b"}));
    EXPECT_EQ(texts[0], b);
    EXPECT_EQ(EPM_remove_duplicate_strings(0, texts, &unique, &out), 0);
    EXPECT_EQ(unique, 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(control::error_codes().empty());

    control::fail_nth_allocation(1);
    EXPECT_EQ(EPM_remove_duplicate_strings(4, texts, &unique, &out), codes::kAllocationFailed);
    control::clear_faults();
    EXPECT_EQ(unique, 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(epm_test::last_error().code, codes::kAllocationFailed);
    EXPECT_EQ(epm_test::last_error().severity, 3);
}

// ---- the item model as the handlers walk it ----

TEST_F(HandlerUtilsTest, ItemsRevisionsAndStructureViews) {
    platform::workspace::initialize_classes();
    const epm_test::StoredItem part = epm_test::stored_item("P-7", {"A", "B", "C"});
    const tag_t viewRevision = epm_test::stored_bom_view_revision(part.item, part.revisions[1], "view");
    const auto listed = [](int (*list)(tag_t, int*, tag_t**), tag_t of) {
        int n = -1;
        tag_t* tags = nullptr;
        EXPECT_EQ(list(of, &n, &tags), 0);
        std::vector<tag_t> out(tags, tags + n);
        SM_free(tags);
        return out;
    };
    EXPECT_EQ(listed(ITEM_list_all_revs, part.item), part.revisions);
    EXPECT_EQ(listed(ITEM_rev_list_bom_view_revs, part.revisions[1]), std::vector<tag_t>{viewRevision});
    EXPECT_EQ(listed(ITEM_rev_list_bom_view_revs, part.revisions[0]), std::vector<tag_t>{});
    tag_t item = 0;
    EXPECT_EQ(ITEM_ask_item_of_rev(part.revisions[2], &item), 0);
    EXPECT_EQ(item, part.item);
    char revisionId[ITEM_rev_id_size_c + 1] = "";
    EXPECT_EQ(ITEM_ask_rev_id(part.revisions[2], revisionId), 0);
    EXPECT_STREQ(revisionId, "C");
    char itemId[ITEM_id_size_c + 1] = "";
    EXPECT_EQ(ITEM_ask_id(part.item, itemId), 0);
    EXPECT_STREQ(itemId, "P-7");
    // The view revision names its view, and the view its type.
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(viewRevision).object(&object).ok());
    const tag_t view = dynamic_cast<PSBOMViewRevision*>(object)->bomView();
    ASSERT_TRUE(Tag(view).object(&object).ok());
    EXPECT_EQ(dynamic_cast<PSBOMView*>(object)->viewType(), "view");
    EXPECT_TRUE(control::error_codes().empty());

    // A revision is no item, and the other way round: the code is stored, the outputs empty.
    int n = -1;
    tag_t* tags = reinterpret_cast<tag_t*>(0x1);
    EXPECT_NE(ITEM_list_all_revs(part.revisions[0], &n, &tags), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(tags, nullptr);
    item = 99;
    const int code = ITEM_ask_item_of_rev(part.item, &item);
    EXPECT_NE(code, 0);
    EXPECT_EQ(item, tag_t{0});
    EXPECT_EQ(epm_test::last_code(), code);
}

// ---- tracing ----

// The table of objects is written only when switched on; switched off it asks nothing of
// the objects, so a tag that names nothing passes unnoticed.
TEST_F(HandlerUtilsTest, ObjectTableWritesNamesAndTypesWhenSwitchedOn) {
    platform::workspace::initialize_classes();
    const epm_test::StoredItem part = epm_test::stored_item("P-7", {"A"});
    const tag_t objects[] = {part.item, part.revisions[0]};
    const tag_t nothing[] = {tag_t{987654}};
    const auto table = [](int on, int n, const tag_t* tags) {
        return epm_test::captured([&] {
            EPM__debug_print_objects(on, n, tags);
            return 0;
        });
    };
    for (const tag_t* tags : {objects, nothing}) {
        const epm_test::HandlerRun off = table(0, 1, tags);
        EXPECT_EQ(off.log, "");
        EXPECT_EQ(off.stack, epm_test::Stack{});
    }
    EXPECT_EQ(table(1, 0, objects).log, "");

    const std::string log = table(1, 2, objects).log;
    const std::string rule(77, '-');
    char item[80];
    char revision[80];
    std::snprintf(item, sizeof item, "(01) : %-32s | %s\n", "P-7", "Item");
    std::snprintf(revision, sizeof revision, "(02) : %-32s | %s\n", "A", "ItemRevision");
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = log.find('\n', start);
        lines.push_back(log.substr(start, end - start + 1));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 5u) << log;
    const std::vector<std::string> expected = {rule + "\n", "       NAME                             | TYPE\n",
                                               rule + "\n", item, revision};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Each line in the detail shape: "  <line>: " and the text.
        EXPECT_TRUE(lines[i].starts_with("  <")) << lines[i];
        EXPECT_TRUE(lines[i].ends_with(">: " + expected[i])) << lines[i];
    }

    // A name that cannot be read is reported with its call and place, and the row stays.
    const epm_test::HandlerRun failed = table(1, 1, nothing);
    ASSERT_FALSE(failed.stack.empty());
    const int code = failed.stack.front().first;
    EXPECT_NE(failed.log.find("Error: [" + std::to_string(code) + "] "), std::string::npos) << failed.log;
    EXPECT_NE(failed.log.find("In   : Function [WSOM_ask_name(objects[i], name)]\n"), std::string::npos);
    EXPECT_NE(failed.log.find("In   : File ["), std::string::npos);
    EXPECT_NE(failed.log.find("(01) : "), std::string::npos);
}

// The trace switches and the held debug list are process-wide and decided once, so each
// case below runs in a fresh process: a child that re-executes this test program for the
// one test, with ZELK_HANDLERS_DEBUG as the case sets it. The child checks what it sees
// and reports each miss on its standard error; the parent expects a clean exit.
class TraceTest : public HandlerUtilsTest {
protected:
    using Seen = epm_test::FreshRun;

    // Runs `body` in a fresh process with the variable set to `list` (null: unset); the
    // process must have announced the list `announced` once, `list` unless told.
    static void inFreshProcess(const char* list, const std::function<void(Seen&)>& body) {
        inFreshProcess(list, list, body);
    }
    static void inFreshProcess(const char* list, const char* announced, const std::function<void(Seen&)>& body) {
        epm_test::in_fresh_process(list, body, [announced](Seen& seen) { checkAnnounced(seen, announced); });
    }

    // The check every case adds: the list was announced once, to the log (before any
    // trace line) and to standard output, or nothing was.
    static void checkAnnounced(Seen& seen, const char* list) {
        const std::string logged = list != nullptr ? "HANDLER DEBUG: Debug list = [" + std::string(list) + "]\n" : "";
        const std::string printed =
            list != nullptr ? "HANDLER DEBUG: Debug list = [" + std::string(list) + "].  See syslog for debug info.\n"
                            : "";
        const std::size_t first = seen.log.find("HANDLER DEBUG");
        seen.expect(list == nullptr ? first == std::string::npos
                                    : first != std::string::npos && seen.log.compare(first, logged.size(), logged) == 0 &&
                                          seen.log.find("HANDLER DEBUG", first + 1) == std::string::npos &&
                                          seen.log.rfind("ENTER", first) == std::string::npos,
                    "announced in the log once, first: " + seen.log);
        seen.expect(seen.out == printed, "announced on standard output: " + seen.out);
    }

    // The routines the cases watch: a split (which traces with the path finder), the
    // argument reader, the parser of input strings and the text-list append.
    static void split() {
        int count = 0;
        char** parts = nullptr;
        EPM__str_split_string("a,b", ",", &count, &parts);
        for (int i = 0; i < count; ++i) SM_free(parts[i]);
        SM_free(parts);
    }
    static void readArguments() {
        epm_test::Arguments arguments({"-a=1"});
        int count = 0;
        char** names = nullptr;
        char** values = nullptr;
        (void)EPM_args_process_args(0, arguments.get(), &count, &names, &values);
        for (int i = 0; i < count; ++i) {
            SM_free(names[i]);
            SM_free(values[i]);
        }
        SM_free(names);
        SM_free(values);
    }
    static void parse() {
        int count = 0;
        char** parts = nullptr;
        EPM__parse_input_string("a,b", ",", &count, &parts);
        for (int i = 0; i < count; ++i) SM_free(parts[i]);
        SM_free(parts);
    }
    static void appendTexts() {
        char a[] = "a";
        char* added[] = {a};
        int count = 0;
        char** texts = nullptr;
        EPM__list_append_to_string_list(&count, &texts, 1, added, 0);
        SM_free(texts[0]);
        SM_free(texts);
    }
    static void appendTags() {
        const tag_t added[] = {1};
        counted_tag_list_t list{0, nullptr};
        (void)EPM__list_append_to_tag_list(&list, 1, added, 1);
        SM_free(list.tags);
    }

    static std::string enter(const char* function) {
        return std::string("\n--> ENTER Function \"") + function + "()\"  { (File [";
    }
    static std::string leave(const char* shown) {
        return std::string("<-- LEAVE Function \"") + shown + "()\"  }\n\n";
    }
};

// A traced routine of the test's own, whose call into the suite fails.
EPMTraceSwitch g_failing_trace{"test-failing-routine", "test_handler_utils"};
int g_failing_call_line = 0;
int failing_routine() {
    EPMTrace trace(g_failing_trace, "failing_routine");
    char name[33] = "";
    g_failing_call_line = __LINE__ + 1;
    return EPM_TRACE_CALL(trace, WSOM_ask_name(tag_t{987654}, name));
}

TEST_F(TraceTest, UnsetTracesNothingAndDecidesEachRoutineAtItsFirstCall) {
    inFreshProcess(nullptr, "all", [](Seen& seen) {
        split();
        readArguments();
        seen.expect(EPM__debug_set_debug("EPM__obj_find_by_path") == 0, "unset: silent");
        seen.expect(control::system_log().empty(), "no line while unset");
        // A failed call into the suite is reported all the same.
        const int code = failing_routine();
        const std::string report = control::system_log();
        seen.expect(code != 0, "the call failed");
        seen.expect(report.starts_with("Error: [" + std::to_string(code) + "] "), "report: " + report);
        seen.expect(report.find("\nIn   : Function [WSOM_ask_name(tag_t{987654}, name)]\n") != std::string::npos,
                    "the call as written: " + report);
#if WF_RELEASE9
        seen.expect(report.find("\nIn   : File [test_handler_utils], Line <") != std::string::npos, "unit: " + report);
#else
        seen.expect(report.find("test_handler_utils.cpp], Line <") != std::string::npos, "file: " + report);
#endif
        seen.expect(report.find("ENTER") == std::string::npos, "no trace while unset");
        control::clear_system_log();
        // Set later, the variable is found by the next decision; a routine decided
        // already stays silent.
        ::setenv("ZELK_HANDLERS_DEBUG", "all", 1);
        seen.expect(EPM__debug_set_debug("anything") == 1, "read again until set");
        split();
        seen.expect(control::system_log().find("ENTER") == std::string::npos, "decided at its first call");
        // Held from now on: a change of the variable changes nothing.
        ::setenv("ZELK_HANDLERS_DEBUG", "nothing", 1);
        seen.expect(EPM__debug_set_debug("anything") == 1, "the list is held");
    });
}

// "all" as well (the case above).
TEST_F(TraceTest, AllTracesEveryRoutineWithItsLines) {
    inFreshProcess("ALL", [](Seen& seen) {
        split();
        readArguments();
        seen.log = control::system_log();
        seen.expect(seen.logHolds(enter("EPM__str_split_string")), "split enters");
#if WF_RELEASE9
        seen.expect(seen.logHolds(enter("EPM__str_split_string") + "epm_handler_utils])\n"), "unit named");
#else
        seen.expect(seen.logHolds("epm_handler_utils_lists.cpp])\n"), "file named: " + seen.log);
#endif
        seen.expect(seen.logHolds(": Input String = [a,b]\n"), "detail");
        seen.expect(seen.logHolds(": String [2] = [b]\n"), "detail per part");
        seen.expect(seen.logHolds(leave("EPM__str_split_string")), "split leaves");
        seen.expect(seen.logHolds(enter("EPM_args_process_args")), "argument reader enters");
        seen.expect(seen.logHolds(": Number of arguments = [1]\n"), "argument count");
        seen.expect(seen.logHolds(": Arg [1]: [a] = [1] (Final)\n"), "argument value");
        // An early way out names its reason.
        int count = 0;
        char** parts = nullptr;
        EPM__str_split_string("a,b", "", &count, &parts);
        seen.expect(control::system_log().find(leave("EPM__str_split_string(Blank separator)")) !=
                        std::string::npos,
                    "reason: " + control::system_log());
        seen.expect(EPM__debug_set_debug("no such routine") == 1, "every name");
        // Lines carry the place of the statement that writes them.
        const std::size_t before = control::system_log().size();
        (void)failing_routine();
        const std::string log = control::system_log().substr(before);
        const std::string line = std::to_string(g_failing_call_line);
        seen.expect(log.starts_with(enter("failing_routine")), "enters: " + log);
        seen.expect(log.find("  <" + line + ">: **** WSOM_ask_name(tag_t{987654}, name)\n") != std::string::npos,
                    "the call line: " + log);
        seen.expect(log.find("], Line <" + line + ">\n") != std::string::npos, "the report's line: " + log);
        seen.expect(log.ends_with(leave("failing_routine")), "leaves: " + log);
    });
}

TEST_F(TraceTest, AnyOtherTextIsAListOfNames) {
    const struct {
        const char* list;
        std::vector<const char*> tracing;
        std::vector<const char*> silent;
    } cases[] = {
        // "All" is no keyword: it names nothing here.
        {"All", {}, {"EPM__str_split_string", "EPM_args_process_args"}},
        {"EPM_args_process_args,EPM-remove-objects", {"EPM_args_process_args"},
         {"EPM__str_split_string", "EPM__list_append_to_tag_list", "EPM__parse_input_string"}},
        // The path finder's name switches on the routines that serve it, under their own
        // names.
        {"EPM__obj_find_by_path", {"EPM__str_split_string", "EPM__list_append_to_tag_list"},
         {"EPM__parse_input_string", "EPM__list_append_to_string_list", "EPM_args_process_args"}},
    };
    for (const auto& c : cases) {
        inFreshProcess(c.list, [&](Seen& seen) {
            split();
            readArguments();
            parse();
            appendTexts();
            appendTags();
            seen.log = control::system_log();
            for (const char* name : c.tracing) seen.expect(seen.logHolds(enter(name)), std::string(name) + " traces");
            for (const char* name : c.silent) seen.expect(!seen.logHolds(enter(name)), std::string(name) + " is silent");
            // Any text holding a name counts, a part of an entry too.
            for (const char* name : {"EPM-remove-objects", "EPM-remove", "EPM_args"}) {
                const bool held = std::string(c.list).find(name) != std::string::npos;
                seen.expect(EPM__debug_set_debug(name) == (held ? 1 : 0), std::string(name) + " as held");
            }
        });
    }
}

}  // namespace
