// The process class: its stored attributes and transient members, module start-up,
// creation with the task tree, the process-wide task lists and look-ups, the template,
// the access list and the private template copy, and the legacy definition accessors.
// The runtime properties are in epmjob_props.cpp, the audit file in epmjob_audit.cpp.

#include "epm/include/epmjob.h"

#include <new>
#include <string>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_site_audit.h"
#include "epm/code/epm_texts.h"
#include "epm/code/epmjob_internal.h"
#include "epm/code/releaselevel.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_handler_utils.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/old_epmfile.h"
#include "platform/codes.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcustomhooks/eim_process.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/velorater.h"
#include "platform/libstoreclasses/enquiry_class.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/workspace_uil.h"

namespace {

constexpr int kModuleStarted = 2;

// An object's name for the journal, read only while journalling is on, for nothing else
// needs it: NOT_OK (the code stored) when it cannot be read. The routine then fails with
// the store's code rather than journal "" and answer as if its reads had all succeeded.
status_t journal_name(const WorkspaceObject& object, std::string& name) {
    name.clear();
    if (!Velorater::journalling()) return status_t::OK;
    String text;
    if (!object.askName(text).ok()) return status_t::NOT_OK;
    name = text.c_str();
    return status_t::OK;
}

// How the suite starts a follow-up process by a template's name: a process of that
// template (released, else under construction), named like it, without attachments. The
// state the suite passes along is not the engine's to keep.
int start_process_from_template(const char* templateName, const char* /*state*/, tag_t* process) {
    tag_t processTemplate = 0;
    const int found = EPM_find_template(templateName, 0, &processTemplate);
    // A lookup may answer a code and a template under construction all the same.
    if (processTemplate == 0 && found != 0) return found;
    return EPM_create_process(templateName, "", processTemplate, 0, nullptr, nullptr, process);
}

status_t store_error(int code) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

// Adds `task` and, depth first, its descendants of that kind.
void collect_tasks_of_type(EPMTask* task, EPMTaskType type, Collection* tasks) {
    if (task->askTaskType() == type) (void)tasks->add(task);
    Collection* children = task->subTasks();
    if (children == nullptr) return;
    for (int i = 0; i < children->size(); ++i) collect_tasks_of_type(static_cast<EPMTask*>(children->at(i)), type, tasks);
}

}  // namespace

int EPMJob::module_state = 0;

// ---- construction ----

EPMJob::EPMJob() { (void)bindPomDefinition(); }

EPMJob::EPMJob(const EPMJob& other) : Pattern(other) { *this = other; }

EPMJob& EPMJob::operator=(const EPMJob& other) {
    if (this == &other) return *this;
    Pattern::operator=(other);
    for (const EPMAttributeBinding<EPMJob>& row : kAttributes) {
        POMAttribute& mine = row.holder(*this);
        mine = row.holder(const_cast<EPMJob&>(other));
        // The copied holders carry the values but belong to no object yet.
        (void)mine.pomInstance(this);
    }
    task_list_ = other.task_list_;
    task_list_stale_ = other.task_list_stale_;
    // The enquiry reads its value from its own members and is released with its owner:
    // a copy builds one of its own when it needs it.
    delete task_enquiry_;
    task_enquiry_ = nullptr;
    ownProcessTemplate = other.ownProcessTemplate;
    ownTemplateTree = other.ownTemplateTree;
    legacy_file_ = other.legacy_file_;
    legacy_definition_ = other.legacy_definition_;
    legacy_file_asked_ = other.legacy_file_asked_;
    legacy_file_replacements_ = other.legacy_file_replacements_;
    return *this;
}

EPMJob::~EPMJob() { delete task_enquiry_; }

void EPMJob::forgetDerived() {
    task_list_stale_ = true;
    legacy_file_asked_ = false;
}

status_t EPMJob::refresh(int lock, int mode) {
    const status_t result = Pattern::refresh(lock, mode);
    if (result.ok()) EPM__notice_changed(tag());
    return result;
}

tag_t EPMJob::copy() {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_copy_refused);
    return 0;
}

WorkspaceObject* EPMJob::copy(const char* /*name*/) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_copy_refused);
    return nullptr;
}

// ---- module ----

