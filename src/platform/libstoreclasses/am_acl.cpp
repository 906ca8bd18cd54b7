// Access-control lists: the stored ACL, its editing and its listings.

#include <cstring>
#include <string>

#include "platform/codes.h"
#include "platform/libadmin/admin_internal.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/am.h"
#include "platform/libstoreclasses/am_acl_object.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"

namespace codes = platform::codes;

namespace platform::am {
namespace {

// The position in this table is the index that ACL entries store, and it equals the privilege tag
// minus AM_read_priv. DELETE, at position 2, thus belongs to the tag AM_read_priv + 2. Reordering
// the names would change the meaning of stored entries.
const char* const kPrivilegeNames[kPrivilegeCount] = {"READ",  "WRITE",   "DELETE", "CHANGE",
                                                      "COPY", "PROMOTE", "DEMOTE"};

// Passes on the code a lower call has already stored, so that one failure does not give two
// entries; the fallback is stored only when there is none.
int stored_or(int fallback) {
    int code = ERROR_store_ask_last_ifail();
    return code ? code : ERROR_store(3, fallback);
}

POMObject* make_acl() { return new AclObject; }

// The ACL class needs its attributes declared before an ACL object binds its holders.
bool acl_class_ready() {
    // Stays false while the schema is missing, so a later call can still register the constructor,
    // and then once per process.
    static bool registered = false;
    if (!platform::admin::schema()) return false;
    if (!registered) {
        registered = true;
        (void)CXPOM::registerConstructor("AM_ACL", make_acl);
    }
    return true;
}

}  // namespace

AclObject::AclObject() {
    if (!platform::admin::schema()) return;
    bindHolders("AM_ACL", {{&aclName, "acl_name"},
                           {&flags, "acl_flags"},
                           {&protectedObject, "protected_object"},
                           {&accessors_, "ace_accessors"},
                           {&privileges_, "ace_privileges"},
                           {&grants_, "ace_grants"}});
}

// Cell i of the three lists makes up entry i. Accessors {50, 60}, privileges {0, 1} and grants {1,
// 0} read as READ granted to 50 and WRITE revoked from 60.
status_t AclObject::entries(std::vector<Entry>& out) const {
    out.clear();
    const auto& a = accessors_.cells();
    const auto& p = privileges_.cells();
    const auto& g = grants_.cells();
    // Lists of unequal length cannot be paired up, so the ACL is refused as a whole and `out`
    // stays empty.
    if (a.size() != p.size() || a.size() != g.size()) {
        ERROR_store(3, codes::kNotAnAcl);
        return status_t::NOT_OK;
    }
    for (std::size_t i = 0; i < a.size(); ++i)
        out.push_back({static_cast<tag_t>(a[i].number), static_cast<int>(p[i].number), g[i].number != 0});
    return status_t::OK;
}

// Replaces the whole list: the entries are split into three lists of equal length, which entries()
// relies on. set_entry calls prepare_change first.
status_t AclObject::setEntries(const std::vector<Entry>& entries) {
    std::vector<int> a, p, g;
    for (const Entry& e : entries) {
        a.push_back(static_cast<int>(e.accessor));
        p.push_back(e.privilege);
        g.push_back(e.grant ? 1 : 0);
    }
    int n = static_cast<int>(entries.size());
    if (!accessors_.reset(n, a.data()).ok() || !privileges_.reset(n, p.data()).ok() ||
        !grants_.reset(n, g.data()).ok())
        return status_t::NOT_OK;
    return status_t::OK;
}

// Relies on the privilege tags running without gaps from AM_read_priv to AM_demote_priv; a tag
// outside that range gives -1.
int privilege_index(tag_t privilege) {
    if (privilege < AM_read_priv || privilege > AM_demote_priv) return -1;
    return static_cast<int>(privilege - AM_read_priv);
}

// The inverse of privilege_index, without a range check: the index must lie between 0 and 6, as
// must the one given to privilege_name.
tag_t privilege_tag(int index) { return AM_read_priv + static_cast<tag_t>(index); }
const char* privilege_name(int index) { return kPrivilegeNames[index]; }

// The match is exact and case-sensitive, so "WRITE" gives 1 and "write" gives -1. A null name
// skips the loop and gives -1 too.
int privilege_by_name(const char* name) {
    for (int i = 0; name && i < kPrivilegeCount; ++i)
        if (std::strcmp(name, kPrivilegeNames[i]) == 0) return i;
    return -1;
}

AclObject* load_acl(tag_t tag, bool forDelete) {
    int code = forDelete ? codes::kNoAclToDelete : codes::kNotAnAcl;
    if (!acl_class_ready()) return nullptr;
    // isValid answers 0 when the tag does belong to the class, so a nonzero result means it is no
    // ACL.
    if (tag == 0 || Tag(tag).isValid("AM_ACL") != 0) {
        ERROR_store(3, code);
        return nullptr;
    }
    POMObject* object = nullptr;
    if (!Tag(tag).object("AM_ACL", &object).ok()) return nullptr;
    auto* acl = dynamic_cast<AclObject*>(object);
    if (!acl) ERROR_store(3, code);
    return acl;
}

int all_acls(TagList& out) {
    out.clear();
    if (!acl_class_ready()) return stored_or(codes::kClassCannotInit);
    return platform::admin::instances(platform::admin::schema()->acl, out);
}

// Reads the protected object of one ACL after another and stops at the first match, so the cost
// grows with the number of ACLs. No match is a success with *acl at 0.
int own_acl_of(tag_t object, tag_t* acl) {
    *acl = 0;
    TagList acls;
    if (int rc = all_acls(acls)) return rc;
    for (tag_t t : acls.tags()) {
        int protectedTag = 0;
        if (int rc = platform::admin::read_int(t, platform::admin::schema()->aclObject, &protectedTag)) return rc;
        if (static_cast<tag_t>(protectedTag) == object) {
            *acl = t;
            return 0;
        }
    }
    return 0;
}

// Must come before a holder is changed. AM_save_acl releases the lock, so a second edit before the
// save finds the ACL locked and passes straight through.
int prepare_change(AclObject* acl) {
    if (acl->isNew() || acl->isLocked()) return 0;
    return acl->lock(0).ok() ? 0 : stored_or(codes::kNotLockedForModify);
}

namespace {

bool is_accessor(tag_t tag) {
    for (const char* cls : {"User", "Group", "Role", "AM_accessor"})
        if (Tag(tag).isValid(cls) == 0) return true;
    return false;
}

// The ACL an edit applies to: the tag itself when it is an ACL, else the object's own
// ACL, made when missing (new and locked, like any new object).
int target_acl(tag_t aclOrObject, AclObject** out) {
    *out = nullptr;
    if (!acl_class_ready()) return stored_or(codes::kClassCannotInit);
    if (aclOrObject && Tag(aclOrObject).isValid("AM_ACL") == 0) {
        *out = load_acl(aclOrObject);
        return *out ? 0 : stored_or(codes::kNotAnAcl);
    }
    // Loading the object first makes sure that no ACL is created for a tag without an object.
    POMObject* object = nullptr;
    if (!Tag(aclOrObject).object(&object).ok()) return stored_or(codes::kInstanceGone);
    tag_t acl = 0;
    if (int rc = own_acl_of(aclOrObject, &acl)) return rc;
    if (!acl) {
        if (int rc = POM_create_instance(platform::admin::schema()->acl, &acl)) return rc;
        // Links the new ACL to its object. If that fails it is unloaded again, since an ACL with
        // no protected object would count as a named one.
        if (int rc = POM_set_attr_int(1, &acl, platform::admin::schema()->aclObject,
                                      static_cast<int>(aclOrObject))) {
            (void)POM_unload_instances(1, &acl);
            return rc;
        }
    }
    *out = load_acl(acl);
    return *out ? 0 : stored_or(codes::kNotAnAcl);
}

int set_entry(tag_t aclOrObject, tag_t accessor, tag_t privilege, bool grant) {
    // Privilege and accessor are checked before target_acl, which may create an ACL: a bad
    // argument must not leave one behind.
    int index = privilege_index(privilege);
    if (index < 0) return ERROR_store(3, codes::kUnknownPrivilege);
    if (!accessor || !is_accessor(accessor)) return ERROR_store(3, codes::kAclNotFound);
    AclObject* acl = nullptr;
    if (int rc = target_acl(aclOrObject, &acl)) return rc;
    // The edit is made on a copy, so a refused lock leaves the ACL's own lists as they were.
    std::vector<Entry> entries;
    if (!acl->entries(entries).ok()) return stored_or(codes::kNotAnAcl);
    bool replaced = false;
    // With (50, READ, granted) present, revoking READ from 50 flips that entry, while granting
    // WRITE to 50 finds no match and appends a second one.
    for (Entry& e : entries)
        if (e.accessor == accessor && e.privilege == index) {
            e.grant = grant;
            replaced = true;
        }
    if (!replaced) entries.push_back({accessor, index, grant});
    if (int rc = prepare_change(acl)) return rc;
    return acl->setEntries(entries).ok() ? 0 : stored_or(codes::kNotLockedForModify);
}

// A name that no ACL bears is a success with *acl at 0. AM_create_acl needs that answer to go
// ahead; AM_find_acl turns it into an error.
int named_acl(const char* name, tag_t* acl) {
    *acl = 0;
    TagList acls;
    if (int rc = all_acls(acls)) return rc;
    const platform::admin::Schema* s = platform::admin::schema();
    for (tag_t t : acls.tags()) {
        int protectedTag = 0;
        std::string aclName;
        if (int rc = platform::admin::read_int(t, s->aclObject, &protectedTag)) return rc;
        // ACLs that protect an object are passed over, so their names can neither be found nor
        // block a new one.
        if (protectedTag) continue;
        if (int rc = platform::admin::read_string(t, s->aclName, aclName)) return rc;
        if (aclName == name) {
            *acl = t;
            return 0;
        }
    }
    return 0;
}

}  // namespace

}  // namespace platform::am

