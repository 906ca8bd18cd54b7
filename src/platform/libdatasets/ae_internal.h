#pragma once
// The control API's door into the dataset model. Not for the engine.

#include <string>
#include <utility>
#include <vector>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::datasets {

// A stored tool (unless `tool` is empty) and a stored dataset type whose default tool it
// is, with its reference templates; the type's tag, 0 when the store refused.
tag_t define_type(const std::string& name, const std::vector<std::pair<std::string, std::string>>& references,
                  const std::string& tool, const std::vector<std::string>& inputFormats);

}  // namespace platform::datasets
