// The update of a running process after its private template copy was edited. Not built
// yet: both operations are placeholders.

#include "epm/include/epmjob.h"

#include "epm/code/epm_handler_placeholder.h"

status_t EPMJob::updateOnTemplateChanges() {
    // PLACEHOLDER(epmjob_update)
    return EPM__method_not_built_status("EPMJob::updateOnTemplateChanges");
}

status_t EPMJob::updateOnTemplateChangesPrivate() {
    // PLACEHOLDER(epmjob_update)
    return EPM__method_not_built_status("EPMJob::updateOnTemplateChangesPrivate");
}
