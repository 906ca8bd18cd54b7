#pragma once
// EPMTask: one task of a running process. A process (EPMJob) is a tree of tasks that
// mirrors the tree of task templates it was made from. A task stores its job, its parent
// task, its template, its state, its responsible party and its attachments; children,
// siblings, predecessors and successors are derived from the templates and the job's
// task list.
//
// The class is declared whole here; its operations live in the units named after their
// topic: epmtask (the class and its queries), epmtask_tree (the task tree, dependencies,
// template link, flags and loading), epmtask_attachments, epmtask_inbox, epmtask_schedule,
// epmtask_viewedby, epmtask_props, epmtask_state_transition, epmtask_handlers,
// epmtask_audit, epmtask_participants, epmtask_queries and epm_release_status_handlers.

#include <cstdint>
#include <string>

#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/epm_types.h"
#include "epm/include/signoff.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libzelkcore/workspace_object.h"

class EPMHandler;
class EPMJob;
class EPMTask;
class EPMTaskDefinition;
class EPMTaskTemplate;
class ReviewTeamDefinition;
class TaskInbox;

// The kind of a task, by the task's business type name (askTaskType). Plain integers in
// the interfaces.
typedef enum EPMTaskType {
    EPM_do_task = 0,               // "EPMDoTask"
    EPM_review_task = 1,           // "EPMReviewTask"
    EPM_select_signoff_task = 2,   // "EPMSelectSignoffTask"
    EPM_perform_signoff_task = 3,  // "EPMPerformSignoffTask"
    EPM_acknowledge_task = 4,      // "EPMAcknowledgeTask"
    EPM_condition_task = 5,        // "EPMConditionTask"
    EPM_notify_task = 6,           // "EPMNotifyTask"
    EPM_route_task = 7,            // "EPMRouteTask"
    EPM_or_task = 8,               // "EPMOrTask"
    EPM_sync_task = 9,             // "EPMSyncTask"
    EPM_add_status_task = 10,      // "EPMAddStatusTask"
    ECM_impact_analysis_task = 11, // "ECMImpactAnalysisTask"
    ECM_prepare_eco_task = 12,     // "ECMPrepareECOTask"
    ECM_checklist_task = 13,       // "ECMChecklistTask"
    EPM_other_task = 14            // any other name, or a name that cannot be read
} EPMTaskType;

// Texts given literally as recipients of a notification ("OS" recipients: system names
// or mail addresses), in persistent memory. The writer owns the array.
struct counted_list_s {
    int count;
    char** texts;
};

// The settings of the last notification left on a task, one fixed layout that readers
// outside the engine rely on. Flags are one byte each.
struct mail_attributes_s {
    int setting_count;             // settings read from the notification's arguments
    bool has_recipients;           // a recipient was resolved
    bool no_pool_recipients;       // a resource-pool token decided the pool recipients
    bool reviewers;                // "$REVIEWERS" was resolved
    bool responsible_pool;         // "$RESPONSIBLE_PARTY" found a party that is no user
    bool undecided;                // "$UNDECIDED" was resolved
    bool reserved_6;               // carries nothing
    bool list_expanded;            // a recipient came from a distribution list
    bool reserved_8;               // carries nothing
    EPMTask* task;                 // the task the notification is about
    char* comments;                // the "comments" value, double quotes escaped
    char* subject;                 // the "subject" value, double quotes escaped
    bool url_given;
#if !WF_RELEASE9
    bool url_rich;
    bool url_dhtml;
    bool url_html;
#endif
    bool attach_targets;           // "$TARGET": the root task's targets are listed
    bool log_notification;         // the "log" argument is present
    bool attach_process;           // "$PROCESS": the process is listed
    bool attach_references;        // "$REFERENCE": the root task's references are listed
#if WF_RELEASE9
    bool external_mail;            // a recipient was given as a plain address: the mail
                                   // goes outside the suite and names its addresses
#endif
};

// The exported handler that adds a task to the process stage of its targets, over the
// task's own walk of them.
extern "C" int EPM_add_task_to_targets(tag_t task);

class EPMTask : public EPMPersistentClass<EPMTask, WorkspaceObject> {
    using Pattern = EPMPersistentClass<EPMTask, WorkspaceObject>;
    friend Pattern;
    friend int EPM_add_task_to_targets(tag_t task);
    // The process builds, re-links, updates and deletes its tasks through their
    // protected and private steps.
    friend class EPMJob;
    friend void noteTaskChangedForClients(EPMTask* task);

public:
    static constexpr const char* kClassName = "EPMTask";
    static constexpr const char* kSourceUnit = "epmtask";
    static constexpr const char* kInitPropsLabel = "EPMTask::EPMTask__initProps";

    // Copies every member, the caches and pointers included; the copy's holders belong
    // to the copy.
    EPMTask(const EPMTask& other);
    EPMTask& operator=(const EPMTask& other);
    ~EPMTask() override;

    // ---- class and object framework (epmtask) ----

    // Registers the factory, restores the stored definition and registers the property
    // initialiser: 0, or 26003 when "EPMTask" is not declared, or the registration's
    // code; a second call answers 0 at once.
    [[nodiscard]] static int initializeClass();

