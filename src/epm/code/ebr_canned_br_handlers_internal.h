#pragma once
// Shared by the rule-handler unit's files and by the successor step of the task state
// machine, which reads the check-condition arguments the same way; not exported.

#include <string>

#include "epm/code/epm_task_template_itk_frame.hxx"
#include "epm/include/epm_types.h"

// A check-condition argument "<task name>=<value>": the name as written before the first
// "=", compared exactly; the value after it with its leading blanks skipped, in upper
// case, so that "C=true", "C=TRUE" and "C= True" all wait for TRUE. Without "=" the whole
// text is the name and the value is empty (it matches neither TRUE nor FALSE).
struct EPMConditionArgument {
    std::string task;
    std::string value;
};
[[nodiscard]] EPMConditionArgument EPM__read_condition_argument(const char* text);

class EPMTask;

// The root task of a loaded task's process as committed (read again when another session
// changed it since it was loaded); null with the reason on the error stack.
EPMTask* EPM__committed_root(EPMTask& task);

// A rule's no-go for a failed step: the step's code stays on the error stack (33001
// stored when the failing layer stored nothing).
inline EPM_decision_e EPM__refuse(const epm_itk::Failure& failed) {
    (void)failed();
    return EPM_nogo;
}
