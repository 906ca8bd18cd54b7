// The action's handler and rule lists: duplicates, replacing, stepping, removing, the
// dropping of rules without rule handlers, and who saves and unlocks under which lock.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "action_fixture.h"
#include "epm/include/epm_errors.h"
#include "error_stack_reads.h"

namespace {

namespace control = platform::control;
using epm_test::ActionFixture;
using epm_test::kGo;

constexpr int kInjected = 919200;

class ActionListsTest : public ActionFixture {
protected:
    void SetUp() override {
        ActionFixture::SetUp();
        root_ = storedTemplate("root");
        action_ = storedAction(EPM_start_action, root_);
        h1_ = storedHandler("h-one");
        h2_ = storedHandler("h-two");
        h3_ = storedHandler("h-three");
        r1_ = labelledRule("r1", -1, {{kGo}});
        r2_ = labelledRule("r2", -1, {{kGo}});
        ASSERT_NE(action_, nullptr);
        control::reset_errors();
    }

    EPMTaskTemplate* root_ = nullptr;
    EPMAction* action_ = nullptr;
    EPMHandler* h1_ = nullptr;
    EPMHandler* h2_ = nullptr;
    EPMHandler* h3_ = nullptr;
    EPMBusinessRule* r1_ = nullptr;
    EPMBusinessRule* r2_ = nullptr;
};

TEST_F(ActionListsTest, AddingAMemberTwiceIsRefusedAndChangesNothing) {
    ASSERT_TRUE(action_->appendActionHandler(h1_).ok());
    ASSERT_TRUE(action_->appendRule(r1_).ok());
    const std::vector<tag_t> handlersBefore = storedHandlers(action_);
    const std::vector<tag_t> rulesBefore = storedRules(action_);

    struct Case {
        const char* name;
        std::function<status_t()> add;
        int code;
    };
    const Case cases[] = {
        {"append handler", [&] { return action_->appendActionHandler(h1_); }, EPM_handler_already_in_list},
        {"insert handler", [&] { return action_->insertActionHandler(0, h1_); }, EPM_handler_already_in_list},
        {"append rule", [&] { return action_->appendRule(r1_); }, EPM_internal_error},
        {"insert rule", [&] { return action_->insertRule(0, r1_); }, EPM_internal_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_errors();
        EXPECT_FALSE(c.add().ok());
        EXPECT_EQ(epm_test::last_code(), c.code);
        EXPECT_EQ(storedHandlers(action_), handlersBefore);
        EXPECT_EQ(storedRules(action_), rulesBefore);
        EXPECT_FALSE(action_->isLocked());
    }
}

TEST_F(ActionListsTest, ReplacingTheLists) {
    const tag_t h1 = h1_->tag(), h2 = h2_->tag(), h3 = h3_->tag();
    const tag_t r1 = r1_->tag();

    const std::vector<tag_t> twice = {h1, h2, h1};
    ASSERT_TRUE(action_->setActionHandlers(static_cast<int>(twice.size()), twice.data()).ok());
    EXPECT_EQ(storedHandlers(action_), (std::vector<tag_t>{h1, h2}));

    // A rule listed twice is stored as given.
    const std::vector<tag_t> ruleTwice = {r1, r1};
    ASSERT_TRUE(action_->setBusinessRules(2, ruleTwice.data()).ok());
    EXPECT_EQ(storedRules(action_), ruleTwice);

    // A null entry is skipped; the others keep their order and learn their action.
    const EPMHandler* withGap[] = {h3_, nullptr, h1_};
    ASSERT_TRUE(action_->setActionHandlers(3, withGap).ok());
    EXPECT_EQ(storedHandlers(action_), (std::vector<tag_t>{h3, h1}));
    EXPECT_EQ(h3_->getParentAction(), action_->tag());

    // No entries empty the list.
    ASSERT_TRUE(action_->setActionHandlers(0, static_cast<const EPMHandler* const*>(nullptr)).ok());
    EXPECT_TRUE(storedHandlers(action_).empty());
}

TEST_F(ActionListsTest, SteppingThroughTheLists) {
    ASSERT_TRUE(action_->appendActionHandler(h1_).ok());
    ASSERT_TRUE(action_->appendActionHandler(h2_).ok());
    ASSERT_TRUE(action_->appendRule(r1_).ok());
    EPMAction* other = storedAction(EPM_complete_action, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(other->appendActionHandler(h3_).ok());
    ASSERT_TRUE(other->appendRule(r2_).ok());
    control::reset_errors();

    EPMHandler* next = h3_;
    ASSERT_TRUE(action_->getNextActionHandler(nullptr, next).ok());
    EXPECT_EQ(next, h1_);
    ASSERT_TRUE(action_->getNextActionHandler(h1_, next).ok());
    EXPECT_EQ(next, h2_);
    ASSERT_TRUE(action_->getNextActionHandler(h2_, next).ok());
    EXPECT_EQ(next, nullptr);
    EXPECT_TRUE(control::error_codes().empty());

    // A member of another action is not a place in this list.
    EXPECT_FALSE(action_->getNextActionHandler(h3_, next).ok());
    EXPECT_EQ(next, nullptr);
    EXPECT_EQ(epm_test::last_code(), EPM_internal_error);

    EPMBusinessRule* nextRule = r2_;
    ASSERT_TRUE(action_->getNextRule(r1_, nextRule).ok());
    EXPECT_EQ(nextRule, nullptr);
    control::reset_errors();
    EXPECT_FALSE(action_->getNextRule(r2_, nextRule).ok());
    EXPECT_EQ(nextRule, nullptr);
    EXPECT_EQ(epm_test::last_code(), EPM_internal_error);
}

// A position is handed to the list as the caller gave it; one outside the list puts the
// member at the end, and no position loses or doubles a member.
TEST_F(ActionListsTest, InsertingAtAnyPosition) {
    struct Case {
        int position;
        bool atFront;
    };
    const Case cases[] = {{0, true}, {1, false}, {99, false}, {-1, false}, {INT_MIN, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        ASSERT_TRUE(action_->setActionHandlers(0, static_cast<const tag_t*>(nullptr)).ok());
        ASSERT_TRUE(action_->setBusinessRules(0, static_cast<const tag_t*>(nullptr)).ok());
        ASSERT_TRUE(action_->appendActionHandler(h1_).ok());
        ASSERT_TRUE(action_->appendRule(r1_).ok());

        ASSERT_TRUE(action_->insertActionHandler(c.position, h2_).ok());
        ASSERT_TRUE(action_->insertRule(c.position, r2_).ok());

        const std::vector<tag_t> handlers =
            c.atFront ? std::vector<tag_t>{h2_->tag(), h1_->tag()} : std::vector<tag_t>{h1_->tag(), h2_->tag()};
        const std::vector<tag_t> rules =
            c.atFront ? std::vector<tag_t>{r2_->tag(), r1_->tag()} : std::vector<tag_t>{r1_->tag(), r2_->tag()};
        EXPECT_EQ(storedHandlers(action_), handlers);
        EXPECT_EQ(storedRules(action_), rules);
        EXPECT_FALSE(action_->isLocked());
    }
}

TEST_F(ActionListsTest, RemovingMembers) {
    ASSERT_TRUE(action_->appendActionHandler(h1_).ok());
    ASSERT_TRUE(action_->appendActionHandler(h2_).ok());
    ASSERT_TRUE(action_->appendRule(r1_).ok());
    ASSERT_TRUE(action_->appendRule(r2_).ok());
    const tag_t h1 = h1_->tag(), h2 = h2_->tag(), r1 = r1_->tag(), r2 = r2_->tag();

    // Kept: the member lives on and no longer knows an action.
    ASSERT_TRUE(action_->removeActionHandler(h1_, false).ok());
    EXPECT_TRUE(alive(h1, "EPMHandler"));
    EXPECT_EQ(h1_->getParentAction(), 0u);
    ASSERT_TRUE(action_->removeRule(r1_, false).ok());
    EXPECT_TRUE(alive(r1, "EPMBusinessRule"));
    EPMAction* parent = action_;
    ASSERT_TRUE(r1_->getParentAction(&parent).ok());
    EXPECT_EQ(parent, nullptr);

    // Destroyed: gone, and the action is stored without it.
    ASSERT_TRUE(action_->removeActionHandler(h2_, true).ok());
    ASSERT_TRUE(action_->removeRule(r2_, true).ok());
    EXPECT_FALSE(alive(h2, "EPMHandler"));
    EXPECT_FALSE(alive(r2, "EPMBusinessRule"));
    EXPECT_TRUE(storedHandlers(action_).empty());
    EXPECT_TRUE(storedRules(action_).empty());
    EXPECT_FALSE(action_->isLocked());
    // The last members went; the action stays.
    EXPECT_TRUE(alive(action_->tag(), "EPMAction"));

    // Nothing to remove takes no lock: a lock attempt would fail here.
    control::fail_next_calls("lock", 1, kInjected);
    EXPECT_TRUE(action_->removeActionHandler(h1_, true).ok());
    EXPECT_TRUE(action_->removeRule(nullptr, true).ok());
    EXPECT_TRUE(action_->removeAllRules().ok());
    control::clear_faults();
    EXPECT_TRUE(alive(h1, "EPMHandler"));
}

// A member moved to another action and back by a rollback finds the action that lists
// it again, not the one a rolled-back change had told it of.
TEST_F(ActionListsTest, MembersFindTheirActionAgainAfterARollback) {
    ASSERT_TRUE(action_->appendActionHandler(h1_).ok());
    ASSERT_TRUE(action_->appendRule(r1_).ok());
    EPMAction* other = storedAction(EPM_complete_action, nullptr);
    ASSERT_NE(other, nullptr);

    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    ASSERT_TRUE(action_->removeActionHandler(h1_, false).ok());
    ASSERT_TRUE(other->appendActionHandler(h1_).ok());
    ASSERT_TRUE(action_->removeRule(r1_, false).ok());
    ASSERT_TRUE(other->appendRule(r1_).ok());
    ASSERT_EQ(h1_->getParentAction(), other->tag());
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);

    EPMAction* found = nullptr;
    ASSERT_TRUE(h1_->getParentAction(&found).ok());
    EXPECT_EQ(found, action_);
    found = nullptr;
    ASSERT_TRUE(r1_->getParentAction(&found).ok());
    EXPECT_EQ(found, action_);
}

TEST_F(ActionListsTest, EmptyingAListKeepsTheMembers) {
    ASSERT_TRUE(action_->appendActionHandler(h1_).ok());
    ASSERT_TRUE(action_->appendRule(r1_).ok());
    ASSERT_TRUE(action_->removeAllActionHandlers().ok());
    ASSERT_TRUE(action_->removeAllRules().ok());
    EXPECT_TRUE(storedHandlers(action_).empty());
    EXPECT_TRUE(storedRules(action_).empty());
    EXPECT_TRUE(alive(h1_->tag(), "EPMHandler"));
    EXPECT_TRUE(alive(r1_->tag(), "EPMBusinessRule"));
}

TEST_F(ActionListsTest, RulesWithoutRuleHandlersGoWhileTheTreeIsEdited) {
    EPMBusinessRule* empty = labelledRule("e", -1, {});
    ASSERT_NE(empty, nullptr);
    const tag_t emptyTag = empty->tag();
    const std::vector<tag_t> all = {r1_->tag(), emptyTag, r2_->tag()};
    storeRulesAsGiven(action_, all);

    // Nobody edits the tree: the rule is read like any other.
    TagList read;
    ASSERT_TRUE(action_->getRules(read).ok());
    EXPECT_EQ(read.tags(), all);
    EXPECT_TRUE(alive(emptyTag, "EPMBusinessRule"));

    // The root template is locked by this session: the rule goes for good.
    ASSERT_TRUE(root_->lock(0).ok());
    ASSERT_TRUE(action_->getRules(read).ok());
    EXPECT_EQ(read.tags(), (std::vector<tag_t>{r1_->tag(), r2_->tag()}));
    EXPECT_EQ(storedRules(action_), read.tags());
    EXPECT_FALSE(alive(emptyTag, "EPMBusinessRule"));
    EXPECT_FALSE(action_->isLocked());
    ASSERT_TRUE(root_->unlock().ok());

    // A save drops such a rule whether or not the tree is being edited.
    EPMBusinessRule* another = labelledRule("f", -1, {});
    ASSERT_NE(another, nullptr);
    ASSERT_TRUE(action_->lock(0).ok());
    ASSERT_TRUE(action_->appendRule(another).ok());
    ASSERT_TRUE(action_->save().ok());
    ASSERT_TRUE(action_->unlock().ok());
    EXPECT_EQ(storedRules(action_), (std::vector<tag_t>{r1_->tag(), r2_->tag()}));
    EXPECT_FALSE(alive(another->tag(), "EPMBusinessRule"));
}

// Who saves and who unlocks: a change under the caller's lock is left for the caller's
// save; a change this call locked for is saved and unlocked, or discarded and unlocked.
TEST_F(ActionListsTest, LockDiscipline) {
    struct Case {
        const char* name;
        bool callerLocks;
        bool fail;
    };
    const Case cases[] = {
        {"caller's lock, success", true, false},
        {"caller's lock, failure", true, true},
        {"own lock, success", false, false},
        {"own lock, failure", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EPMAction* action = storedAction(EPM_start_action, root_);
        EPMHandler* grouped = storedHandler("grouped");
        EPMBRHandler* ruleHandler = newHandler({kGo}, "x");
        ASSERT_TRUE(ruleHandler->save().ok());
        ASSERT_TRUE(ruleHandler->unlock().ok());
        EPMBusinessRule* rule = labelledRule(c.name, -1, {{kGo}});
        ASSERT_TRUE(action->appendRule(rule).ok());
        if (c.callerLocks) {
            ASSERT_TRUE(action->lock(0).ok());
            // A change grouped under the caller's lock, before the one that may fail.
            ASSERT_TRUE(action->appendActionHandler(grouped).ok());
        }
        control::reset_errors();
        // The rule saves itself, and that save is the one that fails.
        if (c.fail) control::fail_next_calls("save", 1, kInjected);
        const status_t result = action->insertBRHandler(rule, 0, ruleHandler);
        control::clear_faults();

        EXPECT_EQ(result.ok(), !c.fail);
        if (c.fail) {
            EXPECT_EQ(epm_test::last_code(), kInjected);
        }
        // The caller keeps its lock and its grouped change; an own lock is released.
        EXPECT_EQ(action->isLocked(), c.callerLocks);
        TagList inMemory;
        ASSERT_TRUE(action->getActionHandlers(inMemory).ok());
        EXPECT_EQ(inMemory.contains(grouped->tag()), c.callerLocks);
        // Under the caller's lock nothing of the action is stored until the caller saves.
        if (c.callerLocks) {
            EXPECT_TRUE(storedHandlers(action).empty());
            ASSERT_TRUE(action->save().ok());
            ASSERT_TRUE(action->unlock().ok());
            EXPECT_EQ(storedHandlers(action), (std::vector<tag_t>{grouped->tag()}));
        }
        EXPECT_EQ(storedRuleHandlers(rule).size(), c.fail ? 1u : 2u);
        EXPECT_FALSE(rule->isLocked());
    }
}

TEST_F(ActionListsTest, AFailedSaveOfAnOwnLockDiscardsTheChange) {
    control::fail_next_calls("save", 1, kInjected);
    EXPECT_FALSE(action_->appendActionHandler(h1_).ok());
    control::clear_faults();
    EXPECT_EQ(epm_test::last_code(), kInjected);
    EXPECT_FALSE(action_->isLocked());
    TagList inMemory;
    ASSERT_TRUE(action_->getActionHandlers(inMemory).ok());
    EXPECT_EQ(inMemory.size(), 0);
    EXPECT_TRUE(storedHandlers(action_).empty());
}

TEST_F(ActionListsTest, FindingByName) {
    EPMHandler* again = storedHandler("h-one");
    ASSERT_TRUE(action_->appendActionHandler(h1_).ok());
    ASSERT_TRUE(action_->appendActionHandler(h2_).ok());
    ASSERT_TRUE(action_->appendActionHandler(again).ok());

    int n = -1;
    EPMHandler** found = nullptr;
    ASSERT_TRUE(action_->findActionHandlers(String("h-one"), &n, &found).ok());
    ASSERT_EQ(n, 2);
    EXPECT_EQ(found[0], h1_);
    EXPECT_EQ(found[1], again);
    SM_free(found);

    // Names match exactly.
    ASSERT_TRUE(action_->findActionHandlers(String("H-one"), &n, &found).ok());
    EXPECT_EQ(n, 0);
    SM_free(found);

    // Rule handlers over all rules in order, each once even when two rules share one.
    EPMBusinessRule* sharing = labelledRule("s", -1, {{kGo}, {epm_test::kNogo}});
    ASSERT_TRUE(action_->appendRule(r1_).ok());
    ASSERT_TRUE(action_->appendRule(sharing).ok());
    TagList shared;
    ASSERT_TRUE(r1_->getBRHandlers(shared).ok());
    EPMBRHandler* first = nullptr;
    ASSERT_TRUE(EPMBRHandler::loadBRHandler(shared.at(0), first).ok());
    ASSERT_TRUE(sharing->insertBRHandler(0, first).ok());
    EPMBRHandler** ruleHandlers = nullptr;
    ASSERT_TRUE(action_->findBRHandlers(String(kGo), &n, &ruleHandlers).ok());
    std::vector<tag_t> tags;
    for (int i = 0; i < n; ++i) tags.push_back(ruleHandlers[i]->tag());
    SM_free(ruleHandlers);
    EXPECT_EQ(labels(tags), (std::vector<std::string>{"r1h1", "sh1"}));
}

}  // namespace
