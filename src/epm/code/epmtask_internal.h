#pragma once
// What the units of the task class share beyond its public declaration.

#include <string>

#include "epm/include/epmtask.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/taglist.h"

class POMObject;

// After a task changed: when clients hear of changes, the task and its parent task go on
// the changed-tag list and, for a task of a process, the change library's
// tasks-to-perform folder is refreshed.
void noteTaskChangedForClients(EPMTask* task);

// The signoff attachments (type 4) of `task`, in their order, as a new SM array (the
// caller's; null when there are none). NOT_OK without a task or when they cannot be
// read (epmtask_queries).
[[nodiscard]] status_t signoffAttachmentsOf(EPMTask* task, int* n, tag_t** signoffs);

// The current user, asked at the first use and kept for the life of the process.
tag_t cachedCurrentUserTag();

// The audit text of one attachment: "<Object>: <name>  <Relation>: <type name>" with the
// object's tag, on a line of its own ("\nTag: <uid>"), or after " ~ Tag: " while the site
// audit is on. The name (a workspace object's id name, a signoff's assignee, else the
// object's name) is cut to 32 characters. Replaces `text`; NOT_OK when the tag has no
// text form.
[[nodiscard]] status_t describeAttachmentForAudit(POMObject* object, int type, std::string& text);

// ---- the cascade of an action (epmtask_state_transition) ----
//
// Actions cascade through a process by nested calls of EPMTask::performAction; the
// bookkeeping of the cascade in progress is process-wide and owned by the dispatcher.
// These are its parts that the rule and handler execution needs.

// The expected cascade errors: the refusals a task gives when a cascade tries it too
// early (predecessors, children or signoffs not done yet, rules not satisfied yet).
bool isExpectedCascadeError(int code);
// The cascade filter: false (do not report) when a cascade is in progress and `code` is
// an expected cascade error, else true. Also takes every 33080 (a task search that found
// nothing) stored since the outermost action began off the error stack.
bool reportCascadeError(int code);
// Whether the start predecessors of the task of the call in progress are done.
bool cascadeStartPredecessorsDone();
// The action of the call in progress was refused with `code`, whether the code was
// stored, filtered or forgotten; an expected cascade error lets a cascading caller go on.
void noteCascadeRefusal(int code);
// Forgets the code on top of the stack when it was stored since the stack held `depth`
// entries and the cascade filter does not report it.
void dropExpectedCascadeError(int depth);

// Re-reads an object that a decision reads from the store as committed, unless this
// session holds unsaved changes of it (those are the truth for the action in progress).
// NOT_OK (with the store's code) when it cannot be read.
[[nodiscard]] status_t EPM__read_as_committed(POMObject& object);

// Ends the step of the task in progress here: what it changed so far is kept, whatever
// follows (the cascade over children, successors or the parent, and the steps of the same
// action that come after it) is a step of its own. NOT_OK when the store cannot keep it.
[[nodiscard]] status_t keepActionStep();

// The recipients named by the arguments of the task's "late-notification" handler (the
// first on its template's start action), each argument a recipient token ("$USER" and
// "$GROUP" passed over), added to `list`. NOT_OK at the first token that fails
// (epmtask_schedule).
[[nodiscard]] status_t lateNotificationRecipients(EPMTask* task, TagList& list);

// ---- demotion (epmtask_state_transition) ----

// Undoes `from` with its sub-tree and restarts the process from `to`, or (null) from the
// tasks before `from` that really ran (a first task of the process from itself). The
// restarts never fail the demotion. 0, or the code of a failed undo. Journalled.
int EPM__demote_from_to(EPMTask* from, EPMTask* to, const char* comment);
// Undoes every successor of `task` that has run, and theirs in turn, up to `stop`.
// Always 0. Journalled.
int EPM__undo_tasks_from_to(EPMTask* task, EPMTask* stop, const char* comment);

#if !WF_RELEASE9
// Completes the unfinished tasks of other processes that wait for `task` through an
// interprocess dependency; their outcome is theirs (epmtask_handlers). Always OK unless
// the waiting tasks cannot be found.
[[nodiscard]] status_t completeDependentInterprocessTasks(EPMTask* task);
// Whether the current user may assign the task's responsible party, by the site
// preference "EPM_valid_roles_to_assign_responsible_party" (epmtask_audit).
[[nodiscard]] status_t EPM__validate_role_to_assign(EPMTask* task, bool* allowed);
#endif
