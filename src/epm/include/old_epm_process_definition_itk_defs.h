#pragma once
// The exported functions over the legacy process and task definitions of the site's
// current definition file (EPM_load_process_def_file), with undecorated C names. New
// definitions are copies of the file's base roots ("Process", "Task", "Review Process")
// or of a root the caller names through a template. Changes stay in memory until the
// definition file is saved.
//
// Every function answers 0 or an error code. A tag that names no definition (nothing at
// all, or an object of another class) gives 38041 at severity 3 with an empty text, and
// nothing changes then. A null output pointer gives 33072. Arrays handed out are the
// caller's (one SM_free each; MEM_free in the public interface).

#include "epm/include/epm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The caller's buffers of EPM_ask_task_def_name and EPM_ask_task_def_description: a
// longer text is cut at a character boundary.
enum { EPM_TASK_DEF_NAME_BUFFER_SIZE = 512, EPM_TASK_DEF_DESCRIPTION_BUFFER_SIZE = 256 };

/* ---- creators ---- */
//
// Each copies its base root of the current file, names and describes the copy and puts
// it in place. 33049 when no current file is held (they do not load one); 33028 with the
// base name and the name of the newest stored file when the file has no root of the
// base name; when the base cannot be copied, the code stored by the copy, the output 0.
// A name another root has already gives 33040 with the copy's tag in the output; the copy
// is then in no file.

// A release procedure copied from "Review Process": the status name becomes the only
// argument of its "create-status" start handler, the follow-up that of its
// "execute-follow-up" complete handler; an empty or null text leaves that handler
// without arguments.
int CR_create_process_def(const char* name, const char* description, const char* status_name,
                          const char* follow_up, tag_t* release_proc_task_definition);
// A process definition copied from "Process", or from the root named as the template,
// added as the file's last root.
int EPM_create_process_def_from_template(const char* name, const char* description, tag_t process_template,
                                         tag_t* process_task_definition);
int EPM_create_process_def(const char* name, const char* description, tag_t* process_task_definition);
// A task definition copied from "Task", or from the root named as the template, with its
// runtime type; the parent's last sub-task, or unattached for parent 0. A null name or
// description is empty. A parent or template tag that is not loaded: 38041 with "Invalid
// tag passed in".
int EPM_create_taskdef_from_templ(tag_t parent, const char* name, const char* description, tag_t task_template,
                                  tag_t* task_definition);
int EPM_create_task_def(tag_t parent, const char* name, const char* description, tag_t* task_definition);

/* ---- lookups ---- */

// The root definitions of the current file, loaded first when none is held: all of them
// in file order, or those that may be instantiated, by name. Count 0 and no array for
// none.
int EPM_extent_process_def(EPM_logical_t all, int* no_of_processes, tag_t** process_task_definitions);
// The root of the definition's tree (33035 when there is none), its parent (0 for a
// root), its direct sub-tasks in order.
int EPM_ask_root_task_def(tag_t task_definition, tag_t* root_task_definition);
int EPM_ask_parent_task_def(tag_t task_definition, tag_t* parent_task_definition);
int EPM_ask_subtask_defs(tag_t task_definition, int* no_of_subtasks, tag_t** subtask_definitions);
// The siblings whose completion the definition's start waits for; the outputs are
// written only on success.
int EPM_ask_predecessor_task_defs(tag_t task_definition, int* no_of_predecessors,
                                  tag_t** predecessor_task_definitions);
// The name (into EPM_TASK_DEF_NAME_BUFFER_SIZE bytes) and the description (at most 255
// characters, into EPM_TASK_DEF_DESCRIPTION_BUFFER_SIZE bytes).
int EPM_ask_task_def_name(tag_t task_definition, char* name);
int EPM_ask_task_def_description(tag_t task_definition, char* description);
// The legacy definition of a running task of a process started from the definition file;
// the code stored by the lookup when the definition cannot be found, the output 0.
int EPM_ask_task_definition(tag_t task, tag_t* task_definition);

/* ---- changes ---- */

// Start predecessors added or removed (siblings named by their tags).
int EPM_add_predecessor_task_defs(tag_t task_definition, int count, const tag_t* predecessors);
int EPM_remove_predecessor_task_defs(tag_t task_definition, int count, const tag_t* predecessors);
// Appends an unattached definition as the parent's last sub-task; one that is attached
// (a sub-task, a root of the file) or would hold its own parent is refused with 38041.
int EPM_add_subtask(tag_t parent, tag_t child);
// Takes the definition out of its parent, or out of the file's roots, and the references
// to it out of the others: kept unattached with its tag, or destroyed with its sub-tree.
int EPM_remove_task_def(tag_t task_definition);
int EPM_delete_task_def(tag_t task_definition);
// An unattached copy at XY "0,0" without the start predecessors of the original; when it
// cannot be made, the code stored by the copy and the output 0.
int EPM_copy_task_def(tag_t task_definition, tag_t* task_definition_copy);
// Renames the definition and the references the others hold to it.
int EPM_set_task_def_name(tag_t task_definition, const char* name);
// Keeps at most 255 characters.
int EPM_set_task_def_description(tag_t task_definition, const char* description);

#ifdef __cplusplus
}
#endif
