// Role tests of the assignment rules: the rule handlers "check-assignment",
// "allowed-role-list" and "EPM-check-action-performer-role", and the tests they share with
// the state machine's check of who may assign a responsible party: whether a user is
// privileged on a task, and whether a user or the login's current membership satisfies a
// profile "group::role".
//
// The rule handlers never fail: what they cannot read (the task, its owner, its party, a
// pool) refuses the action.

#include <cstring>
#include <string>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_failure.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epmtask.h"
#include "epm/include/resourcepool.h"
#include "platform/codes.h"
#include "platform/libadmin/group.h"
#include "platform/libadmin/sa.h"
#include "platform/libapikit/mem.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelk/itk.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/type.h"

namespace {

// Only this many characters of a profile's group part are looked at.
constexpr std::size_t kGroupPartLength = 79;

// ---- party kinds ----

// What a responsible party or a pool stands for.
enum PartyKind { kNoParty = 0, kUserParty = 1, kGroupParty = 2, kRoleParty = 3, kRoleInGroupParty = 4 };

// The classes parties are told apart by, and the membership attributes, found once per
// process. The definitions outlive a change of the open store; their ids follow it.
struct PartyClasses {
    POMClass* user = nullptr;
    POMClass* group = nullptr;
    POMClass* pool = nullptr;
    POMClass* role = nullptr;
    POMClass* member = nullptr;
    POMAttributeDefinition* roleName = nullptr;
    POMAttributeDefinition* memberRole = nullptr;
    POMAttributeDefinition* memberUser = nullptr;
    POMAttributeDefinition* memberGroup = nullptr;
    POMAttributeDefinition* groupName = nullptr;

