// Logging in as a member, the administrator tests and the bypass privilege.

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <string>

#include "../libadmin/org_fixture.h"
#include "platform/codes.h"
#include "platform/control/faults.h"
#include "platform/libsysbase/faults.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libadmin/sa.h"
#include "platform/libzelk/login_user.h"

namespace codes = platform::codes;

using LoginUserTest = OrgFixture;

TEST_F(LoginUserTest, LogInAsSetsTheWholeIdentityAndTheStoreAgrees) {
    ASSERT_EQ(platform::control::log_in_as("alice", "design.mfg", "Checker"), 0);
    EXPECT_EQ(loginUser::currentUserTag(), alice);
    EXPECT_EQ(loginUser::currentGroupTag(), designMfg);
    EXPECT_EQ(loginUser::currentRoleTag(), checker);
    EXPECT_EQ(loginUser::currentGroupMemberTag(), aliceCheck);
    char* id = nullptr;
    // The user is also asked of the store, because the values kept by loginUser could be right
    // while the store still worked for someone else.
    ASSERT_EQ(POM_get_user_id(&id), 0);
    EXPECT_STREQ(id, "alice");
    SM_free(id);
    tag_t member = 0;
    ASSERT_EQ(SA_ask_current_groupmember(&member), 0);
    EXPECT_EQ(member, aliceCheck);
    EXPECT_STREQ(ITK__ud1[0], "alice");

    // Without group and role: the login group and the default role there.
    ASSERT_EQ(platform::control::log_in_as("alice"), 0);
    // The group differs from design.mfg of the first login, so these lines show that the defaults
    // replaced the earlier choice and did not just keep it.
    EXPECT_EQ(loginUser::currentGroupTag(), designEng);
    EXPECT_EQ(loginUser::currentRoleTag(), designer);

    // A membership the user does not have changes nothing.
    EXPECT_EQ(platform::control::log_in_as("alice", "eng", nullptr), codes::kNoLogin);
    EXPECT_EQ(platform::control::log_in_as("nobody"), codes::kNoLogin);
    // Still the group of the last good login: both a wrong group and an unknown user must be
    // refused before the identity is touched.
    EXPECT_EQ(loginUser::currentGroupTag(), designEng);
}

TEST_F(LoginUserTest, AdministratorTests) {
    // The two kinds of administrator are independent: root is a system administrator without being
    // administrator of eng, and bob is the reverse.
    struct Case {
        const char* user;
        bool sa, adminOfEng;
    } cases[] = {{"root", true, false}, {"bob", false, true}, {"alice", false, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(platform::control::log_in_as(c.user), 0);
        EXPECT_EQ(loginUser::isSystemAdministrator(), c.sa) << c.user;
        EXPECT_EQ(loginUser::isMemberOfDBAGroup(), c.sa) << c.user;
        EXPECT_EQ(POM_is_user_sa(), c.sa) << c.user;
        EXPECT_EQ(loginUser::isGroupAdministrator(eng), c.adminOfEng) << c.user;
    }
    // The system-administration group is a setting of the site.
    platform::control::set_system_administration_group("eng");
    // bob was no system administrator in the table above; only the site's setting has changed
    // since, and he logs in again under it.
    ASSERT_EQ(platform::control::log_in_as("bob"), 0);
    EXPECT_TRUE(loginUser::isSystemAdministrator());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 0);  // questions leave nothing behind
}

// A question whose lookup the store fails to read answers no, but is no "no": the store's
// code stays on the stack for the call that asked, whose frame fails with it. Each read
// failing in turn.
TEST_F(LoginUserTest, AQuestionTheStoreCannotAnswerLeavesTheStoresCode) {
    ASSERT_EQ(platform::control::log_in_as("root"), 0);
    const struct {
        const char* name;
        std::function<bool()> ask;
    } questions[] = {
        {"system administrator", [] { return loginUser::isSystemAdministrator(); }},
        {"group administrator", [this] { return loginUser::isGroupAdministrator(dba); }},
        {"member of a group and role", [] { return loginUser::isAMemberOfGroupRole("dba", nullptr); }},
        {"current role", [] { return loginUser::isCurrentRole("DBA"); }},
    };
    // Static so that the observer below, a lambda without captures, can count in it.
    static int reads = 0;
    for (const auto& q : questions) {
        SCOPED_TRACE(q.name);
        // Each round lets skip reads pass and fails the next one. A question with three reads is
        // asked with skip 0, 1 and 2, each hitting a fault; with skip 3 the count stays at 3, the
        // fault is never reached and the loop ends.
        for (int skip = 0;; ++skip) {
            // A bound, so that a question whose number of reads keeps growing fails the test and
            // does not run forever.
            ASSERT_LT(skip, 200);
            ERROR_store_clear();
            reads = 0;
            platform::faults::set_call_observer(
                [](const char* operation) { reads += std::strcmp(operation, "read_statement") == 0 ? 1 : 0; });
            platform::control::fail_calls_after("read_statement", skip, 1, SQLITE_IOERR);
            (void)q.ask();
            // Faults and observer are removed before anything is checked, so neither reaches the
            // next round or the next question.
            platform::control::clear_faults();
            platform::faults::set_call_observer(nullptr);
            if (reads <= skip) break;
            EXPECT_TRUE(ERROR_store_ask_had_error(codes::kStoreFailure)) << "read " << skip + 1;
        }
        // The last round met no fault, so its question must have left the stack empty.
        EXPECT_EQ(ERROR_store_ask_last_ifail(), 0);
    }
}

