// The role rules: who the responsible party is ("check-assignment"), who holds an allowed
// role ("allowed-role-list") and who may perform an action ("EPM-check-action-performer-
// role"), with the privileged test they share with the assign step.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_handlers.h"
#include "handler_message.h"
#include "platform/codes.h"
#include "review_fixture.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;
using Codes = std::vector<int>;
using Texts = std::vector<const char*>;

// The organisation: the hierarchy Engineering > Design > Sub with eve a Designer of Sub
// and fay one of Engineering, beside the review world (ann, bob, cat, dan designers of
// "eng", carl a clerk of "ops"). ann also serves "eng" as a clerk and "ops" as a designer.
class RoleRuleTest : public epm_test::ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(control::create_group("Sub.Design.Engineering"), tag_t{0});
        ASSERT_NE(control::create_role("Designer"), tag_t{0});
        ASSERT_NE(control::create_role("Manager"), tag_t{0});
        for (const char* id : {"eve", "fay"}) users[id] = control::create_user({id, id});
        ASSERT_NE(control::add_member("eve", "Sub.Design.Engineering", "Designer", true), tag_t{0});
        ASSERT_NE(control::add_member("fay", "Engineering", "Designer", true), tag_t{0});
        ASSERT_NE(control::add_member("ann", "eng", "clerk"), tag_t{0});
        ASSERT_NE(control::add_member("ann", "ops", "designer"), tag_t{0});
        ASSERT_EQ(SA_find_group("ops", &ops), 0);
        ASSERT_EQ(SA_find_role("clerk", &clerk), 0);

        // proc (owned by ann) with its task "work" waiting.
        EPMTaskTemplate* proc = writeTemplate("proc");
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        process = createProcess(proc);
        ASSERT_NE(process, tag_t{0});
        const auto tasks = tasksOf(process);
        root = tasks.at("proc");
        work = tasks.at("work");
        control::reset_errors();
    }

    // Writes the responsible party of a task as stored data (0: none).
    static void setParty(tag_t task, tag_t party) {
        EPMTask* loaded = loadTask(task);
        ASSERT_TRUE(loaded->lock(0).ok());
        ASSERT_EQ(POM_set_attr_tag(1, &task, epm_test::attr_of(EPMTask::kClassName, "responsible_party"), party), 0);
        ASSERT_TRUE(loaded->POMObject::save().ok());
        ASSERT_TRUE(loaded->unlock().ok());
    }

    static void logIn(const char* user, const char* group = nullptr, const char* role = nullptr) {
        ASSERT_EQ(control::log_in_as(user, group, role), 0) << user;
        control::reset_errors();
    }

    EPM_decision_e ask(EPM_decision_e (*rule)(EPM_rule_message_s), Texts arguments, int action = EPM_complete_action,
                       tag_t data = 0) const {
        epm_test::Arguments list(std::move(arguments));
        return rule(EPM_rule_message_s{work, action, list.get(), data});
    }

    tag_t ops = 0;
    tag_t clerk = 0;
    tag_t process = 0;
    tag_t root = 0;
    tag_t work = 0;
};

TEST_F(RoleRuleTest, CheckAssignmentWantsTheResponsiblePartyAsItStands) {
    const struct {
        const char* label;
        tag_t party;
        const char* user;
        const char* group;
        const char* role;
        EPM_decision_e decision;
    } cases[] = {
        {"the user", users["bob"], "bob", nullptr, nullptr, EPM_go},
        {"another user", users["bob"], "ann", nullptr, nullptr, EPM_nogo},
        {"pool, its group and role", pool(eng, designer), "ann", "eng", "designer", EPM_go},
        {"pool, its group in another role", pool(eng, designer), "ann", "eng", "clerk", EPM_nogo},
        {"pool, its role in another group", pool(eng, designer), "ann", "ops", "designer", EPM_nogo},
        {"group pool, any role of the group", pool(eng, 0), "ann", "eng", "clerk", EPM_go},
        {"role pool, the role in any group", pool(0, designer), "ann", "ops", "designer", EPM_go},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        setParty(work, c.party);
        logIn(c.user, c.group, c.role);
        EXPECT_EQ(ask(EBR_check_assignment, {}), c.decision);
    }
    // A task without a party is nobody's to act on; the log tells why.
    setParty(work, 0);
    control::clear_system_log();
    EXPECT_EQ(ask(EBR_check_assignment, {}), EPM_nogo);
    EXPECT_NE(control::system_log().find("Invalid party typed assigned."), std::string::npos);
}

