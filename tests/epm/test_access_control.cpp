// Rule-based protection: the named ACL a template puts on a task and its process, the
// named ACLs made from legacy protection lists, the access check after a handler that took
// the bypass privilege, and the legacy privilege test.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_access_control.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/rlmaccessdefinition.h"
#include "error_stack_reads.h"
#include "handler_message.h"
#include "platform/codes.h"
#include "platform/control/faults.h"
#include "platform/libobjstore/am.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libzelk/login_user.h"
#include "review_fixture.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;
using Codes = std::vector<int>;

constexpr int kInjected = 919101;

// A legacy protection list over entries (role, group, sub-groups, access bits).
class LegacyList {
public:
    struct Entry {
        const char* role;
        const char* group;
        bool subGroups;
        int bits;
    };
    explicit LegacyList(const std::vector<Entry>& entries) {
        for (const Entry& e : entries)
            entries_.push_back({const_cast<char*>(e.role), const_cast<char*>(e.group), e.subGroups, e.bits});
        list_.count = static_cast<int>(entries_.size());
        list_.entries = entries_.data();
    }
    const ZELK_access_control_list_s* get() const { return &list_; }

private:
    std::vector<ZELK_access_control_s> entries_;
    ZELK_access_control_list_s list_{};
};

class AccessControlTest : public epm_test::ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        defineEPMInheritance();
        ASSERT_EQ(SA_find_group("ops", &ops), 0);
        ASSERT_EQ(SA_find_role("clerk", &clerk), 0);
        control::reset_errors();
    }

    // A saved named ACL.
    static tag_t namedAcl(const char* name) {
        tag_t acl = 0;
        EXPECT_EQ(AM_create_acl(name, &acl), 0) << name;
        EXPECT_EQ(AM_save_acl(acl), 0);
        return acl;
    }

    // proc with its task "work" waiting, started.
    void start() {
        EPMTaskTemplate* proc = writeTemplate("proc");
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        process = createProcess(proc);
        ASSERT_NE(process, tag_t{0});
        work = tasksOf(process).at("work");
        control::reset_errors();
        control::clear_system_log();
    }

    int protect(std::vector<const char*> arguments) const {
        epm_test::Arguments list(std::move(arguments));
        return EPM_set_rule_based_protection(EPM_action_message_s{work, EPM_start_action, EPM_started, list.get(), 0});
    }

    // The ACL the process's tasks are protected by now.
    tag_t currentAcl() const { return loadJob(process)->getCurrentACL(); }

    static bool bypassHeld() {
        bool held = false;
        EXPECT_EQ(loginUser::isByPassPrivilege(&held), 0);
        return held;
    }

    // The privileges an ACL gives an accessor: name and whether it grants.
    static std::map<std::string, bool> privilegesOf(tag_t acl, tag_t accessor) {
        int n = 0;
        tag_t* privileges = nullptr;
        bool* granted = nullptr;
        EXPECT_EQ(AM_list_accessor_privileges(acl, accessor, &n, &privileges, &granted), 0);
        std::map<std::string, bool> out;
        for (int i = 0; i < n; ++i) {
            char* name = nullptr;
            EXPECT_EQ(AM_ask_priv_name(privileges[i], &name), 0);
            out[name] = granted[i];
            SM_free(name);
        }
        SM_free(privileges);
        SM_free(granted);
        return out;
    }

    static tag_t accessor(const char* kind, const char* name) {
        tag_t found = 0;
        EXPECT_EQ(AM_find_accessor(kind, name, &found), 0) << kind << " " << name;
        return found;
    }

    // The stored EPMInheritance instances as (ACL, reference) pairs.
    static std::vector<std::pair<tag_t, tag_t>> inheritances() {
        TagList all;
        EXPECT_TRUE(POMObject::extent("EPMInheritance", all).ok());
        std::vector<std::pair<tag_t, tag_t>> out;
        for (const tag_t t : all.tags()) {
            tag_t acl = 0;
            tag_t reference = 0;
            EXPECT_EQ(POM_ask_attr_tag(t, epm_test::attr_of("EPMInheritance", "ACL"), &acl), 0);
            EXPECT_EQ(POM_ask_attr_tag(t, epm_test::attr_of("EPMInheritance", "reference"), &reference), 0);
            out.emplace_back(acl, reference);
        }
        return out;
    }

    static bool aclExists(const char* name) {
        tag_t acl = 0;
        const int code = AM_find_acl(name, &acl);
        if (code == codes::kAclNotFound) ERROR_store_forget_last_error(code);
        return code == 0 && acl != 0;
    }

    tag_t process = 0;
    tag_t work = 0;
    tag_t ops = 0;
    tag_t clerk = 0;
};

