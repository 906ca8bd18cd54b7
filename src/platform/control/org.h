#pragma once
// Control API (org): for tests and fixtures only, never for the engine.
//
// Builds a small organisation in the open world (groups in a hierarchy, roles, users
// with persons and e-mail addresses, group members with default roles, the
// system-administration group, sites) and logs in as any member. Functions that make
// something give its tag, or 0 with the code on the error stack.

#include <string>
#include <vector>

#include "platform/libbaseclasses/tag_t.h"

namespace platform::control {

void reset_org();

// "a.b.c" makes c at the top, b under c and a under b, as far as they are missing, and
// gives a; each group is saved.
tag_t create_group(const char* fullName);
tag_t create_role(const char* name);

struct UserSpec {
    const char* id = nullptr;
    const char* personName = nullptr;  // the person's and the user's name; the id when null
    const char* email = nullptr;       // the person's PA9
    const char* osName = nullptr;      // the id when null
    const char* password = nullptr;    // for POM_check_password; none when null
};
tag_t create_user(const UserSpec& spec);

// A membership (the group and the role must exist). The first membership of a user
// becomes its login group; `defaultRole` makes the role the user's default in the
// group; `groupAdmin` makes the member an administrator of the group.
tag_t add_member(const char* userId, const char* groupName, const char* roleName, bool defaultRole = false,
                 bool groupAdmin = false);

// The group whose members are system administrators (and the DBA group); "dba" after
// a reset. A plain or full group name.
void set_system_administration_group(const char* name);

tag_t create_site(int siteId, const char* name);
// Sets attribute "PA1".."PA10" of the user's person; 0 or a code.
[[nodiscard]] int set_person_attribute(const char* userId, const char* attr, const char* value);

// Logs the current session in as the user, in the group (the login group when null)
// with the role (the default role there, else the first membership's, when null). The
// bypass privilege is off afterwards. 0 or a code (nothing changes then).
[[nodiscard]] int log_in_as(const char* userId, const char* groupName = nullptr, const char* roleName = nullptr);

// Whether the login user may act as the user's surrogate: the answer of the user's
// property "is_valid_surrogate" (false until set; a new world forgets it).
void set_valid_surrogate(tag_t user, bool valid);

// The session credential of the login record (word 1); null for none.
void set_login_credential(const char* credential);
// What ITK_set_subprocess_credentials was given, oldest first.
const std::vector<std::string>& subprocess_credentials();

}  // namespace platform::control
