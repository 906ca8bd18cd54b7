// Placing tasks in the task inboxes: the folder operations that the process side drives
// (insertion and removal with the parent re-placed, the route rule), the plain folder
// changes, the tasks an owner has to perform or to track, and the move of a task held
// back by another process.

#include "epm/include/taskinbox.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/taskinbox_internal.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmjob.h"
#include "epm/include/epmtask.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/signoff.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"

namespace {

// The guard of the placement operations: an exception of a lower layer stores 33001 and
// fails the operation; the bypass privilege, when the work takes it, goes back after.
using Capture = EPMFailureCapture;
constexpr EPMCapturePolicy kPolicy = EPMCapturePolicy::kStoreInternalError;

// The round of placements running now: how deep it nests, the folder changes counted
// (only ever growing), the parents placed in it whose placement changed no folder, the
// folders read and the parties' sub-folders found. What the round notes, it notes only
// at the undo depth it started at: a markpoint placed inside the round and rolled back
// could otherwise take back a change after the note. A change made deeper drops every
// settled parent, so that nothing noted before a rolled-back change is trusted after it.
//
// A parent's placement decides from the folders it reads and from the folders that
// hold the tasks it asks about (besides the tasks and signoffs, which a placement does
// not change): while its placement runs, the round records those on its trail. The
// parent stays settled while no folder it read changed and no task it asked about came
// into a folder or left one. A placement nested in another records on the same trail,
// so that the outer one depends on what the inner one read.
struct TrailEntry {
    tag_t folder = 0;  // a folder read, or
    tag_t held = 0;    // a task whose folders were asked for
};
struct SettledParent {
    tag_t task = 0;
    bool stands = false;
    std::size_t first = 0;  // its reads on the trail
    std::size_t count = 0;
};
struct KnownParty {
    tag_t party = 0;
    tag_t inbox = 0;
    TaskInbox* perform = nullptr;
    TaskInbox* track = nullptr;
    std::uint64_t inboxChanges = 0;
};
struct PlacementRound {
    int depth = 0;
    int undoDepth = 0;
    int recording = 0;  // placements of parents running
    std::uint64_t changes = 0;
    std::uint64_t inboxChanges = 0;
    std::vector<SettledParent> settled;
    std::vector<TrailEntry> trail;
    std::vector<tag_t> read;
    std::vector<KnownParty> parties;
    std::vector<std::pair<tag_t, int>> counts;  // main inbox, change of its count
};
PlacementRound round_now;

bool may_note() { return round_now.depth > 0 && platform::undo::depth() == round_now.undoDepth; }

SettledParent* settled_entry(tag_t task) {
    for (SettledParent& entry : round_now.settled)
        if (entry.task == task) return &entry;
    return nullptr;
}

void unsettle_all() {
    for (SettledParent& entry : round_now.settled) entry.stands = false;
}

void record(const TrailEntry& entry) {
    if (round_now.recording > 0) round_now.trail.push_back(entry);
}

}  // namespace

TaskInboxPlacementRound::TaskInboxPlacementRound() {
    if (round_now.depth++ == 0) round_now.undoDepth = platform::undo::depth();
}

TaskInboxPlacementRound::~TaskInboxPlacementRound() {
    if (--round_now.depth > 0) return;
    round_now.settled.clear();
    round_now.trail.clear();
    round_now.read.clear();
    round_now.parties.clear();
    round_now.counts.clear();
}

status_t TaskInboxPlacementRound::finish(status_t result) {
    if (round_now.depth != 1) return result;
    if (!result.ok()) {
        round_now.counts.clear();
        return result;
    }
#if !WF_RELEASE9
    for (const auto& [main, delta] : round_now.counts) {
        if (delta == 0) continue;
        auto* inbox = dynamic_cast<TaskInbox*>(taskinbox_party(main));
        if (inbox == nullptr || !inbox->addToNewTasks(delta).ok()) {
            result = status_t::NOT_OK;
            break;
        }
    }
#endif
    round_now.counts.clear();
    return result;
}

void taskinbox_note_folder_change(tag_t folder, tag_t object) {
    ++round_now.changes;
    if (!may_note()) {
        unsettle_all();
        return;
    }
    for (SettledParent& entry : round_now.settled) {
        if (!entry.stands) continue;
        for (std::size_t i = entry.first; entry.stands && i < entry.first + entry.count; ++i) {
            const TrailEntry& read = round_now.trail[i];
            if (read.folder == folder || read.held == object) entry.stands = false;
        }
    }
}

