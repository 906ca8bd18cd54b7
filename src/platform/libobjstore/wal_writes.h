// The store's log writes, gathered into one write per commit. Kept apart from world.h:
// only the opening of the databases uses it.
#pragma once

#include <functional>

namespace platform::store {

// The name of the SQLite file layer that the store's file databases are opened with,
// registered on first use; null when it cannot be (the databases are then opened with
// SQLite's own, which writes the same bytes in more calls).
const char* gathered_log_vfs();

// The syncs of files of the layer that the disk has done since the process started: what
// a commit puts on disk can be told from what it leaves to the operating system (control
// API, for tests).
long synced_files();
// Runs `act` once, at the next sleep of a connection of the layer while it waits for
// another connection (its busy time-out), before it sleeps; an empty `act` disarms
// (control API, for tests).
void at_next_busy_sleep(std::function<void()> act);

}  // namespace platform::store
