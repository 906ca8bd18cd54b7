#pragma once
// The CAD link's part strings: the text by which the CAD manager knows the part a dataset
// holds. The control API sets the string of each dataset (platform::control::
// set_part_string); this stand-in keeps no other source of them.
//
// Fault switch (platform::control::fail_next_calls): "part_string" fails the call with
// the armed code stored.

#include "platform/libbaseclasses/tag_t.h"

// 0 and a new SM text (freed with SM_free), or a stored code (990289 when no string is
// known for the dataset); `text` is null on failure.
int BKMGEN_PDI_get_nqmgr_string(tag_t dataset, char** text);
