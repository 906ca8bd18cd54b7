// The action dispatch of a task and its forward transitions: assign, start, complete and
// the perform-type actions, with the cascades they drive through the process (the first
// generation of children after a start, the successors or the parent after a
// completion, the processes that wait for a completed root), the transitions of suspend,
// resume, abort, skip and undo, and the composite promote and demote.
//
// Actions cascade by nested calls of performAction. The bookkeeping of one cascade (which
// call is the outermost, how deep the nesting over children and successors is, whether
// the call in progress may fail silently) is process-wide and lives here; the outermost
// call opens it and leaves it as it found it.

#include "epm/include/epmtask.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "epm/code/ebr_canned_br_handlers_internal.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_markpoint.h"
#include "epm/code/epm_method_journal.h"
#include "epm/code/epm_site_scope.h"
#include "epm/code/epm_tags.h"
#include "epm/code/epm_texts.h"
#include "epm/code/epmtask_internal.h"
#include "epm/include/epm_access_control.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmjob.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/taskinbox.h"
#include "platform/codes.h"
#include "platform/libadmin/sa.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/aom.h"

namespace {

constexpr const char* kPerformSignoffType = "EPMPerformSignoffTask";
constexpr const char* kOrTaskType = "EPMOrTask";
constexpr const char* kCheckCondition = "check-condition";
constexpr const char* kCheckProcessCompletion = "check-process-completion";
// Severity that the error stack never stores; entries of any other severity are left-over
// errors of a cascade.
constexpr int kSeverityNeverStored = 100;

// The refusals a task gives when a cascade tries it too early: predecessors, children or
// signoffs not done yet, rules not satisfied yet.
constexpr int kExpectedCascadeErrors[] = {
    EPM_review_step_not_ready, EPM_review_step_waiting,  EPM_predecessors_not_done,
    EPM_rules_refused,         EPM_signoffs_not_decided, EPM_signoff_team_incomplete,
};

// The one copy of the OK status that the cascade starts from, made at first use so that
// no static of another unit depends on the order of initialisation.
const status_t& shared_ok() {
    static const status_t ok = status_t::OK;
    return ok;
}

// The cascade of the action in progress. One set per process: the engine runs one
// action cascade at a time.
struct CascadeState {
    tag_t topTask = 0;               // the task of the outermost call; 0 while none runs
    int depthAtTop = 0;              // error-stack entries when the outermost call began
    bool rootKickOff = false;        // a root task in state 1 is being started or completed
    bool rootStartInProgress = false;
    int childCascadeDepth = 0;       // nesting of actions on children
    int successorCascadeDepth = 0;   // nesting of actions on successors and parents
    bool startPredecessorsDone = false;
    status_t savedTopStatus = shared_ok();
    bool topStartRan = false;        // savedTopStatus holds the start of the top task
    int refusal = 0;                 // the expected refusal the call in progress ended with
    EPMMarkpoint* step = nullptr;    // the mark of the step of the call in progress
};

CascadeState& cascade() {
    static CascadeState state;
    return state;
}

bool cascade_in_progress() {
    const CascadeState& c = cascade();
    return c.successorCascadeDepth > 0 || c.childCascadeDepth != 0 || (c.rootKickOff && !c.rootStartInProgress);
}

// Raises one depth counter around a nested action, lowering it on every way out.
class DepthChange {
public:
    DepthChange(int& depth, int by) : depth_(depth), by_(by) { depth_ += by_; }
    ~DepthChange() { depth_ -= by_; }
    DepthChange(const DepthChange&) = delete;
    DepthChange& operator=(const DepthChange&) = delete;

private:
    int& depth_;
    int by_;
};

// Runs an action on another task: no actor, no comment, as every cascade does.
status_t trigger(EPMTask& task, int action) {
#if WF_RELEASE9
    return task.performAction(action, 0, "", true);
#else
    return task.performAction(action, 0, "", true, false);
#endif
}

status_t store_error(int code, int severity = ERROR_SEVERITY_ERROR, const char* t1 = nullptr,
                     const char* t2 = nullptr) {
    (void)ERROR_store(severity, code, t1, t2);
    return status_t::NOT_OK;
}

// The code on top of the stack when it was stored since `depth`, else 0.
int code_stored_since(int depth) { return EPM__error_depth() > depth ? ERROR_store_ask_last_ifail() : 0; }

// A start or completion whose handlers ended with the demote handler's note counts as
// done: the task was demoted on purpose.
status_t forgive_demotion(status_t status, int depth) {
    if (status.ok() || code_stored_since(depth) != EPM_task_demoted) return status;
    ERROR_store_forget_last_error(EPM_task_demoted);
    return status_t::OK;
}

// The audit text of a completion: the localised text of `key`, then the comment on a
// line of its own.
std::string audit_text(const char* key, const char* comment) {
    std::string text = EPM__text(key);
    if (comment != nullptr && *comment != '\0') text.append("\n").append(comment);
    return text;
}

// Whether suspend and resume act on every task of the process.
bool is_suspend_whole_process() {
    // An unset preference is no error of the action.
    const EPMDroppedErrors dropped;
    std::string value;
    {
        const EPMSiteScope scope;
        const char* text = scope.code() == 0 ? Preferences::valueOf("INBOX_hide_suspended_tasks", 0) : nullptr;
        if (text != nullptr) value = text;
    }
    return value == "3" || value == "2";
}

// Whether the start predecessors of `task` are done, as far as a successor cascade is
// concerned: outside one they count as done. A predecessor that cannot be read does not
// hold the task back.
bool start_predecessors_satisfied(EPMTask& task) {
    if (cascade().successorCascadeDepth == 0) return true;
    int n = 0;
    tag_t* predecessors = nullptr;
    if (!task.askDependencies(&n, &predecessors).ok()) return true;
    const bool isOr = task.askTaskType() == EPM_or_task;
    // An OR task waits for any one predecessor, any other task for all of them.
    bool result = !isOr;
    for (int i = 0; i < n; ++i) {
        EPMTask* predecessor = predecessors[i] != 0 ? EPMTask::loadTask(predecessors[i]) : nullptr;
        EPM_state_e state = EPM_unassigned;
        if (predecessor == nullptr || !EPM__read_as_committed(*predecessor).ok() || !predecessor->state(&state).ok()) {
            result = true;
            break;
        }
        const bool done = state == EPM_completed || state == EPM_skipped;
        if (isOr && done) {
            result = true;
            break;
        }
        if (!isOr && !done) {
            result = false;
            break;
        }
    }
    SM_free(predecessors);
    return result;
}

// The name of a task template for messages; "" when it cannot be read.
std::string template_name(EPMTaskTemplate* taskTemplate) {
    String name;
    if (taskTemplate == nullptr || !taskTemplate->getName(name).ok()) return "";
    return name.c_str();
}

// A failed state read is stored again as an error of the check that needed it.
bool state_unreadable() {
    const int code = ERROR_store_ask_last_ifail();
    (void)ERROR_store(ERROR_SEVERITY_ERROR, code != 0 ? code : int{EPM_internal_error});
    return false;
}

// Reports that a predecessor or child (named by its template) is not done: stored as a
// note unless a cascade tried the task too early.
bool not_done(EPMTaskTemplate* taskTemplate) {
    noteCascadeRefusal(EPM_predecessors_not_done);
    if (reportCascadeError(EPM_predecessors_not_done))
        (void)ERROR_store(ERROR_SEVERITY_NOTE, EPM_predecessors_not_done, template_name(taskTemplate).c_str());
    return false;
}

// The task of the job made from `taskTemplate`; null (with the note) when there is none.
EPMTask* job_task(EPMJob* job, EPMTaskTemplate* taskTemplate) {
    EPMTask* task = nullptr;
    if (job == nullptr || !job->task(taskTemplate->tag(), task).ok()) task = nullptr;
    if (task == nullptr)
        ERROR_note(__FILE__, __LINE__, "Exception. %s (%u) task not found", template_name(taskTemplate).c_str(),
                   static_cast<unsigned>(taskTemplate->tag()));
    return task;
}

// Whether a condition task with `result` lets `successor` go: a "check-condition" rule
// on the successor's start action that names this task decides by its value ("true" or
// "false" in any case, leading blanks skipped); any other successor goes. NOT_OK when the
// template cannot be read.
status_t condition_lets_go(EPMTask& successor, const std::string& conditionName, int result, bool* go) {
    *go = true;
    EPMTaskTemplate* taskTemplate = nullptr;
    if (!successor.getTaskTemplate(taskTemplate).ok() || taskTemplate == nullptr) return status_t::NOT_OK;
    EPMAction* start = nullptr;
    if (!taskTemplate->getAction(EPM_start_action, &start).ok()) return status_t::NOT_OK;
    if (start == nullptr) return status_t::OK;
    EPMBRHandler* handler = nullptr;
    if (!taskTemplate->findFirstBRHandler(start, nullptr, String(kCheckCondition), &handler).ok())
        return status_t::NOT_OK;
    if (handler == nullptr) return status_t::OK;
    String argument;
    if (!handler->getFirstArgument(argument).ok()) return status_t::NOT_OK;
    // Read as the rule itself reads it, so that the step starts what the rule lets go.
    const EPMConditionArgument condition = EPM__read_condition_argument(argument.c_str());
    if (condition.task != conditionName) return status_t::OK;
    *go = (result == 0 && condition.value == "FALSE") || (result == 1 && condition.value == "TRUE");
    return status_t::OK;
}

// The seconds of a duration part: an integer of at least 0 that fits, else false.
bool duration_part(const char* text, std::int64_t weight, std::int64_t* seconds) {
    if (!is_integer(text) || *text == '-') return false;
    std::int64_t value = 0;
    for (const char* c = *text == '+' ? text + 1 : text; *c != '\0'; ++c) {
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, *c - '0', &value)) return false;
    }
    return !__builtin_mul_overflow(value, weight, seconds);
}

}  // namespace