int EPMJob::initializeModule() {
    if (module_state == kModuleStarted) return 0;
    // At start-up only the building of the enquiries matters; no object is bound yet.
    const CR_release_level_enquiries* enquiries = nullptr;
    if (const int code = CR__init_release_level_enquiry(0, enquiries)) return code;
    if (const int code = EPM_register_handlers()) return code;
    EIMProcess::setStarter(&start_process_from_template);
    module_state = kModuleStarted;
    return 0;
}

// ---- creation ----

#if !WF_RELEASE9
namespace {

// The owner of the long-form creation under way: every task made meanwhile becomes
// theirs. Set for one creation only, and null again on every way out of it.
tag_t g_privileged_user = 0;

class PrivilegedUserScope {
public:
    explicit PrivilegedUserScope(tag_t owner) { g_privileged_user = owner; }
    ~PrivilegedUserScope() { g_privileged_user = 0; }
    PrivilegedUserScope(const PrivilegedUserScope&) = delete;
    PrivilegedUserScope& operator=(const PrivilegedUserScope&) = delete;
};

}  // namespace
#endif

namespace {

// The user id of the database administrator account, under which no process is made.
constexpr const char* kDatabaseAdministrator = "rootadm";
// The legacy definition fields of every process made from a template.
constexpr const char* kObsoleteDefinition = "__OBSOLETE__";
// Stored process names hold this many characters.
constexpr std::size_t kNameLength = 32;

// A new task of a process: its owner and responsible party (during a long-form creation
// with an owner), then saved and released.
status_t finish_new_task(EPMTask* task) {
#if !WF_RELEASE9
    tag_t owner = 0;
    (void)EPMJob::getPrivilegedUser(&owner);
    if (owner != 0) {
        if (!task->setOwner(owner).ok() || !task->assignResponsibility(owner).ok()) return status_t::NOT_OK;
    }
#endif
    if (!task->save().ok()) return status_t::NOT_OK;
    return task->unlock();
}

// The rollback of a failed creation: the template's cached child list goes too (the
// earlier release has none to clear). Clearing a cache is no answer to the caller: what
// it stores (for a template that does not load) must not hide why the creation failed.
void forget_template_children(tag_t processTemplate) {
#if WF_RELEASE9
    (void)processTemplate;
#else
    if (processTemplate == 0) return;
    EPM__quietly([&] { (void)EPMTaskTemplate::deleteChildren(processTemplate); });
#endif
}

#if !WF_RELEASE9
// The process passes to the owner of a long-form creation, with the owner's login group.
status_t take_owner(EPMJob& job, tag_t owner) {
    tag_t current = 0;
    // An owner that cannot be asked is left as it is.
    if (!job.askOwner(&current).ok() || current == owner) return status_t::OK;
    tag_t group = 0;
    if (SA_ask_user_login_group(owner, &group) != 0) return status_t::NOT_OK;
    if (group == 0) return status_t::OK;
    const bool tookLock = !job.isLocked();
    if (tookLock && !job.lock(0).ok()) return status_t::NOT_OK;
    status_t result = job.changeOwner(owner, group);
    if (result.ok() && tookLock) result = job.save();
    return EPM__end_own_change(job, tookLock, result);
}
#endif

status_t trigger_complete(EPMTask* root) {
    return EPM_trigger_action(root->tag(), EPM_complete_action, "") == 0 ? status_t::OK : status_t::NOT_OK;
}

}  // namespace

status_t EPMJob::createProcess(const char* name, const char* description, tag_t processTemplate, int n,
                               const tag_t* attachments, const int* types, tag_t* process) {
    *process = 0;
    EPMMarkpoint mark;
    if (mark.place() != 0) return status_t::NOT_OK;
    EPMJob* job = nullptr;
    status_t result = createInstance(String(name), String(description), processTemplate, &job);
    EPMTask* root = result.ok() && job != nullptr ? job->rootTask() : nullptr;
    if (root == nullptr) result = status_t::NOT_OK;
    if (result.ok()) result = root->attachObjects(n, attachments, types);
    // The state machine takes the root through assign and start on its way.
    if (result.ok()) result = trigger_complete(root);
    if (result.ok() && mark.keep() == 0) {
        *process = job->tag();
        return status_t::OK;
    }
    forget_template_children(processTemplate);
    mark.rollBack();
    return status_t::NOT_OK;
}

