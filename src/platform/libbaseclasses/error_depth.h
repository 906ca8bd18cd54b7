#pragma once
// The error stack's depth, read in place. The engine notes the depth around nearly every
// method it runs (to tell what a step stored since it began), so the read is one load
// rather than a call into the stack. error_store.cpp keeps the count at every change.

namespace platform::error_stack::detail {
extern int entry_count;
}  // namespace platform::error_stack::detail

// The number of entries on the stack, as ERROR_store_ask gives it.
inline int ERROR_store_depth() { return platform::error_stack::detail::entry_count; }