    // Overrides in slot order; className, classId, areYouA, destroy, bindPomDefinition
    // and pomDefinition come from the pattern, load is protected (creation, below).
    // The journalled save; on success the task and its parent go on the client change
    // list and the change library's tasks-to-perform folder is refreshed.
    [[nodiscard]] status_t save() override;
    // Refreshes the task, its process when its state changed, and its signoffs.
    [[nodiscard]] status_t refresh(int lock, int mode = 0) override;
    // The task's entry in a where-referenced report: its job, labelled with the task's
    // name; nothing below `level` past `maxLevel` (-1: no limit). 33035 without a job.
    [[nodiscard]] status_t whereReferenced(int level, int maxLevel, Node* parent, bool flag) override;
    [[nodiscard]] status_t setType(const char* typeName) override;
    // A null type gives the business type "EPMTask".
    [[nodiscard]] status_t setType(tag_t type) override;

    // ---- queries and plain operations (epmtask) ----

    // The stored state; any suspended state reports exactly 128. A failed read fails and
    // leaves `state` alone.
    [[nodiscard]] status_t state(EPM_state_e* state) const;
    // The stored state as it is, suspended bit included.
    EPM_state_e getState() const;
    EPMTaskType askTaskType() const;
    // The type name is "EPMSelectSignoffTask" or "EPMPerformSignoffTask".
    bool isSignoffTask() const;
    // 1 when a child task is a signoff task, else 0.
    int isReleaseLevel();
    [[nodiscard]] status_t getTaskName(String& name) const;
    // The legacy name field "task_name"; an empty one is reported in the system log.
    const char* OLD_name();
    // Stores `text` in "task_name": `text`, or null when storing failed.
    const char* OLD_name(const char* text);
    // The name of the task's process; null (33035) when there is none.
    const char* jobId();
    // The user id of the task's owner; "" without owner; null when it cannot be read.
    const char* ownerAsString() const;
    // The name of the responsible party, else of the assignee of the signoff held by
    // `user` (0: the current user); "" when neither. Valid until the next call.
    const char* responsiblePartyAsString(tag_t user);
    tag_t responsiblePartyTag() const;
#if !WF_RELEASE9
    tag_t surrogateTag() const;
#endif
    ReviewTeamDefinition* firstProfile() const;
    void firstProfile(ReviewTeamDefinition* profile);
    // The audit text of the last action performed (null before the first).
    const char* getActionComment() const;
    // The data word given to the action being performed.
    tag_t getActionTarget() const;
    void setMailAttributes(mail_attributes_s attributes);
    void getMailAttributes(mail_attributes_s* attributes) const;
    // The array stays the caller's.
    void setRecipients(counted_list_s recipients);
    void getRecipients(counted_list_s* recipients) const;
    // Cuts "Template" from the template's type name (in place) and gives the task the
    // business type of that name under "EPMTask" when there is one. Always OK.
    [[nodiscard]] status_t setTypeByTemplateTypeName(String& templateTypeName);
    [[nodiscard]] status_t saveState();

    // ---- job and root (epmtask_tree) ----

    // The task's process, loaded on first use; null when there is none.
    EPMJob* parentProcess();
    // The stored process tag (0 when none); NOT_OK (the code stored) when it cannot be read.
    [[nodiscard]] status_t parentProcess(tag_t* process) const;
    // Stores the process tag (0: none) after the client change notice. Always OK.
    [[nodiscard]] status_t parentProcess(tag_t process);
    // The root task of the process; null without a process (33035 when it cannot be
    // loaded).
    EPMTask* rootTask();
    // Makes sure the process and all its tasks are loaded and linked to it.
    [[nodiscard]] status_t loadJob();
    // All tasks of the process, loaded (EPMJob::allTasks); the caller owns the collection.
    Collection* allTasks();
    // The process's current access-control list; 0 (33035) when the process cannot be
    // loaded.
    tag_t getCurrentACL();

    // ---- parent, children and siblings (epmtask_tree) ----

    // Loaded from "parent_task" at every call; null for the root (33035 when it cannot
    // be loaded).
    EPMTask* parentTask();
    EPMTask* callingTask();
    [[nodiscard]] status_t parentTask(tag_t parent);
    // Recomputes "parent_task" from the template tree; the task is not saved. Journalled.
    [[nodiscard]] status_t restoreParentTask();
    // The child tasks in template order (their tags kept on the task once found, each
    // task looked up at the call and loaded again when it was unloaded); null on failure.
    // The collection is the task's, valid until the next call.
    Collection* subTasks();
    Collection* uifSubTasks(void* unused);
    bool isALeaf();
    // The first child named `name`; "select-signoff-team" and "perform-signoffs" name
    // the children of those kinds. Null when none.
    EPMTask* subTask(const char* name);
    [[nodiscard]] status_t getSiblingTasks(Collection& siblings);
    // A new collection (the caller's) of every stored task whose parent is this task.
    [[nodiscard]] status_t taskInBoxGetSubTasks(Collection*& subTasks);
    // Adds this task and its descendants whose template has a rule handler `name`.
    // Always 0.
    int getTasksHavingRuleHandler(const char* name, Collection* tasks);
    bool hasRuleHandler(const char* name);
    bool isRouteTask();
    // This task, its parent or its grandparent, the first that is a route task.
    EPMTask* getRouteTask();

    // ---- dependencies (epmtask_tree) ----
    //
    // Arrays handed out come from SM_alloc_persistent and are the caller's.

