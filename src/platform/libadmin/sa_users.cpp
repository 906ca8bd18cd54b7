// Users, persons and sites of the administration service.

#include <cstring>
#include <string>

#include "platform/codes.h"
#include "platform/libadmin/admin_internal.h"
#include "platform/libadmin/sa.h"
#include "platform/libbaseclasses/error_store.h"

using namespace platform::admin;
namespace codes = platform::codes;

namespace {

// A string attribute of an object of the class; rc != 0 leaves `out` empty.
int ask_text(tag_t tag, const char* cls, int Schema::*attr, std::string& out) {
    out.clear();
    int rc = 0;
    const Schema* s = schema_or(&rc);
    if (!s) return rc;
    if ((rc = check_class(tag, cls))) return rc;
    // The attribute is passed as a pointer to a Schema member, so a caller can name it before its
    // id is known; the id is read through s only once the schema is there.
    return read_string(tag, s->*attr, out);
}

// Reads into a local and copies it out last, so *out is 0 after a failure, whatever read_tag left
// in the local.
int ask_ref(tag_t tag, const char* cls, int Schema::*attr, tag_t* out) {
    if (!out) return ERROR_store(3, codes::kBadArgument);
    *out = 0;
    int rc = 0;
    const Schema* s = schema_or(&rc);
    if (!s) return rc;
    if ((rc = check_class(tag, cls))) return rc;
    tag_t value = 0;
    if ((rc = read_tag(tag, s->*attr, &value))) return rc;
    *out = value;
    return 0;
}

// The buffer becomes "" before the lookup, so a failed call still leaves a terminated text. The
// size counts the terminator's place, which is why callers pass their limit plus one.
int to_buffer(tag_t tag, const char* cls, int Schema::*attr, char* buf, std::size_t size) {
    if (!buf) return ERROR_store(3, codes::kBadArgument);
    buf[0] = '\0';
    std::string text;
    if (int rc = ask_text(tag, cls, attr, text)) return rc;
    copy_bounded(text, buf, size);
    return 0;
}

int to_new_text(tag_t tag, const char* cls, int Schema::*attr, char** out) {
    if (!out) return ERROR_store(3, codes::kBadArgument);
    *out = nullptr;
    std::string text;
    if (int rc = ask_text(tag, cls, attr, text)) return rc;
    return hand_out(text, out);
}

// "PA1".."PA10" as an index 0..9, or -1.
int person_attr_index(const char* attr) {
    // The whole rest after "PA" must equal the decimal text of a number from 1 to 10: "PA9" gives
    // 8 and "PA10" gives 9, while "PA", "PA01", "PA11" and "pa1" give -1.
    if (!attr || std::strncmp(attr, "PA", 2) != 0) return -1;
    for (int i = 0; i < 10; ++i)
        if (std::strcmp(attr + 2, std::to_string(i + 1).c_str()) == 0) return i;
    return -1;
}

}  // namespace

int SA_find_user(const char* userId, tag_t* user) {
    if (user) *user = 0;
    if (!user) return ERROR_store(3, codes::kBadArgument);
    return find_user(userId, user);
}

int SA_ask_user_identifier(tag_t user, char id[SA_name_size_c + 1]) {
    return to_buffer(user, "User", &Schema::userId, id, SA_name_size_c + 1);
}

int SA_ask_user_identifier(tag_t user, char** id) {
    return to_new_text(user, "User", &Schema::userId, id);
}

int SA_ask_os_user_name(tag_t user, char name[SA_os_user_name_size_c + 1]) {
    return to_buffer(user, "User", &Schema::osName, name, SA_os_user_name_size_c + 1);
}

int SA_ask_user_person_name(tag_t user, char name[SA_name_size_c + 1]) {
    return to_buffer(user, "User", &Schema::userName, name, SA_name_size_c + 1);
}

int SA_ask_user_person_name(tag_t user, char** name) {
    return to_new_text(user, "User", &Schema::userName, name);
}

