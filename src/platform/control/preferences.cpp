/*
 * Edits the layered preference store directly, one layer at a time. Both editing functions go
 * through the same argument check, which throws before anything is changed.
 */
#include "platform/control/preferences.h"

#include <stdexcept>

#include "platform/libzelk/preferences_store.h"

namespace platform::control {

namespace {

// Layers 0 and 5 are refused, 1 to 4 pass. The result is a reference, so callers change the store
// itself.
platform::preferences::Layer& checked_layer(int layer, const char* name) {
    if (layer < kUserLayer || layer > kSiteLayer) {
        throw std::invalid_argument("preference layer must be 1..4");
    }
    if (!name) throw std::invalid_argument("preference name is null");
    return platform::preferences::layer(layer);
}

}  // namespace

void reset_preferences() { platform::preferences::reset(); }

void define_preference(int layer, const char* name, const std::vector<std::string>& values) {
    checked_layer(layer, name)[name] = values;
}

void undefine_preference(int layer, const char* name) {
    auto& defined = checked_layer(layer, name);
    auto it = defined.find(name);
    // Removing a name that the layer does not define does nothing.
    if (it != defined.end()) defined.erase(it);
}

}  // namespace platform::control
