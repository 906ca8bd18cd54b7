#pragma once
// C forms of the folder services. Each returns 0 or a code it has stored.

#include "platform/libbaseclasses/tag_t.h"

// Sort criteria and order of a folder's listing; folders keep insertion order.
inline constexpr int FL_fsc_as_ordered = 0;
inline constexpr int FL_fso_ascending = 0;

// A new folder, locked by its creator; the caller saves it.
int FL_create(const char* name, const char* description, tag_t* folder);
// Puts the object into the (new or locked) folder at pos (0 the front; past the end, or
// negative, the end). 6007 when the object is already there: the folder is unchanged.
int FL_insert(tag_t folder, tag_t object, int pos);
int FL_remove(tag_t folder, tag_t object);
// The folder's contents in folder order (the sort argument is reserved: 0); new SM array.
int FL_ask_references(tag_t folder, int sort, int* n, tag_t** references);
int FL_ask_sort_criteria(tag_t folder, int* criteria, int* order);
// The user's Newstuff folder, made on first use (owned by the user). A user tag of 0
// means the login user.
int SA_ask_user_newstuff_folder(tag_t user, tag_t* folder);
