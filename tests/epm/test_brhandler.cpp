// Rule handlers: decisions, the flags, and the parents and copies both handler classes
// share.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_handlers.h"
#include "error_stack_reads.h"
#include "handler_fixture.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"

namespace {

using epm_test::HandlerFixture;
namespace control = platform::control;
namespace codes = platform::codes;

// One call of a rule function as it looked while it ran. The argument texts are copied into
// strings, so they can be compared after the call without reading the list again; the copied
// message keeps just the pointer to that list.
struct Seen {
    EPM_rule_message_s message{};
    // Stays -1 when the message brings no list, which keeps that case apart from a list whose
    // cursor stands at 0.
    int cursorAtEntry = -1;
    std::vector<std::string> arguments;
};
std::vector<Seen>& seen() {
    static std::vector<Seen> calls;
    return calls;
}

// Reads the arguments the way a handler function does, by moving the list's own cursor up to its
// count. With two arguments the cursor goes from 0 to 2, so a list passed in a second time would
// show 2 at entry and yield no texts.
EPM_decision_e record(EPM_rule_message_s message, int answer) {
    Seen call;
    call.message = message;
    if (ZELK_argument_list_s* list = message.arguments) {
        // Has to be taken before the loop, which moves the cursor.
        call.cursorAtEntry = list->cursor;
        while (list->cursor < list->count) call.arguments.emplace_back(list->entries[list->cursor++].text);
    }
    seen().push_back(call);
    return static_cast<EPM_decision_e>(answer);
}
// The registered function receives nothing but the message, so each answer needs a function of its
// own.
EPM_decision_e answers_0(EPM_rule_message_s m) { return record(m, 0); }
EPM_decision_e answers_1(EPM_rule_message_s m) { return record(m, 1); }
EPM_decision_e answers_2(EPM_rule_message_s m) { return record(m, 2); }
EPM_decision_e answers_7(EPM_rule_message_s m) { return record(m, 7); }

class RuleHandlers : public HandlerFixture {
protected:
    // The records are cleared last, so a test starts with no recorded calls and an empty system
    // log whatever the fixture and the registrations left there.
    void SetUp() override {
        HandlerFixture::SetUp();
        const struct {
            const char* name;
            EPM_rule_handler_t function;
        } rows[] = {{"test-0", answers_0}, {"test-1", answers_1}, {"test-2", answers_2}, {"test-7", answers_7}};
        for (const auto& row : rows)
            (void)EPM_register_rule_handler(row.name, "", reinterpret_cast<const void*>(row.function));
        seen().clear();
        control::clear_system_log();
    }
};

// decide() hands back the raw answer of the function: a negated handler on test-1 still returns 1,
// and the out-of-the-way value 7 comes through too. Turning an answer round is left to the rule
// that asks the handler.
TEST_F(RuleHandlers, DecisionPassesThroughUnchanged) {
    struct Case {
        const char* name;
        int answer;
    };
    const Case cases[] = {{"test-0", 0}, {"test-1", 1}, {"test-2", 2}, {"test-7", 7}};
    for (const Case& c : cases) {
        for (const bool negated : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (negated ? " negated" : ""));
            seen().clear();
            // The override flag is the opposite of the negated flag, so exactly one of them is set
            // in each pass and both are shown to leave the decision alone.
            EPMBRHandler* handler = storedRuleHandler(c.name, {"-role=Designer"}, negated, !negated);
            ASSERT_NE(handler, nullptr);
            EXPECT_EQ(static_cast<int>(handler->decide(5, 104, 9)), c.answer);
            ASSERT_EQ(seen().size(), 1u);
            // 5, 104 and 9 are all different, so two swapped parameters would show up here.
            EXPECT_EQ(seen()[0].message.task, tag_t{5});
            EXPECT_EQ(seen()[0].message.proposed_action, 104);
            EXPECT_EQ(seen()[0].message.tag, tag_t{9});
            EXPECT_EQ(seen()[0].arguments, std::vector<std::string>{"-role=Designer"});
        }
    }
}

// The same handler is asked twice because record() runs the first list to its end. Cursor 0 in the
// second call shows that a handler's arguments are presented from the start each time.
TEST_F(RuleHandlers, ArgumentsAtCursorZeroOrNone) {
    EPMBRHandler* with = storedRuleHandler("test-2", {"-a", "-b"});
    EPMBRHandler* without = storedRuleHandler("test-2");
    ASSERT_NE(with, nullptr);
    ASSERT_NE(without, nullptr);
    // Counted after the handlers exist, so the three decisions must give back every block they
    // take.
    const long blocksBefore = control::live_blocks();
    (void)with->decide(1, 2, 0);
    (void)with->decide(1, 2, 0);
    (void)without->decide(1, 2, 0);
    ASSERT_EQ(seen().size(), 3u);
    EXPECT_EQ(seen()[0].cursorAtEntry, 0);
    EXPECT_EQ(seen()[1].cursorAtEntry, 0);
    EXPECT_EQ(seen()[1].arguments, (std::vector<std::string>{"-a", "-b"}));
    // A handler without arguments passes a null list, not a list with count 0, so a rule function
    // must test the pointer before it reads the cursor.
    EXPECT_EQ(seen()[2].message.arguments, nullptr);
    EXPECT_EQ(control::live_blocks(), blocksBefore);
}

