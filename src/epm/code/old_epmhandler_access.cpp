// The access-control and reviewer texts of legacy handlers: access words read into
// access bits, reviewer texts split into group, sub-group flag and role, and the lists
// and teams a handler's arguments stand for.

#include "epm/include/old_epmhandler.h"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>

#include "epm/code/epm_kept_enquiry.hxx"
#include "epm/code/old_epm_internal.h"
#include "epm/include/epm_access_control.h"
#include "epm/include/epm_errors.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "epm/include/old_reviewteamdefinition.h"
#include "epm/include/rlmaccessdefinition.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/tokenizers.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/zelk_text.h"

namespace {

constexpr const char* kSourceUnit = "old_epmhandler";
constexpr const char* kRuleBasedProtection = "EPM-set-rule-based-protection";

// ---- splitting ----

// A reviewer or access text cut into its parts: "group[++]::" (the group present only
// with "::"), then the rest, which each reader ends its own way.
struct Split {
    bool hasGroup = false;
    std::string group;
    bool subGroups = false;
    std::string role;
    std::size_t roleAt = 0;       // where the rest begins in the given text
    const char* words = nullptr;  // inside the given text
};

Split split_head(const char* text) {
    Split out;
    const char* rest = text != nullptr ? text : "";
    if (const char* marker = std::strstr(rest, "::"); marker != nullptr) {
        out.hasGroup = true;
        out.group.assign(rest, static_cast<std::size_t>(marker - rest));
        if (out.group.size() >= 2 && out.group.ends_with("++")) {
            out.subGroups = true;
            out.group.resize(out.group.size() - 2);
        }
        out.roleAt = static_cast<std::size_t>(marker + 2 - rest);
        rest = marker + 2;
    }
    out.role = rest;
    return out;
}

// A reviewer list names its first role: the rest ends at the first comma.
Split split_reviewer_list(const char* text) {
    Split out = split_head(text);
    if (const std::size_t next = out.role.find(','); next != std::string::npos) out.role.resize(next);
    return out;
}

// Hands the parts out as new SM texts (the group none when the text named none). False,
// with both outputs none, when a copy cannot be had.
bool give_parts(const Split& parts, char** group, EPM_logical_t* subGroups, char** role) {
    char* groupCopy = parts.hasGroup ? SM_string_copy(parts.group.c_str()) : nullptr;
    char* roleCopy = SM_string_copy(parts.role.c_str());
    const bool ok = roleCopy != nullptr && (groupCopy != nullptr || !parts.hasGroup);
    if (!ok) {
        SM_free(groupCopy);
        SM_free(roleCopy);
        groupCopy = nullptr;
        roleCopy = nullptr;
    }
    if (group != nullptr) *group = groupCopy;
    else SM_free(groupCopy);
    if (role != nullptr) *role = roleCopy;
    else SM_free(roleCopy);
    if (subGroups != nullptr) *subGroups = parts.subGroups;
    return ok;
}

// ---- the blocks handed out ----

// One block of the persistent allocator: the header and `n` zeroed entries right after
// it. Null when it cannot be had.
template <class Header, class Entry>
Header* new_block(int n) {
    static_assert(sizeof(Header) % alignof(Entry) == 0, "the entries follow the header aligned");
    const std::size_t size = sizeof(Header) + static_cast<std::size_t>(n) * sizeof(Entry);
    auto* block = static_cast<Header*>(SM_alloc_persistent(size));
    if (block == nullptr) return nullptr;
    std::memset(static_cast<void*>(block), 0, size);
    block->count = n;
    return block;
}

ZELK_access_control_list_s* new_access_list(int n) {
    auto* list = new_block<ZELK_access_control_list_s, ZELK_access_control_s>(n);
    if (list != nullptr) list->entries = reinterpret_cast<ZELK_access_control_s*>(list + 1);
    return list;
}

// ---- named ACLs ----

// The privilege names of the access manager and their access bits.
struct PrivilegeBit {
    const char* name;
    int bit;
};
constexpr PrivilegeBit kPrivilegeBits[] = {
    {"READ", ZELK_read_access},       {"WRITE", ZELK_write_access},     {"DELETE", ZELK_delete_access},
    {"CHANGE", ZELK_change_access},   {"COPY", ZELK_copy_access},       {"PROMOTE", ZELK_promote_access},
    {"DEMOTE", ZELK_demote_access},
};

// The access bits the accessor is granted. A revoke in a named ACL takes a right away:
// read as a right, it would give the right the list denies.
int granted_bits(int n, const tag_t* privileges, const bool* granted) {
    int bits = 0;
    for (int i = 0; i < n; ++i) {
        if (granted == nullptr || !granted[i]) continue;
        char* name = nullptr;
        if (AM_ask_priv_name(privileges[i], &name) == 0 && name != nullptr) {
            for (const PrivilegeBit& row : kPrivilegeBits)
                if (std::strcmp(name, row.name) == 0) bits |= row.bit;
        }
        SM_free(name);
    }
    return bits;
}

// The separator between the role and the group of a "Role in Group" accessor's name,
// looked up once per process; empty when the text server has none.
const std::string& role_in_group_separator() {
    static const std::string separator = [] {
        char* text = ZELK_text("k_rig_separator");
        std::string found = text != nullptr ? text : "";
        SM_free(text);
        return found;
    }();
    return separator;
}

// The role and group texts of an accessor of the access manager's kind and name. Every
// entry gets two texts the consumer reads: a part the accessor does not have is empty.
void accessor_texts(const char* kind, const char* name, std::string& role, std::string& group) {
    role.clear();
    group.clear();
    const std::string of = name != nullptr ? name : "";
    if (kind == nullptr) return;
    if (std::strcmp(kind, "Group") == 0) {
        group = of;
    } else if (std::strcmp(kind, "Role") == 0) {
        role = of;
    } else if (std::strcmp(kind, "Role in Group") == 0) {
        const std::string& separator = role_in_group_separator();
        const std::size_t at = separator.empty() ? std::string::npos : of.find(separator);
        // A name without the separator is taken as the role alone.
        role = of.substr(0, at);
        if (at != std::string::npos) group = of.substr(at + separator.size());
    } else if (std::strcmp(kind, "World") == 0) {
        role = "world";
    }
}

// The entries of the EPMInheritance instances by ACL and accessor: one enquiry for the
// process, given the two tags of each question.
EPMKeptEnquiry g_inheritance;

int build_inheritance_enquiry(const tag_t* slots, int* handle) {
    int cls = 0;
    int aclAttr = 0;
    int referenceAttr = 0;
    if (const int code = EPM__inheritance_ids(&cls, &aclAttr, &referenceAttr)) return code;
    int byAcl = 0;
    int byReference = 0;
    int code = POM_create_enquiry_on_tag(cls, aclAttr, POM_is_equal_to, &slots[0], &byAcl);
    if (code == 0) code = POM_create_enquiry_on_tag(cls, referenceAttr, POM_is_equal_to, &slots[1], &byReference);
    if (code == 0) code = POM_combine_enquiries(byAcl, POM_enquiry_both, byReference, handle);
    // The combination keeps its parts.
    for (const int part : {byAcl, byReference})
        if (part != 0) (void)POM_delete_enquiries(1, &part);
    return code;
}

}  // namespace

