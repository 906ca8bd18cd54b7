#pragma once
// The exported functions through which the suite's clients build and query process
// templates, their handlers, rules, signoff profiles and dependencies. Every function has
// an undecorated C name and answers 0 or an error code: the code stored last on the
// error stack, 38041 for a tag that resolves to nothing where a function fetches its
// object, 33028 when the base template "Process" is missing, 33001 for a failure that
// no layer explained. Outputs come first set to 0 or null; arrays and texts handed out
// are the caller's, freed with SM_free or MEM_free, and are allocated only for at least
// one entry unless a function says otherwise. Tags of 0 mean "none".

#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/tag_t.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- process and task templates ---- */

// The root templates of `stage` (0 obsolete, 1 under construction, 2 released) among
// the process templates (classification 0).
int EPM_ask_all_process_templates(int stage, int* count, tag_t** templates);
// The process templates of the release procedures that `group` has for `object_type`;
// `released_only` leaves out what is under construction.
int EPM_ask_assigned_templates(EPM_logical_t released_only, tag_t object_type, tag_t group, int* count,
                               tag_t** templates);
// The released process template of that name; 0 and result 0 when there is none.
int EPM_find_process_template(const char* name, tag_t* process_template);
// The root template a process was made from.
int EPM_ask_process_template(tag_t process, tag_t* process_template);
// The released root template of that name and classification, else the one under
// construction. When the released lookup fails and the second finds a template, that
// template is given together with the first lookup's code.
int EPM_find_template(const char* name, int classification, tag_t* task_template);
// The root templates of that stage and classification. The result may be a code of the
// type lookups that follow; the list is given all the same.
int EPM_extent_template(int stage, int classification, int* count, tag_t** templates);
// Root templates with their stages: released, then (for a database administrator)
// under construction, of classification 0 (selector 0), 1 (selector 1) or both (2); any
// other selector gives none. The two arrays are allocated even when empty.
int EPM_extent_template_and_stage(int selector, int* count, int** stages, tag_t** templates);
// Released process templates other than "Process" and "Review Process" (stage 2), then,
// for a database administrator not asking for released ones only, those under
// construction that nobody has locked (stage 1).
int EPM_extent_ready_template_and_stage(EPM_logical_t released_only, int* count, int** stages,
                                        tag_t** templates);
// The templates under construction that the current user has locked.
int EPM_extent_locked_templates(int* count, tag_t** templates);
// The templates under construction that nobody else has locked.
int EPM_extent_modifiable_templates(int* count, tag_t** templates);
// The direct children of a template, in order.
int EPM_ask_subtask_templates(tag_t task_template, int* count, tag_t** subtask_templates);
#if !WF_RELEASE9
// The topmost template of the tree that holds `task_template`.
int EPM_ask_root_task_template(tag_t task_template, tag_t* root_task_template);
#endif

// A copy of the base template "Process" under `parent` (0: a new root under
// construction). The last two arguments are accepted and not used.
int EPM_create_task_template(const char* name, const char* description, tag_t parent, int unused_1,
                             int unused_2, tag_t* new_template);
// A copy of `source` (0: the released base template "Process") named `name`, under
// `parent` (0: a new root under construction, left locked by the caller). All or
// nothing: on failure the output is 0 and no copy remains.
int EPM_create_task_template_from_template(const char* name, const char* description, tag_t parent,
                                           tag_t source, tag_t* new_template);
// A new process template under construction, copied from "Process".
int EPM_create_process_template(const char* name, const char* description, tag_t* new_template);
// A new process template under construction, copied from `source` (0: "Process"). All
// or nothing: on failure the output is 0 and no copy remains.
int EPM_create_process_template_from_template(const char* name, const char* description, tag_t source,
                                              tag_t* new_template);
// Makes `child` a sub-template of `parent`.
int EPM_add_subtask_template(tag_t parent, tag_t child);
// A deep copy of a template tree, at stage 0 and locked.
int EPM_copy_task_template(tag_t task_template, tag_t* task_template_copy);
// The new version under construction of a template; `keep` leaves a released source
// released.
int EPM_modify_task_template(tag_t task_template, EPM_logical_t keep, tag_t* task_template_copy);
// Saves and unlocks each template in order and refreshes the template it was copied
// from; stops at the first failure.
int EPM_unlock_modified_templates(int count, const tag_t* templates);
// Deletes a template with everything below it.
int EPM_delete_task_template(tag_t task_template);
// Detaches a template from its parent; it becomes a root.
int EPM_remove_task_template(tag_t task_template);

/* ---- handlers, rules, profiles and dependencies ---- */

