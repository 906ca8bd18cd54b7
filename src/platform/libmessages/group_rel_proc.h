#pragma once
// The release procedures each group may use: all of a group's procedures, and those
// assigned to a group for particular object types. The tables are seeded through the
// control API (set_group_release_procs, set_group_type_release_procs).

#include "platform/libbaseclasses/collections.h"

class GroupRelProcEditor {
public:
    // The group's procedures as a set of named elements (EIMObject::name), in the order
    // seeded; null when the group has none. The caller deletes the set, and with it its
    // elements.
    static Set* allReleaseProcs(const char* groupName);
    // The procedures assigned to the group for any of the types, each once, in type order;
    // null when there are none.
    static Set* assignedProcs(const char** typeNames, int n, const char* groupName);
    // The preference name that holds the release procedures of a type: a new[] text the
    // caller deletes with delete[].
    static char* encryptObjectType(const char* typeName);
};

namespace platform::relproc {
void reset();
}  // namespace platform::relproc
