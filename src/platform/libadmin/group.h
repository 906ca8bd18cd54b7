#pragma once
// Groups and roles. A group has its own name and a parent; its full name joins the own
// names from the group up to the top with ".", so "a.b.c" is the group a under b under
// c. Own names may repeat under different parents.

#include <string>

#include "platform/libbaseclasses/collections.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libstoreclasses/pom_object.h"

class POMGroup : public POMObject {
public:
    static const char* pomClassName() { return "Group"; }

    // The own name; "" when it cannot be read. Valid until the next call on this object.
    const char* displayName() const;
    // Groups are named by their own name, as displayName.
    const char* name() const override { return displayName(); }
    using POMObject::name;
    [[nodiscard]] status_t fullName(String& out) const;
    // The groups of an own name, or of a full name when the text holds "."; creation
    // order. OK with 0 and null when there is none. flags: reserved (0).
    [[nodiscard]] static status_t findAll(const char* name, int* n, tag_t** groups, int flags);

protected:
    mutable std::string text_;
};

class Group : public POMGroup {
public:
    // The full name cut after `depth` own names (0: all of them).
    String fullName(int depth) const;
    using POMGroup::fullName;
    // The group's members (loaded GroupMember objects) in the order they joined, as a new
    // collection the caller deletes; null when the group has none or they cannot be read
    // (the cause then on the error stack).
    Collection* members() const;
};

class Role : public POMObject {
public:
    static const char* pomClassName() { return "Role"; }
    // The role's name; "" when it cannot be read.
    const char* roleName() const;
    const char* name() const override { return roleName(); }
    using POMObject::name;

private:
    mutable std::string text_;
};
