// The task inboxes of users and resource pools: the class, its sub-folders made on
// demand, the folder operations that placement drives, the new-task counts and the
// monitor bracket of an outermost action.

#include "epm/include/taskinbox.h"

#include <map>
#include <string>

#include "epm/code/epm_method_journal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmtask.h"
#include "epm/include/resourcepool.h"
#include "epm/include/userinbox.h"
#include "platform/codes.h"
#include "platform/libadmin/group.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/type.h"

namespace {

constexpr const char* kPerformName = "Tasks to Perform";
constexpr const char* kTrackName = "Tasks to Track";
// A main inbox's stored name holds at most this many characters.
constexpr std::size_t kInboxNameMax = 31;
constexpr const char* kInboxSuffix = " Inbox";

// The object of a tag as its own class; null (the load's code stored) when it cannot be
// loaded.
POMObject* any_object(tag_t tag) {
    POMObject* object = nullptr;
    return Tag(tag).object(&object).ok() ? object : nullptr;
}

// The main inbox of a party, made when missing: a user's through the suite's user class,
// a pool's through the pool. OK and null for any other party.
status_t main_inbox_of(POMObject* party, TaskInbox** inbox) {
    *inbox = nullptr;
    if (auto* user = dynamic_cast<User*>(party)) {
        TaskInbox* found = nullptr;
        const status_t result = user->taskInbox(found, true);
        *inbox = found;
        return result;
    }
    if (auto* pool = dynamic_cast<ResourcePool*>(party)) {
        TaskInbox* found = nullptr;
        const status_t result = pool->taskInbox(found, true);
        *inbox = found;
        return result;
    }
    return status_t::OK;
}

#if !WF_RELEASE9
// The inboxes whose new-task count changed while monitoring, each with its count before
// the first change, and whether monitoring is on. Made at first use: no static of
// another unit depends on it.
struct Monitor {
    bool on = false;
    std::map<tag_t, int> countBefore;
};

Monitor& monitor() {
    static Monitor state;
    return state;
}
#endif

}  // namespace

// ---- class and creation ----

int TaskInbox::initializeClass() {
    if (const int code = Pattern::initializeClass()) return code;
    UserInbox::registerFactories();
    return 0;
}

status_t TaskInbox::createInstance(tag_t owner, tag_t type, TaskInbox** inbox) {
    *inbox = nullptr;
    if (initializeClass() != 0) return status_t::NOT_OK;
    POMObject* party = owner != 0 ? any_object(owner) : nullptr;
    if (owner != 0 && party == nullptr) return status_t::NOT_OK;
    if (dynamic_cast<User*>(party) == nullptr && dynamic_cast<ResourcePool*>(party) == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        return status_t::NOT_OK;
    }
    return createWith(inbox, [&](TaskInbox& made) { return made.initialize(owner, type); });
}

status_t TaskInbox::initialize(tag_t owner, tag_t type) {
    status_t result = Folder::initialize(kMainType, "");
#if !WF_RELEASE9
    if (result.ok()) result = new_tasks_count_.setNull();
#endif
    if (result.ok()) result = owner_.assign(owner);
    // A user's inbox belongs to the user; a pool's to whoever made it.
    POMObject* party = result.ok() ? any_object(owner) : nullptr;
    if (result.ok() && dynamic_cast<User*>(party) != nullptr) result = setOwner(owner);
    if (result.ok()) {
        if (type == 0 && !ZelkType::findType(kMainType, kClassName, &type).ok()) result = status_t::NOT_OK;
    }
    if (result.ok()) result = setType(type);
    if (result.ok()) result = nameAfterOwner();
    return result;
}

status_t TaskInbox::nameAfterOwner() {
    String typeName;
    if (!askTypeName(typeName).ok()) return status_t::NOT_OK;
    if (typeName == kPerformType) return setName(kPerformName);
    if (typeName == kTrackType) return setName(kTrackName);
    tag_t owner = 0;
    if (!getOwner(owner).ok()) return status_t::NOT_OK;
    std::string prefix;
    POMObject* party = any_object(owner);
    if (auto* user = dynamic_cast<User*>(party)) {
        String nameAndId;
        if (!user->nameAndId(nameAndId).ok()) return status_t::NOT_OK;
        prefix = nameAndId.c_str();
    } else if (auto* pool = dynamic_cast<ResourcePool*>(party)) {
        Group* group = nullptr;
        Role* role = nullptr;
        if (!pool->group(group).ok()) return status_t::NOT_OK;
        if (!pool->role(role).ok()) return status_t::NOT_OK;
        prefix = std::string(group != nullptr ? group->name() : "*") + "/" + (role != nullptr ? role->name() : "*");
    }
    // The suffix only while the whole name fits; a long prefix is cut instead.
    std::string name = prefix;
    if (prefix.size() + std::char_traits<char>::length(kInboxSuffix) + 1 < kInboxNameMax + 1)
        name += kInboxSuffix;
    else if (prefix.size() > kInboxNameMax)
        name.resize(kInboxNameMax);
    return name.empty() ? status_t::OK : setName(name.c_str());
}

