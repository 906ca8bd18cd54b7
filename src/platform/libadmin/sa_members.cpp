// Group members of the administration service.

#include <string>

#include "platform/codes.h"
#include "platform/libadmin/admin_internal.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/store_internal.h"

using namespace platform::admin;
namespace codes = platform::codes;

namespace {

// Common body of the three SA_ask_groupmember_ calls; `attr` selects which reference to read. The
// output is zeroed first and set only after a successful read, so it is 0 on failure.
int member_ref(tag_t member, int Schema::*attr, tag_t* out) {
    if (!out) return ERROR_store(3, codes::kBadArgument);
    *out = 0;
    int rc = 0;
    const Schema* s = schema_or(&rc);
    if (!s) return rc;
    if ((rc = check_class(member, "POM_member"))) return rc;
    tag_t value = 0;
    if ((rc = read_tag(member, s->*attr, &value))) return rc;
    *out = value;
    return 0;
}

// Common body of the tag-based searches, where 0 leaves that criterion open. Callers must
// therefore reject a zero for any argument they require before coming here.
int listing(tag_t user, tag_t group, tag_t role, int* n, tag_t** members) {
    if (!n || !members) return ERROR_store(3, codes::kBadArgument);
    *n = 0;
    *members = nullptr;
    // Without these checks, a tag of the wrong class could pass for a search that simply matched
    // nothing.
    if (user)
        if (int rc = check_class(user, "User")) return rc;
    if (group)
        if (int rc = check_class(group, "Group")) return rc;
    if (role)
        if (int rc = check_class(role, "Role")) return rc;
    TagList found;
    if (int rc = find_members(user, group, role, found)) return rc;
    return hand_out(found, n, members);
}

}  // namespace

int SA_ask_current_groupmember(tag_t* member) {
    if (!member) return ERROR_store(3, codes::kBadArgument);
    *member = platform::store::login_identity().member;
    return 0;
}

int SA_ask_groupmember_user(tag_t member, tag_t* user) { return member_ref(member, &Schema::memberUser, user); }
int SA_ask_groupmember_group(tag_t member, tag_t* group) {
    return member_ref(member, &Schema::memberGroup, group);
}
int SA_ask_groupmember_role(tag_t member, tag_t* role) { return member_ref(member, &Schema::memberRole, role); }

int SA_find_groupmembers(tag_t user, tag_t group, int* n, tag_t** members) {
    // Both are required here: "any" would turn a missing argument into every member.
    if (!user || !group) {
        if (n) *n = 0;
        if (members) *members = nullptr;
        return ERROR_store(3, codes::kBadArgument);
    }
    return listing(user, group, 0, n, members);
}

int SA_find_groupmembers_by_group(tag_t group, int* n, tag_t** members) {
    if (!group) {
        // The outputs are cleared here because listing(), which would otherwise do it, is not
        // reached. Each pointer is tested since either may be null on this path.
        if (n) *n = 0;
        if (members) *members = nullptr;
        return ERROR_store(3, codes::kBadArgument);
    }
    return listing(0, group, 0, n, members);
}

int SA_find_groupmember_by_user(tag_t user, int* n, tag_t** members) {
    if (!user) {
        if (n) *n = 0;
        if (members) *members = nullptr;
        return ERROR_store(3, codes::kBadArgument);
    }
    return listing(user, 0, 0, n, members);
}

// Only the role is required; with group 0 the search covers the role in all groups.
int SA_find_groupmember_by_role(tag_t role, tag_t group, int* n, tag_t** members) {
    if (!role) {
        if (n) *n = 0;
        if (members) *members = nullptr;
        return ERROR_store(3, codes::kBadArgument);
    }
    return listing(0, group, role, n, members);
}

// Resolves the names to tags, searches by user and role, then narrows by group. When all three
// texts are null or empty, nothing narrows the search and every membership is returned.
int SA_find_groupmember_by_rolename(const char* roleName, const char* groupName, const char* userId,
                                    int* n, tag_t** members) {
    if (!n || !members) return ERROR_store(3, codes::kBadArgument);
    *n = 0;
    *members = nullptr;
    int rc = 0;
    const Schema* s = schema_or(&rc);
    if (!s) return rc;
    // A name that names nothing matches no member; it is not an error.
    tag_t role = 0, user = 0;
    if (roleName && *roleName) {
        if ((rc = find_role(roleName, &role))) return rc;
        if (!role) return 0;
    }
    if (userId && *userId) {
        if ((rc = find_user(userId, &user))) return rc;
        if (!user) return 0;
    }
    // A list, because an own name may occur under several parents: "a" matches both "a.b" and
    // "a.c", and members of either group qualify.
    TagList groups;
    if (groupName && *groupName) {
        if ((rc = find_h_groups(groupName, 0, groups))) return rc;
        if (groups.size() == 0) return 0;
    }
    TagList found;
    // find_members() takes a single group tag, so the group is left open here and applied below.
    if ((rc = find_members(user, 0, role, found))) return rc;
    // An empty list here means no group name was given, since a name without a match has already
    // returned. The filter walks `found` in sequence, so creation order is kept.
    if (groups.size() > 0) {
        TagList kept;
        for (tag_t m : found.tags()) {
            tag_t g = 0;
            if ((rc = read_tag(m, s->memberGroup, &g))) return rc;
            if (groups.contains(g)) kept.add(m);
        }
        found = kept;
    }
    return hand_out(found, n, members);
}
