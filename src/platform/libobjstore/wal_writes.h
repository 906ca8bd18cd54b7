// The store's log writes, gathered into one write per commit. Kept apart from world.h:
// only the opening of the databases uses it.
#pragma once

namespace platform::store {

// The name of the SQLite file layer that the store's file databases are opened with,
// registered on first use; null when it cannot be (the databases are then opened with
// SQLite's own, which writes the same bytes in more calls).
const char* gathered_log_vfs();

}  // namespace platform::store
