#pragma once
// Control API (lists of values and revision rules): for tests and fixtures only, never
// for the engine.

#include <string>
#include <vector>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::control {

// A stored list of values of that name with the values in order; its tag, 0 when the
// store refused.
tag_t define_lov(const std::string& name, const std::vector<std::string>& values);

// A stored revision rule of that name whose configuring is described by `how`; it
// configures no revision of any item until configure_revision says which. Its tag, 0
// when the store refused.
tag_t define_revision_rule(const std::string& name, const std::string& how);
// The rule configures `revision` (0: none) for `item` from now on. 0 or the code.
[[nodiscard]] int configure_revision(tag_t rule, tag_t item, tag_t revision);

}  // namespace platform::control
