#pragma once
// EPMJob: a running process, made from a process template. It holds the template, its
// root task, its audit file and the access-control list currently in force for it; every
// task of the process names it as its job.
//
// The class is declared whole here; its operations live in the units epmjob (the class,
// module start-up, creation, task lists and look-ups), epmjob_props (the runtime
// properties), epmjob_audit (the audit file),
// epmjob_subprocess (sub-processes and assignment lists), epmjob_destroy (deletion) and
// epmjob_update (update after template changes).

#include <string>

#include "epm/include/epm_persistent_class.hxx"
#include "epm/include/epmtask.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libzelkcore/workspace_object.h"

class EPMTaskDefinition;
class EPMTaskTemplate;
class Enquiry;
class OLD_EPMFile;
class ZelkFile;
struct EPM_resource_list_s;

// What filterAuditFile hands over: the caller's context and one significant line.
using EPMAuditLineCallback = void (*)(void* context, const char* line);

class EPMJob : public EPMPersistentClass<EPMJob, WorkspaceObject> {
    using Pattern = EPMPersistentClass<EPMJob, WorkspaceObject>;
    friend Pattern;
    // Tasks load their job and reach its task list as the process's own code does.
    friend class EPMTask;

public:
    static constexpr const char* kClassName = "EPMJob";
    static constexpr const char* kSourceUnit = "epmjob";

    // Copies every member but the task enquiry, which a copy builds for itself when it
    // needs one; the copy's holders belong to the copy.
    EPMJob(const EPMJob& other);
    EPMJob& operator=(const EPMJob& other);
    ~EPMJob() override;

    // ---- class and module (epmjob) ----

    // Once per process: prepares the release-level enquiries, then registers the
    // built-in handlers. 0 at once after a completed start-up; otherwise the first
    // non-zero code, with nothing marked done, so that the next call starts over.
    static int initializeModule();

    // Registers the factory and restores the stored definition; 0 once done, 26003 when
    // "EPMJob" is not declared.
    using Pattern::initializeClass;

    // Overrides in slot order; className, classId, areYouA, save, bindPomDefinition and
    // pomDefinition come from the pattern.
    // The journalled refresh; on success clients showing the process are told to read it
    // again, as after a save.
    [[nodiscard]] status_t refresh(int lock, int mode = 0) override;
    // A process is never copied: 7005, and 0.
    virtual tag_t copy();
    // Deletes the process with everything it put into the database.
    [[nodiscard]] status_t destroy() override;
    // Its tasks and release statuses name the process: destroy tests which references may
    // stay (isDeletable) and removes them, so the generic refusal does not apply.
    bool testsOwnReferences() const override { return true; }
    // A process is never copied: 7005, and null.
    virtual WorkspaceObject* copy(const char* name);

    // ---- creation (epmjob) ----

    // Creates the process with its task tree, attaches the objects to the root task and
    // completes the root task; all or nothing. `process` is 0 on failure.
    [[nodiscard]] static status_t createProcess(const char* name, const char* description, tag_t processTemplate,
                                                int n, const tag_t* attachments, const int* types,
                                                tag_t* process);
#if !WF_RELEASE9
    // The same with an owner (responsible for every new task), users for the
    // select-signoff tasks, a due date for the root task and a container for the process.
    [[nodiscard]] static status_t createProcess(const char* name, const char* description, tag_t processTemplate,
                                                int n, const tag_t* attachments, const int* types, tag_t owner,
                                                int userCount, const tag_t* users, date_s dueDate, tag_t container,
                                                const char* relationType, tag_t* process);
#endif
    // The process object with its task tree, in a markpoint of its own; `job` is null on
    // failure. Journalled.
    [[nodiscard]] static status_t createInstance(const String& name, const String& description, tag_t processTemplate,
                                                 EPMJob** job);
    [[nodiscard]] status_t initialize(const String& name, const String& description, tag_t processTemplate);

    // ---- task lists and look-ups (epmjob) ----

