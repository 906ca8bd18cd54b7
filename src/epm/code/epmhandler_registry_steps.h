#pragma once
// The steps every handler registry of the engine is built from: a keyed collection of 32
// buckets from handler name to function, made and registered at its first use, filled
// only by adding, and read by name or as a listing. The current registries (epmhandler)
// and the legacy ones (old_epmhandler, old_epmbrhandler) are distinct collections that
// share these steps; they are defined in epmhandler.cpp.

#include "platform/libbaseclasses/status.h"

class KeyedCollection;

namespace epm_registry {

// The registry kept in `slot`: made on first use with the name given, entered in the
// suite's registered collections, and kept for the life of the process.
KeyedCollection& registry(KeyedCollection*& slot, const char* name);

// Adds the name: 0; 33012 when the name is taken (the first function stays); 33001 when
// the name or the function is null or the registry refuses the entry. Nothing is
// stored on the error stack.
int add_handler(KeyedCollection& registry, const char* name, const void* function);

// The function registered under exactly this name, or null.
const void* find_handler(KeyedCollection& registry, const char* name);

// Every name, as one block (one SM_free) in the registry's walking order; null for none.
// NOT_OK (count 0, names null, code stored) only when the block cannot be made.
[[nodiscard]] status_t list_names(KeyedCollection& registry, int* count, char*** names);

// Writes the registry's names to the system log under the line that counts them, as the
// unregistered-handler report of perform gives them.
void log_names(KeyedCollection& registry);

}  // namespace epm_registry