// ---- splitting ----

int OLD_EPM__split_access_control(const char* text, char** group, EPM_logical_t* allowSubGroups, char** role,
                                  const char** accessWords) {
    if (accessWords != nullptr) *accessWords = nullptr;
    Split parts = split_head(text);
    // A single colon after the role introduces the access words.
    if (const std::size_t colon = parts.role.find(':'); colon != std::string::npos) {
        parts.words = text + parts.roleAt + colon + 1;
        parts.role.resize(colon);
    }
    if (!give_parts(parts, group, allowSubGroups, role)) return EPM_internal_error;
    if (accessWords != nullptr) *accessWords = parts.words;
    return 0;
}

bool OLD_EPM__accessor_inherits(tag_t acl, tag_t accessor) {
    int n = 0;
    tag_t* found = nullptr;
    const int code = g_inheritance.matchesOnTags({acl, accessor}, build_inheritance_enquiry, &n, &found);
    SM_free(found);
    return code == 0 && n > 0;
}

int CR_parse_reviewer_type(const char* text, char** group, EPM_logical_t* allowSubGroups, char** role) {
    (void)OLD_EPM__split_access_control(text, group, allowSubGroups, role, nullptr);
    return 0;
}

int EPM_parse_reviewers(const char* text, char** group, EPM_logical_t* subGroups, char** role) {
    (void)give_parts(split_reviewer_list(text), group, subGroups, role);
    return 0;
}

int OLD_EPMHandler::parseAccessControlString(const char* words, int* bits) {
    if (words == nullptr || bits == nullptr) return 0;
    int found = 0;
    ZelkTokenizer tokens(words, 0, nullptr, 32);
    tokens.delimeter(",", nullptr);
    for (int next = tokens.nextToken(); next == ZelkTokenizer::kMoreTokens || next == ZelkTokenizer::kLastToken;
         next = tokens.nextToken()) {
        const char* token = tokens.takeFrontToken();
        if (token == nullptr) continue;
        // The first letter in either case names the right; "change" and "demote" only
        // as written in lower case, so that "Change" is copy and "DEMOTE" delete.
        switch (std::tolower(static_cast<unsigned char>(token[0]))) {
        case 'c': found |= std::strcmp(token, "change") == 0 ? ZELK_change_access : ZELK_copy_access; break;
        case 'd': found |= std::strcmp(token, "demote") == 0 ? ZELK_demote_access : ZELK_delete_access; break;
        case 'e': found |= ZELK_copy_access; break;
        case 'n': found &= ~ZELK_change_access; break;
        case 'p': found |= ZELK_promote_access; break;
        case 'r':
        case 'v': found |= ZELK_read_access; break;
        case 'w': found |= ZELK_write_access | ZELK_read_access; break;
        default: break;
        }
    }
    *bits = found;
    return 0;
}

