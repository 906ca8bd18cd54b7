#pragma once
// The saved queries of the open world, shared by the QRY_ functions and the control API
// that defines them. Not for the engine.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::search {

// The entry values a query is executed with, by entry name.
using EntryValues = std::map<std::string, std::string>;
// Whether the query selects the object with these entry values.
using Selection = std::function<bool(tag_t object, const EntryValues& values)>;

struct SavedQuery {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;  // user entries: name and value
    Selection selects;
    std::string searchClass;  // the class QRY_execute walks
};

// Adds (or, for a name already defined, replaces) a query; its tag.
tag_t define(SavedQuery query);
// The query of a tag handed out by define since the world was opened; null otherwise.
const SavedQuery* find(tag_t query);
// The tag of the query of that name; 0 when there is none.
tag_t find(const std::string& name);

}  // namespace platform::search
