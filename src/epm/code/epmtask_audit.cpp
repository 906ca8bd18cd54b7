// The bookkeeping after a transition: the state change with what entering a state
// implies, the audit record and event of an action, the process stage of the targets,
// the property checks before a decision, and the check of who may assign a task's
// responsible party.

#include "epm/include/epmtask.h"

#include <strings.h>

#include <string>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_site_scope.h"
#include "epm/code/epm_texts.h"
#include "epm/code/epmtask_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/resourcepool.h"
#include "platform/codes.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libnotifyevents/zelkeventmgr.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/aom.h"

namespace {

// The event each audited action posts; skip posts the promote event and undo the demote
// event. Actions not listed post none.
struct ActionEvent {
    int action;
    const char* event;
};
constexpr ActionEvent kActionEvents[] = {
    {EPM_assign_action, "__Assign"},
    {EPM_start_action, "__Start"},
    {EPM_complete_action, "__Complete"},
    {EPM_skip_action, "__Promote"},
    {EPM_suspend_action, "__Suspend"},
    {EPM_resume_action, "__Resume"},
    {EPM_undo_action, "__Demote"},
    {EPM_abort_action, "__Abort"},
    {EPM_perform_action, "__Perform"},
    {EPM_add_attachment_action, "__Add_Attachment"},
    {EPM_remove_attachment_action, "__Remove_Attachment"},
    {EPM_approve_action, "__Approve"},
    {EPM_reject_action, "__Reject"},
    {EPM_promote_action, "__Promote"},
    {EPM_demote_action, "__Demote"},
    {EPM_assign_approver_action, "__Assign_Approver"},
    {EPM_notify_action, "__Notify"},
};

const char* event_of(int action) {
    for (const ActionEvent& row : kActionEvents) {
        if (row.action == action) return row.event;
    }
    return nullptr;
}

// Whether the site's audit service keeps the records instead of the process audit
// files. Asked once for the life of the process; a question that fails counts as off.
bool site_audit_on() {
    static const bool on = [] {
        bool enabled = false;
        if (AUDIT__is_site_audit_enable(&enabled) != 0) {
            (void)EMH_clear_last_error(ERROR_store_ask_last_ifail());
            enabled = false;
        }
        return enabled;
    }();
    return on;
}

// The name of the object of `tag`; false when it does not load.
bool object_name(tag_t tag, std::string& name) {
    POMObject* object = nullptr;
    if (tag == 0 || !Tag(tag).object(&object).ok() || object == nullptr) return false;
    name = object->name();
    return true;
}

// Appends a line to the header; the first line goes without a newline before it.
void add_line(std::string& header, const std::string& line) {
    if (!header.empty()) header += "\n";
    header += line;
}

// The audit text of an action on `task`: the header lines (the release level of a
// signoff step, the new responsible party of an assignment and who takes their work
// while they are away), then the comment. Written to the process audit file unless the
// site's audit service keeps the records. The texts are built whole, whatever the
// lengths of the names. `composed` is false for a perform-type action without comment,
// which leaves no record.
status_t composeAuditComment(EPMTask& task, int action, tag_t actor, const char* comment, std::string& text,
                             bool& composed) {
    composed = false;
    text.clear();
    EPM__notice_changed(task.tag());
    const bool siteAudit = site_audit_on();

    std::string header;
    EPMTask* parent = task.parentTask();
    if (parent != nullptr && parent->isReleaseLevel() != 0)
        header = EPM__text("gk_level") + ": " + parent->name();

    std::string actorName;
    if (action == EPM_assign_action && object_name(actor, actorName)) {
        add_line(header, EPM__text("k_assigned_to") + ": " + actorName);
        // Who takes the party's work is told when it can be found; a resolution that
        // fails only leaves the line out.
        bool away = false;
        tag_t delegate = 0;
        std::string delegateName;
        const bool delegated = EPM__quietly([&] {
            return task.delegatee(actor, away, delegate).ok() && away && object_name(delegate, delegateName);
        });
        if (delegated) add_line(header, actorName + " " + EPM__text("k_out_of_office") + " " + delegateName);
    }

    const bool hasComment = comment != nullptr && *comment != '\0';
    const bool performType = action == EPM_perform_action || action == EPM_add_attachment_action ||
                             action == EPM_remove_attachment_action;
    if (performType && !hasComment) return status_t::OK;

    // A surrogate acts for the responsible party, who is named as the principal.
    std::string principal;
#if !WF_RELEASE9
    tag_t surrogate = 0;
    if (task.activeSurrogate(&surrogate).ok() && surrogate != 0 && surrogate == loginUser::currentUserTag()) {
        POMObject* object = nullptr;
        if (Tag(task.responsiblePartyTag()).object(POMUser::pomClassName(), &object).ok()) {
            if (const auto* user = dynamic_cast<const POMUser*>(object)) principal = user->id();
        }
    }
#endif

    text = !hasComment ? header : header.empty() ? std::string(comment) : header + "\n" + comment;
    composed = true;
    if (siteAudit) return status_t::OK;
    EPMJob* job = task.parentProcess();
    if (job == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_process_not_found);
        return status_t::NOT_OK;
    }
    std::string taskName = task.name();
    return job->addAuditInfo(action, taskName.data(), text.c_str(), principal.empty() ? nullptr : principal.c_str());
}

