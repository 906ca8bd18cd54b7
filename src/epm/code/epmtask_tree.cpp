// The task tree of a process: job and root, parent, children and siblings, start
// dependencies, the route task; the template link, the done, result and late flags;
// loading and refreshing with the process; the legacy task definition; the forms of a
// process and the clearing of a task from its targets. A task stores only its job, its
// parent and its template: everything else is derived from the templates and the job's
// task list.

#include "epm/include/epmtask.h"

#include <cstring>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_tags.h"
#include "epm/code/epmtask_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/codes.h"
#include "platform/libadmin/group.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsheets/form.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/dataset.h"
#include "platform/libzelkcore/type.h"

namespace {

constexpr const char* kSelectSignoffType = "EPMSelectSignoffTask";
constexpr const char* kPerformSignoffType = "EPMPerformSignoffTask";
constexpr const char* kSelectSignoffKind = "select-signoff-team";
constexpr const char* kPerformSignoffKind = "perform-signoffs";

status_t store_error(int code) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

// The child-task enquiry: every stored task whose parent is the tag in `parent`. Built
// once per process and rebound at each call; what it holds goes through the undo buffer
// before it changes, so a rollback past the build makes the next call build it again.
struct ChildTaskEnquiry {
    int classId = 0;
    int parentAttr = 0;
    int handle = 0;
    tag_t parent = 0;
    bool built = false;
};
ChildTaskEnquiry g_child_tasks;

int build_child_task_enquiry() {
    ChildTaskEnquiry& e = g_child_tasks;
    int code = 0;
    if (e.classId == 0) {
        UNDO_save_bytes(&e.classId, sizeof e.classId);
        code = POM_class_id_of_class(EPMTask::kClassName, &e.classId);
    }
    if (code == 0 && e.parentAttr == 0) {
        UNDO_save_bytes(&e.parentAttr, sizeof e.parentAttr);
        code = POM_attr_id_of_attr("parent_task", EPMTask::kClassName, &e.parentAttr);
    }
    int handle = 0;
    if (code == 0) code = POM_create_enquiry_on_tag(e.classId, e.parentAttr, POM_is_equal_to, &e.parent, &handle);
    if (code != 0) return code;
    UNDO_save_bytes(&e.handle, sizeof e.handle);
    UNDO_save_bytes(&e.built, sizeof e.built);
    e.handle = handle;
    e.built = true;
    return 0;
}

// The class "Dataset", asked once: a target of exactly that class saves through the
// dataset's own save.
int g_dataset_class = 0;

// NOT_OK (the code stored) when the class of either cannot be read.
status_t is_exactly_dataset(tag_t object, bool* exactly) {
    *exactly = false;
    if (g_dataset_class == 0) {
        int id = 0;
        if (POM_class_id_of_class(Dataset::pomClassName(), &id) != 0) return status_t::NOT_OK;
        UNDO_save_bytes(&g_dataset_class, sizeof g_dataset_class);
        g_dataset_class = id;
    }
    int cls = 0;
    if (POM_class_of_instance(object, &cls) != 0) return status_t::NOT_OK;
    *exactly = cls == g_dataset_class;
    return status_t::OK;
}

// Takes the tasks off one target's task list and saves it; the save's status. A target
// this call locked is released after a good save and stays locked after a failed one.
status_t clear_target(tag_t target, const TagList& tasks) {
    POMObject* object = nullptr;
    if (!Tag(target).object(WorkspaceObject::pomClassName(), &object).ok()) return status_t::NOT_OK;
    auto* workspaceObject = dynamic_cast<WorkspaceObject*>(object);
    if (workspaceObject == nullptr) return store_error(EPM_internal_error);
    const bool wasLocked = workspaceObject->isLocked();
    // A list that cannot be read again under the lock, or at all, cannot be cleared: the
    // target would keep naming the tasks.
    if (!wasLocked && !workspaceObject->refresh(1, 0).ok()) return status_t::NOT_OK;
    TagList listed;
    if (!workspaceObject->listMyTasks(listed).ok()) return status_t::NOT_OK;
    // Only what the list holds: a removal of a task it lacks would leave an error behind
    // for a step whose result counts for nothing.
    for (const tag_t task : tasks.tags()) {
        if (listed.contains(task)) (void)workspaceObject->removeTask(task);
    }
    auto* dataset = dynamic_cast<Dataset*>(workspaceObject);
    bool exactlyDataset = false;
    if (dataset != nullptr && !is_exactly_dataset(target, &exactlyDataset).ok()) return status_t::NOT_OK;
    const status_t saved = exactlyDataset ? dataset->save(1) : workspaceObject->save();
    if (saved.ok() && !wasLocked) (void)workspaceObject->refresh(0, 0);
    return saved;
}

// Fills out[i] with the sibling made from templates[i] (0 when none). A template that
// cannot be read ends the search for that position; its failure is the result.
status_t match_siblings(const Collection& siblings, int n, EPMTaskTemplate* const* templates, tag_t* out) {
    status_t result = status_t::OK;
    for (int i = 0; i < n; ++i) {
        out[i] = 0;
        for (int k = 0; k < siblings.size(); ++k) {
            auto* sibling = static_cast<EPMTask*>(siblings.at(k));
            Tag made;
            const status_t read = sibling->getTaskTemplate(made);
            if (!read.ok()) {
                result = read;
                break;
            }
            if (templates[i] != nullptr && made == templates[i]->tag()) {
                out[i] = sibling->tag();
                break;
            }
        }
    }
    return result;
}

tag_t* new_tag_array(int n) {
    auto* tags = static_cast<tag_t*>(SM_alloc_persistent(static_cast<size_t>(n) * sizeof(tag_t)));
    if (tags == nullptr) (void)EPM__out_of_memory();
    return tags;
}

}  // namespace