status_t TaskInbox::forUser(User* user, tag_t stored, TaskInbox** inbox, tag_t* tag) {
    *inbox = nullptr;
    *tag = 0;
    if (initializeClass() != 0) return status_t::NOT_OK;
    if (stored != 0) {
        POMObject* object = nullptr;
        if (!Tag(stored).object(kClassName, &object).ok()) return status_t::NOT_OK;
        *inbox = dynamic_cast<TaskInbox*>(object);
        if (*inbox == nullptr) {
            // Made by another factory: the class was used before it was set up.
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
            return status_t::NOT_OK;
        }
        *tag = stored;
        return status_t::OK;
    }
    TaskInbox* made = nullptr;
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    const status_t result = capture.run([&] {
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        status_t step = createInstance(user->tag(), 0, &made);
        TaskInbox* perform = nullptr;
        TaskInbox* track = nullptr;
        if (step.ok()) step = made->getTaskInboxSubFolders(&perform, &track);
        if (step.ok()) step = made->save();
        if (step.ok()) step = made->unlock();
        if (!step.ok() && made != nullptr && made->isNew()) {
            EPM__discard_new_object(made);
            made = nullptr;
        }
        return step;
    });
    if (!result.ok()) return result;
    *inbox = made;
    *tag = made->tag();
    return status_t::OK;
}

// ---- owner, viewer, contents ----

status_t TaskInbox::getOwner(tag_t& owner) const {
    tag_t value = 0;
    if (!owner_.getValue(&value).ok()) return status_t::NOT_OK;
    owner = value;
    return status_t::OK;
}

#if !WF_RELEASE9
status_t TaskInbox::getViewerTag(tag_t* user) const {
    *user = 0;
    tag_t owner = 0;
    if (!getOwner(owner).ok()) return status_t::NOT_OK;
    POMObject* party = any_object(owner);
    if (party == nullptr) return status_t::NOT_OK;
    if (dynamic_cast<User*>(party) != nullptr)
        *user = owner;
    else if (dynamic_cast<ResourcePool*>(party) != nullptr)
        *user = loginUser::currentUserTag();
    return status_t::OK;
}
#endif

bool TaskInbox::isSubFolder() const {
    String typeName;
    if (!askTypeName(typeName).ok()) return false;
    return typeName == kPerformType || typeName == kTrackType;
}

status_t TaskInbox::inboxContents(TagList& contents) {
    EPMMethodJournal journal(kClassName, "inboxContents");
    journal->in(tag());
    journal->call();
    contents.clear();
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    const status_t result = capture.run([&] {
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        // What other sessions changed is seen; a folder this session holds is read as
        // it stands. A failed refresh does not keep the folder from being read.
        if (!isLocked()) (void)refresh(0);
        return visibleContents(contents);
    });
    journal->out("inboxContents", contents.size());
    return journal.finish(result);
}

status_t TaskInbox::inboxIndex(tag_t object, int* index) {
    *index = -1;
    // One read of the folder, whatever it holds; an object that is not there is no error.
    if (!isLocked() && !refresh(0).ok()) return status_t::NOT_OK;
    const int depth = EPM__error_depth();
    *index = Folder::index(object);
    if (*index < 0 && EPM__error_depth() > depth && ERROR_store_ask_last_ifail() == platform::codes::kNotInFolder)
        ERROR_store_forget_last_error(platform::codes::kNotInFolder);
    return status_t::OK;
}

// ---- sub-folders ----

status_t TaskInbox::getTasksToPerformFolder(TaskInbox** folder) {
    EPMMethodJournal journal(kClassName, "getTasksToPerformFolder");
    journal->in(tag());
    journal->call();
    TaskInbox* track = nullptr;
    return journal.finish(getTaskInboxSubFolders(folder, &track));
}

status_t TaskInbox::getTasksToTrackFolder(TaskInbox** folder) {
    EPMMethodJournal journal(kClassName, "getTasksToTrackFolder");
    journal->in(tag());
    journal->call();
    TaskInbox* perform = nullptr;
    return journal.finish(getTaskInboxSubFolders(&perform, folder));
}

