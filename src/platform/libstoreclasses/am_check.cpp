// The privilege check of the access manager.

#include "platform/codes.h"
#include "platform/libadmin/admin_internal.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/am.h"
#include "platform/libstoreclasses/am_acl_object.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/faults.h"
#include "platform/libzelk/login_user_internal.h"

namespace codes = platform::codes;

namespace platform::am {

// A single refusal settles the answer, whatever the order of the entries: with READ granted to the
// user and revoked for the group, the result is 0. Entries for other privileges or accessors are
// passed over.
int decide(const std::vector<Entry>& entries, const TagList& accessors, int privilege) {
    int verdict = -1;
    for (const Entry& e : entries) {
        if (e.privilege != privilege || !accessors.contains(e.accessor)) continue;
        if (!e.grant) return 0;
        verdict = 1;
    }
    return verdict;
}

namespace {

int stored_or(int fallback) {
    int code = ERROR_store_ask_last_ifail();
    return code ? code : ERROR_store(3, fallback);
}

// The verdict of one ACL (-1 when it has no entry for these accessors).
int verdict_of(tag_t aclTag, const TagList& accessors, int privilege, int* verdict) {
    *verdict = -1;
    // Having no ACL counts the same as an ACL without a matching entry.
    if (!aclTag) return 0;
    AclObject* acl = load_acl(aclTag);
    std::vector<Entry> entries;
    if (!acl || !acl->entries(entries).ok()) return stored_or(codes::kNotAnAcl);
    *verdict = decide(entries, accessors, privilege);
    return 0;
}

// The object's named ACL, when its class has one.
int named_acl_of(POMObject* object, tag_t* acl) {
    *acl = 0;
    POMClass* cls = POM_find_class(object->pomClassId());
    POMAttributeDefinition* def = cls ? cls->findAttribute("named_acl") : nullptr;
    // A class without a named_acl attribute is no error; its objects simply have no named ACL.
    if (!def) return 0;
    return POM_ask_attr_tag(object->tag(), def->pomId(), acl);
}

// Own entries first, then the named ACL; no entry at all grants.
int evaluate(tag_t objectTag, const TagList& accessors, int privilege, bool* granted) {
    // The object is loaded first because a lack of entries grants: a tag without an object must
    // fail, not be granted.
    POMObject* object = nullptr;
    if (!Tag(objectTag).object(&object).ok()) return stored_or(codes::kInstanceGone);
    tag_t own = 0, named = 0;
    int verdict = -1;
    if (int rc = own_acl_of(objectTag, &own)) return rc;
    if (int rc = verdict_of(own, accessors, privilege, &verdict)) return rc;
    // A matching entry in the own ACL is final. Own 1 grants without the named ACL being read; own
    // -1 and named 0 refuse; -1 from both grants, since only 0 refuses.
    if (verdict < 0) {
        if (int rc = named_acl_of(object, &named)) return rc;
        if (int rc = verdict_of(named, accessors, privilege, &verdict)) return rc;
    }
    *granted = verdict != 0;
    return 0;
}

bool acting_as_owning_application(tag_t objectTag) {
    std::string application = platform::store::active_application();
    if (application.empty()) return false;
    int classId = 0;
    if (POM_class_of_instance(objectTag, &classId) != 0) {
        // A failed class lookup just means "not the owner". Its code is dropped so that a later
        // stored_or does not report it for another failure.
        ERROR_store_forget_last_error();
        return false;
    }
    return platform::store::application_of_class(classId) == application;
}

}  // namespace
}  // namespace platform::am

using namespace platform::am;

// The result starts as false and is set only once the answer is known, so error returns read as
// refused.
int AM_check_privilege(tag_t object, const char* privilege, bool* granted) {
    if (!granted) return ERROR_store(3, codes::kBadArgument);
    *granted = false;
    int index = privilege_by_name(privilege);
    if (index < 0) return ERROR_store(3, codes::kUnknownPrivilege, privilege ? privilege : "");
    POMObject* loaded = nullptr;
    // Comes before the bypass, so a tag without an object is an error even for a login that
    // bypasses the ACLs.
    if (!Tag(object).object(&loaded).ok()) return stored_or(codes::kInstanceGone);
    if (platform::login::bypass() || acting_as_owning_application(object)) {
        *granted = true;
        return 0;
    }
    TagList accessors;
    if (int rc = login_accessors(accessors)) return rc;
    bool answer = false;
    if (int rc = evaluate(object, accessors, index, &answer)) return rc;
    *granted = answer;
    return 0;
}

// Judges a given set of accessors instead of the login's, so neither the bypass nor the owning
// application counts here.
int AM_check_accessors_privilege(int n, const tag_t* accessors, tag_t object, const char* privilege,
                                 int* verdict) {
    // An empty set is allowed, with or without an array; World may still be added to it below.
    if (!verdict || n < 0 || (n > 0 && !accessors)) return ERROR_store(3, codes::kBadArgument);
    *verdict = 0;
    if (int code = 0; platform::faults::take("AM_check_accessors_privilege", &code)) return ERROR_store(3, code);
    int index = privilege_by_name(privilege);
    if (index < 0) return ERROR_store(3, codes::kUnknownPrivilege, privilege ? privilege : "");
    TagList list(n, accessors);
    tag_t world = 0;
    // World names everybody, so it counts for any set of accessors (once made: a check
    // writes nothing, and no entry names World before it is).
    if (int rc = find_world_accessor(&world)) return rc;
    if (world) list.add(world);
    bool answer = false;
    if (int rc = evaluate(object, list, index, &answer)) return rc;
    *verdict = answer ? 1 : 0;
    return 0;
}