    // The root task; null when there is none or it cannot be loaded.
    EPMTask* rootTask();
    // The task of this process made from `taskTemplate`; null and OK when none. 33001
    // for a task without template. Journalled.
    [[nodiscard]] status_t task(tag_t taskTemplate, EPMTask*& task);
    // The tags of all tasks, root first, in the order they were made.
    [[nodiscard]] status_t allTasks(TagList& tasks);
    // The same as a new SM array, the caller's (null when empty).
    [[nodiscard]] status_t allTasks(int* n, tag_t** tasks);
    // A new collection (the caller's) of the loaded tasks; a task that does not load is
    // left out and noted in the system log. Null when the task list cannot be had.
    Collection* allTasks();
    // The tasks of `process` whose state is exactly `state` (SM array, the caller's); a
    // suspended task answers to 128 and to its stored value, never to the state beneath.
    [[nodiscard]] static status_t getAllTasks(tag_t process, EPM_state_e state, int* n, tag_t** tasks);
    // Adds the tasks of that kind, depth first from the root task. Always 0.
    int getTypeTasks(EPMTaskType type, Collection* tasks);
    // Refreshes from the database every loaded task that is not locked.
    [[nodiscard]] status_t refreshEntireJob();

    // ---- template, access list and ownership (epmjob) ----

    // The root template the process was made from, as stored (0 when none). Journalled.
    [[nodiscard]] status_t getProcessTemplate(tag_t& processTemplate) const;
    [[nodiscard]] status_t setProcessTemplate(tag_t processTemplate);
    // The root template of the process `process`: 0 first; OK with the template (0 when
    // the process names none); NOT_OK with 0 when `process` is no process or yields no
    // object, or its template cannot be read (the cause stays on the error stack).
    [[nodiscard]] static status_t askProcessTemplate(tag_t process, tag_t* processTemplate);
    // The legacy definition file's tag (0 for none), read from the database; NOT_OK (the
    // code stored) when it cannot be read.
    [[nodiscard]] status_t get_def_file_tag(tag_t* file) const;
    // The access-control list last set by a task of the process; 0 when none.
    tag_t getCurrentACL() const;
    // In memory; the caller saves.
    [[nodiscard]] status_t setCurrentACL(tag_t acl);
#if !WF_RELEASE9
    // The owner of the long-form creation under way, else 0. Always OK.
    [[nodiscard]] static status_t getPrivilegedUser(tag_t* user);
#endif
    // A new private copy of the process template, for changes to the running process.
    // Journalled.
    [[nodiscard]] status_t getOwnProcessTemplate(tag_t* ownTemplate);
    [[nodiscard]] static status_t isDuplicateJobName(const char* name, bool* duplicate);
#if !WF_RELEASE9
    // Whether the site links processes to an external project and the root task holds a
    // project task; NOT_OK (the code stored) when either cannot be read.
    [[nodiscard]] status_t isProjectInitiated(bool* initiated);
#endif

    // ---- legacy definitions (epmjob) ----

    const char* OLD_definitionName();
    const char* definitionFileName();
    // The legacy definition file, loaded on first call and again after a stored text was
    // replaced in place (33009 when it or the process definition cannot be found); null
    // when there is none, and null with the store's code on top when what names them
    // cannot be read.
    OLD_EPMFile* OLD_definitionFile();
    // The process definition found by the last OLD_definitionFile; null before it.
    EPMTaskDefinition* OLD_processDefinition();

    // ---- audit file (epmjob_audit) ----

    // The audit file object; null when the process has none or it cannot be loaded.
    ZelkFile* auditFile();
    [[nodiscard]] status_t auditFileTag(tag_t* file);
    // Appends one record line and its comment line.
    [[nodiscard]] status_t addAuditInfo(int action, char* taskName, const char* comment, const char* principal);
    [[nodiscard]] status_t printAclComments(const char* text);
    // Hands the significant lines of the file to `callback`.
    [[nodiscard]] static status_t filterAuditFile(ZelkFile* file, void* context, EPMAuditLineCallback callback);

