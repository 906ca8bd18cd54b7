#pragma once
// The preference store shared by the service and its control API; nothing else
// includes it.

#include <map>
#include <string>
#include <vector>

namespace platform::preferences {

inline constexpr int kAllLayers = 0;
inline constexpr int kUserLayer = 1;
inline constexpr int kSiteLayer = 4;

using Values = std::vector<std::string>;
using Layer = std::map<std::string, Values, std::less<>>;

// The layer of a scope 1..4.
Layer& layer(int scope);
// Empties every layer and puts the search scope back to 0.
void reset();

}  // namespace platform::preferences