status_t TaskInbox::getTaskInboxSubFolders(TaskInbox** perform, TaskInbox** track) {
    *perform = nullptr;
    *track = nullptr;
    if (!subFolder(kPerformType, perform).ok()) return status_t::NOT_OK;
    return subFolder(kTrackType, track);
}

status_t TaskInbox::subFolder(const char* typeName, TaskInbox** folder) {
    *folder = nullptr;
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    const status_t result = capture.run([&] {
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        TagList contents;
        if (!inboxContents(contents).ok()) return status_t::NOT_OK;
        // An object that cannot be read ends the search as if nothing had been found.
        TaskInbox* found = nullptr;
        const int depth = EPM__error_depth();
        for (const tag_t content : contents.tags()) {
            POMObject* object = any_object(content);
            if (object == nullptr) break;
            auto* inbox = dynamic_cast<TaskInbox*>(object);
            if (inbox == nullptr) continue;
            String contentType;
            if (!inbox->askTypeName(contentType).ok()) break;
            if (contentType == typeName) {
                found = inbox;
                break;
            }
        }
        while (EPM__error_depth() > depth) ERROR_store_forget_last_error();
        if (isSubFolder()) {
            ERROR_note(__FILE__, __LINE__, "Aborted attempt to place a subFolder into Task subFolder (%u)\n", tag());
            *folder = found;
            return status_t::OK;
        }
        if (found != nullptr) {
            *folder = found;
            return status_t::OK;
        }
        tag_t type = 0;
        tag_t owner = 0;
        if (!ZelkType::findType(typeName, kClassName, &type).ok() || !getOwner(owner).ok()) return status_t::NOT_OK;
        TaskInbox* made = nullptr;
        status_t step = createInstance(owner, type, &made);
        if (step.ok()) step = made->save();
        if (step.ok()) step = made->unlock();
        if (!step.ok()) {
            if (made != nullptr && made->isNew()) EPM__discard_new_object(made);
            return status_t::NOT_OK;
        }
        if (insertWrapped(made) < 0) return status_t::NOT_OK;
        *folder = made;
        return status_t::OK;
    });
    if (!result.ok()) *folder = nullptr;
    return result;
}

// ---- folder changes ----

template <class Change>
status_t TaskInbox::changeFolder(Change&& change) {
    const bool tookLock = !isLocked();
    if (tookLock && !lock(0).ok()) return status_t::NOT_OK;
    status_t result = change();
    if (result.ok()) result = save();
    if (tookLock) {
        if (result.ok())
            result = unlock();
        else
            EPM__release_after_failed_change(*this);
    }
    return result;
}

int TaskInbox::insertWrapped(tag_t task) {
    EPMMethodJournal journal(kClassName, "insertWrapped(tag_t aTag)");
    journal->in(tag());
    journal->in(task);
    journal->call();
    int position = -1;
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    const status_t result = capture.run([&] {
        EPMTask* loaded = EPMTask::loadTask(task);
        if (loaded == nullptr) return status_t::NOT_OK;
        EPM_state_e state = EPM_unassigned;
        if (!loaded->state(&state).ok()) return status_t::NOT_OK;
        if (state != EPM_started && state != EPM_suspended) return status_t::OK;
        int present = -1;
        if (!inboxIndex(task, &present).ok()) return status_t::NOT_OK;
        if (present >= 0) {
            position = present;
            return status_t::OK;
        }
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        int at = -1;
        const status_t inserted = changeFolder([&] {
            at = insert(task, 0, kFront);
            return at >= 0 ? status_t::OK : status_t::NOT_OK;
        });
        // A failed save leaves the task out of the stored folder.
        if (!inserted.ok()) return inserted;
        position = at;
#if WF_RELEASE9
        return status_t::OK;
#else
        // Failures from here on leave the task in place; they stay on the stack.
        tag_t viewer = 0;
        if (!getViewerTag(&viewer).ok()) return status_t::NOT_OK;
        if (viewer != 0 && !loaded->isViewedByMe(viewer)) return updateNewTasks(1);
        return status_t::OK;
#endif
    });
    journal->out("index", position);
    (void)journal.finish(result);
    return position;
}

