// Task attachments: the objects a task works on with their attachment types, the test
// that decides whether an object may become a target, the right to change the targets
// once work has begun, the back-references that targets keep to the tasks working on
// them, and the task's named access-control list.

#include "epm/include/epmtask.h"

#include <algorithm>
#include <string>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_site_audit.h"
#include "epm/code/epm_site_scope.h"
#include "epm/code/epm_texts.h"
#include "epm/code/epmjob_internal.h"
#include "epm/code/epmtask_internal.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_itk.h"
#include "epm/include/epmjob.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcheckout/res.h"
#include "platform/libnotifyevents/zelkeventmgr.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/dataset.h"
#include "platform/libzelkcore/type.h"

namespace {

// Objects are attached and described in batches of this many: one audit text, two
// add-attachment actions and one save per batch.
constexpr int kBatchSize = 1000;
// A name in an audit text is cut to this many characters.
constexpr std::size_t kAuditNameLength = 32;
constexpr const char* kMultipleProcessesTargets = "EPM_multiple_processes_targets";
constexpr const char* kProcessInitiatedEvent = "__Process_Initiated";

status_t store_error(int code, const char* text = nullptr) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, code, text);
    return status_t::NOT_OK;
}

// Whether the site lets an object be a target of more than one process: a value that
// is not exactly "OFF" (so "off" counts) allows it. 0 or the preference service's code.
int multiple_processes_allowed(bool* allowed) {
    *allowed = false;
    const EPMSiteScope scope;
    if (scope.code() != 0) return scope.code();
    // A preference the site never set is no failure: targets then stay in one process.
    if (Preferences::exists(kMultipleProcessesTargets) == 0) return 0;
    char* value = nullptr;
    if (const int code = PREF_ask_char_value(kMultipleProcessesTargets, 0, &value)) return code;
    *allowed = value != nullptr && std::string(value) != "OFF";
    SM_free(value);
    return 0;
}

// Whether any task works on the object: 0 with `busy`, or the code (stored) of the task
// list that cannot be read, which is never "free".
int has_tasks(const WorkspaceObject& object, bool* busy) {
    *busy = false;
    const int depth = EPM__error_depth();
    TagList tasks;
    if (!object.listMyTasks(tasks).ok()) return EPM__failure_code(depth);
    *busy = tasks.size() > 0;
    return 0;
}

// Whether the object is in a process for `attaching`, a task of `process` (`other`): with
// no process, any task on the object's list counts; else a task of another process does,
// and the attaching task itself once it holds the object as a target. The test keeps an
// object from being the target of two processes, or twice of one task; the other tasks of
// the attaching process (a sub-task taking over its root task's targets) do not count. A
// task on the list that is gone (kInstanceGone, the one "no" its load gives on purpose)
// counts as another process's: the object is then refused rather than shared. 0, or the
// code of a list, a task or its process that cannot be read: the store's failure is the
// test's answer, never a refusal for a process that may not be there.
int in_a_process(const WorkspaceObject& object, tag_t process, EPMTask* attaching, bool* other) {
    *other = false;
    const int depth = EPM__error_depth();
    TagList tasks;
    if (!object.listMyTasks(tasks).ok()) return EPM__failure_code(depth);
    if (tasks.size() > 0 && attaching != nullptr) {
        const bool held = attaching->isATargetObject(object.tag());
        // A list of targets that cannot be read says nothing of the object.
        if (EPM__error_depth() > depth) return EPM__failure_code(depth);
        if (held) {
            *other = true;
            return 0;
        }
    }
    for (const tag_t held : tasks.tags()) {
        if (process == 0) {
            *other = true;
            return 0;
        }
        POMObject* loaded = nullptr;
        if (!Tag(held).object(&loaded).ok()) {
            if (!EPM__drop_expected_alone(depth, platform::codes::kInstanceGone)) return EPM__failure_code(depth);
            *other = true;
            return 0;
        }
        auto* task = dynamic_cast<EPMTask*>(loaded);
        tag_t owner = 0;
        if (task != nullptr && !task->parentProcess(&owner).ok()) return EPM__failure_code(depth);
        if (task == nullptr || owner != process) {
            *other = true;
            return 0;
        }
    }
    return 0;
}

