#pragma once
// Control API (classification): for tests and fixtures only, never for the engine.

#include "platform/libbaseclasses/tag_t.h"

namespace platform::control {
// Marks an object classified or not, as the classification service would after a user
// classified it. Forgotten when the world changes.
void set_classified(tag_t object, bool classified);
}  // namespace platform::control