// ---- the cascade bookkeeping, shared with the rule and handler unit ----

bool isExpectedCascadeError(int code) {
    for (const int expected : kExpectedCascadeErrors) {
        if (code == expected) return true;
    }
    return false;
}

bool reportCascadeError(int code) {
    // A task search that found nothing is no error of the action that asked; what the
    // caller stored before the action is the caller's and stays.
    const CascadeState& c = cascade();
    const int from = c.topTask != 0 ? c.depthAtTop : EPM__error_depth();
    for (;;) {
        int n = 0;
        const int* severities = nullptr;
        const int* codes = nullptr;
        const char* const* texts = nullptr;
        (void)ERROR_store_ask(&n, &severities, &codes, &texts);
        int last = n - 1;
        while (last >= from && codes[last] != EPM_task_not_found) --last;
        if (last < from) break;
        ERROR_store_forget_last_error(EPM_task_not_found);
    }
    return !(cascade_in_progress() && isExpectedCascadeError(code));
}

bool cascadeStartPredecessorsDone() { return cascade().startPredecessorsDone; }

void noteCascadeRefusal(int code) {
    if (isExpectedCascadeError(code)) cascade().refusal = code;
}

void dropExpectedCascadeError(int depth) {
    const int code = code_stored_since(depth);
    if (code != 0 && !reportCascadeError(code)) ERROR_store_forget_last_error(code);
}

status_t keepActionStep() {
    EPMMarkpoint* step = cascade().step;
    if (step == nullptr || !step->placed()) return status_t::OK;
    // What follows (a cascade over other tasks) is theirs to keep or take back.
    return step->keep() == 0 ? status_t::OK : status_t::NOT_OK;
}

namespace {

// Opens the next step of the action in progress, when the one before it was kept: the
// start or the completion that follows an assignment or a start in the same action.
status_t armActionStep() {
    EPMMarkpoint* step = cascade().step;
    if (step == nullptr || step->placed()) return status_t::OK;
    return step->placeActionFrame() == 0 ? status_t::OK : status_t::NOT_OK;
}

}  // namespace

status_t EPM__read_as_committed(POMObject& object) {
    // What this session holds the lock of, it read under the lock and may be changing.
    bool modified = false;
    if (object.isNew() || object.isLocked() || !object.isModified(modified).ok() || modified) return status_t::OK;
    // Re-read without taking a lock.
    return object.refresh(2);
}

// ---- the dispatcher ----

#if WF_RELEASE9
status_t EPMTask::performAction(int action, tag_t actor, const char* comment, bool completeOnQuorum) {
    return runAction(action, actor, comment, completeOnQuorum, false);
}
#else
status_t EPMTask::performAction(int action, tag_t actor, const char* comment, bool completeOnQuorum,
                                bool checkAssignRights) {
    return runAction(action, actor, comment, completeOnQuorum, checkAssignRights);
}
#endif

status_t EPMTask::performAction(int action, const char* password, tag_t actor, const char* comment) {
    String typeName;
    if (!askTypeName(typeName).ok()) return status_t::NOT_OK;
    // The completion of a perform-signoff step is the decision already taken.
    if (action != EPM_complete_action || !(typeName == kPerformSignoffType)) {
        char* userId = nullptr;
        if (POM_get_user_id(&userId) != 0) return status_t::NOT_OK;
        bool good = false;
        const int checked = POM_check_password(userId, password, &good);
        SM_free(userId);
        if (checked != 0) return status_t::NOT_OK;
        if (!good) return store_error(platform::codes::kWrongPassword);
    }
    struct SecuredCall {
        bool& flag;
        explicit SecuredCall(bool& f) : flag(f) { flag = true; }
        ~SecuredCall() { flag = false; }
    } secured(secured_call_);
#if WF_RELEASE9
    return performAction(action, actor, comment, true);
#else
    return performAction(action, actor, comment, true, false);
#endif
}

bool EPMTask::isRootTask() const {
    tag_t parent = 0;
    return parent_task_.getValue(&parent).ok() && parent == 0;
}