// A reserved (checked-out) object may become a target only when another site owns it,
// it may be changed here and no process works on it: 0 with `attachable`, or the code
// (stored) of the question that failed. An object whose site record is gone
// (kInstanceGone, the one "no" that question gives on purpose) is refused, without the
// entry it stored; any other failure is the test's answer, never a refusal, and never a
// pass.
int reserved_object_attachable(const WorkspaceObject& object, bool* attachable) {
    *attachable = false;
    const int depth = EPM__error_depth();
    bool local = true;
    if (!object.isLocal(&local).ok()) {
        if (EPM__drop_expected_alone(depth, platform::codes::kInstanceGone)) return 0;
        return EPM__failure_code(depth);
    }
    if (local) return 0;
    if (RES__assert_object_modifiable(object.tag()) != 0) {
        // Not modifiable here is the refusal; the store failing to tell is the answer.
        if (const int failed = EPM__store_failure_since(depth)) return failed;
        return 0;
    }
    bool busy = false;
    if (const int code = has_tasks(object, &busy)) return code;
    *attachable = !busy;
    return 0;
}

// The target test on any loaded object, for the task `attaching` of the process
// `process` (0 and null: for no process yet, when any process working on it refuses the
// object).
int check_target(POMObject* object, tag_t process = 0, EPMTask* attaching = nullptr) {
    if (object == nullptr) return 0;
    auto* candidate = object->areYouA(&WorkspaceObject::object_class_id) ? dynamic_cast<WorkspaceObject*>(object) : nullptr;
    if (candidate == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_not_a_workspace_object);
    const int depth = EPM__error_depth();
    const bool archived = candidate->isArchived();
    // A flag that cannot be read is no "not archived".
    if (EPM__error_depth() > depth) return EPM__failure_code(depth);
    if (archived) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_object_archived, candidate->idName());
    bool multiple = false;
    if (const int code = multiple_processes_allowed(&multiple)) return code;
    bool other = false;
    if (!multiple) {
        if (const int code = in_a_process(*candidate, process, attaching, &other)) return code;
    }
    if (other) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_target_in_process, candidate->idName());
    bool reserved = false;
    if (!candidate->isReserved(&reserved).ok()) return EPM__failure_code(depth);
    if (!reserved) return 0;
    bool attachable = false;
    if (const int code = reserved_object_attachable(*candidate, &attachable)) return code;
    if (attachable) return 0;
    return ERROR_store(ERROR_SEVERITY_ERROR, EPM_target_reserved, candidate->name());
}

// Whether the object's stored class is known to the persistence layer as an application
// object class or another; NOT_OK (its code stored) when a lookup fails.
status_t resolve_class(tag_t object) {
    int appClass = 0;
    int objectClass = 0;
    bool descends = false;
    if (POM_class_id_of_class(POMAppObject::pomClassName(), &appClass) != 0 ||
        POM_class_of_instance(object, &objectClass) != 0 || POM_is_descendant(appClass, objectClass, &descends) != 0)
        return status_t::NOT_OK;
    return status_t::OK;
}

// Saves a workspace object whose content did not change (a back-reference was added or
// removed) with its last-modified date as it was: the maintenance is switched off around
// the save when it was on. A dataset saves through its own flagged save.
status_t save_keeping_date(EPMTask& task, WorkspaceObject& object) {
    bool switchedOff = false;
    (void)task.disableLastModifiedDate(&switchedOff);
    auto* dataset = dynamic_cast<Dataset*>(&object);
    const status_t saved = dataset != nullptr ? dataset->save(1) : object.save();
    if (switchedOff) (void)task.enableLastModifiedDate();
    return saved;
}

// Runs the add- or remove-attachment action of the task.
status_t run_attachment_action(EPMTask& task, int action, tag_t data, const char* comment) {
#if WF_RELEASE9
    return task.performAction(action, data, comment, true);
#else
    return task.performAction(action, data, comment, true, false);
#endif
}

// The review task a task belongs to, from the task's process; null when it cannot be
// found (the lookup stored its code).
EPMTask* review_task_of(EPMTask& task) {
    char reviewName[EPM_NAME_BUFFER_SIZE] = "";
    if (EPM_ask_review_task_name(task.tag(), reviewName) != 0) return nullptr;
    tag_t process = 0;
    if (!task.parentProcess(&process).ok()) return nullptr;
    tag_t review = 0;
    if (CR_ask_release_level_task(process, reviewName, &review) != 0) return nullptr;
    return EPMTask::loadTask(review);
}