    // ---- sub-processes and assignment lists (epmjob_subprocess) ----

#if !WF_RELEASE9
    [[nodiscard]] status_t getAllSubprocesses(int* n, tag_t** processes);
    [[nodiscard]] status_t getAllSubprocesses(TagList& processes);
    [[nodiscard]] status_t getAllParentprocess(int* n, tag_t** processes);
    // Journalled.
    [[nodiscard]] status_t attachSubprocess(tag_t subProcess);
    // Every sub-process when `n` is 0.
    [[nodiscard]] status_t removeSubprocesses(int n, tag_t* subProcesses);
#endif
    // The unfinished tasks of any process that hold this process as a reference (SM
    // array, the caller's). 0 or the persistence layer's code.
    int getTasksReferencingThisProcess(int* n, tag_t** tasks);
#if !WF_RELEASE9
    // Applies one resource list per template to the tasks made from them; all or
    // nothing. Journalled.
    [[nodiscard]] status_t assignAllTasks(int n, tag_t* templates, EPM_resource_list_s* lists);
#endif

    // ---- deletion (epmjob_destroy) ----

    // Whether nothing but the process's own objects refers to it (and to its tasks, but
    // for the root's targets): *deletable, or NOT_OK (the store's code stored) when the
    // store failed to tell.
    [[nodiscard]] status_t isDeletable(bool* deletable);
    // Takes every task of the process off the object's task list.
    [[nodiscard]] status_t removeAllTasksFromWSO(WorkspaceObject* object);
#if !WF_RELEASE9
    [[nodiscard]] status_t removeGRMRelations();
#endif
    // The deletion of a process defined in the legacy definition file.
    [[nodiscard]] status_t OLD_destroy();
    // Succeeds and does nothing.
    [[nodiscard]] status_t restoreTargetAcl(POMAppObject* target);

    // ---- update after template changes (epmjob_update) ----

    // Applies the pending private template copy to the running process, or discards it
    // when the process is no longer locked. Journalled.
    [[nodiscard]] status_t updateOnTemplateChanges();

protected:
    EPMJob();

    // epmjob
    // Creates one task per template below `root`. Journalled.
    [[nodiscard]] status_t addNewTasks(EPMTaskTemplate* root);
    // The enquiry of this process's stored tasks, built on first use; null (26003 when
    // it cannot be allocated) on failure.
    Enquiry* selectEntireJob();

    // epmjob_audit
    [[nodiscard]] status_t createTheAuditFile(const char* name, const char* description, const char* fullName,
                                              const char* tagText);
    // The last access-control block recorded for `object` (SM arrays, the caller's).
    [[nodiscard]] status_t getAclFromAudit(tag_t object, int* n, tag_t** accessors, int** values);

    // epmjob_destroy
    // The clean-up of one task's attachments of one type (targets 1, signoffs 4, release
    // statuses 5, project tasks 9; others are left to the task's deletion); a null task
    // succeeds.
    [[nodiscard]] status_t processAttachments(EPMTask* task, int type, Collection* tasks);
    // Takes the given tasks off the target's task list.
    [[nodiscard]] static status_t removeTasksFromTarget(Collection* tasks, WorkspaceObject* target);
    // Takes the tasks off every workspace object that refers to one of them; a null
    // collection succeeds.
    [[nodiscard]] status_t removeWSORefs(Collection* tasks);

private:
    // epmjob
    // The task list and the legacy definition are found again once the object layer gave
    // the process other values: a process whose tasks another process changed (the update
    // to an edited template) is saved with them.
    void forgetDerived();
    // Locks the process and its tasks and copies the process template into a new tree
    // at stage 0 for this process alone; the copy's tag.
    [[nodiscard]] status_t getAdhocProcessTemplate(tag_t* copy);

