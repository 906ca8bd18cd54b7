// The action handlers a review carries for its signoffs: "EPM-check-signoff-comments",
// which refuses a decision given without a comment, and the data-holding handlers
// "set-duration" and "late-notification", whose arguments the templates read and which
// have nothing to do when their action runs.

#include "epm/include/epm_handlers.h"

#include <strings.h>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epmtask.h"
#include "epm/include/signoff.h"
#include "platform/libadmin/group_member.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelkcore/aom.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

// The decision that must carry a comment, from the first argument "-decision=REJECT" or
// "-decision=APPROVE" (any case): 'N', 'Y', or 0 for every decision. 0, or the code of an
// argument that is no argument at all (stored).
int decision_to_check(ZELK_argument_list_s* arguments, int* selected) {
    *selected = SIGNOFF_no_decision;
    const char* first = EPM__next_argument(arguments);
    if (first == nullptr || first[0] == '\0') return 0;
    char* name = nullptr;
    char* value = nullptr;
    const int split = ITK_ask_argument_named_value(first, &name, &value);
    const SmFree freeName(name);
    const SmFree freeValue(value);
    if (split != 0) return EPM__store_step_failure(split);
    if (name == nullptr || value == nullptr || ::strcasecmp(name, "decision") != 0) return 0;
    if (::strcasecmp(value, "REJECT") == 0) *selected = SIGNOFF_rejected;
    if (::strcasecmp(value, "APPROVE") == 0) *selected = SIGNOFF_approved;
    return 0;
}

// The login user's signoff among the task's, read afresh unless held; null when the user
// has none (a pool's signoff is nobody's in particular). `code` keeps the last failure of
// a signoff that could not be read; the walk goes on past it.
Signoff* signoff_of(tag_t user, int count, const tag_t* signoffs, int* code, const Failure& failed) {
    for (int i = 0; i < count; ++i) {
        Signoff* signoff = nullptr;
        if (!epm_itk::load_as(signoffs[i], signoff).ok()) {
            *code = failed();
            continue;
        }
        if (!signoff->isLocked() && !signoff->refresh(0, 0).ok()) {
            *code = failed();
            continue;
        }
        if (signoff->signoffType() == SIGNOFF_resource_pool) continue;
        GroupMember* member = signoff->member();
        tag_t memberUser = 0;
        if (member == nullptr || SA_ask_groupmember_user(member->tag(), &memberUser) != 0) {
            *code = failed();
            continue;
        }
        if (memberUser == user) return signoff;
    }
    return nullptr;
}

}  // namespace

int EPM_check_signoff_comments(EPM_action_message_s message) {
    if (message.action != EPM_approve_action && message.action != EPM_reject_action) return 0;
    return epm_itk::run_handler(__FILE__, __LINE__, [&](const Failure& failed) {
        int selected = SIGNOFF_no_decision;
        if (const int code = decision_to_check(message.arguments, &selected)) return code;
        char* userName = nullptr;
        tag_t user = 0;
        const int asked = POM_get_user(&userName, &user);
        SM_free(userName);
        if (asked != 0) return failed(asked);
        EPMTask* task = EPMTask::loadTask(message.task);
        if (task == nullptr) return failed();
        // Only a perform-signoff task holds the signoffs to check.
        int count = 0;
        tag_t* signoffs = nullptr;
        if (task->askTaskType() == EPM_perform_signoff_task &&
            !task->attachedObjects(EPM_signoff_attachment, &count, &signoffs).ok())
            return failed();
        const SmFree freeSignoffs(signoffs);
        int code = 0;
        Signoff* signoff = signoff_of(user, count, signoffs, &code, failed);
        if (signoff == nullptr) return code;
        const int decision = signoff->decision();
        if (selected != SIGNOFF_no_decision && decision != selected) return code;
        String comments;
        if (!signoff->getComments(comments).ok()) return failed();
        if (comments.c_str() != nullptr && comments.c_str()[0] != '\0') return code;
        // The decision is taken back, so that the reviewer decides again with a comment;
        // the refusal is the answer whatever the reset gave.
        if (signoff->decision(SIGNOFF_no_decision).ok() && AOM_save(signoff->tag()) == 0)
            (void)AOM_refresh(signoff->tag(), 0);
        return EMH_store_error_s1(ERROR_SEVERITY_ERROR, EPM_signoff_comment_missing,
                                  decision == SIGNOFF_rejected ? "Reject" : "Approve");
    });
}

// The duration and the late notice are read by the templates from these handlers'
// arguments; when the action runs there is only the task to be had.
namespace {

int task_loads(tag_t task) {
    return epm_itk::run_handler(__FILE__, __LINE__,
                        [&](const Failure& failed) { return EPMTask::loadTask(task) != nullptr ? 0 : failed(); });
}

}  // namespace

int EPM_set_duration(EPM_action_message_s message) { return task_loads(message.task); }

int EPM_late_notification(EPM_action_message_s message) { return task_loads(message.task); }