// The other signoff step of a signoff step's review level: the perform-signoff sibling
// of a select-signoff task and the other way round; null for any other task.
EPMTask* signoff_sibling(EPMTask& task) {
    const EPMTaskType kind = task.askTaskType();
    if (kind != EPM_select_signoff_task && kind != EPM_perform_signoff_task) return nullptr;
    EPMTask* review = task.parentTask();
    if (review == nullptr) return nullptr;
    EPMTask* sibling = nullptr;
    const char* wanted = kind == EPM_select_signoff_task ? "EPMPerformSignoffTask" : "EPMSelectSignoffTask";
    if (!review->getSubTask(wanted, &sibling).ok()) return nullptr;
    return sibling;
}

// Whether a perform-signoff step holds its team's signoffs: from its start on, and while
// it is suspended, completed or skipped.
bool holds_team_signoffs(EPMTask& perform) {
    EPM_state_e current = EPM_unassigned;
    if (!perform.state(&current).ok()) return false;
    return current == EPM_started || current == EPM_suspended || current == EPM_completed || current == EPM_skipped;
}

}  // namespace

// ---- the target test ----

int EPM_check_target(WorkspaceObject* object) {
    return EPM__exported(__FILE__, __LINE__, [&] { return check_target(object); });
}

// ---- the audit text of an attachment ----

status_t describeAttachmentForAudit(POMObject* object, int type, std::string& text) {
    std::string name;
    if (auto* wso = dynamic_cast<WorkspaceObject*>(object)) {
        name = wso->idName();
    } else if (auto* signoff = dynamic_cast<Signoff*>(object)) {
        String assignee;
        signoff->assigneeName(assignee);
        name = assignee.c_str();
    } else if (object != nullptr) {
        name = object->name();
    }
    char cut[kAuditNameLength + 1];
    EPM__copy_cut(cut, sizeof cut, name.c_str());

    char* uid = nullptr;
    if (object == nullptr || POM_tag_to_string(object->tag(), &uid) != 0) return status_t::NOT_OK;
    const std::string tagText = uid;
    SM_free(uid);
    const std::string line = EPM__text("gk_object_string") + ": " + cut + "  " + EPM__text("k_relation") + ": " +
                             EPM__display_text("EPM_attachment_%d", type);
    text = line + (EPM__site_audit_enabled() ? "  ~ Tag: " : "\nTag: ") + tagText;
    return status_t::OK;
}

// ---- attaching ----

status_t EPMTask::prepareAttachment(EPM_state_e state, tag_t object, int type, const TagList& pending,
                                    tag_t* recorded, std::string& description) {
    *recorded = 0;
    if (!resolve_class(object).ok()) return status_t::NOT_OK;
    if (state == EPM_completed) return store_error(EPM_task_completed);
    POMObject* loaded = nullptr;
    if (!Tag(object).object(&loaded).ok()) return status_t::NOT_OK;
    tag_t attached = object;

    if (type == EPM_target_attachment) {
        tag_t process = 0;
        if (!parentProcess(&process).ok()) return status_t::NOT_OK;
        if (check_target(loaded, process, this) != 0) return status_t::NOT_OK;
        // A process works on a dataset as a whole: its version 0 stands for every version.
        if (auto* dataset = dynamic_cast<Dataset*>(loaded)) {
            Dataset* anchor = dataset->version0();
            if (anchor == nullptr) return status_t::NOT_OK;
            loaded = anchor;
            attached = anchor->tag();
        }
#if !WF_RELEASE9
        if (!run_attachment_action(*this, EPM_add_attachment_action, attached, "").ok()) return status_t::NOT_OK;
#endif
        bool allowed = false;
        if (!changeTargetsAllowed(&allowed).ok() || !allowed) return status_t::NOT_OK;
    } else if (type == EPM_signoff_attachment) {
        POMObject* asSignoff = nullptr;
        if (!Tag(object).object(Signoff::kClassName, &asSignoff).ok()) return status_t::NOT_OK;
        auto* signoff = dynamic_cast<Signoff*>(asSignoff);
        if (signoff == nullptr) return store_error(EPM_internal_error);
        // The group member, or the resource pool of a pool signoff.
        const tag_t assignee = signoff->signoffMemberTag();
        Signoff* held = nullptr;
        signoff_type_e heldType = SIGNOFF_group_member;
        int heldOrigin = SIGNOFF_origin_unknown;
        if (assignee != 0 && isSignoffMember(assignee, held, heldType, heldOrigin) &&
            heldType != SIGNOFF_resource_pool) {
            // A profile signoff stays; a profile signoff takes the place of an ad-hoc one.
            if (heldOrigin == 0) return store_error(EPM_duplicate_reviewer);
            int newOrigin = SIGNOFF_origin_unknown;
            if (heldOrigin != SIGNOFF_origin_unknown && signoff->getOriginType(&newOrigin).ok()) {
                if (newOrigin != 0) return store_error(EPM_duplicate_reviewer);
                if (held != nullptr && !detachObject(held->tag()).ok()) return status_t::NOT_OK;
            }
        }
        signoff->task(this);
    }

    // One object is held once, whatever its type, also within one call.
    if (attachments_.index(attached) >= 0 || pending.contains(attached)) return store_error(EPM_already_attached);
    if (!describeAttachmentForAudit(loaded, type, description).ok()) return status_t::NOT_OK;
    *recorded = attached;
    return status_t::OK;
}

