// Accessors of the access manager: users, groups and roles are their own accessors;
// role-in-group pairs and "World" are AM_accessor instances.

#include <cstring>
#include <string>

#include "platform/codes.h"
#include "platform/libadmin/admin_internal.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/am.h"
#include "platform/libstoreclasses/am_acl_object.h"
#include "platform/libobjstore/am_internal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/zelk_text.h"

namespace codes = platform::codes;
using platform::admin::Schema;

namespace platform::am {
namespace {

// Prefers the code that a failed call has already stored and stores the fallback only when there
// is none, so the result is a failure code even if the call left no trace.
int stored_or(int fallback) {
    int code = ERROR_store_ask_last_ifail();
    return code ? code : ERROR_store(3, fallback);
}

// The text between role and group in a role-in-group name, as the site words it.
std::string rig_separator() {
    // The wording comes from the text "k_rig_separator", with "@" when there is none. Building and
    // splitting a role-in-group name both use this function, so the two agree.
    char* text = ZELK_text("k_rig_separator");
    std::string separator = text ? text : "@";
    SM_free(text);
    return separator;
}

// The AM_accessor of a kind (and pair); 0 when none.
int find_accessor_object(int kind, tag_t role, tag_t group, tag_t* out) {
    *out = 0;
    // Finding nothing is no error: the result is 0 with *out 0, so callers must test both the code
    // and the tag.
    int rc = 0;
    const Schema* s = platform::admin::schema_or(&rc);
    if (!s) return rc;
    TagList all;
    if ((rc = platform::admin::instances(s->accessor, all))) return rc;
    for (tag_t t : all.tags()) {
        int k = 0, r = 0, g = 0;
        if ((rc = platform::admin::read_int(t, s->accessorKind, &k)) ||
            (rc = platform::admin::read_int(t, s->accessorRole, &r)) ||
            (rc = platform::admin::read_int(t, s->accessorGroup, &g)))
            return rc;
        // Role and group are kept as int attributes and cast back to tags to compare. All three
        // values must match; the World accessor is the one stored with role 0 and group 0.
        if (k == kind && static_cast<tag_t>(r) == role && static_cast<tag_t>(g) == group) {
            *out = t;
            return 0;
        }
    }
    return 0;
}

// Does not look for an existing accessor, so callers run find_accessor_object first to avoid a
// duplicate. That call also returns early when the schema is unavailable, which is why the pointer
// is used here without a test.
int make_accessor_object(int kind, tag_t role, tag_t group, tag_t* out) {
    *out = 0;
    const Schema* s = platform::admin::schema();
    tag_t t = 0;
    if (int rc = POM_create_instance(s->accessor, &t)) return rc;
    // The attributes are set and saved in one chain that stops at the first failure; the new
    // instance is then unloaded and *out stays 0.
    int rc = 0;
    if ((rc = POM_set_attr_int(1, &t, s->accessorKind, kind)) ||
        (rc = POM_set_attr_int(1, &t, s->accessorRole, static_cast<int>(role))) ||
        (rc = POM_set_attr_int(1, &t, s->accessorGroup, static_cast<int>(group))) ||
        (rc = POM_save_instances(1, &t, 0))) {
        (void)POM_unload_instances(1, &t);
        return rc;
    }
    *out = t;
    return 0;
}

// Looks up only: a pair without an accessor is an error here, while ensure_role_in_group makes
// one.
int role_in_group(tag_t role, tag_t group, tag_t* accessor) {
    if (int rc = find_accessor_object(platform::admin::kAccessorRoleInGroup, role, group, accessor)) return rc;
    if (*accessor) return 0;
    return ERROR_store(3, codes::kAclNotFound);
}

// The name must lead to exactly one group. Several matches get a code of their own, so the caller
// can tell an ambiguous name from an unknown one.
int find_group_accessor(const char* name, tag_t* accessor) {
    TagList groups;
    if (int rc = platform::admin::find_h_groups(name, 0, groups)) return rc;
    if (groups.size() > 1) return ERROR_store(3, codes::kSeveralGroupsOfName, name);
    if (groups.size() == 0) return ERROR_store(3, codes::kAclNotFound, name);
    *accessor = groups.at(0);
    return 0;
}

// Splits the name at the first separator. With "@", "Designer@Body" has it at position 8, giving
// role "Designer" and, from position 9, group "Body". A name without a separator, or with nothing
// after it, is not found.
int find_rig_accessor(const char* name, tag_t* accessor) {
    std::string text = name, separator = rig_separator();
    std::size_t at = text.find(separator);
    if (at == std::string::npos) return ERROR_store(3, codes::kAclNotFound, name);
    std::string roleName = text.substr(0, at), groupName = text.substr(at + separator.size());
    tag_t role = 0;
    TagList groups;
    if (int rc = platform::admin::find_role(roleName.c_str(), &role)) return rc;
    if (!role || groupName.empty()) return ERROR_store(3, codes::kAclNotFound, name);
    if (int rc = platform::admin::find_h_groups(groupName.c_str(), 0, groups)) return rc;
    // Several groups may bear the name; the first one that has an accessor with this role wins, so
    // an ambiguous group name is no error here, unlike in find_group_accessor.
    for (tag_t g : groups.tags()) {
        if (int rc = find_accessor_object(platform::admin::kAccessorRoleInGroup, role, g, accessor)) return rc;
        if (*accessor) return 0;
    }
    return ERROR_store(3, codes::kAclNotFound, name);
}

// The user and role lookups return 0 with tag 0 for an unknown name; this turns that into a stored
// error naming what was asked for.
int must_exist(tag_t found, const char* name, tag_t* accessor) {
    if (!found) return ERROR_store(3, codes::kAclNotFound, name);
    *accessor = found;
    return 0;
}

}  // namespace

// Repeated calls for the same pair return the same accessor, as one is made only when the search
// finds none.
int ensure_role_in_group(tag_t role, tag_t group, tag_t* accessor) {
    if (int rc = find_accessor_object(platform::admin::kAccessorRoleInGroup, role, group, accessor)) return rc;
    if (*accessor) return 0;
    return make_accessor_object(platform::admin::kAccessorRoleInGroup, role, group, accessor);
}

int find_world_accessor(tag_t* accessor) {
    return find_accessor_object(platform::admin::kAccessorWorld, 0, 0, accessor);
}

// Makes the World accessor on first use, so asking for it can write to the store. Use
// find_world_accessor where a lookup must not create anything.
int world_accessor(tag_t* accessor) {
    if (int rc = find_world_accessor(accessor)) return rc;
    if (*accessor) return 0;
    return make_accessor_object(platform::admin::kAccessorWorld, 0, 0, accessor);
}

// Collects the accessors that the current login matches, in the order user, group, role, role in
// group, World. Parts that are missing are left out rather than reported, so the list can be
// shorter than five. After a failure it is empty.
int login_accessors(TagList& out) {
    out.clear();
    const auto& who = platform::store::login_identity();
    tag_t role = 0, rig = 0, world = 0;
    if (who.member) {
        int rc = 0;
        const Schema* s = platform::admin::schema_or(&rc);
        // When the schema is missing, rc already holds the code from schema_or and the read is
        // skipped.
        if (!s || (rc = platform::admin::read_tag(who.member, s->memberRole, &role))) return rc;
    }
    // A pair that has no accessor leaves rig at 0; none is made for it here.
    if (role && who.group)
        if (int rc = find_accessor_object(platform::admin::kAccessorRoleInGroup, role, who.group, &rig)) return rc;
    if (int rc = find_world_accessor(&world)) return rc;
    for (tag_t t : {who.user, who.group, role, rig, world})
        if (t) out.add(t);
    return 0;
}

}  // namespace platform::am