#if !WF_RELEASE9
status_t EPMJob::createProcess(const char* name, const char* description, tag_t processTemplate, int n,
                               const tag_t* attachments, const int* types, tag_t owner, int userCount,
                               const tag_t* users, date_s dueDate, tag_t container, const char* relationType,
                               tag_t* process) {
    *process = 0;
    const PrivilegedUserScope privileged(owner);
    EPMMarkpoint mark;
    if (mark.place() != 0) return status_t::NOT_OK;
    EPMJob* job = nullptr;
    status_t result = createInstance(String(name), String(description), processTemplate, &job);
    if (result.ok() && job == nullptr) result = store_error(EPM_process_not_created);
    EPMTask* root = result.ok() ? job->rootTask() : nullptr;
    if (result.ok() && root == nullptr) {
        if (ERROR_store_ask_last_ifail() == 0) (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_process_not_found);
        result = status_t::NOT_OK;
    }
    // A null date has no text form: the root keeps no due date then.
    if (result.ok() && !Date(dueDate).dateAsString().empty() && EPM_set_task_due_date(root->tag(), dueDate) != 0)
        result = status_t::NOT_OK;
    if (result.ok()) result = root->attachObjects(n, attachments, types);
    if (result.ok() && owner != 0) result = take_owner(*job, owner);
    // The users named for the process choose the signoff teams still to be chosen; the
    // team of an acknowledgement inside a route task is chosen with the route.
    Collection* tasks = result.ok() ? job->allTasks() : nullptr;
    if (result.ok() && tasks == nullptr) result = status_t::NOT_OK;
    for (int i = 0; result.ok() && i < tasks->size(); ++i) {
        auto* task = static_cast<EPMTask*>(tasks->at(i));
        EPM_state_e current = EPM_unassigned;
        if (!task->state(&current).ok()) continue;
        if (current != EPM_unassigned && current != EPM_pending && current != EPM_started) continue;
        if (task->askTaskType() != EPM_select_signoff_task) continue;
        EPMTask* parent = task->parentTask();
        EPMTask* grandparent = parent != nullptr ? parent->parentTask() : nullptr;
        if (parent != nullptr && parent->askTaskType() == EPM_acknowledge_task && grandparent != nullptr &&
            grandparent->isRouteTask())
            continue;
        result = task->assignUsers(userCount, const_cast<tag_t*>(users));
    }
    delete tasks;
    if (result.ok()) result = trigger_complete(root);
    // Placed last: the process is where its owner keeps it only once it is complete.
    if (result.ok() && EPM__place_in_container(job->tag(), container, relationType, owner, true) != 0)
        result = status_t::NOT_OK;
    if (result.ok() && mark.keep() == 0) {
        *process = job->tag();
        return status_t::OK;
    }
    forget_template_children(processTemplate);
    mark.rollBack();
    return status_t::NOT_OK;
}

#endif

status_t EPMJob::createInstance(const String& name, const String& description, tag_t processTemplate, EPMJob** job) {
    EPMMethodJournal journal(kClassName, "createInstance");
    journal->in(name.c_str());
    journal->in(description.c_str());
    journal->in(processTemplate);
    journal->call();
    *job = nullptr;
    const status_t result = [&] {
        tag_t user = 0;
        char* userId = nullptr;
        if (POM_get_user(nullptr, &user) != 0 || user == 0 || POM_get_user_id(&userId) != 0) {
            SM_free(userId);
            return store_error(EPM_internal_error);
        }
        const std::string id = userId != nullptr ? userId : "";
        SM_free(userId);
#if !WF_RELEASE9
        if (id == kDatabaseAdministrator) return store_error(EPM_administrator_login);
#endif
        auto* made = new (std::nothrow) EPMJob();
        if (made == nullptr) return store_error(EPM_internal_error);
        if (!made->create().ok()) {
            EPM__discard_new_object(made);
            return status_t::NOT_OK;
        }
        EPMMarkpoint mark;
        if (const int code = mark.place()) {
            (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
            EPM__discard_new_object(made);
            return status_t::NOT_OK;
        }
        (void)CXPOM::registerObject(made);
        const EPMClientUpdateGuard updates(kSourceUnit, __LINE__);
        EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kKeepStoredCode);
        const status_t initialized = capture.run([&] { return made->initialize(name, description, processTemplate); });
        if (!initialized.ok() || mark.keep() != 0) {
            const tag_t tag = made->tag();
            if (tag != 0) {
                (void)POM_unload_instances(1, &tag);
                Tag::recordDeleted(tag);
            }
            mark.rollBack();
            return status_t::NOT_OK;
        }
        *job = made;
        return status_t::OK;
    }();
    journal->out("newJob", *job != nullptr ? (*job)->tag() : tag_t{0});
    return journal.finish(result);
}

