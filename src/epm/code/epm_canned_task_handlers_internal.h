#pragma once
// Shared inside the built-in handlers (the notification and assembly-component handlers
// read tag properties through it); not exported.

#include "platform/libbaseclasses/tag_t.h"

// A tag-valued property of `object` by name: 0 with the value in `value` (cleared first),
// 0 with `value` untouched when the lookup succeeds without finding the property, else
// the code of the failing call.
int epm_ask_property_tag(tag_t object, const char* name, tag_t* value);
