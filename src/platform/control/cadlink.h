#pragma once
// Control API (CAD link): for tests and fixtures only, never for the engine.

#include <string>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::control {
// The part string BKMGEN_PDI_get_nqmgr_string gives for the dataset.
void set_part_string(tag_t dataset, const std::string& text);
// Forgets every part string.
void reset_part_strings();
}  // namespace platform::control