// Action types are EPM_action_e codes; a code above 100 means the template's perform
// action (100). Handler kinds are EPM_handler_type_e: 1 action handler, any other value
// rule handler. Dependency kinds are the action the template waits for: 2 (start) and 4
// (complete); any other kind changes and gives nothing.

// The registered handler names of that kind, in one block (one SM_free). The outputs are
// not cleared first.
int EPM_extent_handler_names_registered(int handler_type, int* no_of_handlers, char*** handler_names);
// The action handlers of the template's action of that type, in order; none when the
// template has no such action.
int EPM_ask_action_handlers(tag_t task_template, int action, int* no_of_action_handlers, tag_t** action_handlers);
// The business rules of the template's action of that type, in order; none when the
// template has no such action.
int EPM_ask_rules(tag_t task_template, int action, int* no_of_rules, tag_t** rules);
// The first action handler (kind 1) or rule handler (any other kind) named exactly `name`
// on the action of that type, or on every action when the template has none of that
// type; 0 when none.
int EPM_find_handler(tag_t task_template, int handler_type, int action, const char* name, tag_t* handler);
// Appends a handler (a rule) to the template's action of that type; without such an
// action nothing changes.
int EPM_add_action_handler(tag_t task_template, int action, tag_t handler);
int EPM_remove_action_handler(tag_t task_template, int action, tag_t handler, EPM_logical_t destroy);
int EPM_add_rule(tag_t task_template, int action, tag_t rule);
// Takes a rule out of its action; the rule lives on.
int EPM_remove_rule(tag_t task_template, tag_t rule);
// A new action handler with the arguments, appended to the template's action of that
// type, which is created when missing.
int EPM_create_action_handler(tag_t task_template, int action, const char* handler_name, int argument_count,
                              const char* const* arguments, tag_t* action_handler);
// A new business rule of quorum -1 holding one new rule handler (neither negated nor
// override), on the template's action of that type, which is created when missing. All
// or nothing.
int EPM_create_rule(tag_t task_template, int action, const char* rule_handler_name, int argument_count,
                    const char* const* arguments, tag_t* rule_handler, tag_t* rule_definition);
// A new rule handler appended to `rule`, and the rule's quorum set to `quorum`; a call that
// fails does neither.
int EPM_create_rule_handler(tag_t rule, int quorum, const char* rule_handler_name, int argument_count,
                            const char* const* arguments, EPM_logical_t negated, EPM_logical_t override_flag,
                            tag_t* rule_handler);
// The rule handlers of a rule, in order; the array is allocated also when it is empty.
int EPM_ask_rule_handlers(tag_t rule, int* count, tag_t** rule_handlers);
// Appends a rule handler that the rule does not hold yet (33074 when it does).
int EPM_add_rule_handler(tag_t rule, tag_t rule_handler);
int EPM_remove_rule_handler(tag_t task_template, tag_t rule, tag_t rule_handler, EPM_logical_t destroy);
int EPM_set_rule_quorum(tag_t rule, int quorum);
// Takes a handler or rule handler out of its action or rule and deletes it.
int EPM_delete_handler(tag_t handler);
// Takes a handler or rule handler out of its action or rule; it lives on.
int EPM_cut_handler(tag_t handler);
// The handler's arguments: the caller frees each text and the array.
int EPM_ask_handler_arguments(tag_t handler, int* argument_count, char*** arguments);
int EPM_set_handler_arguments(tag_t handler, int argument_count, const char* const* arguments);
// A new stored copy of a handler, belonging to no action yet.
int EPM_copy_handler(tag_t handler, tag_t* handler_copy);

// The template's signoff quorum and its profiles, position by position in four arrays
// (a number of -1 means none is set).
int EPM_ask_signoff_profiles(tag_t task_template, int* quorum, int* num_signoff_profiles, tag_t** roles,
                             tag_t** groups, EPM_logical_t** allow_sub_groups, int** num_reviewers);
// One new profile per position, related to the template, then the template's signoff
// quorum. The array of new profiles is allocated for `count` entries, also for 0; after a
// failure the profiles made before it stay and are in the array (0 for the rest).
int EPM_create_signoff_profiles(tag_t task_template, int quorum, int count, const tag_t* roles, const tag_t* groups,
                                const EPM_logical_t* allow_sub_groups, const int* num_reviewers, tag_t** profiles);
int EPM_ask_predecessor_task_templates(tag_t task_template, int dependency_kind, int* no_of_predecessors,
                                       tag_t** predecessor_task_templates);
int EPM_add_predecessor_task_templates(tag_t task_template, int count, const tag_t* predecessors,
                                       int dependency_kind);
int EPM_remove_predecessor_task_templates(tag_t task_template, int count, const tag_t* predecessors,
                                          int dependency_kind);

#ifdef __cplusplus
}
#endif
