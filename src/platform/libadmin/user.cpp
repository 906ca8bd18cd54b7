/*
 * Reads a user's attributes through the ids held in the Schema, and gives out the user's two
 * inboxes through registered factory functions. Both inbox calls run through one template: it
 * reads the stored tag, has the factory load or make the inbox, and has the tag of a new one
 * written to the user. The factories are one set shared by all users, so they must be registered
 * before an inbox can be loaded or created.
 */
#include "platform/libadmin/user.h"

#include "platform/codes.h"
#include "platform/libadmin/admin_internal.h"
#include "platform/libadmin/person.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libzelk/login_user.h"

using namespace platform::admin;

namespace {

UserInboxFactories factories;

// Makes sure a failure leaves a code in the error store: one already there is kept, and
// kBadArgument is added only when the last code is 0.
status_t failed() {
    if (ERROR_store_ask_last_ifail() == 0) ERROR_store(3, platform::codes::kBadArgument);
    return status_t::NOT_OK;
}

}  // namespace

const char* POMUser::id() const {
    // Cleared first, so that a missing schema or a failed read gives "" and not the id of an
    // earlier call.
    id_.clear();
    if (const Schema* s = schema()) (void)read_string(tag(), s->userId, id_);
    return id_.c_str();
}

const char* POMUser::name() const {
    name_text_.clear();
    if (const Schema* s = schema()) (void)read_string(tag(), s->userName, name_text_);
    return name_text_.c_str();
}

tag_t POMUser::defaultGroup() const {
    tag_t group = 0;
    if (const Schema* s = schema()) (void)read_tag(tag(), s->loginGroup, &group);
    return group;
}

status_t User::initializeClass() { return schema() ? status_t::OK : status_t::NOT_OK; }

void User::registerInboxFactories(const UserInboxFactories& f) { factories = f; }

status_t User::nameAndId(String& out) const {
    const Schema* s = schema();
    if (!s) return status_t::NOT_OK;
    std::string name, id;
    if (read_string(tag(), s->userName, name) || read_string(tag(), s->userId, id)) return status_t::NOT_OK;
    return out.assign((name + " (" + id + ")").c_str());
}

status_t User::findUsersByPerson(const Person* person, TagList& users) {
    users.clear();
    const Schema* s = schema();
    if (!s) return status_t::NOT_OK;
    if (!person) return failed();
    TagList all;
    // A failed read during the scan returns with the matches so far still in the list, so use it
    // only on OK.
    if (instances(s->user, all)) return status_t::NOT_OK;
    for (tag_t u : all.tags()) {
        tag_t p = 0;
        if (read_tag(u, s->userPerson, &p)) return status_t::NOT_OK;
        if (p == person->tag()) users.add(u);
    }
    return status_t::OK;
}

status_t User::keepInboxTag(int attrId, tag_t inbox) {
    // The user object belongs to the administrator; its inbox tag is system-side data.
    bool held = false;
    if (loginUser::isByPassPrivilege(&held) != 0) return status_t::NOT_OK;
    // Granted only when not already held, so that the revoke below never takes away a privilege
    // the caller had.
    if (!held && loginUser::grantByPassPrivilege() != 0) return status_t::NOT_OK;
    int rc = update_tag(tag(), attrId, inbox);
    if (!held) {
        int revoked = loginUser::revokeByPassPrivilege();
        if (rc == 0) rc = revoked;
    }
    return rc ? status_t::NOT_OK : status_t::OK;
}

namespace {

// The keep function comes in as a pointer because keepInboxTag is private: the member functions
// below may name it, this free function may not.
template <typename Inbox>
status_t inbox_of(User* user, int Schema::*attr,
                  status_t (*UserInboxFactories::*factory)(User*, tag_t, Inbox**, tag_t*), Inbox*& inbox,
                  bool create, status_t (User::*keep)(int, tag_t)) {
    inbox = nullptr;
    const Schema* s = schema();
    if (!s) return status_t::NOT_OK;
    tag_t stored = 0;
    if (read_tag(user->tag(), s->*attr, &stored)) return status_t::NOT_OK;
    // Comes before the factory check, so asking about an absent inbox works with no factory
    // registered.
    if (!stored && !create) return status_t::OK;
    auto make = factories.*factory;
    if (!make) {
        ERROR_store(3, platform::codes::kNoInboxHook);
        return status_t::NOT_OK;
    }
    Inbox* made = nullptr;
    tag_t tag = 0;
    if (!make(user, stored, &made, &tag).ok()) return failed();
    if (!stored && !(user->*keep)(s->*attr, tag).ok()) return failed();
    inbox = made;
    return status_t::OK;
}

}  // namespace

status_t User::taskInbox(TaskInbox*& inbox, bool create) {
    return inbox_of(this, &Schema::taskInbox, &UserInboxFactories::taskInbox, inbox, create, &User::keepInboxTag);
}

status_t User::userInbox(UserInbox*& inbox, bool create) {
    return inbox_of(this, &Schema::userInbox, &UserInboxFactories::userInbox, inbox, create, &User::keepInboxTag);
}
