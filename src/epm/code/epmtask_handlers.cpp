// The rules and handlers run at an action of a task, the readiness checks before a task
// completes, the signoff decisions and the interprocess dependencies.
//
// Every transition runs executeHandler once: the signoff checks of a review step and the
// business rules decide whether the action may go ahead, then the action handlers run in
// order up to the first failure. The error stack stays readable: warnings name the task,
// action, rule and handler behind errors stored on the way, and inside a cascade the
// refusals of a task tried too early are dropped.

#include "epm/include/epmtask.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_texts.h"
#include "epm/code/epm_markpoint.h"
#include "epm/code/epmtask_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/signoff.h"
#include "epm/include/taskinbox.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libsysbase/undo.h"

namespace {

constexpr const char* kSelectSignoffType = "EPMSelectSignoffTask";
constexpr const char* kPerformSignoffType = "EPMPerformSignoffTask";
constexpr const char* kCheckSignoff = "check-signoff";

std::string count_text(int n) { return std::to_string(n); }

// A protect mark for the stretch of a rule or handler run, placed only while the task's
// start predecessors are done; the entries stored inside stay on the stack.
class RunMark {
public:
    explicit RunMark(bool place) : placed_(place) {
        if (placed_) (void)ERROR_store__set_protect_mark(&mark_, __FILE__, __LINE__);
    }
    ~RunMark() { remove(); }
    RunMark(const RunMark&) = delete;
    RunMark& operator=(const RunMark&) = delete;
    void remove() {
        if (placed_) ERROR_store_clear_protect_mark(mark_);
        placed_ = false;
    }

private:
    bool placed_;
    int mark_ = 0;
};

// One handler of a template running on one task, for as long as it runs. A handler's own
// changes may run an action of its task again (each attach it makes runs the task's
// perform action), and with it the same handler: there it is not entered a second time,
// so that its first run goes on to its end and its result is the answer.
class HandlerOnTask {
public:
    HandlerOnTask(tag_t handler, tag_t task) : entry_(handler, task) {
        std::vector<std::pair<tag_t, tag_t>>& now = running();
        reentered_ = std::find(now.begin(), now.end(), entry_) != now.end();
        if (!reentered_) now.push_back(entry_);
    }
    ~HandlerOnTask() {
        if (!reentered_) running().pop_back();
    }
    HandlerOnTask(const HandlerOnTask&) = delete;
    HandlerOnTask& operator=(const HandlerOnTask&) = delete;
    bool reentered() const { return reentered_; }

private:
    // The pairs running now, innermost last; runs nest, so each ends in turn.
    static std::vector<std::pair<tag_t, tag_t>>& running() {
        static std::vector<std::pair<tag_t, tag_t>> pairs;
        return pairs;
    }
    std::pair<tag_t, tag_t> entry_;
    bool reentered_ = false;
};

// The approvals, rejections and undecided signoffs among a task's signoff attachments.
struct SignoffCount {
    int all = 0;
    int approved = 0;
    int rejected = 0;
    int undecided = 0;
};

// Counts the signoffs; NOT_OK when one of them cannot be loaded (the count so far stays).
status_t count_signoffs(const EPMTask& task, SignoffCount& count) {
    int n = 0;
    tag_t* signoffs = nullptr;
    if (!task.attachedObjects(EPM_signoff_attachment, &n, &signoffs).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (int i = 0; i < n; ++i) {
        POMObject* object = nullptr;
        auto* signoff = Tag(signoffs[i]).object(Signoff::kClassName, &object).ok() ? dynamic_cast<Signoff*>(object)
                                                                                   : nullptr;
        // The quorum is decided from the decisions as committed, not as loaded here.
        if (signoff == nullptr || !EPM__read_as_committed(*signoff).ok()) {
            result = status_t::NOT_OK;
            break;
        }
        ++count.all;
        const int decision = signoff->decision();
        if (decision == SIGNOFF_approved)
            ++count.approved;
        else if (decision == SIGNOFF_rejected)
            ++count.rejected;
        else
            ++count.undecided;
    }
    SM_free(signoffs);
    return result;
}

#if !WF_RELEASE9
// The enquiry of the unfinished tasks that hold a task as an interprocess dependency: the
// attachment at the same list position as a type 8. Built once per process and rebound
// at each use; its once-flag goes through the undo buffer, so that rolling back past the
// build makes the next call build it again.
constexpr const char* kDependentsEnquiry = "EPMTask dependent interprocess tasks";
bool dependents_enquiry_built = false;

// Builds the enquiry one step at a time; 0, or the number of the step that failed with
// its code.
int build_dependents_enquiry(tag_t task, int* failedStep) {
    static const char* const kSelect[] = {"puid"};
    const char* q = kDependentsEnquiry;
    const int interprocess = EPM_interprocess_task_attachment;
    const int completed = EPM_completed;
    int step = 0;
    int code = 0;
    auto run = [&](auto&& call) {
        if (code != 0) return;
        ++step;
        code = call();
    };
    run([&] { return POM_enquiry_create(q); });
    run([&] { return POM_enquiry_set_distinct(q, true); });
    run([&] { return POM_enquiry_add_select_attrs(q, EPMTask::kClassName, 1, kSelect); });
    run([&] { return POM_enquiry_set_pseudo_calias(q, EPMTask::kClassName, "attachments", "attached"); });
    run([&] { return POM_enquiry_set_pseudo_calias(q, EPMTask::kClassName, "attachment_types", "kinds"); });
    run([&] { return POM_enquiry_set_tag_value(q, "task", 1, &task, 1); });
    run([&] { return POM_enquiry_set_int_value(q, "interprocess", 1, &interprocess, 0); });
    run([&] { return POM_enquiry_set_int_value(q, "completed", 1, &completed, 0); });
    run([&] { return POM_enquiry_set_attr_expr(q, "holds_task", "attached", "pval", POM_enquiry_equal, "task"); });
    run([&] {
        return POM_enquiry_set_attr_expr(q, "is_dependency", "kinds", "pval", POM_enquiry_equal, "interprocess");
    });
    run([&] {
        return POM_enquiry_set_join_expr(q, "same_place", "attached", "pseq", POM_enquiry_equal, "kinds", "pseq");
    });
    run([&] {
        return POM_enquiry_set_attr_expr(q, "unfinished", EPMTask::kClassName, "state_value", POM_enquiry_not_equal,
                                         "completed");
    });
    run([&] { return POM_enquiry_set_expr(q, "dependency", "holds_task", POM_enquiry_and, "is_dependency"); });
    run([&] { return POM_enquiry_set_expr(q, "placed", "dependency", POM_enquiry_and, "same_place"); });
    run([&] { return POM_enquiry_set_expr(q, "waiting", "placed", POM_enquiry_and, "unfinished"); });
    run([&] { return POM_enquiry_set_where_expr(q, "waiting"); });
    *failedStep = code != 0 ? step : 0;
    return code;
}
#endif

}  // namespace

// ---- rules and handlers ----

status_t EPMTask::executeHandler(int action, EPM_state_e proposedState, tag_t data) {
    EPMTaskTemplate* taskTemplate = nullptr;
    if (!getTaskTemplate(taskTemplate).ok() || taskTemplate == nullptr) return status_t::NOT_OK;
    EPMAction* templateAction = nullptr;
    if (!taskTemplate->getAction(action, &templateAction).ok()) return status_t::NOT_OK;
    // The action's name in the messages, looked up only for one: every code above 100 runs
    // on the perform action, and once the rules let it go the messages say so.
    const auto actionName = [action](bool asRun) {
        return EPM__display_text("EPM_action_%d", asRun && action > EPM_perform_action ? EPM_perform_action : action);
    };
    const std::string taskName = name();

    const bool marked = cascadeStartPredecessorsDone();
    RunMark ruleMark(marked);
    const int depth = EPM__error_depth();

    EPM_decision_e decision = EPM_go;
    int failureCode = 0;
    // Only a completion looks at the kind of task.
    String typeName;
    if (action == EPM_complete_action && !askTypeName(typeName).ok()) return status_t::NOT_OK;

    // The signoff steps of a review decide their own completion.
    if (action == EPM_complete_action && typeName == kSelectSignoffType) {
        if (!checkSignoffTeam(&decision).ok()) {
            failureCode = EPM_signoff_team_incomplete;
            if (reportCascadeError(EPM_signoff_team_incomplete))
                (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_signoff_team_incomplete);
        }
    } else if (action == EPM_complete_action && typeName == kPerformSignoffType) {
        int n = 0;
        EPMBRHandler** found = nullptr;
        bool byRules = false;
        if (templateAction != nullptr) {
            if (!templateAction->findBRHandlers(String(kCheckSignoff), &n, &found).ok()) {
                decision = EPM_nogo;
                failureCode = ERROR_store_ask_last_ifail();
            }
            byRules = n > 0;
            SM_free(found);
        }
        // A "check-signoff" rule decides through the rules; without one the signoffs do.
        if (decision == EPM_go && !byRules && !checkSignoff(&decision).ok()) failureCode = ERROR_store_ask_last_ifail();
    }

    bool rulesAsked = false;
    std::string failedRuleHandler;
    if (decision == EPM_go) {
        rulesAsked = true;
        char* failed = nullptr;
        decision = checkActionPrecondition(action, data, &failed);
        if (failed != nullptr) failedRuleHandler = failed;
        SM_free(failed);
        if (decision != EPM_go) failureCode = EPM_rules_refused;
    }
#if !WF_RELEASE9
    if (decision == EPM_go && action == EPM_complete_action) {
        String pending;
        if (checkInterprocessTaskDependencies(pending) != EPM_go) {
            decision = EPM_nogo;
            failureCode = EPM_interprocess_dependency_pending;
            failedRuleHandler.clear();
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_interprocess_dependency_pending, pending.c_str());
        }
    }
#endif
    dropExpectedCascadeError(depth);
    const int ruleErrors = EPM__error_depth() - depth;
    ruleMark.remove();
    if (action != EPM_perform_action) noteTaskChangedForClients(this);

