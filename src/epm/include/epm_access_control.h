#pragma once
// Access checks of running processes against the access manager, and the named
// access-control lists (ACLs) made from legacy protection lists.

#include "platform/libbaseclasses/tag_t.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZELK_access_control_list_s;

// Whether the login holds `privilege` (the access manager's name, such as "PROMOTE" or
// "DEMOTE") on the first target of the task's process: 0 when it does, when the login
// holds the bypass privilege, or when the process has no target; otherwise 33014, stored
// and written to the system log. A check that cannot be made is a denial.
int CR_check_access(tag_t task, const char* privilege);

// Makes a new named ACL, flagged "WORKFLOW", from a legacy protection list. Its name is
// a + "_" + b + "_" + c + d, with "_0", "_1", ... appended while that name is taken. Each
// entry becomes an accessor: "Role in Group" for a role and a group, "Group" for a group
// alone, "World" for the role "world", else "Role"; an accessor the access manager does
// not know is skipped with a note in the system log. The accessor gets the entry's access
// bits as grants and every other privilege revoked; an entry that allows sub-groups also
// gets an EPMInheritance naming the ACL and the accessor. 0 with the name (a persistent
// copy, the caller's) and the saved ACL; otherwise the code, name null and ACL 0, and
// nothing of the new ACL left behind.
int EPM__createACLFromOldACL(const struct ZELK_access_control_list_s* list, const char* a, const char* b,
                             const char* c, const char* d, char** name, tag_t* acl);

// Frees a legacy protection list as its owner must: each entry's texts, then the block.
// Null: nothing.
void OLD_EPM__free_access_control_list(struct ZELK_access_control_list_s* list);

// Whether `user` (of `group`) holds all the access bits on the object under a legacy
// protection list: 2 when an entry grants them, else 0. "owner" and "group" entries count
// for the object's owning user and group; "world" grants everybody; a role entry grants a
// user with a membership in that role, an entry of a group alone a member of the group.
int EPM__check_old_acl_privilege(const struct ZELK_access_control_list_s* list, int bits, tag_t object, tag_t user,
                                 tag_t group);

// The class "EPMInheritance" and its attributes "ACL" and "reference", as the ids of the
// open store: 0, or the code of the lookup that failed (outputs untouched).
int EPM__inheritance_ids(int* classId, int* aclAttr, int* referenceAttr);

#ifdef __cplusplus
}
#endif
