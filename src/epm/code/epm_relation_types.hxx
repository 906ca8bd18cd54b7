#pragma once
// The engine's one cache of relation types by name. The template side asks for the same
// few relation types over and over ("EPM_signoff_profile" and the like); each is looked
// up in the type service once per process and kept here.
//
// A kept entry goes through the undo buffer before it is written, so rolling the
// persistence state back to a markpoint placed before the lookup also forgets the entry:
// a relation type made and then rolled away is never handed out, and the next use looks
// it up again.

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"

// The relation type between a template (primary) and its signoff profiles (secondary).
inline constexpr const char* EPM_signoff_profile_relation = "EPM_signoff_profile";

// The relation type of that name: from the cache, else from the type service, and then
// kept. NOT_OK with *type 0 when the type service fails (its code stays on the error
// stack) or knows no relation type of that name (nothing stored: the caller decides what
// a missing type means). A name the cache has no room for is looked up every time.
[[nodiscard]] status_t EPM__find_relation_type(const char* name, tag_t* type);
