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

#ifdef __cplusplus
}
#endif
