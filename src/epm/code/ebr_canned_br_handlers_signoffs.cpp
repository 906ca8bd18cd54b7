// The rule handlers over a review's signoffs: "check-signoff" answers the quorum decision
// of the perform-signoff task, and "assert-signoffs-target-read-access" lets the review
// go on only while every reviewer can read every target. What the access rule cannot
// read or check refuses: a check that passes on failure would hand the targets to
// reviewers nobody checked.

#include "epm/include/epm_handlers.h"

#include <cstdio>
#include <vector>

#include "epm/code/ebr_canned_br_handlers_internal.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epmtask.h"
#include "epm/include/resourcepool.h"
#include "epm/include/signoff.h"
#include "platform/libadmin/group_member.h"
#include "platform/libadmin/sa.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"

namespace {

using epm_itk::Failure;
using epm_itk::SmFree;

// Who a signoff names as accessors: a member's user, group and role; a pool's group and
// role (those that are set). 0, or the code of the read that failed.
int accessors_of(tag_t signoffTag, std::vector<tag_t>& accessors, const Failure& failed) {
    accessors.clear();
    Signoff* signoff = nullptr;
    if (!epm_itk::load_as(signoffTag, signoff).ok()) return failed();
    // Whom the signoff names as committed: it may have been handed on in another session.
    bool stale = false;
    if (!signoff->isLocked() && (POM_refresh_required(signoffTag, &stale) != 0 || stale) &&
        !signoff->refresh(0, 0).ok())
        return failed();
    const auto add = [&](tag_t accessor) {
        if (accessor != 0) accessors.push_back(accessor);
    };
    switch (signoff->signoffType()) {
        case SIGNOFF_group_member: {
            GroupMember* member = signoff->member();
            if (member == nullptr) return failed();
            tag_t user = 0;
            tag_t group = 0;
            tag_t role = 0;
            if (const int code = SA_ask_groupmember_user(member->tag(), &user)) return failed(code);
            if (const int code = SA_ask_groupmember_group(member->tag(), &group)) return failed(code);
            if (const int code = SA_ask_groupmember_role(member->tag(), &role)) return failed(code);
            for (const tag_t accessor : {user, group, role}) add(accessor);
            return 0;
        }
        case SIGNOFF_resource_pool: {
            ResourcePool* pool = signoff->resourcePool();
            if (pool == nullptr) return failed();
            add(pool->groupTag());
            add(pool->roleTag());
            return 0;
        }
        default:
            // A signoff whose assignee cannot be read names nobody to check.
            return failed();
    }
}

}  // namespace

EPM_decision_e EPM_check_signoff(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        EPMTask* task = EPMTask::loadTask(message.task);
        if (task == nullptr) return EPM_undecided;
        // The decision is the answer; a refusal keeps its reason on the stack.
        EPM_decision_e decision = EPM_undecided;
        (void)task->checkSignoff(&decision);
        return decision;
    });
}

EPM_decision_e EPM_assert_signoffs_target_read_access(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        const Failure failed(EPM__error_depth());
        EPMTask* task = EPMTask::loadTask(message.task);
        if (task == nullptr) return EPM_nogo;
        EPMTask* root = EPM__committed_root(*task);
        if (root == nullptr) return EPM__refuse(failed);
        int targetCount = 0;
        tag_t* targets = nullptr;
        if (!root->attachedObjects(EPM_target_attachment, &targetCount, &targets).ok()) return EPM__refuse(failed);
        const SmFree freeTargets(targets);
        int signoffCount = 0;
        tag_t* signoffs = nullptr;
        if (!task->attachedObjects(EPM_signoff_attachment, &signoffCount, &signoffs).ok()) return EPM__refuse(failed);
        const SmFree freeSignoffs(signoffs);
        std::vector<tag_t> accessors;
        for (int t = 0; t < targetCount; ++t) {
            for (int s = 0; s < signoffCount; ++s) {
                if (accessors_of(signoffs[s], accessors, failed) != 0) return EPM_nogo;
                if (accessors.empty()) continue;
                const int n = static_cast<int>(accessors.size());
                int verdict = 0;
                if (AM_check_accessors_privilege(n, accessors.data(), targets[t], "READ", &verdict) != 0)
                    return EPM__refuse(failed);
                std::printf("On n_accessors %s condition got\n", verdict == 1 ? "TRUE" : "FALSE");
                std::fflush(stdout);
                if (verdict == 0) return EPM_nogo;
            }
        }
        return EPM_go;
    });
}
