// Resource pools: the class, the find-or-create rule that is the only way a pool comes
// into existence (by tags, by names, for a legacy review team), the pool's group, role,
// names and profile text, the membership tests, the pool's task inbox and the users who
// subscribe to it.

#include "epm/include/resourcepool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_method_journal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/old_reviewteamdefinition.h"
#include "epm/include/taskinbox.h"
#include "epm/include/userinbox.h"
#include "platform/codes.h"
#include "platform/libadmin/group.h"
#include "platform/libadmin/pom_lookups.h"
#include "platform/libadmin/user.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/undo.h"
#include "platform/libsysbase/syslog.h"

namespace {

// Written into resourcepool_name_ of each pool that initialize fills. The name shown to users does
// not come from there: getName puts it together from the group and the role.
constexpr const char* kObsoleteName = "__OBSOLETE__";

// The class and attribute ids of the lookup, found at the first use. Each goes through
// the undo buffer before it is set, so that rolling back past that moment finds them
// again.
struct PoolIds {
    // A class id of 0 means that nothing has been looked up yet. pool_ids tests this field alone,
    // which works because the three ids are set together.
    int cls = 0;
    int group = 0;
    int role = 0;
};
PoolIds ids;

// 0, or the persistence layer's code (stored).
int pool_ids() {
    if (ids.cls != 0) return 0;
    // The ids are collected in a local first, so a lookup that fails halfway leaves the shared
    // ones at 0 and the next call starts afresh.
    PoolIds found;
    if (const int code = POM_class_id_of_class(ResourcePool::kClassName, &found.cls)) return code;
    if (const int code = POM_attr_id_of_attr("group", ResourcePool::kClassName, &found.group)) return code;
    if (const int code = POM_attr_id_of_attr("role", ResourcePool::kClassName, &found.role)) return code;
    // The old bytes must be saved before the assignment; saved afterwards, a rollback would bring
    // back the new ids instead of the zeros.
    UNDO_save_bytes(&ids, sizeof ids);
    ids = found;
    return 0;
}

// Enquiry handles of one lookup, deleted on every way out.
class PoolEnquiries {
public:
    PoolEnquiries() = default;
    // Copying is ruled out because two holders of the same handles would each delete them.
    PoolEnquiries(const PoolEnquiries&) = delete;
    PoolEnquiries& operator=(const PoolEnquiries&) = delete;
    ~PoolEnquiries() { drop(); }
    // Keeps the handle made by a create call that answered `code`; passes the code on.
    int keep(int code, int handle) {
        // A handle counts only if its create call succeeded, so drop never sees one that was not
        // made. There is room for three; a lookup that keeps more in one holder needs a larger
        // array.
        if (code == 0) handles_[count_++] = handle;
        return code;
    }
    // Deletes the handles kept so far; a failed delete stores a code that would bury the
    // lookup's own answer, so it is dropped again.
    void drop() {
        if (count_ > 0) (void)EPM__quietly([&] { return POM_delete_enquiries(count_, handles_); });
        // Resetting the count lets drop run more than once: find calls it early, and the
        // destructor then has nothing left to delete.
        count_ = 0;
    }

private:
    int handles_[3] = {};
    int count_ = 0;
};

// The kind follows from which of the two tags is set: a group with role 0 gives
// RESOURCEPOOL_group, both give RESOURCEPOOL_group_and_role. Two zeros give
// RESOURCEPOOL_type_unknown, which initialize and resourcePoolType report as an invalid argument.
resourcepool_type_e kind_of(tag_t group, tag_t role) {
    if (group != 0 && role != 0) return RESOURCEPOOL_group_and_role;
    if (group != 0) return RESOURCEPOOL_group;
    if (role != 0) return RESOURCEPOOL_role;
    return RESOURCEPOOL_type_unknown;
}

}  // namespace

// ---- find or create ----

