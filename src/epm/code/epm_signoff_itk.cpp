// The exported functions over signoffs: creation, the performer, who may act on a
// signoff, duplicate reviewers, the comparison of reviewers with signoff profiles, the
// running step of a review level and delegation; and the two task enquiries they rest
// on (state and sub-tasks).

#include "epm/include/epm_signoff_itk.h"

#include <vector>

#include "epm/code/epm_handler_placeholder.h"
#include "epm/code/epm_task_template_itk_frame.hxx"
#include "epm/include/epm_errors.h"
#include "epm/include/epmsignoffprofile.h"
#include "epm/include/epmtask.h"
#include "epm/include/resourcepool.h"
#include "epm/include/signoff.h"
#include "platform/libadmin/group.h"
#include "platform/libadmin/group_member.h"
#include "platform/libadmin/pom_lookups.h"
#include "platform/libadmin/sa.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/journal.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"

using epm_itk::CallJournal;
using epm_itk::Failure;

namespace {

constexpr int kSiteScope = 4;

// Whom a signoff is for: a group member or a resource pool.
struct Assignee {
    GroupMember* member = nullptr;
    ResourcePool* pool = nullptr;
    POMObject* object() const { return member != nullptr ? static_cast<POMObject*>(member) : pool; }
};

// The group member or resource pool of a tag: 0, the store's code for a tag that loads
// nothing, or 33072 (stored) for an object of another class.
int find_assignee(tag_t tag, const Failure& failed, Assignee& out) {
    out = {};
    // Pools load through their own class only once it is set up.
    (void)ResourcePool::initializeClass();
    POMObject* object = nullptr;
    if (!epm_itk::load_any(tag, object).ok()) return failed();
    out.member = dynamic_cast<GroupMember*>(object);
    if (out.member == nullptr) out.pool = dynamic_cast<ResourcePool*>(object);
    if (out.object() != nullptr) return 0;
    return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
}

bool is_pool(tag_t tag) { return tag != 0 && Tag(tag).isValid(ResourcePool::kClassName) == 0; }

// The site's text setting, or an empty text when it has none; what a failed read stores
// is dropped. The caller's search scope is put back.
std::string site_text(const char* name) {
    int mark = 0;
    (void)ERROR_store__set_protect_mark(&mark, __FILE__, __LINE__);
    std::string value;
    const int scope = Preferences::searchScope();
    if (Preferences::searchScope(kSiteScope).ok()) {
        if (const char* text = Preferences::valueOf(name, 0)) value = text;
        (void)Preferences::searchScope(scope);
    }
    ERROR_store_clear();
    ERROR_store_clear_protect_mark(mark);
    return value;
}

// Whether `group` is one of the groups of `name` or, with sub-groups, below one of them.
// A lookup that fails counts as no hit.
bool group_is_ok(tag_t group, const char* name, bool subGroups) {
    int n = 0;
    tag_t* named = nullptr;
    if (POM_find_h_groups(name, 0, &n, &named) != 0) return false;
    bool hit = false;
    for (int i = 0; !hit && i < n; ++i) {
        if (!subGroups) {
            hit = named[i] == group;
            continue;
        }
        int m = 0;
        tag_t* below = nullptr;
        if (POM_find_h_groups(nullptr, named[i], &m, &below) != 0) continue;
        for (int j = 0; !hit && j < m; ++j) hit = below[j] == group;
        SM_free(below);
    }
    SM_free(named);
    return hit;
}

// The role and group of a reviewer: of the pool, or of the group member. 0 or the code.
int reviewer_role_group(tag_t reviewer, tag_t& role, tag_t& group) {
    role = 0;
    group = 0;
    if (is_pool(reviewer)) {
        int kind = 0;
        char* roleName = nullptr;
        char* groupName = nullptr;
        const int code = ResourcePool_ask_role_group(reviewer, &kind, &role, &group, &roleName, &groupName);
        SM_free(roleName);
        SM_free(groupName);
        return code;
    }
    if (const int code = SA_ask_groupmember_role(reviewer, &role)) return code;
    return SA_ask_groupmember_group(reviewer, &group);
}

}  // namespace

// ---- signoffs ----

int CR_create_signoff(tag_t assignee, tag_t* signoff) {
    CallJournal journal("CR_create_signoff", [&] { JOURNAL_tag_in(assignee); });
    epm_itk::clear(signoff);
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        if (signoff == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        Assignee to;
        if (const int code = find_assignee(assignee, failed, to)) return code;
        Signoff* made = nullptr;
        if (!Signoff::createInstance(to.member, &made, to.pool).ok()) return failed();
        *signoff = made->tag();
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("signoff", signoff != nullptr ? *signoff : tag_t{0}); });
}

