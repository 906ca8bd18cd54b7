// Running an action handler: the message its function receives, the argument block, and
// what perform makes of the function's answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_handlers.h"
#include "handler_fixture.h"
#include "platform/libbaseclasses/error_store.h"

namespace {

using epm_test::HandlerFixture;
namespace control = platform::control;

constexpr int kStoredCode = 919001;
constexpr int kUnstoredCode = 919002;

// What the fake functions saw on each call.
struct Call {
    EPM_action_message_s message{};
    int cursorAtEntry = -1;
    std::vector<std::string> arguments;
};
std::vector<Call>& calls() {
    static std::vector<Call> seen;
    return seen;
}

// Reads every argument through the cursor, as handlers do, leaving the cursor moved.
int record(EPM_action_message_s message) {
    Call call;
    call.message = message;
    if (ZELK_argument_list_s* list = message.arguments) {
        call.cursorAtEntry = list->cursor;
        while (list->cursor < list->count) call.arguments.emplace_back(list->entries[list->cursor++].text);
    }
    calls().push_back(call);
    return 0;
}
int answers_zero(EPM_action_message_s message) { return record(message); }
int stores_its_code(EPM_action_message_s message) {
    (void)record(message);
    return ERROR_store(ERROR_SEVERITY_ERROR, kStoredCode);
}
int forgets_its_code(EPM_action_message_s message) {
    (void)record(message);
    return kUnstoredCode;
}

class HandlerPerform : public HandlerFixture {
protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        // The registries live for the process: a second registration answers 33012.
        (void)EPM_register_action_handler("test-zero", "", reinterpret_cast<const void*>(&answers_zero));
        (void)EPM_register_action_handler("test-stores", "", reinterpret_cast<const void*>(&stores_its_code));
        (void)EPM_register_action_handler("test-forgets", "", reinterpret_cast<const void*>(&forgets_its_code));
        calls().clear();
        control::clear_system_log();
    }
};

TEST_F(HandlerPerform, FunctionAnswers) {
    struct Case {
        const char* handler;
        bool ok;
        std::vector<int> stack;  // after the caller's own entry 4242
        std::string log;
    };
    const Case cases[] = {
        {"test-zero", true, {4242}, ""},
        {"test-stores", false, {4242, kStoredCode}, ""},
#if WF_RELEASE9
        // The earlier release does not check what a function left on the stack.
        {"test-forgets", false, {4242}, ""},
#else
        {"test-forgets", false, {4242, kUnstoredCode},
         " EPM handler test-forgets has returned ifail 919002, but not stored it on the error stack\n"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler);
        control::reset_errors();
        (void)ERROR_store(ERROR_SEVERITY_WARNING, 4242);
        calls().clear();
        EPMHandler* handler = storedHandler(c.handler, {"-a=1", "-b=two words"});
        ASSERT_NE(handler, nullptr);

        EXPECT_EQ(handler->perform(77, EPM_started, 104, 88).ok(), c.ok);

        EXPECT_EQ(control::error_codes(), c.stack);
        EXPECT_EQ(control::system_log(), c.log);
        ASSERT_EQ(calls().size(), 1u);
        const EPM_action_message_s& message = calls()[0].message;
        EXPECT_EQ(message.task, tag_t{77});
        EXPECT_EQ(message.action, 104);
        EXPECT_EQ(message.proposed_state, EPM_started);
        EXPECT_EQ(message.data, tag_t{88});
        EXPECT_EQ(calls()[0].arguments, (std::vector<std::string>{"-a=1", "-b=two words"}));
    }
}

TEST_F(HandlerPerform, EveryCallGetsAFreshBlockAtCursorZero) {
    EPMHandler* withArguments = storedHandler("test-zero", {"-x", "-y"});
    EPMHandler* without = storedHandler("test-zero");
    ASSERT_NE(withArguments, nullptr);
    ASSERT_NE(without, nullptr);
    const long blocksBefore = control::live_blocks();

    for (int i = 0; i < 2; ++i) ASSERT_TRUE(withArguments->perform(1, EPM_started, 2, 0).ok());
    ASSERT_TRUE(without->perform(1, EPM_started, 2, 0).ok());

    ASSERT_EQ(calls().size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(calls()[i].cursorAtEntry, 0) << "call " << i;
        EXPECT_EQ(calls()[i].arguments, (std::vector<std::string>{"-x", "-y"}));
    }
    EXPECT_EQ(calls()[2].message.arguments, nullptr);
    // Each block was freed after its call.
    EXPECT_EQ(control::live_blocks(), blocksBefore);
}

TEST_F(HandlerPerform, UnreadableArgumentsRunNoHandler) {
    EPMHandler* handler = storedHandler("test-zero", {"-needed=yes"});
    ASSERT_NE(handler, nullptr);
    // Whichever allocation of reading the arguments fails, the function must not run
    // without them; try each in turn until reading needs no more.
    int refused = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        control::reset_errors();
        calls().clear();
        control::fail_nth_allocation(n);
        const status_t result = handler->perform(1, EPM_started, 2, 0);
        control::fail_nth_allocation(0);
        if (result.ok()) {
            ASSERT_EQ(calls().size(), 1u);
            EXPECT_EQ(calls()[0].arguments, std::vector<std::string>{"-needed=yes"});
            break;
        }
        ++refused;
        EXPECT_TRUE(calls().empty());
        EXPECT_NE(ERROR_store_ask_last_ifail(), 0);
        ASSERT_LT(n, 50) << "perform never succeeded";
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
