// Built-in action handlers of the task-handler unit.

#include "epm/include/epm_handlers.h"

// Templates carry these two only for their presence, which other parts of the engine
// read; when the action runs they have nothing to do.
int EPM_adhoc_signoffs(EPM_action_message_s /*message*/) { return 0; }

int EPM_require_authentication(EPM_action_message_s /*message*/) { return 0; }
