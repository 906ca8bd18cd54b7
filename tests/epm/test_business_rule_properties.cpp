// Runtime properties of business rules, read and written as a client of the property
// framework would.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "business_rule_fixture.h"
#include "epm/include/epm_errors.h"
#include "platform/control/control.h"

namespace {

namespace control = platform::control;
using epm_test::BusinessRuleTest;
using epm_test::kGo;
using epm_test::kNogo;

// Drives the properties of a business rule by name through control::invoke_property_message,
// checking both the answer code and the value handed out. The parent and next-rule tests first
// call actionOnTemplate, which builds the stored chain of template, action and rules and leaves
// the template's tag in template_; askTag then reads one tag property. The quorum, handler and
// name tests need only a stored rule, write through the property and read the change back. Arrays
// and strings handed out belong to the caller, who frees them with SM_free.
class BusinessRulePropertiesTest : public BusinessRuleTest {
protected:
    // A stored action listing `rules`, on a stored template that lists the action.
    EPMAction* actionOnTemplate(const std::vector<tag_t>& rules) {
        EPMAction* action = nullptr;
        // The ASSERT_ macros cannot be used in a function that returns a value, so failures here
        // are only recorded and null is returned by hand. Callers must assert on the result.
        EXPECT_TRUE(EPMAction::createInstance(EPM_start_action, 0, &action).ok());
        if (action == nullptr) return nullptr;
        EXPECT_TRUE(action->save().ok());
        EXPECT_TRUE(action->unlock().ok());
        epm_test::write_list(action->tag(), "EPMAction", "rules", rules);
        int classId = 0;
        EXPECT_EQ(POM_class_id_of_class("EPMTaskTemplate", &classId), 0);
        EXPECT_EQ(POM_create_instance(classId, &template_), 0);
        epm_test::write_list(template_, "EPMTaskTemplate", "actions", {action->tag()});
        return action;
    }

    static int askTag(tag_t object, const char* property, tag_t* value) {
        return control::invoke_property_message(object, property, "PROP_ask_value_tag", value);
    }

