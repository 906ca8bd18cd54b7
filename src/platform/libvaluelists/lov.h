#pragma once
// Lists of values: named, ordered lists of texts that a site keeps for its handlers and
// forms. The workflow only reads them.
//
// Every function returns 0 or a code it has stored (severity 3); out-arguments are zeroed
// first; arrays come from SM_ (one SM_free each).
//
// Fault switches (platform::control::fail_next_calls): "LOV_find" and
// "LOV_ask_values_string" fail the call of that name with the armed code, stored.

#include "platform/libbaseclasses/tag_t.h"

// The lists of values of that name, oldest first; n 0 and a null array when none.
int LOV_find(const char* name, int* n, tag_t** lovs);
// The values of a list as texts, in the list's order, in one block (one SM_free); null
// when the list is empty.
int LOV_ask_values_string(tag_t lov, int* n, char*** values);