// ---- access-control lists and reviewer teams ----

ZELK_access_control_list_s* OLD_EPMHandler::argumentsAsACL() {
    if (std::strcmp(name(), kRuleBasedProtection) == 0) return namedACLToOldACL();
    return oldArgumentsAsACL();
}

ZELK_access_control_list_s* OLD_EPMHandler::oldArgumentsAsACL() {
    if (number_of_arguments_ <= 0) return nullptr;
    ZELK_access_control_list_s* list = new_access_list(number_of_arguments_);
    if (list == nullptr) return nullptr;
    for (int i = 0; i < number_of_arguments_; ++i) {
        ZELK_access_control_s& entry = list->entries[i];
        const char* words = nullptr;
        if (OLD_EPM__split_access_control(arguments_[i], &entry.group, &entry.allow_sub_groups, &entry.role, &words) !=
            0) {
            OLD_EPM__free_access_control_list(list);
            return nullptr;
        }
        // An entry without access words keeps the zero it was made with.
        (void)parseAccessControlString(words, &entry.access_codes);
    }
    return list;
}

ZELK_access_control_list_s* OLD_EPMHandler::namedACLToOldACL() {
    EPMTaskDefinition* task = parentTask();
    if (task == nullptr) return nullptr;
    tag_t acl = 0;
    if (!task->getTaskDefinitionACL(&acl).ok() || acl == 0) return nullptr;
    int n = 0;
    tag_t* accessors = nullptr;
    if (const int code = AM_list_accessors(acl, &n, &accessors)) {
        (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
        return nullptr;
    }
    ZELK_access_control_list_s* list = n > 0 ? new_access_list(n) : nullptr;
    for (int i = 0; list != nullptr && i < n; ++i) {
        ZELK_access_control_s& entry = list->entries[i];
        int privilegeCount = 0;
        tag_t* privileges = nullptr;
        bool* granted = nullptr;
        if (const int code = AM_list_accessor_privileges(acl, accessors[i], &privilegeCount, &privileges, &granted)) {
            (void)ERROR_store_initial_error(ERROR_SEVERITY_ERROR, code);
            OLD_EPM__free_access_control_list(list);
            list = nullptr;
            break;
        }
        entry.allow_sub_groups = OLD_EPM__accessor_inherits(acl, accessors[i]);
        char* kind = nullptr;
        char* accessorName = nullptr;
        (void)AM_accessor_info(accessors[i], &kind, &accessorName);
        std::string role;
        std::string group;
        accessor_texts(kind, accessorName, role, group);
        SM_free(kind);
        SM_free(accessorName);
        entry.role = SM_string_copy(role.c_str());
        entry.group = SM_string_copy(group.c_str());
        entry.access_codes = granted_bits(privilegeCount, privileges, granted);
        SM_free(privileges);
        SM_free(granted);
        if (entry.role == nullptr || entry.group == nullptr) {
            OLD_EPM__free_access_control_list(list);
            list = nullptr;
        }
    }
    SM_free(accessors);
    return list;
}

ZELK_reviewer_team_s* OLD_EPMHandler::ReviewersName() {
    const int n = number_of_arguments_;
    if (n <= 0) return nullptr;
    auto** distinct = static_cast<const char**>(SM_alloc(static_cast<std::size_t>(n) * sizeof(const char*)));
    if (distinct == nullptr) {
        ERROR_internal(kSourceUnit, __LINE__, "Unable to allocate memory");
        return nullptr;
    }
    // A run of the same reviewer written again and again is one reviewer; the same text
    // further on is another.
    int k = 0;
    for (int i = 0; i < n; ++i) {
        const char* text = arguments_[i] != nullptr ? arguments_[i] : "";
        if (k == 0 || std::strcmp(distinct[k - 1], text) != 0) distinct[k++] = text;
    }
    auto* team = new_block<ZELK_reviewer_team_s, ZELK_reviewer_s>(k);
    if (team != nullptr) team->reviewers = reinterpret_cast<ZELK_reviewer_s*>(team + 1);
    for (int j = 0; team != nullptr && j < k; ++j) {
        ZELK_reviewer_s& entry = team->reviewers[j];
        EPM_logical_t subGroups = false;
        // EPM_parse_reviewers, with a copy that cannot be had telling.
        if (!give_parts(split_reviewer_list(distinct[j]), &entry.group, &subGroups, &entry.role)) {
            for (int i = 0; i < j; ++i) {
                SM_free(team->reviewers[i].role);
                SM_free(team->reviewers[i].group);
            }
            SM_free(team);
            team = nullptr;
            break;
        }
        entry.allow_sub_groups = subGroups ? 1 : 0;
    }
    SM_free(distinct);
    return team;
}

void OLD_EPM__free_access_control_list(ZELK_access_control_list_s* list) {
    if (list == nullptr) return;
    for (int i = 0; i < list->count; ++i) {
        SM_free(list->entries[i].role);
        SM_free(list->entries[i].group);
    }
    SM_free(list);
}
