// Role tests of the assignment rules: whether a user is privileged on a task, and whether
// the login user's current group and role satisfy a profile. Built so far: the two
// exported tests that the state machine's assign-rights check asks; the rule handlers
// that use them come with the release-status subsystem.

#include "epm/include/epm_handlers.h"

#include <cstring>
#include <string>

#include "epm/include/epm_failure.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epmtask.h"
#include "epm/include/resourcepool.h"
#include "platform/codes.h"
#include "platform/libadmin/group.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"

namespace {

// Only this many characters of a profile's group part are looked at.
constexpr std::size_t kGroupPartLength = 79;

// Whether `user` is the party, or a member of the party when it is a resource pool.
bool is_party_member(tag_t user, tag_t party) {
    if (party == user) return true;
    if (!EPMTask::isResourcePoolResponsibleParty(party)) return false;
    POMObject* object = nullptr;
    auto* pool = Tag(party).object(ResourcePool::kClassName, &object).ok() ? dynamic_cast<ResourcePool*>(object)
                                                                          : nullptr;
    return pool != nullptr && pool->isAMember(loginUser::currentGroupTag(), loginUser::currentRoleTag());
}

// The responsible party of the task, else of the nearest ancestor that has one.
bool is_responsible_in_tree(tag_t user, EPMTask* task) {
    for (EPMTask* at = task; at != nullptr; at = at->parentTask()) {
        const tag_t party = at->responsiblePartyTag();
        if (party != 0) return is_party_member(user, party);
    }
    return false;
}

}  // namespace

int EPM__check_if_privileged(tag_t user, tag_t task, char* answer) {
    return EPM__exported(__FILE__, __LINE__, [&] {
        if (answer != nullptr) *answer = 0;
        if (answer == nullptr || task == 0) return 0;
        const int depth = EPM__error_depth();
        tag_t job = 0;
        const int asked = EPM_ask_job(task, &job);
        EPMTask* loaded = EPMTask::loadTask(task);
        if (loaded == nullptr) return asked != 0 ? asked : EPM__failure_code(depth);
        tag_t owner = 0;
        if (asked == 0 && job != 0 && AOM_ask_owner(job, &owner) == 0 && owner == user) {
            *answer = 1;
            return 0;
        }
        if (asked != 0) return asked;
        if (POM_is_user_sa() || is_responsible_in_tree(user, loaded)) *answer = 1;
        return 0;
    });
}

#if !WF_RELEASE9
int EPM__assert_profile_current(int flag, const char* profile, char* answer) {
    return EPM__exported(__FILE__, __LINE__, [&] {
        if (answer == nullptr) return 0;
        *answer = 0;
        const int depth = EPM__error_depth();
        if (flag == 0 || profile == nullptr || *profile == '\0') return 0;
        const char* separator = std::strstr(profile, "::");
        if (separator == nullptr) {
            *answer = loginUser::isCurrentRole(profile) ? 1 : 0;
            return 0;
        }
        const std::string group =
            std::string(profile, static_cast<std::size_t>(separator - profile)).substr(0, kGroupPartLength);
        const std::string role = separator + 2;
        const bool anyGroup = group.empty() || group[0] == '*';
        const bool anyRole = role.empty() || role[0] == '*';
        if (!group.empty() && group[0] == '*' && !role.empty() && role[0] == '*') {
            *answer = 1;
            return 0;
        }
        if (anyGroup) {
            *answer = loginUser::isCurrentRole(role.c_str()) ? 1 : 0;
            return 0;
        }
        if (!anyRole && !loginUser::isCurrentRole(role.c_str())) return 0;
        tag_t named = 0;
        if (const int code = SA_find_group(group.c_str(), &named)) return code;
        if (named == 0) {
            (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kGroupDoesNotExist, group.c_str());
            return 1;
        }
        POMObject* object = nullptr;
        const POMGroup* current = Tag(loginUser::currentGroupTag()).object(POMGroup::pomClassName(), &object).ok()
                                      ? dynamic_cast<const POMGroup*>(object)
                                      : nullptr;
        String fullName;
        if (current == nullptr || !current->fullName(fullName).ok()) return EPM__failure_code(depth);
        *answer = std::strstr(fullName.c_str(), group.c_str()) != nullptr ? 1 : 0;
        return 0;
    });
}
#endif
