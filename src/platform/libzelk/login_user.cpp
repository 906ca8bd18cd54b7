#include "platform/libzelk/login_user.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libadmin/admin_internal.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/undo.h"
#include "platform/libzelk/login_user_internal.h"

const char* ITK__ud1[2] = {nullptr, nullptr};

namespace platform::login {
namespace {

struct State {
    bool bypass = false;
    std::string saGroup = "dba";
    std::string recordUser, recordCredential;
    bool hasUser = false, hasCredential = false;
    std::vector<std::string> credentials;
};

State& state() {
    static State s;
    return s;
}

void publish_record() {
    State& s = state();
    ITK__ud1[0] = s.hasUser ? s.recordUser.c_str() : nullptr;
    ITK__ud1[1] = s.hasCredential ? s.recordCredential.c_str() : nullptr;
}

// A yes/no question asked of the people services: a failed lookup answers no, and its
// code is not left behind, since the caller asked no question that can fail. A failure of
// the store is no "no": its code stays on the stack, where the frame of the caller's call
// finds it and fails the call with it rather than let it go on from an answer never given.
class QuietLookups {
public:
    QuietLookups() : depth_(stored()) { ERROR_store__set_protect_mark(&mark_, __FILE__, __LINE__); }
    ~QuietLookups() {
        int n = 0;
        const int* codes = nullptr;
        (void)ERROR_store_ask(&n, nullptr, &codes, nullptr);
        // From the latest down, so that each forget takes the entry at hand.
        const std::vector<int> since(codes + std::min(depth_, n), codes + n);
        for (auto code = since.rbegin(); code != since.rend(); ++code) {
            if (!platform::store::stays_stored(*code)) ERROR_store_forget_last_error(*code);
        }
        ERROR_store_clear_protect_mark(mark_);
    }

private:
    static int stored() {
        int n = 0;
        (void)ERROR_store_ask(&n, nullptr, nullptr, nullptr);
        return n;
    }

    int depth_ = 0;
    int mark_ = 0;
};

// Memberships of a user in groups of that name (any when null or empty) with a role of
// that name (any when null or empty).
bool has_membership(tag_t user, const char* groupName, const char* roleName) {
    if (!user) return false;
    QuietLookups quiet;
    char id[SA_name_size_c + 1];
    if (SA_ask_user_identifier(user, id) != 0) return false;
    int n = 0;
    tag_t* members = nullptr;
    if (SA_find_groupmember_by_rolename(roleName, groupName, id, &n, &members) != 0) return false;
    SM_free(members);
    return n > 0;
}

}  // namespace

void reset() {
    state() = State{};
    publish_record();
}

void set_record(const char* userId, const char* credential) {
    State& s = state();
    s.hasUser = userId != nullptr;
    s.recordUser = userId ? userId : "";
    s.hasCredential = credential != nullptr;
    s.recordCredential = credential ? credential : "";
    publish_record();
}

const std::vector<std::string>& subprocess_credentials() { return state().credentials; }
const std::string& sa_group_name() { return state().saGroup; }
void set_sa_group_name(const char* name) { state().saGroup = name ? name : ""; }

bool is_sa_member(tag_t user) {
    return !state().saGroup.empty() && has_membership(user, state().saGroup.c_str(), nullptr);
}

bool bypass() { return state().bypass; }

int set_bypass(bool on) {
    int code = 0;
    if (platform::faults::take(on ? "grant_bypass" : "revoke_bypass", &code))
        return ERROR_store(3, code ? code : platform::codes::kBypassRefused);
    // The privilege follows a rollback of the markpoint it was taken or given back in, as
    // the store does: one taken by an action that failed to give it back would otherwise
    // outlive the action and spare every later call of the login its access checks.
    UNDO_save_bytes(&state().bypass, sizeof state().bypass);
    state().bypass = on;
    return 0;
}

void clear_bypass() { state().bypass = false; }

void record_credential(const char* credential) { state().credentials.emplace_back(credential ? credential : ""); }

}  // namespace platform::login

using platform::store::login_identity;

tag_t loginUser::currentUserTag() { return login_identity().user; }
tag_t loginUser::currentGroupTag() { return login_identity().group; }
tag_t loginUser::currentGroupMemberTag() { return login_identity().member; }

tag_t loginUser::currentRoleTag() {
    tag_t member = login_identity().member;
    if (!member) return 0;
    platform::login::QuietLookups quiet;
    tag_t role = 0;
    if (SA_ask_groupmember_role(member, &role) != 0) return 0;
    return role;
}

bool loginUser::isSystemAdministrator() { return platform::login::is_sa_member(login_identity().user); }
bool loginUser::isMemberOfDBAGroup() { return isSystemAdministrator(); }

bool loginUser::isGroupAdministrator(tag_t group) {
    tag_t user = login_identity().user;
    if (!user || !group) return false;
    platform::login::QuietLookups quiet;
    int rc = 0;
    const platform::admin::Schema* s = platform::admin::schema_or(&rc);
    TagList members;
    if (!s || platform::admin::find_members(user, group, 0, members) != 0) return false;
    for (tag_t m : members.tags()) {
        int admin = 0;
        if (platform::admin::read_int(m, s->memberAdmin, &admin) == 0 && admin) return true;
    }
    return false;
}

bool loginUser::isAMemberOfGroupRole(const char* groupName, const char* roleName) {
    return platform::login::has_membership(login_identity().user, groupName, roleName);
}

bool loginUser::isCurrentRole(const char* roleName) {
    tag_t role = currentRoleTag();
    if (!role || !roleName) return false;
    platform::login::QuietLookups quiet;
    char name[SA_name_size_c + 1];
    return SA_ask_role_name(role, name) == 0 && std::string(name) == roleName;
}

int loginUser::isByPassPrivilege(bool* on) {
    if (!on) return ERROR_store(3, platform::codes::kBadArgument);
    *on = platform::login::bypass();
    return 0;
}

int loginUser::grantByPassPrivilege() { return platform::login::set_bypass(true); }
int loginUser::revokeByPassPrivilege() { return platform::login::set_bypass(false); }

int ITK_set_bypass(int on) { return platform::login::set_bypass(on != 0); }

int ITK_set_subprocess_credentials(const char* credential) {
    platform::login::record_credential(credential);
    return 0;
}
