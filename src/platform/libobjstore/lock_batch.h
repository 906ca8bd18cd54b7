// The batch of lock rows that the engine's transaction writes in one transaction of the
// lock database. Kept apart from world.h: only the lock table and the markpoints use it.
#pragma once

namespace platform::store {

// Commits the lock rows written inside the engine's transaction (nothing when none is
// open); false, with the rows gone, when the lock database cannot commit them.
[[nodiscard]] bool commit_lock_batch();

}  // namespace platform::store