using namespace platform::am;

int AM_init_module() { return acl_class_ready() ? 0 : stored_or(codes::kClassCannotInit); }

int AM_find_acl(const char* name, tag_t* acl) {
    if (!acl) return ERROR_store(3, codes::kBadArgument);
    *acl = 0;
    tag_t found = 0;
    if (name && *name)
        if (int rc = named_acl(name, &found)) return rc;
    // Callers search for a free name and stop only on this code, so "none" is an error.
    if (!found) return ERROR_store(3, codes::kAclNotFound, name ? name : "");
    *acl = found;
    return 0;
}

int AM_ask_acl_name(tag_t acl, char** name) {
    if (!name) return ERROR_store(3, codes::kBadArgument);
    *name = nullptr;
    AclObject* object = load_acl(acl);
    if (!object) return stored_or(codes::kNotAnAcl);
    std::string text;
    if (!object->aclName.getValue(text).ok()) return stored_or(codes::kNotAnAcl);
    return platform::admin::hand_out(text, name);
}

int AM_create_acl(const char* name, tag_t* acl) {
    if (!acl) return ERROR_store(3, codes::kBadArgument);
    *acl = 0;
    // The limit counts bytes: 32 pass, 33 are refused.
    if (!name || !*name || std::strlen(name) > 32) return ERROR_store(3, codes::kOrgBadName, name ? name : "");
    if (!acl_class_ready()) return stored_or(codes::kClassCannotInit);
    tag_t existing = 0;
    if (int rc = named_acl(name, &existing)) return rc;
    if (existing) return ERROR_store(3, codes::kOrgNameTaken, name);
    tag_t t = 0;
    if (int rc = POM_create_instance(platform::admin::schema()->acl, &t)) return rc;
    if (int rc = POM_set_attr_string(1, &t, platform::admin::schema()->aclName, name)) {
        (void)POM_unload_instances(1, &t);
        return rc;
    }
    *acl = t;
    return 0;
}

