// The login session's identity, application identity, environment items and dates.
// The login user is whatever the login service (or, until users exist, the control
// API) last set for the current session; these functions only report it.

#include <sqlite3.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codes.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstore/password_hash.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libobjstore/world.h"
#include "platform/libsysbase/sm.h"

using namespace platform::store;
namespace codes = platform::codes;

namespace {

struct Registry {
    std::map<std::string, std::string> passwords;
    // name, password. Every installation knows the release-level access application,
    // under which the signoff class is declared, so a new world starts knowing it.
    std::vector<std::pair<std::string, std::string>> applications{{"RLM", "quaxFlimPlex"}};
    int siteId = 1;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Passwords, applications and the site belong to a world: a new world starts without
// any but the installed ones.
const bool g_registered = [] {
    on_world_change([] { registry() = Registry{}; });
    return true;
}();

// The code that proves a registration; derived, so that a guessed id alone is refused.
int application_code(int id) { return 7919 * id + 104729; }

int copy_out(const std::string& text, char** out) {
    *out = SM_string_copy(text.c_str());
    return *out ? 0 : fail_code(codes::kNoMemory);
}

}  // namespace

int POM_get_user_id(char** userId) {
    if (!userId) return fail_code(codes::kBadArgument);
    return copy_out(login_identity().userId, userId);
}

int POM_get_user(char** name, tag_t* user) {
    if (name) {
        *name = nullptr;
        if (int rc = copy_out(login_identity().userName, name)) return rc;
    }
    if (user) *user = login_identity().user;
    return 0;
}

int POM_ask_group(char** name, tag_t* group) {
    if (name) {
        *name = nullptr;
        if (int rc = copy_out(login_identity().groupName, name)) return rc;
    }
    if (group) *group = login_identity().group;
    return 0;
}

int POM_ask_member(tag_t* member) {
    if (!member) return fail_code(codes::kBadArgument);
    *member = login_identity().member;
    return 0;
}

bool POM_is_user_sa() { return login_identity().systemAdministrator; }

int POM_site_id(int* siteId) {
    if (!siteId) return fail_code(codes::kBadArgument);
    *siteId = registry().siteId;
    return 0;
}

namespace {

// A password belongs to the database, as a user does: kept beside the objects, so that
// another program on the same file checks the same one. What is kept is the salted hash
// of password_hash.h, never the password.
constexpr const char* kPasswordTable = "CREATE TABLE IF NOT EXISTS password(user TEXT PRIMARY KEY, text TEXT)";

// 0, or the stored failure's code.
int store_password(const std::string& user, const std::string& record) {
    sqlite3* db = connection();
    if (db == nullptr) return 0;
    // A row no wait for the world outside can carry over, written under the marks' savepoints.
    if (const int code = before_write()) return code;
    if (!exec(db, kPasswordTable)) return store_failure("the password table cannot be made");
    Stmt stmt(db, "INSERT OR REPLACE INTO password(user, text) VALUES(?1, ?2)");
    if (!stmt.ok()) return store_failure("the password cannot be stored");
    if (!stmt.bind(1, std::string_view(user)).bind(2, std::string_view(record)).run())
        return store_failure("the password cannot be stored");
    return 0;
}

// The stored record of the user's password; found false when the database has none.
// 0, or the stored failure's code.
int stored_password(const char* user, std::string* record, bool* found) {
    *found = false;
    sqlite3* db = connection();
    if (db == nullptr) return 0;
    // A store whose passwords were never set has no table: nobody's password is known.
    Stmt exists(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'password'");
    if (!exists.ok()) return store_failure("the password table cannot be read");
    const int there = exists.step();
    if (there == SQLITE_DONE) return 0;
    if (there != SQLITE_ROW) return store_failure("the password table cannot be read");
    Stmt stmt(db, "SELECT text FROM password WHERE user = ?1");
    if (!stmt.ok()) return store_failure("the password cannot be read");
    const int rc = stmt.bind(1, user).step();
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return store_failure("the password cannot be read");
    *record = stmt.text(0);
    *found = true;
    return 0;
}

}  // namespace

int POM_check_password(const char* user, const char* password, bool* good) {
    if (!good) return fail_code(codes::kBadArgument);
    *good = false;
    if (!user) return 0;
    auto& records = registry().passwords;
    auto it = records.find(user);
    std::string record;
    if (it != records.end()) {
        record = it->second;
    } else {
        bool found = false;
        if (const int code = stored_password(user, &record, &found)) return code;
        if (!found) return 0;
    }
    *good = platform::store::password::matches(record, password ? password : "");
    return 0;
}

int POM_register_application(const char* name, const char* password, int* id, int* code) {
    if (id) *id = 0;
    if (code) *code = 0;
    if (!name || !id || !code) return fail_code(codes::kBadArgument);
    auto& apps = registry().applications;
    for (size_t i = 0; i < apps.size(); ++i) {
        if (apps[i].first != name) continue;
        if (apps[i].second != (password ? password : "")) break;
        *id = static_cast<int>(i) + 1;
        *code = application_code(*id);
        return 0;
    }
    return fail_code(codes::kApplicationRefused);
}

int POM_identify_application(int id, int code, int on) {
    auto& apps = registry().applications;
    if (id < 1 || id > static_cast<int>(apps.size()) || code != application_code(id))
        return fail_code(codes::kApplicationRefused);
    std::string& active = session().application;
    if (on) active = apps[id - 1].first;
    else if (active == apps[id - 1].first) active.clear();
    return 0;
}

int RIL_applic_private_ok(const char* name, bool* ok) {
    if (!ok) return fail_code(codes::kBadArgument);
    *ok = name && !session().application.empty() && session().application == name;
    return 0;
}

int POM_ask_env_info(int item, int* value, char** text) {
    if (value) *value = 0;
    if (text) *text = nullptr;
    if (item != POM_env_last_mod_date) return fail_code(codes::kUnknownEnvItem);
    if (value) *value = session().lastModDate;
    return 0;
}

int POM_set_env_info(int item, int value) {
    if (item != POM_env_last_mod_date) return fail_code(codes::kUnknownEnvItem);
    session().lastModDate = value ? 1 : 0;
    return 0;
}

date_s POM_null_date() { return date_s{}; }

int POM_compare_dates(date_s a, date_s b, int* answer) {
    if (!answer) return fail_code(codes::kBadArgument);
    std::int64_t x = encode_date(a), y = encode_date(b);
    *answer = x < y ? -1 : x > y ? 1 : 0;
    return 0;
}

namespace platform::control {

void set_password(const char* userId, const char* password) {
    if (!userId) return;
    const std::string record = platform::store::password::make_record(password ? password : "");
    if (record.empty()) {
        (void)fail_code(codes::kOsServiceError);
        return;
    }
    registry().passwords[userId] = record;
    (void)store_password(userId, record);
}

void set_application_password(const char* application, const char* password) {
    if (!application) return;
    for (auto& app : registry().applications)
        if (app.first == application) {
            app.second = password ? password : "";
            return;
        }
    registry().applications.emplace_back(application, password ? password : "");
}

void set_site_id(int siteId) { registry().siteId = siteId; }

}  // namespace platform::control