int TaskInbox::insertWrapped(WorkspaceObject* object) {
    EPMMethodJournal journal(kClassName, "insertWrapped(WorkspaceObject* aWorkspaceObject)");
    journal->in(tag());
    journal->in(object != nullptr ? object->tag() : tag_t{0});
    if (object != nullptr) journal->in(object->name());
    journal->call();
    int position = -1;
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    const status_t result = capture.run([&] {
        TagList contents;
        if (!inboxContents(contents).ok()) return status_t::NOT_OK;
        if (object == nullptr || contents.contains(object->tag())) return status_t::OK;
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        int at = -1;
        const status_t inserted = changeFolder([&] {
            at = insert(object, 0, kEnd);
            return at >= 0 ? status_t::OK : status_t::NOT_OK;
        });
        if (!inserted.ok()) return inserted;
        position = at;
#if WF_RELEASE9
        return status_t::OK;
#else
        auto* task = dynamic_cast<EPMTask*>(object);
        if (task == nullptr) return status_t::OK;
        tag_t viewer = 0;
        if (!getViewerTag(&viewer).ok()) return status_t::NOT_OK;
        if (viewer != 0 && !task->isViewedByMe(viewer)) return updateNewTasks(1);
        return status_t::OK;
#endif
    });
    journal->out("index", position);
    (void)journal.finish(result);
    return position;
}

status_t TaskInbox::removeObject(tag_t object) {
    return changeFolder([&] {
        // The folder's own complaints about the removal are no news to the caller; the
        // outcome is.
        int mark = 0;
        (void)ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__);
        const status_t removed = remove(object);
        ERROR_store_clear();
        ERROR_store_clear_protect_mark(mark);
        return removed;
    });
}

status_t TaskInbox::countRemoved(tag_t task) {
#if WF_RELEASE9
    (void)task;
    return status_t::OK;
#else
    EPMTask* loaded = EPMTask::loadTask(task);
    if (loaded == nullptr) return status_t::NOT_OK;
    tag_t viewer = 0;
    if (!getViewerTag(&viewer).ok()) return status_t::NOT_OK;
    // The count follows as well as it can; the removal stands either way.
    if (viewer != 0 && !loaded->isViewedByMe(viewer)) (void)updateNewTasks(-1);
    return status_t::OK;
#endif
}

status_t TaskInbox::removeWrapped(tag_t object) {
    EPMMethodJournal journal(kClassName, "removeWrapped(tag_t aTag)");
    journal->in(tag());
    journal->in(object);
    journal->call();
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    const status_t result = capture.run([&] {
        int present = -1;
        if (!inboxIndex(object, &present).ok()) return status_t::NOT_OK;
        if (present < 0) return status_t::OK;
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        if (!removeObject(object).ok()) return status_t::NOT_OK;
        return countRemoved(object);
    });
    return journal.finish(result);
}

