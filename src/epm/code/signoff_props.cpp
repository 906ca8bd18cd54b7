// The runtime properties of the signoff types: the rows clients of the suite read and
// write through the property framework instead of calling the signoff's methods, and the
// property-method map. The class's property initialiser, method maps and registration
// are the persistent-class pattern's.
//
// Each method finds its signoff from the property and answers 0 or the code of the
// failure; texts handed out are new persistent texts that the caller frees. Where a row
// says that a set does not report its result, the method answers 0 (or the code of
// looking up the value) and the signoff operation's failure stays on the error stack.

#include <cstdarg>

#include "epm/include/epm_errors.h"
#include "epm/code/epm_dropped_errors.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/resourcepool.h"
#include "epm/include/signoff.h"
#include "platform/libadmin/group.h"
#include "platform/libadmin/group_member.h"
#include "platform/libadmin/user.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"

namespace {

// ---- the signoff of a message and its arguments ----

template <class Work>
int on_signoff(const METHOD_message_s* message, Work&& work) {
    return Signoff::onObjectOfMessage(message, work);
}

tag_t tag_of(const POMObject* object) { return object != nullptr ? object->tag() : 0; }

// The object of a tag the caller gives as a new value, of class T; null (and 0) when the
// tag names nothing or an object of another class.
template <class T>
int given_object(tag_t tag, T*& out) {
    out = nullptr;
    EIMObject* object = nullptr;
    if (const int code = PROP_ask_object(tag, &object)) return code;
    out = dynamic_cast<T*>(object);
    return 0;
}

// ---- decision, date, comments ----

int ask_decision(METHOD_message_s* message, va_list args) {
    int* value = EPM__prop_output<int>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope&) {
        *value = signoff.decision();
        return 0;
    });
}

// Only a login user who may act on the signoff records a decision. A permission check
// that fails is an answer too: its code, and the decision stays.
int set_decision(METHOD_message_s* message, va_list args) {
    const int decision = EPM__prop_input<int>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope& scope) {
        EPM_logical_t allowed = true;
        if (const int code = CR_compare_role_and_group(signoff.tag(), &allowed)) return code;
        if (!allowed) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_decision_not_allowed);
        return scope.resultCode(signoff.decision(decision));
    });
}

int ask_decision_date(METHOD_message_s* message, va_list args) {
    date_s* value = EPM__prop_output<date_s>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope&) {
        *value = signoff.decisionDate().value();
        return 0;
    });
}

int set_decision_date(METHOD_message_s* message, va_list args) {
    const date_s date = EPM__prop_input<date_s>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope& scope) {
        return scope.resultCode(signoff.decisionDate(date));
    });
}

// An unreadable comment reads as none.
int ask_comments(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope& scope) {
        String comments;
        if (!signoff.getComments(comments).ok()) (void)comments.assign("");
        return EPM__prop_hand_out_text(comments.c_str(), value, scope);
    });
}

// Comments are written by the decision alone; the property takes the value and keeps
// nothing of it.
int set_comments(METHOD_message_s* message, va_list args) {
    const char* text = EPM__prop_input<const char*>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope& scope) {
        return scope.resultCode(signoff.comments(text));
    });
}

// ---- assignee ----

int ask_group_member(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope&) {
        *value = tag_of(signoff.member());
        return 0;
    });
}

int set_group_member(METHOD_message_s* message, va_list args) {
    const tag_t member = EPM__prop_input<tag_t>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope&) {
        GroupMember* given = nullptr;
        if (const int code = given_object(member, given)) return code;
        (void)signoff.initialize(given);
        return 0;
    });
}

int ask_resource_pool(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope&) {
        *value = tag_of(signoff.resourcePool());
        return 0;
    });
}

int set_resource_pool(METHOD_message_s* message, va_list args) {
    const tag_t pool = EPM__prop_input<tag_t>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope&) {
        ResourcePool* given = nullptr;
        if (const int code = given_object(pool, given)) return code;
        (void)signoff.initialize(given);
        return 0;
    });
}

// ---- origin ----

int ask_originated_from(METHOD_message_s* message, va_list args) {
    int* value = EPM__prop_output<int>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope& scope) {
        return scope.resultCode(signoff.getOriginType(value));
    });
}