status_t ResourcePool::get(tag_t group, tag_t role, bool allowSubGroups, ResourcePool*& pool) {
    // The search comes first, and a pool is created and saved only when the search succeeds
    // without finding one. A caller ends up with OK and a pool, or with NOT_OK and null. The
    // privilege spans both steps, as the search and the save belong to one operation.
    EPMMethodJournal journal(kClassName, "get");
    journal->in(group);
    journal->in(role);
    journal->call();
    pool = nullptr;
    status_t result = initializeClass() == 0 ? status_t::OK : status_t::NOT_OK;
    if (result.ok()) {
        EPMBypassPrivilege privilege;
        if (privilege.grantCode() != 0) {
            result = status_t::NOT_OK;
        } else {
            EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
            result = capture.run([&] {
                status_t step = find(group, role, allowSubGroups, pool);
                // Leaves in two cases: the search failed, or the pool is already there. Only OK
                // together with a null pool goes on to create one.
                if (!step.ok() || pool != nullptr) return step;
                step = createInstance(group, role, allowSubGroups, pool);
                // createInstance searches once more and, if a pool has turned up, hands that one
                // back together with NOT_OK. The isNew test below matters for this case: a pool
                // that was already stored must not be discarded, only one made here.
                if (step.ok()) step = pool->save();
                if (step.ok()) {
                    (void)pool->unlock();
                } else if (pool != nullptr && pool->isNew()) {
                    // A pool that could not be saved must not stay behind half made.
                    EPM__discard_new_object(pool);
                }
                return step;
            });
            // Giving the privilege back can fail even after a good lookup. The whole call then
            // counts as failed, and the pool is set to null below.
            if (privilege.release() != 0) result = status_t::NOT_OK;
        }
    }
    if (!result.ok()) pool = nullptr;
    journal->out("ResourcePool", pool != nullptr ? pool->tag() : tag_t{0});
    return journal.finish(result);
}

namespace {

// A name that picks a group or a role; the others stand for any.
bool names_one(const char* name, bool starIsAny) {
    // With starIsAny, null, "" and "*" all stand for any and give false, while "Design" gives
    // true. Without it "*" is a name like the others and is looked up.
    return name != nullptr && *name != '\0' && !(starIsAny && std::strcmp(name, "*") == 0);
}

// The group of a name that several groups share (SA_find_group gave 515218): with
// `byFullName`, the one whose full name it is, else the first of them. Its 515218 is
// answered by this choice and goes.
status_t first_of_shared_name(const char* name, bool byFullName, tag_t* group) {
    *group = 0;
    // The error is removed only while it is still the last one stored, so a different error on top
    // of the stack is left alone.
    if (ERROR_store_ask_last_ifail() == platform::codes::kGroupNameNotUnique)
        ERROR_store_forget_last_error(platform::codes::kGroupNameNotUnique);
    int n = 0;
    tag_t* groups = nullptr;
    if (!POMGroup::findAll(name, &n, &groups, 0).ok()) return status_t::NOT_OK;
    // The first group is the answer unless the loop finds a better one. With no group at all the
    // tag stays 0 and the result is still OK.
    if (n > 0) *group = groups[0];
    // Runs only for byFullName and ends at the first exact match. If two groups share the name
    // "Test" and the second has that as its full name, the second replaces the first chosen above.
    for (int i = 0; byFullName && i < n; ++i) {
        char* full = nullptr;
        const bool same =
            SA_ask_group_full_name(groups[i], &full) == 0 && full != nullptr && std::strcmp(full, name) == 0;
        // Each round gets a text of its own, so it is freed inside the loop, whether it matched or
        // not.
        SM_free(full);
        if (same) {
            *group = groups[i];
            break;
        }
    }
    SM_free(groups);
    return status_t::OK;
}

// The pool of the resolved tags: OK with a pool, or NOT_OK.
status_t get_resolved(tag_t group, tag_t role, bool allowSubGroups, ResourcePool*& pool) {
    // Tightens the answer for the callers by name: once the tags are resolved, OK without a pool
    // is no longer a valid outcome and becomes NOT_OK.
    if (!ResourcePool::get(group, role, allowSubGroups, pool).ok() || pool == nullptr) return status_t::NOT_OK;
    return status_t::OK;
}

}  // namespace

// Turns the names into tags and leaves the rest to get by tags. OK with a null pool means that a
// name matched nothing or that neither name picks anything; it is not a failure, so callers must
// test the pool as well as the result.
status_t ResourcePool::get(const char* groupName, const char* roleName, bool allowSubGroups, ResourcePool*& pool) {
    pool = nullptr;
    tag_t group = 0;
    tag_t role = 0;
    // A name that stands for any leaves the tag at 0, which later matches pools that have no
    // group. The same goes for the role below.
    if (names_one(groupName, true)) {
        const int code = SA_find_group(groupName, &group);
        // An ambiguous name is not treated as an error: the choice among the groups is made by
        // full name, falling back on the first.
        if (code == platform::codes::kGroupNameNotUnique) {
            if (!first_of_shared_name(groupName, true, &group).ok()) return status_t::NOT_OK;
        } else if (code != 0) {
            return status_t::NOT_OK;
        } else if (group == 0) {
            // Not a group's own name: perhaps a name in the hierarchy.
            int n = 0;
            tag_t* groups = nullptr;
            if (POM_find_h_groups(groupName, 0, &n, &groups) != 0 || n == 0) {
                SM_free(groups);
                return status_t::OK;
            }
            // The first group of the hierarchy search is taken, and its tag is copied before the
            // array is freed.
            group = groups[0];
            SM_free(groups);
        }
    }
    if (names_one(roleName, true)) {
        if (SA_find_role(roleName, &role) != 0) return status_t::NOT_OK;
        // An unknown role ends the call even if the group was found; going on with role 0 would
        // give the group's own pool, which is not what was asked for.
        if (role == 0) return status_t::OK;
    }
    // With neither a group nor a role there is no pool to make. Passing two zeros on would end in
    // the invalid argument error of initialize, whereas here the answer is OK and null.
    if (group == 0 && role == 0) return status_t::OK;
    return get_resolved(group, role, allowSubGroups, pool);
}