    bool built() const {
        for (const POMClass* cls : {user, group, pool, role, member})
            if (cls == nullptr || !cls->isDefined()) return false;
        return true;
    }
};
PartyClasses g_party;

// The description of a class's attribute, from the class's list of attributes; a list
// without it is posted to the journal as an exception and leaves the description unset.
POMAttributeDefinition* described(const POMClass* cls, const char* attr) {
    for (POMAttributeDefinition* definition : cls->allAttributes())
        if (std::strcmp(definition->name(), attr) == 0) return definition;
    LM_post_journal_exception(__FILE__, __LINE__, platform::codes::kUndefinedAttr, cls->name());
    return nullptr;
}

// Builds the party-class cache unless it is built: 0, or the code of the lookup that
// failed (the cache then stays unbuilt).
int EPM__init_party_classes() {
    if (g_party.built()) return 0;
    PartyClasses found;
    const struct {
        POMClass* PartyClasses::*slot;
        const char* name;
    } classes[] = {{&PartyClasses::user, "User"},
                   {&PartyClasses::group, "Group"},
                   {&PartyClasses::pool, "ResourcePool"},
                   {&PartyClasses::role, "Role"},
                   {&PartyClasses::member, "GroupMember"}};
    for (const auto& row : classes) {
        int id = 0;
        if (const int code = POM_class_id_of_class(row.name, &id)) return code;
        found.*row.slot = POM_find_class(id);
    }
    const struct {
        POMAttributeDefinition* PartyClasses::*slot;
        const char* attr;
        const char* cls;
    } attributes[] = {{&PartyClasses::roleName, "role_name", "Role"},
                      {&PartyClasses::memberRole, "role", "GroupMember"},
                      {&PartyClasses::memberUser, "user", "GroupMember"},
                      {&PartyClasses::memberGroup, "group", "GroupMember"}};
    for (const auto& row : attributes) {
        int id = 0;
        if (const int code = POM_attr_id_of_attr(row.attr, row.cls, &id)) return code;
        found.*row.slot = POM_find_attribute(id);
    }
    found.groupName = described(found.group, "name");
    (void)described(found.role, "role_name");
    (void)described(found.member, "role");
    g_party = found;
    return 0;
}

int descends(const POMClass* ancestor, int cls, bool& answer) {
    answer = false;
    return POM_is_descendant(ancestor->pomId(), cls, &answer);
}

ResourcePool* load_pool(tag_t party) {
    POMObject* object = nullptr;
    if (!Tag(party).object(ResourcePool::kClassName, &object).ok()) return nullptr;
    return dynamic_cast<ResourcePool*>(object);
}

PartyKind pool_kind(ResourcePool& pool) {
    switch (pool.resourcePoolType()) {
        case RESOURCEPOOL_group:
            return kGroupParty;
        case RESOURCEPOOL_role:
            return kRoleParty;
        case RESOURCEPOOL_group_and_role:
            return kRoleInGroupParty;
        default:
            return kNoParty;
    }
}

// What the party stands for: 0, or the code of a failing persistence call.
int EPM__ask_party_kind(tag_t party, PartyKind& kind) {
    kind = kNoParty;
    if (party == 0) return 0;
    if (const int code = EPM__init_party_classes()) return code;
    int cls = 0;
    if (const int code = POM_class_of_instance(party, &cls)) return code;
    bool is = false;
    if (const int code = descends(g_party.user, cls, is)) return code;
    if (is) {
        kind = kUserParty;
        return 0;
    }
    if (const int code = descends(g_party.group, cls, is)) return code;
    if (is) {
        kind = kGroupParty;
        return 0;
    }
    if (const int code = descends(g_party.pool, cls, is)) return code;
    if (!is) return 0;
    const int depth = EPM__error_depth();
    ResourcePool* pool = load_pool(party);
    if (pool == nullptr) return EPM__failure_code(depth);
    kind = pool_kind(*pool);
    return 0;
}

// Whether the login's current group and role satisfy what a pool of that kind names.
bool current_membership_fits(ResourcePool& pool, PartyKind kind) {
    const bool group = pool.groupTag() == loginUser::currentGroupTag();
    const bool role = pool.roleTag() == loginUser::currentRoleTag();
    switch (kind) {
        case kGroupParty:
            return group;
        case kRoleParty:
            return role;
        case kRoleInGroupParty:
            return group && role;
        default:
            return false;
    }
}

// Whether `user` is the party, or the login's current membership fits the party when it
// is a resource pool.
bool EPM__is_party_member(tag_t user, tag_t party) {
    if (party == user) return true;
    tag_t type = 0;
    char* typeName = nullptr;
    const bool isPool = ZELKTYPE_ask_object_type(party, &type) == 0 && ZELKTYPE_ask_name(type, &typeName) == 0 &&
                        typeName != nullptr && std::strcmp(typeName, ResourcePool::kClassName) == 0;
    SM_free(typeName);
    if (!isPool) return false;
    ResourcePool* pool = load_pool(party);
    return pool != nullptr && current_membership_fits(*pool, pool_kind(*pool));
}

// The responsible party of the task, else of its nearest ancestor that has one: whether
// the user is that party (or fits its pool). 0, or the code of a party that cannot be read.
int EPM__check_task_responsible_party(tag_t user, EPMTask* task, char& answer) {
    answer = 0;
    for (EPMTask* at = task; at != nullptr; at = at->parentTask()) {
        const int depth = EPM__error_depth();
        tag_t party = 0;
        if (!at->responsibleParty(&party).ok()) return EPM__failure_code(depth);
        if (party == 0) continue;
        answer = EPM__is_party_member(user, party) ? 1 : 0;
        return 0;
    }
    return 0;
}

// ---- profiles ----

// A profile "group::role" (either part "*" or empty for any) or a role name alone.
struct Profile {
    bool hasGroup = false;  // the text has "::"
    std::string group;      // its first kGroupPartLength characters
    std::string role;
};

Profile split(const char* text) {
    Profile p;
    const char* separator = std::strstr(text, "::");
    if (separator == nullptr) {
        p.role = text;
        return p;
    }
    p.hasGroup = true;
    p.group = std::string(text, static_cast<std::size_t>(separator - text)).substr(0, kGroupPartLength);
    p.role = separator + 2;
    return p;
}

bool is_any(const std::string& part) { return part.empty() || part[0] == '*'; }
bool is_star(const std::string& part) { return !part.empty() && part[0] == '*'; }

// Whether the login's current group has the full name that the profile's group part
// names: contained in it in the later release, equal to it in the earlier one.
int current_group_named(const std::string& group, char& answer) {
    answer = 0;
    const int depth = EPM__error_depth();
    POMObject* object = nullptr;
    const auto* current = Tag(loginUser::currentGroupTag()).object(POMGroup::pomClassName(), &object).ok()
                              ? dynamic_cast<const POMGroup*>(object)
                              : nullptr;
    String fullName;
    if (current == nullptr || !current->fullName(fullName).ok()) return EPM__failure_code(depth);
#if WF_RELEASE9
    answer = group == fullName.c_str() ? 1 : 0;
#else
    answer = std::strstr(fullName.c_str(), group.c_str()) != nullptr ? 1 : 0;
#endif
    return 0;
}

// Whether the login's current group and role satisfy the profile. The later release
// checks that a named group exists (10691 stored, and 1 answered, when it does not); the
// earlier one compares names only and finds no group of an empty name.
int assert_profile_current(int flag, const char* profile, char* answer) {
    if (answer == nullptr) return 0;
    *answer = 0;
    if (flag == 0 || profile == nullptr || *profile == '\0') return 0;
    const Profile p = split(profile);
    if (!p.hasGroup) {
        *answer = loginUser::isCurrentRole(p.role.c_str()) ? 1 : 0;
        return 0;
    }
    if (is_star(p.group) && is_star(p.role)) {
        *answer = 1;
        return 0;
    }
#if WF_RELEASE9
    if (p.group.empty()) return 0;
    if (is_star(p.group)) {
#else
    if (is_any(p.group)) {
#endif
        *answer = loginUser::isCurrentRole(p.role.c_str()) ? 1 : 0;
        return 0;
    }
    if (!is_any(p.role) && !loginUser::isCurrentRole(p.role.c_str())) return 0;
#if !WF_RELEASE9
    tag_t named = 0;
    if (const int code = SA_find_group(p.group.c_str(), &named)) return code;
    if (named == 0) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kGroupDoesNotExist, p.group.c_str());
        return 1;
    }
#endif
    return current_group_named(p.group, *answer);
}

