#pragma once
// Lookups in the two handler registries, for the engine's callers of handlers. Names
// are added through epm_handlers.h.

#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/zstring.h"

// The function registered under exactly this name (case included). When there is none,
// `out` keeps what the caller put there, so callers set it to null first. Always OK.
status_t EPM__find_action_handler(const String& name, EPM_action_handler_t& out);
status_t EPM__find_rule_handler(const String& name, EPM_rule_handler_t& out);