int EPM_create_profile_signoff(tag_t task, tag_t assignee, tag_t profile, tag_t* signoff) {
    CallJournal journal("EPM_create_profile_signoff", [&] {
        JOURNAL_tag_in(task);
        JOURNAL_tag_in(assignee);
        JOURNAL_tag_in(profile);
    });
    epm_itk::clear(signoff);
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        if (signoff == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        Assignee to;
        if (const int code = find_assignee(assignee, failed, to)) return code;
        EPMTask* holder = nullptr;
        if (!epm_itk::load_as(task, holder).ok()) return failed();
        Signoff* made = nullptr;
        if (!Signoff::createInstance(to.member, &made, to.pool).ok()) return failed();
        // A signoff without a profile asks for no origin, which the class refuses (38059).
        status_t step = made->setOriginType(profile != 0 ? SIGNOFF_from_profile : SIGNOFF_origin_unknown);
        if (step.ok()) step = made->setOrigin(profile);
        if (step.ok()) step = made->save();
        if (!step.ok()) {
            // Nothing of a signoff that never reached the store stays behind.
            const int code = failed();
            EPM__discard_new_object(made);
            return code;
        }
        if (!made->unlock().ok()) return failed();
        *signoff = made->tag();
        if (!holder->attachObject(made->tag(), EPM_signoff_attachment).ok()) return failed();
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_tag_out("signoff", signoff != nullptr ? *signoff : tag_t{0}); });
}

int CR_set_signoff_accessor(tag_t signoff, tag_t accessor) {
    CallJournal journal("CR_set_signoff_accessor", [&] {
        JOURNAL_tag_in(signoff);
        JOURNAL_tag_in(accessor);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        Signoff* target = nullptr;
        if (!epm_itk::load_as(signoff, target).ok()) return failed();
        return target->accessor(accessor).ok() ? 0 : failed();
    });
    return journal.end(result);
}

int CR_compare_role_and_group(tag_t signoff, bool* allowed) {
    if (allowed == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    *allowed = false;
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        // The site may let any membership with the signoff's group and role act, or only
        // the login's current group and role (the strict rule, also when nothing is set).
        const bool lenient = site_text("SIGNOFF_required_group_and_role").starts_with("0");
        Signoff* target = nullptr;
        if (!epm_itk::load_as(signoff, target).ok()) return failed();
        Group* group = target->signoffGroup();
        Role* role = target->signoffRole();
        if (lenient) {
            *allowed = loginUser::isAMemberOfGroupRole(group != nullptr ? group->name() : nullptr,
                                                       role != nullptr ? role->name() : nullptr);
            return 0;
        }
        if (role != nullptr)
            *allowed = role->tag() == loginUser::currentRoleTag() &&
                       (group == nullptr || group->tag() == loginUser::currentGroupTag());
        else
            *allowed = group != nullptr && group->tag() == loginUser::currentGroupTag();
        return 0;
    });
}

int CR_check_if_duplicate_reviewer(tag_t task, tag_t member) {
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        // Any number of signoffs may go to one pool.
        if (is_pool(member)) return 0;
        EPMTask* holder = nullptr;
        if (!epm_itk::load_as(task, holder).ok()) return failed();
        int n = 0;
        tag_t* signoffs = nullptr;
        if (!holder->attachedObjects(EPM_signoff_attachment, &n, &signoffs).ok()) return failed();
        const epm_itk::SmFree release(signoffs);
        for (int i = 0; i < n; ++i) {
            Signoff* held = nullptr;
            if (!epm_itk::load_as(signoffs[i], held).ok()) return failed();
            if (held->signoffMemberTag() == member)
                return ERROR_store_initial_error(ERROR_SEVERITY_ERROR, EPM_duplicate_reviewer);
        }
        return 0;
    });
}

int EPM_compare_reviewer(tag_t reviewer, int n, const tag_t* profiles, int* index) {
    if (index == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    *index = -1;
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        tag_t role = 0;
        tag_t group = 0;
        if (const int code = reviewer_role_group(reviewer, role, group)) return failed(code);
        (void)EPMSignoffProfile::initializeClass();
        for (int i = 0; profiles != nullptr && i < n; ++i) {
            if (profiles[i] == 0 || Tag(profiles[i]).isValid(EPMSignoffProfile::kClassName) != 0) continue;
            POMObject* object = nullptr;
            if (!Tag(profiles[i]).object(EPMSignoffProfile::kClassName, &object).ok()) continue;
            auto* profile = dynamic_cast<EPMSignoffProfile*>(object);
            tag_t wantedRole = 0;
            tag_t wantedGroup = 0;
            if (profile == nullptr || !profile->getRole(wantedRole).ok() || !profile->getGroup(wantedGroup).ok())
                continue;
            char groupName[SA_name_size_c + 1] = {};
            if (wantedGroup != 0 && SA_ask_group_name(wantedGroup, groupName) != 0) continue;
            const bool subGroups = profile->isAllowSubGroups();
            if (wantedRole != 0) {
                if (wantedRole != role) continue;
                if (wantedGroup != 0 && groupName[0] != '\0') {
                    // The role in the profile's group is the exact match: it wins at once.
                    if (group_is_ok(group, groupName, subGroups)) {
                        *index = i;
                        return 0;
                    }
                } else if (*index == -1) {
                    *index = i;
                }
            } else if (wantedGroup != 0 && groupName[0] != '\0' && *index == -1 &&
                       (group == wantedGroup || group_is_ok(group, groupName, subGroups))) {
                *index = i;
            }
        }
        return 0;
    });
}