    // epmjob_destroy
    // One target of a task: the tasks come off its task list.
    [[nodiscard]] status_t releaseTarget(EPMTask* task, tag_t target, Collection* tasks);
    // One release status of a task: collected for deletion while the task is unfinished,
    // and, when it names this process, cut from the process and from the task's targets.
    [[nodiscard]] status_t releaseStatus(EPMTask* task, tag_t status, const TagList& targets);
    // Clears every task's process reference, or its parent-task reference (33056 when
    // that fails), saving each.
    [[nodiscard]] status_t clearTaskLinks(Collection* tasks, bool parentTaskLink);
    // The second stage of destroy: everything of the process goes; `deleted` gets the
    // tags of what went besides the process.
    [[nodiscard]] status_t removeProcess(Collection* tasks, tag_t auditFile, bool adhoc, TagList& deleted);

    // epmjob_update
    [[nodiscard]] status_t updateOnTemplateChangesPrivate();
    // The task's profile signoffs follow the profiles of its template by their text; one
    // whose profile is gone is detached and goes into `doomed`.
    [[nodiscard]] status_t followProfiles(EPMTask& task, Set& doomed);
    // The task takes the duration and the late-notification recipients of `now` where
    // they differ from those of `before`.
    [[nodiscard]] static status_t followSettings(EPMTask& task, const EPMTaskTemplate& before,
                                                 const EPMTaskTemplate& now);

    // 2 once start-up has completed; 0 before. Only initializeModule sets it.
    static int module_state;

    POMTag process_template_;
    POMString definition_file_{32};
    POMString definition_name_{32};
    POMTag root_task_;
    POMTag def_file_tag_;
    POMTag audit_file_tag_;
    POMTag current_acl_;

    // ---- transient members ----

    // The tags of the process's tasks, root first; filled during creation or on first
    // demand from the database, and found there again at the next demand once stale (a
    // list being built goes on, and is not trusted).
    TagList task_list_;
    bool task_list_stale_ = false;
    Enquiry* task_enquiry_ = nullptr;
    tag_t ownProcessTemplate = 0;
    TagList ownTemplateTree;
    OLD_EPMFile* legacy_file_ = nullptr;
    EPMTaskDefinition* legacy_definition_ = nullptr;
    bool legacy_file_asked_ = false;
    // OLD_EPMFile::textReplacements() when the file was last looked up.
    unsigned long legacy_file_replacements_ = 0;
    // Texts handed out by the legacy accessors, valid until their next call.
    std::string definition_name_text_;
    std::string definition_file_text_;
    // Set while refreshEntireJob runs: a task whose refresh finds its state changed asks
    // for the process to be refreshed, which is already under way.
    bool refreshing_ = false;

    // The runtime properties of the process type (epmjob_props); the earlier release has
    // the first three.
#if WF_RELEASE9
    static const PROPUTILS_prop_row_s kPropertyRows[3];
#else
    static const PROPUTILS_prop_row_s kPropertyRows[6];
#endif

    // "definition_name" is bound twice, as the stored class expects.
    static constexpr EPMAttributeBinding<EPMJob> kAttributes[] = {
        {"process_template", &EPM_holder<&EPMJob::process_template_>},
        {"definition_file", &EPM_holder<&EPMJob::definition_file_>},
        {"definition_name", &EPM_holder<&EPMJob::definition_name_>},
        {"root_task", &EPM_holder<&EPMJob::root_task_>},
        {"def_file_tag", &EPM_holder<&EPMJob::def_file_tag_>},
        {"definition_name", &EPM_holder<&EPMJob::definition_name_>},
        {"audit_file_tag", &EPM_holder<&EPMJob::audit_file_tag_>},
        {"current_acl", &EPM_holder<&EPMJob::current_acl_>},
    };
};

// Takes each task of `tasks` out of the inbox folders, stopping at the first failure; a
// null collection succeeds. Journalled.
[[nodiscard]] status_t cutFromInboxFolders(Collection* tasks);
