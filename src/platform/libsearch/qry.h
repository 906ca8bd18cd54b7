#pragma once
// Saved queries: a named selection over stored objects with user entries (entry names
// and the values a user may fill in). A site defines its queries; in this stand-in they
// are defined through the control API (platform::control::define_query) and live until
// the next world is opened. A query's tag is good for the QRY_ functions only.
//
// Every function returns 0 or a code it has stored (severity 3); out-arguments are zeroed
// first; arrays and texts come from SM_ (SM_free).
//
// Fault switches (platform::control::fail_next_calls): "QRY_find" fails QRY_find;
// "QRY_execute" fails QRY_execute and QRY_execute_on_list.

#include "platform/libbaseclasses/tag_t.h"

// The query of that name (exact); 0 with tag 0 when there is none.
int QRY_find(const char* name, tag_t* query);
// The query's user entries in their order: `count` names and as many values ("" for an
// entry without a value), each array one block (one SM_free frees names or values with
// their texts); null when the query has no entries.
int QRY_find_user_entries(tag_t query, int* count, char*** names, char*** values);
// The objects of the given list that the query selects with these entry values, in list
// order (an object listed twice is selected twice); `found` null when none is.
int QRY_execute_on_list(tag_t query, int entryCount, char** names, char** values, int objectCount,
                        const tag_t* objects, int* count, tag_t** found);
// The same over every stored object of the query's search class (and its subclasses),
// in creation order.
int QRY_execute(tag_t query, int entryCount, char** names, char** values, int* count, tag_t** found);