    // The start predecessors among the siblings (0 where a predecessor has no task);
    // 0 and null when there are none.
    [[nodiscard]] status_t askDependencies(int* n, tag_t** tasks);
    // The siblings that have this task as start predecessor; an array even when empty.
    [[nodiscard]] status_t getSuccessors(int* n, tag_t** tasks);
    EPMTask* previousTask();
    // Always null.
    EPMTask* nextTask();
    // The result of `predecessor` when it is a start predecessor of `task`; `result`
    // untouched otherwise.
    [[nodiscard]] static status_t askTaskResultDependency(tag_t task, tag_t predecessor, int* result);

    // ---- template link, flags and texts (epmtask_tree) ----

    // The stored template tag; 0 when the read fails.
    [[nodiscard]] status_t getTaskTemplate(Tag& taskTemplate) const;
    // The loaded template; null on failure. Journalled.
    [[nodiscard]] status_t getTaskTemplate(EPMTaskTemplate*& taskTemplate);
    // Stores the template, in memory only. Journalled.
    [[nodiscard]] status_t setTaskTemplate(tag_t taskTemplate);
    // Adds the template's child templates. Journalled.
    [[nodiscard]] status_t getSubTaskTemplates(Collection& templates);
    // The template's description as a new SM text; null when it cannot be read.
    char* description();
    // The task's own description, as every workspace object has one.
    using WorkspaceObject::description;
    // The done flag is the result: true stores 1, false 0. The flag setters lock, save
    // and unlock a task the caller has not locked; a locked task is changed in memory.
    // Journalled.
    [[nodiscard]] status_t setDone(bool done);
    bool isDone();
    [[nodiscard]] status_t setResult(int result);
    [[nodiscard]] status_t getResult(int& result);
    [[nodiscard]] status_t setLate(bool late);
    bool isLate();
#if !WF_RELEASE9
    // "Completed", "Late" or "In Process". Always OK.
    [[nodiscard]] status_t getProjectStatus(String& status);
#endif
    [[nodiscard]] status_t responsibleParty(tag_t* party) const;

    // ---- loading, legacy, process-wide (epmtask_tree) ----

    // The task of `tag`, refreshed when the stored copy is newer; null on failure, with the
    // store's code when the store failed under it, else 33008.
    static EPMTask* loadTask(tag_t tag);
    // The task's legacy task definition, or null; kept, until a stored text is replaced
    // in place (OLD_EPMFile::textReplaced).
    EPMTaskDefinition* OLD_taskDefinition();
    [[nodiscard]] status_t OLD_subProcessId(int& id);
    // The objects of exactly the class "Form" attached to the root task of the task's
    // process. Journalled.
    [[nodiscard]] static status_t askTaskForms(tag_t task, int* n, tag_t** forms);
    // Takes the task and its children off the task lists of the process's targets. Every
    // target is handled; the result is the first failure met.
    [[nodiscard]] static status_t clearProcessStage(tag_t task);

    // ---- attachments (epmtask_attachments) ----

    [[nodiscard]] status_t attachObjects(int n, const tag_t* objects, const int* types);
    [[nodiscard]] status_t attachObject(tag_t object, int type);
    [[nodiscard]] status_t attachObjectFully(WorkspaceObject* object, int type);
    [[nodiscard]] status_t detachObject(tag_t object);
    [[nodiscard]] status_t detachObjectFully(tag_t object);
    // Every attachment with its type, in stored order (SM arrays, the caller's).
    [[nodiscard]] status_t attachedObjects(int* n, int** types, tag_t** objects) const;
    // The attachments of one type, in stored order (SM array, the caller's).
    [[nodiscard]] status_t attachedObjects(int type, int* n, tag_t** objects) const;
    bool isATargetObject(tag_t object);
    bool isAttachedObject(tag_t object, int* type);
    EPM_decision_e checkAccess();
    [[nodiscard]] status_t addTaskToWSO(WorkspaceObject* object);
#if !WF_RELEASE9
    [[nodiscard]] status_t setNamedACL(tag_t acl);
    [[nodiscard]] status_t getNamedACL(tag_t* acl);
#endif

    // ---- inbox placement (epmtask_inbox) ----
    //
    // A started or suspended task lies in the tasks-to-perform folder of the parties that
    // act on it and in the tasks-to-track folder of those that follow it; in any other
    // state it lies in no folder. The folder operations re-place the parent in turn.

    // Places the task for its responsible party (and, for a perform-signoff step, its
    // signoff holders); `alsoExisting` also in every folder that holds it (the earlier
    // release always). Under the bypass privilege.
#if WF_RELEASE9
    [[nodiscard]] status_t updateInboxPlacement();
#else
    [[nodiscard]] status_t updateInboxPlacement(bool alsoExisting);
#endif
    // Places the task in the folders of the owner of `folder`.
    [[nodiscard]] status_t updatePlacement(TaskInbox& folder);
    // The signoff holders of a perform-signoff step: to perform until they decide, then
    // to track (an approval no longer once the quorum is met and the step is done).
    [[nodiscard]] status_t updateSignoffTaskPlacement();
    // After a signoff changed hands: the old and the new holder (a user, or a pool for
    // kind 1) get their folders put right, inboxes made when missing.
    [[nodiscard]] status_t updateDelegatedSignoffTaskPlacement(signoff_type_e oldKind, unsigned int oldHolder,
                                                               signoff_type_e newKind, unsigned int newHolder);
    // The sub-folders of any party whose contents hold the task.
    [[nodiscard]] status_t getReferencingInboxFolders(Collection& folders) const;
    // Whether the party has the task to perform rather than to track.
    bool isMineToPerform(unsigned int party);
    // The main inbox of a user or a pool, made when missing; OK and null for party 0 or
    // any other object. Journalled.
    [[nodiscard]] status_t getTaskInbox(unsigned int party, TaskInbox** inbox);
    // The first sub-task whose business type name is exactly `typeName`; OK and null
    // when none. Journalled.
    [[nodiscard]] status_t getSubTask(const char* typeName, EPMTask** subTask);
    // Takes the task out of every inbox that holds it; every inbox is tried and the
    // first failure is the answer. Journalled.
    [[nodiscard]] status_t detachFromInboxFolders();