    if (decision != EPM_go) {
        // What the store failed to read for the rules was decided by nobody: the store's
        // code is the refusal, never one a cascade expects of a task tried too early.
        if (const int storeFailure = EPM__store_failure_since(depth)) {
            failureCode = storeFailure;
            if (ERROR_store_ask_last_ifail() != storeFailure) (void)ERROR_store(ERROR_SEVERITY_ERROR, storeFailure);
        } else if (rulesAsked && reportCascadeError(EPM_rules_refused)) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_rules_refused, taskName.c_str(), actionName(false).c_str(),
                              failedRuleHandler.c_str());
        }
        noteCascadeRefusal(failureCode);
#if !WF_RELEASE9
        if (action == EPM_complete_action && failureCode == EPM_interprocess_dependency_pending)
            (void)TaskInbox::moveDependentTasks(this);
#endif
        return status_t::NOT_OK;
    }

    if (ruleErrors > 0 && reportCascadeError(EPM_rules_left_errors))
        (void)ERROR_store(ERROR_SEVERITY_WARNING, EPM_rules_left_errors, taskName.c_str(), actionName(true).c_str(),
                          failedRuleHandler.c_str(), count_text(ruleErrors).c_str());

    int n = 0;
    EPMHandler** handlers = nullptr;
    if (templateAction != nullptr && !taskTemplate->getActionHandlers(templateAction, &n, &handlers).ok())
        return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (int i = 0; result.ok() && i < n; ++i) {
        EPMHandler* handler = handlers[i];
        const HandlerOnTask onTask(handler->tag(), tag());
        if (onTask.reentered()) continue;
        RunMark handlerMark(marked);
        const int before = EPM__error_depth();
        const bool performed = handler->perform(tag(), proposedState, action, data).ok();
        // A store that lost the action's transaction at a wait (its take-up refused, a
        // store busy past its time-out) has lost this handler's work and all before it:
        // the action stops here, also when the handler passed over the store's code, and
        // answers that code.
        const int lost = platform::store::lost_transaction_code();
        const bool ran = performed && lost == 0;
        int handlerErrors = EPM__error_depth() - before;
        int code = 0;
        if (lost != 0) {
            code = lost;
            noteCascadeRefusal(code);
            result = status_t::NOT_OK;
        } else if (!performed) {
            // A handler that failed without saying why is reported as such; an older
            // code on the stack is no answer for it.
            code = handlerErrors > 0 ? ERROR_store_ask_last_ifail() : 0;
            if (code == 0) code = ERROR_store(ERROR_SEVERITY_ERROR, EPM_handler_failed_silently);
            noteCascadeRefusal(code);
            result = status_t::NOT_OK;
        }
        const int stored = EPM__error_depth();
        dropExpectedCascadeError(before);
        handlerErrors -= stored - EPM__error_depth();
        // A store that stayed busy past its time-out failed the handler: its code stays the
        // action's answer, the one a caller retries on, as when the store is busy at the
        // action's start.
        if (handlerErrors > 0 && code != EPM_task_demoted && code != platform::codes::kStoreBusy) {
            String handlerName;
            (void)handler->getName(handlerName);
            (void)ERROR_store(ran ? ERROR_SEVERITY_WARNING : ERROR_SEVERITY_ERROR, EPM_handler_left_errors,
                              taskName.c_str(), actionName(true).c_str(), handlerName.c_str(),
                              count_text(handlerErrors).c_str());
        }
    }
    SM_free(handlers);
    return result;
}

