#pragma once
// What a tag stands for: whether it is a live object, whether it is a group member. The
// questions the engine asks, whatever convention the object layer answers them in.

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"

// Whether `tag` names a live instance of `cls` or of a class below it: 0 with *is, or the
// store's code (stored) when the store failed to read it. A tag that names nothing, or
// something else, is a "no": the error stack is left as it was.
[[nodiscard]] int EPM__is_instance_of(tag_t tag, const char* cls, bool* is);

// The same where a "no" is all the caller can do with a failure: a failure of the store
// stays stored, for the caller's frame to fail with.
bool EPM__is_valid_tag(tag_t tag, const char* cls);

// Whether `tag` names a group member (or an instance of a class below it). NOT_OK when
// the object layer cannot tell; its code stays on the error stack.
[[nodiscard]] status_t EPM__is_group_member(tag_t tag, bool* isMember);