    // ---- due dates, durations and late notification (epmtask_schedule) ----

    [[nodiscard]] status_t dueDate(date_s* date, bool* isNull = nullptr) const;
    // Sets the due date (the null date: none). A late task with a new date that is null
    // or ahead is no longer late; a flag never set becomes false. A root task tells a
    // linked project its due date (later release); a refused push fails the call.
    [[nodiscard]] status_t dueDate(date_s date);
    // As dueDate, telling no project anything.
    [[nodiscard]] status_t dueDateProject(date_s date);
    // The late flag, in memory; a root task tells a linked project (later release).
    [[nodiscard]] status_t late(bool late);
    // As late(bool), then the late notice about `task`.
    [[nodiscard]] status_t late(bool late, Tag task);
    // Sends the mail "Late Notification" about `task` to its stored recipients and those
    // its late-notification handler names, address lists expanded.
    [[nodiscard]] status_t notifyRecipients(Tag task);
    // The users and groups of a recipient list as they stand, other lists kept, lists
    // named by a recipient token ("$USER", "$REVIEWERS", ...) replaced by the users they
    // name (after the rest, in the order added).
    [[nodiscard]] status_t getDListMember(int n, tag_t* tags, int* outN, tag_t** out);
    [[nodiscard]] status_t add_to_list(tag_t tag, int* n, tag_t** list);
    [[nodiscard]] status_t add_reviewer_members(tag_t tag, bool undecidedOnly, int* n, tag_t** list);
    [[nodiscard]] status_t add_owner_to_list(int* n, tag_t** list);
#if !WF_RELEASE9
    // Pushes a text property to the project linked to a root task, when the site names
    // the external application; a refused push is logged, cleared and fails the call.
    [[nodiscard]] status_t updateProjectProperty(char* name, char* value);
#endif
    [[nodiscard]] status_t recipients(int n, tag_t* tags);
    [[nodiscard]] status_t recipients(TagList& tags) const;
    [[nodiscard]] status_t duration(int* n, char*** texts) const;
    [[nodiscard]] status_t duration(int n, char** texts);
    [[nodiscard]] status_t taskDuration(int* minutes, bool* isNull) const;
    [[nodiscard]] status_t taskDuration(int minutes);
    [[nodiscard]] status_t signoffQuorum(int* quorum, bool* isNull);
    [[nodiscard]] status_t signoffQuorum(int quorum);
    // Adds the parent, predecessors, successors and children whose due dates conflict
    // with this task's, each once.
    [[nodiscard]] status_t getConflictDueDateTasks(Collection* tasks);
    [[nodiscard]] status_t checkConflictDueDateTasks(EPMTask* task, date_s a, date_s b, Collection* tasks);
    // The unassigned, pending and started tasks due before `date` that are not marked
    // late. A failing enquiry raises the suite's error. Always 0.
    static int getOverDueTasks(date_s date, int* n, tag_t** tasks);
    [[nodiscard]] status_t OLD_late(bool* late, bool* isNull) const;
    [[nodiscard]] status_t OLD_isDone(bool* done, bool* isNull) const;
    [[nodiscard]] status_t OLD_conditionMet(bool* met, bool* isNull) const;
    [[nodiscard]] status_t OLD_conditionResult(int* result) const;

    // ---- recipient tokens (epmtask_schedule) ----

    // Adds the users a recipient token names; the pool tokens expand the pools that the
    // task's earlier tokens found. 0 or the code of the failing look-up.
    int parse_recipient_token(const char* token, TagList& users);

    // ---- viewed-by list (epmtask_viewedby) ----
    //
    // The list is written under the task's lock (taken when the caller does not hold it)
    // and saved at once with the task's last-modified date kept. Journalled.

    // Replaces the list; 33072 for a negative count or a missing array.
    [[nodiscard]] status_t setViewedBy(int n, tag_t* users);
    // Adds a viewer once, also to the steps that stand for the task in an inbox, and
    // lowers the new-task count of the viewer's inboxes holding the task (the earlier
    // release: of the viewer's user inbox).
    [[nodiscard]] status_t addViewedBy(tag_t user);
    [[nodiscard]] status_t getViewedBy(TagList& users);
    // Whether the user is on the list; NOT_OK (the code stored) when it cannot be read.
    [[nodiscard]] status_t isViewedByMe(tag_t user, bool* viewed);
    // Takes the viewer off this task alone and raises the counts again; a user not on the
    // list changes nothing.
    [[nodiscard]] status_t removeViewedBy(tag_t user);
    // Empties the list; the counts stay.
    [[nodiscard]] status_t clearViewedBy();
#if !WF_RELEASE9
    // This task and every task below it, depth first, until one fails.
    [[nodiscard]] status_t clearViewedByForSubTasks();
#endif
    // The persistence layer's last-modified-date maintenance (process-wide): switched
    // off when on, `switchedOff` telling whether this call did; switched on. Always OK.
    [[nodiscard]] status_t disableLastModifiedDate(bool* switchedOff);
    [[nodiscard]] status_t enableLastModifiedDate();