#if WF_RELEASE9
// The earlier release attaches object by object: each gets its own add-attachment
// action with its description, the second action, its back-references and event, and a
// save of the task.
status_t EPMTask::attachObjects(int n, const tag_t* objects, const int* types) {
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < n; ++i) result = attachObject(objects[i], types[i]);
    return result;
}

status_t EPMTask::attachObject(tag_t object, int type) {
    EPM_state_e current = EPM_unassigned;
    if (!state(&current).ok()) return status_t::NOT_OK;
    const bool tookLock = !isLocked();
    if (tookLock && !lock(0).ok()) return status_t::NOT_OK;
    tag_t recorded = 0;
    std::string description;
    status_t result = prepareAttachment(current, object, type, TagList(), &recorded, description);
    if (result.ok()) result = run_attachment_action(*this, EPM_add_attachment_action, recorded, description.c_str());
    // The action's handlers may have attached the object meanwhile (a copy of the root's
    // targets on this task's perform action): an object is held once.
    if (result.ok() && attachments_.index(recorded) >= 0) result = store_error(EPM_already_attached);
    if (result.ok()) {
        result = attachments_.append(recorded);
        if (result.ok() && !(result = attachment_types_.append(type)).ok()) (void)attachments_.remove(recorded);
    }
    if (result.ok()) result = run_attachment_action(*this, EPM_add_attachment_action, static_cast<tag_t>(type), "");
    if (result.ok() && type == EPM_target_attachment) {
        EPMTask* root = rootTask();
        POMObject* target = nullptr;
        result = root != nullptr && Tag(recorded).object(WorkspaceObject::pomClassName(), &target).ok()
                     ? status_t::OK
                     : status_t::NOT_OK;
        auto* wso = result.ok() ? dynamic_cast<WorkspaceObject*>(target) : nullptr;
        if (result.ok()) result = wso != nullptr ? root->addTaskToWSO(wso) : store_error(EPM_internal_error);
        if (result.ok() && root != this) result = addTaskToWSO(wso);
        if (ZELKEVENTMGR_post_event(recorded, kProcessInitiatedEvent) != 0 && result.ok()) result = status_t::NOT_OK;
    }
    if (result.ok()) result = save();
    result = EPM__end_own_change(*this, tookLock, result);
    if (result.ok()) result = shareSignoffsWithSibling(1, &recorded, &type);
    return result;
}
#else
status_t EPMTask::attachObjects(int n, const tag_t* objects, const int* types) {
    EPM_state_e current = EPM_unassigned;
    if (!state(&current).ok()) return status_t::NOT_OK;
    std::vector<tag_t> recorded(n > 0 ? static_cast<std::size_t>(n) : 0, tag_t{0});
    const bool tookLock = !isLocked();
    if (tookLock && !lock(0).ok()) return status_t::NOT_OK;

    status_t result = status_t::OK;
    for (int first = 0; result.ok() && first < n; first += kBatchSize) {
        const int last = std::min(n, first + kBatchSize);
        std::string auditText;
        TagList batch;
        int dataType = 0;
        for (int i = first; result.ok() && i < last; ++i) {
            dataType = types[i];
            std::string description;
            result = prepareAttachment(current, objects[i], types[i], batch, &recorded[static_cast<std::size_t>(i)],
                                       description);
            if (!result.ok()) break;
            batch.add(recorded[static_cast<std::size_t>(i)]);
            auditText += description + "\n";
        }
        // The batch's text reaches the audit through its add-attachment action; the type
        // of the last object examined is the action's data word.
        if (result.ok())
            result = run_attachment_action(*this, EPM_add_attachment_action, static_cast<tag_t>(dataType),
                                           auditText.c_str());
        for (int i = first; result.ok() && i < last; ++i) {
            const tag_t tag = recorded[static_cast<std::size_t>(i)];
            result = attachments_.append(tag);
            // The two lists go position by position: an object whose type cannot follow
            // it leaves again.
            if (result.ok() && !(result = attachment_types_.append(types[i])).ok()) (void)attachments_.remove(tag);
        }
        if (result.ok())
            result = run_attachment_action(*this, EPM_add_attachment_action, static_cast<tag_t>(dataType), "");
        if (result.ok()) result = save();
    }
    result = EPM__end_own_change(*this, tookLock, result);
    if (result.ok()) result = shareSignoffsWithSibling(n, recorded.data(), types);
    if (!result.ok()) return result;

    // Only once every object is attached do the targets learn of the tasks working on
    // them and announce that a process has begun on them.
    EPMTask* root = nullptr;
    for (int i = 0; result.ok() && i < n; ++i) {
        if (types[i] != EPM_target_attachment) continue;
        const tag_t target = recorded[static_cast<std::size_t>(i)];
        if (root == nullptr && (root = rootTask()) == nullptr) return status_t::NOT_OK;
        POMObject* object = nullptr;
        auto* wso = Tag(target).object(WorkspaceObject::pomClassName(), &object).ok()
                        ? dynamic_cast<WorkspaceObject*>(object)
                        : nullptr;
        result = wso != nullptr ? root->addTaskToWSO(wso) : status_t::NOT_OK;
        if (result.ok() && root != this) result = addTaskToWSO(wso);
        if (ZELKEVENTMGR_post_event(target, kProcessInitiatedEvent) != 0 && result.ok()) result = status_t::NOT_OK;
    }
    return result;
}