TEST_F(RoleRuleTest, AllowedRoleListAsksTheOwnerThePartyAndTheRoles) {
    setParty(work, users["bob"]);
    const struct {
        const char* label;
        Texts arguments;
        const char* user;
        int action;
        const char* data;  // the rule's data tag: this user's
        EPM_decision_e decision;
    } cases[] = {
        {"nobody listed", {}, "carl", EPM_complete_action, nullptr, EPM_go},
        {"the owner", {"Designer", "$OWNER"}, "ann", EPM_complete_action, nullptr, EPM_go},
        {"the role in a sub-group", {"Designer", "$OWNER"}, "eve", EPM_complete_action, nullptr, EPM_go},
        {"neither", {"Designer", "$OWNER"}, "carl", EPM_complete_action, nullptr, EPM_nogo},
        {"a profile", {"ops::clerk"}, "carl", EPM_complete_action, nullptr, EPM_go},
        {"the party", {"$RESPONSIBLE_PARTY"}, "bob", EPM_complete_action, nullptr, EPM_go},
        {"not the party", {"$RESPONSIBLE_PARTY"}, "carl", EPM_complete_action, nullptr, EPM_nogo},
        {"recipient: the login", {"-m=recipient", "Designer"}, "carl", EPM_assign_action, "eve", EPM_nogo},
        {"another value: the data", {"-m=assignee", "Designer"}, "carl", EPM_assign_action, "eve", EPM_go},
        {"only on assign", {"-m=assignee", "Designer"}, "carl", EPM_complete_action, "eve", EPM_nogo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        logIn(c.user);
        EXPECT_EQ(ask(EBR_check_role, c.arguments, c.action, c.data != nullptr ? users[c.data] : 0), c.decision);
    }
    // A pool as party admits its group's current members.
    setParty(work, pool(ops, clerk));
    logIn("ann", "ops", "designer");
    EXPECT_EQ(ask(EBR_check_role, {"$RESPONSIBLE_PARTY"}), EPM_go);
}

TEST_F(RoleRuleTest, PerformerRoleMatchesProfilesAndPartiesOrWarns) {
    setParty(work, users["bob"]);
    const struct {
        const char* label;
        Texts arguments;
        const char* user;
        EPM_decision_e decision;
        Codes stack;
    } cases[] = {
        {"anybody", {"*::*"}, "carl", EPM_go, {}},
        {"the owner", {"owner"}, "ann", EPM_go, {}},
        {"privileged: the party", {"$PRIVILEGED"}, "bob", EPM_go, {}},
        {"the group's full name", {"Sub.Design.Engineering::*"}, "eve", EPM_go, {}},
#if WF_RELEASE9
        // The earlier release wants the whole full name and knows no groups.
        {"a part of the full name", {"Engineering::*"}, "eve", EPM_nogo, {EPM_performer_not_allowed}},
        {"a group nobody has", {"Nowhere::*"}, "carl", EPM_nogo, {EPM_performer_not_allowed}},
#else
        {"a part of the full name", {"Engineering::*"}, "eve", EPM_go, {}},
        {"a group nobody has", {"Nowhere::*"}, "carl", EPM_nogo, {codes::kGroupDoesNotExist}},
#endif
        {"another group", {"Engineering::*"}, "carl", EPM_nogo, {EPM_performer_not_allowed}},
        {"roles held by none", {"Designer", "Manager"}, "carl", EPM_nogo, {EPM_performer_not_allowed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        logIn(c.user);
        EXPECT_EQ(ask(EPM_check_action_performer_role, c.arguments), c.decision);
        EXPECT_EQ(control::error_codes(), c.stack);
    }
    // The warning names every argument, options included, each with a blank after it.
    logIn("carl");
    ASSERT_EQ(ask(EPM_check_action_performer_role, {"Designer", "Manager"}), EPM_nogo);
    auto stack = control::error_stack();
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack[0].severity, 2);
    EXPECT_EQ(stack[0].texts, std::vector<std::string>{"Designer Manager "});

    // However many arguments there are.
    std::vector<std::string> many;
    std::string named;
    for (int i = 0; i < 30; ++i) {
        many.push_back("Group" + std::to_string(i) + "::Role" + std::to_string(i));
        named += many.back() + " ";
    }
    Texts texts;
    for (const std::string& text : many) texts.push_back(text.c_str());
    control::reset_errors();
    // (The groups are not looked for: carl lacks every role the profiles name.)
    ASSERT_EQ(ask(EPM_check_action_performer_role, texts), EPM_nogo);
    stack = control::error_stack();
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack[0].texts, std::vector<std::string>{named});

    // On the assign action "-m" with another value than "recipient" asks about the rule's
    // data by its memberships.
    logIn("carl");
    EXPECT_EQ(ask(EPM_check_action_performer_role, {"-m=assignee", "Engineering::*"}, EPM_assign_action,
                  users["fay"]),
              EPM_go);
}

// The party of the nearest task that has one counts for a task without its own.
TEST_F(RoleRuleTest, ThePrivilegedIncludeTheNearestResponsibleParty) {
    setParty(root, users["bob"]);
    setParty(work, 0);
    const struct {
        const char* user;
        char answer;
    } cases[] = {{"bob", 1}, {"ann", 1}, {"carl", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        char answer = 9;
        EXPECT_EQ(EPM__check_if_privileged(users[c.user], work, &answer), 0);
        EXPECT_EQ(answer, c.answer);
    }
    char answer = 9;
    EXPECT_EQ(EPM__check_if_privileged(users["bob"], 0, &answer), 0);
    EXPECT_EQ(answer, 0);
}

}  // namespace