#if !WF_RELEASE9
// Whether the current user is a member of the resource pool `party`.
status_t member_of_pool(tag_t party, bool* member) {
    POMObject* object = nullptr;
    auto* pool = Tag(party).object(ResourcePool::kClassName, &object).ok() ? dynamic_cast<ResourcePool*>(object)
                                                                          : nullptr;
    if (pool == nullptr) {
        ERROR_note(__FILE__, __LINE__, "Unable to load Resource Pool for EPM__validate_role_to_assign\n");
        return status_t::NOT_OK;
    }
    *member = pool->isAMember(loginUser::currentGroupTag(), loginUser::currentRoleTag());
    return status_t::OK;
}

// Whether one value of the assign-rights preference lets the current user assign.
status_t value_allows(EPMTask& task, const char* value, bool* allowed) {
    *allowed = false;
    const tag_t user = loginUser::currentUserTag();
    if (strcasecmp(value, "world") == 0) {
        *allowed = true;
    } else if (strcasecmp(value, "task_owner") == 0) {
        tag_t owner = 0;
        if (!task.askOwner(&owner).ok()) return status_t::NOT_OK;
        *allowed = owner == user;
    } else if (strcasecmp(value, "responsible_party") == 0) {
        tag_t party = 0;
        if (!task.responsibleParty(&party).ok()) return status_t::NOT_OK;
        if (party == 0 || party == user) {
            *allowed = true;
        } else if (EPMTask::isResourcePoolResponsibleParty(party)) {
            if (!member_of_pool(party, allowed).ok()) return status_t::NOT_OK;
        }
        if (!*allowed) {
            tag_t surrogate = 0;
            if (!task.activeSurrogate(&surrogate).ok()) return status_t::NOT_OK;
            *allowed = surrogate != 0 && surrogate == user;
        }
    } else if (strcasecmp(value, "task_owning_group") == 0) {
        tag_t group = 0;
        if (AOM_ask_group(task.tag(), &group) != 0) {
            ERROR_note(__FILE__, __LINE__, "Unable to get task owning group in EPM__validate_role_to_assign\n");
            return status_t::NOT_OK;
        }
        *allowed = group != 0 && group == loginUser::currentGroupTag();
    } else if (strcasecmp(value, "privileged") == 0) {
        char answer = 0;
        *allowed = EPM__check_if_privileged(user, task.tag(), &answer) == 0 && answer != 0;
    } else {
        char answer = 0;
        *allowed = EPM__assert_profile_current(1, value, &answer) == 0 && answer != 0;
    }
    return status_t::OK;
}
#endif

}  // namespace

// ---- state change ----

status_t EPMTask::changeState(EPM_state_e newState) {
    const int previous = getState();
    if (static_cast<int>(newState) == previous) return status_t::OK;
    int mark = 0;
    (void)ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__);
    const bool tookLock = !isLocked();
    status_t result = tookLock ? lock(0) : status_t::OK;
    if (result.ok()) {
        result = state_value_.assign(newState);
        if (result.ok() && newState == EPM_started) {
            // A perform-signoff step that starts holds its team's signoffs from now on;
            // stored at once, so that the signoffs find the step that runs.
            bool attached = false;
            result = attachTeamSignoffs(&attached);
            if (result.ok() && attached) result = saveState();
        }
        if (result.ok() && newState == EPM_started) {
            if (!delegateTask().ok())
                ERROR_note(__FILE__, __LINE__, "Unable to delegate a task, ignore this problem for now");
            date_s due{};
            bool hasDuration = false;
            result = calDueDate(&due, &hasDuration);
            if (result.ok() && hasDuration) result = dueDate(due);
        }
        if (result.ok()) result = saveState();
#if WF_RELEASE9
        if (result.ok()) result = updateInboxPlacement();
#else
        if (result.ok())
            result = updateInboxPlacement(previous == EPM_started || (previous & EPM_suspended) != 0);
#endif
        if (tookLock) {
            if (result.ok())
                result = unlock();
            else
                EPM__release_after_failed_change(*this);
        } else if (!result.ok() && getState() != previous) {
            // The holder of the lock would save a state that never came about.
            (void)state_value_.assign(previous);
        }
    }
    if (result.ok()) noteTaskChangedForClients(this);
    ERROR_store_clear_protect_mark(mark);
    return result;
}