status_t EPMJob::initialize(const String& name, const String& description, tag_t processTemplate) {
    if (processTemplate == 0) return store_error(EPM_no_process_template);
    char cut[kNameLength + 1];
    EPM__copy_cut(cut, sizeof cut, name.c_str());
    if (!WorkspaceObject::initialize(cut, description.c_str()).ok()) return status_t::NOT_OK;

    status_t result = objectType(UIIL__pom_class_as_uil_string("Job"));
    if (result.ok()) result = objectApplication(EPM__text("gk_zelkstring_name").c_str());
    if (result.ok()) result = root_task_.setNull();
    if (result.ok()) result = audit_file_tag_.setNull();
    if (result.ok()) result = current_acl_.setNull();
    if (result.ok()) result = def_file_tag_.setNull();
    if (result.ok()) result = definition_file_.assign(kObsoleteDefinition);
    if (result.ok()) result = definition_name_.assign(kObsoleteDefinition);
    if (result.ok()) result = process_template_.assign(processTemplate);
    if (!result.ok()) return result;

    // While the site audit is on, the site keeps the records and the process no file.
    if (!EPM__site_audit_enabled()) {
        char* tagText = nullptr;
        if (const int code = POM_tag_to_string(tag(), &tagText)) {
            if (ERROR_store_ask_last_ifail() != code) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
            return status_t::NOT_OK;
        }
        result = createTheAuditFile(cut, description.c_str(), name.c_str(), tagText);
        SM_free(tagText);
        if (!result.ok()) return result;
    }
    if (!save().ok()) return status_t::NOT_OK;

    EPMTask* root = nullptr;
    result = EPMTask::createInstance(this, processTemplate, &root);
    if (result.ok()) result = finish_new_task(root);
    if (result.ok()) {
        task_list_.clear();
        task_list_.add(root->tag());
        result = root_task_.assign(root->tag());
    }
    if (!result.ok()) return store_error(EPM_task_not_created);

    EPMTaskTemplate* source = nullptr;
    result = EPMTaskTemplate::loadTaskTemplate(processTemplate, source);
    if (result.ok()) result = addNewTasks(source);
    if (result.ok()) result = save();
    if (result.ok()) result = unlock();
    return result;
}

status_t EPMJob::addNewTasks(EPMTaskTemplate* root) {
    EPMMethodJournal journal("EPMJob::addNewTasks(");
    journal->in(tag());
    journal->in(root != nullptr ? root->tag() : tag_t{0});
    journal->call();
    Collection below;
    status_t result = root != nullptr ? root->getDescendentTaskTemplates(&below) : status_t::NOT_OK;
    for (int i = 0; result.ok() && i < below.size(); ++i) {
        EPMTask* task = nullptr;
        result = EPMTask::createInstance(this, static_cast<EPMTaskTemplate*>(below.at(i))->tag(), &task);
        if (result.ok()) result = finish_new_task(task);
        if (!result.ok()) {
            (void)store_error(EPM_task_not_created);
            break;
        }
        task_list_.add(task->tag());
    }
    if (!result.ok()) task_list_.clear();
    return journal.finish(result);
}

status_t cutFromInboxFolders(Collection* tasks) {
    EPMMethodJournal journal("cutFromInboxFolders");
    journal->in(tasks != nullptr ? tasks->size() : 0);
    journal->call();
    status_t result = status_t::OK;
    for (int i = 0; tasks != nullptr && result.ok() && i < tasks->size(); ++i)
        result = static_cast<EPMTask*>(tasks->at(i))->detachFromInboxFolders();
    return journal.finish(result);
}