// ---- the protection handler ----

TEST_F(AccessControlTest, ProtectionNamesTheAclOfTheProcess) {
    start();
    const tag_t acl = namedAcl("released_parts");
    control::reset_errors();
    ASSERT_EQ(protect({"released_parts", "ignored"}), 0);
    EXPECT_EQ(currentAcl(), acl);
#if !WF_RELEASE9
    tag_t named = 0;
    ASSERT_TRUE(loadTask(work)->getNamedACL(&named).ok());
    EXPECT_EQ(named, acl);
#endif
    // The task was the handler's to lock: it is released again, and so is the privilege.
    EXPECT_FALSE(loadTask(work)->isLocked());
    EXPECT_FALSE(bypassHeld());
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(AccessControlTest, ATaskTheCallerHoldsStaysLockedAndAHeldPrivilegeStaysHeld) {
    start();
    const tag_t acl = namedAcl("held");
    ASSERT_TRUE(loadTask(work)->lock(0).ok());
    ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
    control::reset_errors();
    ASSERT_EQ(protect({"held"}), 0);
    EXPECT_TRUE(loadTask(work)->isLocked());
    EXPECT_TRUE(bypassHeld());
    EXPECT_EQ(currentAcl(), acl);
    ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
}

// A template may name an ACL the site has not made: the handler tells the log and lets the
// action go on, leaving no trace of the lookup on the error stack.
TEST_F(AccessControlTest, NoArgumentFailsAndAnUnknownNameIsOnlyLogged) {
    start();
    EXPECT_EQ(protect({}), EPM_handler_argument_missing);
    const auto stack = control::error_stack();
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack[0].severity, 3);
    EXPECT_EQ(stack[0].texts, std::vector<std::string>{"one"});

    control::reset_errors();
    EXPECT_EQ(protect({"nosuch"}), 0);
    EXPECT_NE(control::system_log().find("Did not find the named ACL: nosuch\n"), std::string::npos);
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_EQ(currentAcl(), tag_t{0});
}

TEST_F(AccessControlTest, AFailureAnswersItsCodeWithTheProtectionErrorOnTop) {
    start();
    (void)namedAcl("guarded");
    control::reset_errors();
    control::fail_next_calls("save", 1, kInjected);
    EXPECT_EQ(protect({"guarded"}), kInjected);
    EXPECT_EQ(control::error_codes(), (Codes{kInjected, EPM_protection_not_set}));
    EXPECT_FALSE(loadTask(work)->isLocked());
    EXPECT_FALSE(loadJob(process)->isLocked());
    EXPECT_FALSE(bypassHeld());
    EXPECT_EQ(currentAcl(), tag_t{0});

    // A privilege that cannot be taken leaves the task alone.
    control::reset_errors();
    control::fail_next_calls("grant_bypass", 1, kInjected);
    EXPECT_EQ(protect({"guarded"}), kInjected);
    EXPECT_EQ(epm_test::last_code(), EPM_protection_not_set);
    EXPECT_EQ(currentAcl(), tag_t{0});
}

// ---- named ACLs from legacy lists ----

TEST_F(AccessControlTest, ALegacyListBecomesAWorkflowAcl) {
    const LegacyList list({
        {"designer", "", false, ZELK_read_access | ZELK_promote_access},
        {"", "ops", false, ZELK_write_access},
        {"designer", "eng", true, ZELK_change_access},
        {"ghost", "", false, ZELK_read_access},
        {"world", "", false, 0},
    });
    char* name = nullptr;
    tag_t acl = 0;
    ASSERT_EQ(EPM__createACLFromOldACL(list.get(), "proc", "review", "Start", "1", &name, &acl), 0);
    ASSERT_NE(acl, tag_t{0});
    EXPECT_STREQ(name, "proc_review_Start1");
    SM_free(name);
    // The unknown role is passed over with a note and leaves nothing on the stack.
    EXPECT_NE(control::system_log().find("Role ghost appears in the proc def file, but does not exist in the DB"),
              std::string::npos);
    EXPECT_TRUE(control::error_codes().empty());

    const std::map<std::string, bool> none = {{"READ", false},  {"WRITE", false},   {"DELETE", false},
                                              {"CHANGE", false}, {"PROMOTE", false}, {"DEMOTE", false},
                                              {"COPY", false}};
    auto with = [&](std::initializer_list<const char*> granted) {
        auto out = none;
        for (const char* p : granted) out[p] = true;
        return out;
    };
    const tag_t rig = accessor("Role in Group", "designer@eng");
    EXPECT_EQ(privilegesOf(acl, accessor("Role", "designer")), with({"READ", "PROMOTE"}));
    EXPECT_EQ(privilegesOf(acl, accessor("Group", "ops")), with({"WRITE"}));
    EXPECT_EQ(privilegesOf(acl, rig), with({"CHANGE"}));
    EXPECT_EQ(privilegesOf(acl, accessor("World", "")), none);
    // Only the entry that allows sub-groups gets an inheritance, naming its accessor.
    EXPECT_EQ(inheritances(), (std::vector<std::pair<tag_t, tag_t>>{{acl, rig}}));

    POMObject* stored = nullptr;
    ASSERT_TRUE(Tag(acl).object(&stored).ok());
    const auto* flags = dynamic_cast<POMStringList*>(stored->holderFor(epm_test::attr_of("AM_ACL", "acl_flags")));
    ASSERT_NE(flags, nullptr);
    EXPECT_GE(flags->index("WORKFLOW"), 0);
    EXPECT_FALSE(stored->isLocked());
}