// ---- job and root ----

EPMJob* EPMTask::parentProcess() {
    if (!cachedJob.isSet()) {
        tag_t job = 0;
        EPMJob* loaded = nullptr;
        if (parent_process_.getValue(&job).ok() && job != 0 && EPMJob::loadByTag(job, loaded).ok()) {
            cachedJob.set(loaded);
            return loaded;
        }
        return nullptr;
    }
    return cachedJob.get();
}

status_t EPMTask::parentProcess(tag_t* process) const {
    *process = 0;
    tag_t read = 0;
    // A tag that cannot be read is no "no process": a caller comparing processes would
    // take the task for another process's.
    if (!parent_process_.getValue(&read).ok()) return status_t::NOT_OK;
    *process = read;
    return status_t::OK;
}

status_t EPMTask::parentProcess(tag_t process) {
    noteTaskChangedForClients(this);
    (void)(process == 0 ? parent_process_.setNull() : parent_process_.assign(process));
    if (process != 0 && ZELKTYPE_is_client_update_enabled()) (void)ZelkType::addToChangedTagList(process);
    return status_t::OK;
}

EPMTask* EPMTask::rootTask() {
    if (!cachedJob.isSet()) {
        tag_t job = 0;
        (void)parent_process_.getValue(&job);
        EPMJob* loaded = nullptr;
        if (!EPMJob::loadByTag(job, loaded).ok()) {
            char uid[POM_UID_SIZE] = "";
            (void)EIM_uid_of_tag(tag(), uid);
            ERROR_lprintf("***** failed to get parent process (%08x) of task %s ******\n", job, uid);
            (void)store_error(EPM_process_not_found);
            return nullptr;
        }
        cachedJob.set(loaded);
        return loaded->rootTask();
    }
    EPMJob* job = cachedJob.get();
    if (job == nullptr) {
        (void)store_error(EPM_process_not_found);
        return nullptr;
    }
    return job->rootTask();
}

status_t EPMTask::loadJob() {
    EPMTaskTemplate* taskTemplate = nullptr;
    if (!getTaskTemplate(taskTemplate).ok()) return store_error(EPM_task_template_missing);
    if (cachedJob.isSet() && taskTemplate != nullptr) {
        EPMJob* job = cachedJob.get();
        if (job == nullptr || job->rootTask() == nullptr) return store_error(EPM_process_not_found);
        return status_t::OK;
    }
    tag_t job = 0;
    EPMJob* loaded = nullptr;
    if (!parent_process_.getValue(&job).ok() || !EPMJob::loadByTag(job, loaded).ok()) return status_t::NOT_OK;
    cachedJob.set(loaded);
    if (loaded->rootTask() == nullptr) return store_error(EPM_process_not_found);
    Collection* tasks = loaded->allTasks();
    if (tasks != nullptr) {
        for (int i = 0; i < tasks->size(); ++i) {
            auto* task = static_cast<EPMTask*>(tasks->at(i));
            if (!task->cachedJob.isSet()) (void)task->parentProcess();
        }
        delete tasks;
    }
    return status_t::OK;
}

