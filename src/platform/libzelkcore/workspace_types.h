#pragma once
// The workspace objects' door to the business-type service: the only place where they
// ask it anything.

#include <string>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::workspace {

// The business type of that name for the class (or any class), 0 when none. Stores nothing.
tag_t find_type_tag(const char* typeName, const char* className);
// The type's name; false (code stored) when the tag is no business type.
bool type_name_of(tag_t type, std::string& name);

}  // namespace platform::workspace