void taskinbox_note_inbox_change() {
    ++round_now.changes;
    ++round_now.inboxChanges;
    unsettle_all();
}

bool taskinbox_round_gathers_counts() { return may_note(); }

void taskinbox_round_gather_count(tag_t main, int delta) {
    for (auto& [known, sum] : round_now.counts) {
        if (known == main) {
            sum += delta;
            return;
        }
    }
    round_now.counts.emplace_back(main, delta);
}

void taskinbox_round_note_folder_read(tag_t folder) { record({folder, 0}); }

void taskinbox_round_note_holders_asked(tag_t task) { record({0, task}); }

bool taskinbox_round_has_read(tag_t folder) {
    const auto& read = round_now.read;
    return round_now.depth > 0 && std::find(read.begin(), read.end(), folder) != read.end();
}

void taskinbox_round_note_read(tag_t folder) {
    if (may_note() && !taskinbox_round_has_read(folder)) round_now.read.push_back(folder);
}

bool taskinbox_round_folders(tag_t party, TaskInbox** perform, TaskInbox** track) {
    for (const KnownParty& known : round_now.parties) {
        if (known.party != party) continue;
        if (known.inboxChanges != round_now.inboxChanges) return false;
        if (known.inbox != 0) taskinbox_round_note_folder_read(known.inbox);
        *perform = known.perform;
        *track = known.track;
        return true;
    }
    return false;
}

void taskinbox_round_note_folders(tag_t party, tag_t inbox, TaskInbox* perform, TaskInbox* track) {
    if (!may_note()) return;
    const KnownParty entry{party, inbox, perform, track, round_now.inboxChanges};
    for (KnownParty& known : round_now.parties) {
        if (known.party == party) {
            known = entry;
            return;
        }
    }
    round_now.parties.push_back(entry);
}

status_t taskinbox_place_again(EPMTask* parent) {
    const tag_t tag = parent->tag();
    if (SettledParent* entry = settled_entry(tag); entry != nullptr && entry->stands) {
        // A placement running around this one depends on what this one read.
        if (round_now.recording > 0) {
            for (std::size_t i = 0; i < entry->count; ++i) {
                const TrailEntry read = round_now.trail[entry->first + i];
                round_now.trail.push_back(read);
            }
        }
        return status_t::OK;
    }
    const std::uint64_t before = round_now.changes;
    const std::size_t first = round_now.trail.size();
    ++round_now.recording;
#if WF_RELEASE9
    const status_t result = parent->updateInboxPlacement();
#else
    const status_t result = parent->updateInboxPlacement(true);
#endif
    --round_now.recording;
    if (!result.ok() || !may_note() || round_now.changes != before) return result;
    SettledParent* entry = settled_entry(tag);
    if (entry == nullptr) entry = &round_now.settled.emplace_back();
    *entry = SettledParent{tag, true, first, round_now.trail.size() - first};
    return result;
}

// ---- plain folder changes ----

// A task comes into a folder or leaves it as an entry merged into the folder at the commit
// (Folder::insertMerged, removeMerged): the folder is not locked, so that an action that
// waits for a program holds nobody's folder meanwhile, and another login placing its
// tasks in the same folder keeps its entries as this one keeps its own. The folder is
// written once, at the commit, however often it changes in the action. Its caller tells
// the round what changes.