status_t EPMTask::load(int mode) {
    if (isLoaded()) return status_t::OK;
    const status_t loaded = POMObject::load(mode);
    return loaded.ok() ? loadJob() : loaded;
}

void EPMTask::afterLoadByTag() {
    // Loading the process loads its other tasks by tag too; only the outermost load walks
    // the process, which links every task to it at its end.
    static bool loadingProcess = false;
    if (loadingProcess) return;
    loadingProcess = true;
    // A process that cannot be had now is reported when the task is navigated; the load
    // of the task itself has succeeded and leaves nothing on the error stack.
    EPM__quietly([&] {
        try {
            (void)loadJob();
        } catch (...) {
        }
    });
    loadingProcess = false;
}

Collection* EPMTask::allTasks() {
    EPMJob* job = parentProcess();
    return job != nullptr ? job->allTasks() : nullptr;
}

tag_t EPMTask::getCurrentACL() {
    EPMJob* job = nullptr;
    if (!cachedJob.isSet()) {
        tag_t stored = 0;
        (void)parent_process_.getValue(&stored);
        if (!EPMJob::loadByTag(stored, job).ok()) {
            (void)store_error(EPM_process_not_found);
            return 0;
        }
        cachedJob.set(job);
    } else {
        job = cachedJob.get();
        if (job == nullptr) {
            (void)store_error(EPM_process_not_found);
            return 0;
        }
        // Another session may have set the list since the job was read.
        if (!job->isLocked()) (void)job->refresh(0, 0);
    }
    return job->getCurrentACL();
}

// ---- parent ----

EPMTask* EPMTask::parentTask() {
    EPMTask* parent = nullptr;
    EPMFailureCapture capture(kSourceUnit, EPM_process_not_found);
    (void)capture.run([&] {
        String name;
        if (!getTaskName(name).ok()) return status_t::NOT_OK;
        if (name.length() == 0) (void)upgradeTask();
        tag_t parentTag = 0;
        if (!parent_task_.getValue(&parentTag).ok() || parentTag == 0) return status_t::OK;
        // Not kept: the object layer answers from memory once the parent is loaded.
        if (!loadByTag(parentTag, parent).ok()) return store_error(EPM_process_not_found);
        return status_t::OK;
    });
    return parent;
}

EPMTask* EPMTask::callingTask() { return parentTask(); }

status_t EPMTask::parentTask(tag_t parent) { return parent == 0 ? parent_task_.setNull() : parent_task_.assign(parent); }

status_t EPMTask::restoreParentTask() {
    EPMMethodJournal journal(kClassName, "restoreParentTask");
    journal->in(tag());
    journal->in(name());
    journal->call();
    EPMTaskTemplate* taskTemplate = nullptr;
    tag_t parentTemplate = 0;
    status_t result = getTaskTemplate(taskTemplate);
    if (result.ok()) result = taskTemplate->getParentTaskTemplate(parentTemplate);
    EPMTask* parent = nullptr;
    EPMJob* job = result.ok() ? parentProcess() : nullptr;
    if (job != nullptr) {
        if (parentTemplate == 0) {
            result = parent_task_.setNull();
        } else {
            result = job->task(parentTemplate, parent);
            // No task of the parent template: the link stays as it was.
            if (result.ok() && parent != nullptr) result = parent_task_.assign(parent->tag());
        }
    }
    if (!result.ok()) {
        (void)store_error(EPM_process_not_found);
    } else {
        journal->out("parentTask", parent != nullptr ? parent->tag() : tag_t{0});
        journal->out("parentTaskName", parent != nullptr ? parent->name() : "");
    }
    return journal.finish(result);
}