TEST_F(AccessControlTest, ATakenNameGetsTheNextFreeNumber) {
    (void)namedAcl("p_t_Start2");
    (void)namedAcl("p_t_Start2_0");
    control::reset_errors();
    const LegacyList list({{"world", "", false, ZELK_read_access}});
    char* name = nullptr;
    tag_t acl = 0;
    ASSERT_EQ(EPM__createACLFromOldACL(list.get(), "p", "t", "Start", "2", &name, &acl), 0);
    EXPECT_STREQ(name, "p_t_Start2_1");
    SM_free(name);
    EXPECT_TRUE(control::error_codes().empty());
#if WF_RELEASE9
    // The earlier release acknowledges each "not found" it answered itself.
    EXPECT_EQ(control::acknowledged_error_count(), 1);
#endif
}

// A step that fails takes the new ACL back, and the inheritances made before it.
TEST_F(AccessControlTest, AFailedConversionLeavesNoAclBehind) {
    const LegacyList list({
        {"designer", "eng", true, ZELK_read_access},
        {"", "ops", true, ZELK_read_access},
    });
    // The ACL and the first inheritance are made; the second inheritance fails.
    control::fail_calls_after("create", 2, 1, kInjected);
    char* name = nullptr;
    tag_t acl = 4711;
    EXPECT_EQ(EPM__createACLFromOldACL(list.get(), "x", "y", "z", "", &name, &acl), kInjected);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(acl, tag_t{0});
    EXPECT_FALSE(aclExists("x_y_z"));
    EXPECT_TRUE(inheritances().empty());

    // A save that fails does the same.
    control::reset_errors();
    control::fail_next_calls("save", 1, kInjected);
    EXPECT_EQ(EPM__createACLFromOldACL(list.get(), "x", "y", "z", "", &name, &acl), kInjected);
    EXPECT_FALSE(aclExists("x_y_z"));
    EXPECT_TRUE(inheritances().empty());
}

// ---- handlers that take the bypass privilege ----

// Site handlers that take the bypass privilege for their own work and answer that all
// went well.
int grants_bypass(EPM_action_message_s) { return ITK_set_bypass(1); }
EPM_decision_e grants_bypass_and_goes(EPM_rule_message_s) { return ITK_set_bypass(1) == 0 ? EPM_go : EPM_nogo; }

// Whatever a handler did with the privilege, the login's calls after the action are
// checked again: the privilege is as the handler found it.
TEST_F(AccessControlTest, AHandlerThatTakesTheBypassPrivilegeLeavesItAsItFound) {
    for (const int registered :
         {EPM_register_action_handler("test-grants-bypass", "test", reinterpret_cast<const void*>(&grants_bypass)),
          EPM_register_rule_handler("test-grants-bypass", "test",
                                    reinterpret_cast<const void*>(&grants_bypass_and_goes))}) {
        ASSERT_TRUE(registered == 0 || registered == EPM_handler_already_registered);
    }
    tag_t world = 0;
    ASSERT_EQ(AM_find_accessor("World", "", &world), 0);
    const struct {
        const char* name;
        void (*add)(EPMTaskTemplate*);
    } handlers[] = {
        {"an action handler", [](EPMTaskTemplate* t) { addHandler(t, EPM_complete_action, "test-grants-bypass"); }},
        {"a rule handler", [](EPMTaskTemplate* t) { addRule(t, EPM_complete_action, "test-grants-bypass"); }},
    };
    for (const auto& h : handlers) {
        SCOPED_TRACE(h.name);
        EPMTaskTemplate* proc = writeTemplate(h.name);
        h.add(writeTemplate("work", proc->tag()));
        const tag_t target = item(h.name);
        ASSERT_EQ(AM_revoke_privilege(target, world, AM_promote_priv), 0);
        ASSERT_EQ(AM_save_acl(target), 0);
        // The process's task completes as it starts, running the handler.
        const tag_t job = createProcess(proc, h.name, {{target, EPM_target_attachment}});
        ASSERT_NE(job, tag_t{0});
        const tag_t task = tasksOf(job).at("work");
        ASSERT_EQ(loadTask(task)->getState(), EPM_completed);
        EXPECT_FALSE(bypassHeld());
        control::reset_errors();
        EXPECT_EQ(CR_check_access(task, "PROMOTE"), EPM_privilege_denied);

        // A privilege the login held before stays held.
        ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
        const tag_t again = createProcess(proc, h.name, {{item("again"), EPM_target_attachment}});
        ASSERT_NE(again, tag_t{0});
        EXPECT_TRUE(bypassHeld());
        ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
    }
}