EPM_decision_e EPMTask::checkActionPrecondition(int action, tag_t data) {
    char* failed = nullptr;
    const EPM_decision_e decision = checkActionPrecondition(action, data, &failed);
    SM_free(failed);
    return decision;
}

EPM_decision_e EPMTask::checkActionPrecondition(int action, tag_t data, char** failedHandler) {
    *failedHandler = nullptr;
    EPMTaskTemplate* taskTemplate = nullptr;
    if (!getTaskTemplate(taskTemplate).ok() || taskTemplate == nullptr) return EPM_nogo;
    EPMAction* templateAction = nullptr;
    if (!taskTemplate->getAction(action, &templateAction).ok()) return EPM_nogo;
    if (templateAction == nullptr) return EPM_go;
    int n = 0;
    tag_t* failed = nullptr;
    const EPM_decision_e decision = templateAction->checkAction(action, tag(), data, &n, &failed);
    if (n > 0 && failed != nullptr) {
        POMObject* object = nullptr;
        auto* ruleHandler = Tag(failed[0]).object(EPMBRHandler::kClassName, &object).ok()
                                ? dynamic_cast<EPMBRHandler*>(object)
                                : nullptr;
        String name;
        if (ruleHandler != nullptr && ruleHandler->getName(name).ok())
            *failedHandler = SM_string_copy_persistent(name.c_str());
    }
    SM_free(failed);
    return decision;
}

