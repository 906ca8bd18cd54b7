#pragma once
// The exported functions over the release procedures and release levels of the site's
// current definition file (EPM_load_process_def_file), with undecorated C names. A
// release procedure is a process definition whose direct sub-tasks are its release
// levels; a release level chooses its reviewers in its sub-task "select-signoff-team"
// and has them sign off in "perform-signoffs". The settings of procedures and levels are
// the arguments of their handlers. Changes stay in memory until the definition file is
// saved; only the access-control list of a review team is stored at once.
//
// Every function answers 0 or an error code. A tag that names no definition gives 38041
// at severity 3 with an empty text, and nothing changes then (the quorum functions pass
// on the object layer's own code instead). A null output pointer gives 33072. Arrays
// handed out are the caller's (one SM_free each; MEM_free in the public interface).

#include "epm/include/epm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The caller's buffer of a follow-up: a longer text is cut at a character boundary.
enum { CR_FOLLOW_UP_BUFFER_SIZE = 512 };

/* ---- settings ---- */
//
// A status name is the only argument of the procedure's "create-status" start handler, a
// follow-up that of the "execute-follow-up" complete handler of the procedure or the
// level. An ask leaves "" when the handler is missing or has no argument; a set with a
// null or empty text leaves the handler without argument, and a definition without the
// handler stays as it is (no handler is made).

int CR_set_process_def_status_name(tag_t release_procedure, const char* status_name);
int CR_ask_process_def_follow_up(tag_t release_procedure, char* follow_up_action);
int CR_set_process_def_follow_up(tag_t release_procedure, const char* follow_up_action);
int CR_ask_rl_def_follow_up(tag_t release_level, char* follow_up_action);
int CR_set_rl_def_follow_up(tag_t release_level, const char* follow_up_action);
// The signoff quorum of the level: that of its "perform-signoffs" sub-task, -1 when it
// has none or the quorum is unset.
int CR_ask_rl_def_quorum(tag_t release_level, int* quorum);
// Sets the signoff quorum of the level's "perform-signoffs" sub-task; a level without
// one stays as it is.
int CR_set_rl_def_quorum(tag_t release_level, int quorum);

/* ---- release levels ---- */

// The procedure's direct sub-tasks in order (EPM_ask_subtask_defs).
int CR_ask_process_def_release_levels(tag_t release_procedure, int* no_of_release_levels,
                                      tag_t** release_level_task_definitions);
// A new level copied from the file's root "Review Task", named, described, with the
// follow-up and the next release-level number, placed directly after the `after` level
// (first for 0 or a definition that is no sibling). 33049 without a current file; 33028
// with "Review Task" and the newest stored file's name when the file lacks that root;
// the copy's code and output 0 when it cannot be made. When no release-level number is
// left (33001), or `after` names nothing (38041), the level is in the output all the
// same: unattached in the first case, the procedure's last sub-task in the second.
int CR_create_release_level_def(tag_t release_procedure, tag_t after, const char* name, const char* description,
                                const char* follow_up_action, tag_t* release_level_task_definition);
// Makes an unattached level the procedure's sub-task, placed as above; one still held by
// a parent or a file is refused with 38041.
int CR_add_release_level_def(tag_t release_procedure, tag_t release_level, tag_t after);
// EPM_copy_task_def, EPM_remove_task_def and EPM_delete_task_def under their own names.
int CR_copy_release_level_def(tag_t release_level, tag_t* release_level_task_defn_copy);
int CR_remove_release_level_def(tag_t release_level);
int CR_delete_release_level_def(tag_t release_level);

/* ---- review definitions ---- */
//
// A review team: `count` entries in parallel arrays: role and group (0 for none),
// members of sub-groups counted, the number of signoffs the entry owes (0: access only)
// and its access bits (rlmaccessdefinition.h).

// Writes the level's review team: its "select-signoff-team" and "perform-signoffs"
// sub-tasks made when missing, its protection handler naming a new access-control list
// "<root>_<level>_Start<next revision>" (with "_0", "_1", ... while that name is taken)
// made of all entries, the reviewers listed in "check-signoff-team" and
// "signoff-team-selector", and the quorum and the reviewers in "check-signoff". A count
// of 0 or less makes no list: the protection handler is left without argument and the
// others with empty lists. The list is stored in one transaction: a failure leaves none
// of it. The code of a role or group lookup, of a creator, or of the list's storing.
int EPM_create_review_definitions(tag_t release_level, int quorum, int count, const tag_t* roles,
                                  const tag_t* groups, const EPM_logical_t* allow_sub_groups,
                                  const int* no_reviews, const char* acls);
// Reads the review team back: one entry per entry of the protection handler's list, its
// number of reviews counted in "check-signoff", the quorum from that handler's first
// argument (0 when it has none). A definition that is no release level, or has no
// protection handler, gives count 0. Arrays of count entries (SM_alloc), none for count
// 0; when a role or group cannot be looked up, its code, with the arrays as far as
// filled.
int EPM_ask_review_definitions(tag_t release_level, int* quorum, int* no_of_review_entries, tag_t** roles,
                               tag_t** groups, EPM_logical_t** allow_sub_groups, int** no_reviews, char** acls);

#ifdef __cplusplus
}
#endif