using namespace platform::am;

int AM_find_accessor(const char* kind, const char* name, tag_t* accessor) {
    if (!accessor) return ERROR_store(3, codes::kBadArgument);
    *accessor = 0;
    if (!kind) return ERROR_store(3, codes::kUnknownAccessorKind);
    // World needs no name, so it is handled before the name check and whatever name was passed is
    // ignored.
    if (std::strcmp(kind, "World") == 0) return world_accessor(accessor);
    if (!name || !*name) return ERROR_store(3, codes::kAclNotFound, "");
    tag_t found = 0;
    // Users, roles and groups need no AM_accessor: the tag of the found object itself is returned.
    // Kinds are compared exactly, including case.
    if (std::strcmp(kind, "User") == 0) {
        if (int rc = platform::admin::find_user(name, &found)) return rc;
        return must_exist(found, name, accessor);
    }
    if (std::strcmp(kind, "Role") == 0) {
        if (int rc = platform::admin::find_role(name, &found)) return rc;
        return must_exist(found, name, accessor);
    }
    if (std::strcmp(kind, "Group") == 0) return find_group_accessor(name, accessor);
    if (std::strcmp(kind, "Role in Group") == 0) return find_rig_accessor(name, accessor);
    return ERROR_store(3, codes::kUnknownAccessorKind, kind);
}

