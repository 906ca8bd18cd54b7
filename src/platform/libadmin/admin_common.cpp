/*
 * Finds, reads, creates and changes groups, users, roles and members through the POM calls. The
 * int functions give 0 for success and otherwise a code, handing a lower call's code up unchanged.
 * Class and attribute ids come from the schema, which the searches fetch first. A search lists the
 * instances of a class and compares their attributes one object at a time, so its cost grows with
 * the number stored. Finding nothing is a success with tag 0 or an empty list.
 */
#include "platform/libadmin/admin_internal.h"

#include <cstring>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/am_internal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"

namespace platform::admin {
namespace {

// A hierarchy deeper than this is taken as a cycle in damaged data.
constexpr int kMaxDepth = 64;

// Makes sure a failure never looks like success: when the failed call left no code in the error
// store, kBadArgument is stored and returned instead of 0.
int stored_or(int code) { return code ? code : ERROR_store(3, platform::codes::kBadArgument); }

}  // namespace

int check_class(tag_t tag, const char* cls) {
    POMObject* object = nullptr;
    if (Tag(tag).object(cls, &object).ok()) return 0;
    return stored_or(ERROR_store_ask_last_ifail());
}

// Null comes back exactly when the code is nonzero, so callers can test the pointer and return the
// code as it is.
const Schema* schema_or(int* code) {
    const Schema* s = schema();
    *code = s ? 0 : stored_or(ERROR_store_ask_last_ifail());
    return s;
}

// A null attribute text reads as the empty string. The text POM hands out is freed here once
// copied, and on failure out keeps its old content.
int read_string(tag_t tag, int attrId, std::string& out) {
    char* text = nullptr;
    if (int rc = POM_ask_attr_string(tag, attrId, &text)) return rc;
    out = text ? text : "";
    SM_free(text);
    return 0;
}

int read_tag(tag_t tag, int attrId, tag_t* out) { return POM_ask_attr_tag(tag, attrId, out); }
int read_int(tag_t tag, int attrId, int* out) { return POM_ask_attr_int(tag, attrId, out); }

int instances(int classId, TagList& out) {
    out.clear();
    int n = 0;
    tag_t* tags = nullptr;
    if (int rc = POM_instances_of_class(classId, 1, &n, &tags)) return rc;
    out = TagList(n, tags);
    SM_free(tags);
    return 0;
}

// Walks from the group up to its top-level parent, so the group's own name comes first: for
// "Design" below "Engineering" depth 0 gives "Design" and depth 1 appends ".Engineering". Group 0
// gives an empty name and success. After a failure out may hold the part built so far.
int group_full_name(tag_t group, std::string& out) {
    const Schema* s = nullptr;
    int rc = 0;
    if (!(s = schema_or(&rc))) return rc;
    out.clear();
    tag_t g = group;
    for (int depth = 0; g != 0; ++depth) {
        // The loop tests for the end of the chain first, so 64 groups in a chain (depths 0 to 63)
        // still pass and a 65th is refused.
        if (depth == kMaxDepth) return ERROR_store(3, platform::codes::kBadArgument);
        if ((rc = check_class(g, "Group"))) return rc;
        std::string own;
        if ((rc = read_string(g, s->groupName, own))) return rc;
        out += depth ? "." + own : own;
        if ((rc = read_tag(g, s->groupParent, &g))) return rc;
    }
    return 0;
}

namespace {

// The group and its sub-groups, each before its own sub-groups, children in creation
// order.
int collect_hierarchy(const Schema& s, const TagList& all, tag_t group, int depth, TagList& out) {
    // Parents that form a ring would recurse without end; this limit turns them into an error.
    if (depth == kMaxDepth) return ERROR_store(3, platform::codes::kBadArgument);
    out.add(group);
    // Only the link to the parent is stored, so children are found by going through all groups
    // again at every level.
    for (tag_t g : all.tags()) {
        tag_t parent = 0;
        if (int rc = read_tag(g, s.groupParent, &parent)) return rc;
        // A group that is its own parent must not be entered again.
        if (parent != group || g == group) continue;
        if (int rc = collect_hierarchy(s, all, g, depth + 1, out)) return rc;
    }
    return 0;
}

}  // namespace

// Works in three ways. A parent alone gives its whole hierarchy, itself included; a name alone
// gives the matching groups anywhere; both together give the matches within that hierarchy. A name
// without a dot is compared with a group's own name, one with a dot with the full name. No match
// is a success with an empty list.
int find_h_groups(const char* name, tag_t parent, TagList& out) {
    out.clear();
    const Schema* s = nullptr;
    int rc = 0;
    if (!(s = schema_or(&rc))) return rc;
    if ((!name || !*name) && parent == 0) return ERROR_store(3, platform::codes::kBadArgument);
    TagList all;
    if ((rc = instances(s->group, all))) return rc;
    if (!name || !*name) {
        if ((rc = check_class(parent, "Group"))) return rc;
        return collect_hierarchy(*s, all, parent, 0, out);
    }
    const char* dot = std::strchr(name, '.');
    // "Engineering." names the top-level group: compare its full name, which has no dot.
    std::string wanted = (dot && dot[1] == '\0') ? std::string(name, dot) : std::string(name);
    bool topOnly = dot && dot[1] == '\0';
    // The part before the first dot is the group's own name. For "Design.Engineering" it is
    // "Design", which rules out most groups before their full names have to be built by walking up
    // the parents.
    std::string own(name, dot ? dot : name + std::strlen(name));
    for (tag_t g : all.tags()) {
        std::string gOwn;
        if ((rc = read_string(g, s->groupName, gOwn))) return rc;
        if (gOwn != own) continue;
        if (dot) {
            std::string full;
            if ((rc = group_full_name(g, full))) return rc;
            if (full != wanted) continue;
            tag_t p = 0;
            // The condition holds both for a failed read and for a group that has a parent; the
            // code then tells the failure, which ends the search, from the group that is merely
            // passed over.
            if (topOnly && ((rc = read_tag(g, s->groupParent, &p)) || p != 0)) {
                if (rc) return rc;
                continue;
            }
        }
        out.add(g);
    }
    if (parent == 0) return 0;
    // Both given: the groups of that name within the parent's hierarchy.
    TagList below;
    // The hierarchy starts with the parent itself, so the parent is kept too when it bears the
    // name.
    if ((rc = collect_hierarchy(*s, all, parent, 0, below))) return rc;
    out.intersect(below);
    return 0;
}

namespace {

// The comparison is exact, case included, and the first match in the order of the instances wins.
// No match leaves the tag 0 and still returns 0.
int find_by_text(int classId, int attrId, const char* text, tag_t* found) {
    *found = 0;
    TagList all;
    if (int rc = instances(classId, all)) return rc;
    for (tag_t t : all.tags()) {
        std::string value;
        if (int rc = read_string(t, attrId, value)) return rc;
        if (value == text) {
            *found = t;
            return 0;
        }
    }
    return 0;
}

}  // namespace

int find_user(const char* userId, tag_t* user) {
    *user = 0;
    int rc = 0;
    const Schema* s = schema_or(&rc);
    if (!s) return rc;
    // An empty or null id matches no user, even one stored with an empty id; this is no error.
    if (!userId || !*userId) return 0;
    return find_by_text(s->user, s->userId, userId, user);
}

int find_role(const char* name, tag_t* role) {
    *role = 0;
    int rc = 0;
    const Schema* s = schema_or(&rc);
    if (!s) return rc;
    if (!name || !*name) return 0;
    return find_by_text(s->role, s->roleName, name, role);
}

// A tag of 0 places no condition on its attribute: (user, 0, 0) gives all memberships of that
// user, and three zeros give every member.
int find_members(tag_t user, tag_t group, tag_t role, TagList& out) {
    out.clear();
    int rc = 0;
    const Schema* s = schema_or(&rc);
    if (!s) return rc;
    TagList all;
    if ((rc = instances(s->member, all))) return rc;
    for (tag_t m : all.tags()) {
        tag_t u = 0, g = 0, r = 0;
        if ((rc = read_tag(m, s->memberUser, &u)) || (rc = read_tag(m, s->memberGroup, &g)) ||
            (rc = read_tag(m, s->memberRole, &r)))
            return rc;
        if ((user && u != user) || (group && g != group) || (role && r != role)) continue;
        out.add(m);
    }
    return 0;
}

int create_member(tag_t user, tag_t group, tag_t role, bool defaultRole, bool groupAdmin,
                  tag_t* member) {
    *member = 0;
    int rc = 0;
    const Schema* s = schema_or(&rc);
    if (!s) return rc;
    // All three tags are checked before anything is created or changed, so a wrong one has no
    // effect on the store.
    if ((rc = check_class(user, "User")) || (rc = check_class(group, "Group")) ||
        (rc = check_class(role, "Role")))
        return rc;
    tag_t ignored = 0;
    // The role is tied to the group before the member that relies on this is made; the tag it
    // hands back is not needed.
    if ((rc = platform::am::ensure_role_in_group(role, group, &ignored))) return rc;
    tag_t m = 0;
    // From here until the save the member exists only in memory, which is why each failure below
    // unloads it before returning.
    if ((rc = POM_create_instance(s->member, &m))) return rc;
    if ((rc = POM_set_attr_tag(1, &m, s->memberUser, user)) ||
        (rc = POM_set_attr_tag(1, &m, s->memberGroup, group)) ||
        (rc = POM_set_attr_tag(1, &m, s->memberRole, role))) {
        (void)POM_unload_instances(1, &m);
        return rc;
    }
    if ((rc = POM_set_attr_int(1, &m, s->memberDefaultRole, defaultRole ? 1 : 0)) ||
        (rc = POM_set_attr_int(1, &m, s->memberAdmin, groupAdmin ? 1 : 0))) {
        (void)POM_unload_instances(1, &m);
        return rc;
    }
    if ((rc = POM_save_instances(1, &m, 0))) {
        (void)POM_unload_instances(1, &m);
        return rc;
    }
    *member = m;
    return 0;
}

// After a failure both outputs are set back to empty, so a caller never sees a count without its
// array.
int hand_out(const TagList& list, int* n, tag_t** out) {
    *n = 0;
    *out = nullptr;
    if (!list.list(n, out).ok()) {
        *n = 0;
        *out = nullptr;
        return stored_or(ERROR_store_ask_last_ifail());
    }
    return 0;
}

int hand_out(const std::string& text, char** out) {
    *out = SM_string_copy(text.c_str());
    if (*out) return 0;
    return ERROR_store(3, platform::codes::kNoMemory);
}

void copy_bounded(const std::string& text, char* buf, std::size_t size) {
    if (!buf || size == 0) return;
    // Copies at most size - 1 bytes and always ends the text: "Engineering" into 5 bytes gives
    // "Engi". The test for size 0 above has to come first, as size - 1 would wrap around to a huge
    // value.
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

// Sets one tag attribute and saves the object. A lock is taken only if the object is neither new
// nor locked already, and only such a lock is given up at the end.
int update_tag(tag_t object, int attrId, tag_t value) {
    POMObject* o = nullptr;
    if (!Tag(object).object(&o).ok()) return stored_or(ERROR_store_ask_last_ifail());
    bool lockedHere = false;
    if (!o->isNew() && !o->isLocked()) {
        if (!o->lock(0).ok()) return stored_or(ERROR_store_ask_last_ifail());
        lockedHere = true;
    }
    int rc = POM_set_attr_tag(1, &object, attrId, value);
    if (rc == 0 && !o->save().ok()) rc = stored_or(ERROR_store_ask_last_ifail());
    // The caller's own lock, or a new object, is left as it is, whether the change succeeded or
    // not; the clean-up below is only for a lock taken here.
    if (!lockedHere) return rc;
    // A failed change is thrown away with the lock taken for it.
    if (rc) (void)o->refresh(0);
    else (void)o->unlock();
    return rc;
}

}  // namespace platform::admin
