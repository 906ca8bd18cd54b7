/*
 * Builds groups, roles, users, memberships and sites as saved objects, then makes one of the users
 * the current login. The SA_ and admin calls find or create the people objects, while the POM
 * calls set attributes and save, using ids from the admin schema. Functions that make something
 * return its tag or 0, and those that change something with a result return a code. User, group
 * and role must exist before add_member, and log_in_as in turn needs a matching membership.
 */
#include "platform/control/org.h"

#include <initializer_list>
#include <string>

#include "platform/codes.h"
#include "platform/control/store.h"
#include "platform/libadmin/admin_internal.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/login_user_internal.h"
#include "platform/libbaseclasses/result_code.h"

namespace platform::control {
namespace {

using platform::admin::Schema;

// Makes sure that a returned 0 comes with a code: one already stored is kept, and kBadArgument is
// added only when there is none.
tag_t failed() {
    if (ERROR_store_ask_last_ifail() == 0) ERROR_store(3, platform::codes::kBadArgument);
    return 0;
}

// A new object of the class with its texts and tags set, saved; 0 on failure.
struct Texts {
    int attr;
    const char* value;
};
struct Refs {
    int attr;
    tag_t value;
};

// Creates the instance, sets texts, then tags, and saves last. Any failure after creation unloads
// the unsaved instance before returning, so no half-filled object stays loaded.
tag_t make(int classId, std::initializer_list<Texts> texts, std::initializer_list<Refs> refs) {
    tag_t t = 0;
    if (POM_create_instance(classId, &t)) return failed();
    // A null value is skipped, not treated as an error, so a user without an e-mail address still
    // gets a person, with that attribute left unset.
    for (const Texts& x : texts)
        if (x.value && POM_set_attr_string(1, &t, x.attr, x.value)) {
            (void)POM_unload_instances(1, &t);
            return failed();
        }
    for (const Refs& x : refs)
        if (POM_set_attr_tag(1, &t, x.attr, x.value)) {
            (void)POM_unload_instances(1, &t);
            return failed();
        }
    if (POM_save_instances(1, &t, 0)) {
        (void)POM_unload_instances(1, &t);
        return failed();
    }
    return t;
}

}  // namespace

void reset_org() {
    platform::login::reset();
    // Registers the people constructors and looks the ids up before the first people call.
    (void)platform::admin::schema();
}

void set_valid_surrogate(tag_t user, bool valid) { platform::admin::set_valid_surrogate(user, valid); }

// Works from the full name inwards by recursion: "a.b.c" first asks for "b.c", which asks for "c".
// So c is saved first, and each group is created with the tag of a parent that already exists.
tag_t create_group(const char* fullName) {
    if (!fullName || !*fullName) return failed();
    tag_t found = 0;
    if (SA_find_group(fullName, &found)) return 0;
    // An existing group is a success, which lets several full names share the same parents.
    if (found) return found;
    std::string name = fullName;
    std::size_t dot = name.find('.');
    tag_t parent = 0;
    // A parent is looked for only when text follows the first dot; otherwise parent stays 0 and
    // the group is made at the top.
    if (dot != std::string::npos && dot + 1 < name.size()) {
        parent = create_group(name.substr(dot + 1).c_str());
        if (!parent) return 0;
    }
    tag_t group = 0;
    // Only the part before the first dot becomes the group's own name. Without a dot, npos makes
    // substr take the whole name.
    if (SA_create_h_group(name.substr(0, dot).c_str(), nullptr, parent, &group)) return 0;
    if (POM_save_instances(1, &group, 0)) {
        (void)POM_unload_instances(1, &group);
        return failed();
    }
    return group;
}

// Unlike create_group, this does no lookup first; a name that is already taken is left for
// SA_create_role to judge.
tag_t create_role(const char* name) {
    tag_t role = 0;
    if (SA_create_role(name, &role)) return 0;
    if (POM_save_instances(1, &role, 0)) {
        (void)POM_unload_instances(1, &role);
        return failed();
    }
    return role;
}

tag_t create_user(const UserSpec& spec) {
    int rc = 0;
    const Schema* s = platform::admin::schema_or(&rc);
    if (!s) return 0;
    if (!spec.id || !*spec.id) return failed();
    tag_t existing = 0;
    if (SA_find_user(spec.id, &existing)) return 0;
    // A duplicate id is an error here, not a way to fetch the user, because the spec could differ
    // from what is stored.
    if (existing) {
        ERROR_store(3, platform::codes::kOrgNameTaken, spec.id);
        return 0;
    }
    const char* name = spec.personName ? spec.personName : spec.id;
    // The person is saved first because the user refers to it by tag. personAttr counts from 0, so
    // index 8 is PA9, the e-mail address.
    tag_t person = make(s->person, {{s->personName, name}, {s->personAttr[8], spec.email}}, {});
    if (!person) return 0;
    tag_t user = make(s->user,
                      {{s->userId, spec.id}, {s->userName, name}, {s->osName, spec.osName ? spec.osName : spec.id}},
                      {{s->userPerson, person}});
    if (!user) return 0;
    if (spec.password) set_password(spec.id, spec.password);
    return user;
}

tag_t add_member(const char* userId, const char* groupName, const char* roleName, bool defaultRole,
                 bool groupAdmin) {
    int rc = 0;
    const Schema* s = platform::admin::schema_or(&rc);
    if (!s) return 0;
    tag_t user = 0, group = 0, role = 0;
    if (SA_find_user(userId, &user) || SA_find_group(groupName, &group) || SA_find_role(roleName, &role)) return 0;
    // The lookups can succeed and still find nothing, which shows as a 0 tag; that case needs its
    // own error, with all three names as its texts.
    if (!user || !group || !role) {
        ERROR_store(3, platform::codes::kBadArgument, userId, groupName, roleName);
        return 0;
    }
    tag_t member = 0;
    if (platform::admin::create_member(user, group, role, defaultRole, groupAdmin, &member)) return 0;
    tag_t loginGroup = 0;
    if (SA_ask_user_login_group(user, &loginGroup)) return 0;
    // Only a user without a login group gets one, so someone added to group x and then to y still
    // logs in to x by default.
    if (!loginGroup && platform::admin::update_tag(user, s->loginGroup, group)) return 0;
    return member;
}

void set_system_administration_group(const char* name) { platform::login::set_sa_group_name(name); }

// Does not go through make, which takes only texts and tags, because the site id is an integer
// attribute.
tag_t create_site(int siteId, const char* name) {
    int rc = 0;
    const Schema* s = platform::admin::schema_or(&rc);
    if (!s) return 0;
    tag_t site = 0;
    if (POM_create_instance(s->site, &site)) return failed();
    if (POM_set_attr_int(1, &site, s->siteId, siteId) || POM_set_attr_string(1, &site, s->siteName, name) ||
        POM_save_instances(1, &site, 0)) {
        (void)POM_unload_instances(1, &site);
        return failed();
    }
    return site;
}

int set_person_attribute(const char* userId, const char* attr, const char* value) {
    int rc = 0;
    const Schema* s = platform::admin::schema_or(&rc);
    if (!s) return rc;
    tag_t user = 0, person = 0;
    if ((rc = SA_find_user(userId, &user))) return rc;
    if (!user) return ERROR_store(3, platform::codes::kBadArgument, userId);
    if ((rc = SA_ask_user_person(user, &person))) return rc;
    for (int i = 0; i < 10; ++i) {
        // The name must match exactly: i = 0 compares with "PA1" and i = 9 with "PA10". A null
        // attr is compared as "" and so falls through to the unknown-attribute error.
        if (std::string("PA") + std::to_string(i + 1) != (attr ? attr : "")) continue;
        POMObject* o = nullptr;
        if (!Tag(person).object(&o).ok() || !o->lock(0).ok()) return platform::last_code();
        rc = POM_set_attr_string(1, &person, s->personAttr[i], value);
        if (rc == 0 && !o->save().ok()) rc = platform::last_code();
        // The results of refresh and unlock are dropped so that rc still tells how the write and
        // save went.
        if (rc) (void)o->refresh(0);
        else (void)o->unlock();
        return rc;
    }
    return ERROR_store(3, platform::codes::kUnknownPersonAttr, attr ? attr : "");
}

// All lookups and checks come before set_login, so an early return leaves the current session as
// it was.
int log_in_as(const char* userId, const char* groupName, const char* roleName) {
    int rc = 0;
    const Schema* s = platform::admin::schema_or(&rc);
    if (!s) return rc;
    tag_t user = 0, group = 0, role = 0;
    if ((rc = SA_find_user(userId, &user))) return rc;
    if (!user) return ERROR_store(3, platform::codes::kNoLogin, userId ? userId : "");
    if (groupName) {
        if ((rc = SA_find_group(groupName, &group))) return rc;
    } else if ((rc = SA_ask_user_login_group(user, &group))) {
        return rc;
    }
    if (!group) return ERROR_store(3, platform::codes::kNoLogin, userId);
    if (roleName) {
        if ((rc = SA_find_role(roleName, &role))) return rc;
        if (!role) return ERROR_store(3, platform::codes::kNoLogin, userId, roleName);
    } else if ((rc = SA_ask_user_default_role_in_group(user, group, &role))) {
        return rc;
    }
    // The role may still be 0 here when none was named and the user has no default in the group;
    // the first membership found is then used.
    TagList members;
    if ((rc = platform::admin::find_members(user, group, role, members))) return rc;
    if (members.size() == 0) return ERROR_store(3, platform::codes::kNoLogin, userId);
    LoginIdentity who;
    std::string name, own;
    if ((rc = platform::admin::read_string(user, s->userName, name)) ||
        (rc = platform::admin::read_string(group, s->groupName, own)))
        return rc;
    who.userId = userId;
    // The names come from the stored objects, since the caller may have given the group by its
    // dotted full name.
    who.userName = name;
    who.user = user;
    who.groupName = own;
    who.group = group;
    who.member = members.at(0);
    who.systemAdministrator = platform::login::is_sa_member(user);
    set_login(who);
    // The credential carries over to the new login record. It is copied before set_record replaces
    // that record, and a null one is passed on as null, not as "".
    std::string credential = ITK__ud1[1] ? ITK__ud1[1] : "";
    platform::login::set_record(userId, ITK__ud1[1] ? credential.c_str() : nullptr);
    platform::login::clear_bypass();
    return 0;
}

// The mirror of the step in log_in_as: here the user id is copied and kept while the credential
// changes.
void set_login_credential(const char* credential) {
    std::string user = ITK__ud1[0] ? ITK__ud1[0] : "";
    platform::login::set_record(ITK__ud1[0] ? user.c_str() : nullptr, credential);
}

const std::vector<std::string>& subprocess_credentials() { return platform::login::subprocess_credentials(); }

}  // namespace platform::control