// A handler may be stored under a name that nobody registered; the gap shows when it is asked. It
// then refuses, and the name goes both to the system log and into the text of the single error
// entry.
TEST_F(RuleHandlers, UnregisteredNameIsNoGo) {
    EPMBRHandler* handler = storedRuleHandler("no-such-rule", {"-x"});
    ASSERT_NE(handler, nullptr);
    const long blocksBefore = control::live_blocks();
    EXPECT_EQ(handler->decide(1, 2, 0), EPM_nogo);
    EXPECT_EQ(control::system_log(), "BR handler <no-such-rule> not registered");
    const auto stack = control::error_stack();
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack[0].code, 33061);
    EXPECT_EQ(stack[0].severity, ERROR_SEVERITY_ERROR);
    EXPECT_EQ(stack[0].texts, std::vector<std::string>{"no-such-rule"});
    EXPECT_EQ(control::live_blocks(), blocksBefore);
}

TEST_F(RuleHandlers, FlagsAreStoredAndSetThroughTheSetterSequence) {
    EPMBRHandler* handler = storedRuleHandler("test-2", {}, true, false);
    ASSERT_NE(handler, nullptr);
    EXPECT_TRUE(handler->getNegated());
    EXPECT_FALSE(handler->getOverride());

    // Under the caller's lock: changed in memory only.
    ASSERT_TRUE(handler->lock(0).ok());
    // The setter finds the caller's lock, so it neither saves nor unlocks. The refresh below
    // therefore brings the stored false back.
    ASSERT_TRUE(handler->setOverride(true).ok());
    EXPECT_TRUE(handler->isLocked());
    bool modified = false;
    ASSERT_TRUE(handler->isModified(modified).ok());
    EXPECT_TRUE(modified);
    ASSERT_TRUE(handler->refresh(0).ok());
    EXPECT_FALSE(handler->getOverride());

    // Unlocked: locked, saved and unlocked again.
    ASSERT_TRUE(handler->setNegated(false).ok());
    EXPECT_FALSE(handler->isLocked());
    // Fetched before the unload, since the old pointer must not be used after it. Loading again by
    // tag shows that the setter stored the flag and did not just change it in memory.
    const tag_t tag = handler->tag();
    EPMBRHandler* fresh = nullptr;
    ASSERT_TRUE(Tag(tag).unload().ok());
    ASSERT_TRUE(EPMBRHandler::loadBRHandler(tag, fresh).ok());
    EXPECT_FALSE(fresh->getNegated());
}

// The handler is listed by two rules, and the lookup settles for the first one stored instead of
// failing.
TEST_F(RuleHandlers, ParentRule) {
    EPMBRHandler* held = storedRuleHandler("test-2");
    EPMBRHandler* loose = storedRuleHandler("test-2");
    ASSERT_NE(held, nullptr);
    ASSERT_NE(loose, nullptr);
    const tag_t first = storedOwner("EPMBusinessRule", "rule_handlers", {held->tag()});
    (void)storedOwner("EPMBusinessRule", "rule_handlers", {held->tag()});

    POMObject* rule = nullptr;
    ASSERT_TRUE(held->getParentRule(&rule).ok());
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->tag(), first);

    // A non-null junk pointer that is not dereferenced: null afterwards proves that the call wrote
    // its output.
    rule = reinterpret_cast<POMObject*>(0x1);
    EXPECT_TRUE(loose->getParentRule(&rule).ok());
    EXPECT_EQ(rule, nullptr);

    // A new handler asks no enquiry: a failing one would show.
    EPMBRHandler* fresh = nullptr;
    ASSERT_TRUE(EPMBRHandler::createInstance(0, "test-2", 0, nullptr, false, false, &fresh).ok());
    // Armed for the next enquiry. The call below succeeds, so it made none; clear_faults() then
    // removes the unused fault before it can reach a later call.
    control::fail_next_calls("enquiry_execute", 1, codes::kStoreFailure);
    EXPECT_TRUE(fresh->getParentRule(&rule).ok());
    EXPECT_EQ(rule, nullptr);
    control::clear_faults();
}

