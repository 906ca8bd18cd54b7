#pragma once
// Legacy task definitions built by hand: children under a parent (with the task type a
// "UI-properties" handler names), rule handlers in rules of their own, and handler
// arguments read back as texts.

#include <string>
#include <vector>

#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"

namespace epm_test {

using LegacyTexts = std::vector<std::string>;

// A new action handler of the action with these arguments, appended to the node, which
// owns it.
inline OLD_EPMHandler* legacy_action_handler(EPMTaskDefinition& node, int action, const char* name,
                                             const std::vector<std::string>& arguments) {
    std::vector<char*> texts;
    for (const std::string& a : arguments) texts.push_back(const_cast<char*>(a.c_str()));
    auto* handler = new OLD_EPMHandler(action, name, static_cast<int>(texts.size()), texts.data());
    node.appendHandler(handler);
    return handler;
}

// A new child of the parent, which owns it; with a task type, a layout handler naming it.
inline EPMTaskDefinition* legacy_child(EPMTaskDefinition& parent, const char* name, const char* taskType = nullptr) {
    auto* node = new EPMTaskDefinition(0, name, "", 2);
    if (taskType != nullptr)
        (void)legacy_action_handler(*node, EPM_start_action, "UI-properties",
                                    {"-1", "-1", "-1", "-1", "300", "40", taskType, "task"});
    parent.adoptSubtask(node);
    return node;
}

// A new rule of the action on the node holding one rule handler with these arguments.
inline OLD_EPMBRHandler* legacy_rule_handler(EPMTaskDefinition* node, int action, const char* name,
                                             const LegacyTexts& arguments) {
    std::vector<char*> texts;
    for (const std::string& a : arguments) texts.push_back(const_cast<char*>(a.c_str()));
    auto* handler = new OLD_EPMBRHandler(action, name, static_cast<int>(texts.size()), texts.data(), 0, 0);
    node->appendRule(new OLD_EPMBusinessRule(action, 0, handler));
    return handler;
}

// The handler's arguments; "<no handler>" alone for none.
inline LegacyTexts legacy_arguments(const OLD_EPMHandler* h) {
    if (h == nullptr) return {"<no handler>"};
    LegacyTexts texts;
    for (int i = 0; i < h->numberOfArguments(); ++i) texts.emplace_back(h->arguments()[i]);
    return texts;
}

}  // namespace epm_test
