// The definition text of legacy action handlers: one ACTION clause per handler.

#include "epm/include/old_epmhandler.h"

#include <cstring>

#include "epm/include/epm_types.h"
#include "epm/include/old_epmtaskdefinition.h"

void OLD_EPMHandler::printOn(FILE* file, const char* indent) {
    if (file == nullptr) file = stdout;
    if (indent == nullptr) indent = "";
    std::fprintf(file, "%s ACTION %s \"%s\"\n", indent, EPM_action_name(action_), name());
    std::fprintf(file, "%s  (\n", indent);
    // The start action's "set-protection" carries its task's release level as the first
    // item of the list, where the compiler reads it back; a detached handler has none.
    if (action_ == EPM_start_action && std::strcmp(name(), "set-protection") == 0 && parent_task_ != nullptr)
        std::fprintf(file, " %d ", parent_task_->releaseLevelId());
    for (int i = 0; i < number_of_arguments_; ++i) std::fprintf(file, "%s    \"%s\"\n", indent, arguments_[i]);
    std::fprintf(file, "%s  )\n", indent);
}