// Works like the lookup by names, with three differences: "*" is looked up as a name, a name
// shared by several groups takes the first of them without comparing full names, and a group that
// is not found is not searched for in the hierarchy.
status_t ResourcePool::get(ReviewTeamDefinition* definition, ResourcePool*& pool) {
    pool = nullptr;
    if (definition == nullptr) return status_t::OK;
    const bool allowSubGroups = definition->allowSubGroups();
    const char* groupName = definition->group();
    const char* roleName = definition->role();
    tag_t group = 0;
    tag_t role = 0;
    if (names_one(groupName, false)) {
        const int code = SA_find_group(groupName, &group);
        if (code == platform::codes::kGroupNameNotUnique) {
            if (!first_of_shared_name(groupName, false, &group).ok()) return status_t::NOT_OK;
        } else if (code != 0) {
            return status_t::NOT_OK;
        } else if (group == 0) {
            // As above, an unknown name gives OK without a pool and does not widen the search to
            // any group.
            return status_t::OK;
        }
    }
    if (names_one(roleName, false)) {
        if (SA_find_role(roleName, &role) != 0) return status_t::NOT_OK;
        if (role == 0) return status_t::OK;
    }
    if (group == 0 && role == 0) return status_t::OK;
    return get_resolved(group, role, allowSubGroups, pool);
}

// Searches for the pool with exactly this pair of tags. Nothing found is a success with a null
// pool. The sub-group flag plays no part, in line with initialize, which stores each pool without
// it.
status_t ResourcePool::find(tag_t group, tag_t role, bool /*allowSubGroups*/, ResourcePool*& pool) {
    EPMMethodJournal journal(kClassName, "find");
    journal->in(group);
    journal->in(role);
    journal->call();
    pool = nullptr;
    int code = initializeClass();
    // The class has to be initialised before its ids are asked for. From here on each step runs
    // only while code is 0, so the first failure skips the rest and remains the answer.
    if (code == 0) code = pool_ids();
    // A group or role of 0 matches a pool that has none: a group-only pool has no role.
    PoolEnquiries parts;
    int byGroup = 0;
    int byRole = 0;
    int both = 0;
    if (code == 0)
        code = parts.keep(POM_create_enquiry_on_tag(ids.cls, ids.group, POM_is_equal_to, &group, &byGroup), byGroup);
    if (code == 0)
        code = parts.keep(POM_create_enquiry_on_tag(ids.cls, ids.role, POM_is_equal_to, &role, &byRole), byRole);
    // A holder of its own, since this enquiry must outlive the two parts: they are dropped right
    // after the combination, while this one is still executed below and goes when the method ends.
    PoolEnquiries combined;
    if (code == 0) code = combined.keep(POM_combine_enquiries(byGroup, POM_enquiry_both, byRole, &both), both);
    parts.drop();
    if (code == 0) {
        EPMBypassPrivilege privilege;
        if (privilege.grantCode() != 0) {
            // The failure is already on the error stack; the code is read back from there because
            // the method works with a code and not with a status_t.
            code = ERROR_store_ask_last_ifail();
        } else {
            EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
            const status_t found = capture.run([&] {
                int n = 0;
                tag_t* tags = nullptr;
                if (POM_execute_enquiry(both, &n, &tags) != 0) return status_t::NOT_OK;
                status_t loaded = status_t::OK;
                if (n > 0) {
                    POMObject* object = nullptr;
                    // Only the first hit is loaded. get and createInstance search before they
                    // create, so one hit per pair is what they expect.
                    loaded = Tag(tags[0]).object(&object);
                    pool = dynamic_cast<ResourcePool*>(object);
                    if (loaded.ok() && pool == nullptr) {
                        // Made by another factory: the class was used before it was set up.
                        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
                        loaded = status_t::NOT_OK;
                    }
                }
                SM_free(tags);
                return loaded;
            });
            if (!found.ok()) code = ERROR_store_ask_last_ifail();
            // A failed release becomes the code only if nothing failed before it; the earlier
            // cause is the more useful one to report.
            if (privilege.release() != 0 && code == 0) code = ERROR_store_ask_last_ifail();
        }
    }
    // A pool may already have been loaded when a later step failed, such as the release of the
    // privilege. It is not handed out together with NOT_OK.
    if (code != 0) pool = nullptr;
    journal->out("ResourcePool", pool != nullptr ? pool->tag() : tag_t{0});
    return journal.finish(code == 0 ? status_t::OK : status_t::NOT_OK);
}