EPMTask* EPMTask::getRouteTask() {
    if (isRouteTask()) return this;
    EPMTask* parent = parentTask();
    if (parent == nullptr) return nullptr;
    if (parent->isRouteTask()) return parent;
    EPMTask* grandparent = parent->parentTask();
    return grandparent != nullptr && grandparent->isRouteTask() ? grandparent : nullptr;
}

bool EPMTask::isRouteTask() { return askTaskType() == EPM_route_task; }

// ---- children and siblings ----

status_t EPMTask::findSubTasks() {
    subTasksLoaded = false;
    subTaskTags.clear();
    Collection templates(32);
    if (!getSubTaskTemplates(templates).ok()) return status_t::NOT_OK;
    EPMJob* job = parentProcess();
    if (job == nullptr) return status_t::NOT_OK;
    for (int i = 0; i < templates.size(); ++i) {
        EPMTask* child = nullptr;
        if (!job->task(static_cast<EPMTaskTemplate*>(templates.at(i))->tag(), child).ok()) {
            subTaskTags.clear();
            return status_t::NOT_OK;
        }
        if (child != nullptr) subTaskTags.add(child->tag());
    }
    subTasksLoaded = true;
    subTasksStamp = EPM__transient_stamp();
    return status_t::OK;
}

Collection* EPMTask::subTasks() {
    // A list filled in work that was rolled back since is not trusted: the failure that
    // ended that work may have left it short, or holding tasks that are gone.
    const bool listed = subTasksLoaded && EPM__transient_stands(subTasksStamp);
    if (!listed && !findSubTasks().ok()) return nullptr;
    // The tasks as looked up last stand while the object layer let no object go since.
    if (listed && subTaskViewAt == platform::store::objects_released()) return &subTaskView;
    // Each task is looked up by its tag: the object that stood for it when the list was
    // found may have been unloaded since. A sub-task deleted since is one no more.
    subTaskView.clear();
    subTaskViewAt = kViewNotFilled;
    for (const tag_t tag : subTaskTags.tags()) {
        const int depth = EPM__error_depth();
        EPMTask* child = nullptr;
        if (loadByTag(tag, child).ok()) {
            (void)subTaskView.add(child);
        } else if (!EPM__drop_expected_alone(depth, platform::codes::kInstanceGone)) {
            return nullptr;
        }
    }
    subTaskViewAt = platform::store::objects_released();
    return &subTaskView;
}

Collection* EPMTask::uifSubTasks(void* /*unused*/) { return subTasks(); }

bool EPMTask::isALeaf() {
    // A task whose children cannot be had is treated as having none.
    Collection* children = subTasks();
    return children == nullptr || children->size() == 0;
}

EPMTask* EPMTask::subTask(const char* name) {
    if (name == nullptr) return nullptr;
    Collection* children = subTasks();
    if (children == nullptr) return nullptr;
    const char* kindType = std::strcmp(name, kSelectSignoffKind) == 0    ? kSelectSignoffType
                           : std::strcmp(name, kPerformSignoffKind) == 0 ? kPerformSignoffType
                                                                         : nullptr;
    for (int i = 0; i < children->size(); ++i) {
        auto* child = static_cast<EPMTask*>(children->at(i));
        if (kindType != nullptr) {
            String typeName;
            if (child->askTypeName(typeName).ok() && typeName == kindType) return child;
        } else if (std::strcmp(child->name(), name) == 0) {
            return child;
        }
    }
    return nullptr;
}

status_t EPMTask::getSubTaskTemplates(Collection& templates) {
    EPMMethodJournal journal(kClassName, "getSubTaskTemplates");
    journal->in(tag());
    journal->call();
    EPMTaskTemplate* taskTemplate = nullptr;
    status_t result = getTaskTemplate(taskTemplate);
    if (result.ok()) result = taskTemplate->getSubTaskTemplates(templates);
    journal->out("SubTaskTemplates", templates.size());
    return journal.finish(result);
}

