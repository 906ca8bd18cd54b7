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

// ---- view types and occurrence notes ----
// View types and note types are records of this library, not stored objects: their tags
// name them for the calls below only. A view's type is the one its "view_type" names;
// the site's default view type is "view" unless set through the control API
// (platform/control/assembly.h), which also sets the occurrence notes. Notes, note types
// and the default are forgotten when the world changes.
//
// The calls below have the fault switch "occurrence_notes"
// (platform::control::fail_next_calls): the armed code is stored and returned.

// An occurrence holds no note of the type asked.
inline constexpr int kNoOccurrenceNote = 43020;

// The view type of a view (a view whose "view_type" is empty has a type of that name too).
int PS_ask_bom_view_type(tag_t view, tag_t* view_type);
// The name of a view type, a new SM text (the caller's).
int PS_ask_view_type_name(tag_t view_type, char** name);
// The site's default view type.
int PS_ask_default_view_type(tag_t* view_type);
// The note type of that name; tag 0 (and 0) when no such type is defined.
int PS_find_note_type(const char* name, tag_t* note_type);
// The occurrence's note text of the type in the view revision, a new SM text (the
// caller's); kNoOccurrenceNote stored when it holds none.
int PS_ask_occurrence_note_text(tag_t view_revision, tag_t occurrence, tag_t note_type, char** text);