// Creates a pool in memory and does not save it; get does that. A pair that already has a pool is
// an error, yet that pool is still handed back, so a non-null pool does not prove success here.
status_t ResourcePool::createInstance(tag_t group, tag_t role, bool allowSubGroups, ResourcePool*& pool) {
    EPMMethodJournal journal(kClassName, "createInstance");
    journal->in(group);
    journal->in(role);
    journal->call();
    pool = nullptr;
    ResourcePool* existing = nullptr;
    status_t result = find(group, role, allowSubGroups, existing);
    if (result.ok() && existing != nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_resource_pool_exists);
        pool = existing;
        result = status_t::NOT_OK;
    } else if (result.ok()) {
        // createWith makes the object and runs initialize on it, whose result decides whether the
        // creation counts.
        result = createWith(&pool, [&](ResourcePool& made) { return made.initialize(group, role, allowSubGroups); });
    }
    journal->out("newResourcePool", pool != nullptr ? pool->tag() : tag_t{0});
    return journal.finish(result);
}

status_t ResourcePool::initialize(tag_t group, tag_t role, bool /*allowSubGroups*/) {
    // Reset first and set again only at the very end, so a failure on the way never leaves a kind
    // that the stored values do not bear out.
    cachedType = RESOURCEPOOL_type_unknown;
    // No group is stored as null and not as a tag of 0. The role is treated the same way in the
    // next line.
    if (!(group != 0 ? group_.assign(group) : group_.setNull()).ok()) return status_t::NOT_OK;
    if (!(role != 0 ? role_.assign(role) : role_.setNull()).ok()) return status_t::NOT_OK;
    // The flag is obsolete: every pool is stored without sub-groups, whatever was asked.
    if (!allow_sub_groups_.assign(false).ok()) return status_t::NOT_OK;
    if (!resourcepool_name_.assign(kObsoleteName).ok()) return status_t::NOT_OK;
    // The group and the role must exist.
    char name[SA_name_size_c + 1] = {};
    // The name itself is not used: asking for it is the test that the tag stands for a real group
    // or role. That is why both calls may share one buffer.
    if (group != 0 && SA_ask_group_name(group, name) != 0) return status_t::NOT_OK;
    if (role != 0 && SA_ask_role_name(role, name) != 0) return status_t::NOT_OK;
    const resourcepool_type_e kind = kind_of(group, role);
    if (kind == RESOURCEPOOL_type_unknown) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        return status_t::NOT_OK;
    }
    cachedType = kind;
    return status_t::OK;
}

// ---- group, role and members ----

resourcepool_type_e ResourcePool::resourcePoolType() {
    // A kind that is already known is answered at once. A negative value counts as not known, just
    // as the unknown kind does, and leads to working it out from the tags.
    if (cachedType >= 0 && cachedType != RESOURCEPOOL_type_unknown) return static_cast<resourcepool_type_e>(cachedType);
    const resourcepool_type_e kind = kind_of(groupTag(), roleTag());
    if (kind == RESOURCEPOOL_type_unknown) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        return kind;
    }
    // Only a valid kind is kept. After a failure the next call looks at the tags again and stores
    // the error again.
    cachedType = kind;
    return kind;
}

tag_t ResourcePool::groupTag() const {
    tag_t group = 0;
    // A value that is null or cannot be read comes out as 0, so callers cannot tell a missing
    // group from a failed read.
    return group_.getValue(&group).ok() ? group : 0;
}

tag_t ResourcePool::roleTag() const {
    tag_t role = 0;
    return role_.getValue(&role).ok() ? role : 0;
}

// Three outcomes: OK with the object, OK with null when the pool has no group, and NOT_OK when the
// object does not load or is not a Group. A caller must therefore test the pointer even after OK.
// role works the same way.
status_t ResourcePool::group(Group*& group) const {
    group = nullptr;
    const tag_t tag = groupTag();
    if (tag == 0) return status_t::OK;
    POMObject* object = nullptr;
    if (!Tag(tag).object(Group::pomClassName(), &object).ok()) return status_t::NOT_OK;
    group = dynamic_cast<Group*>(object);
    if (group != nullptr) return status_t::OK;
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return status_t::NOT_OK;
}

