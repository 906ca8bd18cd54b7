// The batch of lock rows that the engine's transaction writes in one transaction of the
// lock database. Kept apart from world.h: only the lock table and the markpoints use it.
#pragma once

namespace platform::store {

// Commits the lock rows written inside the engine's transaction (nothing when none is
// open: a batch is one this process began, never a transaction a failure left on the
// connection). False when the lock database cannot commit them: whatever the failed COMMIT
// did, the batch is rolled back (or its connection closed), and each lock still held whose
// row went with it gets its row again on its own, or is no longer the session's when that
// cannot be written (ObjectLayerHooks::lockLost).
[[nodiscard]] bool commit_lock_batch();

}  // namespace platform::store
