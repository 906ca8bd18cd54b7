#pragma once
// Helpers that the administration service, the login and the access manager share.
// Private to them; not for the engine, not for tests. Every int function returns 0 or
// a code it has stored (severity 3).

#include <cstddef>
#include <string>

#include "platform/libadmin/admin_schema.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/taglist.h"

namespace platform::admin {

// 0 when the tag names a live object of the class (or a subclass), else the stored code.
int check_class(tag_t tag, const char* cls);
// The schema, or null with the code stored; `code` gets that code.
const Schema* schema_or(int* code);

int read_string(tag_t tag, int attrId, std::string& out);
int read_tag(tag_t tag, int attrId, tag_t* out);
int read_int(tag_t tag, int attrId, int* out);

// Every live instance of the class, subclasses included, in creation order.
int instances(int classId, TagList& out);

// Group lookups. With a name and parent 0: the groups of that own name, or of that full
// name when it holds "."; with no name and a parent: the parent and every group below
// it, each before its sub-groups.
int find_h_groups(const char* name, tag_t parent, TagList& out);
int group_full_name(tag_t group, std::string& out);
int find_user(const char* userId, tag_t* user);
int find_role(const char* name, tag_t* role);

// The members that match every non-zero argument, in creation order.
int find_members(tag_t user, tag_t group, tag_t role, TagList& out);

// A new membership, saved; it also makes the role available in the group.
int create_member(tag_t user, tag_t group, tag_t role, bool defaultRole, bool groupAdmin,
                  tag_t* member);

// Out-parameter helpers: a new SM copy of the list (null when empty), a new SM text, a
// text copied into a caller buffer of `size` bytes with a bound and terminated.
int hand_out(const TagList& list, int* n, tag_t** out);
int hand_out(const std::string& text, char** out);
void copy_bounded(const std::string& text, char* buf, std::size_t size);

// Sets one attribute of a stored object and saves it, locking it for the change when
// this session does not hold it (and releasing that lock again).
int update_tag(tag_t object, int attrId, tag_t value);

// The runtime properties of the type "User"; once per process.
void register_user_properties();
// The answer of a user's "is_valid_surrogate" for the login user (false until set).
void set_valid_surrogate(tag_t user, bool valid);

}  // namespace platform::admin