int SA_ask_user_login_group(tag_t user, tag_t* group) {
    return ask_ref(user, "User", &Schema::loginGroup, group);
}

int SA_ask_user_person(tag_t user, tag_t* person) {
    return ask_ref(user, "User", &Schema::userPerson, person);
}

// Looks through the memberships that tie the user to the group for one flagged as default. When
// none is flagged the call still returns 0 and *role stays 0, so callers must test the tag as well
// as the code.
int SA_ask_user_default_role_in_group(tag_t user, tag_t group, tag_t* role) {
    if (!role) return ERROR_store(3, codes::kBadArgument);
    *role = 0;
    int rc = 0;
    const Schema* s = schema_or(&rc);
    if (!s) return rc;
    if ((rc = check_class(user, "User")) || (rc = check_class(group, "Group"))) return rc;
    TagList members;
    if ((rc = find_members(user, group, 0, members))) return rc;
    for (tag_t m : members.tags()) {
        int isDefault = 0;
        if ((rc = read_int(m, s->memberDefaultRole, &isDefault))) return rc;
        // The first flagged membership ends the search, and a failure to read its role becomes the
        // result of the call.
        if (isDefault) return read_tag(m, s->memberRole, role);
    }
    return 0;
}

int SA_ask_person_name(tag_t person, char** name) {
    return to_new_text(person, "Person", &Schema::personName, name);
}

int SA_ask_person_attr(tag_t person, const char* attr, char** value) {
    if (!value) return ERROR_store(3, codes::kBadArgument);
    *value = nullptr;
    // The name is checked before the schema and the person's class, so an unknown name is reported
    // as such even when the tag is wrong too. "PA3" gives index 2 and so reads personAttr[2].
    int i = person_attr_index(attr);
    if (i < 0) return ERROR_store(3, codes::kUnknownPersonAttr, attr ? attr : "");
    int rc = 0;
    const Schema* s = schema_or(&rc);
    if (!s) return rc;
    if ((rc = check_class(person, "Person"))) return rc;
    std::string text;
    if ((rc = read_string(person, s->personAttr[i], text))) return rc;
    return hand_out(text, value);
}

int SA_ask_person_attribute(tag_t person, const char* attr, char** value) {
    return SA_ask_person_attr(person, attr, value);
}

// The e-mail address is the person's PA9, so that both ways of asking for it agree.
int SA_ask_person_email_address(tag_t person, char** address) {
    return SA_ask_person_attr(person, "PA9", address);
}

// Compares the id of one site after another and stops at the first match. An unknown id is no
// error: the call returns 0 with *site still 0.
int SA_find_site_by_id(int siteId, tag_t* site) {
    if (!site) return ERROR_store(3, codes::kBadArgument);
    *site = 0;
    int rc = 0;
    const Schema* s = schema_or(&rc);
    if (!s) return rc;
    TagList all;
    if ((rc = instances(s->site, all))) return rc;
    for (tag_t t : all.tags()) {
        int id = 0;
        if ((rc = read_int(t, s->siteId, &id))) return rc;
        if (id == siteId) {
            *site = t;
            return 0;
        }
    }
    return 0;
}

int SA_ask_site_info(tag_t site, char** name, int* siteId) {
    if (!name || !siteId) return ERROR_store(3, codes::kBadArgument);
    *name = nullptr;
    *siteId = 0;
    int rc = 0;
    const Schema* s = schema_or(&rc);
    if (!s) return rc;
    if ((rc = check_class(site, "POMImc"))) return rc;
    std::string text;
    int id = 0;
    // Both attributes are read before the name is handed out, so a failed read of the id leaves
    // *name null and the caller with nothing to free.
    if ((rc = read_string(site, s->siteName, text)) || (rc = read_int(site, s->siteId, &id))) return rc;
    if ((rc = hand_out(text, name))) return rc;
    *siteId = id;
    return 0;
}
