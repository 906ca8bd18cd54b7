#pragma once
// A membership: one user in one group with one role. A user has at most one default
// role per group; a member may be an administrator of its group.

#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_object.h"

class User;

class POMMember : public POMObject {
public:
    static const char* pomClassName() { return "POM_member"; }
    tag_t userTag() const;
    tag_t groupTag() const;
};

class GroupMember : public POMMember {
public:
    static const char* pomClassName() { return "GroupMember"; }
    // The member's user, loaded; null (code stored) when it cannot be had.
    User* user() const;
    tag_t roleTag() const;
};
