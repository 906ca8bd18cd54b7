#pragma once
// The product structure as the structure library names it, over the item model of
// libzelkcore (no second model): an item revision carries structure view revisions; an
// occurrence ("PSOccurrence") places a child item in the view revision named by its
// "parent_bvr". The upward walks (the revisions that carry a view revision, the item
// that holds a view) are store enquiries made and dropped within each call.
//
// Every function returns 0 or a code it has stored (severity 3); out-arguments are
// zeroed first; arrays come from SM_ (SM_free).

#include "platform/libbaseclasses/tag_t.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/workspace_object.h"

// The structure library's names for the classes of the item model.
using ZelkWSO = WorkspaceObject;
using ZelkItem = Item;
using ZelkItemRev = ItemRevision;

// The occurrences of the view revision, oldest first; null for none.
int PS_list_occurrences_of_bvr(tag_t view_revision, int* count, tag_t** occurrences);
// The child item an occurrence places (0 when it names none).
int PS_ask_occurrence_child(tag_t occurrence, tag_t* item);
// The item revisions that carry the view revision, oldest first; null for none.
int PS_list_owning_revs_of_bvr(tag_t view_revision, int* count, tag_t** revisions);
// The view of a view revision; kNotInStructure when it names none.
int PS_ask_bom_view_of_bvr(tag_t view_revision, tag_t* view);