// ---- interprocess dependencies ----

#if !WF_RELEASE9
EPM_decision_e EPMTask::checkInterprocessTaskDependencies(String& pending) {
    int n = 0;
    tag_t* dependencies = nullptr;
    if (!attachedObjects(EPM_interprocess_task_attachment, &n, &dependencies).ok()) return EPM_nogo;
    EPM_decision_e decision = EPM_go;
    for (int i = 0; decision == EPM_go && i < n; ++i) {
        EPMTask* other = nullptr;
        if (!loadByTag(dependencies[i], other).ok()) {
            decision = EPM_nogo;
        } else if (other->getState() != EPM_completed) {
            decision = EPM_nogo;
            (void)pending.assign(other->name());
        }
    }
    SM_free(dependencies);
    return decision;
}

int EPMTask::getDependentInterprocessTasks(int* n, tag_t** tasks) {
    *n = 0;
    *tasks = nullptr;
    const tag_t self = tag();
    int code = 0;
    int failedStep = 0;
    if (!dependents_enquiry_built) {
        code = build_dependents_enquiry(self, &failedStep);
        if (code == 0) {
            UNDO_save_bytes(&dependents_enquiry_built, sizeof dependents_enquiry_built);
            dependents_enquiry_built = true;
        }
    } else if ((code = POM_enquiry_bind_value(kDependentsEnquiry, "task", 1, &self)) != 0) {
        failedStep = 6;
    }
    int rows = 0;
    int cols = 0;
    void*** report = nullptr;
    if (code == 0 && (code = POM_enquiry_execute(kDependentsEnquiry, &rows, &cols, &report)) != 0) failedStep = 17;
    if (code != 0) {
        if (failedStep == 6)
            ERROR_lprintf("EPMTask::getDependentInterprocessTasks 6.\n");
        else
            ERROR_lprintf("EPMTask::getDependentInterprocessTasks: enquiry failure %d.\n", failedStep);
        return code;
    }
    if (rows > 0 && cols > 0) {
        auto* found = static_cast<tag_t*>(SM_alloc(static_cast<size_t>(rows) * sizeof(tag_t)));
        if (found == nullptr) {
            SM_free(report);
            return EPM__out_of_memory();
        }
        for (int r = 0; r < rows; ++r) found[r] = *static_cast<const tag_t*>(report[r][0]);
        *n = rows;
        *tasks = found;
    }
    SM_free(report);
    return 0;
}