status_t EPMTask::getSiblingTasks(Collection& siblings) {
    siblings.clear();
    EPMTaskTemplate* taskTemplate = nullptr;
    if (!getTaskTemplate(taskTemplate).ok()) return status_t::NOT_OK;
    Collection templates(32);
    if (!taskTemplate->getSiblingTaskTemplates(templates).ok()) return status_t::NOT_OK;
    EPMJob* job = parentProcess();
    if (job == nullptr) return status_t::NOT_OK;
    for (int i = 0; i < templates.size(); ++i) {
        EPMTask* sibling = nullptr;
        if (!job->task(static_cast<EPMTaskTemplate*>(templates.at(i))->tag(), sibling).ok()) return status_t::NOT_OK;
        if (sibling != nullptr) (void)siblings.add(sibling);
    }
    return status_t::OK;
}

status_t EPMTask::taskInBoxGetSubTasks(Collection*& subTasks) {
    subTasks = new Collection(32);
    g_child_tasks.parent = tag();
    if (!g_child_tasks.built && build_child_task_enquiry() != 0) return status_t::NOT_OK;
    int n = 0;
    tag_t* found = nullptr;
    if (POM_execute_enquiry(g_child_tasks.handle, &n, &found) != 0) return status_t::NOT_OK;
    for (int i = 0; i < n; ++i) {
        EPMTask* child = nullptr;
        if (loadByTag(found[i], child).ok()) (void)subTasks->add(child);
    }
    SM_free(found);
    return status_t::OK;
}

bool EPMTask::hasRuleHandler(const char* name) {
    EPMTaskTemplate* taskTemplate = nullptr;
    if (!getTaskTemplate(taskTemplate).ok()) return false;
    int n = 0;
    EPMAction** actions = nullptr;
    if (!taskTemplate->getActions(&n, &actions).ok()) return false;
    bool found = false;
    for (int i = 0; i < n && !found; ++i) {
        // A slot without action would widen the search to every action.
        if (actions[i] == nullptr) continue;
        EPMBRHandler* handler = nullptr;
        if (!taskTemplate->findFirstBRHandler(actions[i], nullptr, String(name), &handler).ok()) break;
        found = handler != nullptr;
    }
    SM_free(actions);
    return found;
}

int EPMTask::getTasksHavingRuleHandler(const char* name, Collection* tasks) {
    if (tasks == nullptr) return 0;
    if (hasRuleHandler(name)) (void)tasks->add(this);
    Collection* children = subTasks();
    if (children == nullptr) return 0;
    for (int i = 0; i < children->size(); ++i)
        (void)static_cast<EPMTask*>(children->at(i))->getTasksHavingRuleHandler(name, tasks);
    return 0;
}

// ---- dependencies ----

