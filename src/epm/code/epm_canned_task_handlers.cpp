// Built-in action handlers of the task-handler unit: the handlers that steer a process
// itself (reject handling, triggered actions, the argument printer, the reset of started
// tasks), the demotion that the public demotion functions share, and the few handlers that
// templates carry for their presence. The notification handler lives in its own file.

#include "epm/include/epm_handlers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "epm/code/epm_canned_task_handlers_internal.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/code/epm_texts.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmtask.h"
#include "epm/include/signoff.h"
#include "platform/libadmin/sa.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/envelope.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/aom.h"

// Templates carry these two only for their presence, which other parts of the engine
// read; when the action runs they have nothing to do.
int EPM_adhoc_signoffs(EPM_action_message_s /*message*/) { return 0; }

int EPM_require_authentication(EPM_action_message_s /*message*/) { return 0; }

int EPM_demote_task(tag_t task, const char* comment) {
    return epm_itk::run(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMTask* demoted = nullptr;
        if (!epm_itk::load_as(task, demoted).ok()) return failed();
        EPM_state_e state = EPM_unassigned;
        if (!demoted->state(&state).ok()) return failed();
        return demoted->demote(state, comment).ok() ? 0 : failed();
    });
}

// ---- the class name of an object ----

int epm_ask_class_name(tag_t object, char** name) {
    *name = nullptr;
    int classId = 0;
    if (const int code = POM_class_of_instance(object, &classId)) return code;
    return POM_name_of_class(classId, name);
}

// ---- the tag property reader ----

int epm_ask_property_tag(tag_t object, const char* name, tag_t* value) {
    tag_t property = 0;
    if (const int code = PROP_ask_property_by_name(object, name, &property)) return code;
    if (property == 0) return 0;
    *value = 0;
    return PROP_ask_value_tag(property, value);
}

// ---- reject handling ----

namespace {

constexpr const char* kPerformSignoffs = "perform-signoffs";
// The quorum each reject handler keeps when the review has no perform-signoff step to
// read it from: suspension then waits for every reviewer, and demotion refuses.
constexpr int kSuspendUnreadQuorum = 0;
constexpr int kDemoteUnreadQuorum = -2;
// "-num_rejections=-1": as many rejections as the quorum.
constexpr int kAsManyAsTheQuorum = -1;

// What the reject handlers read of the review their task belongs to.
struct ReviewContext {
    explicit ReviewContext(int unreadQuorum) : quorum(unreadQuorum) {}
    ReviewContext(const ReviewContext&) = delete;
    ReviewContext& operator=(const ReviewContext&) = delete;
    ~ReviewContext() { SM_free(reviewers); }

