#pragma once
// TaskInbox: the task folders of one party, a user or a resource pool. Every party has
// one main inbox (business type "TaskInbox") holding two sub-folders, themselves task
// inboxes: "TasksToPerform", the tasks the party has to act on, and "TasksToTrack", the
// tasks it follows. The sub-folders are made the first time anybody asks for either of
// them and are filled at once with the party's tasks of their kind, so that a late-made
// folder misses nothing assigned before it existed.
//
// The process side decides where a task belongs and asks the folders here to take it in
// or let it go; the folders change under the bypass privilege, each entry merged into the
// folder as stored when the action commits (no lock: another login places its tasks in
// the same folder meanwhile), keep the owning user's count of unviewed tasks (later
// release) the same way and re-place the task's parent, so that one change ripples up
// the task tree.
//
// The count lives on the user's main inbox whichever folder it starts from; a pool's
// inboxes and every sub-folder keep none. While an action runs, a monitor notes each
// user inbox whose count changes and, when the outermost action ends, tells the user's
// remote inboxes the new count once (sites that work with other sites only).

#include <cstdarg>

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libattrdesc/proputils.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libzelk/folder.h"

class EPMTask;
class User;

// The kind of an inbox's owner, decided while the inbox is created. Plain integers in the
// interfaces.
typedef enum taskinbox_type_e {
    TASKINBOX_user = 0,                   // a user
    TASKINBOX_pool_group = 1,             // a resource pool with a group and no role
    TASKINBOX_pool_role = 2,              // a resource pool with a role and no group
    TASKINBOX_pool_group_and_role = 3,    // a resource pool with both
    TASKINBOX_pool_neither = 4,           // a resource pool with neither
    TASKINBOX_type_unknown = 9999         // not known: any inbox loaded from the store
} taskinbox_type_e;

class TaskInbox : public EPMPersistentClass<TaskInbox, Folder> {
    using Pattern = EPMPersistentClass<TaskInbox, Folder>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "TaskInbox";
    static constexpr const char* kSourceUnit = "taskinbox";
    static constexpr const char* kInitPropsLabel = "TaskInbox::TaskInbox__initProps";
    // The business types of a main inbox and its two sub-folders.
    static constexpr const char* kMainType = "TaskInbox";
    static constexpr const char* kPerformType = "TasksToPerform";
    static constexpr const char* kTrackType = "TasksToTrack";

    // Registers the factory, the stored definition and the runtime properties ("contents",
    // and in the later release "new_tasks_count" and "new_tasks_flag"): 0, or 26003 when
    // "TaskInbox" is not declared. Then lets the suite's users hand out their task
    // inboxes through this class.
    [[nodiscard]] static int initializeClass();

    // A new inbox of `owner` (a user or a resource pool) with the business type of
    // `type` (0: "TaskInbox"), named after its owner; locked and not yet saved (the
    // creator saves it). 33072 for no owner or one that is neither; `inbox` is null on
    // failure and nothing of it remains.
    [[nodiscard]] static status_t createInstance(tag_t owner, tag_t type, TaskInbox** inbox);

    // The user's inbox for the suite's user class: the stored one, or a new main inbox,
    // saved and released, whose tag the user then keeps.
    [[nodiscard]] static status_t forUser(User* user, tag_t stored, TaskInbox** inbox, tag_t* tag);

    // The kind of owner decided at creation; 9999 for an inbox loaded from the store.
    taskinbox_type_e kind() const { return kind_; }

    // The owning party; `owner` is left alone when it cannot be read.
    [[nodiscard]] status_t getOwner(tag_t& owner) const;
    // The sub-folders, both made (and filled with the owner's tasks) when either is
    // missing, under the bypass privilege. Asked of a sub-folder, nothing is made: a note
    // goes to the system log and the answer is OK. Journalled.
    [[nodiscard]] status_t getTasksToPerformFolder(TaskInbox** folder);
    [[nodiscard]] status_t getTasksToTrackFolder(TaskInbox** folder);
    // Both sub-folders in one call, as the two above give them. Journalled.
    [[nodiscard]] status_t getSubFolders(TaskInbox** perform, TaskInbox** track);
    // The folder's contents that still exist, read again from the store unless this
    // session holds the folder locked or the running placement read it already (one
    // transaction: nobody else's commit comes between). Journalled.
    [[nodiscard]] status_t inboxContents(TagList& contents);
#if !WF_RELEASE9
    // The position of `object` in the folder after one synchronising refresh; -1 when it
    // is not there, which is no error (nothing is left on the error stack).
    [[nodiscard]] status_t inboxIndex(tag_t object, int* index);
    // Reads the folder again from the store unless this session holds it locked or the
    // running placement read it already.
    [[nodiscard]] status_t syncRefresh();
    // The user whose viewing decides whether a task is new for this folder: the owning
    // user, or the login user for a pool's folder; 0 for any other owner.
    [[nodiscard]] status_t getViewerTag(tag_t* user) const;
#endif

