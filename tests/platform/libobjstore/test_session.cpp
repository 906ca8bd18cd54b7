// The login session's application identity and environment items.

#include <map>
#include <string>

#include "platform/libobjstore/world.h"
#include "store_fixture.h"

namespace codes = platform::codes;

namespace {

class Session : public StoreTest {
protected:
    static bool privateOk(const char* application) {
        bool ok = true;
        EXPECT_EQ(RIL_applic_private_ok(application, &ok), 0);
        return ok;
    }
};

// Only a registration with the right password gives an identity, and only the
// identity in force opens its private access.
TEST_F(Session, ApplicationIdentityNeedsRegistrationAndLastsUntilSwitchedOff) {
    platform::control::set_application_password("RLM", "secret");
    platform::control::set_application_password("OTHER", "");

    struct Refusal {
        const char* name;
        const char* password;
    };
    for (const Refusal& r : {Refusal{"RLM", "wrong"}, Refusal{"UNKNOWN", ""}}) {
        SCOPED_TRACE(r.name);
        int id = -1, code = -1;
        ERROR_store_clear();
        EXPECT_EQ(POM_register_application(r.name, r.password, &id, &code), codes::kApplicationRefused);
        EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kApplicationRefused);
        EXPECT_EQ(id, 0);
        EXPECT_EQ(code, 0);
    }

    int id = 0, code = 0;
    ASSERT_EQ(POM_register_application("RLM", "secret", &id, &code), 0);
    EXPECT_EQ(POM_identify_application(id, code + 1, 1), codes::kApplicationRefused);  // a guessed code
    EXPECT_FALSE(privateOk("RLM"));

    ASSERT_EQ(POM_identify_application(id, code, 1), 0);
    EXPECT_TRUE(privateOk("RLM"));
    EXPECT_FALSE(privateOk("OTHER"));
    EXPECT_FALSE(privateOk(nullptr));

    // Switching off another application's identity leaves this one in force.
    int otherId = 0, otherCode = 0;
    ASSERT_EQ(POM_register_application("OTHER", "", &otherId, &otherCode), 0);
    ASSERT_EQ(POM_identify_application(otherId, otherCode, 0), 0);
    EXPECT_TRUE(privateOk("RLM"));
    ASSERT_EQ(POM_identify_application(id, code, 0), 0);
    EXPECT_FALSE(privateOk("RLM"));
}

// The release-level access application is installed in every world, a new one included.
TEST_F(Session, EveryWorldKnowsTheReleaseLevelApplication) {
    for (int world = 0; world < 2; ++world) {
        SCOPED_TRACE(world);
        int id = 0, code = 0;
        EXPECT_EQ(POM_register_application("RLM", "quaxFlimPlex", &id, &code), 0);
        EXPECT_NE(id, 0);
        ERROR_store_clear();
        EXPECT_EQ(POM_register_application("RLM", "other", &id, &code), codes::kApplicationRefused);
        platform::control::set_application_password("RLM", "other");
        EXPECT_EQ(POM_register_application("RLM", "other", &id, &code), 0);
        platform::control::reset_store();
    }
}

TEST_F(Session, OnlyTheLastModifiedItemIsKnown) {
    int value = -1;
    ASSERT_EQ(POM_ask_env_info(POM_env_last_mod_date, &value, nullptr), 0);
    EXPECT_EQ(value, 1);  // maintained unless switched off
    ERROR_store_clear();
    EXPECT_EQ(POM_set_env_info(4711, 0), codes::kUnknownEnvItem);
    EXPECT_EQ(POM_ask_env_info(4711, &value, nullptr), codes::kUnknownEnvItem);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kUnknownEnvItem);
}

// The store keeps what proves a password, never the password: another program on the
// same store checks against the same record.
TEST_F(Session, PasswordsAreKeptSaltedAndHashed) {
    const TempDir dir;
    open_file(dir.file("site.db"));
    platform::control::set_password("ann", "s3cret");
    platform::control::set_password("bob", "s3cret");
    std::map<std::string, std::string> stored;
    {
        platform::store::Stmt rows(platform::store::connection(), "SELECT user, text FROM password");
        ASSERT_TRUE(rows.ok());
        while (rows.step() == SQLITE_ROW) stored[rows.text(0)] = rows.text(1);
    }
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored["ann"].find("s3cret"), std::string::npos);
    EXPECT_EQ(stored["ann"].rfind("pbkdf2-sha256$", 0), 0u);
    // Each user has a salt of his own: equal passwords are not seen as equal.
    EXPECT_NE(stored["ann"], stored["bob"]);

    // Checked from the store, as a program that did not set it checks it.
    ASSERT_EQ(platform::control::reopen_store(), 0);
    struct Check {
        const char* user;
        const char* password;
        bool good;
    };
    const Check checks[] = {{"ann", "s3cret", true},  {"bob", "s3cret", true}, {"ann", "S3cret", false},
                            {"ann", "", false},       {"ann", nullptr, false}, {"carl", "s3cret", false},
                            {"ann", stored["ann"].c_str(), false}};
    for (const Check& c : checks) {
        SCOPED_TRACE(std::string(c.user) + "/" + (c.password ? c.password : "(null)"));
        bool good = !c.good;
        EXPECT_EQ(POM_check_password(c.user, c.password, &good), 0);
        EXPECT_EQ(good, c.good);
    }
    EXPECT_TRUE(platform::control::error_codes().empty());
}

}  // namespace