// Whether the user holds a membership that satisfies the profile, whatever the login's
// current one: 0, or the code of the user or membership lookup that failed.
int EPM__assert_user_profile(tag_t user, const char* profile, char& answer) {
    answer = 0;
    if (user == 0 || profile == nullptr || *profile == '\0') return 0;
    char userId[SA_name_size_c + 1] = "";
    if (const int code = SA_ask_user_identifier(user, userId)) return code;
    const Profile p = split(profile);
    if (p.hasGroup && is_star(p.group) && is_star(p.role)) {
        answer = 1;
        return 0;
    }
    const char* role = p.role.c_str();
    const char* group = nullptr;
    if (p.hasGroup && !is_any(p.group)) {
        group = p.group.c_str();
        if (is_any(p.role)) role = nullptr;
    }
    int n = 0;
    tag_t* members = nullptr;
    const int code = SA_find_groupmember_by_rolename(role, group, userId, &n, &members);
    SM_free(members);
    if (code != 0) return code;
    answer = n >= 1 ? 1 : 0;
    return 0;
}

// ---- the rule handlers ----

bool has_arguments(const ZELK_argument_list_s* list) { return list != nullptr && list->count > 0; }

bool is(const char* text, const char* word) { return std::strcmp(text, word) == 0; }

// Who the rule asks about: the login user; on the assign action a first argument
// "-m=recipient" keeps it, "-m" with another value names the rule's data tag (tested by
// its memberships), any other option nobody.
struct Performer {
    tag_t user;
    bool byMembership;
};

Performer performer_of(const EPM_rule_message_s& message) {
    Performer performer{loginUser::currentUserTag(), false};
    const char* first = EPM__next_argument(message.arguments);
    if (message.proposed_action != EPM_assign_action || first == nullptr || first[0] != '-') return performer;
    char* name = nullptr;
    char* value = nullptr;
    performer.user = 0;
    if (ITK_ask_argument_named_value(first, &name, &value) == 0 && is(name, "m")) {
        if (value != nullptr && is(value, "recipient")) {
            performer.user = loginUser::currentUserTag();
        } else {
            performer = {message.tag, true};
        }
    }
    MEM_free(name);
    MEM_free(value);
    return performer;
}

EPMTask* rule_task(tag_t task, int line) {
    EPMTask* loaded = EPMTask::loadTask(task);
    if (loaded == nullptr) ERROR_note(__FILE__, line, "Unable to load task\n");
    return loaded;
}

}  // namespace

// ---- exported tests ----

int EPM__check_if_privileged(tag_t user, tag_t task, char* answer) {
    return EPM__exported(__FILE__, __LINE__, [&] {
        if (answer != nullptr) *answer = 0;
        if (answer == nullptr || task == 0) return 0;
        const int depth = EPM__error_depth();
        tag_t job = 0;
        const int asked = EPM_ask_job(task, &job);
        EPMTask* loaded = EPMTask::loadTask(task);
        if (loaded == nullptr) return asked != 0 ? asked : EPM__failure_code(depth);
        int code = asked;
        if (code == 0 && job != 0) {
            tag_t owner = 0;
            code = AOM_ask_owner(job, &owner);
            if (code == 0 && owner == user) *answer = 1;
        }
        if (*answer == 0 && code == 0 && POM_is_user_sa()) *answer = 1;
        if (*answer == 0 && code == 0) code = EPM__check_task_responsible_party(user, loaded, *answer);
        return code;
    });
}

#if !WF_RELEASE9
int EPM__assert_profile_current(int flag, const char* profile, char* answer) {
    return EPM__exported(__FILE__, __LINE__, [&] { return assert_profile_current(flag, profile, answer); });
}
#endif

// ---- rule handlers ----

