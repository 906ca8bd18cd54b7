// The exported functions over business rules and the lists of a template action:
// creating rules and rule handlers, quorums, adding and removing rules, rule handlers
// and action handlers, and the queries over them.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "error_stack_reads.h"
#include "itk_handlers_fixture.h"
#include "platform/libstoreclasses/tag.h"

namespace {

namespace control = platform::control;
using epm_test::kInjected;

// Builds template T with one start action that carries the action handler notify and one rule of
// two rule handlers, and no complete action. Tests change these through the exported functions and
// then compare the stored lists, quorums, locks and object counts. Both sides of a lookup can thus
// be tried on one template: EPM_start_action finds an action, EPM_complete_action finds none until
// a test or a call makes it.
class ItkRulesTest : public epm_test::ItkHandlersTest {
protected:
    void SetUp() override {
        epm_test::ItkHandlersTest::SetUp();
        if (HasFatalFailure()) return;
        tmpl = writeRoot("T");
        start = addAction(tmpl, EPM_start_action);
        notify = addHandler(start, "notify");
        // ruleHandlers keeps the order of the names, so index 0 is check-signoff and index 1 is
        // debug-rule; tests rely on these positions.
        rule = addRule(start, {"check-signoff", "debug-rule"}, &ruleHandlers);
        control::reset_errors();
    }

    // Loads the rule by tag and asks it. A failed load gives 0, which is also a quorum a rule may
    // have, so it is the EXPECT that reports the failure and not the value.
    static int quorumOf(tag_t ruleTag) {
        EPMBusinessRule* loaded = nullptr;
        EXPECT_TRUE(EPMBusinessRule::loadRule(ruleTag, loaded).ok());
        int quorum = 0;
        if (loaded != nullptr) {
            EXPECT_TRUE(loaded->getRuleQuorum(&quorum).ok());
        }
        return quorum;
    }

    // A stored rule holding one rule handler, attached to no action.
    static EPMBusinessRule* looseRule(const char* handlerName) {
        EPMBusinessRule* made = nullptr;
        EXPECT_TRUE(EPMBusinessRule::createInstance(0, -1, &made).ok());
        EPMBRHandler* handler = nullptr;
        EXPECT_TRUE(EPMBRHandler::createInstance(0, handlerName, 0, nullptr, false, false, &handler).ok());
        EXPECT_TRUE(handler->save().ok());
        EXPECT_TRUE(handler->unlock().ok());
        EXPECT_TRUE(made->appendBRHandler(handler).ok());
        EXPECT_TRUE(made->save().ok());
        EXPECT_TRUE(made->unlock().ok());
        return made;
    }

