#pragma once
// EPMHandler: one action handler of a template action. Declared here so far with the
// registry it shares with the engine's handler lookups; the persistent class itself is
// added to this declaration.

#include "platform/libbaseclasses/status.h"

class KeyedCollection;

class EPMHandler {
public:
    // The action-handler registry "EPM Action Handlers": a keyed collection of 32
    // buckets from handler name to function address, made and entered in the suite's
    // registered collections at its first use, and kept for the life of the process.
    // Null until then; go through epm_handlers.h and epmhandler_registry.h.
    static KeyedCollection* epmDictionary;

    // Every name in the action registry: `count` gets their number, `names` one block
    // (one SM_free) in the registry's walking order, or null when the count is 0.
    // NOT_OK (count 0, names null, code stored) only when the block cannot be made.
    [[nodiscard]] static status_t getAllHandlerNames(int* count, char*** names);
};
