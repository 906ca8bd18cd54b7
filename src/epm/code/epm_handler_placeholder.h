#pragma once
// Stand-in for built-in handlers whose units are not built yet: the start-up tables
// register it under their names, so that a template naming such a handler fails
// visibly instead of passing as if the handler had run. Each handler unit switches its
// rows to its real function; the unit that switches the last row deletes this one.

#include "epm/include/epm_types.h"

// Both shapes store 33001 (severity 3, "built-in handler not built yet"); the action
// shape answers 33001, the rule shape EPM_nogo.
int EPM__handler_not_built(EPM_action_message_s message);
EPM_decision_e EPM__handler_not_built(EPM_rule_message_s message);
