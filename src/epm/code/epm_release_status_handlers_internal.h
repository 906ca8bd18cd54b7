#pragma once
// What the release-status handlers share with the earlier release's sunset handler.

#include "platform/libbaseclasses/status.h"
#include "platform/libzelkcore/workspace_object.h"

// Saves an object that was given a status; a dataset saves through its own flagged save,
// after a preparatory step whose stored notes are no failure of the handler.
[[nodiscard]] status_t save_status_target(WorkspaceObject& target);
