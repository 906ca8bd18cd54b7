// The release-status handlers and the services that share their unit.
//
// The handlers make release statuses ("create-status"), give the statuses of a process
// to its targets ("add-status"), change the statuses the targets carry ("set-status"),
// start a follow-up process ("execute-follow-up") and demote a process ("demote").
// Beside them: the process of an object, the promotion of a task, the first generation
// of a task's sub-templates and the re-initialisation of a task restarted by an undo.
//
// Statuses and targets are locked, changed, saved and unlocked one by one; the handlers
// place no markpoint of their own, so what was done before a failure stays done (the
// action's rollback undoes it when the action fails). The one exception is the exchange
// of an older dataset version for its version 0 among the targets, which is whole or not
// at all, so that a target is never lost nor doubled.

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_release_status_handlers_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/epm_texts.h"
#include "epm/code/epmtask_internal.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmtask.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/releasestatus.h"
#include "epm/include/rlm.h"
#include "epm/include/signoff.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libcustomhooks/eim_process.h"
#include "platform/libnotifyevents/zelkeventmgr.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/dataset.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/workspace_object.h"

status_t save_status_target(WorkspaceObject& target) {
    if (auto* dataset = dynamic_cast<Dataset*>(&target)) {
        EPM__quietly([&] { (void)dataset->prepareForSave(); });
        return dataset->save(1);
    }
    return target.save();
}

