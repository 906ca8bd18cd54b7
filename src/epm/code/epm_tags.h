#pragma once
// Whether a tag stands for a live object: the one question the engine asks, whatever
// convention the object layer answers it in.

#include "platform/libbaseclasses/tag_t.h"

// True when `tag` names a live instance of `cls` or of a class below it. A question:
// the error stack is left as it was.
bool EPM__is_valid_tag(tag_t tag, const char* cls);