    // ---- runtime properties (epmtask_props) ----
    //
    // The rows of the task types (kPropertyRows) go to the type and each subtype through
    // the pattern's initialiser; registerMoreProperties then adds "the_task_duration" and
    // marks the pseudo-folders.

    // Debugging entry; does nothing.
    void dumpTaskTree();

    // ---- action dispatch and transitions (epmtask_state_transition) ----

#if WF_RELEASE9
    [[nodiscard]] status_t performAction(int action, tag_t actor, const char* comment, bool completeOnQuorum);
#else
    [[nodiscard]] status_t performAction(int action, tag_t actor, const char* comment, bool completeOnQuorum,
                                         bool checkAssignRights);
#endif
    // The secured form: the current user's password first.
    [[nodiscard]] status_t performAction(int action, const char* password, tag_t actor, const char* comment);
    [[nodiscard]] status_t performOnSubTasks(int action);
    [[nodiscard]] status_t performOnFirstGenerationChildrenTasks(int action);
    static bool completePredecessorsAreAllDone(EPMJob* job, EPMTaskTemplate* taskTemplate);
    static bool childrenAreAllDone(EPMJob* job, EPMTaskTemplate* taskTemplate);
    [[nodiscard]] status_t calDueDate(date_s* date, bool* hasDuration);
    // Undoes the task with its sub-tree and makes it ready to run again. Journalled.
    [[nodiscard]] status_t undo(const char* comment);
    [[nodiscard]] status_t removeFromTargets();
    // With the "PROMOTE" privilege: the task (a signoff step: its review) and its
    // sub-tree are skipped, and the successors of a started task completed, their
    // errors cleared. NOT_OK when refused or when the skip failed.
    [[nodiscard]] status_t promote(EPM_state_e state, const char* comment);
    // 0, or the code the failed skip left.
    int promote(const char* comment);
    // With the "DEMOTE" privilege: the task (a signoff step: its review) is undone with
    // its sub-tree and the process restarts from the task its "demote" handler names, or
    // from the tasks before it that really ran; a skipped task is only undone.
    [[nodiscard]] status_t demote(EPM_state_e state, const char* comment);
    int demotedTo(EPMTask* target, const char* comment);

    // ---- rules and handlers at an action (epmtask_handlers) ----

    EPM_decision_e checkActionPrecondition(int action, tag_t data);
    // `failedHandler` gets the name of the first rule handler that refused (a new SM
    // text, the caller's) or stays null.
    EPM_decision_e checkActionPrecondition(int action, tag_t data, char** failedHandler);
#if !WF_RELEASE9
    EPM_decision_e checkInterprocessTaskDependencies(String& pending);
    int getDependentInterprocessTasks(int* n, tag_t** tasks);
#endif
    [[nodiscard]] status_t okToCompleteTask(bool* ok);
    [[nodiscard]] status_t checkSignoffTeam(EPM_decision_e* decision);
    [[nodiscard]] status_t checkSignoff(EPM_decision_e* decision);

    // ---- state change, audit records and events (epmtask_audit) ----

    [[nodiscard]] status_t changeState(EPM_state_e newState);
    [[nodiscard]] status_t addAuditInfo(int action, tag_t actor, const char* comment);
    [[nodiscard]] status_t process_check_object_property_handler();

    // ---- participants (epmtask_participants) ----

    static bool adhocSignoffEnabled();
    static bool adhocProcessEnabled();
    // One assignee at a time: `signoffs` comes from SM_alloc_persistent, the caller's.
    [[nodiscard]] status_t createAdhocSignoffs(tag_t assignee, int& count, tag_t*& signoffs);
    [[nodiscard]] status_t assignResponsibility(tag_t party);
    [[nodiscard]] status_t delegatee(tag_t party, bool& outOfOffice, tag_t& delegate);
#if !WF_RELEASE9
    [[nodiscard]] status_t activeSurrogate(tag_t* surrogate);
    const char* surrogateAsString();
    [[nodiscard]] status_t assignActiveSurrogate(tag_t surrogate);
#endif
    [[nodiscard]] status_t isRouteTaskSelectProfilesDone(bool* done);
#if !WF_RELEASE9
    [[nodiscard]] status_t isRouteTaskSelectQuorumDone(bool* done);
#endif

    // ---- participant and signoff queries (epmtask_queries) ----
    //
    // A user of 0 is the current user, as asked at the first use in the process. Arrays
    // and texts handed out are new SM blocks, the caller's; a count of 0 has no array.