namespace {

// ---- arguments ----

bool is_word(const char* text, const char* word) { return text != nullptr && strcasecmp(text, word) == 0; }

// What add-status and set-status read from their arguments.
enum class Mode { kDefault, kDelete, kReplace, kRename };

struct StatusOptions {
    bool retain = false;
    bool effectivity = false;
    Mode mode = Mode::kDefault;
    std::string from;
    std::string to;
    bool hasFrom = false;
    bool hasTo = false;
};

// The value of "-f=..." or "-t=...": the text after the first "="; an argument without
// one has no value and counts as not given.
bool value_after_equals(const char* argument, std::string& value) {
    const char* equals = std::strchr(argument, '=');
    if (equals == nullptr) return false;
    value = equals + 1;
    return true;
}

StatusOptions read_options(ZELK_argument_list_s* arguments, bool readModes) {
    StatusOptions options;
    for (const char* text = EPM__next_argument(arguments); text != nullptr; text = EPM__next_argument(arguments)) {
        if (is_word(text, "RETAIN_RELEASE_DATE")) {
            options.retain = true;
        } else if (is_word(text, "SET_EFFECTIVITY")) {
            options.effectivity = true;
        } else if (!readModes) {
            continue;
        } else if (is_word(text, "DELETE")) {
            options.mode = Mode::kDelete;
        } else if (is_word(text, "RENAME")) {
            options.mode = Mode::kRename;
        } else if (is_word(text, "REPLACE")) {
            // What follows the replacement word is not read.
            options.mode = Mode::kReplace;
            break;
        } else if (std::strncmp(text, "-f", 2) == 0) {
            options.hasFrom = value_after_equals(text, options.from);
        } else if (std::strncmp(text, "-t", 2) == 0) {
            options.hasTo = value_after_equals(text, options.to);
        }
    }
    return options;
}

// ---- the frame of add-status and set-status ----

// The task, its process and root task, and the root task's attachments.
struct HandlerScene {
    EPMTask* task = nullptr;
    EPMJob* job = nullptr;
    EPMTask* root = nullptr;
    std::vector<int> types;
    std::vector<tag_t> objects;
    Date now;
};

status_t read_attachments(EPMTask& root, std::vector<int>& types, std::vector<tag_t>& objects) {
    int n = 0;
    int* t = nullptr;
    tag_t* o = nullptr;
    if (!root.attachedObjects(&n, &t, &o).ok()) return status_t::NOT_OK;
    types.assign(t, t + n);
    objects.assign(o, o + n);
    SM_free(t);
    SM_free(o);
    return status_t::OK;
}

// 0, the load's code, or 26003 (not stored) for a task without process or root task.
int set_scene(tag_t task, const epm_itk::Failure& failed, HandlerScene& scene) {
    if (!epm_itk::load_as(task, scene.task).ok()) return failed();
    scene.job = scene.task->parentProcess();
    scene.root = scene.task->rootTask();
    if (scene.job == nullptr || scene.root == nullptr) return EPM_unexplained_failure;
    if (!read_attachments(*scene.root, scene.types, scene.objects).ok()) return failed();
    return 0;
}

template <class T>
T* object_as(tag_t tag, const char* cls) {
    POMObject* object = nullptr;
    return Tag(tag).object(cls, &object).ok() ? dynamic_cast<T*>(object) : nullptr;
}

// Tells the clients that an object changed; the earlier release tells them nothing.
void changed(tag_t tag) {
#if WF_RELEASE9
    (void)tag;
#else
    if (tag != 0) (void)ZelkType::addToChangedTagList(tag, nullptr);
#endif
}

// ---- statuses ----

// Stamps a status before the targets get it: the process's audit file as its
// authorization, and the current date as its release date unless it has one (the
// earlier release stamps the date always). Locked, saved and unlocked here.
status_t stamp_release_status(ReleaseStatus& status, EPMJob& job, const Date& now) {
    tag_t auditFile = 0;
    if (!job.auditFileTag(&auditFile).ok()) return status_t::NOT_OK;
    if (!status.lock(0).ok()) return status_t::NOT_OK;
    status_t result = status.jobTag(auditFile);
#if WF_RELEASE9
    if (result.ok()) result = status.dateReleased(now);
#else
    if (result.ok() && status.dateReleased().isNull()) result = status.dateReleased(now);
#endif
    if (result.ok()) result = status.save();
    const status_t released = status.unlock();
    return result.ok() ? released : result;
}

// Gives a status a date effectivity from its release date, open at the end. A status
// carries one such effectivity: a later call (the step runs for every target) finds it
// there and adds no second one. Locked, saved and unlocked here.
int add_release_date_effectivity(ReleaseStatus& status, const epm_itk::Failure& failed) {
    int n = 0;
    tag_t* effectivities = nullptr;
    if (!status.askEffectivities(&n, &effectivities).ok()) return failed();
    bool present = false;
    for (int i = 0; !present && i < n; ++i) {
        tag_t endItem = 0;
        if (!status.askEffEndItem(effectivities[i], &endItem).ok()) {
            SM_free(effectivities);
            return failed();
        }
        present = endItem == 0;
    }
    SM_free(effectivities);
    if (!status.lock(0).ok()) return failed();
    status_t result = status_t::OK;
    if (!present) {
        const date_s released = status.dateReleased().value();
        Effectivity* added = nullptr;
        result = status.addEffectivity(0, 1, &released, EFFECTIVITY_open_ended, &added);
    }
    if (result.ok()) result = status.save();
    const int code = result.ok() ? 0 : failed();
    const status_t released = status.unlock();
    if (code != 0) return code;
    return released.ok() ? 0 : failed();
}

// ---- targets ----

// Readies a target for its status change: an older version of a dataset gives its place
// among the targets to its version 0, which is then the target; the target is locked.
// Version 0 is attached before the older version is taken off, under a markpoint of the
// exchange: a failure of either step fails the preparation with the targets as they were,
// and a retry finds the target still there.
int prepare_status_target(HandlerScene& scene, WorkspaceObject*& target, const epm_itk::Failure& failed) {
    if (auto* dataset = dynamic_cast<Dataset*>(target)) {
        Dataset* first = dataset->version0();
        if (first == nullptr) return failed();
        if (first != dataset) {
            // Rolled back at the end of the scope unless kept: the code goes out first.
            epm_itk::Markpoint exchange;
            if (exchange.place() != 0) return failed();
            // Version 0 may be a target already; then it simply stays one.
            std::vector<int> types;
            std::vector<tag_t> objects;
            if (!read_attachments(*scene.root, types, objects).ok()) return failed();
            bool attached = false;
            for (std::size_t i = 0; !attached && i < objects.size(); ++i)
                attached = objects[i] == first->tag() && types[i] == EPM_target_attachment;
            const tag_t replacement = first->tag();
            if (!attached) {
                if (const int code = EPM__add_target_objects(scene.job->tag(), 1, &replacement)) return failed(code);
            }
            if (!scene.root->detachObject(dataset->tag()).ok() || exchange.keep() != 0) return failed();
            target = first;
        }
    }
    return target->lock(0).ok() ? 0 : failed();
}

// Saves and unlocks a target after `change`; on failure it is unlocked unsaved. 0 or the
// code.
int finish_target(WorkspaceObject& target, status_t change, const epm_itk::Failure& failed) {
    if (change.ok()) change = save_status_target(target);
    if (!change.ok()) {
        const int code = failed();
        (void)target.unlock();
        return code;
    }
    return target.unlock().ok() ? 0 : failed();
}

// ---- add-status ----

int add_statuses(HandlerScene& scene, const StatusOptions& options, const epm_itk::Failure& failed) {
    for (std::size_t s = 0; s < scene.objects.size(); ++s) {
        if (scene.types[s] != EPM_release_status_attachment) continue;
        auto* status = object_as<ReleaseStatus>(scene.objects[s], ReleaseStatus::kClassName);
        if (status == nullptr) return failed();
        if (!stamp_release_status(*status, *scene.job, scene.now).ok()) return failed();
        std::vector<int> types;
        std::vector<tag_t> objects;
        if (!read_attachments(*scene.root, types, objects).ok()) return failed();
        for (std::size_t t = 0; t < objects.size(); ++t) {
            if (types[t] != EPM_target_attachment) continue;
            auto* target = object_as<WorkspaceObject>(objects[t], WorkspaceObject::pomClassName());
            if (target == nullptr) return failed();
            if (const int code = prepare_status_target(scene, target, failed)) return code;
            status_t change = target->addStatus(status->tag(), options.retain);
            int code = 0;
            if (change.ok() && options.effectivity) {
                code = add_release_date_effectivity(*status, failed);
                if (code != 0) change = status_t::NOT_OK;
            }
            if (change.ok()) change = save_status_target(*target);
            if (change.ok()) {
                code = target->unlock().ok() ? 0 : failed();
                if (code == 0) code = ZELKEVENTMGR_post_assign_status_event(target->tag(), status->name());
            } else {
                if (code == 0) code = failed();
                (void)target->unlock();
            }
            changed(target->tag());
            if (code != 0) return code;
        }
    }
    return 0;
}

// ---- set-status ----

// One target's change by the mode; statuses are the prepared statuses in order.
status_t change_target(WorkspaceObject& target, const StatusOptions& options, const std::vector<tag_t>& statuses,
                       const Date& now, std::vector<tag_t>& renamed) {
    switch (options.mode) {
        case Mode::kDefault:
            for (const tag_t status : statuses) {
                if (!target.addStatus(status, options.retain).ok()) return status_t::NOT_OK;
            }
            return status_t::OK;
        case Mode::kDelete:
            return options.hasFrom ? target.removeStatus(options.from.c_str(), options.retain)
                                   : target.removeAllStatus();
        case Mode::kReplace:
            if (statuses.empty()) return status_t::OK;
            if (!target.removeAllStatus().ok()) return status_t::NOT_OK;
            return target.addStatus(statuses.back(), false);
        case Mode::kRename: {
            if (!options.hasTo) return status_t::OK;
            bool any = false;
            int n = 0;
            tag_t* made = nullptr;
            const status_t result =
                target.renameStatus(options.hasFrom ? options.from.c_str() : nullptr, options.to.c_str(),
                                    options.retain, &any, &n, &made, now.value());
            renamed.insert(renamed.end(), made, made + n);
            SM_free(made);
            return result;
        }
    }
    return status_t::OK;
}

// A target the renaming left without any status gets the last status the renaming made.
int give_last_renamed(const std::vector<tag_t>& targets, const std::vector<tag_t>& renamed, bool retain,
                      const epm_itk::Failure& failed) {
    tag_t last = 0;
    for (const tag_t tag : renamed) {
        if (tag != 0) last = tag;
    }
    if (last == 0) return 0;
    for (const tag_t tag : targets) {
        auto* target = object_as<WorkspaceObject>(tag, WorkspaceObject::pomClassName());
        if (target == nullptr) return failed();
        TagList statuses;
        if (!target->listMyStatuses(statuses).ok()) return failed();
        if (statuses.size() != 0) continue;
        if (!target->lock(0).ok()) return failed();
        if (const int code = finish_target(*target, target->addStatus(last, retain), failed)) return code;
        changed(tag);
    }
    return 0;
}

#if !WF_RELEASE9
int set_statuses(HandlerScene& scene, const StatusOptions& options, const epm_itk::Failure& failed) {
    std::vector<tag_t> statuses;
    for (std::size_t s = 0; s < scene.objects.size(); ++s) {
        if (scene.types[s] != EPM_release_status_attachment) continue;
        auto* status = object_as<ReleaseStatus>(scene.objects[s], ReleaseStatus::kClassName);
        if (status == nullptr) return failed();
        statuses.push_back(status->tag());
        if (!stamp_release_status(*status, *scene.job, scene.now).ok()) return failed();
        if (options.effectivity) {
            if (const int code = add_release_date_effectivity(*status, failed)) return code;
        }
    }
    std::vector<tag_t> targets;
    std::vector<tag_t> renamed;
    for (std::size_t t = 0; t < scene.objects.size(); ++t) {
        if (scene.types[t] != EPM_target_attachment) continue;
        auto* target = object_as<WorkspaceObject>(scene.objects[t], WorkspaceObject::pomClassName());
        if (target == nullptr) return failed();
        if (const int code = prepare_status_target(scene, target, failed)) return code;
        targets.push_back(target->tag());
        const int code =
            finish_target(*target, change_target(*target, options, statuses, scene.now, renamed), failed);
        changed(target->tag());
        if (code != 0) return code;
    }
    for (const tag_t tag : renamed) changed(tag);
    if (targets.empty()) return 0;
    return give_last_renamed(targets, renamed, options.retain, failed);
}
#else
// The earlier release works attachment by attachment: at each attachment of the root
// task (a status prepared first) every target is changed once more, DEFAULT and REPLACE
// only at a status; a rename that worked ends the walk after its pass.
int set_statuses(HandlerScene& scene, const StatusOptions& options, const epm_itk::Failure& failed) {
    for (std::size_t s = 0; s < scene.objects.size(); ++s) {
        ReleaseStatus* status = nullptr;
        if (scene.types[s] == EPM_release_status_attachment) {
            status = object_as<ReleaseStatus>(scene.objects[s], ReleaseStatus::kClassName);
            if (status == nullptr) return failed();
            if (!stamp_release_status(*status, *scene.job, scene.now).ok()) return failed();
        }
        std::vector<int> types;
        std::vector<tag_t> objects;
        if (!read_attachments(*scene.root, types, objects).ok()) return failed();
        std::vector<tag_t> targets;
        std::vector<tag_t> renamed;
        for (std::size_t t = 0; t < objects.size(); ++t) {
            if (types[t] != EPM_target_attachment) continue;
            auto* target = object_as<WorkspaceObject>(objects[t], WorkspaceObject::pomClassName());
            if (target == nullptr) return failed();
            if (const int code = prepare_status_target(scene, target, failed)) return code;
            targets.push_back(target->tag());
            const bool atStatus = status != nullptr;
            status_t change = status_t::OK;
            if (options.mode == Mode::kDelete || options.mode == Mode::kRename) {
                change = change_target(*target, options, {}, scene.now, renamed);
            } else if (atStatus) {
                // DEFAULT adds the status at hand, REPLACE makes it the only one.
                change = change_target(*target, options, {status->tag()}, scene.now, renamed);
                if (change.ok() && options.effectivity) {
                    if (const int code = add_release_date_effectivity(*status, failed)) {
                        (void)target->unlock();
                        return code;
                    }
                }
            }
            if (const int code = finish_target(*target, change, failed)) return code;
        }
        if (const int code = give_last_renamed(targets, renamed, options.retain, failed)) return code;
        // A rename that worked is done after its pass.
        if (options.mode == Mode::kRename && options.hasTo) return 0;
    }
    return 0;
}
#endif

// The common frame of add-status and set-status around `work(scene)`.
template <class Work>
int status_handler(tag_t task, Work&& work) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMBypassPrivilege privilege;
        if (privilege.grantCode() != 0) return failed();
        HandlerScene scene;
        int result = set_scene(task, failed, scene);
        if (result == 0) result = work(scene, failed);
        const int given = privilege.release();
        if (result == 0 && given != 0) result = failed(given);
        return result;
    });
}

}  // namespace

