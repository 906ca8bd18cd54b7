// The dependencies and conditions between legacy task definitions, kept as arguments
// of their "check-completion" and "check-condition" rule handlers.

#include "epm/include/old_epmtaskdefinition.h"

status_t EPMTaskDefinition::getSuccessors(int* count, EPMTaskDefinition*** nodes) {
    // PLACEHOLDER(old_epmtaskdefinition_dependencies): passes with no successors until
    // dependencies are read.
    *count = 0;
    *nodes = nullptr;
    return status_t::OK;
}

status_t EPMTaskDefinition::removeDependencies(int /*count*/, const tag_t* /*tags*/) {
    // PLACEHOLDER(old_epmtaskdefinition_dependencies): passes until dependencies are
    // written.
    return status_t::OK;
}
