#pragma once
// Control API (preferences): for tests and fixtures only, never for the engine.

#include <string>
#include <vector>

namespace platform::control {

// The scope layers a preference is defined at.
enum PreferenceLayer { kUserLayer = 1, kRoleLayer = 2, kGroupLayer = 3, kSiteLayer = 4 };

// No preference at any layer, and the search scope back at 0.
void reset_preferences();
// Defines name at the layer with these values (in this order), replacing an earlier
// definition at that layer; an empty list defines it without values. A layer outside
// 1..4 or a null name throws std::invalid_argument.
void define_preference(int layer, const char* name, const std::vector<std::string>& values);
// Removes the definition at that layer only; other layers keep theirs.
void undefine_preference(int layer, const char* name);

}  // namespace platform::control
