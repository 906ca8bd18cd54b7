#pragma once
// The archive service: datasets marked for archiving are moved to the archive by a later
// run of the vault. The workflow only marks them.
//
// Fault switch "mark_for_archive" (platform::control::fail_next_calls): the armed code is
// stored and returned, and nothing is marked.

#include "platform/libbaseclasses/tag_t.h"

// Answered, not stored, for a dataset that was marked for archiving already.
inline constexpr int OBJIO_already_marked_for_archive = 17005;

// Marks `count` datasets for archiving with the comment. 0; 17005 when one of them was
// marked already (the others are marked); or the code stored. Every dataset asked is
// recorded.
int OBJIO_AR_mark_for_archive(int count, const tag_t* datasets, const char* comment);