    EPMTaskTemplate* tmpl = nullptr;
    EPMAction* start = nullptr;
    EPMHandler* notify = nullptr;
    EPMBusinessRule* rule = nullptr;
    std::vector<EPMBRHandler*> ruleHandlers;
};

// ---- EPM_create_rule ----

TEST_F(ItkRulesTest, CreateRuleMakesARuleOfOneHandlerOnTheAction) {
    struct Case {
        const char* what;
        int action;
        // The action code expected on the stored action, which can differ from the one asked for:
        // EPM_approve_action is stored as EPM_perform_action.
        int storedCode;
    };
    const Case cases[] = {
        {"an existing action", EPM_start_action, EPM_start_action},
        {"a missing action", EPM_complete_action, EPM_complete_action},
        {"a code above 100", EPM_approve_action, EPM_perform_action},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An action that does not exist yet has tag 0 and no rules to read. For the start action
        // this gives the one rule from SetUp, so two are expected after the call; for a missing
        // action, just the new one.
        const std::vector<tag_t> rulesBefore =
            actionTag(tmpl, c.action) != 0 ? rulesOf(actionTag(tmpl, c.action)) : std::vector<tag_t>{};
        const char* texts[] = {"-role=Checker"};
        tag_t made = 0;
        tag_t madeRule = 0;
        ASSERT_EQ(EPM_create_rule(tmpl->tag(), c.action, "allowed-role-list", 1, texts, &made, &madeRule), 0);
        ASSERT_NE(made, 0u);
        ASSERT_NE(madeRule, 0u);

        // Looked up afresh, because the call itself makes the action when the template has none.
        const tag_t holder = actionTag(tmpl, c.action);
        ASSERT_NE(holder, 0u);
        EXPECT_EQ(storedActionCode(holder), c.storedCode);
        std::vector<tag_t> expected = rulesBefore;
        expected.push_back(madeRule);
        // A new rule goes to the end of the action's list, behind those already there.
        EXPECT_EQ(rulesOf(holder), expected);
        EXPECT_EQ(ruleHandlersOf(madeRule), std::vector<tag_t>{made});
        // The caller passes no quorum; a rule made this way gets -1.
        EXPECT_EQ(quorumOf(madeRule), -1);

        EPMBRHandler* handler = nullptr;
        ASSERT_TRUE(EPMBRHandler::loadBRHandler(made, handler).ok());
        // The function has no parameters for these two flags, so both must come out false.
        EXPECT_FALSE(handler->getNegated());
        EXPECT_FALSE(handler->getOverride());
        int n = 0;
        char** arguments = nullptr;
        ASSERT_EQ(EPM_ask_handler_arguments(made, &n, &arguments), 0);
        ASSERT_EQ(n, 1);
        EXPECT_STREQ(arguments[0], "-role=Checker");
        // Each argument string is an allocation of its own, so it is freed before the array that
        // points to it.
        SM_free(arguments[0]);
        SM_free(arguments);
        // Nothing stays locked: other users can edit what was made.
        for (const tag_t tag : {holder, made, madeRule}) EXPECT_FALSE(lockedByAnyone(tag)) << tag;
    }
}

TEST_F(ItkRulesTest, CreateRuleThatFailsLeavesNothing) {
    struct Case {
        const char* what;
        int action;
        // Arranges the failure; gives a session to end afterwards (0 for none).
        std::function<int()> arrange;
    };
    // The two cases fail at different depths: in the first the action exists but cannot be
    // changed, in the second the action is itself being made when its save fails.
    const Case cases[] = {
        {"the action is locked by another user", EPM_start_action,
         [this] {
             // The other session stays open after the block, so its lock is still in force when
             // the call under test runs. The inner block returns nothing, which is what lets it
             // use ASSERT.
             return asOtherUser([&] {
                 EPMAction* theirs = nullptr;
                 ASSERT_TRUE(EPMAction::loadAction(start->tag(), theirs).ok());
                 ASSERT_TRUE(theirs->lock(0).ok());
             });
         }},
        {"the new action cannot be saved", EPM_complete_action,
         [] {
             control::fail_next_calls("save", 1, kInjected);
             return 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counts and lists are taken before the failure is arranged. Comparing both matters: a
        // rule or handler that was saved but attached to nothing would show in the counts alone.
        const int actions = storedCount("EPMAction");
        const int rules = storedCount("EPMBusinessRule");
        const int handlers = storedCount("EPMBRHandler");
        const std::vector<tag_t> listed = storedTags(tmpl->tag(), "EPMTaskTemplate", "actions");
        const std::vector<tag_t> startRules = rulesOf(start->tag());
        const int other = c.arrange();
        // Clears whatever the arranging stored, so that the last code read below comes from the
        // call.
        control::reset_errors();

        // Starting at 5 shows that a failing call sets both outputs to 0 and does not merely leave
        // them.
        tag_t made = 5;
        tag_t madeRule = 5;
        const int code = EPM_create_rule(tmpl->tag(), c.action, "check-signoff", 0, nullptr, &made, &madeRule);
        EXPECT_NE(code, 0);
        EXPECT_EQ(epm_test::last_code(), code);
        EXPECT_EQ(made, 0u);
        EXPECT_EQ(madeRule, 0u);
        EXPECT_EQ(storedCount("EPMAction"), actions);
        EXPECT_EQ(storedCount("EPMBusinessRule"), rules);
        EXPECT_EQ(storedCount("EPMBRHandler"), handlers);
        EXPECT_EQ(storedTags(tmpl->tag(), "EPMTaskTemplate", "actions"), listed);
        EXPECT_EQ(rulesOf(start->tag()), startRules);
        if (other != 0) {
            // Ends the other user's session so that its lock does not outlast the case.
            EXPECT_TRUE(control::end_session(other));
        }
        // Drops a fault that the call may not have reached, so it cannot hit the next case or the
        // clean-up.
        control::clear_faults();
    }
}

TEST_F(ItkRulesTest, CreateRuleWithoutAMarkpointGivesItsCodeAsTheInitialError) {
    // The call's own frame places the first mark; the creation's mark is the second.
    control::fail_calls_after("markpoint", 1, 1, kInjected);
    tag_t made = 5;
    tag_t madeRule = 5;
    EXPECT_EQ(EPM_create_rule(tmpl->tag(), EPM_complete_action, "check-signoff", 0, nullptr, &made, &madeRule),
              kInjected);
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(madeRule, 0u);
    const std::vector<control::StoredError> stack = control::error_stack();
    ASSERT_FALSE(stack.empty());
    // The last stored error must be the markpoint's own code, marked as the start of a chain and
    // not as a follow-up to an earlier error.
    EXPECT_EQ(stack.back().code, kInjected);
    EXPECT_EQ(stack.back().severity, ERROR_SEVERITY_ERROR);
    EXPECT_TRUE(stack.back().chain_start);
    // The action would have been made by this call, so its absence shows that the work stopped at
    // the mark.
    EXPECT_EQ(actionTag(tmpl, EPM_complete_action), 0u);
}

// ---- rule handlers and quorum ----

TEST_F(ItkRulesTest, CreateRuleHandlerAppendsItAndSetsTheQuorum) {
    struct Case {
        bool negated;
        bool overrides;
    };
    // Both passes work on the same rule, so its list grows from two handlers to three and then
    // four. That is why the earlier list is read anew in each pass.
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.negated ? "negated" : "override");
        const std::vector<tag_t> before = ruleHandlersOf(rule->tag());
        tag_t made = 0;
        ASSERT_EQ(EPM_create_rule_handler(rule->tag(), 2, "check-assignment", 0, nullptr, c.negated, c.overrides,
                                          &made),
                  0);
        std::vector<tag_t> expected = before;
        expected.push_back(made);
        EXPECT_EQ(ruleHandlersOf(rule->tag()), expected);
        // The second argument of the call is the rule's new quorum, set along with the appended
        // handler.
        EXPECT_EQ(quorumOf(rule->tag()), 2);
        EPMBRHandler* handler = nullptr;
        ASSERT_TRUE(EPMBRHandler::loadBRHandler(made, handler).ok());
        // The two flags are set one at a time, so a call that swapped them would fail in both
        // passes.
        EXPECT_EQ(static_cast<bool>(handler->getNegated()), c.negated);
        EXPECT_EQ(static_cast<bool>(handler->getOverride()), c.overrides);
        EXPECT_FALSE(lockedByAnyone(made));
    }
}

// A call that fails keeps none of its work: the quorum stays as it was too.
TEST_F(ItkRulesTest, CreateRuleHandlerThatFailsLeavesTheQuorum) {
    const int quorum = quorumOf(rule->tag());
    control::fail_next_calls("save", 1, kInjected);
    tag_t made = 5;
    // Asks for one more than the present quorum, so a change that survived the failure would be
    // seen.
    EXPECT_EQ(EPM_create_rule_handler(rule->tag(), quorum + 1, "check-assignment", 0, nullptr, false, false, &made),
              kInjected);
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(ruleHandlersOf(rule->tag()).size(), 2u);
    EXPECT_EQ(quorumOf(rule->tag()), quorum);
}

TEST_F(ItkRulesTest, AskRuleHandlersAllocatesAlsoForAnEmptyRule) {
    EPMBusinessRule* empty = nullptr;
    ASSERT_TRUE(EPMBusinessRule::createInstance(0, -1, &empty).ok());
    ASSERT_TRUE(empty->save().ok());
    ASSERT_TRUE(empty->unlock().ok());
    int n = 5;
    tag_t* tags = nullptr;
    ASSERT_EQ(EPM_ask_rule_handlers(empty->tag(), &n, &tags), 0);
    EXPECT_EQ(n, 0);
    // An empty rule still gives an array, which the caller frees although the count is 0.
    // EPM_ask_rules, by contrast, gives null when the action is missing.
    EXPECT_NE(tags, nullptr);
    SM_free(tags);

    ASSERT_EQ(EPM_ask_rule_handlers(rule->tag(), &n, &tags), 0);
    EXPECT_EQ(take(n, tags), (std::vector<tag_t>{ruleHandlers[0]->tag(), ruleHandlers[1]->tag()}));
}

TEST_F(ItkRulesTest, AddRuleHandlerRefusesOneTheRuleHolds) {
    EPMBRHandler* extra = nullptr;
    // A handler stored on its own and held by no rule yet, so the first add is legitimate and the
    // second is the duplicate.
    ASSERT_TRUE(EPMBRHandler::createInstance(0, "check-assignment", 0, nullptr, false, false, &extra).ok());
    ASSERT_TRUE(extra->save().ok());
    ASSERT_TRUE(extra->unlock().ok());
    ASSERT_EQ(EPM_add_rule_handler(rule->tag(), extra->tag()), 0);
    const std::vector<tag_t> expected = {ruleHandlers[0]->tag(), ruleHandlers[1]->tag(), extra->tag()};
    EXPECT_EQ(ruleHandlersOf(rule->tag()), expected);

    // Listed twice, the handler would be asked twice and counted twice towards the quorum.
    control::reset_errors();
    EXPECT_EQ(EPM_add_rule_handler(rule->tag(), extra->tag()), EPM_handler_already_in_list);
    // Exactly one error is stored, and the list keeps its three handlers.
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_handler_already_in_list});
    EXPECT_EQ(ruleHandlersOf(rule->tag()), expected);
}

