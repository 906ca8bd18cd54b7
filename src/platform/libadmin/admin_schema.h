#pragma once
// The stored shape of the people classes (User, Group, Role, POM_member/GroupMember,
// Person, the site record) and of the access manager's classes, as the services of
// libadmin, the login and the access manager read them by attribute id. Private to
// those services; not for the engine, not for tests.
//
// The store declares these classes and attributes with the rest of the suite schema in
// every world it opens; the people services keep only the ids, looked up once a world.

namespace platform::admin {

struct Schema {
    // class ids
    int user = 0, group = 0, role = 0, member = 0, person = 0, site = 0, acl = 0, accessor = 0;
    // User
    int userId = 0, userName = 0, osName = 0, userPerson = 0, loginGroup = 0, taskInbox = 0,
        userInbox = 0, userStatus = 0;
    // Group: own name, parent (0 at the top)
    int groupName = 0, groupParent = 0;
    // Role
    int roleName = 0;
    // POM_member / GroupMember
    int memberUser = 0, memberGroup = 0, memberRole = 0, memberDefaultRole = 0, memberAdmin = 0;
    // Person: name and PA1..PA10 (PA9 is the e-mail address)
    int personName = 0;
    int personAttr[10] = {};
    // site record
    int siteId = 0, siteName = 0;
    // AM_ACL: name, flags, the object it protects (0 for a named ACL) and its entries,
    // position by position: accessor, privilege index, 1 grant / 0 revoke
    int aclName = 0, aclFlags = 0, aclObject = 0, aclAccessors = 0, aclPrivileges = 0, aclGrants = 0;
    // AM_accessor: role-in-group pairs and the World accessor
    int accessorKind = 0, accessorRole = 0, accessorGroup = 0;
};

// Kinds of AM_accessor instances.
inline constexpr int kAccessorWorld = 1;
inline constexpr int kAccessorRoleInGroup = 2;

// The ids in the open world. Null (kClassCannotInit stored) when the world lacks a
// class or an attribute of the people schema.
const Schema* schema();

}  // namespace platform::admin
