#pragma once
// The release-level enquiries: built once per process at module start-up, they find the
// release levels of an object, both its own and those of the datasets whose revision
// chain it anchors.

#include "platform/libbaseclasses/tag_t.h"

// Handles of the object store's id enquiries, kept for the life of the process. Each
// reads the object to look for through one process-wide variable, which every call of
// CR__init_release_level_enquiry binds.
struct CR_release_level_enquiries {
    int ownLevels = 0;         // release levels whose "target_object" is the object
    int object = 0;            // the object itself
    int anchoredDatasets = 0;  // datasets whose "rev_chain_anchor" is the object
    int datasetLevels = 0;     // release levels whose target is one of those datasets
    int combined = 0;          // release levels of either kind: the one to run
};

// Binds `object` and gives the enquiries, building them on the first call. 0, or the
// first code of the object store with `out` null; a failed build is not kept as built,
// so the next call tries again.
[[nodiscard]] int CR__init_release_level_enquiry(tag_t object, const CR_release_level_enquiries*& out);