TEST_F(LoginUserTest, MembershipQuestionsWithNullMeaningAny) {
    ASSERT_EQ(platform::control::log_in_as("alice"), 0);
    struct Case {
        const char* group;
        const char* role;
        bool answer;
    } cases[] = {
        {"design", "Checker", true},   {"design.eng", "Checker", false}, {"design.mfg", nullptr, true},
        {nullptr, "Designer", true},   {nullptr, "Manager", false},      {"eng", nullptr, false},
        {nullptr, nullptr, true},      {"nosuch", nullptr, false},
    };
    // A group counts together with its subgroups: alice is Checker in design.mfg, so "design" with
    // that role holds, while "design.eng" does not because she is Designer there. An unknown group
    // is a plain no and stores no code.
    for (const Case& c : cases)
        EXPECT_EQ(loginUser::isAMemberOfGroupRole(c.group, c.role), c.answer)
            << (c.group ? c.group : "*") << "/" << (c.role ? c.role : "*");
    // This looks at the role of the session alone; Checker is one of alice's roles too, but not
    // the current one.
    EXPECT_TRUE(loginUser::isCurrentRole("Designer"));
    EXPECT_FALSE(loginUser::isCurrentRole("Checker"));
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 0);
}

TEST_F(LoginUserTest, BypassIsOneSwitchNotACounter) {
    ASSERT_EQ(platform::control::log_in_as("carol"), 0);
    // Starts as true so that the false below must have been written by the call.
    bool on = true;
    ASSERT_EQ(loginUser::isByPassPrivilege(&on), 0);
    EXPECT_FALSE(on);
    ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
    ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
    // One revoke after two grants has to switch the privilege off; a counter would still stand at
    // 1.
    ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
    ASSERT_EQ(loginUser::isByPassPrivilege(&on), 0);
    EXPECT_FALSE(on);
    // The C function drives the same switch that the loginUser methods read.
    ASSERT_EQ(ITK_set_bypass(1), 0);
    ASSERT_EQ(loginUser::isByPassPrivilege(&on), 0);
    EXPECT_TRUE(on);
    ASSERT_EQ(ITK_set_bypass(0), 0);

    // A refused grant leaves the switch as it was and says why.
    platform::control::fail_next_calls("grant_bypass", 1, codes::kBypassRefused);
    EXPECT_EQ(loginUser::grantByPassPrivilege(), codes::kBypassRefused);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kBypassRefused);
    ASSERT_EQ(loginUser::isByPassPrivilege(&on), 0);
    EXPECT_FALSE(on);

    // A new login starts without it.
    ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
    ASSERT_EQ(platform::control::log_in_as("alice"), 0);
    ASSERT_EQ(loginUser::isByPassPrivilege(&on), 0);
    EXPECT_FALSE(on);
}

TEST_F(LoginUserTest, LoginRecordAndSubprocessCredentials) {
    EXPECT_EQ(ITK__ud1[0], nullptr);
    EXPECT_EQ(ITK__ud1[1], nullptr);
    // The credential has to be set before the login, since the login is what puts it in the second
    // entry of the record.
    platform::control::set_login_credential("cookie-1");
    ASSERT_EQ(platform::control::log_in_as("bob"), 0);
    EXPECT_STREQ(ITK__ud1[0], "bob");
    EXPECT_STREQ(ITK__ud1[1], "cookie-1");
    ASSERT_EQ(ITK_set_subprocess_credentials("cookie-1"), 0);
    EXPECT_EQ(platform::control::subprocess_credentials(), std::vector<std::string>{"cookie-1"});
}

TEST_F(LoginUserTest, PasswordsGivenToTheFixtureAreTheOnesTheStoreChecks) {
    ASSERT_NE(platform::control::create_user({"dave", "Dave", nullptr, nullptr, "s3cret"}), 0u);
    struct Case {
        const char* password;
        bool good;
    } cases[] = {{"s3cret", true}, {"wrong", false}, {"", false}};
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so an output left unwritten fails the
        // case.
        bool good = !c.good;
        // A wrong password is an answer and no error: the call returns 0 and only the flag says
        // no.
        ASSERT_EQ(POM_check_password("dave", c.password, &good), 0);
        EXPECT_EQ(good, c.good) << c.password;
    }
}
