#pragma once
// Shared by the tests that call handlers directly: an argument block over texts, its
// cursor at 0, as the engine hands it to an action or rule handler; the runners that call
// a handler, by its registered name or directly, and keep everything it left behind (its
// answer, the error stack it added to, and what it wrote to the system log and to the
// standard streams); and a fresh process for behaviour decided at first use.
//
//     epm_test::Arguments arguments({"-num_rejections=2"});
//     const epm_test::HandlerRun run = epm_test::run_action_handler(
//         "demote-on-reject", epm_test::action_message(task, EPM_reject_action, arguments.get()));
//     EXPECT_EQ(run.result, 0);
//     EXPECT_EQ(run.stack, (epm_test::Stack{}));

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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

// ---- first use in a fresh process ----

// What a body run in a fresh process wrote (the system log and standard output, both
// from the start of the body), and the misses its checks found.
struct FreshRun {
    std::string log;
    std::string out;
    std::string misses;
    void expect(bool ok, const std::string& what) {
        if (!ok) misses += what + "\n";
    }
    bool logHolds(const std::string& text) const { return log.find(text) != std::string::npos; }
};

// Runs `body` in a fresh process, for behaviour that process-wide state decides at its
// first use (the trace switches, the debug list held once found): a child that
// re-executes this test program for the running test alone, as a death test does, so
// that nothing of the engine has been decided yet. ZELK_HANDLERS_DEBUG is `debugList`
// there (null: unset). After the body, `finish` (when given) checks what was written. The
// child reports every miss on its standard error, and the test fails unless there is none.
// A child costs a start of the program: one per case that needs it.
inline void in_fresh_process(const char* debugList, const std::function<void(FreshRun&)>& body,
                             const std::function<void(FreshRun&)>& finish = {}) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (debugList != nullptr)
        ::setenv("ZELK_HANDLERS_DEBUG", debugList, 1);
    else
        ::unsetenv("ZELK_HANDLERS_DEBUG");
    EXPECT_EXIT(
        {
            FreshRun run;
            platform::control::clear_system_log();
            testing::internal::CaptureStdout();
            body(run);
            run.out = testing::internal::GetCapturedStdout();
            run.log = platform::control::system_log();
            if (finish) finish(run);
            std::fputs(run.misses.c_str(), stderr);
            std::fflush(stderr);
            // No exit handlers: the child ends as it is, its leaks the parent's.
            std::_Exit(run.misses.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << (debugList != nullptr ? debugList : "(unset)");
    ::unsetenv("ZELK_HANDLERS_DEBUG");
}

}  // namespace epm_test
