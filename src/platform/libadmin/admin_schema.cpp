/*
 * Looks up the numeric ids of the people and access manager classes and attributes, and keeps them
 * for the open world. Two tables pair stored names with fields of Schema; build() walks them and
 * then the numbered person attributes. schema() is the way in: its first call also installs
 * constructors, user properties and a world-change hook, and later calls return the cached ids
 * while `ready` holds. The hook only clears `ready`, so the next schema() call does the new
 * lookup.
 */
#include "platform/libadmin/admin_schema.h"

#include <cstdio>

#include "platform/codes.h"
#include "platform/libadmin/admin_internal.h"
#include "platform/libadmin/group.h"
#include "platform/libadmin/group_member.h"
#include "platform/libadmin/person.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libstoreclasses/pom_class.h"

namespace platform::admin {
namespace {

// One attribute to look up: its class, its stored name, and a pointer to the Schema field that
// receives the id. A new attribute needs both a Schema field and a row here, and a row the world
// cannot satisfy makes schema() fail as a whole.
struct AttrRow {
    const char* cls;
    const char* name;
    int Schema::*id;
};

// The store declares these with the suite schema; the people services only need their ids.
const AttrRow kRows[] = {
    {"User", "user_id", &Schema::userId},
    {"User", "user_name", &Schema::userName},
    {"User", "os_username", &Schema::osName},
    {"User", "person", &Schema::userPerson},
    {"User", "login_group", &Schema::loginGroup},
    {"User", "task_inbox", &Schema::taskInbox},
    {"User", "user_inbox", &Schema::userInbox},
    {"User", "status", &Schema::userStatus},
    {"Group", "name", &Schema::groupName},
    {"Group", "parent", &Schema::groupParent},
    {"Role", "role_name", &Schema::roleName},
    {"POM_member", "user", &Schema::memberUser},
    {"POM_member", "group", &Schema::memberGroup},
    {"GroupMember", "role", &Schema::memberRole},
    {"GroupMember", "default_role", &Schema::memberDefaultRole},
    {"GroupMember", "ga", &Schema::memberAdmin},
    {"Person", "user_name", &Schema::personName},
    {"POMImc", "site_id", &Schema::siteId},
    {"POMImc", "name", &Schema::siteName},
    {"AM_ACL", "acl_name", &Schema::aclName},
    {"AM_ACL", "acl_flags", &Schema::aclFlags},
    {"AM_ACL", "protected_object", &Schema::aclObject},
    {"AM_ACL", "ace_accessors", &Schema::aclAccessors},
    {"AM_ACL", "ace_privileges", &Schema::aclPrivileges},
    {"AM_ACL", "ace_grants", &Schema::aclGrants},
    {"AM_accessor", "accessor_kind", &Schema::accessorKind},
    {"AM_accessor", "rig_role", &Schema::accessorRole},
    {"AM_accessor", "rig_group", &Schema::accessorGroup},
};

struct ClassRow {
    const char* name;
    int Schema::*id;
};

const ClassRow kClasses[] = {
    {"User", &Schema::user},         {"Group", &Schema::group},   {"Role", &Schema::role},
    {"GroupMember", &Schema::member}, {"Person", &Schema::person}, {"POMImc", &Schema::site},
    {"AM_ACL", &Schema::acl},        {"AM_accessor", &Schema::accessor},
};

// Returns 0 both for an unknown class and for an unknown attribute; build() takes 0 as missing.
int attr_id(const char* cls, const char* name) {
    POMClass* c = POM_find_class(cls);
    POMAttributeDefinition* def = c ? c->findAttribute(name) : nullptr;
    return def ? def->pomId() : 0;
}

POMObject* make_user() { return new User; }
POMObject* make_group() { return new Group; }
POMObject* make_role() { return new Role; }
POMObject* make_member() { return new GroupMember; }
POMObject* make_person() { return new Person; }

// Ties stored class names to the C++ types built for them. POM_member and GroupMember both yield a
// GroupMember. Casts such as the one to User in GroupMember::user() depend on these pairings.
void register_constructors() {
    // 26006 (already registered) is success here as everywhere.
    (void)CXPOM::registerConstructor("User", make_user);
    (void)CXPOM::registerConstructor("Group", make_group);
    (void)CXPOM::registerConstructor("Role", make_role);
    (void)CXPOM::registerConstructor("POM_member", make_member);
    (void)CXPOM::registerConstructor("GroupMember", make_member);
    (void)CXPOM::registerConstructor("Person", make_person);
}

// `current` holds meaningful ids only while `ready` is true.
Schema current;
bool ready = false;

// Stops at the first missing name, leaving `s` partly filled, so the caller must discard it on
// false.
bool build(Schema& s) {
    for (const ClassRow& row : kClasses) {
        POMClass* cls = POM_find_class(row.name);
        if (!cls) return false;
        s.*row.id = cls->pomId();
    }
    for (const AttrRow& row : kRows) {
        s.*row.id = attr_id(row.cls, row.name);
        if (s.*row.id == 0) return false;
    }
    // Index 0 becomes "PA1" and index 9 "PA10", so personAttr[i] holds the id of PA(i+1).
    for (int i = 0; i < 10; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "PA%d", i + 1);
        s.personAttr[i] = attr_id("Person", name);
        if (s.personAttr[i] == 0) return false;
    }
    return true;
}

}  // namespace

const Schema* schema() {
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        register_constructors();
        register_user_properties();
        platform::store::on_world_change([] { ready = false; });
    }
    if (ready) return &current;
    // Filling a local copy keeps a failed build out of `current`. `ready` then stays false, so the
    // next call tries again.
    Schema fresh;
    if (!build(fresh)) {
        ERROR_store(3, platform::codes::kClassCannotInit);
        return nullptr;
    }
    current = fresh;
    ready = true;
    // The address is the same in every world, but the ids behind it are replaced after a world
    // change.
    return &current;
}

}  // namespace platform::admin
