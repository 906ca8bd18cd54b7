// Exported functions over resource pools: finding or making the pool of a group and a
// role, what it stands for, and the user's subscriptions to pools, which lock, save and
// release the user's inbox. The members and subscribers of a pool are in
// epm_participant_itk.

#include "epm/include/epm_participant_itk.h"

#include "epm/code/epm_itk_user_inbox.h"
#include "epm/code/epm_itk_frame.hxx"
#include "epm/include/resourcepool.h"
#include "epm/include/userinbox.h"
#include "platform/libobjstore/journal.h"

using epm_itk::CallJournal;
using epm_itk::Failure;

int EPM_get_resource_pool(tag_t group, tag_t role, EPM_logical_t allow_sub_groups, tag_t* pool) {
    CallJournal journal("EPM_get_resource_pool", [&] {
        JOURNAL_tag_in(group);
        JOURNAL_tag_in(role);
        JOURNAL_logical_in(allow_sub_groups != 0);
    });
    // A pool made here exists only once the call's commit went through: the caller's
    // output is written after it, and a failure at the commit leaves it as it was.
    tag_t found = 0;
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        if (pool == nullptr || ResourcePool::initializeClass() != 0) return failed();
        ResourcePool* got = nullptr;
        if (!ResourcePool::get(group, role, allow_sub_groups != 0, got).ok() || got == nullptr) return failed();
        found = got->tag();
        return 0;
    });
    if (result == 0) *pool = found;
    return journal.end(result, [&] { JOURNAL_tag_out("resourcePool", pool != nullptr ? *pool : tag_t{0}); });
}

int EPM_ask_resource_pool_group_role(tag_t pool, tag_t* group, tag_t* role, EPM_logical_t* allow_sub_groups) {
    CallJournal journal("EPM_ask_resource_pool_group_role", [&] { JOURNAL_tag_in(pool); });
    epm_itk::clear(group, role, allow_sub_groups);
    const int result = epm_itk::run_query(__FILE__, __LINE__, [&](const Failure& failed) {
        if (group == nullptr || role == nullptr || allow_sub_groups == nullptr) return epm_itk::internal_failure();
        if (ResourcePool::initializeClass() != 0) return failed();
        ResourcePool* loaded = nullptr;
        if (!epm_itk::load_as(pool, loaded).ok()) return failed();
        *group = loaded->groupTag();
        *role = loaded->roleTag();
        *allow_sub_groups = loaded->OLD_allowSubGroups();
        return 0;
    });
    return journal.end(result, [&] {
        JOURNAL_tag_out("group", group != nullptr ? *group : tag_t{0});
        JOURNAL_tag_out("role", role != nullptr ? *role : tag_t{0});
        JOURNAL_logical_out("allowSubGroup", allow_sub_groups != nullptr && *allow_sub_groups != 0);
    });
}

namespace {

// The subscription changers: the user's inbox, changed under this call's lock unless the
// caller holds it; saved and released when the change succeeded, released without the
// change when it failed. An inbox the caller holds is changed for the caller to save.
template <class Change>
int change_subscriptions(const char* routine, tag_t user, int count, const tag_t* pools, Change&& change) {
    CallJournal journal(routine, [&] {
        JOURNAL_tag_in(user);
        JOURNAL_integer_in(count);
        JOURNAL_tag_array_in(pools != nullptr && count > 0 ? count : 0, pools);
    });
    const int result = epm_itk::run(__FILE__, __LINE__, [&](const Failure& failed) {
        UserInbox* inbox = nullptr;
        if (const int code = epm_itk::user_inbox(user, failed, inbox)) return code;
        return epm_itk::change_or_return(*inbox, failed, [&] { return change(*inbox); });
    });
    return journal.end(result);
}

}  // namespace

int EPM_add_subscribed_resource_pools(tag_t user, int count, tag_t* pools) {
    return change_subscriptions("EPM_add_subscribed_resource_pools", user, count, pools,
                                [&](UserInbox& inbox) { return inbox.addSubscribedResourcePools(count, pools); });
}

int EPM_remove_subscribed_resource_pools(tag_t user, int count, tag_t* pools) {
    return change_subscriptions("EPM_remove_subscribed_resource_pools", user, count, pools,
                                [&](UserInbox& inbox) { return inbox.removeSubscribedResourcePools(count, pools); });
}