TEST_F(ItkRulesTest, RemoveRuleHandlerWithAndWithoutDestroying) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "kept");
        // Takes the last handler in each pass: debug-rule is removed and kept, then check-signoff
        // is removed and destroyed, which leaves the rule empty.
        const tag_t gone = ruleHandlersOf(rule->tag()).back();
        ASSERT_EQ(EPM_remove_rule_handler(tmpl->tag(), rule->tag(), gone, destroy), 0);
        const std::vector<tag_t> left = ruleHandlersOf(rule->tag());
        EXPECT_EQ(std::count(left.begin(), left.end(), gone), 0);
        // The handler leaves the list either way; the flag decides whether the object itself is
        // deleted too.
        EXPECT_EQ(exists(gone), !destroy);
    }
}

TEST_F(ItkRulesTest, SetRuleQuorum) {
    // Each value differs from the one before it, so a call that stored nothing would be noticed.
    // Neither -1 nor 0 is refused or changed.
    for (const int quorum : {1, -1, 0}) {
        ASSERT_EQ(EPM_set_rule_quorum(rule->tag(), quorum), 0);
        EXPECT_EQ(quorumOf(rule->tag()), quorum);
    }
    EXPECT_FALSE(lockedByAnyone(rule->tag()));
}

// ---- rules and handlers of an action ----

