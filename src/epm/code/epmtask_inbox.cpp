// Inbox placement: every running task lies in the right folders of the task inboxes of
// the parties that act on it (tasks to perform) or follow it (tasks to track). A task is
// placed after every change of who has to act; the folder operations re-place its
// parent in turn, so that a change ripples up the task tree.

#include "epm/include/epmtask.h"

#include <algorithm>
#include <vector>

#include "epm/code/epm_method_journal.h"
#include "epm/code/epmtask_internal.h"
#include "epm/code/taskinbox_internal.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/resourcepool.h"
#include "epm/include/signoff.h"
#include "epm/include/taskinbox.h"
#include "epm/include/userinbox.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/undo.h"

namespace {

// The folders of either sub-folder type whose contents hold a task. Whether it is built
// goes through the undo buffer: a rollback past the build makes the next call build it.
constexpr const char* kFoldersEnquiry = "Finds EPMTask in TaskInbox contents";
bool folders_enquiry_unbuilt = true;

// Every task inbox whose contents hold the bound task (id enquiry, built once).
struct HoldersEnquiry {
    int handle = 0;
    tag_t task = 0;
};
HoldersEnquiry holders_enquiry;

bool is_started_or_suspended(EPM_state_e state) { return state == EPM_started || state == EPM_suspended; }

bool is_route(EPMTask* task) { return task != nullptr && task->askTaskType() == EPM_route_task; }

status_t insert_into(TaskInbox* folder, tag_t task) {
    if (folder == nullptr) return status_t::OK;
    int position = -1;
    return folder->insertTaskIntoFolder(task, &position);
}

// Where the task lies in the folder (-1: not there). The earlier release's folders have
// no position lookup of their own: their contents are read.
status_t position_in(TaskInbox* folder, tag_t task, int* index) {
#if WF_RELEASE9
    *index = -1;
    TagList contents;
    if (!folder->inboxContents(contents).ok()) return status_t::NOT_OK;
    *index = contents.index(task);
    return status_t::OK;
#else
    return folder->inboxIndex(task, index);
#endif
}

status_t remove_from(TaskInbox* folder, tag_t task, bool* removed = nullptr) {
    bool gone = false;
    const status_t result = folder != nullptr ? folder->removeTaskFromFolder(task, &gone) : status_t::OK;
    if (removed != nullptr) *removed = gone;
    return result;
}

// The two sub-folders of a party's inbox; OK with none for a party that has no inbox.
// A placement asks for the same parties' folders again and again: the round keeps them.
status_t folders_of(EPMTask& task, tag_t party, TaskInbox** perform, TaskInbox** track) {
    *perform = nullptr;
    *track = nullptr;
    if (taskinbox_round_folders(party, perform, track)) return status_t::OK;
    TaskInbox* inbox = nullptr;
    if (!task.getTaskInbox(party, &inbox).ok()) return status_t::NOT_OK;
    if (inbox != nullptr && !inbox->getSubFolders(perform, track).ok()) return status_t::NOT_OK;
    taskinbox_round_note_folders(party, inbox != nullptr ? inbox->tag() : tag_t{0}, *perform, *track);
    return status_t::OK;
}

// Whether `party` is the responsible party of the signoff step of one of the task's
// valid signoffs; false on any failure.
bool isResponsibleForSignoffTask(EPMTask* task, tag_t party) {
    int n = 0;
    tag_t* signoffs = nullptr;
    if (!task->askValidSignoffs(&n, &signoffs).ok()) return false;
    bool answer = false;
    for (int i = 0; !answer && i < n; ++i) {
        POMObject* object = nullptr;
        auto* signoff = Tag(signoffs[i]).object(Signoff::kClassName, &object).ok() ? dynamic_cast<Signoff*>(object)
                                                                                   : nullptr;
        if (signoff == nullptr) break;
        EPMTask* step = signoff->task();
        answer = step != nullptr && step->responsiblePartyTag() == party;
    }
    SM_free(signoffs);
    return answer;
}

// A parent task is represented in a party's folders by its first started or suspended
// sub-task: the parent is for the party to perform while no sub-task is under way, and
// leaves the party's folders once that sub-task (or the task that stands for it) has
// its place there; when the sub-task lies only in other parties' folders, the parent is
// tracked.
status_t placeByActiveSubTask(EPMTask* task, TaskInbox* perform, TaskInbox* track, bool* decided) {
    *decided = false;
    Collection* children = task->subTasks();
    if (is_route(task) || children == nullptr || children->size() == 0) return status_t::OK;
    bool held = false;
    if (grantBypassPrivilegeIfNeeded(&held) != 0) return status_t::NOT_OK;
    const auto work = [&]() -> status_t {
        EPMTask* active = nullptr;
        for (int i = 0; active == nullptr && i < children->size(); ++i) {
            auto* child = static_cast<EPMTask*>(children->at(i));
            EPM_state_e state = EPM_unassigned;
            if (!child->state(&state).ok()) return status_t::NOT_OK;
            if (is_started_or_suspended(state)) active = child;
        }
        const tag_t self = task->tag();
        if (active == nullptr) {
            *decided = true;
            return insert_into(perform, self);
        }
        int inPerform = -1;
        int inTrack = -1;
        if (perform != nullptr && !position_in(perform, active->tag(), &inPerform).ok()) return status_t::NOT_OK;
        if (track != nullptr && !position_in(track, active->tag(), &inTrack).ok()) return status_t::NOT_OK;
        if (inPerform >= 0 || inTrack >= 0) {
            *decided = true;
        } else if (!placeByActiveSubTask(active, perform, track, decided).ok()) {
            return status_t::NOT_OK;
        }
        if (*decided) {
            bool removed = false;
            if (!remove_from(perform, self, &removed).ok()) return status_t::NOT_OK;
            return removed ? status_t::OK : remove_from(track, self);
        }
        // The sub-task lies only in other parties' folders, or in nobody's.
        *decided = true;
        Collection holders;
        if (!active->getReferencingInboxFolders(holders).ok()) return status_t::NOT_OK;
        bool elsewhere = false;
        for (int i = 0; !elsewhere && i < holders.size(); ++i) {
            int index = -1;
            if (!position_in(static_cast<TaskInbox*>(holders.at(i)), active->tag(), &index).ok())
                return status_t::NOT_OK;
            elsewhere = index >= 0;
        }
        if (elsewhere) {
            if (!insert_into(track, self).ok()) return status_t::NOT_OK;
            return remove_from(perform, self);
        }
        if (!insert_into(perform, self).ok()) return status_t::NOT_OK;
        return remove_from(track, self);
    };
    const status_t result = work();
    (void)revokeBypassPrivilegeIfGranted(&held);
    return result;
}

// The sub-folders that hold `task` as the store has them, corrected by the folders this
// session changed and has yet to write: those are read as they stand in memory (nothing
// stored can be newer). Only a folder about to join the answer needs its type read.
status_t correct_for_unwritten_folders(tag_t task, Collection& folders) {
    for (POMObject* object : platform::store::objects_awaiting_save()) {
        auto* folder = dynamic_cast<TaskInbox*>(object);
        if (folder == nullptr) continue;
        const bool holds = folder->position(task) >= 0;
        const bool listed = folders.includes(folder);
        if (!holds) {
            if (listed) folders.remove(folder);
            continue;
        }
        if (listed) continue;
        String typeName;
        if (!folder->askTypeName(typeName).ok()) continue;
        if (typeName == TaskInbox::kPerformType || typeName == TaskInbox::kTrackType) folders.add(folder);
    }
    return status_t::OK;
}

#if WF_RELEASE9
// The earlier release counts the tasks a user has to perform on the user's own inbox,
// once for each task that really went in.
status_t count_new_task(tag_t party) {
    POMObject* object = nullptr;
    if (!Tag(party).object(&object).ok()) return status_t::NOT_OK;
    auto* user = dynamic_cast<User*>(object);
    if (user == nullptr) return status_t::OK;
    if (UserInbox::initializeClass() != 0) return status_t::NOT_OK;
    UserInbox* inbox = nullptr;
    if (!user->userInbox(inbox, true).ok() || inbox == nullptr) return status_t::NOT_OK;
    return inbox->updateNewTasks(1);
}
#endif

}  // namespace