status_t ResourcePool::role(Role*& role) const {
    role = nullptr;
    const tag_t tag = roleTag();
    if (tag == 0) return status_t::OK;
    POMObject* object = nullptr;
    if (!Tag(tag).object(Role::pomClassName(), &object).ok()) return status_t::NOT_OK;
    role = dynamic_cast<Role*>(object);
    if (role != nullptr) return status_t::OK;
    (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    return status_t::NOT_OK;
}

ResourcePool::~ResourcePool() = default;

const char* ResourcePool::groupName() const {
    Group* loaded = nullptr;
    // Null stands both for a pool without a group and for one whose group did not load; a caller
    // that has to tell them apart should use group instead.
    if (!group(loaded).ok() || loaded == nullptr) return nullptr;
    return loaded->name();
}

const char* ResourcePool::roleName() const {
    Role* loaded = nullptr;
    if (!role(loaded).ok() || loaded == nullptr) return nullptr;
    return loaded->name();
}

status_t ResourcePool::getName(String& name) const {
    (void)name.assign("");
    Group* loadedGroup = nullptr;
    Role* loadedRole = nullptr;
    if (!group(loadedGroup).ok()) return status_t::NOT_OK;
    if (!role(loadedRole).ok()) return status_t::NOT_OK;
    const std::string text = std::string(loadedGroup != nullptr ? loadedGroup->name() : "*") + "/" +
                             (loadedRole != nullptr ? loadedRole->name() : "*");
    return name.assign(text.c_str());
}

// Returns a new persistent text that the caller frees, or null when the group or the role cannot
// be loaded.
char* ResourcePool::profile() {
    // Made from the names at each call, not kept: the group or the role may be renamed by
    // another process, and nothing of the pool's own values would tell.
    Group* loadedGroup = nullptr;
    Role* loadedRole = nullptr;
    if (!group(loadedGroup).ok() || !role(loadedRole).ok()) return nullptr;
    std::string text;
    // The separator goes with the group, so the group "Design" alone gives "Design::", with the
    // role "Checker" it gives "Design::Checker", and the role alone gives "Checker".
    if (loadedGroup != nullptr) text = std::string(loadedGroup->name()) + "::";
    if (loadedRole != nullptr) text += loadedRole->name();
    // Names may be longer than the text has room for: it is cut, never overrun.
    text.resize(std::min(text.size(), static_cast<std::size_t>(kProfileSize - 1)));
    return SM_string_copy_persistent(text.c_str());
}

bool ResourcePool::isAMember(tag_t user) const {
    // The answer is all a caller learns: what went wrong on the way is cleared, under a
    // mark of its own so that what the caller stored before stays.
    const EPMDroppedErrors question;
    bool member = false;
    POMObject* object = nullptr;
    if (Tag(user).object(&object).ok()) {
        if (auto* loaded = dynamic_cast<User*>(object)) {
            int n = 0;
            tag_t* members = nullptr;
            // A pool without a role passes null for the role name, and one without a group passes
            // null for the group name. One matching membership is enough. The array is freed on
            // both outcomes.
            if (SA_find_groupmember_by_rolename(roleName(), groupName(), loaded->id(), &n, &members) == 0)
                member = n > 0;
            SM_free(members);
        }
    }
    return member;
}

bool ResourcePool::OLD_allowSubGroups() const {
    bool allowed = false;
    return allow_sub_groups_.getValue(&allowed).ok() && allowed;
}

// Compares tags alone and loads nothing. A part that the pool lacks accepts any value: a pool with
// group 7 and no role takes (7, 3) and (7, 9) but not (8, 3). Groups must be equal, so a sub-group
// of the pool's group does not match.
bool ResourcePool::isAMember(tag_t group, tag_t role) const {
    const tag_t mine = groupTag();
    const tag_t myRole = roleTag();
    return (mine == 0 || mine == group) && (myRole == 0 || myRole == role);
}

// ---- exported ----

namespace {

// A null name is handed out as an empty text, so on success the caller always has a text to free.
// Null in the output then means only that the copy failed.
int copy_name(const char* name, char** out) {
    *out = SM_string_copy_persistent(name != nullptr ? name : "");
    return *out != nullptr ? 0 : ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
}

int ask_role_group(tag_t tag, int* type, tag_t* roleOut, tag_t* groupOut, char** roleName, char** groupName) {
    if (ResourcePool::initializeClass() != 0) return EPM__failure_code(EPM__error_depth());
    // The depth of the error stack is noted before the object is loaded, so that EPM__failure_code
    // can tell what was stored from here on from what was there before.
    const int depth = EPM__error_depth();
    POMObject* object = nullptr;
    if (!Tag(tag).object(ResourcePool::kClassName, &object).ok()) return EPM__failure_code(depth);
    auto* pool = dynamic_cast<ResourcePool*>(object);
    if (pool == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    *groupOut = pool->groupTag();
    *roleOut = pool->roleTag();
    *type = pool->resourcePoolType();
    Group* group = nullptr;
    Role* role = nullptr;
    // Only the names that belong to the kind are filled; the others stay null as the exported
    // function set them. For a pool with both, a failure of the second copy leaves the first name
    // allocated, and the exported function frees it.
    switch (*type) {
        case RESOURCEPOOL_group:
            if (!pool->group(group).ok()) return EPM__failure_code(depth);
            return copy_name(group->name(), groupName);
        case RESOURCEPOOL_role:
            if (!pool->role(role).ok()) return EPM__failure_code(depth);
            return copy_name(role->name(), roleName);
        case RESOURCEPOOL_group_and_role:
            if (!pool->group(group).ok() || !pool->role(role).ok()) return EPM__failure_code(depth);
            if (const int code = copy_name(group->name(), groupName)) return code;
            return copy_name(role->name(), roleName);
        default:
            // resourcePoolType has normally stored this very error already. Testing the last code
            // avoids putting it on the stack twice.
            return ERROR_store_ask_last_ifail() == EPM_invalid_argument
                       ? int{EPM_invalid_argument}
                       : ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    }
}

}  // namespace

// All five outputs are required. The tags and the names are cleared before the work starts, so an
// early failure leaves no stale pointer that the caller might free. The names are texts that the
// caller owns after success.
int ResourcePool_ask_role_group(tag_t pool, int* type, tag_t* role, tag_t* group, char** roleName, char** groupName) {
    if (type == nullptr || role == nullptr || group == nullptr || roleName == nullptr || groupName == nullptr)
        return ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
    *role = 0;
    *group = 0;
    *roleName = nullptr;
    *groupName = nullptr;
    return EPM__exported(__FILE__, __LINE__, [&] {
        const int code = ask_role_group(pool, type, role, group, roleName, groupName);
        // On failure a name may have been copied already. Both are freed and set to null again, so
        // the caller has nothing to release.
        if (code != 0) {
            SM_free(*roleName);
            SM_free(*groupName);
            *roleName = nullptr;
            *groupName = nullptr;
        }
        return code;
    });
}

namespace {

// The name under which the query is registered with the persistence layer. It must be the same in
// the build, bind and execute calls, and it also appears in the failure messages.
constexpr const char* kSubscribersQuery = "Get all UserInbox.owning_user who have subscribed to TaskInbox";
constexpr const char* kPoolValue = "TI_res_pool_tag_val";
#if WF_RELEASE9
constexpr const char* kPoolInboxesQuery = "Get all TaskInbox.Puid whose Owner is a ResoucePool";
#endif

// Ends the call by raising instead of answering a code. The format must contain exactly one %s,
// which takes the query's name; a longer message is cut to the buffer.
[[noreturn]] void raise_query_failure(const char* format, int code) {
    char text[160];
    std::snprintf(text, sizeof text, format, kSubscribersQuery);
    ERROR_raise(__FILE__, __LINE__, code, text);
}

// Builds the subscriber query for `pool`: 0 or the persistence layer's code.
int build_subscribers_query(tag_t pool) {
    const char* owningUser = "owning_user";
    int code = POM_enquiry_create(kSubscribersQuery);
    // The query selects only the owning user of the inboxes, so each row of the report has a
    // single column holding a tag.
    if (code == 0) code = POM_enquiry_add_select_attrs(kSubscribersQuery, UserInbox::kClassName, 1, &owningUser);
#if WF_RELEASE9
    // The pool's inboxes as a sub-query that the user inboxes' contents are matched with.
    const char* puid = "puid";
    if (code == 0) code = POM_enquiry_set_sub_enquiry(kSubscribersQuery, kPoolInboxesQuery);
    if (code == 0) code = POM_enquiry_add_select_attrs(kPoolInboxesQuery, TaskInbox::kClassName, 1, &puid);
    // The pool goes in as a named value and not as part of the expression. That name is what lets
    // askSubscribers exchange the pool later without building the query again; the value belongs
    // to the sub-query here.
    if (code == 0) code = POM_enquiry_set_tag_value(kPoolInboxesQuery, kPoolValue, 1, &pool, 1);
    if (code == 0)
        code = POM_enquiry_set_attr_expr(kPoolInboxesQuery, "TI_ExprId_1", TaskInbox::kClassName, "owner",
                                         POM_enquiry_equal, kPoolValue);
    if (code == 0) code = POM_enquiry_set_where_expr(kPoolInboxesQuery, "TI_ExprId_1");
    if (code == 0)
        code = POM_enquiry_set_attr_expr(kSubscribersQuery, "UI_ExprId_1", UserInbox::kClassName, "contents",
                                         POM_enquiry_in, kPoolInboxesQuery);
    if (code == 0) code = POM_enquiry_set_where_expr(kSubscribersQuery, "UI_ExprId_1");
#else
    // Without the sub-query the two classes are joined: the contents of a user inbox must equal
    // the puid of a task inbox, and that inbox must be owned by the pool. The named value belongs
    // to the main query in this build.
    if (code == 0)
        code = POM_enquiry_set_join_expr(kSubscribersQuery, "UI_contents_join_TI_puid", UserInbox::kClassName,
                                         "contents", POM_enquiry_equal, TaskInbox::kClassName, "puid");
    if (code == 0) code = POM_enquiry_set_tag_value(kSubscribersQuery, kPoolValue, 1, &pool, 1);
    if (code == 0)
        code = POM_enquiry_set_attr_expr(kSubscribersQuery, "TI_owner_equal_to_res_pool_puid", TaskInbox::kClassName,
                                         "owner", POM_enquiry_equal, kPoolValue);
    if (code == 0)
        code = POM_enquiry_set_expr(kSubscribersQuery, "UI_TI_AND_Condition", "UI_contents_join_TI_puid",
                                    POM_enquiry_and, "TI_owner_equal_to_res_pool_puid");
    if (code == 0) code = POM_enquiry_set_where_expr(kSubscribersQuery, "UI_TI_AND_Condition");
#endif
    return code;
}

}  // namespace

// Fills the list with the owners of the user inboxes that contain an inbox of this pool. Failures
// of the query are raised and not returned, so callers within reach of an exception must be ready
// for that.
status_t ResourcePool::askSubscribers(TagList& users) const {
    users.clear();
    // Built once while the session keeps its caches; a dropped cache clears the flag and
    // the next call builds the query again.
    static bool built = false;
    const tag_t pool = tag();
    if (!built) {
        // The flag is registered with the session cache before it is set, so that no built query
        // exists whose loss would go unnoticed.
        if (const int code = POM_cache_for_session(&built)) raise_query_failure("Failed to create query [%s]\n", code);
        built = true;
        if (const int code = build_subscribers_query(pool)) {
            // Cleared before raising, because the code after the raise is never reached; a flag
            // left at true would make the next call bind a value in a query that was not
            // completed.
            built = false;
            raise_query_failure("Failed to create query [%s]\n", code);
        }
    } else {
#if WF_RELEASE9
        // The value must be bound in the query in which build_subscribers_query set it, and that
        // differs between the two builds.
        const char* bound = kPoolInboxesQuery;
#else
        const char* bound = kSubscribersQuery;
#endif
        // The query still holds the pool of the previous call. Without this step a second pool
        // would be given the first one's subscribers. The first call does not need it, since the
        // build has just set the value.
        if (const int code = POM_enquiry_bind_value(bound, kPoolValue, 1, &pool))
            raise_query_failure("Failed to reset bind value for query [%s]\n", code);
    }
    int rows = 0;
    int cols = 0;
    void*** report = nullptr;
    if (const int code = POM_enquiry_execute(kSubscribersQuery, &rows, &cols, &report))
        raise_query_failure("Failed to execute query [%s]\n", code);
    // Each cell points to the value, hence the cast and the read through it. The tags are copied
    // into the list before the report is freed.
    for (int r = 0; cols > 0 && r < rows; ++r) users.add(*static_cast<const tag_t*>(report[r][0]));
    SM_free(report);
    return status_t::OK;
}

// The same answer as a plain array for callers without a TagList. Both outputs are cleared first,
// so a failure to collect the users leaves 0 and null.
status_t ResourcePool::askSubscribers(int* count, tag_t** users) const {
    *count = 0;
    *users = nullptr;
    TagList found;
    if (!askSubscribers(found).ok()) return status_t::NOT_OK;
    if (!found.list(count, users).ok()) return status_t::NOT_OK;
    *count = found.size();
    return status_t::OK;
}

// ---- the pool's task inbox ----

namespace {

// The enquiry of a pool's main inbox: a "TaskInbox" owned by the bound pool whose
// business type is "TaskInbox". Its ids go through the undo buffer before they are set,
// so that rolling back past the build makes the next call build it again.
struct InboxEnquiry {
    // 0 means not built yet, and a rollback past the build brings that value back.
    int handle = 0;
    tag_t owner = 0;
};
InboxEnquiry inbox_enquiry;
const char* const kMainInboxType = TaskInbox::kMainType;

int build_inbox_enquiry() {
    // The enquiry is built once and used for all pools; the pool is exchanged through the owner
    // field and not by building again.
    if (inbox_enquiry.handle != 0) return 0;
    int cls = 0;
    int ownerAttr = 0;
    int typeAttr = 0;
    if (const int code = POM_class_id_of_class(TaskInbox::kClassName, &cls)) return code;
    if (const int code = POM_attr_id_of_attr("owner", TaskInbox::kClassName, &ownerAttr)) return code;
    if (const int code = POM_attr_id_of_attr("object_type", TaskInbox::kClassName, &typeAttr)) return code;
    PoolEnquiries parts;
    int byOwner = 0;
    int byType = 0;
    int both = 0;
    // The enquiry is given the address of the shared owner field and not of a local, because
    // taskInbox changes the pool there before each execution.
    int code = parts.keep(POM_create_enquiry_on_tag(cls, ownerAttr, POM_is_equal_to, &inbox_enquiry.owner, &byOwner),
                          byOwner);
    if (code == 0)
        code = parts.keep(POM_create_enquiry_on_string(cls, typeAttr, POM_is_equal_to, 1, &kMainInboxType, &byType),
                          byType);
    if (code == 0) code = POM_combine_enquiries(byOwner, POM_enquiry_both, byType, &both);
    if (code != 0) return code;
    // Saved before it is set, as in pool_ids. Only the handle is saved: owner is written anew
    // before each use, so its old value does not matter. The two partial enquiries are deleted
    // when parts goes out of scope.
    UNDO_save_bytes(&inbox_enquiry.handle, sizeof inbox_enquiry.handle);
    inbox_enquiry.handle = both;
    return 0;
}

}  // namespace

// Looks in three places in turn: the tag kept from an earlier call, the stored inboxes of this
// pool, and finally a new inbox. The inbox is null whenever the result is NOT_OK.
status_t ResourcePool::taskInbox(TaskInbox*& inbox, bool createSubFolders) {
    inbox = nullptr;
    if (TaskInbox::initializeClass() != 0) return status_t::NOT_OK;
    if (const tag_t cached = cachedInbox.get(); cached != 0) {
        POMObject* object = nullptr;
        const status_t loaded = Tag(cached).object(TaskInbox::kClassName, &object);
        inbox = dynamic_cast<TaskInbox*>(object);
        if (loaded.ok() && inbox != nullptr) return status_t::OK;
        inbox = nullptr;
        // A kept tag that no longer loads as an inbox is forgotten before the call fails, so the
        // next call goes to the enquiry instead of failing on the same tag again.
        cachedInbox.set(0);
        return status_t::NOT_OK;
    }
    EPMBypassPrivilege privilege;
    if (privilege.grantCode() != 0) return status_t::NOT_OK;
    EPMFailureCapture capture(kSourceUnit, EPMCapturePolicy::kStoreInternalError);
    status_t result = capture.run([&] {
        if (build_inbox_enquiry() != 0) return status_t::NOT_OK;
        // Must come before the execution: the field still holds the pool of the last call, and the
        // enquiry would look for that one's inbox.
        inbox_enquiry.owner = tag();
        int n = 0;
        tag_t* found = nullptr;
        if (POM_execute_enquiry(inbox_enquiry.handle, &n, &found) != 0) return status_t::NOT_OK;
        // The tag is copied out so that the array can be freed before the branches below, each of
        // which may return.
        const tag_t first = n > 0 ? found[0] : 0;
        SM_free(found);
        if (first != 0) {
            POMObject* object = nullptr;
            if (!Tag(first).object(TaskInbox::kClassName, &object).ok()) return status_t::NOT_OK;
            inbox = dynamic_cast<TaskInbox*>(object);
            if (inbox == nullptr) return status_t::NOT_OK;
            // Kept only after the object has proved to be a TaskInbox, so later calls start from a
            // tag that has loaded once.
            cachedInbox.set(first);
            return status_t::OK;
        }
        TaskInbox* made = nullptr;
        status_t step = TaskInbox::createInstance(tag(), 0, &made);
        TaskInbox* perform = nullptr;
        TaskInbox* track = nullptr;
        // The folders are asked for only so that they come into being; the pointers are not used.
        // This happens just for a new inbox, so an existing one is returned as it is, whatever
        // createSubFolders says.
        if (step.ok() && createSubFolders) step = made->getTasksToPerformFolder(&perform);
        if (step.ok() && createSubFolders) step = made->getTasksToTrackFolder(&track);
        // Called after a failed step as well, with that step's result, so the new object is dealt
        // with in one place on both outcomes. Only its OK lets the inbox be handed out and its tag
        // be kept.
        if (!EPM__keep_new_object(made, step).ok()) return status_t::NOT_OK;
        inbox = made;
        cachedInbox.set(made->tag());
        return status_t::OK;
    });
    if (privilege.release() != 0) result = status_t::NOT_OK;
    if (!result.ok()) inbox = nullptr;
    return result;
}

// A shorter form for callers that need no reason: null stands for each kind of failure.
TaskInbox* ResourcePool::taskInbox(bool createSubFolders) {
    TaskInbox* inbox = nullptr;
    return taskInbox(inbox, createSubFolders).ok() ? inbox : nullptr;
}
