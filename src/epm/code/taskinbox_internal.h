#pragma once
// What the units of the task inbox share beyond its public declaration.

#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/taskinbox.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"

class EPMTask;
class POMObject;

// The object of a tag as its own class; null (the load's code stored) when it cannot be
// loaded.
POMObject* taskinbox_party(tag_t tag);

// The main inbox of a party, made when missing: a user's through the suite's user class,
// a pool's through the pool. OK and null for any other party.
[[nodiscard]] status_t taskinbox_main_inbox_of(POMObject* party, TaskInbox** inbox);

// The privilege pattern of the inbox operations: the work runs under the bypass privilege
// (taken only when not held, given back only when taken here) and an exception of a
// lower layer stores 33001 and fails it.
template <class Work>
status_t taskinbox_with_bypass(Work&& work) {
    EPMFailureCapture capture(TaskInbox::kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    return capture.run([&] {
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        return work();
    });
}

// ---- one placement and its ripple ----
//
// A task's parent is placed again after every change of a folder that may hold one of
// its sub-tasks, and each placement ripples up the task tree: one placement of a task
// places the same ancestors again and again. While one outermost placement runs (a
// round), a parent whose last placement changed no folder is not placed again until
// something it decided from changes: a folder it read, or the folders holding a task it
// asked about. Its placement would read the same folders, tasks and signoffs and decide
// the same. Nothing of a round outlives it.

// Opens a round for the span of a placement operation; the outermost one ends it.
class TaskInboxPlacementRound {
public:
    TaskInboxPlacementRound();
    ~TaskInboxPlacementRound();
    // The operation's result, after the outermost round applied the counts it gathered
    // (when the operation succeeded; a failed one drops them). The first failure wins.
    [[nodiscard]] status_t finish(status_t result);
    TaskInboxPlacementRound(const TaskInboxPlacementRound&) = delete;
    TaskInboxPlacementRound& operator=(const TaskInboxPlacementRound&) = delete;
};

// Every change of a task inbox's contents counts, whether it then holds or fails: the
// object that comes into the folder or leaves it. An inbox made or destroyed, or a
// folder (not a task) coming or going, also changes which sub-folders the parties have,
// and unsettles every parent.
void taskinbox_note_folder_change(tag_t folder, tag_t object);
void taskinbox_note_inbox_change();

// What a placement decides from: a folder's contents read, and the folders holding a
// task asked for.
void taskinbox_round_note_folder_read(tag_t folder);
void taskinbox_round_note_holders_asked(tag_t task);

// Inside a round each folder is read again from the store once: the round runs inside
// one transaction, where no other commit can come between two reads. Outside a round
// every read goes to the store.
bool taskinbox_round_has_read(tag_t folder);
void taskinbox_round_note_read(tag_t folder);

// The sub-folders of a party found earlier in the round in its main inbox (0 and both
// null for a party without one), while no inbox was made or destroyed and no folder
// came or went since; false when they are to be looked up. An answer counts as a read
// of the main inbox.
bool taskinbox_round_folders(tag_t party, TaskInbox** perform, TaskInbox** track);
void taskinbox_round_note_folders(tag_t party, tag_t inbox, TaskInbox* perform, TaskInbox* track);

// Inside a round, the changes of a user's count of new tasks are summed per main inbox
// and the sum applied once, when the outermost round finishes: a task that leaves a
// folder and comes back in the same round moves no count and writes nothing. Outside a
// round, or deeper in the undo stack than the round began, a change is applied at once.
bool taskinbox_round_gathers_counts();
void taskinbox_round_gather_count(tag_t mainInbox, int delta);

// Places the parent again unless the round placed it already with nothing it decided
// from changed since, nor by that placement.
[[nodiscard]] status_t taskinbox_place_again(EPMTask* parent);

#if !WF_RELEASE9
// Whether the site has remote inboxes: its application id (preference
// "ZELK_external_local_app_guid") has a value. A site without them does not set the
// preference, and that is no error: nothing of the lookup stays on the error stack.
bool taskinbox_site_has_remote_inboxes();

// A change of the count of new tasks that a change of `folder` brings: gathered by the
// round running, else applied to the owning user's main inbox at once.
[[nodiscard]] status_t taskinbox_count_change(TaskInbox& folder, int delta);

// Tells the remote inboxes of a user inbox its count of unviewed tasks. What the proxy
// service makes of the push is its own affair.
void taskinbox_push_count(tag_t userInbox, int count);
#endif