int POM_find_accessor(int n, const tag_t* tags, tag_t* accessor) {
    if (!accessor) return ERROR_store(3, codes::kBadArgument);
    *accessor = 0;
    // Expects exactly two nonzero tags, the role first and the group second; swapped tags would be
    // searched for as a different pair.
    if (n != 2 || !tags || !tags[0] || !tags[1]) return ERROR_store(3, codes::kBadArgument);
    return role_in_group(tags[0], tags[1], accessor);
}

int AM_find_named_tag(const char* name, tag_t* tag) {
    if (!tag) return ERROR_store(3, codes::kBadArgument);
    *tag = 0;
    if (!name || std::strcmp(name, "World") != 0) return ERROR_store(3, codes::kAclNotFound, name ? name : "");
    return world_accessor(tag);
}

// Removes the accessor's entries from every ACL; the accessor object itself is not deleted here.
// The loop stops at the first error, and ACLs handled before it have already been saved.
int AM_delete_accessor(tag_t accessor) {
    TagList acls;
    if (int rc = all_acls(acls)) return rc;
    for (tag_t t : acls.tags()) {
        AclObject* acl = load_acl(t);
        std::vector<Entry> entries, kept;
        if (!acl || !acl->entries(entries).ok()) return stored_or(codes::kNotAnAcl);
        for (const Entry& e : entries)
            if (e.accessor != accessor) kept.push_back(e);
        // Equal sizes mean that no entry named this accessor, so the ACL is skipped without being
        // locked or saved. With three entries of which one matches, two are kept and the ACL is
        // rewritten.
        if (kept.size() == entries.size()) continue;
        // Must be read before prepare_change, which may alter the state. An ACL that was already
        // new or locked stays held afterwards; only one that was not is released again.
        bool wasHeld = acl->isNew() || acl->isLocked();
        if (int rc = prepare_change(acl)) return rc;
        if (!acl->setEntries(kept).ok() || !acl->save().ok()) {
            // The code is taken before the refresh, which could store another. The refresh is left
            // out for an ACL held beforehand, so its earlier unsaved changes are not thrown away.
            int rc = stored_or(codes::kStoreFailure);
            if (!wasHeld) (void)acl->refresh(0);
            return rc;
        }
        if (!wasHeld) (void)acl->unlock();
    }
    return 0;
}

// Gives the kind and name in the wording that AM_find_accessor takes. On success both texts belong
// to the caller, to be freed with SM_free; on failure both are null.
int AM_accessor_info(tag_t accessor, char** type, char** name) {
    if (!type || !name) return ERROR_store(3, codes::kBadArgument);
    *type = nullptr;
    *name = nullptr;
    int rc = 0;
    const Schema* s = platform::admin::schema_or(&rc);
    if (!s) return rc;
    std::string kind, text;
    // isValid returns 0 when the tag is of the class, hence the comparisons with 0. The classes
    // are tried in turn, and a tag of none of them is not found.
    if (Tag(accessor).isValid("User") == 0) {
        kind = "User";
        rc = platform::admin::read_string(accessor, s->userId, text);
    } else if (Tag(accessor).isValid("Group") == 0) {
        kind = "Group";
        rc = platform::admin::group_full_name(accessor, text);
    } else if (Tag(accessor).isValid("Role") == 0) {
        kind = "Role";
        rc = platform::admin::read_string(accessor, s->roleName, text);
    } else if (Tag(accessor).isValid("AM_accessor") == 0) {
        int k = 0, r = 0, g = 0;
        if ((rc = platform::admin::read_int(accessor, s->accessorKind, &k)) ||
            (rc = platform::admin::read_int(accessor, s->accessorRole, &r)) ||
            (rc = platform::admin::read_int(accessor, s->accessorGroup, &g)))
            return rc;
        if (k == platform::admin::kAccessorWorld) {
            // World keeps an empty name, since text is not set.
            kind = "World";
        } else {
            kind = "Role in Group";
            std::string role, group;
            if ((rc = platform::admin::read_string(static_cast<tag_t>(r), s->roleName, role)) ||
                (rc = platform::admin::group_full_name(static_cast<tag_t>(g), group)))
                return rc;
            // Role "Designer" and group "Body" with separator "@" give "Designer@Body", the form
            // that find_rig_accessor splits.
            text = role + rig_separator() + group;
        }
    } else {
        return ERROR_store(3, codes::kAclNotFound);
    }
    if (rc) return rc;
    if ((rc = platform::admin::hand_out(kind, type))) return rc;
    if ((rc = platform::admin::hand_out(text, name))) {
        // The kind was already handed out, so it is freed and cleared to keep the caller from
        // getting one text without the other.
        SM_free(*type);
        *type = nullptr;
        return rc;
    }
    return 0;
}