status_t EPMTask::runAction(int action, tag_t actor, const char* comment, bool completeOnQuorum,
                            bool checkAssignRights) {
    CascadeState& c = cascade();
    if (tag() == 0 || !EPM__is_valid_tag(tag(), kClassName)) return store_error(EPM_internal_error);

    // A plain perform of a secured task is for the secured form alone.
    if (action == EPM_perform_action && !secured_call_) {
        String typeName;
        if (askTypeName(typeName).ok() && !(typeName == kPerformSignoffType)) {
            const EPMFailureScope scope;
            bool secure = false;
            if (AOM_ask_value_logical(tag(), "secure_task", &secure) != 0) {
                (void)scope.failureCode();
                return status_t::NOT_OK;
            }
            if (secure) return store_error(EPM_internal_error);
        }
    }

    // The outermost action is one transaction of the store (inside the caller's markpoint,
    // when it holds one): all of it is kept, or none of it when the store failed.
    const bool outermost = c.topTask == 0;
    EPMActionTransaction transaction;
    if (outermost && transaction.open() != 0) return status_t::NOT_OK;
    const int depthAtCall = EPM__error_depth();

    if (isRootTask() && getState() == EPM_unassigned &&
        (action == EPM_complete_action || action == EPM_start_action))
        c.rootKickOff = true;

    if (outermost) {
        c.topTask = tag();
        c.depthAtTop = EPM__error_depth();
        c.savedTopStatus = shared_ok();
        c.topStartRan = false;
        c.childCascadeDepth = 0;
        c.successorCascadeDepth = 0;
#if !WF_RELEASE9
        (void)TaskInbox::turnMonitorOn();
#endif
    }
    // Each call answers for its own refusal; the caller's stays as it was.
    const int callersRefusal = c.refusal;
    c.refusal = 0;
    const bool callersPredecessorsDone = c.startPredecessorsDone;

    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    status_t status = capture.run([&] {
        action_target_ = actor;
        status_t result = loadJob();
        if (!result.ok()) return result;
        if (action != EPM_perform_action) noteTaskChangedForClients(this);

        const bool tookLock = !isLocked();
        if (tookLock && !(result = lock(0)).ok()) return result;
        const EPM_state_e state = (getState() & EPM_suspended) != 0 ? EPM_suspended : getState();
        c.startPredecessorsDone = start_predecessors_satisfied(*this);

        // The task's step (its rules, handlers, state change, audit record, event and inbox
        // placement) is all or nothing: a failed step leaves the task as it was.
        EPMMarkpoint step;
        if (step.placeActionFrame() != 0) return EPM__end_own_change(*this, tookLock, status_t::NOT_OK);
        struct StepScope {
            CascadeState& c;
            EPMMarkpoint* callers;
            StepScope(CascadeState& s, EPMMarkpoint* own) : c(s), callers(s.step) { c.step = own; }
            ~StepScope() { c.step = callers; }
        } stepScope(c, &step);

        int mark = 0;
        (void)ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__);
        result = dispatchAction(action, state, actor, comment, completeOnQuorum, checkAssignRights);
        if (!result.ok()) {
            step.rollBack();
        } else if (step.keep() != 0) {
            result = status_t::NOT_OK;
        }
        // A successor that a cascade tried before its predecessors were done fails
        // without a trace: it is tried again when the last predecessor completes. A store
        // that failed under it is news all the same.
        if (!c.startPredecessorsDone && EPM__store_failure_since(depthAtCall) == 0) ERROR_store_clear();
        ERROR_store_clear_protect_mark(mark);

        result = EPM__end_own_change(*this, tookLock, result);
        return result;
    });

    // A failure of the store is never an expected refusal of the cascade.
    if (status.ok() || EPM__store_failure_since(depthAtCall) == 0) status = adjustStatus(tag(), status);
    c.startPredecessorsDone = callersPredecessorsDone;
    c.refusal = callersRefusal;

    if (outermost) {
        // A store failure that a cascade passed over still fails the action, with its code.
        if (const int code = EPM__store_failure_since(c.depthAtTop); status.ok() && code != 0) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
            status = status_t::NOT_OK;
        }
        if (status.ok() && EPM__error_depth() > c.depthAtTop) {
            int n = 0;
            const int* severities = nullptr;
            const int* codes = nullptr;
            const char* const* texts = nullptr;
            (void)ERROR_store_ask(&n, &severities, &codes, &texts);
            for (int i = n - 1; i >= c.depthAtTop; --i) {
                if (severities[i] == kSeverityNeverStored) continue;
                (void)ERROR_store(ERROR_SEVERITY_WARNING, EPM_cascade_left_errors);
                break;
            }
        }
        c.topTask = 0;
        c.rootKickOff = false;
        c.rootStartInProgress = false;
#if !WF_RELEASE9
        (void)TaskInbox::turnMonitorOff();
#endif
        if (transaction.finish(status.ok() ? 0 : 1) != 0) status = status_t::NOT_OK;
    }
    return status;
}

status_t EPMTask::adjustStatus(tag_t task, status_t status) {
    const CascadeState& c = cascade();
    // The start of a new process answers for the whole kick-off; a kick-off that failed
    // before the start ran answers with its own failure.
    if (c.rootKickOff && task == c.topTask) return c.topStartRan ? c.savedTopStatus : status;
    if (status.ok() || task == c.topTask) return status;
    // Inside a cascade, a task that was tried too early (its rules, predecessors,
    // children or signoffs not ready, or its start predecessors not done) stays as it
    // was and lets the cascading caller go on; whether its refusal was stored, filtered
    // or forgotten makes no difference. Any other failure fails the caller.
    if (cascade_in_progress() && (c.refusal != 0 || !c.startPredecessorsDone)) return status_t::OK;
    return status;
}

status_t EPMTask::dispatchAction(int action, EPM_state_e state, tag_t actor, const char* comment,
                                 bool completeOnQuorum, bool checkAssignRights) {
    const int before = getState();
    auto audit = [&](status_t result) { return result.ok() ? addAuditInfo(action, actor, comment) : result; };
    auto auditWhenChanged = [&](status_t result, int wanted) {
        const int now = getState();
        const bool changed = wanted != 0 ? now == wanted && now != before : now != before;
        if (!changed) return result;
        const status_t audited = addAuditInfo(action, actor, comment);
        return audited.ok() ? result : audited;
    };

    switch (action) {
    case EPM_assign_action: {
#if WF_RELEASE9
        (void)checkAssignRights;
        const status_t result = assign(state, actor);
#else
        const status_t result = assign(state, actor, checkAssignRights);
#endif
        return result.ok() && getState() != EPM_unassigned ? audit(result) : result;
    }
    case EPM_start_action:
        return start(state, actor, comment);
    case EPM_complete_action:
        return completeFromState(state, actor, comment);
    case EPM_skip_action:
        return auditWhenChanged(skipTask(state), EPM_skipped);
    case EPM_suspend_action:
        return auditWhenChanged(is_suspend_whole_process() ? suspendAll() : suspend(state), 0);
    case EPM_resume_action:
        return auditWhenChanged(is_suspend_whole_process() ? resumeAll() : resume(state), 0);
    case EPM_undo_action:
        return auditWhenChanged(undo(state), EPM_pending);
    case EPM_abort_action:
        return auditWhenChanged(abort(state), EPM_aborted);
    case EPM_approve_action: {
        status_t result = audit(doTask(state, action, actor));
        // The decision is a step of its own; the completion it may lead to is the next.
        if (result.ok()) result = keepActionStep();
        if (!result.ok() || !completeOnQuorum) return result;
        bool met = false;
        result = isSignoffQuorumMet(&met);
        if (!result.ok() || !met) return result;
#if WF_RELEASE9
        return performAction(EPM_complete_action, actor, EPM__text("k_complete_approved").c_str(), true);
#else
        return performAction(EPM_complete_action, actor, EPM__text("k_complete_approved").c_str(), true, false);
#endif
    }
    case EPM_reject_action: {
        const status_t result = addAuditInfo(action, actor, comment);
        return result.ok() ? doTask(state, action, actor) : result;
    }
    default:
        return audit(doTask(state, action, actor));
    }
}

