#pragma once
// The exported functions over the action handlers, business rules and rule handlers of
// the legacy task definitions of the site's definition file, with undecorated C names.
// Changes stay in memory until the definition file is saved.
//
// Every function answers 0 or an error code. A tag that names no object the function can
// use (nothing at all, an object of another class than the argument asks for, a handler
// attached to nothing where one is to be taken out of its list, an object still attached
// where one is to be attached) gives 38041 at severity 3 with an empty text; nothing
// changes then. A null output pointer gives 33072. Actions are EPM_action_e codes; 0 in a
// query stands for every action. Handler kinds are EPM_handler_type_e: 1 an action
// handler of a task definition, any other value a rule handler of a business rule.
// Arrays handed out are the caller's (one SM_free each; MEM_free in the public
// interface).

#include "epm/include/epm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The caller's buffer of EPM_ask_handler_name: a handler name has at most 64 characters.
enum { EPM_HANDLER_NAME_BUFFER_SIZE = 65 };

/* ---- queries ---- */

// The rules of the definition at the action, in list order; count 0 and no array for
// none.
int OLD_EPM_ask_rules(tag_t task_definition, int action, int* no_of_rules, tag_t** rule_definitions);
// The rule's action and its stored quorum; the output is written only on success.
int EPM_ask_rule_action(tag_t rule, int* action);
int EPM_ask_rule_quorum(tag_t rule, int* quorum);
// The rule's handlers in list order; count 0 and no array for none.
int OLD_EPM_ask_rule_handlers(tag_t rule, int* no_of_rule_handlers, tag_t** rule_handler_definitions);
// The definition's action handlers at the action, in list order; count 0 and no array
// for none.
int OLD_EPM_ask_action_handlers(tag_t task_definition, int action, int* no_of_action_handlers,
                                tag_t** action_handler_definitions);
// The first action handler (kind 1) or rule handler (any other kind) of that name at the
// action; 0 when there is none (no failure).
int OLD_EPM_find_handler(tag_t task_definition, int handler_type, int action, const char* name,
                         tag_t* handler_definition);
// The names registered for the legacy action handlers (kind 1) or rule handlers (any
// other kind), in one block; count 0 and no block for none.
int OLD_EPM_extent_handler_names_registered(int handler_type, int* no_of_handlers, char*** handler_names);
// The handler's action and name (into a buffer of EPM_HANDLER_NAME_BUFFER_SIZE bytes);
// the output is written only on success.
int EPM_ask_handler_action(tag_t handler, int* handler_action);
int EPM_ask_handler_name(tag_t handler, char* handler_name);
// The handler's arguments in one block; count 0 and no block for none.
int OLD_EPM_ask_handler_arguments(tag_t handler, int* argument_count, char*** arguments);

/* ---- creators ---- */

// A new rule of the action, appended to the definition's rules, holding one new rule
// handler of that name and those arguments; its quorum is 1.
int OLD_EPM_create_rule(tag_t task_definition, int action, const char* handler_name, int argument_count,
                        const char* const* arguments, tag_t* rule_handler_definition, tag_t* rule_definition);
// A new rule handler appended to the rule, at the rule's action; then the rule's quorum
// is set: the given quorum when 0 < quorum <= the number of its handlers, else that
// number.
int OLD_EPM_create_rule_handler(tag_t rule, int quorum, const char* handler_name, int argument_count,
                                const char* const* arguments, tag_t* rule_handler_definition);
// A new action handler of the action appended to the definition's action handlers (an
// "EPM-set-rule-based-protection" handler becomes the definition's protection handler).
int OLD_EPM_create_action_handler(tag_t task_definition, int action, const char* handler_name,
                                  int argument_count, const char* const* arguments,
                                  tag_t* action_handler_definition);
// Unattached copies: a rule of the same action and quorum with copies of its handlers; a
// handler of the same kind, action, name and arguments.
int EPM_copy_rule(tag_t rule, tag_t* rule_definition_copy);
int OLD_EPM_copy_handler(tag_t handler, tag_t* handler_definition_copy);

/* ---- attaching and detaching ---- */

// Attaches an unattached rule at the end of the definition's rules, at the action (its
// handlers' too).
int OLD_EPM_add_rule(tag_t task_definition, int action, tag_t rule);
// Takes a rule of the definition out of its list: detached (unattached, action 0, its
// tag kept) or destroyed.
int OLD_EPM_remove_rule(tag_t task_definition, tag_t rule);
int EPM_delete_rule(tag_t task_definition, tag_t rule);
// Attaches an unattached rule handler at the end of the rule, at the rule's action.
int OLD_EPM_add_rule_handler(tag_t rule, tag_t handler);
// Attaches an unattached action handler at the end of the definition's action handlers,
// at the action.
int OLD_EPM_add_action_handler(tag_t task_definition, int action, tag_t handler);
// Takes a handler out of its definition's (rule's) list: detached, its tag kept, or
// destroyed. Taking out the "EPM-set-rule-based-protection" handler leaves the
// definition without protection handler.
int EPM_remove_handler(tag_t handler);
int OLD_EPM_delete_handler(tag_t handler);

/* ---- editing ---- */

// Stores the quorum when 0 < quorum <= the number of the rule's handlers, else that
// number.
int OLD_EPM_set_rule_quorum(tag_t rule, int quorum);
// Keeps at most 64 characters of the name.
int EPM_set_handler_name(tag_t handler, const char* name);
// The handler keeps copies of the arguments; one argument that is empty or only blanks
// counts as none.
int OLD_EPM_set_handler_arguments(tag_t handler, int argument_count, const char* const* arguments);

#ifdef __cplusplus
}
#endif
