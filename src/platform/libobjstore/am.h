#pragma once
// The access manager: access-control lists (ACLs), their entries and the privilege
// check.
//
// An entry is (accessor, privilege, grant or revoke). An accessor is a user, a group, a
// role, a role in a group, or "World". A named ACL has a name and flags ("WORKFLOW");
// an object may also have an ACL of its own, made by the first grant or revoke on the
// object itself.
//
// AM_check_privilege answers, in this order: the bypass privilege grants; the session's
// application identity grants on instances of that application's classes; then the
// object's own entries decide, then those of its named ACL (the object's "named_acl"
// attribute). Among the entries that name one of the login's accessors (its user,
// group, role, role in group, World) a revoke beats a grant. With no such entry the
// answer is "granted".
//
// Every function returns 0 or a code it has stored (severity 3); out-arguments are
// zeroed on failure; arrays and texts come from SM_ (SM_free). ACL edits change the
// ACL in memory (locking it when needed); AM_save_acl writes it and releases it.

#include "platform/libbaseclasses/tag_t.h"

// The privileges, as tags; AM_find_privilege gives the same tags by name. They lie in
// a range the store never hands out.
inline constexpr tag_t AM_read_priv = 0xFFFFFF01u;
inline constexpr tag_t AM_write_priv = 0xFFFFFF02u;
inline constexpr tag_t AM_delete_priv = 0xFFFFFF03u;
inline constexpr tag_t AM_change_priv = 0xFFFFFF04u;
inline constexpr tag_t AM_copy_priv = 0xFFFFFF05u;
inline constexpr tag_t AM_promote_priv = 0xFFFFFF06u;
inline constexpr tag_t AM_demote_priv = 0xFFFFFF07u;

int AM_init_module();

// ---- ACLs ----
// 525101 (stored) and tag 0 when no named ACL has that name.
int AM_find_acl(const char* name, tag_t* acl);
int AM_ask_acl_name(tag_t acl, char** name);
// A new named ACL, new and locked; AM_save_acl writes it.
int AM_create_acl(const char* name, tag_t* acl);
// An ACL, or an object whose own ACL is deleted; 525001 when the tag is neither an ACL
// nor an object with an ACL of its own.
int AM_delete_acl(tag_t aclOrObject);
// An ACL, or an object whose own ACL is written (nothing to do when it has none).
int AM_save_acl(tag_t aclOrObject);
int AM_set_acl_flag(tag_t acl, const char* flag);
// On an ACL, or on an object (its own ACL, made when missing). One entry per accessor
// and privilege: a later grant or revoke replaces the earlier one.
int AM_grant_privilege(tag_t aclOrObject, tag_t accessor, tag_t privilege);
int AM_revoke_privilege(tag_t aclOrObject, tag_t accessor, tag_t privilege);

// ---- accessors ----
// kind "User" (user id), "Group" (group name; 525179 when it names several), "Role",
// "Role in Group" (role name, separator text "k_rig_separator", group name), "World"
// (""). 525101 when unknown.
int AM_find_accessor(const char* kind, const char* name, tag_t* accessor);
// n 2 with {role, group}: that role-in-group accessor; 525101 when none.
int POM_find_accessor(int n, const tag_t* tags, tag_t* accessor);
// Removes every entry that names the accessor, from every ACL.
int AM_delete_accessor(tag_t accessor);
// "World" only.
int AM_find_named_tag(const char* name, tag_t* tag);
// type: "User", "Group" (name: the full name), "Role", "Role in Group", "World" ("").
int AM_accessor_info(tag_t accessor, char** type, char** name);

// ---- privileges ----
// "READ", "WRITE", "DELETE", "CHANGE", "COPY", "PROMOTE", "DEMOTE".
int AM_find_privilege(const char* name, tag_t* privilege);
int AM_ask_priv_name(tag_t privilege, char** name);

// ---- listings, in entry order ----
int AM_list_accessors(tag_t acl, int* n, tag_t** accessors);
// Every entry of the accessor: its privilege and whether it grants (true) or revokes.
int AM_list_accessor_privileges(tag_t acl, tag_t accessor, int* n, tag_t** privileges, bool** granted);

// ---- checks ----
int AM_check_privilege(tag_t object, const char* privilege, bool* granted);
// Whether these accessors together hold the privilege on the object, by the object's
// entries alone (no bypass, no application identity): *verdict 1 or 0. Fault switch
// "AM_check_accessors_privilege" (platform::control::fail_next_calls) fails the check.
int AM_check_accessors_privilege(int n, const tag_t* accessors, tag_t object, const char* privilege,
                                 int* verdict);
