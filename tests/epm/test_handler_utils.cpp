// Handler utilities: reading all arguments of a handler into names and values, the
// keyword substitutions as they stand before any keyword is registered, and finding (or
// making) the resource pool a profile text names.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_schema.h"
#include "epm/include/resourcepool.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libstoreclasses/tag.h"
#include "reader_session.h"
#include "stored_objects.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

// What a lower layer reports when it fails at the test's request.
constexpr int kInjected = 990109;

// An argument block over the given texts, cursor at 0, as the engine hands it to a
// handler.
class ArgumentBlock {
public:
    explicit ArgumentBlock(std::vector<const char*> texts) : texts_(std::move(texts)) {
        for (const char* text : texts_) entries_.push_back({2008, 1, const_cast<char*>(text)});
        list_.cursor = 0;
        list_.count = static_cast<int32_t>(entries_.size());
        list_.entries = entries_.data();
        list_.reserved = nullptr;
    }
    ZELK_argument_list_s* get() { return &list_; }

private:
    std::vector<const char*> texts_;
    std::vector<EPM_argument_entry_s> entries_;
    ZELK_argument_list_s list_{};
};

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
    ArgumentBlock block({"-a=1", "-a=2", "-keep_targets", "-expr=x=y", "-empty=", "-who=$PROCESSOWNER and me"});

    const ReadArguments read = read_arguments(block.get());

    EXPECT_EQ(read.result, 0);
    ASSERT_EQ(read.count, 6);
    EXPECT_EQ(read.names, (std::vector<std::string>{"a", "a", "keep_targets", "expr", "empty", "who"}));
    // No keyword is known yet, so a value comes through as written.
    EXPECT_EQ(read.values, (std::vector<std::string>{"1", "2", "", "x=y", "", "$PROCESSOWNER and me"}));
    EXPECT_EQ(block.get()->cursor, 6);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(HandlerUtilsTest, NoArgumentsLeaveTheArraysUntouched) {
    ArgumentBlock empty({});
    for (ZELK_argument_list_s* list : {static_cast<ZELK_argument_list_s*>(nullptr), empty.get()}) {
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
    const struct {
        std::vector<const char*> texts;
        std::vector<std::string> namesKept;
    } cases[] = {
        {{"-a=1", "b=2", "-c=3"}, {"a"}},
        {{"plain", "-a=1"}, {}},
        {{"-a=1", "-b=2", nullptr}, {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.namesKept.size());
        control::reset_errors();
        ArgumentBlock block(c.texts);

        const ReadArguments read = read_arguments(block.get());

        EXPECT_EQ(read.result, codes::kNotNamedArgument);
        // The count says how many entries the caller holds, so freeing by it is safe.
        EXPECT_EQ(read.names, c.namesKept);
        EXPECT_EQ(control::error_codes(), std::vector<int>{codes::kNotNamedArgument});
        EXPECT_EQ(control::error_stack().back().severity, 3);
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

        const char value[] = "Design::$ROLEINGROUP";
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
    EXPECT_EQ(control::error_codes().back(), 33072);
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

}  // namespace
