#pragma once
// What the units of the task class share beyond its public declaration.

#include <string>

#include "epm/include/epmtask.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"

class POMObject;

// After a task changed: when clients hear of changes, the task and its parent task go on
// the changed-tag list and, for a task of a process, the change library's
// tasks-to-perform folder is refreshed.
void noteTaskChangedForClients(EPMTask* task);

// The current user, asked at the first use and kept for the life of the process.
tag_t cachedCurrentUserTag();

// The audit text of one attachment: "<Object>: <name>  <Relation>: <type name>" with the
// object's tag, on a line of its own ("\nTag: <uid>"), or after " ~ Tag: " while the site
// audit is on. The name (a workspace object's id name, a signoff's assignee, else the
// object's name) is cut to 32 characters. Replaces `text`; NOT_OK when the tag has no
// text form.
[[nodiscard]] status_t describeAttachmentForAudit(POMObject* object, int type, std::string& text);
