#pragma once
// The stored ACL and the pieces the access manager's units share. Private to the
// access manager (libobjstore/am_*).

#include <vector>

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/taglist.h"

namespace platform::am {

struct Entry {
    tag_t accessor = 0;
    int privilege = 0;  // index into the privilege table
    bool grant = true;
};

class AclObject : public POMObject {
public:
    AclObject();
    static const char* pomClassName() { return "AM_ACL"; }

    [[nodiscard]] status_t entries(std::vector<Entry>& out) const;
    [[nodiscard]] status_t setEntries(const std::vector<Entry>& entries);

    POMString aclName;
    POMStringList flags;
    POMInteger protectedObject;  // 0 for a named ACL

private:
    POMIntegerList accessors_, privileges_, grants_;
};

inline constexpr int kPrivilegeCount = 7;
// The index of a privilege tag, or -1.
int privilege_index(tag_t privilege);
tag_t privilege_tag(int index);
const char* privilege_name(int index);
int privilege_by_name(const char* name);  // -1 when unknown

// The loaded ACL of a tag; null with the code stored (525001 when `forDelete`, else
// kNotAnAcl) when the tag is no ACL.
AclObject* load_acl(tag_t tag, bool forDelete = false);
// The object's own ACL, 0 when it has none.
int own_acl_of(tag_t object, tag_t* acl);
// Every ACL, named and own, in creation order.
int all_acls(TagList& out);
// Takes the lock the change needs unless the ACL is new or already ours.
int prepare_change(AclObject* acl);

// The accessors of the login: user, group, role, role in group, World (those that
// exist: a check writes nothing).
int login_accessors(TagList& out);
// World's accessor, made (and saved) when missing.
int world_accessor(tag_t* accessor);
// World's accessor, 0 while none was made: no entry can name it then.
int find_world_accessor(tag_t* accessor);
// 1 granted, 0 revoked, -1 no entry names any of the accessors.
int decide(const std::vector<Entry>& entries, const TagList& accessors, int privilege);

}  // namespace platform::am
