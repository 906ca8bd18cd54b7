#pragma once
// The exported functions over the legacy process definitions of the site's definition
// file, with undecorated C names. Every function answers 0 or an error code.

#include "epm/include/epm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Loads the site's definition file on first use and again when a newer revision is
// stored; 33002 (with the note "Unable to find named revision anchor.") when the site has
// no file. A file loaded before stays loaded then.
int EPM_load_process_def_file(void);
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
