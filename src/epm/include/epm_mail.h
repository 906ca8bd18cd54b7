#pragma once
// The engine's exported mail-list functions, with undecorated C names: distribution lists
// (named lists of users, groups, group members and further lists) and alias lists (named
// lists of recipient texts).
//
// Every function is journalled and answers 0 or a code. While the suite's application
// module is not initialised every function but MAIL_distributionlist_extent answers 26001
// and stores nothing. A tag that is not a list of the expected class gives the code the
// object layer stored; any other failure the code stored last. None of them locks or
// saves a list: a stored list must be locked by the caller before it is changed, and the
// caller saves it (MAIL_delete_alias_list alone deletes). Arrays and texts handed out are
// the caller's, freed with SM_free (MEM_free).

#include "epm/include/epm_types.h"

// Codes of the mail-list functions that callers compare with.
typedef enum MAIL_error_e {
    // The distribution-list lookup could not run; the cause is on the error stack, this
    // code is only returned.
    MAIL_dist_list_lookup_failed = 17001,
    // The alias-list lookup could not run; the cause is on the error stack, this code is
    // only returned.
    MAIL_alias_lookup_failed = 17014,
    // The suite's application module is not initialised; returned, not stored.
    MAIL_module_not_initialized = 26001
} MAIL_error_e;

#ifdef __cplusplus
extern "C" {
#endif

// ---- distribution lists ----

// A new, empty distribution list (its type the class's display text, its application the
// mail label), not saved: the caller saves it. Journalled ("distribution_list" out).
int MAIL_create_distribution_list(const char* name, const char* description, tag_t* list);
// The distribution list named `name` (exact; the first one made when several share it):
// 0 with its tag, or 0 with tag 0 when none has it. 17001 when the lookup fails (the
// cause on the error stack); `list` is 0 then. Journalled ("distribution_list" out).
int MAIL_find_distribution_list(const char* name, tag_t* list);
// Renames the list, sets its description, type and application again and empties it.
int MAIL_initialize_distribution_list(tag_t list, const char* name, const char* description);
// Adds the member (a user, group, group member or distribution list; any object) at the
// end, or removes it.
int MAIL_add_dist_list_member(tag_t list, tag_t member);
int MAIL_remove_dist_list_member(tag_t list, tag_t member);
// The member tags in the order they were added: `count` and a new array, null when the
// list is empty. Journalled ("member_count", "members" out).
int MAIL_ask_dist_list_members(tag_t list, int* count, tag_t** members);
// Every distribution list. Answers also while the module is not initialised.
// Journalled ("n_instances", "instances" out).
int MAIL_distributionlist_extent(int* count, tag_t** lists);

// ---- alias lists ----

// A new alias list of that name (at most 32 characters) holding the `count` texts (at
// most 240 characters each) in order, not saved: the caller saves it. A refused text
// fails the creation with the refusal's code: no list is left and the tag is 0.
// Journalled ("aliasList" out).
int MAIL_create_alias_list(const char* name, int count, char** members, tag_t* list);
// The alias list named `name` (exact, case-sensitive): 0 with its tag, or 0 with tag 0
// when no list has that name (callers then read the text as a user or an address).
// 17014 when the lookup fails; `list` is 0 then. Journalled, with the tag as output
// "alias_list".
int MAIL_find_alias_list(const char* name, tag_t* list);
// Renames the list and empties it.
int MAIL_initialize_alias_list(tag_t list, const char* name);
// Adds a text at the end, or removes it.
int MAIL_add_alias_list_member(tag_t list, char* text);
int MAIL_remove_alias_list_member(tag_t list, char* text);
// The member texts of an alias list in stored order (user ids, names of other alias
// lists or addresses): `count` and a new array of new texts, null when the list is
// empty; the caller frees each text and the array. The outputs are 0 and null on
// failure. Journalled ("member_count", "members" out).
int MAIL_ask_alias_list_members(tag_t list, int* count, char*** members);
// Deletes the list from the database.
int MAIL_delete_alias_list(tag_t list);
// Every alias list. Journalled ("n_instances", "instances" out).
int MAIL_aliaslist_extent(int* count, tag_t** lists);

#ifdef __cplusplus
}
#endif
