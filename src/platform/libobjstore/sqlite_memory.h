#pragma once
// SQLite's memory. The distribution's SQLite is built without its lookaside memory, so
// every small allocation of a statement (a cursor, a copy of a bound text, a chunk of a
// statement journal) would go to the heap, hundreds per exported call. Before SQLite's
// first use in the process its allocator is set to a pool of blocks by size class
// (libsysbase/block_pool), drawn from the allocator SQLite would have used.

namespace platform::store {

// Once, before the first connection opens; nothing when SQLite is already in use (its
// settings are then refused and the heap serves it as before).
void configure_sqlite_memory();

}  // namespace platform::store