status_t TaskInbox::insertTask(tag_t task, int* position) {
    EPMMethodJournal journal(kClassName, "insertWrapped(tag_t aTag)");
    journal->in(tag());
    journal->in(task);
    journal->call();
    *position = -1;
    Capture capture(kSourceUnit, kPolicy);
    const status_t result = capture.run([&] {
        EPMTask* loaded = EPMTask::loadTask(task);
        if (loaded == nullptr) return status_t::NOT_OK;
        EPM_state_e state = EPM_unassigned;
        if (!loaded->state(&state).ok()) return status_t::NOT_OK;
        if (state != EPM_started && state != EPM_suspended) return status_t::OK;
        int present = -1;
        if (!positionOf(task, &present).ok()) return status_t::NOT_OK;
        if (present >= 0) {
            *position = present;
            return status_t::OK;
        }
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        taskinbox_note_folder_change(tag(), task);
        const int at = insertMerged(task, kFront);
        if (at < 0) return status_t::NOT_OK;
        *position = at;
#if WF_RELEASE9
        return status_t::OK;
#else
        // The count is part of the placement: when it cannot follow, the insertion fails
        // with it, and the caller's step takes the insertion back.
        tag_t viewer = 0;
        if (!getViewerTag(&viewer).ok()) return status_t::NOT_OK;
        if (viewer == 0) return status_t::OK;
        bool viewed = false;
        if (!loaded->isViewedByMe(viewer, &viewed).ok()) return status_t::NOT_OK;
        return viewed ? status_t::OK : taskinbox_count_change(*this, 1);
#endif
    });
    journal->out("index", *position);
    return journal.finish(result);
}

int TaskInbox::insertWrapped(tag_t task) {
    int position = -1;
    (void)insertTask(task, &position);
    return position;
}

int TaskInbox::insertWrapped(WorkspaceObject* object) {
    EPMMethodJournal journal(kClassName, "insertWrapped(WorkspaceObject* aWorkspaceObject)");
    journal->in(tag());
    journal->in(object != nullptr ? object->tag() : tag_t{0});
    if (object != nullptr) journal->in(object->name());
    journal->call();
    int position = -1;
    Capture capture(kSourceUnit, kPolicy);
    const status_t result = capture.run([&] {
        TagList contents;
        if (!inboxContents(contents).ok()) return status_t::NOT_OK;
        if (object == nullptr || contents.contains(object->tag())) return status_t::OK;
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        taskinbox_note_inbox_change();
        const int at = insertMerged(object->tag(), kEnd);
        if (at < 0) return status_t::NOT_OK;
        position = at;
#if WF_RELEASE9
        return status_t::OK;
#else
        auto* task = dynamic_cast<EPMTask*>(object);
        if (task == nullptr) return status_t::OK;
        tag_t viewer = 0;
        if (!getViewerTag(&viewer).ok()) return status_t::NOT_OK;
        if (viewer == 0) return status_t::OK;
        bool viewed = false;
        if (!task->isViewedByMe(viewer, &viewed).ok()) return status_t::NOT_OK;
        return viewed ? status_t::OK : taskinbox_count_change(*this, 1);
#endif
    });
    journal->out("index", position);
    (void)journal.finish(result);
    return position;
}

status_t TaskInbox::insertCollection(Collection* objects) {
    if (objects == nullptr) return status_t::OK;
    Capture capture(kSourceUnit, kPolicy);
    return capture.run([&] {
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        taskinbox_note_inbox_change();
        TagList contents;
        if (!inboxContents(contents).ok()) return status_t::NOT_OK;
        std::vector<tag_t> gathered;
        for (int i = 0; i < objects->size(); ++i) {
            const tag_t object = objects->at(i)->objectTag();
            if (!contents.contains(object)) {
                gathered.push_back(object);
                contents.add(object);
            }
        }
        if (gathered.empty()) return status_t::OK;
        if (!insertTagsMerged(static_cast<int>(gathered.size()), gathered.data()).ok()) return status_t::NOT_OK;
#if WF_RELEASE9
        return status_t::OK;
#else
        // Whatever the viewers: the objects are new to this folder.
        return updateNewTasks(static_cast<int>(gathered.size()));
#endif
    });
}

status_t TaskInbox::insertWrapped(Collection* objects) {
    EPMMethodJournal journal(kClassName, "insertWrapped(Collection *)");
    journal->in(tag());
    journal->in(objects != nullptr ? objects->size() : 0);
    journal->call();
    return journal.finish(insertCollection(objects));
}

status_t TaskInbox::insertNewTasks(Collection* objects) {
    EPMMethodJournal journal(kClassName, "insertNewTasks");
    journal->in(tag());
    journal->in(objects != nullptr ? objects->size() : 0);
    journal->call();
    return journal.finish(insertCollection(objects));
}

status_t TaskInbox::removeObject(tag_t object) {
    taskinbox_note_folder_change(tag(), object);
    return removeMerged(object);
}

