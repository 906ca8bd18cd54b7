#pragma once
// The undo buffer: byte ranges that a markpoint restores when it is rolled back.

#include <cstddef>
#include <functional>

// Records a copy of n bytes at addr in the innermost open undo level, before the
// caller writes there. With no level open it records nothing.
void UNDO_save_bytes(void* addr, size_t n);

namespace platform::undo {
// Runs `action` when the innermost open level is rolled back, after its byte ranges are
// restored (actions newest first). Forgetting the level hands the action to the
// enclosing level; forgetting the outermost level drops it, since the work is kept then.
// With no level open nothing is recorded. For effects outside the store (files) that a
// rollback must take back.
void on_roll_back(std::function<void()> action);
// Runs `action` once the work of the innermost open level is kept for good: when the
// outermost level is forgotten. Forgetting an inner level hands the action to the
// enclosing level; rolling back a level that holds it drops it. With no level open it
// runs at once. For effects outside the store (removing a file) that must wait until the
// change that asks for them can no longer be taken back.
void on_commit(std::function<void()> action);
// The persistence layer opens one level per markpoint.
void open_level();
// Hands the innermost level's records to the enclosing level (dropped when outermost).
void forget_level();
// Closes every open level without restoring anything or running any action: the work
// they hold belongs to a world that is gone.
void drop_levels();
// Restores the innermost level's ranges newest first, runs its roll-back actions, drops
// its commit actions and closes it. Returns true when it held anything.
bool roll_back_level();
int depth();
}  // namespace platform::undo
