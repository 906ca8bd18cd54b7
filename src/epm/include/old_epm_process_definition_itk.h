#pragma once
// The exported functions over the legacy process definitions of the site's definition
// file, with undecorated C names. Every function answers 0 or an error code.

#include "epm/include/epm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The site's definition file, kept as the current file of the process: the first call
// in a database without definitions seeds them from the base file (33050 left at
// severity 2); a later call compiles the newest stored revision again when another
// process stored one since. 33002 (with the note "Unable to find named revision
// anchor.") when the site has no definitions and none could be made; a file loaded
// before stays loaded then, and so it does when the newer revision cannot be compiled.
int EPM_load_process_def_file(void);
// *loaded 1 when a current file is held and no newer revision is stored, else 0; never
// loads anything.
int EPM_is_process_def_file_loaded(int* loaded);
// Brings the current file up to date and locks the site's definitions for this process:
// 33053 (severity 2) for a user who is no system administrator, or when another process
// holds the lock.
int EPM_lock_proc_def_file(void);
// Ends the editing: with `save`, stores the current file as the next revision (515112
// when the definitions are not locked, and nothing changes then); then unlocks and
// forgets the file, whose definitions stay valid. 33049 when no file is held.
int EPM_save_proc_def_file(EPM_logical_t save);
// Stores the current file as the next revision and goes on editing, still locked, the
// file counting as up to date. 33049 without a file, 515112 when not locked.
int EPM_save_process_def_file(void);
// Unlocks the definitions and drops the current file with its unsaved changes; the tags
// of its definitions no longer resolve. 33049 when no file is held.
int EPM_unlock_process_def_file(void);
// The root process definition of that name, or 0; 33049 when no file is loaded.
int EPM_find_process_def(const char* name, tag_t* process_def);
// The status a release procedure creates: the first argument of the "create-status"
// handler of its start action, "" when it has none; at most 32 characters and the
// terminator (the buffer holds 33). 38041 for a tag that is no definition.
int CR_ask_process_def_status_name(tag_t process_def, char* status_name);

#ifdef __cplusplus
}
#endif
#include "epm/include/old_epm_process_definition_itk_rules.h"
#include "epm/include/old_epm_process_definition_itk_defs.h"
#include "epm/include/old_epm_process_definition_itk_levels.h"
