#pragma once
// The engine's exported mail-list functions, with undecorated C names.

#include "epm/include/epm_types.h"

// Codes of the mail-list functions that callers compare with.
typedef enum MAIL_error_e {
    // The alias-list lookup could not run; the cause is on the error stack, this code is
    // only returned.
    MAIL_alias_lookup_failed = 17014,
    // The suite's application module is not initialised; returned, not stored.
    MAIL_module_not_initialized = 26001
} MAIL_error_e;

#ifdef __cplusplus
extern "C" {
#endif

// The alias list named `name` (exact, case-sensitive): 0 with its tag, or 0 with tag 0
// when no list has that name (callers then read the text as a user or an address).
// 17014 when the lookup fails and 26001 when the module is not initialised; `list` is
// 0 then. Journalled, with the tag as output "alias_list".
int MAIL_find_alias_list(const char* name, tag_t* list);
// The member texts of an alias list in stored order (user ids, names of other alias
// lists or addresses): `count` and a new array of new texts, null when the list is
// empty; the caller frees each text and the array with SM_free (MEM_free). 26001 when the
// module is not initialised; the stored code for a tag that is no alias list; the outputs
// are 0 and null then. Journalled ("member_count", "members" out).
int MAIL_ask_alias_list_members(tag_t list, int* count, char*** members);

#ifdef __cplusplus
}
#endif