    // The display text of the state, in a buffer the next call overwrites.
    const char* stateAsString();
    // The task has a responsible party other than the user.
    bool hasOtherRespParty(tag_t user);
    // Depth first, the first sub-task (or the task itself) shown in an inbox that the user
    // can act on: a signoff of the user, the user responsible, or nobody responsible and
    // a perform action that runs a handler.
    EPMTask* findSuitableTask(tag_t user);
    bool hasSignoffFor(tag_t user);
    // An undecided signoff of the user, else the user is the responsible party (not of a
    // perform-signoff step, and not after deciding a signoff of the task).
    bool isToBePerformedBy(tag_t user);
    // The current user's decided signoff; none while one of the user's is undecided.
    Signoff* completedSignoff();
    // The inbox sort code: 1001 to 1004 by the current user's decision, else 0 to 7 by
    // the state.
    int stateOrDecision();
    // A new SM text, the caller's.
    char* stateOrDecisionAsString();
    // The tasks a user or a pool is responsible for, then those holding its signoffs
    // (select-signoff steps left out), filtered by `index`: 0 open (suspended ones
    // included), 1 open and not suspended, 2 started. 0 or the code.
    static int getAssignments(tag_t assignee, int* n, tag_t** tasks, int index);
    static int getAssignments(int* n, tag_t** tasks);
    static bool isResourcePoolResponsibleParty(tag_t party);
    EPMTask* findTaskWithRespPartyOrSignerOff(bool checkSelf, bool descend);
    bool hasRespPartyOrSignerOff();
    // The profile slots of the task's template that the signoffs of its level fill, one
    // "group::role##userid" text per slot, with the signoffs in the same order.
    [[nodiscard]] status_t getAssignedProfiles(int* textCount, char*** texts, int* signoffCount, tag_t** signoffs);
    // The open slots of the parent's profiles as "group::role" texts.
    [[nodiscard]] status_t getUnassignedProfiles(int* n, char*** texts);
    int get_signoff_profiles(int* n, tag_t** profiles);
    [[nodiscard]] static status_t getResourcePoolAssignments(tag_t pool, int* n, tag_t** tasks, int index);
    [[nodiscard]] status_t askValidSignoffs(int* n, tag_t** signoffs);
    // The reviewers of the valid signoffs, in signoff order: the group members, their
    // users, the users still to decide, the resource pools. 0 or the code.
    int getReviewersGroupMembers(int* n, tag_t** members);
    int getReviewersUsers(int* n, tag_t** users);
    int getUndecidedReviewersUsers(int* n, tag_t** users);
    int getReviewersResourcePools(int* n, tag_t** pools);
    // The valid signoffs of the user: the member signoffs of the user and the signoffs
    // of the pools the user subscribes to.
    [[nodiscard]] status_t askResourceSignoffs(tag_t user, int* n, tag_t** signoffs);
    // Whether the login may perform the task; false when its party cannot be read.
    bool isValidPerformer();
#if !WF_RELEASE9
    // The member signoff the user holds, or holds as its active surrogate (then
    // `asSurrogate` is set); `signoff` is left alone when there is none.
    [[nodiscard]] status_t getUsersSignoff(tag_t user, tag_t* signoff, bool* asSurrogate);
#endif

    // ---- release-status side (epm_release_status_handlers) ----

    // The templates that start first below this task's template (SM array, the
    // caller's).
    [[nodiscard]] status_t getFirstGenerationChildren(int* n, EPMTaskTemplate*** templates);

protected:
    EPMTask();

    // ---- creation (epmtask) ----

    // A new, initialised, registered task of `job` made from `taskTemplate`; on failure
    // `task` is null and nothing of it remains (33007 for a template that does not load).
    // Journalled.
    [[nodiscard]] static status_t createInstance(EPMJob* job, tag_t taskTemplate, EPMTask** task);
    [[nodiscard]] status_t initialize(EPMJob* job, tag_t taskTemplate);
    // Loads the task and its whole process (epmtask_tree).
    [[nodiscard]] status_t load(int mode = 0) override;
    // A task read by its tag brings its whole process with it, as load does.
    void afterLoadByTag() override;

    // ---- transitions (epmtask_state_transition) ----

#if WF_RELEASE9
    [[nodiscard]] status_t assign(EPM_state_e state, tag_t party);
#else
    [[nodiscard]] status_t assign(EPM_state_e state, tag_t party, bool checkAssignRights);
#endif
    [[nodiscard]] status_t start(EPM_state_e state, tag_t actor, const char* comment);
    [[nodiscard]] status_t complete(EPM_state_e state, tag_t actor, const char* comment);
    [[nodiscard]] status_t doTask(EPM_state_e state, int action, tag_t actor);
    [[nodiscard]] status_t suspend(EPM_state_e state);
    [[nodiscard]] status_t resume(EPM_state_e state);
    [[nodiscard]] status_t suspendAll();
    [[nodiscard]] status_t resumeAll();
    [[nodiscard]] status_t abort(EPM_state_e state);
    [[nodiscard]] status_t skipTask(EPM_state_e state);
    [[nodiscard]] status_t undo(EPM_state_e state);

    // ---- rules and handlers (epmtask_handlers) ----

    [[nodiscard]] status_t executeHandler(int action, EPM_state_e proposedState, tag_t data);

    // ---- participants (epmtask_participants) ----

