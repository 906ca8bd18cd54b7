#pragma once
// The client update lists as the control API reads them. Not for the engine.

#include <string>
#include <vector>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::types {

struct ClientChange {
    tag_t tag = 0;
    std::string property;  // "" for the object as a whole
    friend bool operator==(const ClientChange&, const ClientChange&) = default;
};

// What the client sees: the published entries, in the order they were first made.
const std::vector<ClientChange>& published_changes();
const std::vector<tag_t>& published_deletions();
bool client_list_suspended();
void set_client_update_enabled(bool on);
// Empties both lists (published and held), ends a suspension and turns updates back on.
void reset_client_lists();

}  // namespace platform::types
