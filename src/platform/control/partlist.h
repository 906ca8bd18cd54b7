#pragma once
// Control API (BOM windows): for tests and fixtures only, never for the engine.
// Forgotten when the world changes.

#include <utility>
#include <vector>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::control {

// What BOM_update_for_variants_on_occ was given (view revision, occurrence), oldest first.
const std::vector<std::pair<tag_t, tag_t>>& bom_variant_updates();

}  // namespace platform::control
