#pragma once
// Shared by the tests that call handlers directly: an argument block over texts, its
// cursor at 0, as the engine hands it to an action or rule handler; and the runners that
// call a handler, by its registered name or directly, and keep everything it left behind
// (its answer, the error stack it added to, and what it wrote to the system log and to
// the standard streams).
//
//     epm_test::Arguments arguments({"-num_rejections=2"});
//     const epm_test::HandlerRun run = epm_test::run_action_handler(
//         "demote-on-reject", epm_test::action_message(task, EPM_reject_action, arguments.get()));
//     EXPECT_EQ(run.result, 0);
//     EXPECT_EQ(run.stack, (epm_test::Stack{}));

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "epm/include/epm_types.h"
#include "epm/include/epmhandler_registry.h"
#include "platform/control/control.h"

namespace epm_test {

class Arguments {
public:
    explicit Arguments(std::vector<const char*> texts) : texts_(std::move(texts)) {
        for (const char* text : texts_) entries_.push_back({2008, 1, const_cast<char*>(text)});
        list_.count = static_cast<int32_t>(entries_.size());
        list_.entries = entries_.data();
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    // Null for no texts, as a handler without arguments gets it.
    ZELK_argument_list_s* get() { return texts_.empty() ? nullptr : &list_; }
    // The block itself, also when it holds no texts.
    ZELK_argument_list_s* list() { return &list_; }

private:
    std::vector<const char*> texts_;
    std::vector<EPM_argument_entry_s> entries_;
    ZELK_argument_list_s list_{};
};

// An action (rule) message for a handler called in a test: no proposed state, no data.
inline EPM_action_message_s action_message(tag_t task, int action, ZELK_argument_list_s* arguments = nullptr) {
    EPM_action_message_s message{};
    message.task = task;
    message.action = action;
    message.arguments = arguments;
    return message;
}
inline EPM_rule_message_s rule_message(tag_t task, int action, ZELK_argument_list_s* arguments = nullptr) {
    EPM_rule_message_s message{};
    message.task = task;
    message.proposed_action = action;
    message.arguments = arguments;
    return message;
}

// Error-stack entries as (code, severity), oldest first.
using Stack = std::vector<std::pair<int, int>>;

// What one handler call left behind.
struct HandlerRun {
    int result = 0;    // an action handler's code, or a rule handler's decision
    Stack stack;       // the entries added to the error stack
    std::string log;   // the text added to the system log
    std::string out;   // standard output
    std::string err;   // standard error
};

// Runs `call` (answering an int) and keeps what it left behind; the stack and the log
// before the call stay out of the record.
template <class Call>
HandlerRun captured(Call&& call) {
    const std::size_t depth = platform::control::error_stack().size();
    const std::size_t logged = platform::control::system_log().size();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    HandlerRun run;
    run.result = static_cast<int>(call());
    run.err = testing::internal::GetCapturedStderr();
    run.out = testing::internal::GetCapturedStdout();
    const std::string log = platform::control::system_log();
    run.log = log.size() > logged ? log.substr(logged) : "";
    const auto stack = platform::control::error_stack();
    for (std::size_t i = depth; i < stack.size(); ++i) run.stack.emplace_back(stack[i].code, stack[i].severity);
    return run;
}

// Calls the action (rule) handler registered under `name`, through the registry as the
// engine finds it, with the argument cursor at 0 as the engine sets it; the handlers must
// be registered (EPM_register_handlers).
inline HandlerRun run_action_handler(const char* name, EPM_action_message_s message) {
    if (message.arguments != nullptr) message.arguments->cursor = 0;
    EPM_action_handler_t handler = nullptr;
    EXPECT_TRUE(EPM__find_action_handler(name, handler).ok());
    EXPECT_NE(handler, nullptr) << name;
    return captured([&] { return handler != nullptr ? handler(message) : -1; });
}

inline HandlerRun run_rule_handler(const char* name, EPM_rule_message_s message) {
    if (message.arguments != nullptr) message.arguments->cursor = 0;
    EPM_rule_handler_t handler = nullptr;
    EXPECT_TRUE(EPM__find_rule_handler(name, handler).ok());
    EXPECT_NE(handler, nullptr) << name;
    return captured([&] { return handler != nullptr ? handler(message) : EPM_undecided; });
}

}  // namespace epm_test