// The handlers of a legacy definition run through their own registry, and give the
// privilege back the same way, whatever they answer.
TEST_F(AccessControlTest, ALegacyHandlerThatTakesTheBypassPrivilegeLeavesItAsItFound) {
    for (const int registered :
         {OLD_EPM__register_action_handler("test-grants-bypass", reinterpret_cast<const void*>(&grants_bypass)),
          OLD_EPM__register_rule_handler("test-grants-bypass",
                                         reinterpret_cast<const void*>(&grants_bypass_and_goes))}) {
        ASSERT_TRUE(registered == 0 || registered == EPM_handler_already_registered);
    }
    const tag_t task = work;
    const struct {
        const char* name;
        bool (*run)(tag_t task);
    } handlers[] = {
        {"a legacy action handler",
         [](tag_t t) {
             OLD_EPMHandler h(EPM_complete_action, "test-grants-bypass", 0, nullptr);
             return h.perform(t, EPM_completed, EPM_complete_action, 0) == 0;
         }},
        {"a legacy rule handler",
         [](tag_t t) {
             OLD_EPMBRHandler h(EPM_complete_action, "test-grants-bypass", 0, nullptr, 0, 0);
             return h.decide(t, EPM_complete_action, 0) == EPM_go;
         }},
    };
    for (const auto& h : handlers) {
        SCOPED_TRACE(h.name);
        for (const bool heldBefore : {false, true}) {
            SCOPED_TRACE(heldBefore ? "held before" : "not held before");
            ASSERT_EQ(heldBefore ? loginUser::grantByPassPrivilege() : 0, 0);
            EXPECT_TRUE(h.run(task));
            EXPECT_EQ(bypassHeld(), heldBefore);
            ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
        }
    }
}

// ---- the legacy privilege test ----

// Asked about another user than the one logged in (ann, a designer of "eng"): the
// memberships are always the user's asked about.
TEST_F(AccessControlTest, LegacyPrivilegesAreThoseOfTheUserAskedAbout) {
    const tag_t object = item("part");
    tag_t owner = 0;
    tag_t owningGroup = 0;
    ASSERT_EQ(POM_ask_owner(object, &owner, &owningGroup), 0);
    ASSERT_EQ(owner, users["ann"]);
    constexpr int R = ZELK_read_access;
    constexpr int RW = ZELK_read_access | ZELK_write_access;
    const struct {
        const char* label;
        LegacyList::Entry entry;
        const char* user;
        tag_t group;
        int wanted;
        int answer;
    } cases[] = {
        {"owner, the owner", {"owner", "", false, R}, "ann", eng, R, 2},
        {"owner, another user", {"owner", "", false, R}, "carl", ops, R, 0},
        {"group, the owning group", {"group", "", false, R}, "carl", owningGroup, R, 2},
        {"group, another group", {"group", "", false, R}, "bob", ops, R, 0},
        {"world", {"world", "", false, RW}, "carl", ops, R, 2},
        {"world, missing bits", {"world", "", false, R}, "carl", ops, RW, 0},
        {"role the user holds", {"clerk", "", false, R}, "carl", ops, R, 2},
        {"role only the login holds", {"designer", "", false, R}, "carl", ops, R, 0},
        {"group the user is in", {"", "ops", false, R}, "carl", ops, R, 2},
        {"group only the login is in", {"", "eng", false, R}, "carl", ops, R, 0},
        {"role, missing bits", {"clerk", "", false, R}, "carl", ops, RW, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const LegacyList list({c.entry});
        EXPECT_EQ(EPM__check_old_acl_privilege(list.get(), c.wanted, object, users[c.user], c.group), c.answer);
    }
    // The first entry that grants decides; the object stays where it was.
    const LegacyList list({{"owner", "", false, R}, {"clerk", "", false, R}});
    EXPECT_EQ(EPM__check_old_acl_privilege(list.get(), R, object, users["carl"], ops), 2);
}

}  // namespace
