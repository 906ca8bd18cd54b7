#pragma once
// Accessors for reviewers: the persistent approver objects that stand for an accessor (a
// role, a group, or a role in a group), the accessors of role and group names, and the
// accessors that the signoff profiles of a template, or the reviewer types of a release
// level, ask for. The suite calls these; the engine does not.
//
// Accessor arrays are the caller's, freed with SM_free (MEM_free).

#include "epm/include/epm_types.h"
#include "platform/libbaseclasses/tag_t.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- approver objects ----
//
// These functions and get_group_accessor_tag report a failure by raising the suite's
// exception (Halvet::Error::Exception, with the failing code and a message such as
// "Failed to save approver"), as the suite's set-up code that calls them expects; they
// answer 0 when they return.

// The approver of that kind for the accessor, made and saved when there is none yet: all
// or nothing, so that one that raises has kept no approver.
int CR_find_approver_role(tag_t accessor, tag_t* approver);
int CR_find_approver_group(tag_t accessor, tag_t* approver);
int CR_find_approver_rig(tag_t accessor, tag_t* approver);
// Deletes every access-control entry that names the accessor, then the approvers of that
// kind for it; all or nothing.
int CR_delete_approver_role(tag_t accessor);
int CR_delete_approver_group(tag_t accessor);

// ---- accessors by name ----

// The role of that name; 0 without writing anything when no role has it.
int get_role_accessor_tag(const char* role_name, tag_t* accessor);
// The one group of that name. Raises 525101 when there is none and 525179 when several
// groups have it.
int get_group_accessor_tag(const char* group_name, tag_t* accessor);
// The role in the first group of that name that has it. 0 without writing anything when
// no group has the name; the code of the last group tried when none has the role.
int get_rig_accessor_tag(const char* role_name, const char* group_name, tag_t* accessor);
// By role and group as get_rig_accessor_tag, by role alone as get_role_accessor_tag, by
// group alone as get_group_accessor_tag (which may raise); -1 with neither.
int get_signoff_accessor_tag(const char* role_name, const char* group_name, tag_t* accessor);

// ---- accessors of groups and roles ----
//
// A group stands for every group of its name (names repeat in the hierarchy), each with
// the groups below it when `sub_groups` is set. Without a role these groups are the
// accessors; with one, the role in each of them, and groups that do not have the role
// drop out. A role alone is its own accessor.
// 22125 without group and role, 22124 when no group has the name, 22123 when no role has
// it; these codes are answered, not stored, and the last two write a note naming it.

// The group and role given by tag.
int EPM_ask_accessor_tags(tag_t group, EPM_logical_t sub_groups, tag_t role, int* n, tag_t** accessors);
// The group and role given by name (null or "" for none).
int CR_ask_accessor_tags(const char* group_name, EPM_logical_t sub_groups, const char* role_name, int* n,
                         tag_t** accessors);

// ---- accessors a review asks for ----

// One entry per signoff that the signoff profiles of the task's template want, in profile
// order: the first accessor of the profile's group and role. A profile without accessor
// fills nothing, so the entries it would have filled stay 0 at the end. Journalled.
int EPM_ask_required_reviewer_types(tag_t task, int* n, tag_t** accessors);
// One entry per reviewer type the release level requires (CR_ask_required_roles), or per
// open one (CR_ask_unassigned_roles): the first accessor of the type. The first type
// without accessor ends the filling; the entries from there on stay 0. Journalled.
int CR_ask_required_reviewer_types(tag_t job, const char* level, int* n, tag_t** accessors);
int CR_ask_unassigned_reviewer_types(tag_t job, const char* level, int* n, tag_t** accessors);

#ifdef __cplusplus
}
#endif
