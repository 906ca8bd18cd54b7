#pragma once
// Links to objects for people reading a notification outside the suite.

#include "platform/libbaseclasses/tag_t.h"

// The link kinds a client can open.
inline constexpr int ZELK_url_rich_client = 0;
inline constexpr int ZELK_url_dynamic_web = 1;
inline constexpr int ZELK_url_plain_web = 2;

// A new SM text (SM_free): the link that opens `object` in the client of `kind`, the
// same text for the same object and kind. 0; a stored 990114 for a null tag or a kind
// other than 0, 1 or 2 (`url` null then). Fault switch "tag_to_url".
int ZELK_tag_to_url(tag_t object, int kind, char** url);
