// Built-in action handlers of the task-handler unit.

#include "epm/include/epm_handlers.h"

#include "epm/code/epm_handler_placeholder.h"

// Templates carry these two only for their presence, which other parts of the engine
// read; when the action runs they have nothing to do.
int EPM_adhoc_signoffs(EPM_action_message_s /*message*/) { return 0; }

int EPM_require_authentication(EPM_action_message_s /*message*/) { return 0; }

int EPM_notify(EPM_action_message_s message) {
    // PLACEHOLDER(epm_canned_task_handlers): the mail of the notification handlers comes
    // with the handler units; until then a notice fails visibly.
    return EPM__handler_not_built(message);
}
