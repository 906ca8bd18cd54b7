#pragma once
// The undo buffer: byte ranges that a markpoint restores when it is rolled back.

#include <cstddef>

// Records a copy of n bytes at addr in the innermost open undo level, before the
// caller writes there. With no level open it records nothing.
void UNDO_save_bytes(void* addr, size_t n);

namespace platform::undo {
// The persistence layer opens one level per markpoint.
void open_level();
// Hands the innermost level's records to the enclosing level (dropped when outermost).
void forget_level();
// Restores the innermost level's ranges newest first and closes it. Returns true when
// anything was restored.
bool roll_back_level();
int depth();
}  // namespace platform::undo