int set_originated_from(METHOD_message_s* message, va_list args) {
    const int type = EPM__prop_input<int>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope& scope) {
        return scope.resultCode(signoff.setOriginType(type));
    });
}

int ask_origin(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope&) {
        *value = signoff.getOriginTag();
        return 0;
    });
}

int set_origin(METHOD_message_s* message, va_list args) {
    const tag_t origin = EPM__prop_input<tag_t>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope& scope) {
        return scope.resultCode(signoff.setOrigin(origin));
    });
}

// ---- reassignment ----

int ask_signoff_member(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope&) {
        *value = signoff.signoffMemberTag();
        return 0;
    });
}

// Gives the signoff to a group member or a resource pool and lets its origin follow. A
// value of neither kind changes nothing; a failed hand-over puts the old origin back.
int set_signoff_member(METHOD_message_s* message, va_list args) {
    const tag_t assignee = EPM__prop_input<tag_t>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope& scope) {
        int oldType = SIGNOFF_origin_unknown;
        if (!signoff.getOriginType(&oldType).ok()) return 0;
        const tag_t oldOrigin = signoff.getOriginTag();

        // A member is tried first; what the failed try stored is no news when the value
        // is a pool.
        POMObject* object = nullptr;
        auto* member = EPM__quietly([&] {
            return Tag(assignee).object(GroupMember::pomClassName(), &object).ok() ? dynamic_cast<GroupMember*>(object)
                                                                                   : nullptr;
        });
        ResourcePool* pool = nullptr;
        if (member == nullptr) {
            if (!Tag(assignee).object(ResourcePool::kClassName, &object).ok()) return scope.failureCode();
            pool = dynamic_cast<ResourcePool*>(object);
            if (pool == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
        }

        status_t result = member != nullptr ? signoff.initialize(member) : signoff.initialize(pool);
        if (result.ok()) return scope.resultCode(signoff.applyReassignmentOrigin(oldType, oldOrigin));
        (void)signoff.setOriginType(oldType);
        if (oldOrigin != 0) (void)signoff.setOrigin(oldOrigin);
        return scope.failureCode();
    });
}

// ---- names and kinds ----

int ask_assignee_name(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope& scope) {
        String name;
        signoff.assigneeName(name);
        return EPM__prop_hand_out_text(name.c_str(), value, scope);
    });
}

int ask_object_type(METHOD_message_s* message, va_list args) {
    char** value = EPM__prop_output<char*>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope& scope) {
        String typeName;
        if (!signoff.askTypeName(typeName).ok()) (void)typeName.assign("");
        return EPM__prop_hand_out_text(typeName.c_str(), value, scope);
    });
}

int ask_signoff_type(METHOD_message_s* message, va_list args) {
    int* value = EPM__prop_output<int>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope&) {
        *value = signoff.signoffType();
        return 0;
    });
}

// ---- the login user ----

int ask_is_mine_to_perform(METHOD_message_s* message, va_list args) {
    bool* value = EPM__prop_output<bool>(args);
    *value = true;
    const int code = on_signoff(message, [&](Signoff& signoff, const EPMFailureScope& scope) {
        bool mine = false;
        if (!signoff.isMineToPerform(loginUser::currentUserTag(), &mine).ok()) return scope.failureCode();
        *value = mine;
        return 0;
    });
    if (code != 0) *value = false;
    return code;
}

// A pool's signoff is open to every member of the pool's group with its role; a member's
// to its user and to the user of its active surrogate.
int ask_user_access(METHOD_message_s* message, va_list args) {
    bool* value = EPM__prop_output<bool>(args);
    *value = true;
    const int code = on_signoff(message, [&](Signoff& signoff, const EPMFailureScope&) {
        if (signoff.signoffType() != SIGNOFF_group_member) {
            const Group* group = signoff.signoffGroup();
            const Role* role = signoff.signoffRole();
            *value = loginUser::isAMemberOfGroupRole(group != nullptr ? group->name() : nullptr,
                                                     role != nullptr ? role->name() : nullptr);
            return 0;
        }
        const tag_t login = loginUser::currentUserTag();
        *value = tag_of(signoff.signoffUser()) == login;
#if !WF_RELEASE9
        if (!*value) {
            GroupMember* surrogate = signoff.activeSurrogate();
            *value = surrogate != nullptr && surrogate->userTag() == login;
        }
#endif
        return 0;
    });
    if (code != 0) *value = false;
    return code;
}