int AM_delete_acl(tag_t aclOrObject) {
    tag_t acl = aclOrObject;
    // An object that is no ACL stands for its own ACL, as in AM_save_acl.
    if (aclOrObject != 0 && Tag(aclOrObject).isValid("AM_ACL") != 0) {
        if (!acl_class_ready()) return stored_or(codes::kClassCannotInit);
        if (int rc = own_acl_of(aclOrObject, &acl)) return rc;
        // Having no ACL is an error here, whereas AM_save_acl treats it as nothing to do.
        if (acl == 0) return ERROR_store(3, codes::kNoAclToDelete);
    }
    AclObject* object = load_acl(acl, true);
    if (!object) return stored_or(codes::kNoAclToDelete);
    // A never-saved ACL goes with its tag; a stored one is deleted from the store.
    if (object->isNew()) return POM_unload_instances(1, &acl);
    return Tag(acl).destroy().ok() ? 0 : stored_or(codes::kStoreFailure);
}

int AM_save_acl(tag_t aclOrObject) {
    tag_t acl = aclOrObject;
    if (Tag(aclOrObject).isValid("AM_ACL") != 0) {
        if (int rc = own_acl_of(aclOrObject, &acl)) return rc;
        if (!acl) return 0;
    }
    AclObject* object = load_acl(acl);
    if (!object) return stored_or(codes::kNotAnAcl);
    // Saving comes before unlocking, so the lock covers the change until it is stored.
    if (!object->save().ok()) return stored_or(codes::kStoreFailure);
    if (object->isLocked() && !object->unlock().ok()) return stored_or(codes::kStoreFailure);
    return 0;
}

