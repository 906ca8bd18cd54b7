#pragma once
// The product structure as the structure library names it, over the item model of
// libzelkcore (no second model): an item revision carries structure view revisions; an
// occurrence ("PSOccurrence") places a child item in the view revision named by its
// "parent_bvr". The upward walks (the revisions that carry a view revision, the item
// that holds a view) are store enquiries made and dropped within each call.
//
// Every function returns 0 or a code it has stored (severity 3); out-arguments are
// zeroed first; arrays come from SM_ (SM_free).
//
// Fault switches (platform::control::fail_next_calls): "PS_ask_is_bvr_precise",
// "PS_ask_seq_no" and "PS_where_used" (both where-used calls) fail the call with the armed
// code, stored.

#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libzelkcore/item.h"
#include "platform/libzelkcore/workspace_object.h"

// The structure library's names for the classes of the item model.
using ZelkWSO = WorkspaceObject;
using ZelkItem = Item;
using ZelkItemRev = ItemRevision;

// An occurrence has no sequence number.
inline constexpr int kNoSequenceNumber = 43023;

// The occurrences of the view revision, oldest first; null for none.
int PS_list_occurrences_of_bvr(tag_t view_revision, int* count, tag_t** occurrences);
// The child item an occurrence places (0 when it names none).
int PS_ask_occurrence_child(tag_t occurrence, tag_t* item);
// The child of an occurrence of the view revision (an item, or in a precise structure a
// revision; 0 when it names none) and the child's structure view it names (a view or a
// view revision; 0 when it names none). An occurrence belongs to one view revision: its
// tag is enough here.
int PS_ask_occurrence_child(tag_t view_revision, tag_t occurrence, tag_t* child, tag_t* child_view);
// The item revisions that carry the view revision, oldest first; null for none.
int PS_list_owning_revs_of_bvr(tag_t view_revision, int* count, tag_t** revisions);
// The view of a view revision; kNotInStructure when it names none.
int PS_ask_bom_view_of_bvr(tag_t view_revision, tag_t* view);
// The revisions of a view, oldest first; null for none.
int PS_list_bvrs_of_bom_view(tag_t view, int* count, tag_t** view_revisions);
// Whether the view revision's occurrences name revisions (precise) rather than items.
int PS_ask_is_bvr_precise(tag_t view_revision, bool* precise);
// When the view revision's structure last changed (the null date when never recorded).
int PS_ask_struct_modified_date(tag_t view_revision, date_s* date);
// The occurrence's sequence number, a new SM text (the caller's); kNoSequenceNumber
// stored when it has none.
int PS_ask_seq_no(tag_t view_revision, tag_t occurrence, char** seq_no);
// Whether the occurrence carries a variant condition.
int PS_ask_has_variant_data(tag_t view_revision, tag_t occurrence, bool* has_data);
// Gives the occurrence the variant condition `data` (null or empty: none). The occurrence
// must be locked by the caller, whose save stores it; kNotLockedForModify stored otherwise.
// Fault switch "PS_set_variant_data".
int PS_set_variant_data(tag_t view_revision, tag_t occurrence, const char* data);

// The revisions whose view revisions hold an occurrence of the revision, or of its item
// (imprecise structures use every revision of the item), each once, oldest occurrence
// first. Only the direct users are known: `levels` must be 1, and each entry of
// *user_levels is 1. Both arrays are new SM arrays (null for none).
int PS_where_used_all(tag_t revision, int levels, int* count, int** user_levels, tag_t** users);
// The same as the revision rule configures the structure: a user counts when the rule
// configures it for its item and, for an occurrence of the item, configures this
// revision for the item.
int PS_where_used_configured(tag_t revision, tag_t rule, int levels, int* count, int** user_levels,
                             tag_t** users);

// ---- view types and occurrence notes ----
// View types and note types are records of this library, not stored objects: their tags
// name them for the calls below only. A view's type is the one its "view_type" names;
// the site's default view type is "view" unless set through the control API
// (platform/control/assembly.h). Note types and the default are forgotten when the world
// changes. The notes are stored with their occurrence by the type's name: a note is set
// or deleted in the store's transaction, under the occurrence's lock (the caller's, or
// one taken and given back by the call), and a rollback takes it back.
//
// The calls below have the fault switch "occurrence_notes"
// (platform::control::fail_next_calls): the armed code is stored and returned.

// An occurrence holds no note of the type asked.
inline constexpr int kNoOccurrenceNote = 43020;

// The view type of a view (a view whose "view_type" is empty has a type of that name too).
int PS_ask_bom_view_type(tag_t view, tag_t* view_type);
// The view type of that name, the same tag a view of that type answers; tag 0 for a null
// or empty name.
int PS_find_view_type(const char* name, tag_t* view_type);
// The name of a view type, a new SM text (the caller's).
int PS_ask_view_type_name(tag_t view_type, char** name);
// The site's default view type.
int PS_ask_default_view_type(tag_t* view_type);
// The note type of that name; tag 0 (and 0) when no such type is defined.
int PS_find_note_type(const char* name, tag_t* note_type);
// The occurrence's note text of the type in the view revision, a new SM text (the
// caller's); kNoOccurrenceNote stored when it holds none.
int PS_ask_occurrence_note_text(tag_t view_revision, tag_t occurrence, tag_t note_type, char** text);
// Gives the occurrence the note text of the type, replacing a text it holds.
int PS_set_occurrence_note_text(tag_t view_revision, tag_t occurrence, tag_t note_type, const char* text);
// Takes the occurrence's note of the type away; kNoOccurrenceNote stored when it holds none.
int PS_delete_occurrence_note(tag_t view_revision, tag_t occurrence, tag_t note_type);
// The note types of the notes the occurrence holds, in the order the types were defined;
// a new SM array (null for none).
int PS_list_occurrence_notes(tag_t view_revision, tag_t occurrence, int* count, tag_t** note_types);
// The name of a note type, a new SM text (the caller's).
int PS_ask_note_type_name(tag_t note_type, char** name);
