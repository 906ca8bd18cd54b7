#pragma once
// What the administration service asks of the access manager. Private; not for the
// engine, not for tests.

#include "platform/libbaseclasses/tag_t.h"

namespace platform::am {

// The role-in-group accessor of the pair, made (and saved) when missing.
int ensure_role_in_group(tag_t role, tag_t group, tag_t* accessor);

}  // namespace platform::am