status_t TaskInbox::countRemoved(POMObject* object) {
#if WF_RELEASE9
    (void)object;
    return status_t::OK;
#else
    auto* task = dynamic_cast<EPMTask*>(object);
    if (task == nullptr) return status_t::OK;
    tag_t viewer = 0;
    if (!getViewerTag(&viewer).ok()) return status_t::NOT_OK;
    // The count is part of the removal: when it cannot follow, the removal fails with it.
    if (viewer == 0) return status_t::OK;
    bool viewed = false;
    if (!task->isViewedByMe(viewer, &viewed).ok()) return status_t::NOT_OK;
    return viewed ? status_t::OK : taskinbox_count_change(*this, -1);
#endif
}

status_t TaskInbox::removeWrapped(tag_t object) {
    EPMMethodJournal journal(kClassName, "removeWrapped(tag_t aTag)");
    journal->in(tag());
    journal->in(object);
    journal->call();
    Capture capture(kSourceUnit, kPolicy);
    const status_t result = capture.run([&] {
        int present = -1;
        if (!positionOf(object, &present).ok()) return status_t::NOT_OK;
        if (present < 0) return status_t::OK;
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        if (!removeObject(object).ok()) return status_t::NOT_OK;
        // The removal is saved even when what left cannot be read afterwards.
        POMObject* removed = taskinbox_party(object);
        if (removed == nullptr) return status_t::NOT_OK;
        return countRemoved(removed);
    });
    return journal.finish(result);
}

status_t TaskInbox::removeWrapped(WorkspaceObject* object) {
    EPMMethodJournal journal(kClassName, "removeWrapped(WorkspaceObject*)");
    journal->in(tag());
    journal->in(object != nullptr ? object->tag() : tag_t{0});
    if (object != nullptr) journal->in(object->name());
    journal->call();
    Capture capture(kSourceUnit, kPolicy);
    const status_t result = capture.run([&] {
        TagList contents;
        if (!inboxContents(contents).ok()) return status_t::NOT_OK;
        if (object == nullptr || !contents.contains(object->tag())) return status_t::OK;
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        taskinbox_note_inbox_change();
        if (!removeObject(object->tag()).ok()) return status_t::NOT_OK;
        return object->areYouA(EPMTask::kClassName) ? countRemoved(object) : status_t::OK;
    });
    return journal.finish(result);
}

// ---- placement ----

status_t TaskInbox::insertTaskIntoFolder(tag_t task, int* position) {
    EPMMethodJournal journal(kClassName, "insertTaskIntoFolder");
    journal->in(tag());
    journal->in(task);
    journal->call();
    *position = -1;
    TaskInboxPlacementRound round;
    Capture capture(kSourceUnit, kPolicy);
    const status_t result = capture.run([&] {
        if (!insertTask(task, position).ok()) return status_t::NOT_OK;
        // A task in another state does not go in, and its parent stays where it is.
        if (*position < 0) return status_t::OK;
        EPMTask* loaded = EPMTask::loadTask(task);
        if (loaded == nullptr) return status_t::OK;
        EPMTask* parent = loaded->parentTask();
        if (parent == nullptr) return status_t::OK;
        EPMTask* grandparent = parent->parentTask();
        if (loaded->askTaskType() == EPM_perform_signoff_task && grandparent != nullptr &&
            grandparent->isRouteTask()) {
            // The owner sees the signoff step itself, not the route around it.
            tag_t owner = 0;
            if (!getOwner(owner).ok()) return status_t::NOT_OK;
            POMObject* party = taskinbox_party(owner);
            TaskInbox* inbox = nullptr;
            if (party == nullptr || !taskinbox_main_inbox_of(party, &inbox).ok() || inbox == nullptr)
                return status_t::NOT_OK;
            TaskInbox* perform = nullptr;
            TaskInbox* track = nullptr;
            if (!inbox->getSubFolders(&perform, &track).ok() || perform == nullptr || track == nullptr)
                return status_t::NOT_OK;
            for (EPMTask* leaving : {grandparent->parentTask(), grandparent}) {
                if (leaving == nullptr) continue;
                if (!perform->removeWrapped(leaving->tag()).ok() || !track->removeWrapped(leaving->tag()).ok())
                    return status_t::NOT_OK;
            }
            return status_t::OK;
        }
        return taskinbox_place_again(parent);
    });
    journal->out("position", *position);
    return journal.finish(round.finish(result));
}