status_t EPMTask::attachObject(tag_t object, int type) { return attachObjects(1, &object, &type); }
#endif

status_t EPMTask::attachObjectFully(WorkspaceObject* object, int type) {
    if (object == nullptr) return store_error(EPM_internal_error);
    if (type == EPM_target_attachment) {
        if (EPM_check_target(object) != 0) return status_t::NOT_OK;
        EPMTask* review = review_task_of(*this);
        if (review == nullptr) return status_t::NOT_OK;
        if (review->checkAccess() != EPM_go) return store_error(EPM_targets_change_refused);
    }
    return attachObject(object->tag(), type);
}

// ---- detaching ----

status_t EPMTask::detachObject(tag_t object) {
    int position = -1;
    if (!attachments_.index(object, &position).ok()) return status_t::NOT_OK;
    if (position < 0) return store_error(EPM_not_attached);

    const bool tookLock = !isLocked();
    if (tookLock && !lock(0).ok()) return status_t::NOT_OK;
    POMObject* loaded = nullptr;
    int* types = nullptr;
    int count = 0;
    std::string description;
    status_t result = Tag(object).object(&loaded);
    if (result.ok()) result = attachment_types_.getValues(&count, &types);
    const int type = result.ok() && position < count ? types[position] : 0;
    SM_free(types);
    if (result.ok()) result = describeAttachmentForAudit(loaded, type, description);
    if (result.ok())
        result = run_attachment_action(*this, EPM_remove_attachment_action, static_cast<tag_t>(type), description.c_str());
    if (result.ok() && type == EPM_target_attachment) {
        bool allowed = false;
        result = changeTargetsAllowed(&allowed);
        if (result.ok() && !allowed) result = status_t::NOT_OK;
    } else if (result.ok() && type == EPM_signoff_attachment) {
        POMObject* asSignoff = nullptr;
        result = Tag(object).object(Signoff::kClassName, &asSignoff);
        if (auto* signoff = result.ok() ? dynamic_cast<Signoff*>(asSignoff) : nullptr) signoff->task(nullptr);
    }
    if (result.ok()) result = attachments_.removeAt(position);
    if (result.ok()) result = attachment_types_.removeAt(position);
    if (result.ok()) result = save();
    result = EPM__end_own_change(*this, tookLock, result);
    if (result.ok() && type == EPM_signoff_attachment) result = dropSignoffFromSibling(object);
    // Whether it was a target is told by the type read above, whose failure fails the
    // detach: a target whose reading failed would keep naming this process.
    if (!result.ok() || type != EPM_target_attachment) return result;

    // The target no longer carries any task of this process.
    POMObject* target = nullptr;
    if (!Tag(object).object(WorkspaceObject::pomClassName(), &target).ok()) return status_t::NOT_OK;
    EPMJob* job = parentProcess();
    if (job == nullptr) return store_error(EPM_process_not_found);
    return job->removeAllTasksFromWSO(dynamic_cast<WorkspaceObject*>(target));
}

