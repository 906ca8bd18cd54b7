#pragma once
// The suite's users. A user has an id, a name, an operating-system account name, a
// person, a login group and the tags of its two inboxes. The inboxes are objects of the
// engine: the engine registers the factory that loads or creates them, and the user
// only keeps their tags.

#include <string>

#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/taglist.h"

class TaskInbox;
class UserInbox;
class Person;
class User;

class POMUser : public POMObject {
public:
    static const char* pomClassName() { return "User"; }

    // The user id; "" when it cannot be read. Valid until the next call on this object.
    const char* id() const;
    // The user's display name (user_name); "" when it cannot be read. Valid until the
    // next call on this object.
    const char* name() const override;
    using POMObject::name;
    // The login group (its default group); 0 when none.
    tag_t defaultGroup() const;

protected:
    mutable std::string id_;
    mutable std::string name_text_;
};

// The engine's inbox factories. Given the stored tag of an inbox (0 when the user has
// none yet) a factory gives the inbox object and its tag; with 0 it creates a new inbox
// for the user, which the user then keeps.
struct UserInboxFactories {
    status_t (*taskInbox)(User* user, tag_t stored, TaskInbox** inbox, tag_t* tag) = nullptr;
    status_t (*userInbox)(User* user, tag_t stored, UserInbox** inbox, tag_t* tag) = nullptr;
};

class User : public POMUser {
public:
    // Registers the people classes' constructors and looks up their attribute ids.
    [[nodiscard]] static status_t initializeClass();
    // The engine calls this from its own class initialisation.
    static void registerInboxFactories(const UserInboxFactories& factories);

    // "name (id)" on one line.
    [[nodiscard]] status_t nameAndId(String& out) const;
    // The users whose person is `person`, in creation order.
    [[nodiscard]] static status_t findUsersByPerson(const Person* person, TagList& users);

    // The user's inbox; null (and OK) when it has none and `create` is false. A new one is
    // made by the engine's factory, and its tag is stored on the user under the bypass
    // privilege, since the user object belongs to the administrator.
    [[nodiscard]] status_t taskInbox(TaskInbox*& inbox, bool create);
    [[nodiscard]] status_t userInbox(UserInbox*& inbox, bool create);

private:
    [[nodiscard]] status_t keepInboxTag(int attrId, tag_t inbox);
};
