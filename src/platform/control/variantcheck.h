#pragma once
// Control API (variant checks): for tests and fixtures only, never for the engine.
// Forgotten when the world changes.

#include "platform/libbaseclasses/tag_t.h"

namespace platform::control {

// From now on the installation assembly of `revision` is `assembly` (the revision
// itself, another revision, or 0 for none).
void set_installation_assembly(tag_t revision, tag_t assembly);

// From now on the variant check answers `has_data` for the occurrence.
void set_absocc_vardata(tag_t occurrence, bool has_data);

}  // namespace platform::control
