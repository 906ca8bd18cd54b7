// The runtime types of legacy task definitions.

#include "epm/include/old_epmtaskdefinition.h"

tag_t EPMTaskDefinition::processDefinitionTypeTag = 0;
tag_t EPMTaskDefinition::taskDefinitionTypeTag = 0;
tag_t EPMTaskDefinition::selectSignoffTaskDefinitionTypeTag = 0;
tag_t EPMTaskDefinition::performSignoffTaskDefinitionTypeTag = 0;
tag_t EPMTaskDefinition::doTaskDefinitionTypeTag = 0;
#if !WF_RELEASE9
EPM_logical_t EPMTaskDefinition::is_type_message_initialized = false;
EPM_logical_t EPMTaskDefinition::is_prop_message_initialized = false;
#endif

int EPMTaskDefinition::initializeClass() {
    // PLACEHOLDER(old_epmtaskdefinition_props): nothing to register yet;
    // the runtime types and their properties come with the legacy definitions.
    return 0;
}
