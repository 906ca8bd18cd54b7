#pragma once
// Control API (saved queries and the dataset model): for tests and fixtures only, never
// for the engine.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::control {

// ---- saved queries ----

// The entry values a query is executed with, by entry name.
using QueryValues = std::map<std::string, std::string>;

// Defines the saved query `name` (replacing one of that name) with its user entries
// (entry name and value, "" for none) and the selection it makes: `selects` tells for
// each object whether the query selects it with the entry values it is executed with.
// QRY_execute walks the stored instances of `searchClass`. The query lives until the
// next world is opened. Its tag.
tag_t define_query(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries,
                   std::function<bool(tag_t object, const QueryValues& values)> selects,
                   const std::string& searchClass = "WorkspaceObject");

// ---- dataset types and tools ----

// A stored tool named `tool` taking the input formats in order, and a stored dataset type
// `name` whose default tool it is, with its named-reference templates (reference name
// and format); the type's tag. An empty tool name gives the type no default tool. 0 when
// the store refuses (the code on the error stack).
tag_t define_dataset_type(const std::string& name, const std::vector<std::pair<std::string, std::string>>& references,
                          const std::string& tool, const std::vector<std::string>& inputFormats);

}  // namespace platform::control