status_t EPMTask::detachObjectFully(tag_t object) {
    const bool tookLock = !isLocked();
    if (tookLock && !lock(0).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    if (isATargetObject(object)) {
        EPMTask* root = rootTask();
        int n = 0;
        tag_t* targets = nullptr;
        if (root == nullptr || EPM_ask_attachments(root->tag(), EPM_target_attachment, &n, &targets) != 0) {
            result = status_t::NOT_OK;
        } else if (n == 1) {
            // A process without targets would be about nothing.
            (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_last_target);
            result = status_t::NOT_OK;
        } else if (n == 0) {
            ERROR_internal(__FILE__, __LINE__, "Unable to find the target attachments of the root task %08x.",
                           root->tag());
        }
        SM_free(targets);
        if (result.ok()) {
            char reviewName[EPM_NAME_BUFFER_SIZE] = "";
            tag_t process = 0;
            tag_t review = 0;
            if (!parentProcess(&process).ok() || EPM_ask_review_task_name(tag(), reviewName) != 0 ||
                CR_ask_release_level_task(process, reviewName, &review) != 0) {
                result = status_t::NOT_OK;
            } else if (EPMTask* reviewTask = EPMTask::loadTask(review);
                       reviewTask != nullptr && reviewTask->checkAccess() != EPM_go) {
                (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_targets_change_refused);
                result = store_error(EPM_target_removal_refused);
            }
        }
    }
    if (result.ok()) result = detachObject(object);
    if (result.ok()) result = save();
    result = EPM__end_own_change(*this, tookLock, result);
    return result;
}

// ---- the review level's signoffs on its perform-signoff step ----

status_t EPMTask::holdSignoffs(int n, const tag_t* signoffs, bool* added) {
    if (added != nullptr) *added = false;
    std::vector<tag_t> missing;
    for (int i = 0; i < n; ++i) {
        if (attachments_.index(signoffs[i]) < 0 &&
            std::find(missing.begin(), missing.end(), signoffs[i]) == missing.end())
            missing.push_back(signoffs[i]);
    }
    if (missing.empty()) return status_t::OK;
    const bool tookLock = !isLocked();
    if (tookLock && !lock(0).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (size_t i = 0; result.ok() && i < missing.size(); ++i) {
        result = attachments_.append(missing[i]);
        if (result.ok() && !(result = attachment_types_.append(EPM_signoff_attachment)).ok())
            (void)attachments_.remove(missing[i]);
    }
    if (tookLock && result.ok()) result = save();
    result = EPM__end_own_change(*this, tookLock, result);
    if (result.ok() && added != nullptr) *added = true;
    return result;
}

status_t EPMTask::dropSignoff(tag_t signoff) {
    int position = -1;
    if (!attachments_.index(signoff, &position).ok()) return status_t::NOT_OK;
    if (position < 0) return status_t::OK;
    const bool tookLock = !isLocked();
    if (tookLock && !lock(0).ok()) return status_t::NOT_OK;
    status_t result = attachments_.removeAt(position);
    if (result.ok()) result = attachment_types_.removeAt(position);
    if (tookLock && result.ok()) result = save();
    result = EPM__end_own_change(*this, tookLock, result);
    return result;
}

status_t EPMTask::attachTeamSignoffs(bool* added) {
    *added = false;
    if (askTaskType() != EPM_perform_signoff_task) return status_t::OK;
    EPMTask* select = signoff_sibling(*this);
    if (select == nullptr) return status_t::OK;
    int n = 0;
    tag_t* signoffs = nullptr;
    if (!signoffAttachmentsOf(select, &n, &signoffs).ok()) return status_t::NOT_OK;
    const status_t result = holdSignoffs(n, signoffs, added);
    SM_free(signoffs);
    return result;
}

status_t EPMTask::shareSignoffsWithSibling(int n, const tag_t* objects, const int* types) {
    if (askTaskType() != EPM_select_signoff_task) return status_t::OK;
    std::vector<tag_t> signoffs;
    for (int i = 0; i < n; ++i) {
        if (types[i] == EPM_signoff_attachment) signoffs.push_back(objects[i]);
    }
    if (signoffs.empty()) return status_t::OK;
    EPMTask* perform = signoff_sibling(*this);
    if (perform == nullptr || !holds_team_signoffs(*perform)) return status_t::OK;
    return perform->holdSignoffs(static_cast<int>(signoffs.size()), signoffs.data());
}

status_t EPMTask::dropSignoffFromSibling(tag_t signoff) {
    EPMTask* sibling = signoff_sibling(*this);
    return sibling != nullptr ? sibling->dropSignoff(signoff) : status_t::OK;
}

// ---- reading ----

status_t EPMTask::attachedObjects(int* n, int** types, tag_t** objects) const {
    *n = 0;
    *types = nullptr;
    *objects = nullptr;
    int count = 0;
    tag_t* tags = nullptr;
    if (!attachments_.getValues(&count, &tags).ok()) return status_t::NOT_OK;
    int typeCount = 0;
    int* typeValues = nullptr;
    status_t result = attachment_types_.getValues(&typeCount, &typeValues);
    // The two lists go position by position; lists of different lengths are a damaged
    // task, and a reader walking one by the other's count would run past its end.
    if (result.ok() && typeCount != count) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        result = status_t::NOT_OK;
    }
    if (!result.ok()) {
        SM_free(tags);
        SM_free(typeValues);
        return result;
    }
    *n = count;
    *types = typeValues;
    *objects = tags;
    return status_t::OK;
}

status_t EPMTask::attachedObjects(int type, int* n, tag_t** objects) const {
    *n = 0;
    *objects = nullptr;
    int count = 0;
    int* types = nullptr;
    tag_t* tags = nullptr;
    if (!attachedObjects(&count, &types, &tags).ok()) return status_t::NOT_OK;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (types[i] == type) tags[kept++] = tags[i];
    }
    SM_free(types);
    if (kept == 0) {
        SM_free(tags);
        return status_t::OK;
    }
    *n = kept;
    *objects = tags;
    return status_t::OK;
}

