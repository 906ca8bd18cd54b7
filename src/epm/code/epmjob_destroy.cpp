// The deletion of a process with everything it put into the database or onto other
// objects: its tasks, their signoffs and project-task attachments, the release statuses
// of an unfinished process, the back-references that targets and other workspace objects
// keep to its tasks, the tasks' inbox entries, its sub-process relations, its audit file
// and a private template; and the deletion of processes defined in the legacy definition
// file.

#include "epm/include/epmjob.h"

#include <memory>
#include <string>
#include <vector>

#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epmjob_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/releasestatus.h"
#include "platform/codes.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/dataset.h"
#include "platform/libzelkcore/type.h"

namespace {

status_t store_error(int code, const char* text = nullptr) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, code, text);
    return status_t::NOT_OK;
}

// A markpoint that could not be placed: its code starts the failure's chain.
status_t store_error_initial(int code) {
    (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

// The deletion's refusal of a step that failed since the stack held `depth` entries,
// stored over what the step stored; unless the store failed in it: that is why, and
// the answer.
status_t refused(int depth, int code, const char* text = nullptr) {
    if (EPM__store_failure_since(depth) != 0) return status_t::NOT_OK;
    return store_error(code, text);
}

// The process's name, which the deletion's messages show: NOT_OK (the code stored) when
// it cannot be read. A deletion never goes on past a name it took for "".
status_t process_name(const EPMJob& job, std::string& name) {
    String text;
    if (!job.askName(text).ok()) return status_t::NOT_OK;
    name = text.c_str();
    return status_t::OK;
}

// OK unless a failure of the store stored since the stack held `depth` entries is still
// on it: a read that a step of the deletion took for an answer and went on past (a name
// read for a journal, a question that kept the store's failure) fails the deletion all the
// same, which is then taken back whole, as an action's frame fails its action.
status_t no_store_failure_since(int depth) {
    return EPM__store_failure_since(depth) != 0 ? status_t::NOT_OK : status_t::OK;
}

// ---- objects deleted after the process object ----

// The objects that must outlive the process object by a few steps (signoffs,
// project-task attachments, the release statuses of an unfinished process). One set for
// the whole program, filled by a deletion and released at its end: deletions run one at
// a time.
Set* objectsToDelete = nullptr;

void collectForDeletion(POMObject* object) {
    if (objectsToDelete == nullptr) objectsToDelete = new Set(32);
    (void)objectsToDelete->add(object);
}

void releaseObjectsToDelete() {
    delete objectsToDelete;
    objectsToDelete = nullptr;
}

// Deletes the objects of a collection: a remote-workflow link through the object
// service, one at a time (its result is not looked at), all others together.
status_t destroyObjects(Collection* objects) {
    if (objects == nullptr) return status_t::OK;
    TagList plain;
    // Without the link type no object can be told apart: that is a failure, not a
    // collection whose every member is passed over while the deletion reports success.
    tag_t proxyType = 0;
    if (ZELKTYPE_ask_type("ProxyLink", &proxyType) != 0) return status_t::NOT_OK;
    for (int i = 0; i < objects->size(); ++i) {
        auto* held = static_cast<POMObject*>(objects->at(i));
        const tag_t object = held->tag();
        tag_t type = 0;
        {
            // An object whose type cannot be had is left alone: deleted blind, a link to
            // another site's process would go the wrong way. Left alone means unlocked
            // too (the deletion locked the tasks), or nobody could touch it again. A store
            // that fails to tell fails the deletion instead.
            const EPMDroppedErrors question;
            if (ZELKTYPE_ask_object_type(object, &type) != 0) {
                if (question.storeFailure() != 0) return status_t::NOT_OK;
                if (held->isLocked()) (void)held->unlock();
                continue;
            }
        }
        if (type == proxyType)
            (void)AOM_delete(object);
        else
            plain.add(object);
    }
    return plain.destroyInstances();
}

// What goes after the process object and its tasks: the collected objects, the audit
// file and a private template. A deletion that reports success has deleted them all: a
// failure here (a lock refused, the store failing) fails the removal, which is then
// rolled back whole, rather than leave them behind, still locked, under an answer of
// success. `deleted` gets the tags of what went.
status_t destroyLeftovers(tag_t auditFile, tag_t privateTemplate, TagList& deleted) {
    TagList collected;
    if (objectsToDelete != nullptr) {
        for (int i = 0; i < objectsToDelete->size(); ++i)
            collected.add(static_cast<POMObject*>(objectsToDelete->at(i))->tag());
        if (!destroyObjects(objectsToDelete).ok()) return status_t::NOT_OK;
    }
    if (auditFile != 0) {
        if (!Tag(auditFile).destroy().ok()) return status_t::NOT_OK;
        deleted.add(auditFile);
    }
    for (const tag_t object : collected.tags()) {
        bool stays = true;
        if (POM_instance_exists(object, &stays) != 0) return status_t::NOT_OK;
        if (!stays) deleted.add(object);
    }
    if (privateTemplate == 0) return status_t::OK;
    EPMTaskTemplate* copy = nullptr;
    if (!EPMTaskTemplate::loadTaskTemplate(privateTemplate, copy).ok()) return status_t::NOT_OK;
    return copy != nullptr ? copy->destroy() : store_error(EPM_internal_error);
}

// Enters the process and what went with it in the type service's list of deleted
// objects.
void recordDeleted(tag_t process, const TagList& deleted) {
    (void)ZelkType::addToDeletedTagList(process);
    for (const tag_t tag : deleted.tags()) (void)ZelkType::addToDeletedTagList(tag);
}

// ---- class ids ----

// Class ids looked up once while the library is loaded. Each goes through the undo
// buffer before it is set, so that rolling back past the lookup makes the next use look
// it up again. 0 stands for a class that is not declared: nothing is of it.
struct ClassIds {
    int task;
    int status;
    int workspaceObject;
    int job;
};
ClassIds g_classes{};

// The id of class `name` in *id; NOT_OK (the store's code stored) when the store could
// not tell.
status_t cached_class(int ClassIds::*slot, const char* name, int* id) {
    *id = g_classes.*slot;
    if (*id != 0) return status_t::OK;
    {
        const EPMDroppedErrors question;
        if (POM_class_id_of_class(name, id) != 0) *id = 0;
        if (question.storeFailure() != 0) return status_t::NOT_OK;
    }
    if (*id != 0) {
        UNDO_save_bytes(&(g_classes.*slot), sizeof(int));
        g_classes.*slot = *id;
    }
    return status_t::OK;
}

// Whether `cls` is `ancestor` or below it; `failed` tells that the test itself failed
// (its code is stored).
bool descends(int ancestor, int cls, bool* failed) {
    *failed = false;
    if (ancestor == 0) return false;
    bool answer = false;
    if (POM_is_descendant(ancestor, cls, &answer) != 0) {
        *failed = true;
        return false;
    }
    return answer;
}

// Whether a referencing class is one that the reference test lets through: one of the
// given classes or below, or one whose descent the class tree refuses to test. NOT_OK
// (the store's code stored) when the store failed to tell.
status_t allowed_referencer(int cls, std::initializer_list<int> ancestors, bool* allowed) {
    *allowed = false;
    const EPMDroppedErrors question;
    for (const int ancestor : ancestors) {
        bool failed = false;
        if (!descends(ancestor, cls, &failed) && !failed) continue;
        if (question.storeFailure() != 0) return status_t::NOT_OK;
        *allowed = true;
        return status_t::OK;
    }
    return status_t::OK;
}

// The referencers of an object one level deep: instances, and the classes that refer to
// it themselves. False when the enquiry fails.
struct Referencers {
    int n = 0;
    tag_t* instances = nullptr;
    int classCount = 0;
    int* classes = nullptr;
    Referencers() = default;
    Referencers(const Referencers&) = delete;
    Referencers& operator=(const Referencers&) = delete;
    ~Referencers() {
        SM_free(instances);
        SM_free(classes);
    }
    bool ask(tag_t object) {
        return POM_referencers_of_instance(object, 1, POM_in_ds_and_db, &n, &instances, &classCount, &classes) == 0;
    }
};

}  // namespace

// ---- ad hoc processes ----

status_t isAdhocProcess(EPMJob* job, bool* adhoc) {
    EPMMethodJournal journal("isAdhocProcess");
    journal->in(job != nullptr ? job->tag() : tag_t{0});
    journal->in(job != nullptr ? job->name() : "");
    journal->call();
    *adhoc = false;
    const status_t result = [&] {
        tag_t processTemplate = 0;
        if (job == nullptr || !job->getProcessTemplate(processTemplate).ok()) return status_t::NOT_OK;
        // A process without a template it can reach runs on nobody's private copy.
        EPMTaskTemplate* loaded = nullptr;
        EPM_template_stage_e stage = READY;
        {
            const EPMDroppedErrors question;
            if (processTemplate == 0 || !EPMTaskTemplate::loadTaskTemplate(processTemplate, loaded).ok() ||
                loaded == nullptr || !loaded->getStage(&stage).ok())
                stage = READY;
            if (question.storeFailure() != 0) return status_t::NOT_OK;
        }
        // A private copy is made for one process at stage OBSOLETE; a template that other
        // processes share, or that no process uses, is none.
        if (stage != OBSOLETE) return status_t::OK;
        TagList referencers;
        if (!loaded->pomWhereReferenced(referencers).ok()) return status_t::NOT_OK;
        int jobClass = 0;
        if (!cached_class(&ClassIds::job, EPMJob::kClassName, &jobClass).ok()) return status_t::NOT_OK;
        int processes = 0;
        int index = 0;
        for (const tag_t referencer : referencers.tags()) {
            if (processes > 1) break;
            int cls = 0;
            {
                const EPMDroppedErrors question;
                if (POM_class_of_instance(referencer, &cls) != 0) cls = 0;
                if (question.storeFailure() != 0) return status_t::NOT_OK;
            }
            if (MACH__checking_level() > 0) {
                char* className = nullptr;
                {
                    const EPMDroppedErrors question;
                    if (cls == 0 || POM_name_of_class(cls, &className) != 0) className = nullptr;
                }
                ERROR_lprintf("  referencer [%d] %u calss [%s]\n", index, referencer,
                              className != nullptr ? className : "");
                SM_free(className);
            }
            ++index;
            if (cls == 0) continue;
            bool failed = false;
            const bool isProcess = descends(jobClass, cls, &failed);
            if (failed) return status_t::NOT_OK;
            if (isProcess) ++processes;
        }
        *adhoc = processes == 1;
        return status_t::OK;
    }();
    journal->out("isAdhocProcess", *adhoc);
    return journal.finish(result);
}

// ---- the reference test ----

status_t EPMJob::isDeletable(bool* deletable) {
    *deletable = false;
    int taskClass = 0;
    int statusClass = 0;
    if (!cached_class(&ClassIds::task, EPMTask::kClassName, &taskClass).ok() ||
        !cached_class(&ClassIds::status, ReleaseStatus::kClassName, &statusClass).ok())
        return status_t::NOT_OK;
    std::string processName;
    if (!process_name(*this, processName).ok()) return status_t::NOT_OK;

    // Tasks and release statuses may refer to the process, nothing else; and of the
    // tasks only its own: a task of another process that holds it (as a reference it
    // waits for) would be left naming nothing.
    {
        Referencers process;
        if (!process.ask(tag())) return status_t::NOT_OK;
        if (process.n > 0) {
            TagList ownTasks;
            if (!allTasks(ownTasks).ok()) return status_t::NOT_OK;
            std::vector<int> classes(process.classes, process.classes + process.classCount);
            for (int i = 0; i < process.n; ++i) {
                int cls = 0;
                {
                    // A referencer gone meanwhile refers to nothing.
                    const EPMDroppedErrors question;
                    const bool known = POM_class_of_instance(process.instances[i], &cls) == 0;
                    if (question.storeFailure() != 0) return status_t::NOT_OK;
                    if (!known) continue;
                }
                classes.push_back(cls);
                if (ownTasks.contains(process.instances[i])) continue;
                bool isTask = false;
                {
                    const EPMDroppedErrors question;
                    bool failed = false;
                    isTask = descends(taskClass, cls, &failed) && !failed;
                    if (question.storeFailure() != 0) return status_t::NOT_OK;
                }
                if (!isTask) continue;
                ERROR_note(__FILE__, __LINE__, "Process %u [%s] is referenced by task %u of another process\n", tag(),
                           processName.c_str(), process.instances[i]);
                return status_t::OK;
            }
            for (const int cls : classes) {
                bool allowed = false;
                if (!allowed_referencer(cls, {taskClass, statusClass}, &allowed).ok()) return status_t::NOT_OK;
                if (allowed) continue;
                ERROR_note(__FILE__, __LINE__, "Process %u [%s] is referenced by class %u\n", tag(),
                           processName.c_str(), static_cast<unsigned>(cls));
                return status_t::OK;
            }
        }
    }

    // The tasks may be referred to by objects of any kind, but by no class other than
    // the task class; the targets of the root task are theirs to refer to.
    TagList rootTargets;
    {
        // Targets that the process cannot list (it has no root) end the test: the
        // deletion may go on. A store that fails to list them fails the test.
        const EPMDroppedErrors question;
        EPMTask* root = rootTask();
        int targetCount = 0;
        tag_t* targets = nullptr;
        if (root == nullptr || !root->attachedObjects(EPM_target_attachment, &targetCount, &targets).ok()) {
            if (question.storeFailure() != 0) return status_t::NOT_OK;
            *deletable = true;
            return status_t::OK;
        }
        rootTargets = TagList(targetCount, targets);
        SM_free(targets);
    }
    const std::unique_ptr<Collection> tasks(allTasks());
    if (tasks == nullptr) return status_t::NOT_OK;
    for (int t = 0; t < tasks->size(); ++t) {
        auto* task = static_cast<EPMTask*>(tasks->at(t));
        Referencers referencers;
        {
            const EPMDroppedErrors question;
            const bool asked = referencers.ask(task->tag());
            if (question.storeFailure() != 0) return status_t::NOT_OK;
            if (!asked) continue;
        }
        bool settled = false;
        for (int i = 0; !settled && i < referencers.n; ++i) {
            const tag_t instance = referencers.instances[i];
            if (rootTargets.contains(instance)) continue;
            // What the object service cannot tell of a referencer here ends the test: the
            // deletion may go on. What the store fails to read fails the test.
            const EPMDroppedErrors question;
            tag_t type = 0;
            EIMObject* object = nullptr;
            char* typeName = nullptr;
            int cls = 0;
            settled = ZELKTYPE_ask_object_type(instance, &type) != 0 || PROP_ask_object(instance, &object) != 0 ||
                      ZELKTYPE_ask_name(type, &typeName) != 0 || POM_class_of_instance(instance, &cls) != 0;
            SM_free(typeName);
            if (question.storeFailure() != 0) return status_t::NOT_OK;
        }
        if (settled) break;
        for (int c = 0; c < referencers.classCount; ++c) {
            bool allowed = false;
            if (!allowed_referencer(referencers.classes[c], {taskClass}, &allowed).ok()) return status_t::NOT_OK;
            if (allowed) continue;
            ERROR_note(__FILE__, __LINE__, "Task %u [%s] of Process %u [%s] is referenced by class %u\n", task->tag(),
                       task->name(), tag(), processName.c_str(), static_cast<unsigned>(referencers.classes[c]));
            return status_t::OK;
        }
    }
    *deletable = true;
    return status_t::OK;
}

// ---- clean-up of attachments and back-references ----

status_t EPMJob::processAttachments(EPMTask* task, int type, Collection* tasks) {
    if (task == nullptr) return status_t::OK;
    int n = 0;
    int* types = nullptr;
    tag_t* objects = nullptr;
    TagList targets;
    status_t result = status_t::OK;
    if (type == EPM_release_status_attachment) {
        int targetCount = 0;
        tag_t* targetTags = nullptr;
        result = task->attachedObjects(EPM_target_attachment, &targetCount, &targetTags);
        targets = TagList(targetCount, targetTags);
        SM_free(targetTags);
    }
    if (result.ok()) result = task->attachedObjects(&n, &types, &objects);
    for (int i = 0; result.ok() && i < n; ++i) {
        if (types[i] != type) continue;
        switch (type) {
            case EPM_target_attachment:
                if (tasks != nullptr) result = releaseTarget(task, objects[i], tasks);
                break;
            case EPM_signoff_attachment:
            case EPM_project_task_attachment: {
                POMObject* object = nullptr;
                result = Tag(objects[i]).object(&object);
                if (result.ok()) collectForDeletion(object);
                break;
            }
            case EPM_release_status_attachment:
                result = releaseStatus(task, objects[i], targets);
                break;
            default:
                break;
        }
    }
    SM_free(types);
    SM_free(objects);
    return result;
}

status_t EPMJob::releaseTarget(EPMTask* task, tag_t target, Collection* tasks) {
    const bool tookTask = !task->isLocked();
    if (tookTask && !task->lock(0).ok()) return status_t::NOT_OK;
    POMObject* object = nullptr;
    status_t result = status_t::OK;
    {
        // A target that is gone has no task list to clear; the entry its load stored goes
        // too. A load that failed otherwise fails the deletion.
        const int depth = EPM__error_depth();
        result = Tag(target).object(WorkspaceObject::pomClassName(), &object);
        if (!result.ok() && EPM__drop_expected_alone(depth, platform::codes::kInstanceGone)) {
            result = status_t::OK;
            object = nullptr;
        }
    }
    auto* workspaceObject = dynamic_cast<WorkspaceObject*>(object);
    if (result.ok() && object != nullptr && workspaceObject == nullptr) result = store_error(EPM_internal_error);
    if (result.ok() && workspaceObject != nullptr) {
        const bool tookTarget = !workspaceObject->isLocked();
        if (tookTarget) result = workspaceObject->lockForDelete();
        if (result.ok()) result = removeTasksFromTarget(tasks, workspaceObject);
        if (tookTarget && result.ok()) {
            // The target's content is as it was: its last-modified date stays.
            bool switchedOff = false;
            (void)task->disableLastModifiedDate(&switchedOff);
            auto* dataset = dynamic_cast<Dataset*>(workspaceObject);
            result = dataset != nullptr ? dataset->save(1) : workspaceObject->save();
            if (switchedOff) (void)task->enableLastModifiedDate();
        }
        if (tookTarget && workspaceObject->isLocked()) {
            if (result.ok())
                result = workspaceObject->unlock();
            else
                EPM__release_after_failed_change(*workspaceObject);
        }
    }
    if (tookTask) {
        if (result.ok()) result = task->save();
        if (result.ok())
            result = task->unlock();
        else
            EPM__release_after_failed_change(*task);
    }
    return result;
}

status_t EPMJob::releaseStatus(EPMTask* task, tag_t status, const TagList& targets) {
    POMObject* object = nullptr;
    if (!Tag(status).object(ReleaseStatus::kClassName, &object).ok()) return status_t::NOT_OK;
    auto* released = dynamic_cast<ReleaseStatus*>(object);
    if (released == nullptr) return store_error(EPM_internal_error);
    // The statuses of an unfinished process go with it; a finished process leaves them
    // to the objects it released.
    EPM_state_e state = EPM_unassigned;
    if (!task->state(&state).ok()) return status_t::NOT_OK;
    if (state != EPM_completed) collectForDeletion(released);
    // The job and the name are read or the deletion fails: a status taken for another
    // process's, or for one without a name, would stay on the targets.
    tag_t job = 0;
    if (!released->askJob(&job).ok()) return status_t::NOT_OK;
    if (job != tag()) return status_t::OK;
    std::string statusName;
    if (!released->askName(statusName).ok()) return status_t::NOT_OK;

    const bool tookStatus = !released->isLocked();
    if (tookStatus && !released->lock(0).ok()) return status_t::NOT_OK;
    status_t result = released->jobTag(0);
    if (tookStatus) {
        if (result.ok()) result = released->save();
        if (result.ok())
            result = released->unlock();
        else
            EPM__release_after_failed_change(*released);
    }
    for (int i = 0; result.ok() && i < targets.size(); ++i) {
        POMObject* loaded = nullptr;
        {
            // A target that is gone, or no workspace object, carries no status.
            const EPMDroppedErrors question;
            if (!Tag(targets.at(i)).object(WorkspaceObject::pomClassName(), &loaded).ok()) loaded = nullptr;
            if (question.storeFailure() != 0) return status_t::NOT_OK;
        }
        auto* target = dynamic_cast<WorkspaceObject*>(loaded);
        if (target == nullptr) continue;
        const bool tookTarget = !target->isLocked();
        if (tookTarget && !target->lock(0).ok()) return status_t::NOT_OK;
        result = target->removeStatus(statusName.c_str(), false);
        if (tookTarget) {
            if (result.ok()) result = target->save();
            if (result.ok())
                result = target->unlock();
            else
                EPM__release_after_failed_change(*target);
        }
    }
    return result;
}

status_t EPMJob::removeTasksFromTarget(Collection* tasks, WorkspaceObject* target) {
    // The store's failure met on the way is the answer, not the list left uncleared.
    const int depth = EPM__error_depth();
    TagList listed;
    if (tasks == nullptr || target == nullptr || !target->listMyTasks(listed).ok())
        return refused(depth, EPM_task_list_not_cleared);
    bool removedAny = false;
    for (const tag_t listedTask : listed.tags()) {
        for (int i = 0; i < tasks->size(); ++i) {
            auto* task = static_cast<EPMTask*>(tasks->at(i));
            if (task->tag() != listedTask) continue;
            if (!task->removeTaskFromWSO(target).ok()) return refused(depth, EPM_task_list_not_cleared);
            removedAny = true;
            break;
        }
    }
    if (removedAny) return status_t::OK;
    // Not an error, but a sign that the back-references and the process disagree.
    ERROR_lprintf("EPMJob::removeTasksFromTarget given tasks\n");
    for (int i = 0; i < tasks->size(); ++i) {
        auto* task = static_cast<EPMTask*>(tasks->at(i));
        ERROR_lprintf("    task %08x %s\n", task->tag(), task->name());
    }
    ERROR_lprintf("target WSO %08x %s has %d tasks\n", target->tag(), target->name(), listed.size());
    for (int i = 0; i < listed.size(); ++i) ERROR_lprintf("    %d task %08x\n", i, listed.at(i));
    ERROR_note(__FILE__, __LINE__, "EPMJob::removeTasksFromTarget found no tasks to remove");
    return status_t::OK;
}

status_t EPMJob::removeAllTasksFromWSO(WorkspaceObject* object) {
    if (object == nullptr) return status_t::NOT_OK;
    const int depth = EPM__error_depth();
    TagList listed;
    Collection* tasks = object->listMyTasks(listed).ok() ? allTasks() : nullptr;
    if (tasks == nullptr) return refused(depth, EPM_task_list_not_cleared);
    status_t result = status_t::OK;
    for (const tag_t listedTask : listed.tags()) {
        // Tasks of other processes on the list are theirs to remove.
        EPMTask* mine = nullptr;
        for (int i = 0; mine == nullptr && i < tasks->size(); ++i) {
            auto* task = static_cast<EPMTask*>(tasks->at(i));
            if (task->tag() == listedTask) mine = task;
        }
        if (mine == nullptr) continue;
        if (!mine->removeTaskFromWSO(object).ok()) {
            result = refused(depth, EPM_task_list_not_cleared);
            break;
        }
    }
    delete tasks;
    if (result.ok()) (void)ZelkType::addToChangedTagList(tag());
    return result;
}

status_t EPMJob::removeWSORefs(Collection* tasks) {
    if (tasks == nullptr) return status_t::OK;
    int workspaceClass = 0;
    if (!cached_class(&ClassIds::workspaceObject, WorkspaceObject::pomClassName(), &workspaceClass).ok())
        return status_t::NOT_OK;
    for (int t = 0; t < tasks->size(); ++t) {
        Referencers referencers;
        {
            const EPMDroppedErrors question;
            const bool asked = referencers.ask(static_cast<EPMTask*>(tasks->at(t))->tag());
            if (question.storeFailure() != 0) return status_t::NOT_OK;
            if (!asked) continue;
        }
        for (int i = 0; i < referencers.n; ++i) {
            POMObject* object = nullptr;
            {
                // Referencers that are no workspace objects, or do not load, keep no
                // task lists.
                const EPMDroppedErrors question;
                int cls = 0;
                bool failed = false;
                if (POM_class_of_instance(referencers.instances[i], &cls) != 0 ||
                    !descends(workspaceClass, cls, &failed) ||
                    !Tag(referencers.instances[i]).object(WorkspaceObject::pomClassName(), &object).ok())
                    object = nullptr;
                if (question.storeFailure() != 0) return status_t::NOT_OK;
            }
            auto* referencer = dynamic_cast<WorkspaceObject*>(object);
            const int depth = EPM__error_depth();
            if (referencer != nullptr && !removeAllTasksFromWSO(referencer).ok())
                return refused(depth, EPM_task_list_not_cleared);
        }
    }
    return status_t::OK;
}

#if !WF_RELEASE9
status_t EPMJob::removeGRMRelations() {
    int n = 0;
    tag_t* parents = nullptr;
    if (!getAllParentprocess(&n, &parents).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    tag_t self = tag();
    for (int i = 0; result.ok() && i < n; ++i) {
        POMObject* object = nullptr;
        if (!Tag(parents[i]).object(&object).ok()) {
            result = status_t::NOT_OK;
            break;
        }
        auto* parent = dynamic_cast<EPMJob*>(object);
        result = parent == nullptr ? store_error(EPM_internal_error) : parent->removeSubprocesses(1, &self);
    }
    SM_free(parents);
    if (!result.ok()) return result;
    int count = 0;
    tag_t* subProcesses = nullptr;
    result = getAllSubprocesses(&count, &subProcesses);
    if (result.ok() && count > 0) result = removeSubprocesses(count, subProcesses);
    SM_free(subProcesses);
    return result;
}
#endif

// ---- deletion ----

status_t EPMJob::clearTaskLinks(Collection* tasks, bool parentTaskLink) {
    for (int i = 0; i < tasks->size(); ++i) {
        auto* task = static_cast<EPMTask*>(tasks->at(i));
        const bool tookLock = !task->isLocked();
        if (tookLock && !task->lock(0).ok())
            return parentTaskLink ? store_error(EPM_task_not_unlinked) : status_t::NOT_OK;
        status_t result = parentTaskLink ? task->parentTask(tag_t{0}) : task->parentProcess(tag_t{0});
        if (!result.ok() && parentTaskLink) (void)store_error(EPM_task_not_unlinked);
        if (result.ok()) result = task->save();
        result = EPM__end_own_change(*task, tookLock, result);
        if (!result.ok()) return result;
    }
    return status_t::OK;
}

status_t EPMJob::removeProcess(Collection* tasks, tag_t auditFile, bool adhoc, TagList& deleted) {
    EPMTask* root = rootTask();
    status_t result = cutFromInboxFolders(tasks);
    if (result.ok()) result = processAttachments(root, EPM_release_status_attachment, tasks);
    if (result.ok()) result = processAttachments(root, EPM_project_task_attachment, tasks);
    if (result.ok()) result = clearTaskLinks(tasks, false);
    if (result.ok()) result = clearTaskLinks(tasks, true);
    for (int i = 0; result.ok() && i < tasks->size(); ++i)
        result = processAttachments(static_cast<EPMTask*>(tasks->at(i)), EPM_signoff_attachment, tasks);
    if (result.ok()) result = processAttachments(root, EPM_target_attachment, tasks);
    if (result.ok()) result = removeWSORefs(tasks);
    tag_t processTemplate = 0;
    if (result.ok() && adhoc) result = getProcessTemplate(processTemplate);
    if (result.ok()) result = WorkspaceObject::destroy();
    if (!result.ok()) return result;

    for (int i = 0; i < tasks->size(); ++i) deleted.add(static_cast<EPMTask*>(tasks->at(i))->tag());
    if (!destroyObjects(tasks).ok()) return status_t::NOT_OK;
    return destroyLeftovers(auditFile, adhoc ? processTemplate : 0, deleted);
}

status_t EPMJob::destroy() {
    const tag_t own = tag();
    std::string processName;
    if (!process_name(*this, processName).ok()) return status_t::NOT_OK;
    Collection* tasks = nullptr;
    tag_t auditFile = 0;
    bool heldBefore = true;
    TagList deleted;
    bool secondStage = false;

    // The checks. The sub-process relations go before the reference test, which they
    // would fail; a deletion refused later gets them back. The access check stores what
    // it learns about the login (an accessor), so it runs inside the mark as well: a
    // refused deletion leaves nothing behind.
    EPMMarkpoint whole;
    const int depth = EPM__error_depth();
    status_t result = status_t::OK;
    if (const int code = whole.place()) result = store_error_initial(code);
    if (result.ok() && !okToDelete().ok()) result = refused(depth, platform::codes::kNotOkToDelete);
#if !WF_RELEASE9
    if (result.ok() && !removeGRMRelations().ok()) result = refused(depth, EPM_process_referenced, processName.c_str());
#endif
    bool deletable = false;
    if (result.ok()) result = isDeletable(&deletable);
    if (result.ok() && !deletable) result = store_error(EPM_process_referenced, processName.c_str());
    if (result.ok()) result = lockForDelete();
    // An audit file that cannot be named would be left behind by a deletion that reports
    // success.
    if (result.ok()) result = auditFileTag(&auditFile);
    if (result.ok()) {
        tasks = allTasks();
        if (tasks == nullptr) result = status_t::NOT_OK;
    }
    const bool checked = result.ok();
    if (checked && grantBypassPrivilegeIfNeeded(&heldBefore) != 0) result = status_t::NOT_OK;

    // First stage: everything the deletion will change is locked.
    bool adhoc = false;
    if (result.ok()) {
        EPMMarkpoint first;
        if (const int code = first.place()) result = store_error_initial(code);
        if (result.ok()) result = isAdhocProcess(this, &adhoc);
        if (result.ok() && adhoc) {
            tag_t processTemplate = 0;
            EPMTaskTemplate* privateTemplate = nullptr;
            result = getProcessTemplate(processTemplate);
            if (result.ok()) result = EPMTaskTemplate::loadTaskTemplate(processTemplate, privateTemplate);
            if (result.ok()) result = privateTemplate->lockForDelete();
        }
        for (int i = 0; result.ok() && i < tasks->size(); ++i) {
            auto* task = static_cast<EPMTask*>(tasks->at(i));
            if (!task->isLocked()) result = task->lock(0);
        }
        if (result.ok()) result = no_store_failure_since(depth);
        if (result.ok() && first.keep() != 0) result = status_t::NOT_OK;
        if (!result.ok()) first.rollBack();
    }

    // Second stage: the removal, all or nothing.
    if (result.ok()) {
        secondStage = true;
        EPMMarkpoint second;
        if (const int code = second.place()) result = store_error_initial(code);
        if (result.ok()) {
            EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
            result = capture.run([&] { return removeProcess(tasks, auditFile, adhoc, deleted); });
            if (result.ok()) result = no_store_failure_since(depth);
            if (result.ok() && second.keep() != 0) result = status_t::NOT_OK;
        }
        if (!result.ok()) {
            second.rollBack();
            // The tasks in memory follow the database back.
            (void)refreshEntireJob();
            (void)refused(depth, EPM_process_not_deleted, processName.c_str());
        }
    }

    // The privilege goes back before the deletion is kept: a failure to give it back
    // fails a deletion of which nothing stays, never one that is already committed.
    if (!heldBefore && loginUser::revokeByPassPrivilege() != 0) result = status_t::NOT_OK;
    if (result.ok() && whole.keep() != 0) result = status_t::NOT_OK;
    if (!result.ok()) whole.rollBack();
    // The deleted objects are recorded whether clients are being told of changes or not:
    // the changed list must not keep naming objects that are gone.
    if (result.ok()) recordDeleted(own, deleted);
#if !WF_RELEASE9
    if (!checked || secondStage) (void)ZelkType::removeDeletedFromChangedList();
#endif
    if (!checked || secondStage) releaseObjectsToDelete();
    delete tasks;
    return result;
}

// ---- legacy deletion ----

status_t EPMJob::OLD_destroy() {
    const tag_t own = tag();
    std::string processName;
    if (!process_name(*this, processName).ok()) return status_t::NOT_OK;
    // The lock this deletion takes on the process is given back on every way out but
    // success, where the process is gone with it: a refused or failed deletion must not
    // leave the process locked against everybody else. Declared before the mark, so that
    // the mark is rolled back first.
    struct ProcessLock {
        EPMJob& job;
        bool taken = false;
        bool gone = false;
        ~ProcessLock() {
            if (taken && !gone && job.isLocked()) EPM__release_after_failed_change(job);
        }
    } processLock{*this};

    // All or nothing, as a deletion is: a legacy removal that fails half-way must not
    // leave a process without its tasks' links. The access check stores what it learns
    // about the login, so it runs inside the mark too.
    EPMMarkpoint mark;
    const int depth = EPM__error_depth();
    if (const int code = mark.place()) return store_error_initial(code);
    if (!okToDelete().ok()) return refused(depth, platform::codes::kNotOkToDelete);
    bool modifiable = false;
    {
        const EPMDroppedErrors question;
        modifiable = okToModify().ok();
    }
    if (!modifiable) {
        if (!refresh(1, 0).ok()) return status_t::NOT_OK;
        processLock.taken = true;
    }
    bool deletable = false;
    if (!isDeletable(&deletable).ok()) return status_t::NOT_OK;
    if (!deletable) return store_error(EPM_process_referenced, processName.c_str());

    status_t result = load(0);
    int legacyRoots = 0;
    if (result.ok()) {
        // A process made from a template has no legacy definition file: nothing to count.
        OLD_EPMFile* file = nullptr;
        {
            const EPMDroppedErrors question;
            file = OLD_definitionFile();
            if (question.storeFailure() != 0) result = status_t::NOT_OK;
        }
        if (result.ok() && file != nullptr) {
            Collection* roots = file->rootTasks();
            legacyRoots = roots->size();
            delete roots;
        }
    }
    tag_t definitionFile = 0;
    if (result.ok()) result = get_def_file_tag(&definitionFile);
    tag_t auditFile = 0;
    if (result.ok()) result = auditFileTag(&auditFile);
    Collection* tasks = result.ok() ? allTasks() : nullptr;
    if (tasks == nullptr) result = status_t::NOT_OK;
    TagList listed;
    if (result.ok()) result = allTasks(listed);
    for (int i = 0; result.ok() && i < listed.size(); ++i) {
        bool held = false;
        for (int k = 0; !held && k < tasks->size(); ++k)
            held = static_cast<EPMTask*>(tasks->at(k))->tag() == listed.at(i);
        if (held) continue;
        // A task that is gone is no longer the deletion's to lock.
        const EPMDroppedErrors question;
        EPMTask* task = nullptr;
        if (EPMTask::loadByTag(listed.at(i), task).ok()) (void)tasks->add(task);
        if (question.storeFailure() != 0) result = status_t::NOT_OK;
    }
    std::vector<EPMTask*> lockedHere;
    for (int i = 0; result.ok() && i < tasks->size(); ++i) {
        auto* task = static_cast<EPMTask*>(tasks->at(i));
        if (task->isLocked()) continue;
        result = task->lock(0);
        if (result.ok()) lockedHere.push_back(task);
    }
    if (!result.ok()) {
        for (EPMTask* task : lockedHere) (void)task->unlock();
        delete tasks;
        return status_t::NOT_OK;
    }

    bool heldBefore = true;
    if (grantBypassPrivilegeIfNeeded(&heldBefore) != 0) result = status_t::NOT_OK;
    TagList deleted;
    if (result.ok()) {
        EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
        result = capture.run([&] {
            EPMTask* root = rootTask();
            status_t removed = processAttachments(root, EPM_release_status_attachment, tasks);
            if (removed.ok()) removed = clearTaskLinks(tasks, false);
            if (removed.ok()) removed = clearTaskLinks(tasks, true);
            for (int i = 0; removed.ok() && i < tasks->size(); ++i)
                removed = processAttachments(static_cast<EPMTask*>(tasks->at(i)), EPM_signoff_attachment, tasks);
            if (removed.ok()) removed = processAttachments(root, EPM_target_attachment, tasks);
            if (removed.ok()) removed = removeWSORefs(tasks);
            if (removed.ok()) removed = WorkspaceObject::destroy();
            if (!removed.ok()) return removed;
            for (int i = 0; i < tasks->size(); ++i) {
                const tag_t task = static_cast<EPMTask*>(tasks->at(i))->tag();
                deleted.add(task);
                if (ZELKTYPE_is_client_update_enabled()) (void)ZelkType::addToChangedTagList(task);
            }
            if (!destroyObjects(tasks).ok()) return status_t::NOT_OK;
            return destroyLeftovers(auditFile, 0, deleted);
        });
    }
    // The definition file goes with the last process it defined.
    if (result.ok() && legacyRoots == 1 && definitionFile != 0) {
        // A file that something else still holds stays; a store that fails fails the
        // deletion.
        const EPMDroppedErrors question;
        (void)AOM_delete(definitionFile);
        if (question.storeFailure() != 0) result = status_t::NOT_OK;
        legacy_file_ = nullptr;
        legacy_definition_ = nullptr;
    }
    // The privilege goes back before the deletion is kept, as in destroy().
    if (!heldBefore && loginUser::revokeByPassPrivilege() != 0) result = status_t::NOT_OK;
    if (result.ok()) result = no_store_failure_since(depth);
    if (result.ok() && mark.keep() != 0) result = status_t::NOT_OK;
    if (!result.ok()) {
        mark.rollBack();
        (void)refused(depth, EPM_process_not_deleted, processName.c_str());
    } else {
        processLock.gone = true;
        recordDeleted(own, deleted);
    }
    releaseObjectsToDelete();
    delete tasks;
    return result;
}

// Deleting a process does not give the targets their former access back; the call is
// kept for callers that name it.
status_t EPMJob::restoreTargetAcl(POMAppObject* /*target*/) { return status_t::OK; }
