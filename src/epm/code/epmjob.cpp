// The process class: its stored attributes and transient members, module start-up,
// creation, the process-wide task lists and look-ups, the template and access list, and
// the legacy definition accessors.

#include "epm/include/epmjob.h"

#include <new>

#include "epm/code/epm_handler_placeholder.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/releaselevel.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/old_epmfile.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/enquiry_class.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"

namespace {

constexpr int kModuleStarted = 2;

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
    // The enquiry reads its value from its own members and is released with its owner:
    // a copy builds one of its own when it needs it.
    delete task_enquiry_;
    task_enquiry_ = nullptr;
    ownProcessTemplate = other.ownProcessTemplate;
    ownTemplateTree = other.ownTemplateTree;
    legacy_file_ = other.legacy_file_;
    legacy_definition_ = other.legacy_definition_;
    legacy_file_asked_ = other.legacy_file_asked_;
    return *this;
}

EPMJob::~EPMJob() { delete task_enquiry_; }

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
    module_state = kModuleStarted;
    return 0;
}

// ---- creation ----

status_t EPMJob::createProcess(const char* /*name*/, const char* /*description*/, tag_t /*processTemplate*/,
                               int /*n*/, const tag_t* /*attachments*/, const int* /*types*/, tag_t* process) {
    // PLACEHOLDER(epmjob)
    *process = 0;
    return EPM__method_not_built_status("EPMJob::createProcess");
}

#if !WF_RELEASE9
status_t EPMJob::createProcess(const char* /*name*/, const char* /*description*/, tag_t /*processTemplate*/,
                               int /*n*/, const tag_t* /*attachments*/, const int* /*types*/, tag_t /*owner*/,
                               int /*userCount*/, const tag_t* /*users*/, date_s /*dueDate*/, tag_t /*container*/,
                               const char* /*relationType*/, tag_t* process) {
    // PLACEHOLDER(epmjob)
    *process = 0;
    return EPM__method_not_built_status("EPMJob::createProcess");
}
#endif

status_t EPMJob::createInstance(const String& /*name*/, const String& /*description*/, tag_t /*processTemplate*/,
                                EPMJob** job) {
    // PLACEHOLDER(epmjob)
    *job = nullptr;
    return EPM__method_not_built_status("EPMJob::createInstance");
}

status_t EPMJob::initialize(const String& /*name*/, const String& /*description*/, tag_t /*processTemplate*/) {
    // PLACEHOLDER(epmjob)
    return EPM__method_not_built_status("EPMJob::initialize");
}

status_t EPMJob::addNewTasks(EPMTaskTemplate* /*root*/) {
    // PLACEHOLDER(epmjob)
    return EPM__method_not_built_status("EPMJob::addNewTasks");
}

status_t cutFromInboxFolders(Collection* /*tasks*/) {
    // PLACEHOLDER(epmjob)
    return EPM__method_not_built_status("cutFromInboxFolders");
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
    if (!result.ok()) task = nullptr;
    journal->out("task", task != nullptr ? task->tag() : tag_t{0});
    journal->out("taskName", task != nullptr ? task->name() : "NO_NAME");
    return journal.finish(result);
}

status_t EPMJob::allTasks(int* n, tag_t** tasks) {
    *n = 0;
    *tasks = nullptr;
    if (task_list_.size() == 0) {
        Enquiry* enquiry = selectEntireJob();
        if (enquiry == nullptr) return store_error(EPM_internal_error);
        TagList found;
        if (!enquiry->execute(found).ok()) return status_t::NOT_OK;
        task_list_ = found;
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
        // A suspended task reads as suspended (128), whatever state lies beneath.
        if (EPMTask::loadByTag(all[i], task).ok() && task->state(&taskState).ok() && taskState == state)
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
    processTemplate = 0;
    return process_template_.getValue(&processTemplate);
}

status_t EPMJob::setProcessTemplate(tag_t /*processTemplate*/) {
    // PLACEHOLDER(epmjob)
    return EPM__method_not_built_status("EPMJob::setProcessTemplate");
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

tag_t EPMJob::get_def_file_tag() const {
    // PLACEHOLDER(epmjob)
    (void)EPM__method_not_built("EPMJob::get_def_file_tag");
    return 0;
}

tag_t EPMJob::getCurrentACL() const {
    tag_t acl = 0;
    return current_acl_.getValue(&acl).ok() ? acl : 0;
}

status_t EPMJob::setCurrentACL(tag_t acl) { return acl == 0 ? current_acl_.setNull() : current_acl_.assign(acl); }

#if !WF_RELEASE9
status_t EPMJob::getPrivilegedUser(tag_t* user) {
    // PLACEHOLDER(epmjob)
    *user = 0;
    return EPM__method_not_built_status("EPMJob::getPrivilegedUser");
}
#endif

status_t EPMJob::getOwnProcessTemplate(tag_t* ownTemplate) {
    // PLACEHOLDER(epmjob)
    *ownTemplate = 0;
    return EPM__method_not_built_status("EPMJob::getOwnProcessTemplate");
}

status_t EPMJob::getAdhocProcessTemplate(tag_t* copy) {
    // PLACEHOLDER(epmjob)
    *copy = 0;
    return EPM__method_not_built_status("EPMJob::getAdhocProcessTemplate");
}

status_t EPMJob::isDuplicateJobName(const char* /*name*/, bool* duplicate) {
    // PLACEHOLDER(epmjob)
    *duplicate = false;
    return EPM__method_not_built_status("EPMJob::isDuplicateJobName");
}

#if !WF_RELEASE9
bool EPMJob::isProjectInitiated() {
    // PLACEHOLDER(epmjob)
    (void)EPM__method_not_built("EPMJob::isProjectInitiated");
    return false;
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
    if (legacy_file_asked_) return legacy_file_;
    legacy_file_asked_ = true;
    tag_t file = 0;
    (void)def_file_tag_.getValue(&file);
    legacy_file_ = OLD_EPMFile::load(file);
    const char* processName = OLD_definitionName();
    if (legacy_file_ != nullptr) legacy_definition_ = legacy_file_->lookupProcess(processName);
    if (legacy_file_ == nullptr || legacy_definition_ == nullptr)
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_legacy_definition_missing, processName, name());
    return legacy_file_;
}

EPMTaskDefinition* EPMJob::OLD_processDefinition() { return legacy_definition_; }