int ask_profile(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope&) { return signoff.getProfile(value); });
}

#if !WF_RELEASE9
// ---- surrogates ----

// The user's own answer for a member's signoff; a signoff without a user has nobody to
// act for, and the failure that says so is this method's too.
int ask_is_valid_surrogate(METHOD_message_s* message, va_list args) {
    bool* value = EPM__prop_output<bool>(args);
    *value = false;
    const EPMFailureScope scope;
    POMObject* object = nullptr;
    if (!Tag(message->object_tag).object(Signoff::kClassName, &object).ok()) return scope.failureCode();
    auto* signoff = dynamic_cast<Signoff*>(object);
    if (signoff == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, EPM_internal_error);
    const User* user = signoff->signoffType() == SIGNOFF_group_member ? signoff->signoffUser() : nullptr;
    if (user != nullptr) return AOM_ask_value_logical(user->tag(), "is_valid_surrogate", value);
    const int top = ERROR_store_ask_last_ifail();
    return ERROR_store(ERROR_SEVERITY_ERROR, top != 0 ? top : int{EPM_internal_error});
}

int ask_active_surrogate(METHOD_message_s* message, va_list args) {
    tag_t* value = EPM__prop_output<tag_t>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope&) {
        *value = tag_of(signoff.activeSurrogate());
        return 0;
    });
}

// A member acts for the signoff's member; 0 ends that.
int set_active_surrogate(METHOD_message_s* message, va_list args) {
    const tag_t surrogate = EPM__prop_input<tag_t>(args);
    return on_signoff(message, [&](Signoff& signoff, const EPMFailureScope&) {
        if (surrogate == 0) {
            (void)signoff.releaseSurrogate();
            return 0;
        }
        GroupMember* given = nullptr;
        if (const int code = given_object(surrogate, given)) return code;
        (void)signoff.setSurrogate(given);
        return 0;
    });
}
#endif

// ---- tables ----

constexpr PROPUTILS_method_s kDecisionMethods[] = {
    {"PROP_ask_value_int", &ask_decision, nullptr}, {"PROP_set_value_int", &set_decision, nullptr}, {}};
constexpr PROPUTILS_method_s kDecisionDateMethods[] = {
    {"PROP_ask_value_date", &ask_decision_date, nullptr}, {"PROP_set_value_date", &set_decision_date, nullptr}, {}};
constexpr PROPUTILS_method_s kCommentMethods[] = {
    {"PROP_ask_value_string", &ask_comments, nullptr}, {"PROP_set_value_string", &set_comments, nullptr}, {}};
constexpr PROPUTILS_method_s kGroupMemberMethods[] = {
    {"PROP_ask_value_tag", &ask_group_member, nullptr}, {"PROP_set_value_tag", &set_group_member, nullptr}, {}};
constexpr PROPUTILS_method_s kResourcePoolMethods[] = {
    {"PROP_ask_value_tag", &ask_resource_pool, nullptr}, {"PROP_set_value_tag", &set_resource_pool, nullptr}, {}};
constexpr PROPUTILS_method_s kOriginatedFromMethods[] = {
    {"PROP_ask_value_int", &ask_originated_from, nullptr}, {"PROP_set_value_int", &set_originated_from, nullptr}, {}};
constexpr PROPUTILS_method_s kOriginMethods[] = {
    {"PROP_ask_value_tag", &ask_origin, nullptr}, {"PROP_set_value_tag", &set_origin, nullptr}, {}};
constexpr PROPUTILS_method_s kSignoffMemberMethods[] = {
    {"PROP_ask_value_tag", &ask_signoff_member, nullptr}, {"PROP_set_value_tag", &set_signoff_member, nullptr}, {}};
