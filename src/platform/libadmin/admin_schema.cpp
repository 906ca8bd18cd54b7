#include "platform/libadmin/admin_schema.h"

#include <cstdio>

#include "platform/codes.h"
#include "platform/libadmin/group.h"
#include "platform/libadmin/group_member.h"
#include "platform/libadmin/person.h"
#include "platform/libadmin/user.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libsysbase/undo.h"

namespace platform::admin {
namespace {

enum Kind { kString, kStringList, kInt, kIntList, kTag };

struct AttrRow {
    const char* cls;
    const char* name;
    Kind kind;
    int maxLen;
    int Schema::*id;
};

// Flags are integers (0/1), so the by-id setters reach them. References to other people objects are untyped tags, so that the order in which the
// classes are completed does not matter. The access manager keeps the objects it
// protects and the accessors it names as plain numbers: an ACL entry must not keep a
// user, a group or a protected object from being deleted.
const AttrRow kRows[] = {
    {"User", "user_id", kString, 32, &Schema::userId},
    {"User", "user_name", kString, 32, &Schema::userName},
    {"User", "os_username", kString, 240, &Schema::osName},
    {"User", "person", kTag, 0, &Schema::userPerson},
    {"User", "login_group", kTag, 0, &Schema::loginGroup},
    {"User", "task_inbox", kTag, 0, &Schema::taskInbox},
    {"User", "user_inbox", kTag, 0, &Schema::userInbox},
    {"User", "status", kInt, 0, &Schema::userStatus},
    {"Group", "name", kString, 32, &Schema::groupName},
    {"Group", "parent", kTag, 0, &Schema::groupParent},
    {"Role", "role_name", kString, 32, &Schema::roleName},
    {"POM_member", "user", kTag, 0, &Schema::memberUser},
    {"POM_member", "group", kTag, 0, &Schema::memberGroup},
    {"GroupMember", "role", kTag, 0, &Schema::memberRole},
    {"GroupMember", "default_role", kInt, 0, &Schema::memberDefaultRole},
    {"GroupMember", "ga", kInt, 0, &Schema::memberAdmin},
    {"Person", "user_name", kString, 32, &Schema::personName},
    {"POMImc", "site_id", kInt, 0, &Schema::siteId},
    {"POMImc", "name", kString, 32, &Schema::siteName},
    {"AM_ACL", "acl_name", kString, 32, &Schema::aclName},
    {"AM_ACL", "acl_flags", kStringList, 32, &Schema::aclFlags},
    {"AM_ACL", "protected_object", kInt, 0, &Schema::aclObject},
    {"AM_ACL", "ace_accessors", kIntList, 0, &Schema::aclAccessors},
    {"AM_ACL", "ace_privileges", kIntList, 0, &Schema::aclPrivileges},
    {"AM_ACL", "ace_grants", kIntList, 0, &Schema::aclGrants},
    {"AM_accessor", "accessor_kind", kInt, 0, &Schema::accessorKind},
    {"AM_accessor", "rig_role", kInt, 0, &Schema::accessorRole},
    {"AM_accessor", "rig_group", kInt, 0, &Schema::accessorGroup},
};

struct ClassRow {
    const char* name;
    const char* parent;
    int Schema::*id;
};

// The store declares all but the accessor class; any missing one is declared here.
const ClassRow kClasses[] = {
    {"User", "POM_application_object", &Schema::user},
    {"Group", "POM_application_object", &Schema::group},
    {"Role", "POM_application_object", &Schema::role},
    {"POM_member", "POM_object", nullptr},
    {"GroupMember", "POM_member", &Schema::member},
    {"Person", "POM_application_object", &Schema::person},
    {"POMImc", "POM_system_class", &Schema::site},
    {"AM_ACL", "POM_application_object", &Schema::acl},
    {"AM_accessor", "POM_object", &Schema::accessor},
};

bool declare(POMClass* cls, const AttrRow& row) {
    if (cls->findAttribute(row.name)) return true;
    POMAttributeDefinition* def = nullptr;
    switch (row.kind) {
    case kString: def = definePOMString(row.name, cls, row.maxLen, 0); break;
    case kStringList: def = definePOMStringList(row.name, cls, row.maxLen, 0); break;
    case kInt: def = definePOMInteger(row.name, cls, 0); break;
    case kIntList: def = definePOMIntegerList(row.name, cls, 0); break;
    case kTag: def = definePOMTag(row.name, cls, POM_untyped_reference, 0, 0); break;
    }
    return def != nullptr;
}

POMObject* make_user() { return new User; }
POMObject* make_group() { return new Group; }
POMObject* make_role() { return new Role; }
POMObject* make_member() { return new GroupMember; }
POMObject* make_person() { return new Person; }

void register_constructors() {
    // 26006 (already registered) is success here as everywhere.
    (void)CXPOM::registerConstructor("User", make_user);
    (void)CXPOM::registerConstructor("Group", make_group);
    (void)CXPOM::registerConstructor("Role", make_role);
    (void)CXPOM::registerConstructor("POM_member", make_member);
    (void)CXPOM::registerConstructor("GroupMember", make_member);
    (void)CXPOM::registerConstructor("Person", make_person);
}

Schema current;
bool ready = false;

bool build(Schema& s) {
    for (const ClassRow& row : kClasses) {
        if (!classDefined(row.name) && !definePOMClass(row.name, row.parent, 0, "POM")) return false;
        POMClass* cls = POM_find_class(row.name);
        if (!cls) return false;
        if (row.id) s.*row.id = cls->pomId();
    }
    for (const AttrRow& row : kRows) {
        POMClass* cls = POM_find_class(row.cls);
        if (!cls || !declare(cls, row)) return false;
        s.*row.id = cls->findAttribute(row.name)->pomId();
    }
    POMClass* person = POM_find_class("Person");
    for (int i = 0; i < 10; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "PA%d", i + 1);
        if (!declare(person, AttrRow{"Person", name, kString, 240, nullptr})) return false;
        s.personAttr[i] = person->findAttribute(name)->pomId();
    }
    return true;
}

}  // namespace

const Schema* schema() {
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        register_constructors();
        platform::store::on_world_change([] { ready = false; });
    }
    if (ready) return &current;
    Schema fresh;
    if (!build(fresh)) {
        if (ERROR_store_ask_last_ifail() == 0) ERROR_store(3, platform::codes::kClassCannotInit);
        return nullptr;
    }
    current = fresh;
    // Declared inside a markpoint, the attributes go again with a rollback; the undo
    // buffer then clears this flag too, so the next use declares them anew.
    UNDO_save_bytes(&ready, sizeof ready);
    ready = true;
    return &current;
}

}  // namespace platform::admin