status_t completeDependentInterprocessTasks(EPMTask* task) {
    int n = 0;
    tag_t* waiting = nullptr;
    if (task->getDependentInterprocessTasks(&n, &waiting) != 0) return status_t::NOT_OK;
    for (int i = 0; i < n; ++i) {
        EPMTask* other = EPMTask::loadTask(waiting[i]);
        if (other == nullptr) continue;
        // A waiting task that is not ready for other reasons stays as it was; a store that
        // failed under it fails the completion that tried it.
        int storeFailure = 0;
        EPM__quietly([&] {
            const int before = EPM__error_depth();
            if (!other->performAction(EPM_complete_action, 0, "", true, false).ok())
                storeFailure = EPM__store_failure_since(before);
        });
        if (storeFailure != 0) {
            SM_free(waiting);
            (void)ERROR_store(ERROR_SEVERITY_ERROR, storeFailure);
            return status_t::NOT_OK;
        }
    }
    SM_free(waiting);
    return status_t::OK;
}
#endif

// ---- readiness of a completion ----

status_t EPMTask::okToCompleteTask(bool* ok) {
    if (ok == nullptr) return status_t::OK;
    *ok = true;
    Collection children(32);
    if (!getSubTaskTemplates(children).ok()) return status_t::NOT_OK;
    // A task with sub-tasks completes when they are done, never on its own.
    if (children.size() > 0) {
        *ok = false;
        return status_t::OK;
    }
    switch (askTaskType()) {
    case EPM_do_task:
        return okToCompleteDoTask(ok);
    case EPM_select_signoff_task:
        return okToCompleteSelectSignoffTask(ok);
    case EPM_perform_signoff_task:
        return okToCompletePerformSignoffTask(ok);
    case EPM_notify_task:
        return okToCompleteNotifyTask(ok);
    default:
        return status_t::OK;
    }
}

status_t EPMTask::okToCompleteDoTask(bool* ok) {
    if (ok == nullptr) return status_t::NOT_OK;
    *ok = true;
    return status_t::OK;
}

status_t EPMTask::okToCompletePerformSignoffTask(bool* ok) {
    if (ok == nullptr) return status_t::NOT_OK;
    *ok = true;
    return status_t::OK;
}