int EPM_ask_signoff_current_task(tag_t signoff, tag_t* task) {
    if (task == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    return epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        Signoff* target = nullptr;
        if (!epm_itk::load_as(signoff, target).ok()) return failed();
        EPMTask* holder = target->task();
        if (holder == nullptr) return failed();
        EPMTask* review = holder->parentTask();
        if (review == nullptr) return 0;
        int n = 0;
        tag_t* steps = nullptr;
        if (const int code = EPM_ask_sub_tasks(review->tag(), &n, &steps)) return failed(code);
        const epm_itk::SmFree release(steps);
        // The last started step in sub-task order is the one running now.
        int result = 0;
        for (int i = 0; i < n; ++i) {
            int state = 0;
            result = EPM_ask_state(steps[i], &state);
            if (result != 0) break;
            if (state == EPM_started) *task = steps[i];
        }
        return result;
    });
}

int CR_delegate_signoff(tag_t signoff, tag_t assignee, bool record) {
    CallJournal journal("CR_delegate_signoff", [&] {
        JOURNAL_tag_in(signoff);
        JOURNAL_tag_in(assignee);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        Signoff* target = nullptr;
        if (!epm_itk::load_as(signoff, target).ok()) return failed();
        Assignee to;
        if (const int code = find_assignee(assignee, failed, to)) return code;
        const status_t delegated = to.member != nullptr ? target->delegate(to.member) : target->delegate(to.pool);
        if (!delegated.ok()) return failed();
#if !WF_RELEASE9
        if (target->activeSurrogate() != nullptr && !target->releaseSurrogate().ok()) return failed();
#endif
        EPMTask* holder = target->task();
        if (holder != nullptr) {
            // The one told is who holds the signoff now: an out-of-office delegate may
            // have taken the place of the assignee given.
            const tag_t now = target->signoffMemberTag();
            Assignee told = to;
            if (now != assignee) {
                if (const int code = find_assignee(now, failed, told)) return code;
            }
            tag_t noticed = 0;
            if (told.member != nullptr) {
                User* user = told.member->user();
                if (user == nullptr) return failed();
                noticed = user->tag();
            } else {
                noticed = told.pool->tag();
            }
            if (const int code = EPM_delegate_notification(holder->tag(), noticed, true)) return failed(code);
        }
        if (record) {
            // PLACEHOLDER(epm_signoff_itk): recording the delegation on the review's
            // "select-signoff-team" step (the assign-approver action with its comment)
            // comes with the review flows.
            return EPM__method_not_built("CR_delegate_signoff (recorded delegation)");
        }
        return 0;
    });
    return journal.end(result);
}

int EPM_ask_unassigned_profiles(tag_t /*job*/, tag_t /*task*/, int* count, tag_t** profiles) {
    // PLACEHOLDER(epm_signoff_itk): fails until the valid signoffs of a task can be
    // compared with its profiles.
    if (count != nullptr) *count = 0;
    if (profiles != nullptr) *profiles = nullptr;
    return EPM__method_not_built("EPM_ask_unassigned_profiles");
}

int EPM_delegate_notification(tag_t /*task*/, tag_t /*assignee*/, bool /*signoffFlag*/) {
    // PLACEHOLDER(epm_signoff_itk): passes, telling nobody, until the notification
    // handlers can be run for a new assignee; a delegation must get through.
    return 0;
}

// ---- tasks ----

int EPM_ask_state(tag_t task, int* state) {
    CallJournal journal("EPM_ask_state", [&] { JOURNAL_tag_in(task); });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        if (state == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        EPMTask* asked = nullptr;
        if (!epm_itk::load_as(task, asked).ok()) return failed();
        EPM_state_e value = EPM_unassigned;
        if (!asked->state(&value).ok()) return failed();
        *state = value;
        return 0;
    });
    return journal.end(result, [&] { JOURNAL_integer_out("state", state != nullptr ? *state : 0); });
}

int EPM_ask_sub_tasks(tag_t task, int* count, tag_t** tasks) {
    CallJournal journal("EPM_ask_sub_tasks", [&] { JOURNAL_tag_in(task); });
    epm_itk::clear(count);
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        if (count == nullptr || tasks == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        EPMTask* parent = nullptr;
        if (!epm_itk::load_as(task, parent).ok()) return failed();
        Collection* children = parent->subTasks();
        if (children == nullptr) return ERROR_store_ask_last_ifail();
        std::vector<tag_t> tags;
        for (int i = 0; i < children->size(); ++i) tags.push_back(static_cast<EPMTask*>(children->at(i))->tag());
        const int n = static_cast<int>(tags.size());
        if (const int code = epm_itk::give_array(n, tags.data(), tasks)) return code;
        *count = n;
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_integer_out("count", count != nullptr ? *count : 0);
        JOURNAL_tag_array_out("tasks", count != nullptr ? *count : 0, tasks != nullptr ? *tasks : nullptr);
    });
}
