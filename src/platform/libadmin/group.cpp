/*
 * Answers name and membership questions on loaded group and role objects by passing their tags to
 * the shared admin helpers. The name getters return a pointer into the object's own `text_`, while
 * lists arrive as SM blocks that are either handed to the caller or freed here.
 */
#include "platform/libadmin/group.h"

#include <cstring>

#include "platform/libadmin/admin_internal.h"
#include "platform/libadmin/sa.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"

using namespace platform::admin;

const char* POMGroup::displayName() const {
    // Cleared first, so a failed read yields "" and not the previous name.
    text_.clear();
    if (const Schema* s = schema()) (void)read_string(tag(), s->groupName, text_);
    return text_.c_str();
}

status_t POMGroup::fullName(String& out) const {
    std::string full;
    if (group_full_name(tag(), full)) return status_t::NOT_OK;
    return out.assign(full.c_str());
}

status_t POMGroup::findAll(const char* name, int* n, tag_t** groups, int /*flags*/) {
    if (!n || !groups) return status_t::NOT_OK;
    *n = 0;
    *groups = nullptr;
    if (!name || !*name) return status_t::OK;
    TagList found;
    if (find_h_groups(name, 0, found)) return status_t::NOT_OK;
    return hand_out(found, n, groups) ? status_t::NOT_OK : status_t::OK;
}

String Group::fullName(int depth) const {
    std::string full;
    if (group_full_name(tag(), full)) return String();
    if (depth <= 0) return String(full.c_str());
    std::size_t at = 0;
    // Each round moves `at` to the next dot. For "a.b.c", depth 2 stops at index 3 and gives
    // "a.b"; depth 3 runs out of dots, and substr with npos keeps the whole name.
    for (int i = 0; i < depth && at != std::string::npos; ++i) at = full.find('.', at ? at + 1 : 0);
    return String(full.substr(0, at).c_str());
}

const char* Role::roleName() const {
    text_.clear();
    if (const Schema* s = schema()) (void)read_string(tag(), s->roleName, text_);
    return text_.c_str();
}

Collection* Group::members() const {
    int n = 0;
    tag_t* held = nullptr;
    if (SA_find_groupmembers_by_group(tag(), &n, &held) != 0 || n == 0) {
        SM_free(held);
        return nullptr;
    }
    auto* out = new Collection(n);
    for (int i = 0; i < n; ++i) {
        POMObject* member = nullptr;
        if (!Tag(held[i]).object(&member).ok()) {
            // One member that cannot be loaded drops the whole result, so callers don't get a
            // partial list.
            delete out;
            SM_free(held);
            return nullptr;
        }
        out->add(member);
    }
    SM_free(held);
    return out;
}