status_t EPMTask::askDependencies(int* n, tag_t** tasks) {
    *n = 0;
    *tasks = nullptr;
    tag_t parentTag = 0;
    (void)parent_task_.getValue(&parentTag);
    if (parentTag == 0) return status_t::OK;
    EPMTask* parent = parentTask();
    if (parent == nullptr) return status_t::NOT_OK;
    Collection* siblings = parent->subTasks();
    if (siblings == nullptr) return status_t::NOT_OK;
    // An only child waits for nobody, whatever its template records.
    if (siblings->size() <= 1) return status_t::OK;
    EPMTaskTemplate* taskTemplate = nullptr;
    if (!getTaskTemplate(taskTemplate).ok()) return status_t::NOT_OK;
    int count = 0;
    EPMTaskTemplate** predecessors = nullptr;
    if (!taskTemplate->getStartPredecessors(&count, &predecessors).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    if (count > 0) {
        tag_t* out = new_tag_array(count);
        result = out != nullptr ? match_siblings(*siblings, count, predecessors, out) : status_t::NOT_OK;
        if (result.ok()) {
            *n = count;
            *tasks = out;
        } else {
            SM_free(out);
        }
    }
    SM_free(predecessors);
    return result;
}

status_t EPMTask::getSuccessors(int* n, tag_t** tasks) {
    *n = 0;
    *tasks = nullptr;
    tag_t parentTag = 0;
    (void)parent_task_.getValue(&parentTag);
    Collection* siblings = nullptr;
    if (parentTag != 0) {
        EPMTask* parent = parentTask();
        if (parent == nullptr || (siblings = parent->subTasks()) == nullptr) return status_t::NOT_OK;
    }
    int count = 0;
    EPMTaskTemplate** successors = nullptr;
    if (siblings != nullptr && siblings->size() > 1) {
        EPMTaskTemplate* taskTemplate = nullptr;
        if (!getTaskTemplate(taskTemplate).ok() || !taskTemplate->getSuccessors(&count, &successors).ok())
            return status_t::NOT_OK;
    }
    // Handed back even when empty: callers of the successors free what they get.
    tag_t* out = new_tag_array(count);
    status_t result = out != nullptr ? status_t::OK : status_t::NOT_OK;
    if (result.ok() && count > 0) result = match_siblings(*siblings, count, successors, out);
    SM_free(successors);
    if (!result.ok()) {
        SM_free(out);
        return result;
    }
    *n = count;
    *tasks = out;
    return status_t::OK;
}

EPMTask* EPMTask::previousTask() {
    int n = 0;
    tag_t* predecessors = nullptr;
    if (!askDependencies(&n, &predecessors).ok() || n == 0) return nullptr;
    EPMTask* previous = nullptr;
    if (!loadByTag(predecessors[0], previous).ok()) previous = nullptr;
    SM_free(predecessors);
    return previous;
}

EPMTask* EPMTask::nextTask() { return nullptr; }

status_t EPMTask::askTaskResultDependency(tag_t task, tag_t predecessor, int* result) {
    EPMTask* dependent = nullptr;
    if (!loadByTag(task, dependent).ok()) return status_t::NOT_OK;
    int n = 0;
    tag_t* predecessors = nullptr;
    status_t status = dependent->askDependencies(&n, &predecessors);
    for (int i = 0; status.ok() && i < n; ++i) {
        if (predecessors[i] != predecessor || predecessor == 0) continue;
        EPMTask* found = nullptr;
        status = loadByTag(predecessor, found);
        if (status.ok()) status = found->getResult(*result);
        break;
    }
    SM_free(predecessors);
    return status;
}

// ---- template link ----

status_t EPMTask::getTaskTemplate(Tag& taskTemplate) const {
    tag_t stored = 0;
    const status_t read = task_template_.getValue(&stored);
    taskTemplate = read.ok() ? stored : tag_t{0};
    return read;
}

status_t EPMTask::getTaskTemplate(EPMTaskTemplate*& taskTemplate) {
    EPMMethodJournal journal(kClassName, "getTaskTemplate");
    journal->in(tag());
    journal->call();
    taskTemplate = nullptr;
    tag_t stored = 0;
    status_t result = task_template_.getValue(&stored);
    if (result.ok()) result = EPMTaskTemplate::loadTaskTemplate(stored, taskTemplate);
    if (!result.ok()) taskTemplate = nullptr;
    journal->out("theTaskTemplate", taskTemplate != nullptr ? taskTemplate->tag() : tag_t{0});
    journal->out("theTaskTemplateName", taskTemplate != nullptr ? taskTemplate->name() : "NULL");
    return journal.finish(result);
}

status_t EPMTask::setTaskTemplate(tag_t taskTemplate) {
    EPMMethodJournal journal(kClassName, "setTaskTemplate");
    journal->in(tag());
    journal->in(taskTemplate);
    journal->call();
    const status_t result = task_template_.assign(taskTemplate);
    if (result.ok()) noteTaskChangedForClients(this);
    return journal.finish(result);
}

char* EPMTask::description() {
    EPMTaskTemplate* taskTemplate = nullptr;
    String text;
    if (!getTaskTemplate(taskTemplate).ok() || !taskTemplate->getDescription(text).ok()) return nullptr;
    return text.smString();
}

// ---- flags ----

template <class Change>
status_t EPMTask::changeAndNotice(Change&& change) {
    // Unlocked, the task is locked, changed, saved (which notifies) and released; held
    // by the caller, it is changed for the caller to save, and notified here.
    const bool callerHoldsLock = isLocked();
    const status_t result = setAttribute(change);
    if (result.ok() && callerHoldsLock) noteTaskChangedForClients(this);
    return result;
}

status_t EPMTask::setDone(bool done) {
    EPMMethodJournal journal(kClassName, "setDone");
    journal->in(tag());
    journal->in(done);
    journal->call();
    return journal.finish(changeAndNotice([&] { return result_.assign(done ? 1 : 0); }));
}

bool EPMTask::isDone() {
    int result = 0;
    return result_.getValue(&result).ok() && result == 1;
}

status_t EPMTask::setResult(int result) {
    EPMMethodJournal journal(kClassName, "setResult");
    journal->in(tag());
    journal->in(result);
    journal->call();
    return journal.finish(changeAndNotice([&] { return result_.assign(result); }));
}

status_t EPMTask::getResult(int& result) { return result_.getValue(&result); }

status_t EPMTask::setLate(bool late) {
    EPMMethodJournal journal(kClassName, "setLate");
    journal->in(tag());
    journal->in(late);
    journal->call();
    return journal.finish(changeAndNotice([&] { return late_flag_.assign(late); }));
}

bool EPMTask::isLate() {
    bool late = false;
    return late_flag_.getValue(&late).ok() && late;
}

#if !WF_RELEASE9
status_t EPMTask::getProjectStatus(String& status) {
    (void)status.assign(isDone() ? "Completed" : isLate() ? "Late" : "In Process");
    return status_t::OK;
}
#endif

status_t EPMTask::responsibleParty(tag_t* party) const {
    *party = 0;
    const status_t read = responsible_party_.getValue(party);
    if (!read.ok()) *party = 0;
    return read;
}

// ---- loading and refreshing ----

EPMTask* EPMTask::loadTask(tag_t tag) {
    const int depth = EPM__error_depth();
    EPMTask* task = nullptr;
    status_t result = loadByTag(tag, task);
    if (result.ok() && !task->isLocked()) {
        bool required = true;
        // A copy the store fails to compare with what it holds fails the load: answered
        // from, it would pass a failed read for "as stored".
        if (POM_refresh_required(tag, &required) != 0)
            result = status_t::NOT_OK;
        else if (required)
            result = task->refresh(0, 0);
    }
    if (result.ok()) return task;
    // The store's failure met on the way is the answer; any other cause is "not loaded".
    if (EPM__store_failure_since(depth) == 0) (void)store_error(EPM_task_not_loaded);
    return nullptr;
}

status_t EPMTask::refresh(int lock, int mode) {
    const bool wasLoaded = isLoaded();
    EPM_state_e before = EPM_unassigned;
    if (wasLoaded) (void)state(&before);
    int mark = 0;
    (void)ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__);
    status_t result = Pattern::refresh(lock, mode);
    ERROR_store_clear_protect_mark(mark);
    if (!wasLoaded || !result.ok()) return result;

    EPM_state_e after = before;
    result = state(&after);
    if (result.ok() && after != before) {
        if (EPMJob* job = parentProcess()) result = job->refreshEntireJob();
    }
    if (!result.ok()) return result;

    int n = 0;
    tag_t* signoffs = nullptr;
    result = attachedObjects(EPM_signoff_attachment, &n, &signoffs);
    for (int i = 0; result.ok() && i < n; ++i) {
        if (signoffs[i] == 0) continue;
        POMObject* object = nullptr;
        result = Tag(signoffs[i]).object(&object);
        auto* signoff = result.ok() ? dynamic_cast<Signoff*>(object) : nullptr;
        if (signoff == nullptr) continue;
        if (signoff->task() == nullptr) signoff->task(this);
        if (signoff->isLocked()) {
            result = signoff->save();
            if (result.ok()) result = signoff->unlock();
        }
        // Only a re-read that locks the task locks the user's own signoff with it; one that
        // keeps the lock state as it was (2) takes no new lock, or a re-read for a decision
        // would leave the signoff locked after the action.
        if (result.ok() && lock == 1) {
            User* user = signoff->signoffUser();
            Group* group = signoff->signoffGroup();
            if (user != nullptr && user->tag() == loginUser::currentUserTag() && group != nullptr &&
                group->tag() == loginUser::currentGroupTag())
                result = signoff->lock(0);
        }
    }
    SM_free(signoffs);
    return result;
}