    // The display string, a new SM text the caller frees: the sub-folders' and the
    // owner's texts ("<name (id)> <tasks_inbox text>", "grp/role <tasks_inbox text>"),
    // the stored name when the owner cannot be had. The earlier release shows fixed
    // English texts.
    virtual char* objectString() const;

    // The business type by tag (0: "TaskInbox") or by name, locked, saved and released
    // unless the caller holds the lock.
    [[nodiscard]] status_t setType(tag_t type) override;
    [[nodiscard]] status_t setType(const char* typeName) override;

    // Only a system administrator, the owning user, or for a pool's inbox a group
    // administrator of the pool's group or a member matching the pool may destroy an
    // inbox (33014 otherwise, nothing changed). A main inbox takes its two sub-folders
    // with it; all or nothing. Journalled.
    [[nodiscard]] status_t destroy() override;

    // For callers outside the engine: takes the bypass privilege (unless held) when the
    // login user is not the owner, `granted` telling whether it did; revokeBypass gives it
    // back whatever the flag said.
    [[nodiscard]] status_t grantBypassIfRequired(bool* granted) const;
    [[nodiscard]] status_t revokeBypass() const;
    // Kept for callers of the folder interface: the first empties the collection; both
    // answer OK.
    [[nodiscard]] status_t getTasksToPerform(Collection& tasks) const;
    [[nodiscard]] status_t getTasksToReview(Collection& tasks) const;

    // ---- placement ----

    // Puts a started or suspended task into the folder and re-places its parent (a
    // perform-signoff step of a route instead takes the route task and the route's
    // parent out of the owner's folders). `position` is the task's position, -1 when it
    // is not in the folder. Journalled.
    [[nodiscard]] status_t insertTaskIntoFolder(tag_t task, int* position);
    // Takes the task out when it is there and re-places its parent (the grandparent for
    // a pending parent). `removed` tells whether it was there and went.
    [[nodiscard]] status_t removeTaskFromFolder(tag_t task, bool* removed);
    // The folder alone: a started or suspended task goes in (`position` is its present
    // position when it is there already; -1 when it is in another state and stays out).
    // A task the folder's viewer has not viewed counts as new, and a count that cannot
    // follow fails the insertion. Journalled (as insertWrapped).
    [[nodiscard]] status_t insertTask(tag_t task, int* position);
    // The same for callers of the folder interface, which tell a failure by the position
    // alone: -1 also when it is no task or could not go in.
    int insertWrapped(tag_t task);
    // Any object not yet in the folder goes in at the end (-1 when it was there or could
    // not go in). Journalled.
    int insertWrapped(WorkspaceObject* object);
    // The objects not yet in the folder go in at the end, in one change; each counts as
    // new for the owner, viewed or not. A null collection changes nothing. Journalled.
    [[nodiscard]] status_t insertWrapped(Collection* objects);
    // The folder alone: the object leaves it when it is there. Journalled.
    [[nodiscard]] status_t removeWrapped(tag_t object);
    [[nodiscard]] status_t removeWrapped(WorkspaceObject* object);
#if !WF_RELEASE9
    // The owner's assigned tasks (each as the task the owner can act on, a step of a
    // route as its route task) that are to perform (kind 1) or to track (kind 2); worked
    // out afresh from the assignments. A new collection the caller deletes, never null.
    // What goes wrong while gathering leaves the task concerned out and nothing on the
    // error stack; errors stored before the call stay.
    Collection* askTasks(int kind);

    // Moves a task held back by an interprocess dependency out of every tasks-to-perform
    // folder that holds it, and out of its responsible party's, into the owner's
    // tasks-to-track folder.
    static status_t moveDependentTasks(EPMTask* task);
#endif
    // Kept for callers of the folder interface: answers OK.
    [[nodiscard]] status_t processTaskInboxFolderUpdateEvent();

#if !WF_RELEASE9
    // ---- new-task counts ----

