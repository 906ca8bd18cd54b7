#pragma once
// Control API (memory and undo buffer): for tests and fixtures only, never for the engine.

#include <cstddef>

namespace platform::control {
// Drops every open undo level without restoring it and zeroes the count of rejected
// frees. Live blocks are left alone: process-wide state may still point to them, so
// tests compare live counts before and after rather than expecting zero.
void reset_memory();

// Blocks handed out by SM_* and not yet freed (area chunks included), and their bytes.
long live_blocks();
size_t live_bytes();
// Frees of a pointer that is not a live block (double, foreign or interior). Builds with
// WF_TRACKING_ABORTS stop the process instead; the others refuse the free and count it.
long rejected_frees();

// The undo levels that markpoints open, for tests of the undo buffer on its own.
void open_undo_level();
void forget_undo_level();
bool roll_back_undo_level();
int undo_depth();
}  // namespace platform::control
