// Legacy action handlers: the runtime type and its properties (first, in the world where
// the type is made), names and arguments, the argument block, running through the
// legacy registry with its once-per-process listing, and the action words.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/control/control.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/type.h"

namespace {

namespace control = platform::control;
using Texts = std::vector<std::string>;

// Copies the texts into strings, so a comparison does not depend on how long the handler keeps its
// own array.
Texts arguments_of(const OLD_EPMHandler& h) {
    Texts texts;
    for (int i = 0; i < h.numberOfArguments(); ++i) texts.push_back(h.arguments()[i]);
    return texts;
}

// A handler of the start action with these arguments.
OLD_EPMHandler* handler(const char* name, Texts arguments) {
    // The pointers lead into the by-value parameter, which is gone once this function returns. The
    // tests read the arguments afterwards, so the constructor has to take copies. With no
    // arguments the count is 0 and the array pointer may be null.
    std::vector<char*> argv;
    for (std::string& text : arguments) argv.push_back(text.data());
    return new OLD_EPMHandler(EPM_start_action, name, static_cast<int>(argv.size()), argv.data());
}

// Drives the handler from outside, by property messages on its object tag, and checks each set
// through the C++ getters. The type has to be initialized before it can be looked up by name, and
// initializing it again must also give 0.
TEST(LegacyHandlerType, PropertiesThroughTheFramework) {
    control::reset_world();
    ASSERT_EQ(OLD_EPMHandler::initializeClass(), 0);
    EXPECT_EQ(OLD_EPMHandler::initializeClass(), 0);
    tag_t type = 0;
    ASSERT_EQ(ZELKTYPE_find_type("OLD_EPMHandler", nullptr, &type), 0);
    ASSERT_NE(type, tag_t{0});
    char className[33] = "";
    ASSERT_EQ(ZELKTYPE_ask_class_name(type, className), 0);
    EXPECT_STREQ(className, "OLD_EPMHandler");

    EPMTaskDefinition task(0, "task", "", 1);
    OLD_EPMHandler* h = handler("notify", {"-a=1", "-b"});
    // The handler has to hang under the task before parent_taskdefinition is asked below. This
    // test does not delete it, unlike the tests whose handlers have no task.
    task.appendHandler(h);
    const tag_t object = h->objectTag();

    char* text = nullptr;
    ASSERT_EQ(control::invoke_property_message(object, "object_name", "PROP_ask_value_string", &text), 0);
    EXPECT_STREQ(text, "notify");
    SM_free(text);
    int n = 0;
    char** values = nullptr;
    ASSERT_EQ(control::invoke_property_message(object, "handler_arguments", "PROP_ask_value_strings", &n, &values), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(values[0], "-a=1");
    EXPECT_STREQ(values[1], "-b");
    // The caller gets the array and each text as separate blocks, so the texts go first and then
    // the array that points to them.
    for (int i = 0; i < n; ++i) SM_free(values[i]);
    SM_free(values);
    const struct {
        const char* property;
        int value;
    } numbers[] = {{"the_purpose", EPM_start_action}, {"handler_type", 1}};
    for (const auto& c : numbers) {
        // Neither expected value is -7, so a getter that returns 0 without writing its result
        // still fails the check.
        int value = -7;
        EXPECT_EQ(control::invoke_property_message(object, c.property, "PROP_ask_value_int", &value), 0) << c.property;
        EXPECT_EQ(value, c.value) << c.property;
    }
    tag_t parent = 0;
    ASSERT_EQ(control::invoke_property_message(object, "parent_taskdefinition", "PROP_ask_value_tag", &parent), 0);
    EXPECT_EQ(parent, task.objectTag());

    // The name is set through object_string here but was read through object_name above; both
    // reach the same name.
    ASSERT_EQ(control::invoke_property_message(object, "object_string", "PROP_set_value_string", "renamed"), 0);
    EXPECT_STREQ(h->name(), "renamed");
    ASSERT_EQ(control::invoke_property_message(object, "the_purpose", "PROP_set_value_int", EPM_complete_action), 0);
    EXPECT_EQ(h->action(), EPM_complete_action);
    // A single text of blanks counts as no argument, so the two arguments the handler started with
    // give way to an empty list.
    const char* blanks[] = {"  "};
    ASSERT_EQ(control::invoke_property_message(object, "handler_arguments", "PROP_set_value_strings", 1, blanks), 0);
    EXPECT_EQ(h->numberOfArguments(), 0);
    const char* two[] = {"x", "y"};
    ASSERT_EQ(control::invoke_property_message(object, "handler_arguments", "PROP_set_value_strings", 2, two), 0);
    EXPECT_EQ(arguments_of(*h), (Texts{"x", "y"}));
    // A count of 0 with a null array clears the two arguments set just before. The cast gives the
    // bare null a pointer type like that of the arrays passed above.
    ASSERT_EQ(control::invoke_property_message(object, "handler_arguments", "PROP_set_value_strings", 0,
                                               static_cast<const char* const*>(nullptr)),
              0);
    EXPECT_EQ(h->numberOfArguments(), 0);
}

TEST(LegacyHandler, ArgumentsAndName) {
    const struct {
        Texts given;
        Texts kept;
    } cases[] = {
        {{""}, {}},
        {{"   "}, {}},
        // Blanks count only for a single argument, and only when there is nothing else.
        {{"  a"}, {"  a"}},
        {{"x", ""}, {"x", ""}},
    };
    for (const auto& c : cases) {
        OLD_EPMHandler* h = handler("h", {});
        EXPECT_FALSE(h->isEdited());
        std::vector<std::string> given = c.given;
        std::vector<char*> argv;
        for (std::string& text : given) argv.push_back(text.data());
        // Setting marks the handler as edited even when nothing changes: {""} on an empty handler
        // leaves it with no arguments, yet isEdited turns true.
        h->setArguments(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(arguments_of(*h), c.kept);
        EXPECT_TRUE(h->isEdited());
        delete h;
    }

    // The handler's own texts handed back replace themselves.
    OLD_EPMHandler* h = handler("h", {"a", "b"});
    // The input is the very array being replaced, so setArguments must copy the new texts before
    // it releases the old ones.
    h->setArguments(h->numberOfArguments(), h->arguments());
    EXPECT_EQ(arguments_of(*h), (Texts{"a", "b"}));

    const std::string long70(70, 'n');
    // A name that is too long is cut, not refused: 70 characters go in, the first 64 stay and the
    // call still reports ok. A null name becomes an empty text, so name() can still be read as a
    // string.
    ASSERT_TRUE(h->name(long70.c_str()).ok());
    EXPECT_EQ(std::string(h->name()), long70.substr(0, 64));
    ASSERT_TRUE(h->name(nullptr).ok());
    EXPECT_STREQ(h->name(), "");

    // The copy takes over arguments and action but starts without a parent task. It is deleted
    // before the original, so the two must not share their texts.
    OLD_EPMHandler* copy = h->copy();
    EXPECT_EQ(arguments_of(*copy), (Texts{"a", "b"}));
    EXPECT_EQ(copy->action(), EPM_start_action);
    EXPECT_EQ(copy->parentTask(), nullptr);
    EXPECT_FALSE(copy->areYouA("EIMObject"));
    EXPECT_TRUE(copy->areYouA("OLD_EPMHandler"));
    delete copy;
    delete h;
}

TEST(LegacyHandler, TheArgumentBlockIsKeptUntilTheArgumentsChange) {
    OLD_EPMHandler* none = handler("none", {});
    EXPECT_EQ(none->argumentList(), nullptr);
    delete none;

    OLD_EPMHandler* h = handler("h", {"-a=1", "-b"});
    ZELK_argument_list_s* block = h->argumentList();
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->count, 2);
    EXPECT_STREQ(block->entries[1].text, "-b");
    EXPECT_EQ(block->entries[1].value_type, 2008);
    // Stands for a reader that went through both arguments. Asking again must return the same
    // block with its cursor back at 0, or the next reader would find nothing left.
    block->cursor = 2;
    EXPECT_EQ(h->argumentList(), block);
    EXPECT_EQ(block->cursor, 0);
    // setArgument replaces the whole list, so the count becomes 1 and not 3. The old block pointer
    // is not used after this, since a change of arguments ends its life.
    h->setArgument("-c");
    ZELK_argument_list_s* changed = h->argumentList();
    ASSERT_NE(changed, nullptr);
    ASSERT_EQ(changed->count, 1);
    EXPECT_STREQ(changed->entries[0].text, "-c");
    delete h;
}

// What the registered function was given.
struct Seen {
    EPM_action_message_s message{};
    Texts arguments;
    int calls = 0;
} seen;

// The message comes by value, but its arguments pointer leads to the block shared with the caller,
// so the cursor stays moved after the return. The texts are copied for later checks, and the 7
// lets a test recognize this function's result in what perform returns.
int recorder(EPM_action_message_s message) {
    seen.message = message;
    seen.arguments.clear();
    ++seen.calls;
    // Reading moves the cursor; the next run starts from the first argument again.
    while (message.arguments != nullptr && message.arguments->cursor < message.arguments->count)
        seen.arguments.push_back(message.arguments->entries[message.arguments->cursor++].text);
    return 7;
}

int other_function(EPM_action_message_s) { return 0; }

TEST(LegacyHandler, RunsTheFunctionOfTheLegacyRegistry) {
    control::reset_errors();
    const void* function = reinterpret_cast<const void*>(&recorder);
    ASSERT_EQ(OLD_EPM__register_action_handler("recorder", function), 0);
    // The second registration is refused and the first stays in force: perform below returns the
    // recorder's 7, not the 0 of other_function. The refusals are only returned, and the error
    // store stays empty.
    EXPECT_EQ(OLD_EPM__register_action_handler("recorder", reinterpret_cast<const void*>(&other_function)),
              EPM_handler_already_registered);
    EXPECT_EQ(OLD_EPM__register_action_handler("no function", nullptr), EPM_internal_error);
    // A name of the current engine's registry is no legacy handler.
    ASSERT_EQ(EPM__register_action_handler("current-only", reinterpret_cast<const void*>(&other_function)), 0);
    EXPECT_TRUE(control::error_codes().empty());

    OLD_EPMHandler* h = handler("recorder", {"-a=1", "-b"});
    // The second run shows that the cursor was rewound: left at 2 by the first, it would give the
    // recorder no arguments.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // The handler was made for the start action, yet the function must see the action passed
        // to perform, here EPM_approve_action.
        EXPECT_EQ(h->perform(11, EPM_started, EPM_approve_action, 22), 7);
        EXPECT_EQ(seen.message.task, tag_t{11});
        EXPECT_EQ(seen.message.action, EPM_approve_action);
        EXPECT_EQ(seen.message.proposed_state, EPM_started);
        EXPECT_EQ(seen.message.data, tag_t{22});
        EXPECT_EQ(seen.arguments, (Texts{"-a=1", "-b"}));
    }
    EXPECT_EQ(seen.calls, 2);

    int count = 0;
    char** names = nullptr;
    ASSERT_TRUE(OLD_EPMHandler::handlerNames(&count, &names).ok());
    // Only "recorder" counts: neither the refused registrations nor the current engine's name got
    // in. Another name in the legacy registry would break this count and the listing expected
    // below.
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(names[0], "recorder");
    // Only the array is released here, not the names in it, unlike the argument values of the
    // property message.
    SM_free(names);

    // Unregistered names: a line each, the listing with the first only; nothing stored.
    OLD_EPMHandler* current = handler("current-only", {});
    OLD_EPMHandler* nobody = new OLD_EPMHandler(EPM_complete_action, "nobody", 0, nullptr);
    // The whole log is compared below, so it has to start empty. The action numbers in it are the
    // handlers' own, 2 for start and 4 for complete, though both runs pass EPM_start_action. An
    // earlier failed lookup in this process would already have used up the listing.
    control::clear_system_log();
    EXPECT_EQ(current->perform(1, EPM_started, EPM_start_action, 0), EPM_handler_not_registered);
    EXPECT_EQ(nobody->perform(1, EPM_started, EPM_start_action, 0), EPM_handler_not_registered);
    EXPECT_EQ(control::system_log(),
              "OLD_EPMHandler::perform action 2 handler <current-only> not registered\n"
              "                    there are 1 action handlers registered\n"
              "                    recorder\n"
              "OLD_EPMHandler::perform action 4 handler <nobody> not registered\n");
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_EQ(seen.calls, 2);
    delete current;
    delete nobody;
    delete h;
}

TEST(LegacyHandler, ActionWordsAndPropertyNames) {
    const struct {
        int action;
        const char* word;
        const char* handlers;
        const char* rules;
    } cases[] = {
        {EPM_assign_action, "ASSIGN", "assign_action_handlers", "assign_action_rules"},
        {EPM_perform_action, "PERFORM", "perform_action_handlers", "perform_action_rules"},
        {EPM_remove_attachment_action, "REMOVE_ATTACHMENT", "remove_attachment_action_handlers",
         "remove_attachment_action_rules"},
        {EPM_assign_approver_action, "ASSIGN_APPROVER", "assign_approver_action_handlers",
         "assign_approver_action_rules"},
        {1000, "USER", "user_action_handlers", "user_action_rules"},
        // The definition text has no words for these.
        {EPM_approve_action, "unknown (104)", "", ""},
        {3, "unknown (3)", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_STREQ(EPM_action_name(c.action), c.word);
        // Both property names are handed over to the caller, who frees them, even the empty texts
        // given for actions without a word. The action word above is not freed.
        const char* handlers = EPM_action_handler_prop_name(c.action);
        const char* rules = EPM_rule_prop_name(c.action);
        EXPECT_STREQ(handlers, c.handlers);
        EXPECT_STREQ(rules, c.rules);
        SM_free(const_cast<char*>(handlers));
        SM_free(const_cast<char*>(rules));
    }
    // One buffer: the next call overwrites the text of the one before.
    const char* first = EPM_action_name(EPM_start_action);
    // Compares addresses, not texts. A caller that needs a word beyond the next call has to copy
    // it first.
    EXPECT_EQ(EPM_action_name(EPM_abort_action), first);
    EXPECT_STREQ(first, "ABORT");
}

}  // namespace