    [[nodiscard]] status_t createSignoffsFromAddressList(tag_t list);
    [[nodiscard]] status_t createSignoffsFromAddressList(tag_t list, int& count, tag_t*& signoffs);
    bool isSignoffMember(tag_t assignee);
    bool isSignoffMember(tag_t assignee, Signoff*& signoff, signoff_type_e& type, int& originType);
#if !WF_RELEASE9
    [[nodiscard]] status_t assignUsers(int n, tag_t* users);
#endif

    // ---- restart after an undo (epm_release_status_handlers) ----

    // Makes the task ready to run again: a perform-signoff task resets its signoffs and
    // gives them back to its select-signoff sibling, and every task but a select-signoff
    // task gets back the result it had when it was made. 0 or the failure code.
    int reInitialize();
    // Resets (decision, performer, date) every signoff the task holds; a failure leaves the
    // later ones as they were. 0 or the failure code; 0 for no task.
    int reInitializeSignoffObjects(EPMTask* task);

private:
    EPMTask& copyMembers(const EPMTask& other);
    // Finds the sub-tasks' tags from the template's children and the process's tasks.
    [[nodiscard]] status_t findSubTasks();
    // The process, the sub-tasks and the legacy definition are found again once the
    // object layer gave the values they were found from others.
    void forgetDerived();

    // Parents whose clients hear of a change of this task: its parent task.
    void changeNoticeParents(TagList& parents);
    // Changes the task as the flag setters do, with the client change notice after a
    // change the caller will save.
    template <class Change>
    [[nodiscard]] status_t changeAndNotice(Change&& change);

    // Does nothing.
    void add_to_change_list(EPMTask* task);
    // Does nothing and succeeds.
    [[nodiscard]] status_t upgradeTask();

    // epmtask_state_transition
    // The plain form of performAction, for both releases.
    [[nodiscard]] status_t runAction(int action, tag_t actor, const char* comment, bool completeOnQuorum,
                                     bool checkAssignRights);
    // Routes the action by its code and the dispatched state (a suspended task as 128).
    [[nodiscard]] status_t dispatchAction(int action, EPM_state_e state, tag_t actor, const char* comment,
                                          bool completeOnQuorum, bool checkAssignRights);
    // The complete action by state: an unassigned or pending task is assigned and
    // started first.
    [[nodiscard]] status_t completeFromState(EPM_state_e state, tag_t actor, const char* comment);
    [[nodiscard]] status_t startPending(tag_t actor, const char* comment);
    // After a completion: the successors, or the parent when there are none.
    [[nodiscard]] status_t completeSuccessors();
    // After the root completed: the waiting tasks of the processes that refer to it.
    [[nodiscard]] status_t completeWaitingProcesses();
    // The task has no parent task.
    bool isRootTask() const;
    // The final status of one call of the dispatcher, from the cascade bookkeeping.
    [[nodiscard]] static status_t adjustStatus(tag_t task, status_t status);
    [[nodiscard]] status_t performOnSuccessors(int action);
    [[nodiscard]] status_t undoChildren(const char* comment);
    // The demotion once its caller is guarded.
    [[nodiscard]] status_t demoteChecked(EPM_state_e state, const char* comment);
    int getDemoteHandlerInUndoAction(EPMHandler** handler);
    int getDemotedToTaskTagFromDemoteHandler(EPMHandler* handler, tag_t* target);

    // epmtask_attachments
    // The signoffs of a review level are held by its select-signoff task and, once that
    // step has started, by its perform-signoff sibling too, where decisions are made and
    // counted. These keep the second list in step, without the attachment actions: the
    // signoffs not held yet are added as signoffs (`added` tells whether any was), a
    // signoff is taken off again. A task the caller does not hold is locked, saved and
    // released; one the caller holds is changed for the caller to save.
    [[nodiscard]] status_t holdSignoffs(int n, const tag_t* signoffs, bool* added = nullptr);
    [[nodiscard]] status_t dropSignoff(tag_t signoff);
    // A perform-signoff task that starts takes on the signoffs of its select-signoff
    // sibling.
    [[nodiscard]] status_t attachTeamSignoffs(bool* added);
    // After signoffs were attached to or detached from one signoff step of a review
    // level, its sibling follows.
    [[nodiscard]] status_t shareSignoffsWithSibling(int n, const tag_t* objects, const int* types);
    [[nodiscard]] status_t dropSignoffFromSibling(tag_t signoff);
    [[nodiscard]] status_t changeTargetsAllowed(bool* allowed);
    [[nodiscard]] status_t removeTaskFromWSO(WorkspaceObject* object);
    // The checks and steps that come before one object is attached to this (locked) task
    // in `state`: `recorded` becomes the tag to attach (a dataset's version 0) and
    // `description` its audit text. `pending` holds the tags already taken for the same
    // attachment.
    [[nodiscard]] status_t prepareAttachment(EPM_state_e state, tag_t object, int type, const TagList& pending,
                                             tag_t* recorded, std::string& description);

    // epmtask_handlers
    [[nodiscard]] status_t okToCompleteDoTask(bool* ok);
    [[nodiscard]] status_t okToCompleteSelectSignoffTask(bool* ok);
    [[nodiscard]] status_t okToCompletePerformSignoffTask(bool* ok);
    [[nodiscard]] status_t okToCompleteNotifyTask(bool* ok);
    [[nodiscard]] status_t okToCompleteRouteTask(bool* ok);
    [[nodiscard]] status_t isSignoffQuorumMet(bool* met);

    // epmtask_audit
    [[nodiscard]] status_t addTaskToTargets();

