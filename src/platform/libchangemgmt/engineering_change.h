#pragma once
// Engineering changes, as far as the workflow calls them: the refresh of the change
// library's tasks-to-perform folder (recorded) and readers of a change's data, seeded
// through the control API.

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"

class EngineeringChange {
public:
    // Records the task; always OK.
    static status_t refreshTaskToPerformFolder(tag_t task);
};

// The change type of a revision (new SM text, "" when it is no change).
int ECM_get_ec_type(tag_t revision, char** ecType);
// The names of the change's pseudo-folders (packed SM array) and, third, their display
// names (packed SM array, the same texts).
int ECM_get_ec_pseudofolder_names(tag_t change, int* n, char*** names, char*** displayNames);
// The objects of one pseudo-folder (new SM array).
int ECM_get_contents(tag_t change, const char* folder, int* n, tag_t** objects);
// The change a supercedure belongs to (0 when none).
int ECM_get_ec_of_supercedure(tag_t supercedure, tag_t* change);

namespace platform::changemgmt {
void reset();
}  // namespace platform::changemgmt
