#pragma once
// The workspace classes as the object layer knows them: their factories, and loading a
// tag as a workspace object.

#include <string>

#include "platform/libbaseclasses/tag_t.h"

class WorkspaceObject;

namespace platform::workspace {

// Registers the factories of the workspace classes (workspace objects, folders,
// envelopes, items, revisions, datasets, files, named revision anchors, effectivities);
// repeated calls do nothing.
void initialize_classes();
// Loads the tag as a workspace object; 0, or the code it stored (kNotAWorkspaceObject
// when the object is of another class).
int load(tag_t tag, WorkspaceObject** out);
// The revision id of an item revision, "" for any other object.
std::string revision_id_of(const WorkspaceObject* object);

}  // namespace platform::workspace
