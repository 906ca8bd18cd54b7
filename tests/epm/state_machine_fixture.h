#pragma once
// Shared by the tests of the state machine and of running processes: action and rule
// handlers of the tests' own, registered under their own names, that record each call
// and answer as the test sets them; template settings (handlers, rules, dependencies,
// the process stage) written through the exported template functions; and readers of a
// task's state.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmbusinessrule.h"
#include "epm/include/epmhandler.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libdatasets/zelk_file.h"
#include "process_fixture.h"

namespace epm_test {

// What a test handler or rule handler was called with.
struct HandlerCall {
    std::string handler;
    tag_t task = 0;
    int action = 0;
    int proposedState = 0;  // 0 for a rule handler
    tag_t data = 0;
    std::vector<std::string> arguments;
};

inline std::vector<HandlerCall>& handler_calls() {
    static std::vector<HandlerCall> calls;
    return calls;
}

// The code a failing test handler stores, and the warning one that succeeds leaves.
inline constexpr int kHandlerCode = 919001;
inline constexpr int kHandlerWarning = 919002;

// While false, "test-hold" refuses; "test-wait" always refuses.
inline bool& hold_released() {
    static bool released = false;
    return released;
}

// The task on which "test-trigger" runs the complete action, and what each run answered.
inline tag_t& trigger_target() {
    static tag_t target = 0;
    return target;
}
inline std::vector<int>& trigger_results() {
    static std::vector<int> results;
    return results;
}

inline std::vector<std::string> arguments_of(const ZELK_argument_list_s* list) {
    std::vector<std::string> out;
    for (int i = 0; list != nullptr && i < list->count; ++i) out.emplace_back(list->entries[i].text);
    return out;
}

inline void record(const char* handler, const EPM_action_message_s& m) {
    handler_calls().push_back({handler, m.task, m.action, m.proposed_state, m.data, arguments_of(m.arguments)});
}
inline void record(const char* handler, const EPM_rule_message_s& m) {
    handler_calls().push_back({handler, m.task, m.proposed_action, 0, m.tag, arguments_of(m.arguments)});
}

inline int test_record(EPM_action_message_s m) {
    record("test-record", m);
    return 0;
}
inline int test_store(EPM_action_message_s m) {
    record("test-store", m);
    return ERROR_store(ERROR_SEVERITY_ERROR, kHandlerCode);
}
// Fails without storing anything: it answers the code on top of the stack (stored by
// somebody else before), or 1 on an empty stack.
inline int test_silent(EPM_action_message_s m) {
    record("test-silent", m);
    const int top = ERROR_store_ask_last_ifail();
    return top != 0 ? top : 1;
}
inline int test_warn(EPM_action_message_s m) {
    record("test-warn", m);
    (void)ERROR_store(ERROR_SEVERITY_WARNING, kHandlerWarning);
    return 0;
}
inline int test_demoted(EPM_action_message_s m) {
    record("test-demoted", m);
    return ERROR_store(ERROR_SEVERITY_NOTE, EPM_task_demoted);
}
inline int test_trigger(EPM_action_message_s m) {
    record("test-trigger", m);
    trigger_results().push_back(EPM_trigger_action(trigger_target(), EPM_complete_action, ""));
    return 0;
}
inline EPM_decision_e test_hold(EPM_rule_message_s m) {
    record("test-hold", m);
    return hold_released() ? EPM_go : EPM_nogo;
}
inline EPM_decision_e test_wait(EPM_rule_message_s m) {
    record("test-wait", m);
    return EPM_nogo;
}
// Looks for a task that is not there (which stores 33080) and lets the action go.
inline EPM_decision_e test_search(EPM_rule_message_s m) {
    record("test-search", m);
    tag_t found = 0;
    (void)EPM__ask_task(m.task, "no such task", &found);
    return EPM_go;
}
inline EPM_decision_e test_go_warn(EPM_rule_message_s m) {
    record("test-go-warn", m);
    (void)ERROR_store(ERROR_SEVERITY_WARNING, kHandlerWarning);
    return EPM_go;
}

// Registers the test handlers once per process (the registry outlives the worlds).
inline void register_test_handlers() {
    static const bool registered = [] {
        const struct {
            const char* name;
            const void* function;
            bool rule;
        } rows[] = {
            {"test-record", reinterpret_cast<const void*>(&test_record), false},
            {"test-store", reinterpret_cast<const void*>(&test_store), false},
            {"test-silent", reinterpret_cast<const void*>(&test_silent), false},
            {"test-warn", reinterpret_cast<const void*>(&test_warn), false},
            {"test-demoted", reinterpret_cast<const void*>(&test_demoted), false},
            {"test-trigger", reinterpret_cast<const void*>(&test_trigger), false},
            {"test-hold", reinterpret_cast<const void*>(&test_hold), true},
            {"test-wait", reinterpret_cast<const void*>(&test_wait), true},
            {"test-search", reinterpret_cast<const void*>(&test_search), true},
            {"test-go-warn", reinterpret_cast<const void*>(&test_go_warn), true},
        };
        bool ok = true;
        for (const auto& row : rows) {
            const int code = row.rule ? EPM_register_rule_handler(row.name, "test", row.function)
                                      : EPM_register_action_handler(row.name, "test", row.function);
            ok = ok && (code == 0 || code == EPM_handler_already_registered);
        }
        return ok;
    }();
    ASSERT_TRUE(registered);
}

// The classes of handlers and rules, the built-in handlers a template may name
// ("require-authentication", ...) and the test handlers above.
inline void prepare_handlers() {
    ASSERT_EQ(EPMHandler::initializeClass(), 0);
    ASSERT_EQ(EPMBRHandler::initializeClass(), 0);
    ASSERT_EQ(EPMBusinessRule::initializeClass(), 0);
    ASSERT_EQ(EPMAction::initializeClass(), 0);
    ASSERT_EQ(EPM_register_handlers(), 0);
    register_test_handlers();
}

class StateMachineTest : public RunningProcessTest {
protected:
    void SetUp() override {
        RunningProcessTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(prepare_handlers());
        handler_calls().clear();
        trigger_results().clear();
        hold_released() = false;
        platform::control::reset_errors();
    }

