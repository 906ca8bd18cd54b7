#pragma once
// Control API (journal): for tests and fixtures only, never for the engine.

#include <string>
#include <vector>

#include "platform/libobjstore/journal_records.h"

namespace platform::control {
// Journalling off, module initialised, no records.
void reset_journal();
void set_journalling(bool on);
void set_module_initialized(bool initialized);

// Every record since the last clear, in the order the routines started.
const std::vector<platform::journal::Record>& journal_records();
void clear_journal();
// The records as text, one line per record and item, indented by nesting depth.
std::string journal_text();
}  // namespace platform::control