bool EPMTask::isATargetObject(tag_t object) {
    int type = 0;
    return isAttachedObject(object, &type) && type == EPM_target_attachment;
}

bool EPMTask::isAttachedObject(tag_t object, int* type) {
    *type = 0;
    int position = -1;
    if (!attachments_.index(object, &position).ok()) {
        ERROR_internal(__FILE__, __LINE__, "error indexing attachment");
        return false;
    }
    if (position < 0) return false;
    int count = 0;
    int* types = nullptr;
    if (!attachment_types_.getValues(&count, &types).ok()) return false;
    const bool found = position < count;
    if (found) *type = types[position];
    SM_free(types);
    return found;
}

// ---- the right to change the targets ----

EPM_decision_e EPMTask::checkAccess() {
    bool bypass = false;
    if (loginUser::isByPassPrivilege(&bypass) == 0 && bypass) return EPM_go;
    bool allowed = false;
    return changeTargetsAllowed(&allowed).ok() && allowed ? EPM_go : EPM_nogo;
}

status_t EPMTask::changeTargetsAllowed(bool* allowed) {
    *allowed = false;
    EPM_state_e current = EPM_unassigned;
    if (!state(&current).ok()) return status_t::NOT_OK;
    // Before the work begins the targets may change freely.
    if (current == EPM_unassigned || current == EPM_pending) {
        *allowed = true;
        return status_t::OK;
    }
    EPMTask* root = rootTask();
    int n = 0;
    tag_t* targets = nullptr;
    if (root == nullptr || !root->attachedObjects(EPM_target_attachment, &n, &targets).ok()) return status_t::NOT_OK;
    if (n == 0) {
        *allowed = true;
        return status_t::OK;
    }
    bool granted = false;
    const int code = AM_check_privilege(targets[0], "CHANGE", &granted);
    SM_free(targets);
    if (code != 0) return status_t::NOT_OK;
    if (!granted) return store_error(EPM_targets_change_refused);
    *allowed = true;
    return status_t::OK;
}