// ---- task lists and look-ups ----

EPMTask* EPMJob::rootTask() {
    tag_t root = 0;
    if (!root_task_.getValue(&root).ok() || root == 0) return nullptr;
    EPMTask* task = nullptr;
    return EPMTask::loadByTag(root, task).ok() ? task : nullptr;
}

status_t EPMJob::task(tag_t taskTemplate, EPMTask*& task) {
    EPMMethodJournal journal(kClassName, "task");
    journal->in(tag());
    journal->in(taskTemplate);
    journal->call();
    task = nullptr;
    int n = 0;
    tag_t* tasks = nullptr;
    status_t result = allTasks(&n, &tasks);
    for (int i = 0; result.ok() && i < n; ++i) {
        EPMTask* candidate = nullptr;
        Tag made;
        result = EPMTask::loadByTag(tasks[i], candidate);
        if (result.ok()) result = candidate->getTaskTemplate(made);
        if (!result.ok()) break;
        // Every task is made from a template: one without is a broken process.
        if (made == 0) {
            result = store_error(EPM_internal_error);
            break;
        }
        if (made == taskTemplate) {
            task = candidate;
            break;
        }
    }
    SM_free(tasks);
    std::string taskName = "NO_NAME";
    if (result.ok() && task != nullptr) result = journal_name(*task, taskName);
    if (!result.ok()) task = nullptr;
    journal->out("task", task != nullptr ? task->tag() : tag_t{0});
    journal->out("taskName", taskName.c_str());
    return journal.finish(result);
}

status_t EPMJob::allTasks(int* n, tag_t** tasks) {
    *n = 0;
    *tasks = nullptr;
    if (task_list_.size() == 0 || task_list_stale_) {
        Enquiry* enquiry = selectEntireJob();
        if (enquiry == nullptr) return store_error(EPM_internal_error);
        TagList found;
        if (!enquiry->execute(found).ok()) return status_t::NOT_OK;
        task_list_ = found;
        task_list_stale_ = false;
    }
    return task_list_.list(n, tasks);
}

status_t EPMJob::allTasks(TagList& tasks) {
    tasks.clear();
    int n = 0;
    tag_t* found = nullptr;
    const status_t result = allTasks(&n, &found);
    if (result.ok()) tasks.append(TagList(n, found));
    SM_free(found);
    return result;
}

Collection* EPMJob::allTasks() {
    int n = 0;
    tag_t* tags = nullptr;
    if (!allTasks(&n, &tags).ok()) return nullptr;
    auto* tasks = new Collection(n);
    status_t result = status_t::OK;
    for (int i = 0; i < n; ++i) {
        EPMTask* task = nullptr;
        if (EPMTask::loadByTag(tags[i], task).ok())
            (void)tasks->add(task);
        else
            result = status_t::NOT_OK;
    }
    SM_free(tags);
    if (!result.ok()) ERROR_lprintf("EPMJob::allTasks() status NOT_OK, error: %d\n", ERROR_store_ask_last_ifail());
    return tasks;
}

status_t EPMJob::getAllTasks(tag_t process, EPM_state_e state, int* n, tag_t** tasks) {
    *n = 0;
    *tasks = nullptr;
    EPMJob* job = nullptr;
    if (!loadByTag(process, job).ok()) return status_t::NOT_OK;
    int count = 0;
    tag_t* all = nullptr;
    if (!job->allTasks(&count, &all).ok()) return status_t::NOT_OK;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        EPMTask* task = nullptr;
        EPM_state_e taskState = EPM_unassigned;
        // A suspended task reads as suspended (128), whatever state lies beneath, and
        // answers to its stored value with the suspended bit too; never to the state
        // beneath alone.
        if (EPMTask::loadByTag(all[i], task).ok() && task->state(&taskState).ok() &&
            (taskState == state || task->getState() == state))
            all[kept++] = all[i];
    }
    if (kept == 0) {
        SM_free(all);
        return status_t::OK;
    }
    *n = kept;
    *tasks = all;
    return status_t::OK;
}