// ---- legacy definition ----

EPMTaskDefinition* EPMTask::OLD_taskDefinition() {
    // The upgrader of a site's definitions runs in the site's own process: a definition
    // found before it replaced the text is found again in the text as it now is.
    const unsigned long replacements = OLD_EPMFile::textReplacements();
    if (cachedTaskDefinition != nullptr && cachedTaskDefinitionReplacements == replacements)
        return cachedTaskDefinition;
    cachedTaskDefinition = nullptr;
    cachedTaskDefinitionReplacements = replacements;
    int id = 0;
    tag_t job = 0;
    if (!sub_process_id_.getValue(&id).ok() || !parent_process_.getValue(&job).ok() || job == 0) return nullptr;
    EPMJob* loaded = nullptr;
    if (!EPMJob::loadByTag(job, loaded).ok()) return nullptr;
    cachedJob.set(loaded);
    // The file reports itself when it is missing.
    if (loaded->OLD_definitionFile() == nullptr) return nullptr;
    EPMTaskDefinition* process = loaded->OLD_processDefinition();
    if (process == nullptr) {
        (void)store_error(EPM_task_template_missing);
        return nullptr;
    }
    cachedTaskDefinition = process->rootTask()->doFind(id);
    if (cachedTaskDefinition == nullptr) (void)store_error(EPM_task_definition_missing);
    return cachedTaskDefinition;
}