// ---- the handlers ----

int EPM_create_status(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMTask* task = nullptr;
        if (!epm_itk::load_as(message.task, task).ok()) return failed();
        // A task outside a process makes no status.
        if (task->parentProcess() == nullptr) return 0;
        EPMTask* root = task->rootTask();
        if (root == nullptr) return failed();
        const char* given = EPM__next_argument(message.arguments);
        const std::string name = given != nullptr ? given : task->name();
        ReleaseStatus* status = nullptr;
        if (!ReleaseStatus::createInstance(name.c_str(), &status).ok()) return failed();
        if (!status->save().ok() || !status->unlock().ok()) return failed();
        return root->attachObject(status->tag(), EPM_release_status_attachment).ok() ? 0 : failed();
    });
}

int EPM_add_status(EPM_action_message_s message) {
    const StatusOptions options = read_options(message.arguments, false);
    return status_handler(message.task, [&](HandlerScene& scene, const epm_itk::Failure& failed) {
        return add_statuses(scene, options, failed);
    });
}

int EPM_set_status(EPM_action_message_s message) {
    const StatusOptions options = read_options(message.arguments, true);
    return status_handler(message.task, [&](HandlerScene& scene, const epm_itk::Failure& failed) {
        return set_statuses(scene, options, failed);
    });
}