TEST_F(ItkRulesTest, AddAndRemoveRules) {
    EPMBusinessRule* added = looseRule("check-assignment");
    ASSERT_EQ(EPM_add_rule(tmpl->tag(), EPM_start_action, added->tag()), 0);
    EXPECT_EQ(rulesOf(start->tag()), (std::vector<tag_t>{rule->tag(), added->tag()}));

    // Taken out of whatever action holds it; the rule lives on.
    ASSERT_EQ(EPM_remove_rule(tmpl->tag(), added->tag()), 0);
    EXPECT_EQ(rulesOf(start->tag()), std::vector<tag_t>{rule->tag()});
    EXPECT_TRUE(exists(added->tag()));

    // A template without an action of that type has nothing to add to.
    ASSERT_EQ(EPM_add_rule(tmpl->tag(), EPM_complete_action, added->tag()), 0);
    EXPECT_EQ(actionTag(tmpl, EPM_complete_action), 0u);
}

TEST_F(ItkRulesTest, AddAndRemoveActionHandlers) {
    EPMHandler* loose = nullptr;
    ASSERT_TRUE(EPMHandler::createInstance(0, "debug", 0, nullptr, &loose).ok());
    ASSERT_TRUE(loose->save().ok());
    ASSERT_TRUE(loose->unlock().ok());
    ASSERT_EQ(EPM_add_action_handler(tmpl->tag(), EPM_start_action, loose->tag()), 0);
    EXPECT_EQ(handlersOf(start->tag()), (std::vector<tag_t>{notify->tag(), loose->tag()}));
    // Listed once at most.
    EXPECT_NE(EPM_add_action_handler(tmpl->tag(), EPM_start_action, loose->tag()), 0);
    EXPECT_EQ(handlersOf(start->tag()).size(), 2u);

    // The order matters. The first pass removes the loose handler, keeps it and adds it back at
    // the end, so that the second pass finds the same handler last and destroys it. The list ends
    // with notify alone.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "kept");
        const tag_t gone = handlersOf(start->tag()).back();
        ASSERT_EQ(EPM_remove_action_handler(tmpl->tag(), EPM_start_action, gone, destroy), 0);
        EXPECT_EQ(exists(gone), !destroy);
        if (!destroy) {
            ASSERT_EQ(EPM_add_action_handler(tmpl->tag(), EPM_start_action, gone), 0);
        }
    }
    EXPECT_EQ(handlersOf(start->tag()), std::vector<tag_t>{notify->tag()});
}