    // Stays 0 until actionOnTemplate sets it; a second call in the same test would replace it.
    tag_t template_ = 0;
};

TEST_F(BusinessRulePropertiesTest, NextRule) {
    // The first argument is the quorum, which differs between the rules but plays no part in their
    // order: next_rule follows the action's list.
    const tag_t r1 = storedRule(-1, {{kGo}})->tag();
    const tag_t r2 = storedRule(1, {{kGo}})->tag();
    const tag_t r3 = storedRule(2, {{kGo}})->tag();
    ASSERT_NE(actionOnTemplate({r1, r2, r3}), nullptr);
    control::reset_errors();

    // The last rule of the list answers 0 with code 0: the end of the list is no error.
    const std::pair<tag_t, tag_t> cases[] = {{r1, r2}, {r2, r3}, {r3, 0}};
    for (const auto& [rule, next] : cases) {
        // A value no answer should give, so that the 0 expected for r3 must have been written by
        // the call.
        tag_t value = 4711;
        EXPECT_EQ(askTag(rule, "next_rule", &value), 0);
        EXPECT_EQ(value, next);
    }
    EXPECT_TRUE(control::error_codes().empty());

    // A rule that no action lists has no next rule to give.
    const tag_t orphan = storedRule(-1, {{kGo}})->tag();
    tag_t value = 4711;
    // Unlike the last rule of a list, an unlisted rule fails, yet the output is still zeroed.
    EXPECT_EQ(askTag(orphan, "next_rule", &value), EPM_internal_error);
    EXPECT_EQ(value, 0u);
}

TEST_F(BusinessRulePropertiesTest, ParentsAreZeroedAndReported) {
    EPMBusinessRule* rule = storedRule(-1, {{kGo}});
    ASSERT_NE(rule, nullptr);
    control::reset_errors();
    for (const char* property : {"action", "parent_tasktemplate"}) {
        SCOPED_TRACE(property);
        tag_t value = 4711;
        EXPECT_EQ(askTag(rule->tag(), property, &value), EPM_internal_error);
        EXPECT_EQ(value, 0u);
    }

    EPMAction* action = actionOnTemplate({rule->tag()});
    ASSERT_NE(action, nullptr);
    // The rule asked before and found none; a rule read again from the database asks anew.
    const tag_t ruleTag = rule->tag();
    // The tag was taken beforehand because the rule pointer must not be used once the object is
    // unloaded.
    ASSERT_TRUE(Tag(ruleTag).unload().ok());
    tag_t value = 0;
    EXPECT_EQ(askTag(ruleTag, "action", &value), 0);
    EXPECT_EQ(value, action->tag());
    // The template lists only the action, so the rule reaches it in two steps, through its action.
    EXPECT_EQ(askTag(ruleTag, "parent_tasktemplate", &value), 0);
    EXPECT_EQ(value, template_);
}

TEST_F(BusinessRulePropertiesTest, QuorumAndHandlers) {
    std::vector<EPMBRHandler*> handlers;
    EPMBusinessRule* rule = storedRule(-1, {{kGo}, {kNogo}}, &handlers);
    ASSERT_NE(rule, nullptr);
    const tag_t tag = rule->tag();

    int quorum = 0;
    EXPECT_EQ(control::invoke_property_message(tag, "quorum", "PROP_ask_value_int", &quorum), 0);
    EXPECT_EQ(quorum, -1);
    EXPECT_EQ(control::invoke_property_message(tag, "quorum", "PROP_set_value_int", 1), 0);
    // Read through the object's own getter, which shows that the property message changed this
    // same loaded rule.
    ASSERT_TRUE(rule->getRuleQuorum(&quorum).ok());
    EXPECT_EQ(quorum, 1);

    // Counted before the first array is handed out, so the comparison at the end covers both reads
    // and both writes of the list.
    const long liveBefore = control::live_blocks();
    int n = -1;
    tag_t* tags = nullptr;
    ASSERT_EQ(control::invoke_property_message(tag, "rule_handlers", "PROP_ask_value_tags", &n, &tags), 0);
    EXPECT_EQ(labels(n, tags), (std::vector<std::string>{"h1", "h2"}));
    SM_free(tags);

    // Writing replaces the whole list in the order given: h1, h2 becomes h2, h1.
    const tag_t reversed[] = {handlers[1]->tag(), handlers[0]->tag()};
    EXPECT_EQ(control::invoke_property_message(tag, "rule_handlers", "PROP_set_value_tags", 2, reversed), 0);
    EXPECT_EQ(labels(storedRuleHandlers(rule)), (std::vector<std::string>{"h2", "h1"}));

    // No handlers still hands out a block, which the caller frees as always.
    EXPECT_EQ(control::invoke_property_message(tag, "rule_handlers", "PROP_set_value_tags", 0, nullptr), 0);
    // n still holds 2 from the first read, so the 0 below has to come from this call.
    ASSERT_EQ(control::invoke_property_message(tag, "rule_handlers", "PROP_ask_value_tags", &n, &tags), 0);
    EXPECT_EQ(n, 0);
    EXPECT_NE(tags, nullptr);
    SM_free(tags);
    EXPECT_EQ(control::live_blocks(), liveBefore);
}

TEST_F(BusinessRulePropertiesTest, NameIsTheInMemoryName) {
    EPMBusinessRule* rule = storedRule(-1, {});
    ASSERT_NE(rule, nullptr);
    for (const char* property : {"object_name", "object_string"}) {
        SCOPED_TRACE(property);
        char* name = nullptr;
        ASSERT_EQ(control::invoke_property_message(rule->tag(), property, "PROP_ask_value_string", &name), 0);
        // An unset name is an empty string, not null: EXPECT_STREQ tells the two apart.
        EXPECT_STREQ(name, "");
        SM_free(name);
    }
    EXPECT_EQ(control::invoke_property_message(rule->tag(), "object_name", "PROP_set_value_string", "Release check"), 0);
    char* name = nullptr;
    // Written as object_name and read as object_string, with no save between: both properties
    // answer from the one name in memory.
    ASSERT_EQ(control::invoke_property_message(rule->tag(), "object_string", "PROP_ask_value_string", &name), 0);
    EXPECT_STREQ(name, "Release check");
    SM_free(name);
}

#if !WF_RELEASE9
// With methods kept in the database, the property-method map goes over once: the stored
// list read and write. The runtime rows are registered through the table.
TEST_F(BusinessRulePropertiesTest, PropertyMethodMapHandedOverOnce) {
    control::set_methods_in_db(true);
    ASSERT_EQ(control::init_type("EPMBusinessRule"), 0);
    ASSERT_EQ(control::create_type("EPMBusinessRuleKind", "EPMBusinessRule", nullptr), 0);
    // Initialising the derived type is the second chance to hand the map over; a repeat under the
    // parent's class name would make four entries below instead of two.
    ASSERT_EQ(control::init_type("EPMBusinessRuleKind"), 0);

    std::vector<std::string> entries;
    for (const control::MethodMapEntry& e : control::method_map_entries()) {
        // Entries without a property are left out, as only property methods are compared here.
        if (e.className == "EPMBusinessRule" && !e.property.empty()) entries.push_back(e.message + " " + e.property);
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"PROP_ask_value_tags rule_handlers",
                                                 "PROP_set_value_tags rule_handlers"}));
}
#endif

}  // namespace