int EPM_execute_follow_up_action(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) -> int {
        EPMTask* task = nullptr;
        if (!epm_itk::load_as(message.task, task).ok()) return failed();
        tag_t process = 0;
        if (!task->parentProcess(&process).ok()) return EPM_unexplained_failure;
        if (message.arguments == nullptr) return 0;
        const char* first = EPM__next_argument(message.arguments);
        String templateName(first);
        templateName.trim(2);
        if (*templateName.c_str() == '\0') return 0;
        // What the starter stored stays on the stack for the caller.
        tag_t started = 0;
        if (!EIMProcess::startProcess(templateName.c_str(), &started, "Approved").ok()) return EPM_unexplained_failure;
        return 0;
    });
}

int EPM_demote_handler(EPM_action_message_s message) {
    EPMMethodJournal journal("EPM_demote_handler");
    journal->in(message.task);
    journal->call();
    const int result = epm_itk::run_handler(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) -> int {
        if (message.action != EPM_start_action && message.action != EPM_complete_action) return 0;
        const std::string comment = EPM__text("demote handler");
        POMObject* object = nullptr;
        if (!epm_itk::load_any(message.task, object).ok()) return failed();
        auto* task = dynamic_cast<EPMTask*>(object);
        if (task == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        ZELK_argument_list_s* arguments = message.arguments;
        if (arguments != nullptr) arguments->cursor = 0;
        int code = 0;
        if (arguments != nullptr && arguments->count > 0) {
            char* name = nullptr;
            char* value = nullptr;
            char* substituted = nullptr;
            code = ITK_ask_argument_named_value(EPM__next_argument(arguments), &name, &value);
            if (code == 0) code = EPM_substitute_keyword(value, &substituted);
            if (code == 0 && substituted != nullptr) {
                EPMTask* root = task->rootTask();
                tag_t named = 0;
                EPMTask* target = nullptr;
                if (root == nullptr) code = failed();
                if (code == 0) code = EPM__ask_task(root->tag(), substituted, &named);
                if (code == 0 && !epm_itk::load_as(named, target).ok()) code = failed();
                if (code == 0) code = task->demotedTo(target, comment.c_str());
            }
            SM_free(name);
            SM_free(value);
            SM_free(substituted);
        } else {
            code = task->demotedTo(nullptr, comment.c_str());
        }
        if (code != 0) return code;
        // The note tells the state machine that the action ends here, done.
        (void)ERROR_store(ERROR_SEVERITY_NOTE, EPM_task_demoted);
#if WF_RELEASE9
        // The earlier release lets the later handlers of the action run.
        return 0;
#else
        return int{EPM_task_demoted};
#endif
    });
    journal->returnValue(result);
    return result;
}

