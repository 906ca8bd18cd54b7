#pragma once
// Variant checks: the installation assembly of a product structure, and whether an
// occurrence carries variant data as the variant check sees it from a revision. An
// installation assembly is the revision a structure is installed in as one piece; a
// revision may be its own. This stand-in knows what the control API set per revision
// (platform::control::set_installation_assembly) and per occurrence
// (platform::control::set_absocc_vardata), and nothing else.
//
// Fault switches (platform::control::fail_next_calls): "KMX_ask_installation_assembly",
// "KMX_enquire_absocc_vardata_for_item" and "KMX_set_option_values" fail the call with the
// armed code, stored.

#include "platform/libbaseclasses/tag_t.h"

// The line of the installation assembly of the line's revision: the line itself when the
// revision is its own installation assembly, a line of the same window for another
// revision, or 0 when the revision has none. 0, or a code stored (severity 3) when the
// tag is no line of an open BOM window.
int KMX_ask_installation_assembly(tag_t line, tag_t* assembly_line);

// Whether the occurrence of the structure that the revision carries has variant data for
// the variant check, in a precise structure or not; false for an occurrence the control
// API said nothing of. 0, or a code stored (severity 3) when the tag is no revision.
int KMX_enquire_absocc_vardata_for_item(tag_t revision, tag_t occurrence, bool precise, bool* has_data);

// The variant condition that selects `value` of the item's option, as occurrences store
// it: "[<item id>]<option> = <value>", a new SM text (the caller's). kBadArgument stored
// for a null or empty text.
int KMX_set_option_values(const char* item_id, const char* option, const char* value, char** data);
