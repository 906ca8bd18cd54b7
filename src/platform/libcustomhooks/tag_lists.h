#pragma once
// The customisation library's growth of a counted tag list, which sites may replace.

#include "platform/libbaseclasses/tag_t.h"

// Appends `tag` to the counted list `*count`/`*tags` (persistent memory, freed by the
// holder with SM_free), growing the array 16 slots at a time; a tag already in the list
// is appended again. 0, or 1023 stored when the array cannot grow: the list is then as
// it was.
int EPM__add_to_tag_list(int* count, tag_t** tags, tag_t tag);

// Whether `tag` is among the `count` tags of `tags` (non-zero when it is); a null array
// holds nothing.
int EPM__ask_if_target(tag_t tag, const tag_t* tags, int count);