status_t EPMTask::completeFromState(EPM_state_e state, tag_t actor, const char* comment) {
    CascadeState& c = cascade();
    switch (state) {
    case EPM_unassigned:
    case EPM_pending: {
        if (state == EPM_unassigned) {
            tag_t assignee = responsiblePartyTag();
            if (assignee == 0) assignee = loginUser::currentUserTag();
#if WF_RELEASE9
            status_t result = assign(EPM_unassigned, assignee);
#else
            status_t result = assign(EPM_unassigned, assignee, false);
#endif
            if (getState() == EPM_pending) {
                const std::string text = audit_text("k_assign_unassigned", comment);
                if (!addAuditInfo(EPM_assign_action, assignee, text.c_str()).ok()) result = status_t::NOT_OK;
            }
            // The assignment stands whatever becomes of the start.
            if (result.ok()) result = keepActionStep();
            if (!result.ok() || getState() != EPM_pending) return result;
        }
        const status_t started = start(EPM_pending, actor, audit_text("k_start_pending", comment).c_str());
        if (c.rootKickOff && c.topTask == tag()) {
            c.savedTopStatus = started;
            c.topStartRan = true;
        }
        if (!started.ok() || getState() != EPM_started) return started;
        bool ready = false;
        // A task that is not ready stays started, and that is the answer.
        if (!okToCompleteTask(&ready).ok() || !ready) return started;
        return complete(EPM_started, actor, audit_text("k_complete_started", comment).c_str());
    }
    case EPM_started:
        return complete(state, actor, audit_text("k_complete_started", comment).c_str());
    case EPM_skipped:
        return complete(state, actor, audit_text("k_complete_skipped", comment).c_str());
    case EPM_aborted:
        // The refused completion is on record.
        (void)addAuditInfo(EPM_complete_action, actor, audit_text("k_complete_aborted_error", comment).c_str());
        if (!keepActionStep().ok()) return status_t::NOT_OK;
        return store_error(EPM_task_aborted, ERROR_SEVERITY_WARNING);
    case EPM_suspended:
        (void)addAuditInfo(EPM_complete_action, actor, audit_text("k_complete_suspended_error", comment).c_str());
        if (!keepActionStep().ok()) return status_t::NOT_OK;
        return store_error(EPM_task_suspended, ERROR_SEVERITY_WARNING);
    default:
        return status_t::OK;
    }
}

// ---- assign, start, complete and the perform-type actions ----

