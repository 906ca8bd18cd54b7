#pragma once
// The suite's administration service: users, groups, roles, group members, persons and
// sites.
//
// Every function returns 0 or a code it has stored (severity 3). Lookups that find
// nothing return 0 with tag 0. On failure out-arguments are zeroed. Texts and arrays
// come from SM_ and are freed by the caller with SM_free (MEM_free); arrays of members
// are in creation order.
//
// Group names: a plain name is a group's own name; a name holding "." is a full name,
// own names from the group up to the top ("a.b.c" is a under b under c). A full name
// that ends with "." names a group at the top ("Engineering." is the top-level
// Engineering).

#include "platform/libbaseclasses/tag_t.h"

inline constexpr int SA_name_size_c = 32;         // user ids, group and role names
inline constexpr int SA_os_user_name_size_c = 240;

// ---- lookups and creation ----
int SA_find_user(const char* userId, tag_t* user);
// 515218 (tag 0) when a plain name is the own name of more than one group.
int SA_find_group(const char* name, tag_t* group);
int SA_find_role(const char* name, tag_t* role);
// A new role (locked, not yet saved); the caller saves it.
int SA_create_role(const char* name, tag_t* role);
// A new group (locked, not yet saved) under `parent` (0: at the top); the caller saves it.
int SA_create_h_group(const char* ownName, const char* description, tag_t parent, tag_t* group);
int SA_create_group(const char* name, tag_t* group);
// Makes the role available in the group (with its role-in-group accessor); saved.
int SA_add_role_to_group(tag_t group, tag_t role);

// ---- names ----
int SA_ask_group_name(tag_t group, char name[SA_name_size_c + 1]);
int SA_ask_group_name(tag_t group, char** name);
int SA_ask_group_full_name(tag_t group, char** name);
int SA_ask_role_name(tag_t role, char name[SA_name_size_c + 1]);
int SA_ask_role_name(tag_t role, char** name);
int SA_ask_user_identifier(tag_t user, char id[SA_name_size_c + 1]);
int SA_ask_user_identifier(tag_t user, char** id);
int SA_ask_os_user_name(tag_t user, char name[SA_os_user_name_size_c + 1]);
int SA_ask_user_person_name(tag_t user, char name[SA_name_size_c + 1]);
int SA_ask_user_person_name(tag_t user, char** name);

// ---- users and persons ----
int SA_ask_user_login_group(tag_t user, tag_t* group);  // 0 when none
// The role of the user's default membership in the group; 0 when none.
int SA_ask_user_default_role_in_group(tag_t user, tag_t group, tag_t* role);
int SA_ask_user_person(tag_t user, tag_t* person);
int SA_ask_person_email_address(tag_t person, char** address);  // may be ""
// attr: "PA1".."PA10"; "" when unset.
int SA_ask_person_attribute(tag_t person, const char* attr, char** value);
int SA_ask_person_attr(tag_t person, const char* attr, char** value);
int SA_ask_person_name(tag_t person, char** name);

// ---- members ----
int SA_ask_current_groupmember(tag_t* member);
int SA_ask_groupmember_user(tag_t member, tag_t* user);
int SA_ask_groupmember_role(tag_t member, tag_t* role);
int SA_ask_groupmember_group(tag_t member, tag_t* group);
int SA_find_groupmembers(tag_t user, tag_t group, int* n, tag_t** members);
int SA_find_groupmembers_by_group(tag_t group, int* n, tag_t** members);
int SA_find_groupmember_by_user(tag_t user, int* n, tag_t** members);
int SA_find_groupmember_by_role(tag_t role, tag_t group, int* n, tag_t** members);
// Null (or empty) texts match any; a group name finds every group it names.
int SA_find_groupmember_by_rolename(const char* roleName, const char* groupName, const char* userId,
                                    int* n, tag_t** members);

// ---- sites ----
// 0 with tag 0 when no site record has that id.
int SA_find_site_by_id(int siteId, tag_t* site);
int SA_ask_site_info(tag_t site, char** name, int* siteId);
