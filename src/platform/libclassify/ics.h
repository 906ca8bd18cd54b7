#pragma once
// The classification module's door: whether a workspace object has been classified.
// Each call has the fault switch "classify" (platform::control::fail_next_calls).

#include "platform/libbaseclasses/tag_t.h"

// Makes the module ready; calling it again does nothing more. 0 or the code stored.
int ICS_init_module();
// Whether the object is classified (the flag the classification service keeps for it;
// false for an object it never classified). 0 or the code stored; a null flag gives
// kBadArgument.
int ICS_is_wsobject_classified(tag_t object, bool* classified);
