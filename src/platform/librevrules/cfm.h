#pragma once
// Revision rules: named rules that say which revision of an item a user works with. The
// workflow finds a rule by name and asks it for the revision it configures of an item.
//
// Every function returns 0 or a code it has stored (severity 3); out-arguments are zeroed
// first.
//
// Fault switches (platform::control::fail_next_calls): "CFM_find" and
// "CFM_item_ask_configured" fail the call of that name with the armed code, stored.

#include "platform/libbaseclasses/tag_t.h"

// The revision rule of that name (the oldest when several have it). Tag 0 when none,
// and kUnknownRevisionRule stored with the name: a rule that a user names and that is
// not there must not pass for "no rule".
int CFM_find(const char* name, tag_t* rule);
// The revision the rule configures for the item, and how it configured it (a new SM
// text, freed by the caller); revision 0 and a null text when the rule configures none.
int CFM_item_ask_configured(tag_t rule, tag_t item, tag_t* revision, char** how);