int EPMJob::getTypeTasks(EPMTaskType type, Collection* tasks) {
    if (tasks == nullptr) return 0;
    if (EPMTask* root = rootTask()) collect_tasks_of_type(root, type, tasks);
    return 0;
}

status_t EPMJob::refreshEntireJob() {
    // A refreshed task whose state changed asks for the whole process again: that is
    // this walk, already under way.
    if (refreshing_) return status_t::OK;
    refreshing_ = true;
    int n = 0;
    tag_t* tasks = nullptr;
    status_t result = allTasks(&n, &tasks);
    for (int i = 0; result.ok() && i < n; ++i) {
        bool loaded = false;
        if (TAG_ask_tag_loaded(tasks[i], &loaded) != 0 || !loaded) continue;
        POMObject* object = nullptr;
        result = Tag(tasks[i]).object(&object);
        auto* task = result.ok() ? dynamic_cast<EPMTask*>(object) : nullptr;
        if (task != nullptr && !task->isLocked()) result = task->refresh(0, 0);
    }
    SM_free(tasks);
    refreshing_ = false;
    return result;
}

Enquiry* EPMJob::selectEntireJob() {
    if (task_enquiry_ != nullptr) return task_enquiry_;
    auto* enquiry = new (std::nothrow) Enquiry();
    if (enquiry == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kClassCannotInit);
        return nullptr;
    }
    // The tasks whose "parent_process" is this process; the holder only tells the
    // enquiry which attribute of which class it compares.
    POMClass* taskClass = nullptr;
    POMTag parentProcess;
    if (!POMObject::restorePomDefinition(EPMTask::kClassName, &taskClass).ok() ||
        !parentProcess.pomDeclare(taskClass, "parent_process").ok() ||
        !enquiry->create(parentProcess, POM_is_equal_to, tag()).ok()) {
        delete enquiry;
        return nullptr;
    }
    task_enquiry_ = enquiry;
    return enquiry;
}

// ---- template, access list and ownership ----

status_t EPMJob::getProcessTemplate(tag_t& processTemplate) const {
    EPMMethodJournal journal(kClassName, "getProcessTemplate");
    processTemplate = 0;
    tag_t stored = 0;
    // The stored template first; the name is read for the journal only.
    status_t result = process_template_.getValue(&stored);
    std::string processName;
    if (result.ok()) result = journal_name(*this, processName);
    if (result.ok()) processTemplate = stored;
    journal->in(tag());
    journal->in(processName.c_str());
    journal->call();
    journal->out("procTemplate", processTemplate);
    return journal.finish(result);
}

status_t EPMJob::setProcessTemplate(tag_t processTemplate) {
    return processTemplate == 0 ? process_template_.setNull() : process_template_.assign(processTemplate);
}

status_t EPMJob::askProcessTemplate(tag_t process, tag_t* processTemplate) {
    *processTemplate = 0;
    EPMJob* job = nullptr;
    if (!loadByTag(process, job).ok()) return status_t::NOT_OK;
    tag_t found = 0;
    if (!job->getProcessTemplate(found).ok()) return status_t::NOT_OK;
    *processTemplate = found;
    return status_t::OK;
}

status_t EPMJob::get_def_file_tag(tag_t* file) const {
    *file = 0;
    // Read from the database, whatever this copy holds.
    int attr = 0;
    tag_t read = 0;
    if (POM_attr_id_of_attr("def_file_tag", kClassName, &attr) != 0 || POM_ask_attr_tag(tag(), attr, &read) != 0)
        return status_t::NOT_OK;
    *file = read;
    return status_t::OK;
}

tag_t EPMJob::getCurrentACL() const {
    tag_t acl = 0;
    return current_acl_.getValue(&acl).ok() ? acl : 0;
}

status_t EPMJob::setCurrentACL(tag_t acl) { return acl == 0 ? current_acl_.setNull() : current_acl_.assign(acl); }

status_t EPM__store_current_acl(EPMJob& job, tag_t acl) {
    const bool took = !job.isLocked();
    status_t result = took ? job.refresh(1, 0) : status_t::OK;
    const bool locked = took && result.ok();
    if (result.ok()) result = job.setCurrentACL(acl);
    if (result.ok()) result = job.save();
    if (locked) {
        if (result.ok())
            result = job.unlock();
        else
            EPM__release_after_failed_change(job);
    }
    return result;
}

