// Runtime properties of actions, read and written as a client of the property framework
// would, and the rules' "next_rule", which reads the rules as the action gives them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "action_fixture.h"
#include "epm/include/epm_errors.h"

namespace {

namespace control = platform::control;
using epm_test::ActionFixture;
using epm_test::kGo;

// Runs property messages against stored actions and rules and compares what they answer with the
// lists in the database. The fixture stores one action under a root template, plus two handlers
// and two rules that are in no list yet, so each test fills the lists itself. Writes go through a
// set message and are checked both by an ask message and by reading the stored lists, which
// catches a value that changed in memory only. The error stack is emptied last in the setup, so a
// later check of it covers the test's own calls.
class ActionPropertiesTest : public ActionFixture {
protected:
    void SetUp() override {
        ActionFixture::SetUp();
        root_ = storedTemplate("root");
        action_ = storedAction(EPM_start_action, root_);
        ASSERT_NE(action_, nullptr);
        h1_ = storedHandler("one")->tag();
        h2_ = storedHandler("two")->tag();
        r1_ = labelledRule("r1", -1, {{kGo}})->tag();
        r2_ = labelledRule("r2", -1, {{kGo}})->tag();
        control::reset_errors();
    }

    // The values are copied out before the block is freed, so callers own nothing. The count
    // starts at -1 and is clamped to 0, so a call that leaves it unset gives an empty vector
    // instead of a bad range.
    static std::vector<tag_t> askTags(tag_t object, const char* property, int* code = nullptr) {
        int n = -1;
        tag_t* values = nullptr;
        const int result = control::invoke_property_message(object, property, "PROP_ask_value_tags", &n, &values);
        if (code != nullptr) *code = result;
        EXPECT_NE(values, nullptr) << "a block also for no tags";
        std::vector<tag_t> tags(values, values + std::max(n, 0));
        SM_free(values);
        return tags;
    }
    static int setTags(tag_t object, const char* property, const std::vector<tag_t>& tags) {
        return control::invoke_property_message(object, property, "PROP_set_value_tags", static_cast<int>(tags.size()),
                                                tags.data());
    }

    EPMTaskTemplate* root_ = nullptr;
    EPMAction* action_ = nullptr;
    tag_t h1_ = 0, h2_ = 0, r1_ = 0, r2_ = 0;
};

TEST_F(ActionPropertiesTest, ReadAndWrite) {
    const tag_t action = action_->tag();
    int code = 0;
    EXPECT_TRUE(askTags(action, "action_handlers", &code).empty());
    EXPECT_EQ(code, 0);

    // A handler listed twice is kept at its first place: h2, h1, h2 is stored as h2, h1.
    EXPECT_EQ(setTags(action, "action_handlers", {h2_, h1_, h2_}), 0);
    EXPECT_EQ(askTags(action, "action_handlers"), (std::vector<tag_t>{h2_, h1_}));
    EXPECT_EQ(storedHandlers(action_), (std::vector<tag_t>{h2_, h1_}));

    EXPECT_EQ(setTags(action, "rules", {r2_, r1_}), 0);
    EXPECT_EQ(storedRules(action_), (std::vector<tag_t>{r2_, r1_}));
    int n = -1;
    tag_t* values = nullptr;
    // ASSERT, because after a failed read n could still be -1 and the range below would be
    // invalid.
    ASSERT_EQ(control::invoke_property_message(action, "rules", "PROP_ask_value_tags", &n, &values), 0);
    EXPECT_EQ(std::vector<tag_t>(values, values + n), (std::vector<tag_t>{r2_, r1_}));
    SM_free(values);

    EXPECT_EQ(control::invoke_property_message(action, "action_type", "PROP_set_value_int", EPM_complete_action), 0);
    int type = -1;
    EXPECT_EQ(control::invoke_property_message(action, "action_type", "PROP_ask_value_int", &type), 0);
    EXPECT_EQ(type, EPM_complete_action);

    // A value that is no expected answer, so the check fails if the getter leaves it untouched.
    tag_t parent = 4711;
    EXPECT_EQ(control::invoke_property_message(action, "tasktemplate", "PROP_ask_value_tag", &parent), 0);
    EXPECT_EQ(parent, root_->tag());
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(ActionPropertiesTest, AnActionWithoutATemplateReportsIt) {
    EPMAction* orphan = storedAction(EPM_start_action, nullptr);
    ASSERT_NE(orphan, nullptr);
    // Read again from the database, so that no template is known to it from its creation.
    const tag_t tag = orphan->tag();
    ASSERT_TRUE(Tag(tag).unload().ok());
    control::reset_errors();
    tag_t parent = 4711;
    EXPECT_EQ(control::invoke_property_message(tag, "tasktemplate", "PROP_ask_value_tag", &parent), EPM_internal_error);
    // The failing getter must still overwrite 4711 with 0.
    EXPECT_EQ(parent, 0u);
}

// While the template tree is being edited, a rule without rule handlers is not the next
// rule of anything: it is dropped when the action's rules are read.
TEST_F(ActionPropertiesTest, NextRuleSkipsWhatTheActionDrops) {
    EPMBusinessRule* empty = labelledRule("e", -1, {});
    ASSERT_NE(empty, nullptr);
    // Stored directly, since a save of the action would drop the empty rule before the test could
    // read past it.
    storeRulesAsGiven(action_, {r1_, empty->tag(), r2_});
    ASSERT_TRUE(root_->lock(0).ok());
    control::reset_errors();

    // The stored order is r1, empty, r2: r1 must answer r2, and r2, being last, answers 0.
    const std::pair<tag_t, tag_t> cases[] = {{r1_, r2_}, {r2_, 0}};
    for (const auto& [rule, next] : cases) {
        tag_t value = 4711;
        EXPECT_EQ(control::invoke_property_message(rule, "next_rule", "PROP_ask_value_tag", &value), 0);
        EXPECT_EQ(value, next);
    }
    // Asking for the next rule also removed the empty one from the stored list.
    EXPECT_EQ(storedRules(action_), (std::vector<tag_t>{r1_, r2_}));
    ASSERT_TRUE(root_->unlock().ok());
}

}  // namespace