TEST_F(RuleHandlers, ParentActionAndTemplate) {
    EPMHandler* handler = storedHandler("test-action");
    ASSERT_NE(handler, nullptr);
    const tag_t action = storedOwner("EPMAction", "action_handlers", {handler->tag()}, "action_type", 2);
    const tag_t taskTemplate = storedOwner("EPMTaskTemplate", "actions", {action});

    // The form without a parameter reports just what is cached, so it gives 0 although the stored
    // action lists the handler. The form with an output does the lookup and fills the cache, which
    // is why the order of these calls matters.
    EXPECT_EQ(handler->getParentAction(), tag_t{0});
    POMObject* found = nullptr;
    ASSERT_TRUE(handler->getParentAction(&found).ok());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->tag(), action);
    EXPECT_EQ(handler->getParentAction(), action);  // cached
    EXPECT_EQ(handler->getParentTaskTemplate(), taskTemplate);

    // A new handler that no action holds: no parent, no enquiry.
    EPMHandler* fresh = newHandler("test-action");
    ASSERT_NE(fresh, nullptr);
    control::fail_next_calls("enquiry_execute", 1, codes::kStoreFailure);
    EXPECT_TRUE(fresh->getParentAction(&found).ok());
    EXPECT_EQ(found, nullptr);
    control::clear_faults();
}

TEST_F(RuleHandlers, HandlerType) {
    EPMHandler* action = storedHandler("test-action");
    EPMBRHandler* rule = storedRuleHandler("test-2");
    ASSERT_NE(action, nullptr);
    ASSERT_NE(rule, nullptr);
    // Preset to the wrong type for the action handler. The result of that first call is in turn
    // the wrong type for the rule handler, so both calls must write.
    EPM_handler_type_e type = EPM_rule_handler_type;
    ASSERT_TRUE(action->getHandlerType(&type).ok());
    EXPECT_EQ(type, EPM_action_handler_type);
    ASSERT_TRUE(rule->getHandlerType(&type).ok());
    EXPECT_EQ(type, EPM_rule_handler_type);
}

TEST_F(RuleHandlers, CopyKeepsValuesUnderANewTag) {
    EPMBRHandler* original = storedRuleHandler("test-2", {"-a=1", "-b=2"}, true, true);
    ASSERT_NE(original, nullptr);
    // The handler serves as its own parent here, because the test needs no more than some cached
    // value that the copy must not take over.
    ASSERT_TRUE(original->setParentRule(original).ok());  // any cached parent
    EPMHandler* copy = nullptr;
    ASSERT_TRUE(original->copyHandler(&copy).ok());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->tag(), original->tag());
    // copyHandler() hands out the base class, yet the object must be a full rule handler, or the
    // two flags would be lost.
    auto* ruleCopy = dynamic_cast<EPMBRHandler*>(copy);
    ASSERT_NE(ruleCopy, nullptr);
    EXPECT_TRUE(ruleCopy->getNegated());
    EXPECT_TRUE(ruleCopy->getOverride());
    EXPECT_EQ(readBack(*copy), (std::vector<std::string>{"-a=1", "-b=2"}));
    EXPECT_EQ(copy->getParentAction(), tag_t{0});
}

TEST_F(RuleHandlers, FindHandlerSharesOnlyArgumentlessHandlers) {
    EPMHandler* bare = storedHandler("shared");
    ASSERT_NE(bare, nullptr);
    ASSERT_NE(storedHandler("shared", {"-with"}), nullptr);
    struct Case {
        const char* name;
        int argc;
        tag_t expected;
    };
    // With argc 1 the answer is none, although a stored handler named shared has one argument: a
    // handler with arguments is not shared. The name must also match in case, so Shared finds
    // nothing.
    const Case cases[] = {{"shared", 0, bare->tag()}, {"shared", 1, 0}, {"Shared", 0, 0}, {"", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.argc));
        EPMHandler* found = reinterpret_cast<EPMHandler*>(0x1);
        ASSERT_TRUE(EPMHandler::findHandler(c.name, c.argc, nullptr, &found).ok());
        EXPECT_EQ(found != nullptr ? found->tag() : tag_t{0}, c.expected);
    }
}

TEST_F(RuleHandlers, NameFollowsTheStoredName) {
    EPMHandler* handler = storedHandler("first-name");
    ASSERT_NE(handler, nullptr);
    EXPECT_STREQ(handler->name(), "first-name");
    ASSERT_TRUE(handler->setName("second-name").ok());
    EXPECT_FALSE(handler->isLocked());
    EXPECT_STREQ(handler->name(), "second-name");

    const std::string tooLong(65, 'n');
    control::reset_errors();
    // A name of 65 characters is refused: this form of name() signals the failure by returning
    // null, and the handler keeps the name it had.
    EXPECT_EQ(handler->name(tooLong.c_str()), nullptr);
    ASSERT_FALSE(control::error_stack().empty());
    EXPECT_EQ(epm_test::last_error().code, 27005);
    EXPECT_TRUE(epm_test::last_error().chain_start);
    EXPECT_STREQ(handler->name(), "second-name");
}

}  // namespace
