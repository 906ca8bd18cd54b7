#pragma once
// Module start-up and handler registration: what the suite and a site call, and the
// built-in handler functions that the engine builds itself. Every function here has an
// undecorated C name.

#include "epm/include/epm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The suite calls this once after loading the library: it prepares the release-level
// enquiries and registers the built-in handlers. A call after a completed start-up
// returns 0 at once; a failed start-up returns its code and is tried again next time.
int EPM_init_module(void);

// Registers the built-in action and rule handlers unless that has already succeeded.
// Answers the result of the last row registered (0, 33012 or 33001).
int EPM_register_handlers(void);

// Add a name to the action or rule registry: 0; 33012 when the name is already there
// (the first function stays); 33001 when the name or the function is null or the
// registry refuses the entry. Neither stores anything on the error stack. Names match
// exactly, case included.
int EPM__register_action_handler(const char* name, const void* function);
int EPM__register_rule_handler(const char* name, const void* function);

// What a site calls to add its own handlers: journalled, then as the two above. The
// description is not used.
int EPM_register_action_handler(const char* name, const void* description, const void* function);
int EPM_register_rule_handler(const char* name, const void* description, const void* function);

// Built-in handlers. Each unit that builds a handler declares it here.

// "adhoc-signoffs" and "require-authentication": accepted in templates, they do nothing
// and answer 0.
int EPM_adhoc_signoffs(EPM_action_message_s message);
int EPM_require_authentication(EPM_action_message_s message);

#ifdef __cplusplus
}
#endif