EPM_decision_e EBR_check_assignment(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        EPMTask* task = EPMTask::loadTask(message.task);
        tag_t party = 0;
        if (task == nullptr || !task->responsibleParty(&party).ok()) return EPM_nogo;
        PartyKind kind = kNoParty;
        if (EPM__ask_party_kind(party, kind) != 0) return EPM_nogo;
        ResourcePool* pool = nullptr;
        if (EPMTask::isResourcePoolResponsibleParty(party)) {
            pool = load_pool(party);
            if (pool == nullptr) return EPM_nogo;
        }
        bool fits = false;
        switch (kind) {
            case kUserParty:
                fits = party == loginUser::currentUserTag();
                break;
            case kGroupParty:
                fits = (pool != nullptr ? pool->groupTag() : party) == loginUser::currentGroupTag();
                break;
            case kRoleParty:
            case kRoleInGroupParty:
                fits = pool != nullptr && current_membership_fits(*pool, kind);
                break;
            default:
                ERROR_note(__FILE__, __LINE__, "Invalid party typed assigned.");
                break;
        }
        return fits ? EPM_go : EPM_nogo;
    });
}

EPM_decision_e EBR_check_role(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        if (!has_arguments(message.arguments)) return EPM_go;
        const Performer performer = performer_of(message);
        EPMTask* task = rule_task(message.task, __LINE__);
        if (task == nullptr) return EPM_nogo;
        message.arguments->cursor = 0;
        for (const char* text = EPM__next_argument(message.arguments); text != nullptr;
             text = EPM__next_argument(message.arguments)) {
            if (is(text, "$OWNER")) {
                tag_t owner = 0;
                if (!task->askOwner(&owner).ok()) return EPM_nogo;
                if (owner == performer.user) return EPM_go;
            } else if (is(text, "$RESPONSIBLE_PARTY")) {
                tag_t party = 0;
                if (!task->responsibleParty(&party).ok()) return EPM_nogo;
                if (party == performer.user) return EPM_go;
                if (EPMTask::isResourcePoolResponsibleParty(party)) {
                    ResourcePool* pool = load_pool(party);
                    if (pool == nullptr) return EPM_nogo;
                    if (pool->groupTag() == loginUser::currentGroupTag()) return EPM_go;
                }
            } else {
                // The "-m" option is read as a profile as well; it names no role.
                char answer = 0;
                if (EPM__assert_user_profile(performer.user, text, answer) == 0 && answer != 0) return EPM_go;
            }
        }
        return EPM_nogo;
    });
}

EPM_decision_e EPM_check_action_performer_role(EPM_rule_message_s message) {
    return EPM__decided(__FILE__, __LINE__, [&] {
        if (!has_arguments(message.arguments)) return EPM_go;
        const Performer performer = performer_of(message);
        EPMTask* task = rule_task(message.task, __LINE__);
        if (task == nullptr) return EPM_nogo;
        int profileError = 0;
        std::string allowed;
        message.arguments->cursor = 0;
        for (const char* text = EPM__next_argument(message.arguments); text != nullptr;
             text = EPM__next_argument(message.arguments)) {
            allowed.append(text).append(" ");
            if (text[0] == '-') continue;
            if (is(text, "$OWNER") || is(text, "owner")) {
                tag_t owner = 0;
                if (!task->askOwner(&owner).ok()) return EPM_nogo;
                if (owner == performer.user) return EPM_go;
            } else if (is(text, "$RESPONSIBLE_PARTY") || is(text, "$GROUP") || is(text, "group")) {
                tag_t party = 0;
                if (!task->responsibleParty(&party).ok()) return EPM_nogo;
                if (EPMTask::isResourcePoolResponsibleParty(party)) {
                    ResourcePool* pool = load_pool(party);
                    if (pool == nullptr) {
                        ERROR_note(__FILE__, __LINE__,
                                   "Unable to load Resource Pool for handler EPM-check-action-performer-role\n");
                        return EPM_nogo;
                    }
                    if (pool->isAMember(loginUser::currentGroupTag(), loginUser::currentRoleTag())) return EPM_go;
                } else if (party == performer.user) {
                    return EPM_go;
                }
            } else if (is(text, "$PRIVILEGED") || is(text, "privileged")) {
                char answer = 0;
                if (EPM__check_if_privileged(loginUser::currentUserTag(), task->tag(), &answer) == 0 && answer != 0)
                    return EPM_go;
            } else {
                char answer = 0;
                const int code = performer.byMembership
                                     ? EPM__assert_user_profile(performer.user, text, answer)
                                     : assert_profile_current(static_cast<int>(performer.user), text, &answer);
                if (code != 0) {
                    profileError = code;
                    continue;
                }
                if (answer != 0) return EPM_go;
            }
        }
        // A profile that could not be tested has said why; otherwise the warning names
        // everybody the rule allows, however many arguments it has.
        if (profileError == 0)
            (void)ERROR_store(ERROR_SEVERITY_WARNING, EPM_performer_not_allowed, allowed.c_str());
        return EPM_nogo;
    });
}
