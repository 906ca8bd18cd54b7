// Handlers as runtime properties: the rows of both classes, "handler_arguments", and
// outputs that read 0 rather than what the caller's variable held.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handler_fixture.h"
#include "platform/libattrdesc/prop.h"

namespace {

using epm_test::HandlerFixture;
namespace control = platform::control;

// Reads and writes handlers through property messages and compares the answers with the objects
// and the store. Outputs are filled with a stale pattern before each question, so a property that
// leaves its output unwritten is noticed even when its return code is 0. Most values are read from
// a handler held by an action or rule and from a loose one without an owner. The writing tests
// then load the handler afresh, which shows that a property write reaches the store without a
// separate save.
constexpr tag_t kStale = 0x7f7f7f7f;

class HandlerProperties : public HandlerFixture {};

// The message name must match the type behind the pointer, hence one helper for tags and one for
// integers.
int ask_tag(tag_t object, const char* property, tag_t* value) {
    return control::invoke_property_message(object, property, "PROP_ask_value_tag", value);
}
int ask_int(tag_t object, const char* property, int* value) {
    return control::invoke_property_message(object, property, "PROP_ask_value_int", value);
}

TEST_F(HandlerProperties, ActionHandlerRows) {
    // The empty argument counts, so "number_of_arguments" is 3 although reading the arguments back
    // would give two.
    EPMHandler* held = storedHandler("notify", {"-a", "", "-c"});
    EPMHandler* loose = storedHandler("debug");
    ASSERT_NE(held, nullptr);
    ASSERT_NE(loose, nullptr);
    // Builds the chain upwards: the action lists the handler and has type 4, then a task template
    // lists the action. The parent properties have to find these owners from the handler.
    const tag_t action = storedOwner("EPMAction", "action_handlers", {held->tag()}, "action_type", 4);
    const tag_t taskTemplate = storedOwner("EPMTaskTemplate", "actions", {action});

    // The expected values are tag_t even for the integer rows, so one struct serves both tables;
    // the integer loop casts them back.
    struct Case {
        const char* property;
        tag_t expectedHeld;
        tag_t expectedLoose;
    };
    // Tags and integers side by side: each row is asked in its own value form.
    const Case tagRows[] = {
        {"parent_action", action, 0},
        {"parent_task_template", taskTemplate, 0},
    };
    for (const Case& c : tagRows) {
        SCOPED_TRACE(c.property);
        tag_t value = kStale;
        EXPECT_EQ(ask_tag(held->tag(), c.property, &value), 0);
        EXPECT_EQ(value, c.expectedHeld);
        value = kStale;
        (void)ask_tag(loose->tag(), c.property, &value);
        // The return code is not checked for a loose handler, but the output must still become 0
        // and not keep the stale pattern.
        EXPECT_EQ(value, c.expectedLoose);
    }
    const Case intRows[] = {
        {"number_of_arguments", 3, 0},
        {"parent_action_type", 4, 0},
        {"handler_type", EPM_action_handler_type, EPM_action_handler_type},
    };
    for (const Case& c : intRows) {
        SCOPED_TRACE(c.property);
        int value = 0x7f7f7f7f;
        EXPECT_EQ(ask_int(held->tag(), c.property, &value), 0);
        EXPECT_EQ(value, static_cast<int>(c.expectedHeld));
        value = 0x7f7f7f7f;
        EXPECT_EQ(ask_int(loose->tag(), c.property, &value), 0);
        EXPECT_EQ(value, static_cast<int>(c.expectedLoose));
    }
    // Three properties give the same stored name, and each answer is a string of its own that the
    // caller frees.
    for (const char* property : {"handler_name", "object_name", "object_string"}) {
        SCOPED_TRACE(property);
        char* name = nullptr;
        ASSERT_EQ(control::invoke_property_message(held->tag(), property, "PROP_ask_value_string", &name), 0);
        EXPECT_STREQ(name, "notify");
        SM_free(name);
    }
}

TEST_F(HandlerProperties, NameAndCountAreWritable) {
    EPMHandler* handler = storedHandler("notify", {"-a"});
    ASSERT_NE(handler, nullptr);
    // Written as "object_name" and read below through getName, which shows that both reach the
    // same stored name.
    ASSERT_EQ(control::invoke_property_message(handler->tag(), "object_name", "PROP_set_value_string", "renamed"), 0);
    ASSERT_EQ(control::invoke_property_message(handler->tag(), "number_of_arguments", "PROP_set_value_int", 5), 0);
    EPMHandler* fresh = reloaded(handler->tag());
    ASSERT_NE(fresh, nullptr);
    String name;
    ASSERT_TRUE(fresh->getName(name).ok());
    EXPECT_EQ(name, "renamed");
    // The count is a plain stored number: it becomes 5 although only one argument can be read.
    // Writing it neither adds nor removes texts.
    EXPECT_EQ(storedCount(fresh->tag()), 5);
    EXPECT_EQ(readBack(*fresh), std::vector<std::string>{"-a"});  // the pieces stay
}

TEST_F(HandlerProperties, HandlerArgumentsReadAndWrite) {
    EPMHandler* handler = storedHandler("notify", {"-one", "-two"});
    ASSERT_NE(handler, nullptr);
    int n = -1;
    char** values = nullptr;
    ASSERT_EQ(control::invoke_property_message(handler->tag(), "handler_arguments", "PROP_ask_value_strings", &n,
                                               &values),
              0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(values[0], "-one");
    EXPECT_STREQ(values[1], "-two");
    // Each string and then the array belongs to the caller. Both variables are used again for the
    // rule handler below, so they are freed first.
    for (int i = 0; i < n; ++i) SM_free(values[i]);
    SM_free(values);

    const char* const replacement[] = {"-x=1", "-y=two words", "-z"};
    ASSERT_EQ(control::invoke_property_message(handler->tag(), "handler_arguments", "PROP_set_value_strings", 3,
                                               replacement),
              0);
    // The write took its own lock and must have released it.
    EXPECT_FALSE(handler->isLocked());
    EPMHandler* fresh = reloaded(handler->tag());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(readBack(*fresh), (std::vector<std::string>{"-x=1", "-y=two words", "-z"}));

    // The rule handler's type has the property too, through its parent type.
    EPMBRHandler* rule = storedRuleHandler("check-assignment", {"-r"});
    ASSERT_NE(rule, nullptr);
    ASSERT_EQ(control::invoke_property_message(rule->tag(), "handler_arguments", "PROP_ask_value_strings", &n,
                                               &values),
              0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(values[0], "-r");
    SM_free(values[0]);
    SM_free(values);
}

TEST_F(HandlerProperties, RuleHandlerRows) {
    // The two flags are negated, then override. The two handlers have opposite values, so a
    // property that read the wrong flag would fail for both.
    EPMBRHandler* held = storedRuleHandler("check-assignment", {}, true, false);
    EPMBRHandler* loose = storedRuleHandler("check-assignment", {}, false, true);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(loose, nullptr);
    const tag_t rule = storedOwner("EPMBusinessRule", "rule_handlers", {held->tag()});

    // The flags fill the whole integer, whatever it held.
    struct Case {
        const char* property;
        int held;
        int loose;
    };
    // "handler_type" is 0 for a rule handler with or without a rule; it does not depend on the
    // flags.
    const Case flags[] = {{"negated", 1, 0}, {"override", 0, 1}, {"handler_type", 0, 0}};
    for (const Case& c : flags) {
        SCOPED_TRACE(c.property);
        int value = 0x7f7f7f7f;
        EXPECT_EQ(ask_int(held->tag(), c.property, &value), 0);
        EXPECT_EQ(value, c.held);
        value = 0x7f7f7f7f;
        EXPECT_EQ(ask_int(loose->tag(), c.property, &value), 0);
        EXPECT_EQ(value, c.loose);
    }

    tag_t value = kStale;
    EXPECT_EQ(ask_tag(held->tag(), "parent_rule", &value), 0);
    EXPECT_EQ(value, rule);
    // No rule: 0, and the answer is whatever the stack last holds.
    control::reset_errors();
    (void)ERROR_store(ERROR_SEVERITY_WARNING, 4242);
    // Made stale again, because the question about the held handler has just filled it.
    value = kStale;
    EXPECT_EQ(ask_tag(loose->tag(), "parent_rule", &value), 4242);
    EXPECT_EQ(value, tag_t{0});
}

TEST_F(HandlerProperties, WritingFlags) {
    EPMBRHandler* handler = storedRuleHandler("check-assignment");
    ASSERT_NE(handler, nullptr);
    // The steps build on each other: negated is set, override is added, then negated is cleared
    // while override stays. Each write must therefore leave the other flag alone. The written 5
    // reads back as true.
    const struct {
        const char* property;
        int written;
        bool negated;
        bool overrides;
    } cases[] = {
        {"negated", 5, true, false},
        {"override", 1, true, true},
        {"negated", 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.property) + "=" + std::to_string(c.written));
        ASSERT_EQ(control::invoke_property_message(handler->tag(), c.property, "PROP_set_value_int", c.written), 0);
        EXPECT_FALSE(handler->isLocked());
        // The tag is copied first, because it is needed after the object has been unloaded.
        const tag_t tag = handler->tag();
        EPMBRHandler* fresh = nullptr;
        // Without the unload, the load could give back the object in memory, and the stored flags
        // would go untested.
        ASSERT_TRUE(Tag(tag).unload().ok());
        ASSERT_TRUE(EPMBRHandler::loadBRHandler(tag, fresh).ok());
        EXPECT_EQ(static_cast<bool>(fresh->getNegated()), c.negated);
        EXPECT_EQ(static_cast<bool>(fresh->getOverride()), c.overrides);
        // The next step must use the newly loaded object, since the earlier one was unloaded.
        handler = fresh;
    }
}

}  // namespace