// ---- services ----

int CR_get_job(tag_t object, tag_t* job) {
    if (job != nullptr) *job = 0;
    return epm_itk::run_query(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) -> int {
        auto* workspaceObject = object_as<WorkspaceObject>(object, WorkspaceObject::pomClassName());
        if (workspaceObject == nullptr) return failed();
        TagList tasks;
        if (!workspaceObject->listMyTasks(tasks).ok()) return failed();
        if (tasks.size() == 0) return 0;
        auto* task = object_as<EPMTask>(tasks.tags().front(), EPMTask::kClassName);
        if (task == nullptr) return failed();
        if (EPMJob* process = task->parentProcess(); process != nullptr && job != nullptr) *job = process->tag();
        return 0;
    });
}

int EPM_promote_task(tag_t task, const char* comment) {
    return epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMTask* promoted = nullptr;
        if (!epm_itk::load_as(task, promoted).ok()) return failed();
        EPM_state_e state = EPM_unassigned;
        if (!promoted->state(&state).ok()) return failed();
        return promoted->promote(state, comment).ok() ? 0 : failed();
    });
}

status_t EPMTask::getFirstGenerationChildren(int* n, EPMTaskTemplate*** templates) {
    *n = 0;
    *templates = nullptr;
    EPMTaskTemplate* taskTemplate = nullptr;
    if (!getTaskTemplate(taskTemplate).ok() || taskTemplate == nullptr) return status_t::NOT_OK;
    return taskTemplate->getStartSuccessorTaskTemplates(n, templates);
}

