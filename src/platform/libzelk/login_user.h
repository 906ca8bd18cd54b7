#pragma once
// The login user: who is logged in (user, group, role, group member of the current
// login session), the administrator tests, and the bypass privilege.
//
// The identity lives with the store's login session, so POM_get_user_id and these
// functions always agree; the control API's "log in as" sets it.
//
// The bypass privilege lets system-side work change objects the user may not: while it
// is on, every access check grants. It is one switch, not a counter: granting twice and
// revoking once leaves it off. A grant or revoke inside a markpoint goes back with the
// markpoint's rollback. Fault switches: "grant_bypass" and "revoke_bypass".

#include "platform/libbaseclasses/tag_t.h"

class loginUser {
public:
    static tag_t currentUserTag();
    static tag_t currentGroupTag();
    static tag_t currentRoleTag();
    static tag_t currentGroupMemberTag();

    // A member (in any role) of the system-administration group.
    static bool isSystemAdministrator();
    // The database administrators are the system-administration group.
    static bool isMemberOfDBAGroup();
    // The logged-in user is an administrator of that group.
    static bool isGroupAdministrator(tag_t group);
    // The logged-in user has a membership in a group of that name with a role of that
    // name; null or empty texts match any.
    static bool isAMemberOfGroupRole(const char* groupName, const char* roleName);
    static bool isCurrentRole(const char* roleName);

    // 0 or a code (stored).
    static int isByPassPrivilege(bool* on);
    static int grantByPassPrivilege();
    static int revokeByPassPrivilege();
};

// The same switch as grant/revoke: 1 on, 0 off. 0 or a code (stored).
int ITK_set_bypass(int on);

// The login record: word 0 the user id, word 1 the session credential. Either may be
// null or empty.
extern const char* ITK__ud1[2];

// Records the credential handed to child processes (the control API reads it).
int ITK_set_subprocess_credentials(const char* credential);