    // epmtask_schedule
    // The late notice about `task` once its caller is guarded.
    [[nodiscard]] status_t notifyLate(tag_t task);

    // epmtask_participants
    [[nodiscard]] status_t initAdhoc(bool copySettings);
    [[nodiscard]] status_t createAdhocSignoffs();
    [[nodiscard]] status_t delegateTask();

    // epmtask_props
    void dumpTask(int depth);
    // "the_task_duration" on every task type (its methods once, on "EPMTask"; the earlier
    // release on each type) and the pseudo-folder marks of the type's attachment rows.
    [[nodiscard]] static status_t registerMoreProperties(tag_t type, bool ownType);

    // The runtime property table and (later release) the methods of its rows that stand
    // for stored attributes, in table order.
#if WF_RELEASE9
    static const PROPUTILS_prop_row_s kPropertyRows[41];
#else
    static const PROPUTILS_prop_row_s kPropertyRows[50];
    static const EPMPropMethodEntry kPropMethodEntries[17];
#endif


    // ---- stored attributes ----

    POMTag task_template_;
    POMTagList attachments_;
    POMIntegerList attachment_types_;
    POMTag responsible_party_;
    POMInteger state_value_;
    POMInteger priority_;
    POMInteger sub_process_id_;
    POMLogical condition_met_;
    POMTag parent_process_;
    POMString task_name_{32};
    POMTag parent_task_;
#if !WF_RELEASE9
    POMTag active_surrogate_;
#endif
    POMInteger result_;
    POMTagList viewed_by_;
    POMDate due_date_;
    POMLogical late_flag_;
    POMLogical done_;
    POMInteger task_duration_;
    POMTagList recipients_;
    POMInteger signoff_quorum_;
#if !WF_RELEASE9
    POMTag named_acl_;
#endif

    // ---- transient members ----

    // The task's process: the process object may be unloaded or rolled back while the
    // task stays loaded.
    EPMObjectLink<EPMJob> cachedJob;
    // The sub-tasks, from the template's children and the process's tasks, by tag. The
    // list is found again at its next use once the task's values were read again, or once
    // a rollback took back the work that filled it: its transient stamp tells, since what
    // it was found from (other tasks, the process) may be what the rollback took back.
    TagList subTaskTags;
    bool subTasksLoaded = false;
    std::uint64_t subTasksStamp = 0;
    // What subTasks() hands out: the listed tasks as looked up by their tags, with the
    // object layer's count of released objects then. It is handed out again only while
    // that count stands and the list stands: a sub-task may be unloaded (and loaded again
    // as another object) while this task stays loaded, and the view is looked up again
    // then.
    static constexpr std::uint64_t kViewNotFilled = ~std::uint64_t{0};
    Collection subTaskView{32};
    std::uint64_t subTaskViewAt = kViewNotFilled;
    EPMTaskDefinition* cachedTaskDefinition = nullptr;
    // OLD_EPMFile::textReplacements() when the definition was found.
    unsigned long cachedTaskDefinitionReplacements = 0;
    ReviewTeamDefinition* first_profile_ = nullptr;
    bool secured_call_ = false;
    std::string action_comment_;
    tag_t action_target_ = 0;
    mail_attributes_s mail_attributes_{};
    counted_list_s extra_recipients_{};
    // Texts handed out by the queries, valid until their next call.
    std::string legacy_name_;
    std::string party_text_;

    static constexpr EPMAttributeBinding<EPMTask> kAttributes[] = {
        {"task_template", &EPM_holder<&EPMTask::task_template_>},
        {"attachments", &EPM_holder<&EPMTask::attachments_>},
        {"attachment_types", &EPM_holder<&EPMTask::attachment_types_>},
        {"responsible_party", &EPM_holder<&EPMTask::responsible_party_>},
        {"state_value", &EPM_holder<&EPMTask::state_value_>},
        {"priority", &EPM_holder<&EPMTask::priority_>},
        {"sub_process_id", &EPM_holder<&EPMTask::sub_process_id_>},
        {"condition_met", &EPM_holder<&EPMTask::condition_met_>},
        {"parent_process", &EPM_holder<&EPMTask::parent_process_>},
        {"task_name", &EPM_holder<&EPMTask::task_name_>},
        {"parent_task", &EPM_holder<&EPMTask::parent_task_>},
#if !WF_RELEASE9
        {"active_surrogate", &EPM_holder<&EPMTask::active_surrogate_>},
#endif
        {"result", &EPM_holder<&EPMTask::result_>},
        {"viewed_by", &EPM_holder<&EPMTask::viewed_by_>},
        {"due_date", &EPM_holder<&EPMTask::due_date_>},
        {"late_flag", &EPM_holder<&EPMTask::late_flag_>},
        {"done", &EPM_holder<&EPMTask::done_>},
        {"task_duration", &EPM_holder<&EPMTask::task_duration_>},
        {"recipients", &EPM_holder<&EPMTask::recipients_>},
        {"signoff_quorum", &EPM_holder<&EPMTask::signoff_quorum_>},
#if !WF_RELEASE9
        {"named_acl", &EPM_holder<&EPMTask::named_acl_>},
#endif
    };
};

// Exported by the attachment unit: 0 when `object` may become a target of a process,
// else the code stored for the refusal.
int EPM_check_target(WorkspaceObject* object);