// ---- back-references ----

status_t EPMTask::addTaskToWSO(WorkspaceObject* object) {
    if (object == nullptr) return store_error(EPM_internal_error);
    noteTaskChangedForClients(this);
    bool heldBefore = false;
    if (grantBypassPrivilegeIfNeeded(&heldBefore) != 0) return status_t::NOT_OK;
    const bool tookLock = !object->isLocked();
    status_t result = tookLock ? object->refresh(1, 0) : status_t::OK;
    const bool locked = tookLock && result.ok();
    if (result.ok()) result = object->addTask(tag());
    if (result.ok()) result = save_keeping_date(*this, *object);
    if (locked) {
        if (result.ok())
            result = object->unlock();
        else
            EPM__release_after_failed_change(*object);
    }
    (void)revokeBypassPrivilegeIfGranted(&heldBefore);
    return result;
}

status_t EPMTask::removeTaskFromWSO(WorkspaceObject* object) {
    if (object == nullptr) return status_t::NOT_OK;
    bool heldBefore = false;
    if (grantBypassPrivilegeIfNeeded(&heldBefore) != 0) return status_t::NOT_OK;
    const bool tookLock = !object->isLocked();
    status_t result = tookLock ? object->lock(0) : status_t::OK;
    const bool locked = tookLock && result.ok();
    bool changed = false;
    if (result.ok()) {
        result = object->removeTask(tag());
        changed = result.ok();
        // A task the list does not hold is as good as removed.
        if (!result.ok() && ERROR_store_ask_last_ifail() == EPM_not_attached) {
            ERROR_store_forget_last_error(EPM_not_attached);
            result = status_t::OK;
        }
    }
    if (result.ok() && changed) result = save_keeping_date(*this, *object);
    if (result.ok()) (void)ZelkType::addToChangedTagList(tag());
    if (locked) {
        if (result.ok())
            result = object->unlock();
        else
            EPM__release_after_failed_change(*object);
    }
    (void)revokeBypassPrivilegeIfGranted(&heldBefore);
    return result;
}

// ---- named access-control list ----

#if !WF_RELEASE9
status_t EPMTask::setNamedACL(tag_t acl) {
    EPMMethodJournal journal(kClassName, "setNamedACL");
    journal->in(tag());
    journal->in(name());
    journal->call();
    status_t result = acl == 0 ? named_acl_.setNull() : named_acl_.assign(acl);
    // The process keeps the list last set by one of its tasks.
    if (EPMJob* job = result.ok() ? parentProcess() : nullptr) result = EPM__store_current_acl(*job, acl);
    // A list named lower in the tree replaces those of the ancestors.
    for (EPMTask* ancestor = result.ok() ? parentTask() : nullptr; result.ok() && ancestor != nullptr;
         ancestor = ancestor->parentTask()) {
        tag_t held = 0;
        if (!ancestor->named_acl_.getValue(&held).ok() || held == 0) continue;
        result = ancestor->setAttribute([&] { return ancestor->named_acl_.setNull(); });
    }
    journal->out("task_named_acl", acl);
    return journal.finish(result);
}

status_t EPMTask::getNamedACL(tag_t* acl) {
    EPMMethodJournal journal(kClassName, "getNamedACL");
    journal->in(tag());
    journal->in(name());
    journal->call();
    *acl = 0;
    tag_t named = 0;
    const status_t result = named_acl_.getValue(&named);
    *acl = result.ok() && named != 0 ? named : getCurrentACL();
    journal->out("task_named_acl", *acl);
    return journal.finish(result);
}
#endif