// ---- audit record and event ----

status_t EPMTask::addAuditInfo(int action, tag_t actor, const char* comment) {
    std::string text;
    bool composed = false;
    if (!composeAuditComment(*this, action, actor, comment, text, composed).ok()) return status_t::NOT_OK;
    action_comment_ = composed ? text : std::string(comment != nullptr ? comment : "");
    const char* event = event_of(action);
    if (event != nullptr && ZELKEVENTMGR_post_event(tag(), event) != 0) return status_t::NOT_OK;
    return status_t::OK;
}

// ---- process stage of the targets ----

status_t EPMTask::addTaskToTargets() {
    EPMTask* root = rootTask();
    if (root == nullptr) return status_t::OK;
    int n = 0;
    tag_t* targets = nullptr;
    status_t result = root->attachedObjects(EPM_target_attachment, &n, &targets);
    for (int i = 0; result.ok() && i < n; ++i) {
        POMObject* object = nullptr;
        result = Tag(targets[i]).object(WorkspaceObject::pomClassName(), &object);
        if (result.ok()) result = addTaskToWSO(dynamic_cast<WorkspaceObject*>(object));
    }
    SM_free(targets);
    return result;
}

// ---- property checks of a perform-signoff step ----

status_t EPMTask::process_check_object_property_handler() {
    EPMTaskTemplate* taskTemplate = nullptr;
    if (!getTaskTemplate(taskTemplate).ok() || taskTemplate == nullptr) return status_t::NOT_OK;
    if (!taskTemplate->isPerformSignoffTask()) return status_t::OK;
    EPMAction* perform = nullptr;
    if (!taskTemplate->getAction(EPM_perform_action, &perform).ok()) return status_t::NOT_OK;
    if (perform == nullptr) return status_t::OK;
    int n = 0;
    EPMBRHandler** checks = nullptr;
    if (!perform->findBRHandlers(String("EPM-check-object-properties"), &n, &checks).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < n; ++i) {
        ZELK_argument_list_s* arguments = nullptr;
        if (!checks[i]->getArgumentList(&arguments).ok()) {
            result = status_t::NOT_OK;
            break;
        }
        if (arguments != nullptr && arguments->count > 0 &&
            EPM__check_object_properties(arguments, tag()) != EPM_go)
            result = status_t::NOT_OK;
        SM_free(arguments);
    }
    SM_free(checks);
    return result;
}

// ---- who may assign the responsible party ----

#if !WF_RELEASE9
status_t EPM__validate_role_to_assign(EPMTask* task, bool* allowed) {
    static constexpr const char* kPreference = "EPM_valid_roles_to_assign_responsible_party";
    *allowed = false;
    int count = 0;
    char** values = nullptr;
    {
        const EPMSiteScope scope;
        if (scope.code() != 0) return status_t::NOT_OK;
        const int depth = EPM__error_depth();
        if (PREF_ask_value_count(kPreference, &count) != 0) {
            // A site that never defined the preference lets anybody assign, as one that
            // left it empty does.
            if (EPM__error_depth() <= depth || ERROR_store_ask_last_ifail() != platform::codes::kPrefNotDefined)
                return status_t::NOT_OK;
            ERROR_store_forget_last_error(platform::codes::kPrefNotDefined);
            count = 0;
        }
        if (count == 0) {
            *allowed = true;
            return status_t::OK;
        }
        if (PREF_ask_char_values(kPreference, &count, &values) != 0) return status_t::NOT_OK;
    }
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && !*allowed && i < count; ++i) {
        if (values[i] != nullptr) result = value_allows(*task, values[i], allowed);
    }
    SM_free(values);
    if (!result.ok()) *allowed = false;
    return result;
}
#endif