    tag_t process = 0;
    char level[EPM_NAME_BUFFER_SIZE] = "";
    int reviewerCount = 0;
    tag_t* reviewers = nullptr;
    int quorum;
};

// Gathers the review of `task` in order, each step only once those before it succeeded:
// its process, the review's name, the reviewers of its valid signoffs, and the quorum of
// the review's perform-signoff step. 0, or the first failing step's code as the stack
// tells it.
int gather_review(tag_t task, ReviewContext& review, const epm_itk::Failure& failed) {
    if (const int code = EPM_ask_job(task, &review.process)) return failed(code);
    if (const int code = EPM_ask_review_task_name(task, review.level)) return failed(code);
    if (const int code = CR_ask_reviewers(review.process, review.level, &review.reviewerCount, &review.reviewers))
        return failed(code);
    tag_t levelTask = 0;
    if (const int code = CR_ask_release_level_task(review.process, review.level, &levelTask)) return failed(code);
    tag_t perform = 0;
    if (levelTask != 0) {
        if (const int code = EPM_ask_sub_task(levelTask, kPerformSignoffs, &perform)) return failed(code);
    }
    if (perform == 0) return 0;
    EPMTask* step = nullptr;
    if (!epm_itk::load_as(perform, step).ok()) return failed();
    int quorum = 0;
    if (!step->signoffQuorum(&quorum, nullptr).ok()) return failed();
    // A quorum below 1 asks for every reviewer, as the state machine counts approvals.
    review.quorum = quorum < 1 ? review.reviewerCount : quorum;
    return 0;
}

// The reviewers who rejected, read decision by decision; 0, or the first failing read's
// code as the stack tells it.
int count_rejections(const ReviewContext& review, int* rejections, const epm_itk::Failure& failed) {
    *rejections = 0;
    for (int i = 0; i < review.reviewerCount; ++i) {
        int decision = 0;
        char comments[CR_COMMENTS_BUFFER_SIZE] = "";
        date_s decided{};
        if (const int code =
                CR_ask_decision(review.process, review.level, review.reviewers[i], &decision, comments, &decided))
            return failed(code);
        if (decision == SIGNOFF_rejected) ++*rejections;
    }
    return 0;
}

// The threshold of demote-on-reject from its first argument, "-num_rejections=<n>" with n
// at least 1 or -1; 0 without arguments. 0, the split's code, or 22116 (stored).
int rejection_threshold(ZELK_argument_list_s* arguments, int* threshold) {
    *threshold = 0;
    if (arguments == nullptr || arguments->count <= 0) return 0;
    char* name = nullptr;
    char* value = nullptr;
    const int split = ITK_ask_argument_named_value(EPM__next_argument(arguments), &name, &value);
    const epm_itk::SmFree freeName(name);
    const epm_itk::SmFree freeValue(value);
    if (split != 0) return EPM__store_step_failure(split);
    if (name == nullptr || std::strcmp(name, "num_rejections") != 0 || value == nullptr)
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_handler_argument);
    // The number as atoi reads it, without its undefined overflow.
    errno = 0;
    const long read = std::strtol(value, nullptr, 10);
    const int number = errno == ERANGE || read > INT_MAX || read < INT_MIN ? 0 : static_cast<int>(read);
    if (number < 1 && number != kAsManyAsTheQuorum)
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_handler_argument);
    *threshold = number;
    return 0;
}

// Demotes the task from its current state under the bypass privilege, taken for the
// demotion alone. A demotion that finds nothing left to demote counts as done.
int demote_under_bypass(tag_t task, const epm_itk::Failure& failed) {
    EPMBypassPrivilege privilege;
    if (const int code = privilege.grantCode()) return code;
    EPMTask* demoted = nullptr;
    if (!epm_itk::load_as(task, demoted).ok()) return privilege.releaseInto(failed());
    const std::string comment = EPM__text("demote-on-reject handler");
    int result = 0;
    if (!demoted->demote(demoted->getState(), comment.c_str()).ok()) {
        result = failed();
        if (result == EPM_nothing_to_demote) {
            // A success for the caller: the entry must not stand as the cause of a later
            // failure.
            ERROR_store_forget_last_error(result);
            result = 0;
        }
    }
    return privilege.releaseInto(result);
}

}  // namespace

int EPM_suspend_on_reject(EPM_action_message_s message) {
    if (message.action != EPM_reject_action) return 0;
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        ReviewContext review(kSuspendUnreadQuorum);
        if (const int code = gather_review(message.task, review, failed)) return code;
        int rejections = 0;
        if (const int code = count_rejections(review, &rejections, failed)) return code;
        // Once this many have rejected, too few are left to approve.
        if (rejections < review.reviewerCount - review.quorum) return 0;
        const std::string comment = EPM__text("Rejected");
        return failed(EPM_trigger_action(message.task, EPM_suspend_action, comment.c_str()));
    });
}

int EPM_demote_on_reject(EPM_action_message_s message) {
    if (message.action != EPM_reject_action) return 0;
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        int threshold = 0;
        if (const int code = rejection_threshold(message.arguments, &threshold)) return code;
        ReviewContext review(kDemoteUnreadQuorum);
        if (const int code = gather_review(message.task, review, failed)) return code;
        // More rejections than the quorum can never come together; an unread quorum
        // refuses every threshold.
        if (threshold > review.quorum) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_handler_argument);
        if (threshold == kAsManyAsTheQuorum) threshold = review.quorum;
        int rejections = 0;
        if (const int code = count_rejections(review, &rejections, failed)) return code;
        if (rejections < threshold) return 0;
        return demote_under_bypass(message.task, failed);
    });
}