#if WF_RELEASE9
status_t EPMTask::assign(EPM_state_e state, tag_t party) {
#else
status_t EPMTask::assign(EPM_state_e state, tag_t party, bool checkAssignRights) {
#endif
    EPM_state_e newState = state;
    if (state == EPM_unassigned)
        newState = EPM_pending;
    else if (state != EPM_pending && state != EPM_started)
        return store_error(EPM_invalid_state);
    EPMTaskTemplate* taskTemplate = nullptr;
    if (!getTaskTemplate(taskTemplate).ok()) return status_t::NOT_OK;
    if (taskTemplate == nullptr) return store_error(EPM_internal_error);
    tag_t before = 0;
    if (!responsibleParty(&before).ok()) return status_t::NOT_OK;

#if !WF_RELEASE9
    if (checkAssignRights) {
        bool allowed = false;
        if (!EPM__validate_role_to_assign(this, &allowed).ok() || !allowed)
            return store_error(EPM_assign_not_allowed, ERROR_SEVERITY_WARNING, name(),
                               EPM__display_text("EPM_action_%d", EPM_assign_action).c_str());
    }
#endif

    status_t result = executeHandler(EPM_assign_action, newState, party);
    if (result.ok()) result = assignResponsibility(party);
    if (result.ok()) result = newState == state ? saveState() : changeState(newState);
    tag_t after = 0;
    if (!responsibleParty(&after).ok()) return status_t::NOT_OK;
    if (!result.ok() || state != EPM_started || before == 0 || after == 0 || party == before) return result;

    // A started task that changes hands tells the new party through its notifications.
    tag_t noticed = after;
    if (!isResourcePoolResponsibleParty(after)) {
        POMObject* object = nullptr;
        if (!Tag(after).object(&object).ok()) return status_t::NOT_OK;
        if (dynamic_cast<POMUser*>(object) == nullptr) {
            tag_t user = 0;
            if (SA_ask_groupmember_user(after, &user) != 0) return status_t::NOT_OK;
            noticed = user;
        }
    }
    return EPM_delegate_notification(tag(), noticed, false) == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t EPMTask::start(EPM_state_e state, tag_t actor, const char* comment) {
    CascadeState& c = cascade();
    struct StartScope {
        CascadeState& c;
        bool previous;
        explicit StartScope(CascadeState& s) : c(s), previous(s.rootStartInProgress) {
            if (c.rootKickOff) c.rootStartInProgress = true;
        }
        ~StartScope() { c.rootStartInProgress = previous; }
    } scope(c);

    status_t result = status_t::OK;
    if (state == EPM_pending)
        result = startPending(actor, comment);
    else if (state != EPM_started)
        result = store_error(EPM_invalid_state);
#if !WF_RELEASE9
    if (result.ok() && isRootTask() && getState() == EPM_started) {
        char property[] = "project_status";
        char value[] = "In Process";
        result = updateProjectProperty(property, value);
    }
#endif
    return result;
}

status_t EPMTask::startPending(tag_t actor, const char* comment) {
    if (!armActionStep().ok()) return status_t::NOT_OK;
    const int depth = EPM__error_depth();
    if (!isRootTask()) {
        EPMTask* parent = parentTask();
        if (parent == nullptr) return status_t::NOT_OK;
        EPM_state_e parentState = EPM_unassigned;
        if (!parent->state(&parentState).ok()) return status_t::NOT_OK;
        if (parentState != EPM_started)
            return store_error(EPM_parent_not_started, ERROR_SEVERITY_ERROR, name(), parent->name());
    } else {
        // The ad-hoc signoffs of the whole process come first, task by task in list order;
        // the first that cannot be made ends the start.
        Collection* tasks = allTasks();
        if (tasks == nullptr) {
            ERROR_store_print(ERROR_ask_system_log_stream());
            ERROR_internal(__FILE__, __LINE__, "failed to find sub tasks");
            if (EPM__error_depth() == depth) (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
            return status_t::NOT_OK;
        }
        status_t made = status_t::OK;
        for (int i = 0; made.ok() && i < tasks->size(); ++i)
            made = static_cast<EPMTask*>(tasks->at(i))->createAdhocSignoffs();
        delete tasks;
        if (!made.ok()) return made;
    }

    EPMTaskTemplate* taskTemplate = nullptr;
    if (!getTaskTemplate(taskTemplate).ok() || taskTemplate == nullptr) return status_t::NOT_OK;
    int n = 0;
    EPMTaskTemplate** predecessors = nullptr;
    if (!taskTemplate->getStartPredecessors(&n, &predecessors).ok()) return status_t::NOT_OK;
    String typeName;
    EPMJob* job = nullptr;
    status_t result = askTypeName(typeName);
    if (result.ok() && (job = parentProcess()) == nullptr) result = status_t::NOT_OK;
    const bool isOr = typeName == kOrTaskType;
    bool satisfied = false;
    for (int i = 0; result.ok() && !satisfied && i < n; ++i) {
        EPMTask* predecessor = nullptr;
        if (!(result = job->task(predecessors[i]->tag(), predecessor)).ok()) break;
        if (predecessor != nullptr && !(result = EPM__read_as_committed(*predecessor)).ok()) break;
        const int predecessorState = predecessor != nullptr ? predecessor->getState() : 0;
        if (predecessorState == EPM_completed || predecessorState == EPM_skipped) {
            satisfied = isOr;
        } else if (!isOr) {
            const std::string predecessorName =
                predecessor != nullptr ? predecessor->name() : template_name(predecessors[i]);
            result = store_error(EPM_start_predecessor_not_done, ERROR_SEVERITY_ERROR, name(), predecessorName.c_str());
        }
    }
    SM_free(predecessors);
    if (result.ok() && isOr && !satisfied)
        result = store_error(EPM_no_or_predecessor_done, ERROR_SEVERITY_ERROR, name());
    if (!result.ok()) return result;

    // A duration that gives no due date refuses the start before any handler runs.
    date_s due{};
    bool hasDuration = false;
    if (!(result = calDueDate(&due, &hasDuration)).ok()) return result;
    if (hasDuration && !(result = dueDate(due)).ok()) return result;

    result = executeHandler(EPM_start_action, EPM_started, actor);
    if (result.ok()) result = changeState(EPM_started);
    if (result.ok() && getState() == EPM_started && taskTemplate->isShowInProcessStage()) result = addTaskToTargets();
    if (result.ok()) result = addAuditInfo(EPM_start_action, actor, comment);
    if (result.ok()) result = keepActionStep();
    if (result.ok()) {
        const int beforeChildren = EPM__error_depth();
        const status_t children = performOnFirstGenerationChildrenTasks(EPM_complete_action);
        // The process itself is started whatever its first tasks answered, but not when
        // the store failed under them.
        if (!children.ok() && (cascade().topTask != tag() || EPM__store_failure_since(beforeChildren) != 0))
            result = children;
    }
    return forgive_demotion(result, depth);
}

status_t EPMTask::complete(EPM_state_e state, tag_t actor, const char* comment) {
    if (state == EPM_completed) return status_t::OK;
    if (state != EPM_started && state != EPM_skipped) return store_error(EPM_invalid_state);
    const int depth = EPM__error_depth();
    status_t result = status_t::OK;
    bool fromSuccessors = false;

    if (state == EPM_started) {
        if (!armActionStep().ok()) return status_t::NOT_OK;
        EPMTaskTemplate* taskTemplate = nullptr;
        if (!getTaskTemplate(taskTemplate).ok() || taskTemplate == nullptr) return status_t::NOT_OK;
        if (!completePredecessorsAreAllDone(parentProcess(), taskTemplate)) result = status_t::NOT_OK;
        if (result.ok()) result = executeHandler(EPM_complete_action, EPM_completed, actor);
        if (result.ok()) result = changeState(EPM_completed);
        if (result.ok()) result = removeFromTargets();
        if (result.ok()) result = addAuditInfo(EPM_complete_action, actor, comment);
        if (result.ok()) result = keepActionStep();
    }
    if (result.ok()) {
        result = completeSuccessors();
        fromSuccessors = !result.ok();
    }
    result = forgive_demotion(result, depth);

    if (result.ok() && isRootTask()) {
        result = completeWaitingProcesses();
#if !WF_RELEASE9
        if (result.ok() && getState() == EPM_completed) {
            char property[] = "project_status";
            char value[] = "Completed";
            result = updateProjectProperty(property, value);
        }
#endif
    }
#if WF_RELEASE9
    (void)fromSuccessors;
#else
    // The tasks that wait for this one are tried also when a successor failed: this
    // task is complete either way.
    if (result.ok() || fromSuccessors) {
        // What the waiting tasks answer is theirs, unless the store failed under them.
        const int beforeWaiting = EPM__error_depth();
        if (!completeDependentInterprocessTasks(this).ok() && EPM__store_failure_since(beforeWaiting) != 0)
            result = status_t::NOT_OK;
    }
#endif
    return result;
}

status_t EPMTask::completeSuccessors() {
    CascadeState& c = cascade();
    int n = 0;
    tag_t* successors = nullptr;
    if (!getSuccessors(&n, &successors).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    if (n > 0) {
        int conditionResult = 0;
        const bool isCondition = askTaskType() == EPM_condition_task;
        if (isCondition && !getResult(conditionResult).ok()) conditionResult = 0;
        const std::string ownName = name();
        EPMTask* parent = parentTask();
        for (int i = 0; i < n; ++i) {
            EPMTask* successor = nullptr;
            if (!loadByTag(successors[i], successor).ok()) {
                result = status_t::NOT_OK;
                continue;
            }
            if (successor == parent) continue;
            bool go = true;
            if (isCondition && !condition_lets_go(*successor, ownName, conditionResult, &go).ok()) {
                SM_free(successors);
                return status_t::NOT_OK;
            }
            if (!go) continue;
            const DepthChange deeper(c.successorCascadeDepth, 1);
            const status_t completed = trigger(*successor, EPM_complete_action);
            // The first failure among the successors is the answer.
            if (result.ok()) result = completed;
        }
        SM_free(successors);
        return result;
    }
    SM_free(successors);

    // The last task of a branch asks its parent to complete.
    EPMTask* parent = parentTask();
    if (parent == nullptr) return status_t::OK;
    const DepthChange successorDepth(c.successorCascadeDepth, 1);
    const DepthChange childDepth(c.childCascadeDepth, -1);
    bool ready = false;
    const int beforeParent = EPM__error_depth();
    if (!parent->okToCompleteRouteTask(&ready).ok() || !ready)
        return EPM__store_failure_since(beforeParent) != 0 ? status_t::NOT_OK : status_t::OK;
    if (trigger(*parent, EPM_complete_action).ok()) return status_t::OK;
    // An aborted parent is none of this task's business.
    if (ERROR_store_ask_last_ifail() == EPM_task_aborted) {
        ERROR_store_forget_last_error(EPM_task_aborted);
        return status_t::OK;
    }
    return status_t::NOT_OK;
}

status_t EPMTask::completeWaitingProcesses() {
    EPMJob* job = parentProcess();
    if (job == nullptr) return status_t::NOT_OK;
    int n = 0;
    tag_t* waiting = nullptr;
    if (job->getTasksReferencingThisProcess(&n, &waiting) != 0) return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < n; ++i) {
        EPMTask* task = nullptr;
        if (!loadByTag(waiting[i], task).ok()) continue;
        Collection checking(32);
        (void)task->getTasksHavingRuleHandler(kCheckProcessCompletion, &checking);
        if (checking.size() == 0) continue;
        // Whether those tasks may go on is theirs to say: one that is not ready yet is
        // tried too early, as a successor can be, and stays as it was until the next
        // completion asks again. Their notes are dropped; a failure of their completion
        // is this completion's failure, with its code.
        EPMDroppedErrors notes;
        const DepthChange deeper(cascade().successorCascadeDepth, 1);
        for (int k = 0; result.ok() && k < checking.size(); ++k)
            result = trigger(*static_cast<EPMTask*>(checking.at(k)), EPM_complete_action);
        if (!result.ok()) notes.keep();
    }
    SM_free(waiting);
    return result;
}

status_t EPMTask::doTask(EPM_state_e state, int action, tag_t actor) {
    EPM__notice_changed(tag());
    status_t result = executeHandler(action, state, actor);
    if (result.ok() && action == EPM_perform_action) result = addViewedBy(loginUser::currentUserTag());
    return result;
}

// ---- cascades over children and successors ----

status_t EPMTask::performOnSubTasks(int action) {
    Collection templates(32);
    if (!getSubTaskTemplates(templates).ok()) return status_t::OK;
    EPMJob* job = parentProcess();
    if (job == nullptr) return status_t::NOT_OK;
    for (int i = 0; i < templates.size(); ++i) {
        EPMTask* child = nullptr;
        if (!job->task(static_cast<EPMTaskTemplate*>(templates.at(i))->tag(), child).ok() || child == nullptr)
            return status_t::NOT_OK;
        if (!child->performOnSubTasks(action).ok()) return status_t::NOT_OK;
        const DepthChange deeper(cascade().childCascadeDepth, 1);
        if (!trigger(*child, action).ok()) return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t EPMTask::performOnFirstGenerationChildrenTasks(int action) {
    int n = 0;
    EPMTaskTemplate** templates = nullptr;
    if (!getFirstGenerationChildren(&n, &templates).ok()) return status_t::NOT_OK;
    EPMJob* job = parentProcess();
    status_t result = job != nullptr ? status_t::OK : status_t::NOT_OK;
    const DepthChange deeper(cascade().childCascadeDepth, 1);
    for (int i = 0; job != nullptr && i < n; ++i) {
        EPMTask* child = nullptr;
        if (!job->task(templates[i]->tag(), child).ok() || child == nullptr) break;
        // Every child is tried; one that fails does not hold back its siblings.
        if (!trigger(*child, action).ok()) result = status_t::NOT_OK;
    }
    SM_free(templates);
    return result;
}

status_t EPMTask::performOnSuccessors(int action) {
    int n = 0;
    tag_t* successors = nullptr;
    if (!getSuccessors(&n, &successors).ok()) return status_t::NOT_OK;
    EPMTask* parent = parentTask();
    status_t result = status_t::OK;
    for (int i = 0; i < n; ++i) {
        EPMTask* successor = nullptr;
        if (!loadByTag(successors[i], successor).ok()) {
            result = status_t::NOT_OK;
            continue;
        }
        if (successor == parent) continue;
        // What a successor answers is its own, unless the store failed under it.
        const int before = EPM__error_depth();
        if (!trigger(*successor, action).ok() && EPM__store_failure_since(before) != 0) {
            result = status_t::NOT_OK;
            break;
        }
    }
    SM_free(successors);
    return result;
}

// ---- readiness of a completion ----

bool EPMTask::completePredecessorsAreAllDone(EPMJob* job, EPMTaskTemplate* taskTemplate) {
    if (job == nullptr || taskTemplate == nullptr) return false;
    int n = 0;
    EPMTaskTemplate** predecessors = nullptr;
    if (!taskTemplate->getCompletePredecessors(&n, &predecessors).ok()) return false;
    EPMTask* self = nullptr;
    if (!job->task(taskTemplate->tag(), self).ok() || self == nullptr) {
        SM_free(predecessors);
        return false;
    }
    const bool isOr = self->askTaskType() == EPM_or_task;
    bool answer = true;
    bool decided = false;
    for (int i = 0; !decided && i < n; ++i) {
        EPMTask* predecessor = job_task(job, predecessors[i]);
        EPM_state_e state = EPM_unassigned;
        if (predecessor == nullptr) {
            answer = false;
            decided = true;
        } else if (!EPM__read_as_committed(*predecessor).ok() || !predecessor->state(&state).ok()) {
            answer = state_unreadable();
            decided = true;
        } else if (state == EPM_completed || state == EPM_skipped) {
            if (isOr) decided = true;
        } else if (!isOr) {
            answer = not_done(predecessors[i]);
            decided = true;
        }
    }
    SM_free(predecessors);
    if (decided) return answer;
    if (n == 0) return childrenAreAllDone(job, taskTemplate);
    // An OR task none of whose predecessors is done was tried too early, like any task
    // with a predecessor not done: a cascade that tries it goes on.
    if (isOr) noteCascadeRefusal(EPM_predecessors_not_done);
    return !isOr;
}

bool EPMTask::childrenAreAllDone(EPMJob* job, EPMTaskTemplate* taskTemplate) {
    if (job == nullptr || taskTemplate == nullptr) return false;
    Collection children(32);
    if (!taskTemplate->getSubTaskTemplates(children).ok()) return false;
    for (int i = 0; i < children.size(); ++i) {
        auto* childTemplate = static_cast<EPMTaskTemplate*>(children.at(i));
        EPMTask* child = job_task(job, childTemplate);
        if (child == nullptr) return false;
        EPM_state_e state = EPM_unassigned;
        // Another session may have completed the sibling since it was loaded here.
        if (!EPM__read_as_committed(*child).ok() || !child->state(&state).ok()) return state_unreadable();
        if (state == EPM_completed || state == EPM_skipped) continue;
        // A branch that an OR task did without is as good as done.
        int n = 0;
        tag_t* successors = nullptr;
        bool branchNotTaken = false;
        if (child->getSuccessors(&n, &successors).ok()) {
            for (int k = 0; !branchNotTaken && k < n; ++k) {
                EPMTask* successor = nullptr;
                branchNotTaken = loadByTag(successors[k], successor).ok() && successor->askTaskType() == EPM_or_task &&
                                 successor->getState() == EPM_completed;
            }
        }
        SM_free(successors);
        if (!branchNotTaken) return not_done(childTemplate);
    }
    return true;
}

// ---- the due date of a start ----

status_t EPMTask::calDueDate(date_s* date, bool* hasDuration) {
    *date = date_s{};
    *hasDuration = false;
    int n = 0;
    char** parts = nullptr;
    if (!duration(&n, &parts).ok()) return store_error(EPM_duration_out_of_range);
    if (n == 0) return status_t::OK;
    // Years of 365 days, weeks, days, hours and minutes, in seconds. Worked out in 64
    // bits: a duration of many years must not wrap into the past.
    static constexpr std::int64_t kWeights[] = {31536000, 604800, 86400, 3600, 60};
    status_t result = status_t::OK;
    std::int64_t due = Time().seconds();
    for (int i = 0; i < n; ++i) {
        std::int64_t seconds = 0;
        const std::int64_t weight = i < static_cast<int>(std::size(kWeights)) ? kWeights[i] : 0;
        if (!duration_part(parts[i], weight, &seconds) || __builtin_add_overflow(due, seconds, &due)) {
            result = store_error(EPM_duration_out_of_range);
        } else {
            *hasDuration = true;
        }
        SM_free(parts[i]);
    }
    SM_free(parts);
    if (!result.ok()) return result;
    const date_s computed = platform::dates::from_seconds(static_cast<std::time_t>(due));
    if (computed == date_s{}) return store_error(EPM_duration_out_of_range);
    *date = computed;
    return status_t::OK;
}

// ---- the targets' process stage ----

status_t EPMTask::removeFromTargets() {
    EPMTask* root = rootTask();
    if (root == nullptr) return status_t::OK;
    int mark = 0;
    (void)ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__);
    int n = 0;
    tag_t* targets = nullptr;
    status_t result = root->attachedObjects(EPM_target_attachment, &n, &targets);
    for (int i = 0; result.ok() && i < n; ++i) {
        POMObject* object = nullptr;
        result = Tag(targets[i]).object(WorkspaceObject::pomClassName(), &object);
        if (result.ok()) result = removeTaskFromWSO(dynamic_cast<WorkspaceObject*>(object));
    }
    SM_free(targets);
    ERROR_store_clear_protect_mark(mark);
    return result;
}

// ---- suspend, resume, abort, skip, undo, promote and demote ----

namespace {

constexpr const char* kDemoteHandler = "demote";

// The task of `tag`; null when it cannot be loaded.
EPMTask* task_of(tag_t tag) {
    POMObject* object = nullptr;
    return tag != 0 && Tag(tag).object(EPMTask::kClassName, &object).ok() ? dynamic_cast<EPMTask*>(object) : nullptr;
}

// Adds `task` to the list once.
void add_once(std::vector<EPMTask*>& list, EPMTask* task) {
    if (std::find(list.begin(), list.end(), task) == list.end()) list.push_back(task);
}

// The tasks a demotion of `task` restarts from: its start predecessors that really ran,
// looking through skipped ones to theirs; a first task of the process restarts itself.
status_t collectRestartTasks(EPMTask* task, std::vector<EPMTask*>& list) {
    int n = 0;
    tag_t* predecessors = nullptr;
    if (!task->askDependencies(&n, &predecessors).ok()) return status_t::NOT_OK;
    if (n == 0) {
        EPMTask* parent = task->parentTask();
        if (parent != nullptr && parent == task->rootTask()) add_once(list, task);
    }
    std::vector<EPMTask*> skipped;
    for (int i = 0; i < n; ++i) {
        EPMTask* predecessor = task_of(predecessors[i]);
        if (predecessor == nullptr) continue;
        // 4: the display code of a skipped task.
        if (predecessor->stateOrDecision() == 4)
            add_once(skipped, predecessor);
        else
            add_once(list, predecessor);
    }
    SM_free(predecessors);
    for (EPMTask* through : skipped) {
        std::vector<EPMTask*> found;
        if (!collectRestartTasks(through, found).ok()) return status_t::NOT_OK;
        for (EPMTask* each : found) add_once(list, each);
    }
    return status_t::OK;
}

}  // namespace

status_t EPMTask::suspend(EPM_state_e /*state*/) {
    const auto suspended = static_cast<EPM_state_e>(getState() | EPM_suspended);
    const status_t result = executeHandler(EPM_suspend_action, suspended, 0);
    return result.ok() ? changeState(suspended) : result;
}

status_t EPMTask::resume(EPM_state_e state) {
    if ((state & EPM_suspended) == 0) return status_t::OK;
    const auto resumed = static_cast<EPM_state_e>(getState() & ~EPM_suspended);
    status_t result = executeHandler(EPM_resume_action, resumed, 0);
    if (result.ok()) result = changeState(resumed);
    if (result.ok()) result = clearViewedBy();
    return result;
}

status_t EPMTask::suspendAll() {
    // Every started task of the process, the root's own call included; a task whose state
    // change fails does not stop the others.
    Collection* tasks = allTasks();
    if (tasks == nullptr) return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (int i = 0; i < tasks->size(); ++i) {
        auto* task = static_cast<EPMTask*>(tasks->at(i));
        if (task->getState() != EPM_started) continue;
        const auto suspended = static_cast<EPM_state_e>(EPM_started | EPM_suspended);
        result = task->executeHandler(EPM_suspend_action, suspended, 0);
        if (result.ok()) (void)task->changeState(suspended);
    }
    delete tasks;
    return result;
}

status_t EPMTask::resumeAll() {
    Collection* tasks = allTasks();
    if (tasks == nullptr) return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (int i = 0; i < tasks->size(); ++i) {
        auto* task = static_cast<EPMTask*>(tasks->at(i));
        if ((task->getState() & EPM_suspended) == 0) continue;
        const auto resumed = static_cast<EPM_state_e>(task->getState() & ~EPM_suspended);
        result = task->executeHandler(EPM_resume_action, resumed, 0);
        if (result.ok()) (void)task->changeState(resumed);
    }
    delete tasks;
    return result;
}

status_t EPMTask::abort(EPM_state_e /*state*/) {
    ERROR_note(__FILE__, __LINE__, "Not yet implemented\n");
    // A refusal the caller can read.
    return store_error(EPM_internal_error);
}

status_t EPMTask::skipTask(EPM_state_e state) {
    const bool skippable = state == EPM_suspended || state == EPM_unassigned || state == EPM_pending ||
                           state == EPM_started || state == EPM_completed;
    if (!skippable) return store_error(EPM_invalid_state);
    status_t result = executeHandler(EPM_skip_action, EPM_skipped, 0);
    // A completed task stays completed.
    if (!result.ok() || state == EPM_completed) return result;
    result = changeState(EPM_skipped);
    if (result.ok()) result = removeFromTargets();
    return result;
}

status_t EPMTask::undo(EPM_state_e state) {
    EPMMethodJournal journal(kClassName, "undo(EPM_task_state_t)");
    journal->in(tag());
    journal->in(name());
    journal->in(static_cast<int>(state));
    journal->call();
    EPM_state_e restored = EPM_pending;
    switch (state) {
        case EPM_unassigned:
            restored = EPM_unassigned;
            break;
        case EPM_pending:
        case EPM_started:
        case EPM_completed:
        case EPM_skipped:
        case EPM_suspended:
            break;
        default:
            // An aborted task, or a state no task has: nothing to undo.
            return journal.finish(status_t::OK);
    }
    status_t result = executeHandler(EPM_undo_action, restored, 0);
    if (result.ok()) result = changeState(restored);
    if (result.ok()) result = removeFromTargets();
    return journal.finish(result);
}

status_t EPMTask::undo(const char* comment) {
    EPMMethodJournal journal(kClassName, "undo(const char* comments)");
    journal->in(tag());
    journal->in(name());
    journal->call();
#if WF_RELEASE9
    status_t result = performAction(EPM_undo_action, 0, comment, true);
#else
    status_t result = performAction(EPM_undo_action, 0, comment, true, false);
#endif
    if (result.ok() && reInitialize() != 0) result = status_t::NOT_OK;
    if (result.ok()) result = undoChildren(comment);
    return journal.finish(result);
}

status_t EPMTask::undoChildren(const char* comment) {
    Collection templates(32);
    if (!getSubTaskTemplates(templates).ok()) return status_t::OK;
    EPMJob* job = parentProcess();
    if (job == nullptr) return status_t::NOT_OK;
    for (int i = 0; i < templates.size(); ++i) {
        EPMTask* child = nullptr;
        if (!job->task(static_cast<EPMTaskTemplate*>(templates.at(i))->tag(), child).ok()) return status_t::NOT_OK;
        if (child == nullptr) return store_error(EPM_internal_error);
        if (const status_t undone = child->undo(comment); !undone.ok()) return undone;
        // The child's signoffs were reset: their clients hear of it.
        int n = 0;
        tag_t* signoffs = nullptr;
        if (child->attachedObjects(EPM_signoff_attachment, &n, &signoffs).ok()) {
            for (int k = 0; k < n; ++k) EPM__notice_changed(signoffs[k]);
        }
        SM_free(signoffs);
    }
    return status_t::OK;
}

status_t EPMTask::promote(EPM_state_e /*state*/, const char* comment) {
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    return capture.run([&] {
        if (CR_check_access(tag(), "PROMOTE") != 0) return status_t::NOT_OK;
        // A signoff step is promoted with its review.
        EPMTask* promoted = isSignoffTask() ? parentTask() : this;
        if (promoted == nullptr) return status_t::NOT_OK;
        return promoted->promote(comment) == 0 ? status_t::OK : status_t::NOT_OK;
    });
}

int EPMTask::promote(const char* comment) {
    const int depth = EPM__error_depth();
    const int before = getState();
    // What the sub-tasks make of their skip stays on the stack; the task's own skip
    // decides.
    (void)performOnSubTasks(EPM_skip_action);
#if WF_RELEASE9
    const status_t skipped = performAction(EPM_skip_action, 0, comment, true);
#else
    const status_t skipped = performAction(EPM_skip_action, 0, comment, true, false);
#endif
    // A failed skip is the caller's news.
    if (!skipped.ok()) return EPM__failure_code(depth);
    if (before == EPM_started) {
        // What the successors make of their completion is theirs, unless the store failed.
        int storeFailure = 0;
        EPM__quietly([&] {
            const int beforeSuccessors = EPM__error_depth();
            if (!performOnSuccessors(EPM_complete_action).ok())
                storeFailure = EPM__store_failure_since(beforeSuccessors);
        });
        if (storeFailure != 0) return ERROR_store(ERROR_SEVERITY_ERROR, storeFailure);
    }
    return 0;
}

status_t EPMTask::demote(EPM_state_e state, const char* comment) {
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    return capture.run([&] { return demoteChecked(state, comment); });
}

status_t EPMTask::demoteChecked(EPM_state_e state, const char* comment) {
    if (CR_check_access(tag(), "DEMOTE") != 0) return status_t::NOT_OK;
    if (state == EPM_skipped) return undo(comment);
    // A signoff step is demoted by its review's handler, else by its own.
    EPMTask* parent = isSignoffTask() ? parentTask() : nullptr;
    EPMHandler* handler = nullptr;
    bool fromParent = false;
    if (parent != nullptr) {
        if (parent->getDemoteHandlerInUndoAction(&handler) != 0) return status_t::NOT_OK;
        fromParent = handler != nullptr;
    }
    if (handler == nullptr && getDemoteHandlerInUndoAction(&handler) != 0) return status_t::NOT_OK;
    tag_t target = 0;
    if (handler != nullptr) {
        EPMTask* reader = fromParent ? parent : this;
        if (reader->getDemotedToTaskTagFromDemoteHandler(handler, &target) != 0) return status_t::NOT_OK;
        if (target == 0 && fromParent) {
            EPMHandler* own = nullptr;
            if (getDemoteHandlerInUndoAction(&own) != 0) return status_t::NOT_OK;
            if (own != nullptr && getDemotedToTaskTagFromDemoteHandler(own, &target) != 0) return status_t::NOT_OK;
        }
    }
    if (target != 0) {
        if (EPMTask* to = task_of(target)) (void)demotedTo(to, comment);
    } else {
        (void)demotedTo(nullptr, comment);
    }
    return clearViewedBy();
}

int EPMTask::getDemoteHandlerInUndoAction(EPMHandler** handler) {
    *handler = nullptr;
    const EPMFailureScope scope;
    EPMTaskTemplate* source = nullptr;
    if (!getTaskTemplate(source).ok() || source == nullptr) return scope.failureCode();
    EPMAction* undoAction = nullptr;
    if (!source->getAction(EPM_undo_action, &undoAction).ok()) return scope.failureCode();
    if (undoAction == nullptr) return 0;
    if (!source->findFirstActionHandler(undoAction, String(kDemoteHandler), handler).ok()) return scope.failureCode();
    return 0;
}

int EPMTask::getDemotedToTaskTagFromDemoteHandler(EPMHandler* handler, tag_t* target) {
    if (handler == nullptr || target == nullptr) return 0;
    *target = 0;
    const EPMFailureScope scope;
    ZELK_argument_list_s* arguments = nullptr;
    if (!handler->getArgumentList(&arguments).ok()) return scope.failureCode();
    if (arguments == nullptr || arguments->count == 0) {
        SM_free(arguments);
        return 0;
    }
    char* name = nullptr;
    char* value = nullptr;
    char* substituted = nullptr;
    int code = ITK_ask_argument_named_value(arguments->entries[0].text, &name, &value);
    if (code == 0) code = EPM_substitute_keyword(value, &substituted);
    EPMTask* root = code == 0 ? rootTask() : nullptr;
    if (code == 0 && root == nullptr) code = scope.failureCode();
    if (code == 0) code = EPM__ask_task(root->tag(), substituted != nullptr ? substituted : "", target);
    SM_free(name);
    SM_free(value);
    SM_free(substituted);
    SM_free(arguments);
    return code;
}

int EPMTask::demotedTo(EPMTask* target, const char* comment) {
    EPMMethodJournal journal(kClassName, "demotedTo");
    journal->in(tag());
    journal->in(name());
    journal->in(target != nullptr ? target->tag() : tag_t{0});
    journal->in(target != nullptr ? target->name() : "");
    journal->in(comment != nullptr ? comment : "");
    journal->call();
    EPMTask* from = isSignoffTask() ? parentTask() : this;
    const int code = EPM__demote_from_to(from, target, comment);
    (void)journal.finish(code == 0 ? status_t::OK : status_t::NOT_OK);
    return code;
}

int EPM__demote_from_to(EPMTask* from, EPMTask* to, const char* comment) {
    EPMMethodJournal journal("EPM__demote_from_to");
    journal->in(from != nullptr ? from->tag() : tag_t{0});
    journal->in(to != nullptr ? to->tag() : tag_t{0});
    journal->in(comment != nullptr ? comment : "");
    journal->call();
    if (from == nullptr) return 0;
    const EPMFailureScope scope;
    std::vector<EPMTask*> restart;
    status_t result = status_t::OK;
    if (to != nullptr)
        restart.push_back(to);
    else
        result = collectRestartTasks(from, restart);
    if (result.ok()) result = from->undo(comment);
    if (!result.ok()) {
        const int code = scope.failureCode();
        (void)journal.finish(status_t::NOT_OK);
        return code;
    }
    EPMTask* select = from->subTask("select-signoff-team");
    if (select != nullptr && select->isSignoffTask() && restart.empty()) {
        std::vector<EPMTask*> again;
        if (collectRestartTasks(from, again).ok() && (again.empty() || again.front() == from)) {
            // Nothing to restart from: the review waits where it is.
            if (EPMTask* parent = from->parentTask()) {
#if WF_RELEASE9
                (void)parent->updateInboxPlacement();
#else
                (void)parent->updateInboxPlacement(true);
#endif
            }
            (void)journal.finish(status_t::OK);
            return 0;
        }
    }
    for (EPMTask* task : restart) {
        const int state = task->getState();
        // The demoted task itself, back to pending, starts again; tasks before it that
        // ran are undone with what followed them and run again.
        const bool ran = state == EPM_completed || state == EPM_skipped;
        if (!ran && !(task == from && state == EPM_pending)) continue;
        if (ran) {
            if (!task->undo(comment).ok()) break;
            if (EPM__undo_tasks_from_to(task, from, comment) != 0) break;
        }
        // The restart never fails the demotion, unless the store failed under it.
        int storeFailure = 0;
        {
            const EPMDroppedErrors restarting;
            const int beforeRestart = EPM__error_depth();
#if WF_RELEASE9
            (void)task->performAction(EPM_complete_action, 0, "", true);
#else
            (void)task->performAction(EPM_complete_action, 0, "", true, false);
            (void)task->clearViewedByForSubTasks();
#endif
            storeFailure = EPM__store_failure_since(beforeRestart);
        }
        if (storeFailure != 0) {
            (void)journal.finish(status_t::NOT_OK);
            return ERROR_store(ERROR_SEVERITY_ERROR, storeFailure);
        }
    }
    (void)journal.finish(status_t::OK);
    return 0;
}

int EPM__undo_tasks_from_to(EPMTask* task, EPMTask* stop, const char* comment) {
    EPMMethodJournal journal("EPM__undo_tasks_from_to");
    journal->in(task != nullptr ? task->tag() : tag_t{0});
    journal->in(stop != nullptr ? stop->tag() : tag_t{0});
    journal->call();
    if (task == nullptr || stop == nullptr) {
        (void)journal.finish(status_t::OK);
        return 0;
    }
    int n = 0;
    tag_t* successors = nullptr;
    if (task->getSuccessors(&n, &successors).ok()) {
        for (int i = 0; i < n; ++i) {
            EPMTask* successor = task_of(successors[i]);
            if (successor == nullptr || successor == stop) continue;
            const int state = successor->getState();
            if (state == EPM_unassigned || state == EPM_pending) continue;
            if (state != EPM_skipped) (void)successor->undo(comment);
            (void)EPM__undo_tasks_from_to(successor, stop, comment);
        }
    }
    SM_free(successors);
    (void)journal.finish(status_t::OK);
    return 0;
}