constexpr PROPUTILS_method_s kAssigneeNameMethods[] = {{"PROP_ask_value_string", &ask_assignee_name, nullptr}, {}};
constexpr PROPUTILS_method_s kObjectTypeMethods[] = {{"PROP_ask_value_string", &ask_object_type, nullptr}, {}};
constexpr PROPUTILS_method_s kSignoffTypeMethods[] = {{"PROP_ask_value_int", &ask_signoff_type, nullptr}, {}};
constexpr PROPUTILS_method_s kIsMineToPerformMethods[] = {{"PROP_ask_value_logical", &ask_is_mine_to_perform, nullptr},
                                                          {}};
constexpr PROPUTILS_method_s kUserAccessMethods[] = {{"PROP_ask_value_logical", &ask_user_access, nullptr}, {}};
constexpr PROPUTILS_method_s kProfileMethods[] = {{"PROP_ask_value_tag", &ask_profile, nullptr}, {}};
#if !WF_RELEASE9
constexpr PROPUTILS_method_s kIsValidSurrogateMethods[] = {{"PROP_ask_value_logical", &ask_is_valid_surrogate, nullptr},
                                                           {}};
constexpr PROPUTILS_method_s kActiveSurrogateMethods[] = {
    {"PROP_ask_value_tag", &ask_active_surrogate, nullptr}, {"PROP_set_value_tag", &set_active_surrogate, nullptr}, {}};
#endif

}  // namespace

// {name, methods, kind, value type, maximum}. Kind 0 rows stand for stored attributes and
// take their type and limits from them.
#if WF_RELEASE9
const PROPUTILS_prop_row_s Signoff::kPropertyRows[15] = {
#else
const PROPUTILS_prop_row_s Signoff::kPropertyRows[17] = {
#endif
    {"decision", kDecisionMethods, 0, 0, 0},
    {"decision_date", kDecisionDateMethods, 0, 0, 0},
    {"comments", kCommentMethods, 0, 0, 0},
    {"group_member", kGroupMemberMethods, 0, 0, 0},
    {"resource_pool", kResourcePoolMethods, 0, 0, 0},
    {"originated_from", kOriginatedFromMethods, 0, 0, 0},
    {"origin", kOriginMethods, 0, 0, 0},
    {"signoff_member", kSignoffMemberMethods, 4, 10, 1},
    {"object_name", kAssigneeNameMethods, 5, 8, 2048},
    {"object_string", kAssigneeNameMethods, 5, 8, 2048},
    {"object_type", kObjectTypeMethods, 5, 8, 32},
    {"signoff_type", kSignoffTypeMethods, 5, 5, 1},
    {"is_mine_to_perform", kIsMineToPerformMethods, 5, 6, 1},
    {"user_access", kUserAccessMethods, 5, 6, 1},
    {"profile", kProfileMethods, 5, 10, 1},
#if !WF_RELEASE9
    {"is_valid_surrogate", kIsValidSurrogateMethods, 5, 6, 1},
    {"active_surrogate", kActiveSurrogateMethods, 0, 0, 0},
#endif
};

#if !WF_RELEASE9
const EPMPropMethodEntry Signoff::kPropMethodEntries[16] = {
    {"PROP_ask_value_int", "decision", &ask_decision},
    {"PROP_set_value_int", "decision", &set_decision},
    {"PROP_ask_value_date", "decision_date", &ask_decision_date},
    {"PROP_set_value_date", "decision_date", &set_decision_date},
    {"PROP_ask_value_string", "comments", &ask_comments},
    {"PROP_set_value_string", "comments", &set_comments},
    {"PROP_ask_value_tag", "group_member", &ask_group_member},
    {"PROP_set_value_tag", "group_member", &set_group_member},
    {"PROP_ask_value_tag", "resource_pool", &ask_resource_pool},
    {"PROP_set_value_tag", "resource_pool", &set_resource_pool},
    {"PROP_ask_value_int", "originated_from", &ask_originated_from},
    {"PROP_set_value_int", "originated_from", &set_originated_from},
    {"PROP_ask_value_tag", "origin", &ask_origin},
    {"PROP_set_value_tag", "origin", &set_origin},
    {"PROP_ask_value_tag", "active_surrogate", &ask_active_surrogate},
    {"PROP_set_value_tag", "active_surrogate", &set_active_surrogate},
};
#endif