status_t TaskInbox::removeTaskFromFolder(tag_t task, bool* removed) {
    *removed = false;
    TaskInboxPlacementRound round;
    Capture capture(kSourceUnit, kPolicy);
    return round.finish(capture.run([&] {
        int present = -1;
        if (!positionOf(task, &present).ok()) return status_t::NOT_OK;
        if (present < 0) return status_t::OK;
        // The first failure is the answer; the parent is re-placed all the same.
        status_t result = removeWrapped(task);
        *removed = result.ok();
        EPMTask* loaded = EPMTask::loadTask(task);
        EPMTask* parent = loaded != nullptr ? loaded->parentTask() : nullptr;
        if (parent == nullptr) return result;
        EPM_state_e parentState = EPM_unassigned;
        if (!parent->state(&parentState).ok()) return status_t::NOT_OK;
        // A pending parent is not placed yet: its own parent stands for it.
        EPMTask* placed = parentState == EPM_pending ? parent->parentTask() : parent;
        if (placed == nullptr) return result;
        const status_t replaced = taskinbox_place_again(placed);
        return result.ok() ? replaced : result;
    }));
}

// ---- the owner's tasks to perform and to track ----

status_t TaskInbox::findSuitableTask(EPMTask* task, tag_t user, EPMTask** out) {
    *out = nullptr;
    try {
        *out = task->findSuitableTask(user);
        return status_t::OK;
    } catch (Halvet::Error::Exception&) {
        // What the task could not tell leaves it out; nothing to report.
        *out = nullptr;
        return status_t::NOT_OK;
    }
}

namespace {

// Whether the owner has the task to perform; `stand` is what represents it in the
// answer (the task, or the route task above a step of a route). False with `stand` null
// when the task is to be left out.
bool to_perform(EPMTask* task, EPMTaskTemplate& taskTemplate, tag_t owner, const Collection& answer,
                EPMTask** stand) {
    *stand = task;
    EPMTask* parent = task->parentTask();
    if (taskTemplate.isSelectSignoffTask()) {
        const bool mine = !task->hasOtherRespParty(owner);
        if (EPMTask* route = task->getRouteTask()) *stand = answer.includes(route) ? nullptr : route;
        return mine;
    }
    if (parent != nullptr && parent->isRouteTask()) {
        *stand = answer.includes(parent) ? nullptr : parent;
        return !task->hasOtherRespParty(owner);
    }
    if (!task->isToBePerformedBy(owner)) return false;
    // A task with sub-tasks follows them: an unassigned one keeps it to perform, one
    // still under way (not completed or skipped) makes it to track.
    Collection* children = task->subTasks();
    bool running = false;
    for (int i = 0; children != nullptr && i < children->size(); ++i) {
        EPM_state_e state = EPM_unassigned;
        // A sub-task whose state cannot be read is passed over.
        if (!static_cast<EPMTask*>(children->at(i))->state(&state).ok()) continue;
        if (state == EPM_unassigned) return true;
        if (state != EPM_completed && state != EPM_skipped) running = true;
    }
    return !running;
}

// Reads the task, its signoffs and its process again from the store, so that what other
// sessions changed decides; what this session holds locked is read as it stands.
void refresh_for_answer(EPMTask* task) {
    if (!task->isLocked()) (void)task->refresh(0, 0);
    int n = 0;
    tag_t* signoffs = nullptr;
    if (task->attachedObjects(EPM_signoff_attachment, &n, &signoffs).ok()) {
        for (int i = 0; i < n; ++i) {
            POMObject* object = nullptr;
            if (Tag(signoffs[i]).object(Signoff::kClassName, &object).ok() && !object->isLocked())
                (void)object->refresh(0, 0);
        }
    }
    SM_free(signoffs);
    if (EPMJob* job = task->parentProcess()) (void)job->refresh(job->isLocked() ? 1 : 0, 0);
}

}  // namespace

