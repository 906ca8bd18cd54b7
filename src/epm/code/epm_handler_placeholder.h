#pragma once
// Stand-ins for code whose units are not built yet.
//
// Built-in handlers: the start-up tables register EPM__handler_not_built under their
// names, so that a template naming such a handler fails visibly instead of passing as if
// the handler had run. Each handler unit switches its rows to its real function; the unit
// that switches the last row deletes this one.
//
// Methods: a method whose unit is not built yet is defined in that unit, carries the
// placeholder marker with the unit's name, and fails through EPM__method_not_built, so
// that a caller learns which method is missing instead of getting an answer nobody
// computed. A few pass instead, where a caller built earlier must get through; their
// marker says so.

#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/status.h"

// Both shapes store 33001 (severity 3, "built-in handler not built yet"); the action
// shape answers 33001, the rule shape EPM_nogo.
int EPM__handler_not_built(EPM_action_message_s message);
EPM_decision_e EPM__handler_not_built(EPM_rule_message_s message);

// Stores 33001 (severity 3, "<method> not built yet") and answers 33001.
int EPM__method_not_built(const char* method);

// The same for a method that answers a status: NOT_OK.
inline status_t EPM__method_not_built_status(const char* method) {
    (void)EPM__method_not_built(method);
    return status_t::NOT_OK;
}