// ---- triggered actions ----

namespace {

struct ActionName {
    const char* name;
    int action;
};

// The names "trigger-action" takes, exactly as written.
constexpr ActionName kActionNames[] = {
    {"EPM_assign_action", EPM_assign_action},   {"EPM_start_action", EPM_start_action},
    {"EPM_complete_action", EPM_complete_action}, {"EPM_skip_action", EPM_skip_action},
    {"EPM_suspend_action", EPM_suspend_action}, {"EPM_resume_action", EPM_resume_action},
    {"EPM_undo_action", EPM_undo_action},       {"EPM_abort_action", EPM_abort_action},
    {"EPM_perform_action", EPM_perform_action},
};

// The action code of a name; 0 for a name not in the table.
int action_of(const char* name) {
    for (const ActionName& row : kActionNames) {
        if (std::strcmp(row.name, name) == 0) return row.action;
    }
    return 0;
}

}  // namespace

int EPM_trigger_action_handler(EPM_action_message_s message) {
    return EPM__exported(__FILE__, __LINE__, [&] {
        // The arguments alternate strictly: an action name, then its comment.
        int result = 0;
        for (;;) {
            const char* name = EPM__next_argument(message.arguments);
            if (name == nullptr || result != 0) return result;
            const char* comment = EPM__next_argument(message.arguments);
            const int action = action_of(name);
            if (action == 0) {
                ERROR_lprintf("Invalid for trigger-action handler: %s", name);
                return int{EPM_unknown_action_name};
            }
            result = EPM_trigger_action(message.task, action, comment != nullptr ? comment : "");
        }
    });
}

// ---- the argument printer ----

int EPM_debug_handler(EPM_action_message_s message) {
    {
        // A later reader of the same arguments finds them where they were.
        const EPMArgumentCursor kept(message.arguments);
        for (const char* text = EPM__next_argument(message.arguments); text != nullptr;
             text = EPM__next_argument(message.arguments)) {
            std::fprintf(stderr, "%s ", text);
            ERROR_lprintf("%s ", text);
        }
    }
    std::fprintf(stderr, "\n");
    ERROR_lprintf("\n");
    return 0;
}

// ---- started tasks back to pending ----

namespace {

// Puts one started task back to pending and off its targets' task lists, under its lock
// (taken here unless held; a lock taken here is released also after a failure, and the
// unsaved change with it). 0 or the failure's code.
int back_to_pending(EPMTask& task, const epm_itk::Failure& failed) {
    return epm_itk::change_chained(task, failed, [&] {
        status_t step = task.changeState(EPM_pending);
        if (step.ok()) step = task.removeFromTargets();
        return step;
    });
}

}  // namespace

int EPM_change_all_started_to_pending(EPM_action_message_s message) {
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const epm_itk::Failure& failed) {
        EPMTask* task = nullptr;
        if (!epm_itk::load_as(message.task, task).ok()) return failed();
        EPMTask* root = task->rootTask();
        // A task outside a process has nothing to reset.
        if (root == nullptr) return failed.anythingStored() ? failed() : 0;
        const std::unique_ptr<Collection> all(root->allTasks());
        if (all == nullptr) return failed();
        // Every started task is handled; the first failure is the answer, so that it is
        // not hidden by the tasks reset after it.
        int result = 0;
        for (int i = 0; i < all->size(); ++i) {
            auto* each = static_cast<EPMTask*>(all->at(i));
            // Exactly started: a suspended task carries its flag and stays as it is.
            if (each->getState() != EPM_started) continue;
            const int code = back_to_pending(*each, failed);
            if (result == 0) result = code;
        }
        return result;
    });
}
