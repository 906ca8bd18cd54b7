#pragma once
// ResourcePool: a set of people the engine does not enumerate when it assigns work:
// anybody of a group, anybody who holds a role, or anybody who holds a role in a group.
// Tasks and signoffs can be given to a pool instead of a user. A pool is identified by
// its (group, role) pair alone and comes into existence the first time an operation asks
// for that pair (ResourcePool::get); there is at most one pool per pair.
//
// A pool owns a main task inbox of its own, to which users subscribe through their user
// inboxes; its display name is "grp/role" and its profile text "grp::role".

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/taglist.h"

class Group;
class ReviewTeamDefinition;
class Role;
class TaskInbox;

// The kind of a pool. Plain integers in the interfaces.
typedef enum resourcepool_type_e {
    RESOURCEPOOL_group = 0,            // the group is set, the role is not
    RESOURCEPOOL_role = 1,             // the role is set, the group is not
    RESOURCEPOOL_group_and_role = 2,   // both are set
    RESOURCEPOOL_type_unknown = 9999   // neither is set (an error)
} resourcepool_type_e;

class ResourcePool : public EPMPersistentClass<ResourcePool, POMSystemClass> {
    using Pattern = EPMPersistentClass<ResourcePool, POMSystemClass>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "ResourcePool";
    static constexpr const char* kSourceUnit = "resourcepool";
    // Save, refresh and destroy are the persistent object's own.
    static constexpr bool kInheritsLifecycle = true;

    // Registers the factory and restores the stored definition; 0 once done, 26003 when
    // "ResourcePool" is not declared.
    using Pattern::initializeClass;

    ~ResourcePool() override;
    ResourcePool(const ResourcePool&) = delete;
    ResourcePool& operator=(const ResourcePool&) = delete;

    // The pool of (group, role), found or, when there is none, created, saved and
    // unlocked, under the bypass privilege. A group or role of 0 means none. The
    // sub-group flag takes no part in a pool's identity. NOT_OK with `pool` null on
    // failure (33072 for neither a group nor a role). Journalled.
    [[nodiscard]] static status_t get(tag_t group, tag_t role, bool allowSubGroups, ResourcePool*& pool);
    // The same by names: null, empty or "*" stands for any. A group name several groups
    // share means the one whose full name it is, else the first. A name that finds
    // nothing, or neither name: OK with no pool.
    [[nodiscard]] static status_t get(const char* groupName, const char* roleName, bool allowSubGroups,
                                      ResourcePool*& pool);
    // The same for a legacy review team: only the empty text stands for any, and a shared
    // group name means the first group of that name. A null team: OK with no pool.
    [[nodiscard]] static status_t get(ReviewTeamDefinition* definition, ResourcePool*& pool);
    // Looks up only: `pool` is null (and the result OK) when there is none. Journalled.
    [[nodiscard]] static status_t find(tag_t group, tag_t role, bool allowSubGroups, ResourcePool*& pool);
    // A new pool, not yet saved; 33075 (with `pool` the existing one) when the pair has a
    // pool. Journalled.
    [[nodiscard]] static status_t createInstance(tag_t group, tag_t role, bool allowSubGroups, ResourcePool*& pool);
    // Sets the attributes of a new pool; 33072 for neither a group nor a role.
    [[nodiscard]] status_t initialize(tag_t group, tag_t role, bool allowSubGroups);

    // The kind, cached; 9999 (33072 stored) for a pool with neither.
    resourcepool_type_e resourcePoolType();
    // The stored tags; 0 when not set.
    tag_t groupTag() const;
    tag_t roleTag() const;
    // The loaded group or role; null and OK when the pool has none.
    [[nodiscard]] status_t group(Group*& group) const;
    [[nodiscard]] status_t role(Role*& role) const;
    // The name of the group or role; null when the pool has none or it cannot be loaded.
    // Valid until the next call on the group or role.
    const char* groupName() const;
    const char* roleName() const;
    // "grp/role", "*" for a part the pool does not name.
    [[nodiscard]] status_t getName(String& name) const;
    // "grp::role", "grp::" or "role": a new SM text the caller frees; null when the group
    // or role cannot be loaded.
    char* profile();
    // Whether a (group, role) pair satisfies the pool: every part the pool names matches;
    // a pool that names neither takes anybody.
    bool isAMember(tag_t group, tag_t role) const;
    // Whether a user has a membership that satisfies the pool. Any failure answers false;
    // nothing is left on the error stack, errors stored before stay.
    bool isAMember(tag_t user) const;
    // The users whose inboxes subscribe to the pool's task inbox, in the store's order,
    // repeats kept. A failing enquiry raises the suite's error.
    [[nodiscard]] status_t askSubscribers(TagList& users) const;
    // The same as a new SM array (null and 0 for none), the caller's.
    [[nodiscard]] status_t askSubscribers(int* count, tag_t** users) const;
    // The pool's main task inbox, found (and remembered) or, when the pool has none,
    // made with its sub-folders when asked for, saved and released. NOT_OK with `inbox`
    // null on failure.
    [[nodiscard]] status_t taskInbox(TaskInbox*& inbox, bool createSubFolders);
    // The same; null on any failure.
    TaskInbox* taskInbox(bool createSubFolders);
    // The stored sub-group flag (false for every pool made since it fell out of use).
    bool OLD_allowSubGroups() const;

protected:
    ResourcePool() { (void)bindPomDefinition(); }

private:
    POMTag group_;
    POMLogical allow_sub_groups_;
    POMString resourcepool_name_{68};
    POMTag role_;

    // The kind once worked out from the group and the role; dropped whenever the object
    // layer gives them other values.
    void forgetDerived() { cachedType = RESOURCEPOOL_type_unknown; }
    int cachedType = RESOURCEPOOL_type_unknown;
    // The main inbox once found; forgotten when a rollback takes back the finding.
    EPMTransientTag cachedInbox;
    // The room of a profile text, its end included: a longer text is cut.
    static constexpr int kProfileSize = 96;

    static constexpr EPMAttributeBinding<ResourcePool> kAttributes[] = {
        {"group", &EPM_holder<&ResourcePool::group_>},
        {"allow_sub_groups", &EPM_holder<&ResourcePool::allow_sub_groups_>},
        {"resourcepool_name", &EPM_holder<&ResourcePool::resourcepool_name_>},
        {"role", &EPM_holder<&ResourcePool::role_>},
    };
};

#ifdef __cplusplus
extern "C" {
#endif

// The kind, tags and names of a pool: role and group tags for every kind, the names the
// kind carries as new SM texts (the caller frees them; a name the kind does not carry
// stays null). 0, 33072 for a pool with neither, or the last stored code.
int ResourcePool_ask_role_group(tag_t pool, int* type, tag_t* role, tag_t* group, char** roleName,
                                char** groupName);

#ifdef __cplusplus
}
#endif