#if !WF_RELEASE9
status_t EPMJob::getPrivilegedUser(tag_t* user) {
    *user = g_privileged_user;
    return status_t::OK;
}
#endif

status_t EPMJob::getOwnProcessTemplate(tag_t* ownTemplate) {
    EPMMethodJournal journal(kClassName, "getOwnProcessTemplate");
    journal->in(tag());
    journal->call();
    *ownTemplate = 0;
    const status_t result = [&] {
        if (!EPMTask::adhocProcessEnabled()) return store_error(EPM_adhoc_process_refused);
        EPMMarkpoint mark;
        if (const int code = mark.place()) {
            (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
            return status_t::NOT_OK;
        }
        ownProcessTemplate = 0;
        tag_t copy = 0;
        EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
        if (!capture.run([&] { return getAdhocProcessTemplate(&copy); }).ok() || mark.keep() != 0) {
            mark.rollBack();
            ownTemplateTree.clear();
            return status_t::NOT_OK;
        }
        ownProcessTemplate = copy;
        *ownTemplate = copy;
        return status_t::OK;
    }();
    journal->out("OwnProcessTemplate(", *ownTemplate);
    return journal.finish(result);
}

status_t EPMJob::getAdhocProcessTemplate(tag_t* copy) {
    *copy = 0;
    tag_t processTemplate = 0;
    if (!getProcessTemplate(processTemplate).ok()) return status_t::NOT_OK;
    // The process and its tasks stay locked for the caller while the copy is edited:
    // the lock on the process tells the update that the edit is still wanted.
    if (!isLocked() && !lock(0).ok()) return status_t::NOT_OK;
    Collection* tasks = allTasks();
    if (tasks == nullptr) return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < tasks->size(); ++i) {
        auto* task = static_cast<EPMTask*>(tasks->at(i));
        if (!task->isLocked()) result = task->lock(0);
    }
    delete tasks;
    if (!result.ok()) return result;

    EPMTaskTemplate* source = nullptr;
    EPMTaskTemplate* made = nullptr;
    if (!EPMTaskTemplate::loadTaskTemplate(processTemplate, source).ok() || source == nullptr ||
        !source->copy(&made).ok() || made == nullptr)
        return status_t::NOT_OK;
    const bool tookLock = !made->isLocked();
    if (tookLock && !made->lock(0).ok()) return status_t::NOT_OK;
    result = made->setStage(OBSOLETE);
    if (result.ok()) result = made->save();
    if (result.ok() && tookLock) result = made->unlock();
    if (!result.ok()) return result;

    Collection tree;
    if (!made->getMeAndDescendentTaskTemplates(&tree).ok()) return status_t::NOT_OK;
    ownTemplateTree.clear();
    for (int i = 0; i < tree.size(); ++i) ownTemplateTree.add(static_cast<EPMTaskTemplate*>(tree.at(i))->tag());
    *copy = made->tag();
    return status_t::OK;
}

namespace {

// The enquiry of processes by name: the class and attribute ids and the handle are
// looked up once and kept while the library is loaded. The handle goes through the undo
// buffer before it is set, so rolling back past the build makes the next call build it
// again. The enquiry reads the name through g_job_name_value at each execution.
int g_job_class = 0;
int g_job_name_attr = 0;
int g_job_name_enquiry = 0;
std::string g_job_name;
const char* g_job_name_value = nullptr;

}  // namespace

status_t EPMJob::isDuplicateJobName(const char* name, bool* duplicate) {
    *duplicate = false;
    if (name == nullptr) return status_t::OK;
    g_job_name = name;
    g_job_name_value = g_job_name.c_str();
    if (g_job_name_enquiry == 0) {
        int code = g_job_class == 0 ? POM_class_id_of_class(kClassName, &g_job_class) : 0;
        if (code == 0 && g_job_name_attr == 0) code = POM_attr_id_of_attr("object_name", kClassName, &g_job_name_attr);
        UNDO_save_bytes(&g_job_name_enquiry, sizeof g_job_name_enquiry);
        if (code == 0)
            code = POM_create_enquiry_on_string(g_job_class, g_job_name_attr, POM_is_equal_to, 1, &g_job_name_value,
                                                &g_job_name_enquiry);
        if (code != 0) {
            g_job_name_enquiry = 0;
            return status_t::NOT_OK;
        }
    }
    int n = 0;
    tag_t* found = nullptr;
    if (const int code = POM_execute_enquiry(g_job_name_enquiry, &n, &found)) {
        if (ERROR_store_ask_last_ifail() != code) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
        return status_t::NOT_OK;
    }
    SM_free(found);
    *duplicate = n > 0;
    return status_t::OK;
}