    // An action handler with its arguments appended to the template's action.
    static void addHandler(EPMTaskTemplate* t, int action, const char* name,
                           const std::vector<std::string>& arguments = {}) {
        std::vector<const char*> argv;
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        tag_t made = 0;
        ASSERT_EQ(EPM_create_action_handler(t->tag(), action, name, static_cast<int>(argv.size()), argv.data(), &made),
                  0)
            << name;
    }

    // A business rule of one rule handler on the template's action.
    static void addRule(EPMTaskTemplate* t, int action, const char* name, const std::vector<std::string>& arguments = {}) {
        std::vector<const char*> argv;
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        tag_t ruleHandler = 0;
        tag_t rule = 0;
        ASSERT_EQ(EPM_create_rule(t->tag(), action, name, static_cast<int>(argv.size()), argv.data(), &ruleHandler, &rule),
                  0)
            << name;
    }

    // `t` waits for the predecessors: to start (kind 2) or to complete (kind 4).
    static void precede(EPMTaskTemplate* t, const std::vector<EPMTaskTemplate*>& predecessors,
                        int kind = EPM_start_action) {
        std::vector<tag_t> tags;
        for (EPMTaskTemplate* p : predecessors) tags.push_back(p->tag());
        ASSERT_EQ(EPM_add_predecessor_task_templates(t->tag(), static_cast<int>(tags.size()), tags.data(), kind), 0);
    }

    static void showInProcessStage(EPMTaskTemplate* t) { ASSERT_TRUE(t->setShowInProcessStage(true).ok()); }

    // A running process named `name` of the template "proc" with the objects attached as
    // given, whose task "work" waits at its completion (a "test-wait" rule), so that it
    // stays running while a test calls handlers on it.
    struct WaitingProcess {
        tag_t job = 0;
        tag_t root = 0;
        tag_t work = 0;
    };
    static void startWaitingProcess(const char* name, const std::vector<std::pair<tag_t, int>>& attachments,
                                    WaitingProcess* started) {
        EPMTaskTemplate* proc = writeTemplate("proc");
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        started->job = createProcess(proc, name, attachments);
        ASSERT_NE(started->job, tag_t{0});
        started->work = tasksOf(started->job).at("work");
        ASSERT_EQ(EPM_ask_root_task(started->job, &started->root), 0);
        platform::control::reset_errors();
    }

    // The states of the named tasks of a process.
    static std::map<std::string, int> statesOf(const std::map<std::string, tag_t>& tasks) {
        std::map<std::string, int> states;
        for (const auto& [name, task] : tasks) {
            if (name != "process") states[name] = loadTask(task)->getState();
        }
        return states;
    }

    // Writes a task's state (and nothing else) as stored data.
    static void setState(tag_t task, int state) {
        EPMTask* loaded = loadTask(task);
        ASSERT_NE(loaded, nullptr);
        ASSERT_TRUE(loaded->lock(0).ok());
        ASSERT_EQ(POM_set_attr_int(1, &task, attr_of(EPMTask::kClassName, "state_value"), state), 0);
        ASSERT_TRUE(loaded->POMObject::save().ok());
        ASSERT_TRUE(loaded->unlock().ok());
    }

    // The lines of a process's audit file.
    static std::vector<std::string> auditLines(tag_t process) {
        std::vector<std::string> lines;
        ZelkFile* file = loadJob(process)->auditFile();
        if (file == nullptr) return lines;
        std::ifstream in(file->path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // A process's audit file as one text; empty when it has none.
    static std::string auditText(tag_t process) {
        ZelkFile* file = loadJob(process)->auditFile();
        if (file == nullptr) return {};
        std::ifstream in(file->path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The action names of the audit records (lines that do not start with a blank) after
    // the file's header.
    static std::vector<std::string> auditRecords(tag_t process) {
        std::vector<std::string> records;
        const std::vector<std::string> lines = auditLines(process);
        for (std::size_t i = 11; i < lines.size(); ++i) {
            if (lines[i].empty() || lines[i][0] == ' ') continue;
            std::string action = lines[i].substr(0, 16);
            action.erase(action.find_last_not_of(' ') + 1);
            records.push_back(action);
        }
        return records;
    }

    // The events posted since `from` (an index into the recorder) for `object`, or for
    // every object when it is 0.
    static std::vector<std::string> eventsSince(std::size_t from, tag_t object = 0) {
        std::vector<std::string> events;
        const auto& posted = platform::control::posted_events();
        for (std::size_t i = from; i < posted.size(); ++i) {
            if (object == 0 || posted[i].object == object) events.push_back(posted[i].event);
        }
        return events;
    }

    // The error stack as (code, severity) pairs.
    static std::vector<std::pair<int, int>> stack() {
        std::vector<std::pair<int, int>> out;
        for (const auto& e : platform::control::error_stack()) out.emplace_back(e.code, e.severity);
        return out;
    }

    // The handlers called, by name, in order.
    static std::vector<std::string> calledHandlers() {
        std::vector<std::string> names;
        for (const HandlerCall& call : handler_calls()) names.push_back(call.handler);
        return names;
    }
};

}  // namespace epm_test
