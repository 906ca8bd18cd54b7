#pragma once
// Services for handler writers: reading all arguments of a handler at once, keyword
// substitution in argument values, and finding the resource pool a profile text names.
// Every function here has an undecorated C name and returns 0 or an error code.

#include "epm/include/epm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reads the arguments of `list` through its cursor (which it advances) and splits each
// "-name=value" into a name without its dash and a value, with keywords substituted for
// `task` (EPM_substitute_keyword, then EPM_substitute_task_keyword). `count` becomes the
// list's count (0 for a null list); names and values are two new parallel arrays in
// argument order, a value without text being the empty text. The caller frees each text
// and then each array with SM_free. With a count of 0 the arrays are left untouched.
// On the first argument that cannot be read or substituted its code is stored at
// severity 3 and returned; the entries of the arguments before it stay with the caller,
// and `count` then says how many there are.
int EPM_args_process_args(tag_t task, ZELK_argument_list_s* list, int* count, char*** names, char*** values);

// Sets the keyword parser up for `task`: the keywords that EPM_substitute_keyword
// replaces are those of this task until the next set-up. 26003 (stored above the load's
// cause) for a tag that is no task; the parser then keeps the task it had.
int EPM_setup_parser(tag_t task);

// A new persistent text: `value` with the keywords of the suite's keyword parser
// substituted. A null value gives 0 and leaves `out` untouched; 26003 (not stored) when
// the copy cannot be allocated.
int EPM_substitute_keyword(const char* value, char** out);

// A new persistent text: `value` with the task keywords ("$PROCESSOWNER" and the like)
// replaced for `task`. A null value gives 0 and leaves `out` untouched; the code of a
// failing lookup (not stored) otherwise.
int EPM_substitute_task_keyword(tag_t task, const char* value, char** out);

// The resource pool a profile text "group[++]::role" names ("*", an empty part or a
// missing group part standing for none; a role part ends at the first ","). `pool` is 0
// first; a null text gives 0. 0 with the pool's tag (the pool is created and saved when
// there is none yet), or 0 with tag 0 when the text names neither an existing group nor
// an existing role; else the last stored code, with tag 0.
int EPM_parse_resource_pool(const char* text, tag_t* pool);

// Places a new object (a process, say) where its creator keeps it. Without a container
// and with `place_without_container` set: into the Newstuff folder of `user` (0: the
// login user), under the bypass privilege; an object already there counts as placed.
// With a container: an empty relation name becomes the container's default ("contents"
// for a folder, the preference "Item_default_relation" for an item); a name that is still
// empty places nothing; "contents" with a folder puts the object into the folder; any
// other name relates the container (primary) to the object with a new saved relation of
// that type, 35004 (stored) when no relation type has that name. 0 or the stored code.
int EPM_create_container_relation(tag_t object, tag_t container, const char* relation_type, tag_t user,
                                  EPM_logical_t place_without_container);

// Splits a profile text "group[++]::role" at "::" into its group (a trailing "++" cut
// off and reported through `subGroups`) and its role, a missing part given as "*"; the
// normalised text is the text itself with both parts, the group and "::*" when nothing
// follows "::", "*::" and the text when there is no "::". Four new persistent texts (the
// caller frees them); 0, or 1023 (stored) when they cannot be allocated.
int EPM_get_profile(const char* text, char** group, bool* subGroups, char** role, char** normalised);

#ifdef __cplusplus
}
#endif