    [[nodiscard]] status_t getNewTasks(int* count) const;
    // Stores the count in this inbox; a negative count changes nothing.
    [[nodiscard]] status_t setNewTasks(int count);
    // Adds `delta` to the count of the owning user's main inbox (a pool's folder keeps
    // none), under the bypass privilege. A total below 0 changes nothing.
    [[nodiscard]] status_t updateNewTasks(int delta);
    // Adds `delta` to this inbox's own count as the store holds it when the transaction
    // commits: the inbox is not locked, and what other logins add meanwhile is counted
    // too. A total below 0 changes nothing.
    [[nodiscard]] status_t addToNewTasks(int delta);
    // Puts the count of the owning user's main inbox right: the tasks to perform and to
    // track that the user has not viewed. Expensive; nothing changes when it is right.
    [[nodiscard]] status_t reloadNewTaskCount();

    // Monitoring of the user inboxes whose counts change, in nesting pairs: the
    // outermost pair starts with an empty table and is on when the site works with
    // remote inboxes (the preference "ZELK_external_local_app_guid" has a value); inner
    // pairs only count. Always OK.
    static status_t turnMonitorOn();
    // At the end of the outermost pair: tells the remote inboxes of each user whose
    // count differs from what it was before its first change the new count
    // ("unviewed_task_count"), once, and empties the table. An inner pair, or one
    // without its turnMonitorOn, does nothing.
    static status_t turnMonitorOff();
#endif

    // Runtime property methods ("contents", "new_tasks_count", "new_tasks_flag").
    static int askContents(METHOD_message_s* message, va_list arguments);
#if !WF_RELEASE9
    static int askNewTasksCount(METHOD_message_s* message, va_list arguments);
    static int askNewTasksFlag(METHOD_message_s* message, va_list arguments);
#endif

protected:
    TaskInbox() { (void)bindPomDefinition(); }

private:
#if WF_RELEASE9
    Collection* askTasks(int kind);
    // Takes the task's parent (for a perform-signoff step under a route, the route task)
    // out of the first folder of the owner's inbox that holds it: this folder, then the
    // tasks to perform, then the tasks to track, none tried twice. A folder of another
    // type looks no further. OK also when no folder held it or the task has no parent.
    // Exported by the earlier release, called by nothing in it (release9/taskinbox_parent).
    [[nodiscard]] status_t removeParent(EPMTask* task);
    friend struct TaskInboxTestAccess;
#endif
    [[nodiscard]] status_t initialize(tag_t owner, tag_t type, taskinbox_type_e kind, TaskInbox*& self);
    // The kind and stored name of a new inbox: the sub-folders' fixed names, a main inbox
    // named after its owner.
    [[nodiscard]] status_t determineTypeAndName(TaskInbox*& self);
    // The owner, and with it the folder's owning user and group.
    [[nodiscard]] status_t setOwner(tag_t owner);
    [[nodiscard]] status_t setRealOwner(tag_t owner);
    bool isSubFolder() const;
    [[nodiscard]] status_t getTaskInboxSubFolders(TaskInbox** perform, TaskInbox** track);
    // The sub-folder of that business type, found or made. Journalled.
    [[nodiscard]] status_t createTaskInboxSubFolder(const char* typeName, TaskInbox** folder);
    // The journalled form of the collection insertion that fills a new sub-folder.
    [[nodiscard]] status_t insertNewTasks(Collection* objects);
    [[nodiscard]] status_t insertCollection(Collection* objects);
    // The position of `object`: inboxIndex, or in the earlier release the contents read.
    [[nodiscard]] status_t positionOf(tag_t object, int* index);
    // Who may destroy this inbox: OK, or NOT_OK with 33014 (or the reading's code).
    [[nodiscard]] status_t mayDestroy() const;
    [[nodiscard]] status_t removeObject(tag_t object);
    // After an object left the folder: one unviewed task less when it is a task.
    [[nodiscard]] status_t countRemoved(POMObject* object);
    // The task the user can act on below (or at) `task`; NOT_OK and null on exception.
    [[nodiscard]] static status_t findSuitableTask(EPMTask* task, tag_t user, EPMTask** out);
#if !WF_RELEASE9
    // Records this inbox for the monitor before its count changes.
    [[nodiscard]] status_t adjustMonitorCount();
#endif

    POMTag owner_;
#if !WF_RELEASE9
    POMInteger new_tasks_count_;
#endif
    taskinbox_type_e kind_ = TASKINBOX_type_unknown;

    static constexpr EPMAttributeBinding<TaskInbox> kAttributes[] = {
        {"owner", &EPM_holder<&TaskInbox::owner_>},
#if !WF_RELEASE9
        {"new_tasks_count", &EPM_holder<&TaskInbox::new_tasks_count_>},
#endif
    };
#if WF_RELEASE9
    static const PROPUTILS_prop_row_s kPropertyRows[1];
#else
    static const PROPUTILS_prop_row_s kPropertyRows[3];
    static const EPMPropMethodEntry kPropMethodEntries[2];
#endif
};
