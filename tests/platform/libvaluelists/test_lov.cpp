// Lists of values: found by name, their values in order, and their fault switches.

#include "platform/libvaluelists/lov.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/sm_taken.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

// Defines lists through the control interface and reads them back through the LOV_ calls, by name
// to tags and by tag to values. The two helpers turn the returned arrays into vectors and release
// them, so the tests compare plain values. SetUp rebuilds the world and empties the error store;
// TearDown drops fault switches that a test left armed.
class LovTest : public ::testing::Test {
protected:
    void SetUp() override {
        control::reset_world();
        ERROR_store_clear();
    }
    void TearDown() override { control::clear_faults(); }

    static std::vector<tag_t> found(const char* name) {
        int n = -1;
        tag_t* lovs = nullptr;
        EXPECT_EQ(LOV_find(name, &n, &lovs), 0);
        return take_items(n, lovs);
    }
    static std::vector<std::string> values(tag_t lov) {
        int n = -1;
        char** texts = nullptr;
        EXPECT_EQ(LOV_ask_values_string(lov, &n, &texts), 0);
        std::vector<std::string> out;
        // The strings are copied out before the array goes back through SM_free.
        for (int i = 0; i < n; ++i) out.emplace_back(texts[i]);
        SM_free(texts);
        return out;
    }
};

TEST_F(LovTest, ListsAreFoundByNameWithTheirValuesInOrder) {
    const tag_t first = control::define_lov("paths", {"b", "", "a"});
    // A second list of the same name does not replace the first: a search returns both, in the
    // order they were defined.
    const tag_t second = control::define_lov("paths", {"c"});
    const tag_t empty = control::define_lov("empty", {});
    ASSERT_NE(first, tag_t{0});
    EXPECT_EQ(found("paths"), (std::vector<tag_t>{first, second}));
    EXPECT_EQ(found("empty"), std::vector<tag_t>{empty});
    // Names match by case, and finding nothing is a success with an empty result, since found()
    // expects 0.
    EXPECT_EQ(found("Paths"), std::vector<tag_t>{});
    EXPECT_EQ(values(first), (std::vector<std::string>{"b", "", "a"}));
    EXPECT_EQ(values(empty), std::vector<std::string>{});
}

TEST_F(LovTest, WhatIsNoListAndTheFaultSwitchesFail) {
    const tag_t lov = control::define_lov("paths", {"a"});
    const tag_t rule = control::define_revision_rule("rule", "how");
    // Starting at -1 shows that the failing call itself sets the count to 0.
    int n = -1;
    char** texts = nullptr;
    EXPECT_EQ(LOV_ask_values_string(rule, &n, &texts), codes::kWrongClass);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(texts, nullptr);
    tag_t* lovs = nullptr;
    // The next one call returns the given number, which also becomes the last error in the store.
    control::fail_next_calls("LOV_find", 1, 990131);
    EXPECT_EQ(LOV_find("paths", &n, &lovs), 990131);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 990131);
    control::fail_next_calls("LOV_ask_values_string", 1, 990132);
    EXPECT_EQ(LOV_ask_values_string(lov, &n, &texts), 990132);
    // The switch was used up by the one failing call, so the same list reads normally again.
    EXPECT_EQ(values(lov), std::vector<std::string>{"a"});
}

}  // namespace
