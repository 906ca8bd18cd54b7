#pragma once
// The one way an exported function turns an internal result into its integer code.

#include "platform/codes.h"
#include "platform/libbaseclasses/status.h"

namespace platform {

// The code of the failure on top of the error stack. A failed step that stored nothing
// is a fault of the platform itself: `unstored` is stored and given instead, so that no
// failure reads as success.
[[nodiscard]] int last_code(int unstored = codes::kStoreFailure);

// 0 for a good result, else last_code(unstored).
[[nodiscard]] int code_of(status_t st, int unstored = codes::kStoreFailure);

}  // namespace platform