TEST_F(ItkRulesTest, QueriesOfAnActionAndOfAMissingOne) {
    int n = 5;
    tag_t* tags = nullptr;
    ASSERT_EQ(EPM_ask_action_handlers(tmpl->tag(), EPM_start_action, &n, &tags), 0);
    EXPECT_EQ(take(n, tags), std::vector<tag_t>{notify->tag()});
    ASSERT_EQ(EPM_ask_rules(tmpl->tag(), EPM_start_action, &n, &tags), 0);
    EXPECT_EQ(take(n, tags), std::vector<tag_t>{rule->tag()});

    // No action of that type: nothing, and no failure.
    for (const auto& ask : {&EPM_ask_action_handlers, &EPM_ask_rules}) {
        n = 5;
        // A made-up address that is never followed; the call has to replace it with null.
        tags = reinterpret_cast<tag_t*>(0x10);
        ASSERT_EQ(ask(tmpl->tag(), EPM_complete_action, &n, &tags), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(tags, nullptr);
    }
}

TEST_F(ItkRulesTest, FindHandlerByKind) {
    // The second action also carries a notify handler, so the name alone does not settle the
    // answer and the action type has to be used.
    EPMAction* complete = addAction(tmpl, EPM_complete_action);
    EPMHandler* laterNotify = addHandler(complete, "notify");
    std::vector<EPMBRHandler*> completeRuleHandlers;
    addRule(complete, {"check-assignment"}, &completeRuleHandlers);
    struct Case {
        const char* what;
        int kind;
        int action;
        const char* name;
        tag_t expected;
    };
    // Two cases turn on whether the action exists. check-signoff sits on the start action, but the
    // complete action exists, so the search stays there and gives 0. The template has no undo
    // action, so the search for notify widens and gives the start action's handler, not the
    // complete action's. The last case shows that names are compared with regard to case: Notify
    // is not notify.
    const Case cases[] = {
        {"an action handler on its action", EPM_action_handler_type, EPM_complete_action, "notify",
         laterNotify->tag()},
        {"a rule handler in the action's rules", EPM_rule_handler_type, EPM_start_action, "debug-rule",
         ruleHandlers[1]->tag()},
        {"any kind but 1 searches the rules", 5, EPM_complete_action, "check-assignment",
         completeRuleHandlers[0]->tag()},
        {"a rule handler on another action is not found", EPM_rule_handler_type, EPM_complete_action,
         "check-signoff", 0},
        // Without an action of that type the search runs over every action.
        {"no such action: the first over all actions", EPM_action_handler_type, EPM_undo_action, "notify",
         notify->tag()},
        {"no such name", EPM_action_handler_type, EPM_start_action, "Notify", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Finding nothing is no failure: the call answers 0 and has to overwrite this 5 with tag
        // 0.
        tag_t found = 5;
        ASSERT_EQ(EPM_find_handler(tmpl->tag(), c.kind, c.action, c.name, &found), 0);
        EXPECT_EQ(found, c.expected);
    }
}

}  // namespace