int EPMTask::reInitialize() {
    const EPMFailureScope scope;
    String typeName;
    if (!askTypeName(typeName).ok()) return scope.failureCode();
    if (typeName == "EPMPerformSignoffTask") {
        if (const int code = reInitializeSignoffObjects(this)) return code;
        // The step gives its team's signoffs back; it takes them on again when it starts.
        // Its select-signoff sibling keeps them.
        int n = 0;
        tag_t* signoffs = nullptr;
        if (signoffAttachmentsOf(this, &n, &signoffs).ok()) {
            for (int i = 0; i < n; ++i) (void)dropSignoff(signoffs[i]);
        }
        SM_free(signoffs);
    }
    // A new run starts from the result a task has when it is made.
    if (askTaskType() != EPM_select_signoff_task && !setResult(2).ok()) return scope.failureCode();
    return 0;
}

namespace {

// The access to one signoff's private attributes during a reset: the bypass privilege
// when the login does not hold it, else the identity of the application "RLM" when the
// login does not act as it already. finish() gives back what was taken.
class SignoffResetAccess {
public:
    SignoffResetAccess() {
        bool held = false;
        code_ = loginUser::isByPassPrivilege(&held);
        if (code_ != 0) return;
        if (!held) {
            code_ = loginUser::grantByPassPrivilege();
            granted_ = code_ == 0;
            return;
        }
        bool acting = false;
        code_ = RIL_applic_private_ok("RLM", &acting);
        if (code_ == 0 && !acting) {
            (void)RLM_init_module();
            code_ = POM_identify_application(RLM::applicationId, RLM::applicationCode, 1);
            identified_ = code_ == 0;
        }
    }
    SignoffResetAccess(const SignoffResetAccess&) = delete;
    SignoffResetAccess& operator=(const SignoffResetAccess&) = delete;
    ~SignoffResetAccess() { (void)finish(); }

    int code() const { return code_; }
    int finish() {
        int code = 0;
        if (granted_) code = loginUser::revokeByPassPrivilege();
        if (identified_) code = POM_identify_application(RLM::applicationId, RLM::applicationCode, 0);
        granted_ = false;
        identified_ = false;
        return code;
    }

private:
    int code_ = 0;
    bool granted_ = false;
    bool identified_ = false;
};

}  // namespace

int EPMTask::reInitializeSignoffObjects(EPMTask* task) {
    if (task == nullptr) return 0;
    const EPMFailureScope scope;
    int n = 0;
    tag_t* signoffs = nullptr;
    if (!signoffAttachmentsOf(task, &n, &signoffs).ok()) return scope.failureCode();
    int result = 0;
    for (int i = 0; result == 0 && i < n; ++i) {
        SignoffResetAccess access;
        result = access.code();
        if (result == 0) {
            // A signoff that cannot be reset fails the undo; the later ones stay as they are.
            auto* signoff = object_as<Signoff>(signoffs[i], Signoff::kClassName);
            if (signoff == nullptr || !signoff->reset().ok()) result = scope.failureCode();
        }
        const int given = access.finish();
        if (result == 0) result = given;
    }
    SM_free(signoffs);
    return result;
}
