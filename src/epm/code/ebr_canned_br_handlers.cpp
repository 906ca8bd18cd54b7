// The built-in rule handlers and the checks they share with the task layer. Built so far:
// the least form of the object-property check that a perform-signoff step asks before a
// decision is recorded.

#include "epm/include/epm_handlers.h"

int EPM__check_object_properties(ZELK_argument_list_s* /*arguments*/, tag_t /*task*/) {
    // PLACEHOLDER(ebr_canned_br_handlers): answers go, checking nothing, until the
    // property check of the rule handlers is built.
    return EPM_go;
}