// ---- placement ----

#if WF_RELEASE9
status_t EPMTask::updateInboxPlacement() {
    // The earlier release always places the task again wherever it lies.
    const bool alsoExisting = true;
#else
status_t EPMTask::updateInboxPlacement(bool alsoExisting) {
#endif
    TaskInboxPlacementRound round;
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    return round.finish(capture.run([&] {
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        Collection folders;
        if (alsoExisting && !getReferencingInboxFolders(folders).ok()) return status_t::NOT_OK;
        EPM_state_e current = EPM_unassigned;
        if (!state(&current).ok()) return status_t::NOT_OK;
        if (!is_started_or_suspended(current)) {
            for (int i = 0; i < folders.size(); ++i) {
                if (!remove_from(static_cast<TaskInbox*>(folders.at(i)), tag()).ok()) return status_t::NOT_OK;
            }
            return status_t::OK;
        }
        for (int i = 0; i < folders.size(); ++i) {
            if (!updatePlacement(*static_cast<TaskInbox*>(folders.at(i))).ok()) return status_t::NOT_OK;
        }
        // A party without an inbox (a group member) is passed over.
        const tag_t responsible = responsiblePartyTag();
        if (responsible != 0) {
            TaskInbox* perform = nullptr;
            TaskInbox* track = nullptr;
            if (!folders_of(*this, responsible, &perform, &track).ok()) return status_t::NOT_OK;
            if (perform != nullptr && !updatePlacement(*perform).ok()) return status_t::NOT_OK;
        }
        if (askTaskType() == EPM_perform_signoff_task) return updateSignoffTaskPlacement();
        return status_t::OK;
    }));
}

status_t EPMTask::updatePlacement(TaskInbox& folder) {
    tag_t owner = 0;
    if (!folder.getOwner(owner).ok() || owner == 0) return status_t::NOT_OK;
    const bool responsible = responsiblePartyTag() == owner;
    const EPMTaskType kind = askTaskType();
    if (!responsible && (kind != EPM_review_task || !isResponsibleForSignoffTask(this, owner)))
        return remove_from(&folder, tag());

    TaskInbox* perform = nullptr;
    TaskInbox* track = nullptr;
    if (!folders_of(*this, owner, &perform, &track).ok()) return status_t::NOT_OK;

    // Inside a route the route task stands for its steps.
    EPMTask* parent = parentTask();
    EPMTask* grandparent = parent != nullptr ? parent->parentTask() : nullptr;
    if (is_route(parent) && (kind == EPM_review_task || kind == EPM_notify_task || kind == EPM_acknowledge_task))
        return status_t::OK;
    if (is_route(grandparent) && kind == EPM_select_signoff_task) return status_t::OK;

    if (kind == EPM_route_task) {
        bool allAssigned = false;
        if (!isRouteTaskSelectProfilesDone(&allAssigned).ok()) return status_t::NOT_OK;
        if (!allAssigned) return insert_into(perform, tag());
        bool stepWaiting = false;
        if (Collection* children = subTasks()) {
            for (int i = 0; !stepWaiting && i < children->size(); ++i)
                stepWaiting = static_cast<EPMTask*>(children->at(i))->getState() < EPM_started;
        }
        if (stepWaiting && !insert_into(perform, tag()).ok()) return status_t::NOT_OK;
        return track != nullptr ? track->removeWrapped(tag()) : status_t::OK;
    }

    bool decided = false;
    if (!placeByActiveSubTask(this, perform, track, &decided).ok()) return status_t::NOT_OK;
    if (decided) return status_t::OK;

    if (isMineToPerform(owner)) {
#if WF_RELEASE9
        int before = -1;
        if (perform != nullptr && !position_in(perform, tag(), &before).ok()) return status_t::NOT_OK;
        int position = -1;
        if (perform != nullptr && !perform->insertTaskIntoFolder(tag(), &position).ok()) return status_t::NOT_OK;
        if (before < 0 && position >= 0 && !count_new_task(owner).ok()) return status_t::NOT_OK;
#else
        if (!insert_into(perform, tag()).ok()) return status_t::NOT_OK;
#endif
        return remove_from(track, tag());
    }
    if (!insert_into(track, tag()).ok()) return status_t::NOT_OK;
    return remove_from(perform, tag());
}

bool EPMTask::isMineToPerform(unsigned int party) {
    const bool underRoute = is_route(parentTask());
    const bool mine = askTaskType() == EPM_select_signoff_task || underRoute ? !hasOtherRespParty(party)
                                                                             : isToBePerformedBy(party);
    if (!mine) return false;
    Collection* children = subTasks();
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

status_t EPMTask::updateSignoffTaskPlacement() {
    int n = 0;
    tag_t* signoffs = nullptr;
    if (!askValidSignoffs(&n, &signoffs).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < n; ++i) {
        POMObject* object = nullptr;
        auto* signoff = Tag(signoffs[i]).object(Signoff::kClassName, &object).ok() ? dynamic_cast<Signoff*>(object)
                                                                                   : nullptr;
        if (signoff == nullptr) {
            result = status_t::NOT_OK;
            break;
        }
        tag_t holder = 0;
        switch (signoff->signoffType()) {
            case SIGNOFF_group_member: {
                User* user = signoff->signoffUser();
                holder = user != nullptr ? user->tag() : 0;
                break;
            }
            case SIGNOFF_resource_pool: {
                ResourcePool* pool = signoff->resourcePool();
                holder = pool != nullptr ? pool->tag() : 0;
                break;
            }
            default:
                break;
        }
        if (holder == 0) continue;
        TaskInbox* perform = nullptr;
        TaskInbox* track = nullptr;
        if (!(result = folders_of(*this, holder, &perform, &track)).ok()) break;
        EPMTask* step = signoff->task();
        if (step == nullptr) continue;
        switch (signoff->decision()) {
            case SIGNOFF_no_decision:
                result = insert_into(perform, step->tag());
                break;
            case SIGNOFF_rejected:
                result = insert_into(track, step->tag());
                break;
            case SIGNOFF_approved: {
                if (!(result = remove_from(perform, step->tag())).ok()) break;
                // An approval stops showing once the quorum is met and the step is done.
                bool met = false;
                if (!(result = isSignoffQuorumMet(&met)).ok()) break;
                if (!met || step->getState() != EPM_completed) result = insert_into(track, step->tag());
                break;
            }
            default:
                break;
        }
    }
    SM_free(signoffs);
    return result;
}

status_t EPMTask::updateDelegatedSignoffTaskPlacement(signoff_type_e oldKind, unsigned int oldHolder,
                                                      signoff_type_e newKind, unsigned int newHolder) {
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    return capture.run([&] {
        struct Party {
            tag_t tag;
            TaskInbox* perform = nullptr;
            TaskInbox* track = nullptr;
        };
        // Each holder's inbox, made when missing.
        const auto folders = [](signoff_type_e kind, tag_t holder, Party& party) {
            POMObject* object = nullptr;
            const char* cls = kind != SIGNOFF_group_member ? ResourcePool::kClassName : User::pomClassName();
            if (kind != SIGNOFF_group_member && ResourcePool::initializeClass() != 0) return status_t::NOT_OK;
            if (!Tag(holder).object(cls, &object).ok()) return status_t::NOT_OK;
            TaskInbox* inbox = nullptr;
            status_t found = status_t::NOT_OK;
            if (auto* pool = dynamic_cast<ResourcePool*>(object))
                found = pool->taskInbox(inbox, true);
            else if (auto* user = dynamic_cast<User*>(object))
                found = user->taskInbox(inbox, true);
            if (!found.ok() || inbox == nullptr) return status_t::NOT_OK;
            return inbox->getSubFolders(&party.perform, &party.track);
        };
        Party oldParty{oldHolder};
        Party newParty{newHolder};
        if (!folders(oldKind, oldHolder, oldParty).ok() || !folders(newKind, newHolder, newParty).ok())
            return status_t::NOT_OK;

        const tag_t responsible = responsiblePartyTag();
        TagList holders;
        int n = 0;
        tag_t* signoffs = nullptr;
        if (!askValidSignoffs(&n, &signoffs).ok()) return status_t::NOT_OK;
        for (int i = 0; i < n; ++i) {
            POMObject* object = nullptr;
            auto* signoff = Tag(signoffs[i]).object(Signoff::kClassName, &object).ok()
                                ? dynamic_cast<Signoff*>(object)
                                : nullptr;
            if (signoff == nullptr) {
                SM_free(signoffs);
                return status_t::NOT_OK;
            }
            if (signoff->signoffType() == SIGNOFF_group_member) {
                if (User* user = signoff->signoffUser()) holders.add(user->tag());
            } else if (signoff->signoffType() == SIGNOFF_resource_pool) {
                if (ResourcePool* pool = signoff->resourcePool()) holders.add(pool->tag());
            }
        }
        SM_free(signoffs);

        EPMTask* parent = parentTask();
        EPMTask* grandparent = parent != nullptr ? parent->parentTask() : nullptr;
        const bool routeMode = is_route(grandparent);
        const tag_t self = tag();
        for (Party* party : {&newParty, &oldParty}) {
            if (routeMode) {
                // Inside a route the step is kept in the folders by itself, no parent
                // following it.
                if (!party->perform->removeWrapped(self).ok() || !party->track->removeWrapped(self).ok() ||
                    !party->track->removeWrapped(grandparent->tag()).ok())
                    return status_t::NOT_OK;
            }
            int position = -1;
            if (holders.contains(party->tag)) {
                if (routeMode) {
                    if (!party->perform->insertTask(self, &position).ok()) return status_t::NOT_OK;
                } else if (!insert_into(party->perform, self).ok() || !remove_from(party->track, self).ok()) {
                    return status_t::NOT_OK;
                }
            } else if (party->tag == responsible) {
                if (routeMode) {
                    if (!party->track->insertTask(self, &position).ok()) return status_t::NOT_OK;
                } else if (!insert_into(party->track, self).ok() || !remove_from(party->perform, self).ok()) {
                    return status_t::NOT_OK;
                }
            } else if (routeMode) {
                if (grandparent->responsiblePartyTag() == party->tag &&
                    !party->track->insertTask(grandparent->tag(), &position).ok())
                    return status_t::NOT_OK;
            } else {
                bool removed = false;
                if (!remove_from(party->perform, self, &removed).ok()) return status_t::NOT_OK;
                if (!removed && !remove_from(party->track, self).ok()) return status_t::NOT_OK;
            }
        }
        // The new holder has not seen the task yet.
        if (newKind == SIGNOFF_group_member) return removeViewedBy(newHolder);
        return status_t::OK;
    });
}

// ---- look-ups ----

status_t EPMTask::getReferencingInboxFolders(Collection& folders) const {
    folders.clear();
    const tag_t self = tag();
    taskinbox_round_note_holders_asked(self);
    int code = 0;
    if (folders_enquiry_unbuilt) {
        const char* const types[] = {TaskInbox::kPerformType, TaskInbox::kTrackType};
        const char* puid = "puid";
        code = POM_enquiry_create(kFoldersEnquiry);
        if (code == 0) code = POM_enquiry_set_distinct(kFoldersEnquiry, true);
        if (code == 0) code = POM_enquiry_add_select_attrs(kFoldersEnquiry, TaskInbox::kClassName, 1, &puid);
        if (code == 0) code = POM_enquiry_set_string_value(kFoldersEnquiry, "exp1", 2, types, 1);
        if (code == 0)
            code = POM_enquiry_set_attr_expr(kFoldersEnquiry, "type_expr", TaskInbox::kClassName, "object_type",
                                             POM_enquiry_in, "exp1");
        if (code == 0) code = POM_enquiry_set_tag_value(kFoldersEnquiry, "exp2", 1, &self, 1);
        if (code == 0)
            code = POM_enquiry_set_attr_expr(kFoldersEnquiry, "content_expr", TaskInbox::kClassName, "contents",
                                             POM_enquiry_equal, "exp2");
        if (code == 0)
            code = POM_enquiry_set_expr(kFoldersEnquiry, "comb_expr", "type_expr", POM_enquiry_and, "content_expr");
        if (code == 0) code = POM_enquiry_set_where_expr(kFoldersEnquiry, "comb_expr");
        if (code != 0) return status_t::NOT_OK;
        UNDO_save_bytes(&folders_enquiry_unbuilt, sizeof folders_enquiry_unbuilt);
        folders_enquiry_unbuilt = false;
    } else if (POM_enquiry_bind_value(kFoldersEnquiry, "exp2", 1, &self) != 0) {
        return status_t::NOT_OK;
    }
    if (TaskInbox::initializeClass() != 0) return status_t::NOT_OK;
    int rows = 0;
    int cols = 0;
    void*** report = nullptr;
    {
        // The folders changed in this action and not written yet are read from memory
        // below, so that a placement does not write them before every look-up.
        const platform::store::AwaitedSavesAccounted accounted;
        if (POM_enquiry_execute(kFoldersEnquiry, &rows, &cols, &report) != 0) return status_t::NOT_OK;
    }
    status_t result = status_t::OK;
    for (int r = 0; cols > 0 && r < rows; ++r) {
        POMObject* object = nullptr;
        auto* folder = Tag(*static_cast<const tag_t*>(report[r][0])).object(TaskInbox::kClassName, &object).ok()
                           ? dynamic_cast<TaskInbox*>(object)
                           : nullptr;
        if (folder == nullptr) {
            result = status_t::NOT_OK;
            break;
        }
        folders.add(folder);
    }
    SM_free(report);
    if (result.ok()) result = correct_for_unwritten_folders(self, folders);
    if (!result.ok()) folders.clear();
    return result;
}

status_t EPMTask::getTaskInbox(unsigned int party, TaskInbox** inbox) {
    EPMMethodJournal journal(kClassName, "getTaskInbox");
    journal->in(party);
    journal->call();
    *inbox = nullptr;
    status_t result = status_t::OK;
    if (party != 0) {
        EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
        result = capture.run([&] {
            if (TaskInbox::initializeClass() != 0 || ResourcePool::initializeClass() != 0) return status_t::NOT_OK;
            POMObject* object = nullptr;
            if (!Tag(party).object(&object).ok()) return status_t::NOT_OK;
            TaskInbox* found = nullptr;
            status_t made = status_t::OK;
            if (auto* user = dynamic_cast<User*>(object))
                made = user->taskInbox(found, true);
            else if (auto* pool = dynamic_cast<ResourcePool*>(object))
                made = pool->taskInbox(found, true);
            *inbox = found;
            return made;
        });
        if (!result.ok()) *inbox = nullptr;
    }
    journal->out("TaskInbox", *inbox != nullptr ? (*inbox)->tag() : tag_t{0});
    return journal.finish(result);
}

status_t EPMTask::getSubTask(const char* typeName, EPMTask** subTask) {
    EPMMethodJournal journal(kClassName, "getSubTask");
    journal->in(tag());
    journal->call();
    *subTask = nullptr;
    status_t result = status_t::OK;
    if (Collection* children = subTasks()) {
        for (int i = 0; typeName != nullptr && i < children->size(); ++i) {
            auto* child = static_cast<EPMTask*>(children->at(i));
            String childType;
            // A sub-task whose type cannot be read is passed over.
            if (child->askTypeName(childType).ok() && childType == typeName) {
                *subTask = child;
                break;
            }
        }
    } else {
        result = status_t::NOT_OK;
    }
    journal->out("subTask", *subTask != nullptr ? (*subTask)->tag() : tag_t{0});
    return journal.finish(result);
}

// ---- cutting a process out of the inboxes ----

status_t EPMTask::detachFromInboxFolders() {
    EPMMethodJournal journal("detachFromInboxFolders");
    journal->call();
    bool held = false;
    if (grantBypassPrivilegeIfNeeded(&held) != 0) return journal.finish(status_t::NOT_OK);
    status_t result = status_t::OK;
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    const status_t ran = capture.run([&] {
        if (holders_enquiry.handle == 0) {
            int cls = 0;
            int contents = 0;
            int made = 0;
            if (POM_class_id_of_class(TaskInbox::kClassName, &cls) != 0 ||
                POM_attr_id_of_attr("contents", TaskInbox::kClassName, &contents) != 0 ||
                POM_create_enquiry_on_tags(cls, contents, POM_contains, 0, 1, &holders_enquiry.task, &made) != 0)
                return status_t::NOT_OK;
            UNDO_save_bytes(&holders_enquiry.handle, sizeof holders_enquiry.handle);
            holders_enquiry.handle = made;
        }
        if (TaskInbox::initializeClass() != 0) return status_t::NOT_OK;
        holders_enquiry.task = tag();
        int n = 0;
        tag_t* inboxes = nullptr;
        if (const int code = POM_execute_enquiry(holders_enquiry.handle, &n, &inboxes)) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
            return status_t::NOT_OK;
        }
        std::vector<TaskInbox*> holding;
        for (int i = 0; i < n; ++i) {
            POMObject* object = nullptr;
            auto* inbox = Tag(inboxes[i]).object(TaskInbox::kClassName, &object).ok()
                              ? dynamic_cast<TaskInbox*>(object)
                              : nullptr;
            if (inbox == nullptr) result = status_t::NOT_OK;
            else holding.push_back(inbox);
        }
        SM_free(inboxes);
        // The inboxes this action put the task into hold it in memory only until the commit.
        for (POMObject* object : platform::store::objects_awaiting_save()) {
            auto* inbox = dynamic_cast<TaskInbox*>(object);
            if (inbox != nullptr && inbox->position(tag()) >= 0 &&
                std::find(holding.begin(), holding.end(), inbox) == holding.end())
                holding.push_back(inbox);
        }
        // Every inbox is handled; the first failure is the answer. Each removal is merged
        // into the inbox at the commit: no inbox is locked for it.
        for (TaskInbox* inbox : holding) {
#if !WF_RELEASE9
            (void)TaskInbox::turnMonitorOn();
#endif
            const status_t step = inbox->removeWrapped(tag());
#if !WF_RELEASE9
            (void)TaskInbox::turnMonitorOff();
#endif
            if (result.ok()) result = step;
        }
        return result;
    });
    if (result.ok()) result = ran;
    if (revokeBypassPrivilegeIfGranted(&held) != 0 && result.ok()) result = status_t::NOT_OK;
    return journal.finish(result);
}