status_t EPMTask::okToCompleteSelectSignoffTask(bool* ok) {
    if (ok == nullptr) return status_t::NOT_OK;
    *ok = false;
    tag_t job = 0;
    if (EPM_ask_job(tag(), &job) != 0) return status_t::NOT_OK;
    EPMTask* route = nullptr;
    if (EPMTask* parent = parentTask()) {
        const EPMTaskType kind = parent->askTaskType();
        if (kind != EPM_review_task && kind != EPM_acknowledge_task) return status_t::OK;
        EPMTask* grandparent = parent->parentTask();
        if (grandparent != nullptr && grandparent->askTaskType() == EPM_route_task) route = grandparent;
    }
    int open = 0;
    tag_t* profiles = nullptr;
    if (EPM_ask_unassigned_profiles(job, tag(), &open, &profiles) != 0) return status_t::OK;
    SM_free(profiles);

    bool done = true;
    if (!adhocSignoffEnabled()) {
        done = true;
    } else if (route != nullptr) {
        // Under a route task the team is chosen for the whole route at once.
        if (!route->isRouteTaskSelectProfilesDone(&done).ok()) return status_t::NOT_OK;
#if !WF_RELEASE9
        if (done && !route->isRouteTaskSelectQuorumDone(&done).ok()) return status_t::NOT_OK;
#endif
    } else {
        done = isDone();
    }
    *ok = open == 0 && done;
    return status_t::OK;
}

status_t EPMTask::okToCompleteNotifyTask(bool* ok) {
    if (ok == nullptr) return status_t::NOT_OK;
    *ok = true;
    EPMTask* parent = parentTask();
    if (parent == nullptr || !parent->isRouteTask()) return status_t::OK;
    return parent->isRouteTaskSelectProfilesDone(ok);
}

status_t EPMTask::okToCompleteRouteTask(bool* ok) {
    if (ok == nullptr) return status_t::NOT_OK;
    *ok = true;
    if (!isRouteTask()) return status_t::OK;
    Collection* children = subTasks();
    if (children == nullptr || children->size() == 0) {
        *ok = false;
        return status_t::OK;
    }
    for (int i = 0; *ok && i < children->size(); ++i)
        *ok = static_cast<EPMTask*>(children->at(i))->getState() == EPM_completed;
    return status_t::OK;
}

status_t EPMTask::isSignoffQuorumMet(bool* met) {
    if (met == nullptr) return status_t::NOT_OK;
    *met = false;
    int quorum = -1;
    const bool isSelect = askTaskType() == EPM_select_signoff_task;
    if (isSelect) {
        // A select-signoff step counts against the quorum of its perform-signoff sibling.
        if (EPMTask* parent = parentTask()) {
            EPMTask* perform = nullptr;
            if (!parent->getSubTask(kPerformSignoffType, &perform).ok() || perform == nullptr) return status_t::NOT_OK;
            if (!perform->signoffQuorum(&quorum, nullptr).ok()) return status_t::NOT_OK;
        }
    } else if (!signoffQuorum(&quorum, nullptr).ok()) {
        return status_t::NOT_OK;
    }
    SignoffCount count;
    if (!count_signoffs(*this, count).ok()) return status_t::NOT_OK;
    if (isSelect) {
        *met = count.all >= quorum;
    } else {
        if (quorum < 1) quorum = count.all;
        *met = count.approved >= quorum;
    }
    return status_t::OK;
}

status_t EPMTask::checkSignoffTeam(EPM_decision_e* decision) {
    *decision = EPM_nogo;
    bool ok = false;
    if (!okToCompleteTask(&ok).ok() || !ok) return status_t::NOT_OK;
    *decision = EPM_go;
    return status_t::OK;
}

status_t EPMTask::checkSignoff(EPM_decision_e* decision) {
    *decision = EPM_undecided;
    EPMTaskTemplate* taskTemplate = nullptr;
    if (!getTaskTemplate(taskTemplate).ok() || taskTemplate == nullptr) return status_t::NOT_OK;
    int quorum = -1;
    if (!taskTemplate->getSignoffQuorum(&quorum).ok()) return status_t::NOT_OK;
    int own = -1;
    if (signoffQuorum(&own, nullptr).ok()) quorum = own;
    SignoffCount count;
    if (count_signoffs(*this, count).ok()) {
        if (quorum < 1) quorum = count.all;
        if (count.approved >= quorum)
            *decision = EPM_go;
        else if (count.approved + count.undecided >= quorum)
            *decision = EPM_undecided;
        else
            *decision = EPM_nogo;
    }
    if (*decision == EPM_go) return status_t::OK;
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_signoffs_not_decided);
    return status_t::NOT_OK;
}
