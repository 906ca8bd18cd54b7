#pragma once
// TaskInbox: the task folders of one party, a user or a resource pool. Every party has
// one main inbox (business type "TaskInbox") holding two sub-folders, themselves task
// inboxes: "TasksToPerform", the tasks the party has to act on, and "TasksToTrack", the
// tasks it follows. The process side decides where a task belongs and asks the folders
// here to take it in or let it go; the folders change under the bypass privilege with
// lock, save and unlock, keep the owning user's count of unviewed tasks (later release)
// and re-place the task's parent, so that one change ripples up the task tree.
//
// Built so far: the class, the owner and viewer, the sub-folders made on demand, the
// folder operations of placement, the new-task count and the monitor bracket of an
// outermost action. Display strings, destruction, the runtime properties and the
// recount from a party's assignments come with the inbox subsystem.

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libzelk/folder.h"

class EPMTask;
class User;

class TaskInbox : public EPMPersistentClass<TaskInbox, Folder> {
    using Pattern = EPMPersistentClass<TaskInbox, Folder>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "TaskInbox";
    static constexpr const char* kSourceUnit = "taskinbox";
    // The business types of a main inbox and its two sub-folders.
    static constexpr const char* kMainType = "TaskInbox";
    static constexpr const char* kPerformType = "TasksToPerform";
    static constexpr const char* kTrackType = "TasksToTrack";

    // Registers the factory and restores the stored definition (0, or 26003 when
    // "TaskInbox" is not declared), then lets the suite's users hand out their task
    // inboxes through this class.
    [[nodiscard]] static int initializeClass();

    // A new inbox of `owner` (a user or a resource pool) with the business type of
    // `type` (0: "TaskInbox"), named after its owner; not yet saved. 33072 for an owner
    // that is neither; `inbox` is null on failure and nothing of it remains.
    [[nodiscard]] static status_t createInstance(tag_t owner, tag_t type, TaskInbox** inbox);

    // The user's inbox for the suite's user class: the stored one, or a new one with its
    // two sub-folders, saved and released, whose tag the user then keeps.
    [[nodiscard]] static status_t forUser(User* user, tag_t stored, TaskInbox** inbox, tag_t* tag);

    // The owning party; `owner` is left alone when it cannot be read.
    [[nodiscard]] status_t getOwner(tag_t& owner) const;
    // The sub-folders, both made when either is missing (under the bypass privilege).
    // Asked of a sub-folder, nothing is made: a note goes to the system log. Journalled.
    [[nodiscard]] status_t getTasksToPerformFolder(TaskInbox** folder);
    [[nodiscard]] status_t getTasksToTrackFolder(TaskInbox** folder);
    // The folder's contents that still exist, read again from the store unless this
    // session holds the folder locked. Journalled.
    [[nodiscard]] status_t inboxContents(TagList& contents);
    // The position of `object` in the folder, read again from the store unless this
    // session holds the folder locked; -1 when it is not there, which is no error.
    [[nodiscard]] status_t inboxIndex(tag_t object, int* index);
#if !WF_RELEASE9
    // The user whose viewing decides whether a task is new for this folder: the owning
    // user, or the login user for a pool's folder; 0 for any other owner.
    [[nodiscard]] status_t getViewerTag(tag_t* user) const;
#endif

    // ---- placement ----

    // Puts a started or suspended task into the folder and re-places its parent (a
    // perform-signoff step of a route instead takes the route task and the route's
    // parent out of the owner's folders). `position` is the task's position, -1 when it
    // is not in the folder. Journalled.
    [[nodiscard]] status_t insertTaskIntoFolder(tag_t task, int* position);
    // Takes the task out when it is there and re-places its parent (the grandparent for
    // a pending parent). `removed` tells whether it was there and went.
    [[nodiscard]] status_t removeTaskFromFolder(tag_t task, bool* removed);
    // The folder alone: a started or suspended task goes in (its present position when
    // it is there already; -1 when it is no task, in another state, or could not go in).
    // A task the folder's viewer has not viewed counts as new. Journalled.
    int insertWrapped(tag_t task);
    // Any object not yet in the folder goes in at the end (-1 when it was there or could
    // not go in). Journalled.
    int insertWrapped(WorkspaceObject* object);
    // The folder alone: the object leaves it when it is there. Journalled.
    [[nodiscard]] status_t removeWrapped(tag_t object);
    [[nodiscard]] status_t removeWrapped(WorkspaceObject* object);

#if !WF_RELEASE9
    // Moves a task held back by an interprocess dependency out of every tasks-to-perform
    // folder that holds it, and out of its responsible party's, into the owner's
    // tasks-to-track folder.
    static status_t moveDependentTasks(EPMTask* task);

    // ---- new-task counts ----

    [[nodiscard]] status_t getNewTasks(int* count) const;
    // Stores the count in this inbox; a negative count changes nothing.
    [[nodiscard]] status_t setNewTasks(int count);
    // Adds `delta` to the count of the owning user's main inbox (a pool's folder keeps
    // none), under the bypass privilege. A total below 0 changes nothing.
    [[nodiscard]] status_t updateNewTasks(int delta);

    // Starts monitoring the inboxes whose new-task counts change, with an empty table,
    // when the site works with remote inboxes (the preference
    // "ZELK_external_local_app_guid" has a value). Always OK.
    static status_t turnMonitorOn();
    // Ends monitoring and empties the table.
    static status_t turnMonitorOff();
#endif

protected:
    TaskInbox() { (void)bindPomDefinition(); }

private:
    [[nodiscard]] status_t initialize(tag_t owner, tag_t type);
    // The stored name of a new inbox: the sub-folders' fixed names, a main inbox named
    // after its owner.
    [[nodiscard]] status_t nameAfterOwner();
    bool isSubFolder() const;
    // The sub-folder of that business type, found or made.
    [[nodiscard]] status_t subFolder(const char* typeName, TaskInbox** folder);
    [[nodiscard]] status_t getTaskInboxSubFolders(TaskInbox** perform, TaskInbox** track);
    // Changes the folder under the lock pattern: locked unless held, changed, saved,
    // released when locked here.
    template <class Change>
    [[nodiscard]] status_t changeFolder(Change&& change);
    [[nodiscard]] status_t removeObject(tag_t object);
    // After a task left the folder: one unviewed task less.
    [[nodiscard]] status_t countRemoved(tag_t task);
#if !WF_RELEASE9
    // Records this inbox for the monitor before its count changes.
    [[nodiscard]] status_t adjustMonitorCount();
#endif

    POMTag owner_;
#if !WF_RELEASE9
    POMInteger new_tasks_count_;
#endif

    static constexpr EPMAttributeBinding<TaskInbox> kAttributes[] = {
        {"owner", &EPM_holder<&TaskInbox::owner_>},
#if !WF_RELEASE9
        {"new_tasks_count", &EPM_holder<&TaskInbox::new_tasks_count_>},
#endif
    };
};