#if !WF_RELEASE9
status_t EPM__external_project_linked(bool* linked) {
    *linked = false;
    const int depth = EPM__error_depth();
    char* value = nullptr;
    if (PREF_ask_char_value("ZELK_external_local_app_guid", 0, &value) != 0) {
        // A site without an external application is the usual case, not an error: that
        // entry alone goes. Whatever else the read stored is the answer, and what the
        // caller stored before stays where it is.
        return EPM__drop_expected_alone(depth, platform::codes::kPrefNotDefined) ? status_t::OK : status_t::NOT_OK;
    }
    *linked = value != nullptr && *value != '\0';
    SM_free(value);
    return status_t::OK;
}

status_t EPMJob::isProjectInitiated(bool* initiated) {
    *initiated = false;
    bool linked = false;
    if (!EPM__external_project_linked(&linked).ok()) return status_t::NOT_OK;
    if (!linked) return status_t::OK;
    // A root or a list of projects that cannot be read is no "not initiated".
    const int depth = EPM__error_depth();
    EPMTask* root = rootTask();
    if (root == nullptr) return EPM__error_depth() > depth ? status_t::NOT_OK : status_t::OK;
    int n = 0;
    tag_t* projects = nullptr;
    if (!root->attachedObjects(EPM_project_task_attachment, &n, &projects).ok()) return status_t::NOT_OK;
    SM_free(projects);
    *initiated = n > 0;
    return status_t::OK;
}
#endif

// ---- legacy definitions ----

const char* EPMJob::OLD_definitionName() {
    if (!definition_name_.getValue(definition_name_text_).ok()) definition_name_text_.clear();
    return definition_name_text_.c_str();
}

const char* EPMJob::definitionFileName() {
    if (!definition_file_.getValue(definition_file_text_).ok()) definition_file_text_.clear();
    return definition_file_text_.c_str();
}

OLD_EPMFile* EPMJob::OLD_definitionFile() {
    // A text replaced since may not be the one compiled: the file is looked up again.
    if (legacy_file_asked_ && legacy_file_replacements_ == OLD_EPMFile::textReplacements()) return legacy_file_;
    const int depth = EPM__error_depth();
    legacy_file_replacements_ = OLD_EPMFile::textReplacements();
    legacy_definition_ = nullptr;
    legacy_file_ = nullptr;
    // The file's tag and the definition's name are read or there is no answer: taken for
    // none and "", they would report a definition missing that the store failed to read.
    tag_t file = 0;
    std::string processName;
    if (!def_file_tag_.getValue(&file).ok() || !definition_name_.getValue(processName).ok()) {
        legacy_file_asked_ = false;
        return nullptr;
    }
    legacy_file_ = OLD_EPMFile::load(file);
    if (legacy_file_ != nullptr) legacy_definition_ = legacy_file_->lookupProcess(processName.c_str());
    if (legacy_file_ == nullptr || legacy_definition_ == nullptr) {
        // A file the store failed to read, or the process's name for the message, leaves
        // the read's failure as the answer: nothing is reported missing over it.
        String shown;
        if (EPM__store_failure_since(depth) != 0 || !askName(shown).ok()) {
            legacy_file_asked_ = false;
            return nullptr;
        }
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_legacy_definition_missing, processName.c_str(), shown.c_str());
    }
    // A file the store failed to read is no answer to keep: the next use asks again.
    legacy_file_asked_ = EPM__store_failure_since(depth) == 0;
    return legacy_file_;
}

EPMTaskDefinition* EPMJob::OLD_processDefinition() { return legacy_definition_; }