status_t EPMTask::OLD_subProcessId(int& id) {
    (void)OLD_taskDefinition();
    return sub_process_id_.getValue(&id);
}

status_t EPMTask::upgradeTask() { return status_t::OK; }

// ---- forms and targets of a process ----

status_t EPMTask::askTaskForms(tag_t task, int* n, tag_t** forms) {
    EPMMethodJournal journal(kClassName, "askTaskForms");
    journal->in(task);
    journal->call();
    *n = 0;
    *forms = nullptr;
    EPMTask* self = nullptr;
    EPMTask* root = nullptr;
    int formClass = 0;
    status_t result = loadByTag(task, self);
    if (result.ok() && (root = self->rootTask()) == nullptr) result = status_t::NOT_OK;
    if (result.ok() && (POM_class_id_of_class(Form::pomClassName(), &formClass) != 0 || formClass == 0))
        result = status_t::NOT_OK;
    int count = 0;
    int* types = nullptr;
    tag_t* objects = nullptr;
    if (result.ok()) result = root->attachedObjects(&count, &types, &objects);
    tag_t* kept = result.ok() ? new_tag_array(count) : nullptr;
    if (result.ok() && kept == nullptr) result = status_t::NOT_OK;
    int k = 0;
    for (int i = 0; result.ok() && i < count; ++i) {
        // Exactly the class: a form of a subclass is not a plain form.
        int cls = 0;
        if (POM_class_of_instance(objects[i], &cls) != 0) {
            result = status_t::NOT_OK;
        } else if (cls == formClass) {
            kept[k++] = objects[i];
        }
    }
    SM_free(types);
    SM_free(objects);
    if (result.ok() && k > 0) {
        *n = k;
        *forms = kept;
    } else {
        SM_free(kept);
    }
    journal->out("forms", *n, *forms);
    return journal.finish(result);
}

status_t EPMTask::clearProcessStage(tag_t task) {
    EPMTask* self = nullptr;
    if (!loadByTag(task, self).ok()) return status_t::NOT_OK;
    EPMTask* root = self->rootTask();
    if (root == nullptr) return status_t::NOT_OK;
    int n = 0;
    tag_t* targets = nullptr;
    if (!root->attachedObjects(EPM_target_attachment, &n, &targets).ok()) return status_t::NOT_OK;
    TagList tasks;
    tasks.add(self->tag());
    if (Collection* children = self->subTasks()) {
        for (int i = 0; i < children->size(); ++i) tasks.add(static_cast<EPMTask*>(children->at(i))->tag());
    }
    bool heldBefore = false;
    if (grantBypassPrivilegeIfNeeded(&heldBefore) != 0) {
        SM_free(targets);
        return status_t::NOT_OK;
    }
    // Every target is handled; the first failure is the answer, so that a failed target
    // is not hidden by the success of those after it.
    status_t result = status_t::OK;
    for (int i = 0; i < n; ++i) {
        const status_t handled = clear_target(targets[i], tasks);
        if (result.ok()) result = handled;
    }
    (void)revokeBypassPrivilegeIfGranted(&heldBefore);
    SM_free(targets);
    return result;
}