Collection* TaskInbox::askTasks(int kind) {
    auto* answer = new Collection(32);
    // Refreshing many objects must not flood the client with change notices.
    const EPMClientUpdateGuard updates(kSourceUnit, __LINE__);
    tag_t owner = 0;
    if (!getOwner(owner).ok()) return answer;
    // Whatever goes wrong below leaves the task concerned out and nothing behind; what
    // the caller stored before stays.
    const EPMDroppedErrors dropped;
    int n = 0;
    tag_t* assigned = nullptr;
    Capture capture(kSourceUnit, kPolicy);
    (void)capture.run([&] {
        if (EPMTask::getAssignments(owner, &n, &assigned, 0) != 0) return status_t::NOT_OK;
        for (int i = 0; i < n; ++i) {
            POMObject* object = nullptr;
            if (!Tag(assigned[i]).object(EPMTask::kClassName, &object).ok() || object == nullptr) {
                ERROR_note(__FILE__, __LINE__, "Failed to load task %u while getting tasks_to_perform\n", assigned[i]);
                continue;
            }
            EPMTask* task = EPMTask::loadTask(assigned[i]);
            if (task == nullptr || answer->includes(task) || task->parentProcess() == nullptr) continue;
            if (!task->loadJob().ok()) continue;
            EPMTask* suitable = nullptr;
            if (!findSuitableTask(task, owner, &suitable).ok() || suitable == nullptr) continue;
            if (suitable != task && answer->includes(suitable)) continue;
            task = suitable;
            refresh_for_answer(task);
            EPMTaskTemplate* taskTemplate = nullptr;
            if (!task->getTaskTemplate(taskTemplate).ok() || taskTemplate == nullptr) continue;
            EPMTask* stand = nullptr;
            const bool perform = to_perform(task, *taskTemplate, owner, *answer, &stand);
            if (stand != nullptr && perform == (kind == 1)) answer->add(stand);
        }
        return status_t::OK;
    });
    SM_free(assigned);
    return answer;
}

// ---- a task held back by another process ----

#if !WF_RELEASE9
status_t TaskInbox::moveDependentTasks(EPMTask* task) {
    if (task == nullptr) return status_t::OK;
    Capture capture(kSourceUnit, kPolicy);
    return capture.run([&] {
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        const tag_t moved = task->tag();
        // Into the tasks-to-track folder of `inbox` when the task left `perform`.
        auto moveToTrack = [&](TaskInbox* perform, TaskInbox* inbox) {
            bool removed = false;
            if (!perform->removeTaskFromFolder(moved, &removed).ok()) return status_t::NOT_OK;
            if (!removed) return status_t::OK;
            TaskInbox* track = nullptr;
            if (!inbox->getTasksToTrackFolder(&track).ok() || track == nullptr) return status_t::NOT_OK;
            int position = -1;
            return track->insertTaskIntoFolder(moved, &position);
        };
        Collection folders;
        if (!task->getReferencingInboxFolders(folders).ok()) return status_t::NOT_OK;
        for (int i = 0; i < folders.size(); ++i) {
            auto* folder = static_cast<TaskInbox*>(folders.at(i));
            String typeName;
            if (!folder->askTypeName(typeName).ok()) return status_t::NOT_OK;
            if (!(typeName == kPerformType)) continue;
            // Only a folder that holds the task asks for its owner's inbox: the owner of
            // a folder the task is not in has nothing to track, and a failed lookup there
            // must not end the move for the others. The inbox is found before the task
            // leaves, so that a failed lookup leaves the task where it was.
            int position = -1;
            if (!folder->positionOf(moved, &position).ok()) return status_t::NOT_OK;
            if (position < 0) continue;
            tag_t owner = 0;
            if (!folder->getOwner(owner).ok()) return status_t::NOT_OK;
            POMObject* party = taskinbox_party(owner);
            TaskInbox* inbox = nullptr;
            if (party == nullptr || !taskinbox_main_inbox_of(party, &inbox).ok() || inbox == nullptr)
                return status_t::NOT_OK;
            if (!moveToTrack(folder, inbox).ok()) return status_t::NOT_OK;
        }
        tag_t party = 0;
        if (!task->responsibleParty(&party).ok()) return status_t::NOT_OK;
        TaskInbox* inbox = nullptr;
        if (!task->getTaskInbox(party, &inbox).ok()) return status_t::NOT_OK;
        if (inbox == nullptr) return status_t::OK;
        TaskInbox* perform = nullptr;
        if (!inbox->getTasksToPerformFolder(&perform).ok() || perform == nullptr) return status_t::NOT_OK;
        return moveToTrack(perform, inbox);
    });
}
#endif