status_t TaskInbox::removeWrapped(WorkspaceObject* object) {
    EPMMethodJournal journal(kClassName, "removeWrapped(WorkspaceObject*)");
    journal->in(tag());
    journal->in(object != nullptr ? object->tag() : tag_t{0});
    if (object != nullptr) journal->in(object->name());
    journal->call();
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    const status_t result = capture.run([&] {
        TagList contents;
        if (!inboxContents(contents).ok()) return status_t::NOT_OK;
        if (object == nullptr || !contents.contains(object->tag())) return status_t::OK;
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        if (!removeObject(object->tag()).ok()) return status_t::NOT_OK;
        return object->areYouA(EPMTask::kClassName) ? countRemoved(object->tag()) : status_t::OK;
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
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    const status_t result = capture.run([&] {
        *position = insertWrapped(task);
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
            POMObject* party = any_object(owner);
            TaskInbox* inbox = nullptr;
            if (party == nullptr || !main_inbox_of(party, &inbox).ok() || inbox == nullptr) return status_t::NOT_OK;
            TaskInbox* perform = nullptr;
            TaskInbox* track = nullptr;
            if (!inbox->getTaskInboxSubFolders(&perform, &track).ok() || perform == nullptr || track == nullptr)
                return status_t::NOT_OK;
            for (EPMTask* leaving : {grandparent->parentTask(), grandparent}) {
                if (leaving == nullptr) continue;
                if (!perform->removeWrapped(leaving->tag()).ok() || !track->removeWrapped(leaving->tag()).ok())
                    return status_t::NOT_OK;
            }
            return status_t::OK;
        }
#if WF_RELEASE9
        return parent->updateInboxPlacement();
#else
        return parent->updateInboxPlacement(true);
#endif
    });
    journal->out("position", *position);
    return journal.finish(result);
}

status_t TaskInbox::removeTaskFromFolder(tag_t task, bool* removed) {
    *removed = false;
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    return capture.run([&] {
        int present = -1;
        if (!inboxIndex(task, &present).ok()) return status_t::NOT_OK;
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
#if WF_RELEASE9
        const status_t replaced = placed->updateInboxPlacement();
#else
        const status_t replaced = placed->updateInboxPlacement(true);
#endif
        return result.ok() ? replaced : result;
    });
}

#if !WF_RELEASE9
status_t TaskInbox::moveDependentTasks(EPMTask* task) {
    if (task == nullptr) return status_t::OK;
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    return capture.run([&] {
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        const tag_t moved = task->tag();
        // Into the tasks-to-track folder of the inbox that `perform` belongs to, when the
        // task left `perform`.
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
            tag_t owner = 0;
            if (!folder->getOwner(owner).ok()) return status_t::NOT_OK;
            POMObject* party = any_object(owner);
            TaskInbox* inbox = nullptr;
            if (party == nullptr || !main_inbox_of(party, &inbox).ok() || inbox == nullptr) return status_t::NOT_OK;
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

// ---- new-task counts ----

status_t TaskInbox::getNewTasks(int* count) const {
    *count = 0;
    int value = 0;
    bool unset = true;
    if (!new_tasks_count_.getValue(&value, &unset).ok()) return status_t::NOT_OK;
    if (!unset) *count = value;
    return status_t::OK;
}

status_t TaskInbox::setNewTasks(int count) {
    if (count < 0) return status_t::OK;
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    return capture.run([&] {
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        // The monitor misses this change at worst; the count itself goes on.
        (void)adjustMonitorCount();
        const bool tookLock = !isLocked();
        if (tookLock && !lock(0).ok()) return status_t::NOT_OK;
        status_t result = new_tasks_count_.assign(count);
        if (result.ok() && !isNew()) result = save();
        if (tookLock) {
            if (result.ok())
                result = unlock();
            else
                EPM__release_after_failed_change(*this);
        }
        return result;
    });
}

status_t TaskInbox::updateNewTasks(int delta) {
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    return capture.run([&] {
        if (!capture.grantBypass().ok()) return status_t::NOT_OK;
        tag_t owner = 0;
        if (!getOwner(owner).ok()) return status_t::NOT_OK;
        // Every change lands on the owning user's main inbox; a pool keeps no count.
        int mark = 0;
        (void)ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__);
        auto* user = dynamic_cast<User*>(any_object(owner));
        if (user == nullptr) ERROR_store_clear();
        ERROR_store_clear_protect_mark(mark);
        if (user == nullptr) return status_t::OK;
        TaskInbox* main = nullptr;
        if (!user->taskInbox(main, true).ok() || main == nullptr) return status_t::NOT_OK;
        int count = 0;
        if (!main->getNewTasks(&count).ok()) return status_t::NOT_OK;
        return main->setNewTasks(count + delta);
    });
}

status_t TaskInbox::adjustMonitorCount() {
    Monitor& m = monitor();
    if (!m.on) return status_t::OK;
    String typeName;
    if (!askTypeName(typeName).ok()) return status_t::NOT_OK;
    if (!(typeName == kMainType)) return status_t::OK;
    tag_t owner = 0;
    if (!getOwner(owner).ok()) return status_t::NOT_OK;
    POMObject* party = any_object(owner);
    if (party == nullptr) return status_t::NOT_OK;
    if (dynamic_cast<User*>(party) == nullptr) return status_t::OK;
    // The count before the first change of the action; later changes keep it.
    if (m.countBefore.count(tag()) != 0) return status_t::OK;
    int count = 0;
    if (!getNewTasks(&count).ok()) return status_t::NOT_OK;
    m.countBefore[tag()] = count;
    return status_t::OK;
}

// ---- the monitor ----

status_t TaskInbox::turnMonitorOn() {
    Monitor& m = monitor();
    m.countBefore.clear();
    const int depth = EPM__error_depth();
    const char* guid = Preferences::valueOf("ZELK_external_local_app_guid", 0);
    // A site without remote inboxes does not set the preference; that is no error.
    if (guid == nullptr && EPM__error_depth() > depth) {
        const int code = ERROR_store_ask_last_ifail();
        if (code == platform::codes::kPrefNotDefined || code == platform::codes::kPrefNoValueAtIndex)
            ERROR_store_forget_last_error(code);
    }
    m.on = guid != nullptr && *guid != '\0';
    return status_t::OK;
}

status_t TaskInbox::turnMonitorOff() {
    Monitor& m = monitor();
    if (!m.on) return status_t::OK;
    m.on = false;
    // PLACEHOLDER(taskinbox): the counts recorded here are pushed to the users' remote
    // inboxes ("unviewed_task_count") with the remote inboxes; until then the table is
    // only emptied.
    m.countBefore.clear();
    return status_t::OK;
}
#endif