int AM_set_acl_flag(tag_t acl, const char* flag) {
    if (!flag || !*flag) return ERROR_store(3, codes::kBadArgument);
    AclObject* object = load_acl(acl);
    if (!object) return stored_or(codes::kNotAnAcl);
    // A flag already present is a success that needs no lock and adds no duplicate.
    if (object->flags.index(flag) >= 0) return 0;
    if (int rc = prepare_change(object)) return rc;
    return object->flags.append(flag).ok() ? 0 : stored_or(codes::kNotLockedForModify);
}

// On an object without an ACL of its own this creates one; AM_save_acl has to follow for the
// change to be stored.
int AM_grant_privilege(tag_t aclOrObject, tag_t accessor, tag_t privilege) {
    return set_entry(aclOrObject, accessor, privilege, true);
}

// Does not remove the entry but stores a refusal, adding it when the pair had none. decide() lets
// such a refusal outweigh grants to other accessors in the same ACL.
int AM_revoke_privilege(tag_t aclOrObject, tag_t accessor, tag_t privilege) {
    return set_entry(aclOrObject, accessor, privilege, false);
}

int AM_find_privilege(const char* name, tag_t* privilege) {
    if (!privilege) return ERROR_store(3, codes::kBadArgument);
    *privilege = 0;
    int index = privilege_by_name(name);
    if (index < 0) return ERROR_store(3, codes::kUnknownPrivilege, name ? name : "");
    *privilege = privilege_tag(index);
    return 0;
}

int AM_ask_priv_name(tag_t privilege, char** name) {
    if (!name) return ERROR_store(3, codes::kBadArgument);
    *name = nullptr;
    int index = privilege_index(privilege);
    if (index < 0) return ERROR_store(3, codes::kUnknownPrivilege);
    return platform::admin::hand_out(privilege_name(index), name);
}

int AM_list_accessors(tag_t acl, int* n, tag_t** accessors) {
    if (!n || !accessors) return ERROR_store(3, codes::kBadArgument);
    *n = 0;
    *accessors = nullptr;
    AclObject* object = load_acl(acl);
    std::vector<Entry> entries;
    if (!object || !object->entries(entries).ok()) return stored_or(codes::kNotAnAcl);
    TagList list;
    // Entries (50, READ), (50, WRITE) and (60, READ) give just 50 and 60.
    for (const Entry& e : entries)
        if (!list.contains(e.accessor)) list.add(e.accessor);
    return platform::admin::hand_out(list, n, accessors);
}

int AM_list_accessor_privileges(tag_t acl, tag_t accessor, int* n, tag_t** privileges, bool** granted) {
    if (!n || !privileges || !granted) return ERROR_store(3, codes::kBadArgument);
    *n = 0;
    *privileges = nullptr;
    *granted = nullptr;
    AclObject* object = load_acl(acl);
    std::vector<Entry> entries;
    if (!object || !object->entries(entries).ok()) return stored_or(codes::kNotAnAcl);
    std::vector<Entry> mine;
    for (const Entry& e : entries)
        if (e.accessor == accessor) mine.push_back(e);
    // An accessor without entries is no error: the count stays 0 and both arrays null.
    if (mine.empty()) return 0;
    auto* p = static_cast<tag_t*>(SM_alloc(mine.size() * sizeof(tag_t)));
    auto* g = static_cast<bool*>(SM_alloc(mine.size() * sizeof(bool)));
    if (!p || !g) {
        SM_free(p);
        SM_free(g);
        return ERROR_store(3, codes::kNoMemory);
    }
    for (std::size_t i = 0; i < mine.size(); ++i) {
        // Position i of both arrays describes the same entry; stored index 1 goes out as the tag
        // AM_read_priv + 1.
        p[i] = privilege_tag(mine[i].privilege);
        g[i] = mine[i].grant;
    }
    *n = static_cast<int>(mine.size());
    *privileges = p;
    *granted = g;
    return 0;
}
