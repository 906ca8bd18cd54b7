// The handler and rule lists of a legacy task definition: insertion by position within
// one action, lookups across actions, the protection handler and the access-control
// list it names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/control/control.h"
#include "platform/libobjstore/am.h"
#include "platform/libsysbase/sm.h"

namespace {

namespace control = platform::control;
using Names = std::vector<std::string>;

// Builds small task definitions with known handler and rule lists, changes or queries them, and
// compares the names met while walking each chain from its first element. The builders return
// loose objects made with new. Appending or inserting links them into a definition, and a test
// deletes only those an insertion refused. Error codes gather in shared control state, so they are
// cleared before each test and again before a step whose codes are compared. The later tests
// follow which handler holds the protection place, and which access-control list is found through
// it.
OLD_EPMHandler* handler(int action, const char* name) { return new OLD_EPMHandler(action, name, 0, nullptr); }

// A rule of the action holding one rule handler of that name.
OLD_EPMBusinessRule* rule(int action, const char* handlerName) {
    auto* made = new OLD_EPMBusinessRule(action, 0, nullptr);
    // The handler starts with action 0 whatever the rule's action is. The insertion test relies on
    // this: it expects insertRule to write the action on the rule and on this handler too.
    made->appendHandler(new OLD_EPMBRHandler(0, handlerName, 0, nullptr, 0, 0));
    return made;
}

// Walks with next() without an action, so handlers of every action appear in list order. That is
// what shows where an insertion landed among the others.
Names handler_list(const EPMTaskDefinition& d) {
    Names names;
    for (const OLD_EPMHandler* h = d.firstActionHandler(); h != nullptr; h = h->next()) names.push_back(h->name());
    return names;
}

// A rule has no name here, so it is known by its first handler. That handler is read without a
// null check, so use this only with rules that hold one, as those from rule() do.
Names rule_list(const EPMTaskDefinition& d) {
    Names names;
    for (const OLD_EPMBusinessRule* r = d.firstRule(); r != nullptr; r = r->next())
        names.push_back(r->firstHandler()->name());
    return names;
}

class LegacyLists : public ::testing::Test {
protected:
    void SetUp() override { control::reset_errors(); }
};

// Start handlers H1 and H2 with a complete handler K between them; start rules R1 and R2
// with a complete rule C between them.
struct Lists {
    EPMTaskDefinition d{0, "task", "", 1};
    // The order of the appends matters: with another action in between, a position within one
    // action differs from a position in the whole list. H2 is start handler 1 but element 2 of the
    // list.
    Lists() {
        d.appendHandler(handler(EPM_start_action, "H1"));
        d.appendHandler(handler(EPM_complete_action, "K"));
        d.appendHandler(handler(EPM_start_action, "H2"));
        d.appendRule(rule(EPM_start_action, "R1"));
        d.appendRule(rule(EPM_complete_action, "C"));
        d.appendRule(rule(EPM_start_action, "R2"));
    }
};

TEST_F(LegacyLists, InsertionWithinOneAction) {
    // Positions count only elements of the given action. With two start handlers, position 1 puts
    // X straight after H1, the start handler before it, and not just ahead of H2, which would give
    // H1, K, X, H2. Position 2 is the end, 3 is still taken as the end, and 4 and -1 are refused.
    const struct {
        int action;
        int position;
        Names handlers;  // empty: refused with 33025
        Names rules;
    } cases[] = {
        {EPM_start_action, 0, {"X", "H1", "K", "H2"}, {"X", "R1", "C", "R2"}},
        {EPM_start_action, 1, {"H1", "X", "K", "H2"}, {"R1", "X", "C", "R2"}},
        {EPM_start_action, 2, {"H1", "K", "H2", "X"}, {"R1", "C", "R2", "X"}},
        {EPM_start_action, 3, {"H1", "K", "H2", "X"}, {"R1", "C", "R2", "X"}},
        {EPM_start_action, 4, {}, {}},
        {EPM_start_action, -1, {}, {}},
        // An action without any: appended to the whole list whatever the position.
        {EPM_suspend_action, 7, {"H1", "K", "H2", "X"}, {"R1", "C", "R2", "X"}},
        {EPM_complete_action, 1, {"H1", "K", "X", "H2"}, {"R1", "C", "X", "R2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.action) + " at " + std::to_string(c.position));
        // Each case needs fresh lists, because an accepted insertion changes them.
        Lists lists;
        // Both are made with action 0, so the action checked after the insertion can only have
        // come from the insertion.
        OLD_EPMHandler* x = handler(0, "X");
        OLD_EPMBusinessRule* r = rule(0, "X");
        control::reset_errors();

        const bool refused = c.handlers.empty();
        EXPECT_EQ(lists.d.insertActionHandler(c.action, c.position, x).ok(), !refused);
        EXPECT_EQ(lists.d.insertRule(c.action, c.position, r).ok(), !refused);
        if (refused) {
            // One code from each of the two calls; comparing the whole vector also shows that
            // neither reported twice.
            EXPECT_EQ(control::error_codes(), (std::vector<int>{EPM_position_out_of_range, EPM_position_out_of_range}));
            EXPECT_EQ(handler_list(lists.d), (Names{"H1", "K", "H2"}));
            EXPECT_EQ(rule_list(lists.d), (Names{"R1", "C", "R2"}));
            // Not linked, and in no definition's charge.
            EXPECT_EQ(x->parentTask(), nullptr);
            EXPECT_EQ(r->parentTask(), nullptr);
            // A refused object still belongs to the caller, so it is deleted here. The accepted
            // ones must not be, since the lists then link to them.
            delete x;
            delete r;
            continue;
        }
        EXPECT_TRUE(control::error_codes().empty());
        EXPECT_EQ(handler_list(lists.d), c.handlers);
        EXPECT_EQ(rule_list(lists.d), c.rules);
        EXPECT_EQ(x->action(), c.action);
        EXPECT_EQ(r->action(), c.action);
        EXPECT_EQ(r->firstHandler()->action(), c.action);
        EXPECT_EQ(x->parentTask(), &lists.d);
        EXPECT_EQ(r->parentTask(), &lists.d);
    }
}

TEST_F(LegacyLists, LookupsAcrossActions) {
    Lists lists;
    // Action 0 matches any action: it finds the complete rule's handler C, which the same search
    // limited to start misses. A null name finds nothing.
    EXPECT_EQ(std::string(lists.d.findRuleHandler(0, "C")->name()), "C");
    EXPECT_EQ(lists.d.findRuleHandler(EPM_start_action, "C"), nullptr);
    EXPECT_EQ(lists.d.findRuleHandler(0, nullptr), nullptr);
    EXPECT_STREQ(lists.d.findActionHandler(0, "K")->name(), "K");
    EXPECT_STREQ(lists.d.handlerFor(EPM_start_action)->name(), "H1");
    EXPECT_EQ(lists.d.findActionHandler(EPM_start_action, "K"), nullptr);
    // Given an action, next() skips the others: from H1 it passes over K to reach H2.
    EXPECT_STREQ(lists.d.firstActionHandler()->next(EPM_start_action)->name(), "H2");
    EXPECT_EQ(lists.d.firstActionHandler()->next(0), lists.d.firstActionHandler()->next());

    int n = -1;
    OLD_EPMBusinessRule** rules = nullptr;
    // The array is the caller's to free with SM_free, while the rules in it stay in the
    // definition.
    lists.d.rulesFor(EPM_start_action, &n, &rules);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(rules[1]->firstHandler()->name(), "R2");
    SM_free(rules);
    // The pointer still holds the freed array here, so the null expected below shows that the call
    // overwrites it even when no rule matches.
    lists.d.rulesFor(EPM_skip_action, &n, &rules);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(rules, nullptr);

    EXPECT_FALSE(lists.d.isAdvertised());
    lists.d.appendHandler(handler(EPM_start_action, "EPM-add-task-to-targets"));
    EXPECT_TRUE(lists.d.isAdvertised());

    // A handler removed with the list's first handler itself is never removed.
    OLD_EPMHandler* first = lists.d.firstActionHandler();
    first->remove(first, true);
    EXPECT_EQ(handler_list(lists.d), (Names{"H1", "K", "H2", "EPM-add-task-to-targets"}));
}

TEST_F(LegacyLists, TheProtectionHandlerFollowsItsNameAndItsPlace) {
    EPMTaskDefinition d(0, "task", "", 1);
    OLD_EPMHandler* byName = handler(EPM_start_action, "EPM-set-rule-based-protection");
    // Appending is enough: the rule-based name alone gives the handler the protection place, with
    // no call to the setter.
    d.appendHandler(byName);
    EXPECT_EQ(d.protectionHandler(), byName);

    // Renamed to a protection name in a definition's list, a handler guards it; a
    // detached one is only renamed.
    OLD_EPMHandler* renamed = handler(EPM_start_action, "plain");
    d.appendHandler(renamed);
    ASSERT_TRUE(renamed->name("set-protection").ok());
    EXPECT_EQ(d.protectionHandler(), renamed);
    OLD_EPMHandler* detached = handler(EPM_start_action, "other");
    ASSERT_TRUE(detached->name("EPM-set-rule-based-protection").ok());
    EXPECT_STREQ(detached->name(), "EPM-set-rule-based-protection");
    EXPECT_EQ(d.protectionHandler(), renamed);

    // Taking away a handler of the rule-based name takes away whichever guards.
    d.appendHandler(detached);
    EXPECT_EQ(d.protectionHandler(), detached);
    // The handler already has this name, but setting it again gives it the place back, as the same
    // step further down confirms. The handler removed next is therefore not the one that guards.
    ASSERT_TRUE(renamed->name("set-protection").ok());
    d.removeHandler(byName, true);
    // The place is not passed on, although the handler called detached was appended and still has
    // the rule-based name.
    EXPECT_EQ(d.protectionHandler(), nullptr);

    // A protection handler that leaves the list leaves its place as well.
    ASSERT_TRUE(renamed->name("set-protection").ok());
    EXPECT_EQ(d.protectionHandler(), renamed);
    // This handler's name is not the rule-based one, so here the place is emptied because the
    // handler itself held it.
    d.removeHandler(renamed, true);
    EXPECT_EQ(d.protectionHandler(), nullptr);
    // Starts at 1 so that the 0 expected below must have been written by the call.
    tag_t acl = 1;
    EXPECT_TRUE(d.getTaskDefinitionACL(&acl).ok());
    EXPECT_EQ(acl, tag_t{0});
}

TEST_F(LegacyLists, TheAccessControlListOfTheProtectionHandler) {
    control::reset_world();
    tag_t released = 0;
    ASSERT_EQ(AM_create_acl("Released", &released), 0);
    ASSERT_EQ(AM_save_acl(released), 0);
    control::reset_errors();

    // Built after the list is created, because a row holds its tag. Only the rule-based name with
    // an argument leads to a lookup: "set-protection" with the same argument yields 0 and
    // succeeds, while a name that no list has fails.
    const struct {
        const char* handlerName;  // null: no protection handler
        const char* argument;     // null: no arguments
        bool ok;
        tag_t acl;
    } cases[] = {
        {nullptr, nullptr, true, 0},
        {"EPM-set-rule-based-protection", "Released", true, released},
        {"EPM-set-rule-based-protection", nullptr, true, 0},
        {"set-protection", "Released", true, 0},
        {"EPM-set-rule-based-protection", "Missing", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.handlerName != nullptr ? c.handlerName : "none") + " " +
                     (c.argument != nullptr ? c.argument : "-"));
        EPMTaskDefinition d(0, "task", "", 1);
        if (c.handlerName != nullptr) {
            // Without an argument the array holds one null, but the count passed is then 0.
            char* argv[] = {const_cast<char*>(c.argument)};
            auto* h = new OLD_EPMHandler(EPM_start_action, c.handlerName, c.argument != nullptr ? 1 : 0, argv);
            d.appendHandler(h);
            // Set outright, so that each row naming a handler has it in the protection place
            // without relying on what appending does.
            d.protectionHandler(h);
        }
        // Neither 0 nor a tag the table expects by design, so a call that leaves the output alone
        // is noticed, in the failing row as well.
        tag_t acl = 99;
        EXPECT_EQ(d.getTaskDefinitionACL(&acl).ok(), c.ok);
        EXPECT_EQ(acl, c.acl);
    }
}

}  // namespace
