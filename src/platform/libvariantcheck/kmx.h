#pragma once
// Variant checks: the installation assembly of a product structure. An installation
// assembly is the revision a structure is installed in as one piece; a revision may be
// its own. This stand-in knows what the control API set per revision
// (platform::control::set_installation_assembly) and nothing else.
//
// Fault switch (platform::control::fail_next_calls): "KMX_ask_installation_assembly"
// fails the call with the armed code, stored.

#include "platform/libbaseclasses/tag_t.h"

// The line of the installation assembly of the line's revision: the line itself when the
// revision is its own installation assembly, a line of the same window for another
// revision, or 0 when the revision has none. 0, or a code stored (severity 3) when the
// tag is no line of an open BOM window.
int KMX_ask_installation_assembly(tag_t line, tag_t* assembly_line);
