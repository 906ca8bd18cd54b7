#pragma once
// The exported functions over assignment lists and resource lists: create, edit and
// describe them, find them by name, by resource or by owner, withdraw or replace a
// resource in many lists, apply a list to a running process, and ask for a list's
// process template. Only the later release has them.
//
// Every function has an undecorated C name and answers 0 or an error code: the code
// stored last on the error stack, or 33001 for a failure that no layer explained.
// Outputs are set to 0 and null first; arrays and texts handed out are the caller's,
// freed with SM_free (MEM_free). A resource is a user, a group member or a resource
// pool; see EPM_resource_list_s for the meaning of actions and quorums.

#include "epm/include/epm_types.h"
#include "epm/include/epmresourcelist.h"
#include "platform/libbaseclasses/tag_t.h"

#if !WF_RELEASE9

#ifdef __cplusplus
extern "C" {
#endif

// A new list named `name` (no other list may have the name) for the process template,
// pairing each task template with a new resource list made from its record. All or
// nothing. Journalled ("newAlObjTag" out).
int EPM_assignment_list_create(const char* name, int desc_count, char** desc, tag_t process_template,
                               EPM_logical_t shared, int count, tag_t* task_templates, EPM_resource_list_s* lists,
                               tag_t* new_list);
// The same with existing resource lists, one per task template.
int EPM__assignment_list_create(const char* name, int desc_count, char** desc, tag_t process_template,
                                EPM_logical_t shared, int count, tag_t* task_templates, tag_t* resource_lists,
                                tag_t* new_list);
// Renames the list, replaces its description and shared flag, and makes its entries
// those of the task templates given: an entry already there keeps its resource list,
// which takes the record's content; a new task template gets a new resource list; the
// entries of task templates not given go. All or nothing. Journalled.
int EPM_assignment_list_edit(tag_t list, const char* name, int desc_count, char** desc, tag_t process_template,
                             EPM_logical_t shared, int count, tag_t* task_templates, EPM_resource_list_s* lists);
// The same with existing resource lists: an entry already there keeps its own.
int EPM__assignment_list_edit(tag_t list, const char* name, int desc_count, char** desc, tag_t process_template,
                              EPM_logical_t shared, int count, tag_t* task_templates, tag_t* resource_lists);
// Name, description lines (one SM block holding the pointers and the texts), shared
// flag, process template and the parallel task templates and resource lists.
// Journalled.
int EPM_assignment_list_describe(tag_t list, char** name, int* desc_count, char*** desc, EPM_logical_t* shared,
                                 tag_t* process_template, int* count, tag_t** task_templates,
                                 tag_t** resource_lists);

// A new resource list; a null profiles array gives every entry no profile. Journalled
// ("resource_list" out).
int EPM_resource_list_create(int count, tag_t* resources, tag_t* profiles, int* actions, int rev_quorum,
                             int ack_quorum, tag_t* resource_list);
// Replaces the resource list's content; a null profiles array gives every entry no
// profile. Journalled.
int EPM_resource_list_edit(tag_t resource_list, int count, tag_t* resources, tag_t* profiles, int* actions,
                           int rev_quorum, int ack_quorum);
// The resource list's quorums and entries. 33233 for a list without entries.
// Journalled.
int EPM_resource_list_describe(tag_t resource_list, int* rev_quorum, int* ack_quorum, int* count, tag_t** resources,
                               tag_t** profiles, int** actions);

// The assignment lists whose resource lists name the resource. Journalled.
int EPM_find_assignment_lists(tag_t resource, int* count, tag_t** lists);
// Puts `new_resource` in place of `old_resource` in the resource lists of the given
// assignment lists, or with a new resource of 0 withdraws it: emptied resource lists
// and emptied assignment lists are deleted. Every list is tried; the call fails when
// any could not be handled. Journalled.
int EPM_replace_resource_in_lists(int count, tag_t* lists, tag_t old_resource, tag_t new_resource);
// The list of that name; 0 (and result 0) when there is none. Journalled.
int EPM_get_assignment_list(const char* name, tag_t* list);
// Every assignment list. Journalled ("n_instances", "instances" out).
int EPM_assignment_list_extent(int* count, tag_t** lists);
// Every assignment list, split by owner: the login user's own, the others of the login
// group, all others. Each split is tried; the first failure's code is answered, with
// the splits that worked filled. Journalled.
int EPM_get_all_assignment_lists(int* n_own, tag_t** own, int* n_group, tag_t** group, int* n_other,
                                 tag_t** other);
// The lists attached to the process's template, split as EPM_get_all_assignment_lists.
// Journalled as "EPM_get_assignment_lists_by_job".
int EPM_get_assignmentlists_by_job(tag_t job, int* n_own, tag_t** own, int* n_group, tag_t** group, int* n_other,
                                   tag_t** other);
// Applies the list to the running process: each task made from one of its task
// templates takes the resources of that entry's resource list. A list without entries
// changes nothing; one whose resource list has no entries changes nothing and fails
// with 33233. Journalled.
int EPM_assign_assignment_list(tag_t job, tag_t list);
// Applies one resource-list content to the tasks of one task template of the process;
// nothing for a count of 0 or less. Note the order: profiles before resources.
// Journalled.
int EPM__assign_by_template(tag_t job, tag_t task_template, int count, tag_t* profiles, tag_t* resources,
                            int* actions, int rev_quorum, int ack_quorum);
// The list's process template: a READY one, else one UNDER CONSTRUCTION, else an
// OBSOLETE one; 33247 when none. Journalled.
int EPM_assnlist_get_proc_template(tag_t list, tag_t* process_template);

#ifdef __cplusplus
}
#endif

#endif  // !WF_RELEASE9
