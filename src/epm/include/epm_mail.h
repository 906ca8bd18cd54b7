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

#ifdef __cplusplus
}
#endif
