// Groups and roles of the administration service.

#include <cstring>
#include <string>

#include "platform/codes.h"
#include "platform/libadmin/admin_internal.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/am_internal.h"
#include "platform/libobjstore/objstore.h"

using namespace platform::admin;
namespace codes = platform::codes;

namespace {

// A dot is refused because it separates own names in a full name. The length limit is in bytes: 32
// pass, 33 do not, which lets a name fit the fixed buffers of SA_name_size_c + 1 with its
// terminator.
bool bad_name(const char* name) {
    return !name || !*name || std::strlen(name) > SA_name_size_c || std::strchr(name, '.');
}

}  // namespace

int SA_find_group(const char* name, tag_t* group) {
    if (group) *group = 0;
    if (!group) return ERROR_store(3, codes::kBadArgument);
    // A null or empty name counts as "nothing found": 0 is returned and the tag stays 0.
    if (!name || !*name) return 0;
    TagList found;
    if (int rc = find_h_groups(name, 0, found)) return rc;
    // A full name names one group; a plain name is ambiguous when groups share it.
    if (found.size() > 1) return ERROR_store(3, codes::kGroupNameNotUnique, name);
    *group = found.at(0);
    return 0;
}

int SA_find_role(const char* name, tag_t* role) {
    if (role) *role = 0;
    if (!role) return ERROR_store(3, codes::kBadArgument);
    return find_role(name, role);
}

// Checks the name and its uniqueness before creating anything, so those refusals leave no instance
// behind. The new tag reaches the caller only once the name is set.
int SA_create_role(const char* name, tag_t* role) {
    if (role) *role = 0;
    if (!role) return ERROR_store(3, codes::kBadArgument);
    if (bad_name(name)) return ERROR_store(3, codes::kOrgBadName, name ? name : "");
    int rc = 0;
    const Schema* s = schema_or(&rc);
    if (!s) return rc;
    tag_t existing = 0;
    if ((rc = find_role(name, &existing))) return rc;
    if (existing) return ERROR_store(3, codes::kOrgNameTaken, name);
    tag_t r = 0;
    if ((rc = POM_create_instance(s->role, &r))) return rc;
    if ((rc = POM_set_attr_string(1, &r, s->roleName, name))) {
        (void)POM_unload_instances(1, &r);
        return rc;
    }
    *role = r;
    return 0;
}

// The new group is left unsaved, and the description is ignored. A non-zero parent must be a live
// Group; 0 puts the group at the top.
int SA_create_h_group(const char* ownName, const char* /*description*/, tag_t parent, tag_t* group) {
    if (group) *group = 0;
    if (!group) return ERROR_store(3, codes::kBadArgument);
    if (bad_name(ownName)) return ERROR_store(3, codes::kOrgBadName, ownName ? ownName : "");
    int rc = 0;
    const Schema* s = schema_or(&rc);
    if (!s) return rc;
    if (parent && (rc = check_class(parent, "Group"))) return rc;
    // Own names are unique among the children of one parent, so that full names are
    // unique.
    TagList same;
    if ((rc = find_h_groups(ownName, 0, same))) return rc;
    // bad_name() has ruled out dots, so the lookup went by own name and may return groups from
    // anywhere in the tree. Only one with the same parent is a clash: with "a" under "b", another
    // "a" under "c" is accepted, a second under "b" is refused.
    for (tag_t g : same.tags()) {
        tag_t p = 0;
        if ((rc = read_tag(g, s->groupParent, &p))) return rc;
        if (p == parent) return ERROR_store(3, codes::kOrgNameTaken, ownName);
    }
    tag_t g = 0;
    if ((rc = POM_create_instance(s->group, &g))) return rc;
    // The || chain stops at the first failure and leaves its code in `rc`.
    if ((rc = POM_set_attr_string(1, &g, s->groupName, ownName)) ||
        (rc = POM_set_attr_tag(1, &g, s->groupParent, parent))) {
        (void)POM_unload_instances(1, &g);
        return rc;
    }
    *group = g;
    return 0;
}

// Makes a top-level group and, unlike SA_create_h_group, saves it too. A null `group` is refused
// by that first call, so the later uses of the pointer are reached only when it is valid.
int SA_create_group(const char* name, tag_t* group) {
    if (int rc = SA_create_h_group(name, nullptr, 0, group)) return rc;
    // If the save fails, the instance is unloaded and the tag zeroed, so the caller is not left
    // with a group that was not stored.
    if (int rc = POM_save_instances(1, group, 0)) {
        (void)POM_unload_instances(1, group);
        *group = 0;
        return rc;
    }
    return 0;
}

// The accessor tag is needed only for the call and is not passed on.
int SA_add_role_to_group(tag_t group, tag_t role) {
    if (int rc = check_class(group, "Group")) return rc;
    if (int rc = check_class(role, "Role")) return rc;
    tag_t accessor = 0;
    return platform::am::ensure_role_in_group(role, group, &accessor);
}

namespace {

// Shared by both SA_ask_group_name overloads. The class check gives a wrong tag its own code
// before any attribute is read.
int own_name(tag_t group, std::string& out) {
    int rc = 0;
    const Schema* s = schema_or(&rc);
    if (!s) return rc;
    if ((rc = check_class(group, "Group"))) return rc;
    return read_string(group, s->groupName, out);
}

int role_name(tag_t role, std::string& out) {
    int rc = 0;
    const Schema* s = schema_or(&rc);
    if (!s) return rc;
    if ((rc = check_class(role, "Role"))) return rc;
    return read_string(role, s->roleName, out);
}

}  // namespace

// The array parameter is really a pointer, so its size is not checked: the caller must supply 33
// bytes. Setting the first byte early leaves "" on a later failure.
int SA_ask_group_name(tag_t group, char name[SA_name_size_c + 1]) {
    if (!name) return ERROR_store(3, codes::kBadArgument);
    name[0] = '\0';
    std::string text;
    if (int rc = own_name(group, text)) return rc;
    copy_bounded(text, name, SA_name_size_c + 1);
    return 0;
}

// This overload returns a new SM text that the caller frees, so it needs no length bound.
int SA_ask_group_name(tag_t group, char** name) {
    if (!name) return ERROR_store(3, codes::kBadArgument);
    *name = nullptr;
    std::string text;
    if (int rc = own_name(group, text)) return rc;
    return hand_out(text, name);
}

int SA_ask_group_full_name(tag_t group, char** name) {
    if (!name) return ERROR_store(3, codes::kBadArgument);
    *name = nullptr;
    std::string text;
    if (int rc = group_full_name(group, text)) return rc;
    return hand_out(text, name);
}

int SA_ask_role_name(tag_t role, char name[SA_name_size_c + 1]) {
    if (!name) return ERROR_store(3, codes::kBadArgument);
    name[0] = '\0';
    std::string text;
    if (int rc = role_name(role, text)) return rc;
    copy_bounded(text, name, SA_name_size_c + 1);
    return 0;
}

int SA_ask_role_name(tag_t role, char** name) {
    if (!name) return ERROR_store(3, codes::kBadArgument);
    *name = nullptr;
    std::string text;
    if (int rc = role_name(role, text)) return rc;
    return hand_out(text, name);
}
