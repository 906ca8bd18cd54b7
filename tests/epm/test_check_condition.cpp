// Check-condition rules on a dependent template's start action: adding them for
// condition predecessors, finding them by name, renaming and removing them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "action_fixture.h"
#include "epm/include/epm_errors.h"

namespace {

namespace control = platform::control;
using epm_test::ActionFixture;
using epm_test::kGo;

constexpr const char* kConditionType = "EPMConditionTaskTemplate";
constexpr const char* kOrType = "EPMOrTaskTemplate";
constexpr int kInjected = 919207;

class CheckConditionTest : public ActionFixture {
protected:
    void SetUp() override {
        ActionFixture::SetUp();
        c1_ = storedTemplate("C1", kConditionType);
        c2_ = storedTemplate("C2", kConditionType);
        plain_ = storedTemplate("P");
        control::reset_errors();
    }

    // The start action of a dependent template, holding one ordinary rule already.
    EPMAction* startAction(const char* dependentType = nullptr) {
        EPMTaskTemplate* dependent = storedTemplate("D", dependentType);
        EPMAction* start = storedAction(EPM_start_action, dependent);
        if (start == nullptr) return nullptr;
        EXPECT_TRUE(start->appendRule(labelledRule("existing", 2, {{kGo}})).ok());
        control::reset_errors();
        return start;
    }

    // Each rule as its quorum followed by the first argument of each of its handlers.
    static std::vector<std::string> rulesOf(EPMAction& action) {
        std::vector<std::string> out;
        int n = 0;
        EPMBusinessRule** rules = nullptr;
        EXPECT_TRUE(action.getRules(&n, &rules).ok());
        for (int i = 0; i < n; ++i) {
            int quorum = 0;
            EXPECT_TRUE(rules[i]->getRuleQuorum(&quorum).ok());
            std::string text = std::to_string(quorum) + ":";
            int m = 0;
            EPMBRHandler** handlers = nullptr;
            EXPECT_TRUE(rules[i]->getBRHandlers(&m, &handlers).ok());
            for (int j = 0; j < m; ++j) {
                String first;
                EXPECT_TRUE(handlers[j]->getFirstArgument(first).ok());
                text += std::string(" ") + first.c_str();
            }
            SM_free(handlers);
            out.push_back(text);
        }
        SM_free(rules);
        return out;
    }

    static status_t add(EPMAction* action, std::vector<const EPMTaskTemplate*> predecessors) {
        return action->addCheckConditionHandlers(static_cast<int>(predecessors.size()), predecessors.data());
    }

    // A check-condition handler with the given argument, in a rule of its own on `action`.
    EPMBRHandler* handWritten(EPMAction* action, const char* argument) {
        const String text(argument);
        const String* argv[] = {&text};
        EPMBRHandler* handler = nullptr;
        EXPECT_TRUE(EPMBRHandler::createInstance(0, String("check-condition"), 1, argv, false, false, &handler).ok());
        EXPECT_TRUE(handler->save().ok());
        EXPECT_TRUE(handler->unlock().ok());
        EPMBusinessRule* rule = nullptr;
        EXPECT_TRUE(EPMBusinessRule::createInstance(action->tag(), -1, &rule).ok());
        EXPECT_TRUE(rule->appendBRHandler(handler).ok());
        EXPECT_TRUE(rule->save().ok());
        EXPECT_TRUE(rule->unlock().ok());
        EXPECT_TRUE(action->appendRule(rule).ok());
        return handler;
    }

    // The live instances of a class, as the store lists them.
    static int instances(const char* cls) {
        TagList all;
        EXPECT_TRUE(POMObject::extent(cls, all).ok());
        return all.size();
    }

    EPMTaskTemplate* c1_ = nullptr;
    EPMTaskTemplate* c2_ = nullptr;
    EPMTaskTemplate* plain_ = nullptr;
};

TEST_F(CheckConditionTest, OneRuleForEachConditionOfAnOrdinaryTemplate) {
    EPMAction* start = startAction();
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(add(start, {c1_, plain_, c2_}).ok());
    EXPECT_EQ(rulesOf(*start), (std::vector<std::string>{"2: existingh1", "-1: C1=true", "-1: C2=true"}));
    EXPECT_FALSE(start->isLocked());

    // Added again: nothing more.
    ASSERT_TRUE(add(start, {c2_}).ok());
    EXPECT_EQ(rulesOf(*start).size(), 3u);
}

TEST_F(CheckConditionTest, AnOrTemplateGathersItsConditionsInOneRule) {
    EPMAction* start = startAction(kOrType);
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(add(start, {c1_}).ok());
    EPMBusinessRule* gathering = nullptr;
    ASSERT_TRUE(start->findCheckConditionRuleForOrTask(&gathering).ok());
    ASSERT_NE(gathering, nullptr);
    // A quorum changed meanwhile is set back: one allowing condition suffices.
    ASSERT_TRUE(gathering->setRuleQuorum(5).ok());

    ASSERT_TRUE(add(start, {c2_, c1_}).ok());
    EXPECT_EQ(rulesOf(*start), (std::vector<std::string>{"2: existingh1", "1: C1=true C2=true"}));
}

// Every create, save and lock the add makes fails in turn, until the add gets through:
// each failure leaves no new rule handler or rule, the action's lists as they were in
// memory and in the store, and the caller's lock and grouped change in place.
TEST_F(CheckConditionTest, AFailedAddLeavesNothingBehind) {
    struct Scenario {
        const char* name;
        const char* dependentType;
        bool gatheringRule;  // an OR template whose start action gathers C1 already
        bool callerLocked;   // the caller holds the action's lock with a change of its own
    };
    const Scenario scenarios[] = {
        {"ordinary", nullptr, false, false},
        {"ordinary, caller-locked", nullptr, false, true},
        {"OR, new gathering rule", kOrType, false, false},
        {"OR, existing gathering rule", kOrType, true, false},
        {"OR, existing gathering rule, caller-locked", kOrType, true, true},
    };
    const char* const operations[] = {"create", "save", "lock"};
    for (const Scenario& s : scenarios) {
        int failures = 0;
        for (const char* operation : operations) {
            bool added = false;
            for (int skip = 0; !added && skip < 20; ++skip) {
                SCOPED_TRACE(std::string(s.name) + ", " + operation + " " + std::to_string(skip + 1));
                EPMAction* start = startAction(s.dependentType);
                ASSERT_NE(start, nullptr);
                if (s.gatheringRule) {
                    ASSERT_TRUE(add(start, {c1_}).ok());
                }
                if (s.callerLocked) {
                    ASSERT_TRUE(start->lock(0).ok());
                    ASSERT_TRUE(start->appendRule(labelledRule("caller", 1, {{kGo}})).ok());
                }
                const int handlersBefore = instances("EPMBRHandler");
                const int rulesBefore = instances("EPMBusinessRule");
                const std::vector<std::string> listsBefore = rulesOf(*start);
                const std::vector<tag_t> storedBefore = storedRules(start);
                control::reset_errors();

                control::fail_calls_after(operation, skip, 1, kInjected);
                added = add(start, {c2_}).ok();
                control::clear_faults();
                if (!added) {
                    ++failures;
                    EXPECT_EQ(ERROR_store_ask_last_ifail(), kInjected);
                    EXPECT_EQ(instances("EPMBRHandler"), handlersBefore);
                    EXPECT_EQ(instances("EPMBusinessRule"), rulesBefore);
                    EXPECT_EQ(rulesOf(*start), listsBefore);
                    EXPECT_EQ(storedRules(start), storedBefore);
                    EXPECT_EQ(start->isLocked(), s.callerLocked);
                }
                if (s.callerLocked) {
                    // What the caller grouped survives a failed add and is saved with its own save.
                    ASSERT_TRUE(start->save().ok());
                    ASSERT_TRUE(start->unlock().ok());
                }
                // Each add is all or nothing: the handler is there exactly when it succeeded.
                EPMBRHandler* found = nullptr;
                ASSERT_TRUE(start->findCheckConditionHandler(String("C2"), &found).ok());
                EXPECT_EQ(found != nullptr, added);
            }
            EXPECT_TRUE(added) << s.name << ", " << operation;
        }
        EXPECT_GT(failures, 0) << s.name;
    }
}

TEST_F(CheckConditionTest, NotAConditionTemplateAddsNothing) {
    EPMAction* start = startAction();
    ASSERT_NE(start, nullptr);
    const std::vector<std::string> before = rulesOf(*start);
    ASSERT_TRUE(add(start, {plain_}).ok());
    EXPECT_EQ(rulesOf(*start), before);
}

TEST_F(CheckConditionTest, NamesMatchExactlyAndBlanksAroundThemDoNotCount) {
    EPMAction* start = startAction();
    ASSERT_NE(start, nullptr);
    EPMBRHandler* written = handWritten(start, "  C1  =true");

    struct Case {
        const char* name;
        bool found;
    };
    const Case cases[] = {{"C1", true}, {"c1", false}, {"C", false}, {"  C1  ", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EPMBRHandler* found = nullptr;
        EXPECT_TRUE(start->findCheckConditionHandler(String(c.name), &found).ok());
        EXPECT_EQ(found, c.found ? written : nullptr);
    }
}

TEST_F(CheckConditionTest, ARenameKeepsTheValue) {
    struct Case {
        const char* argument;
        const char* rewritten;
    };
    const Case cases[] = {
        {"Old=true", "New=true"},
        {"Old=false", "New=false"},
        // Only the value counts, not the letters of the name.
        {"TrueCheck=false", "New=false"},
        {"Old = TRUE ", "New=true"},
        {"Old=FALSE", "New=false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EPMAction* start = startAction();
        ASSERT_NE(start, nullptr);
        EPMBRHandler* handler = handWritten(start, c.argument);
        char* node = EPMAction::extractNodeName(c.argument);
        ASSERT_TRUE(start->updateCheckConditionHandler(String(node), String("New")).ok());
        SM_free(node);
        String first;
        ASSERT_TRUE(handler->getFirstArgument(first).ok());
        EXPECT_STREQ(first.c_str(), c.rewritten);
    }
}

TEST_F(CheckConditionTest, RemovingTheLastConditionRemovesItsRule) {
    EPMAction* start = startAction(kOrType);
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(add(start, {c1_, c2_}).ok());
    EPMBusinessRule* gathering = nullptr;
    ASSERT_TRUE(start->findCheckConditionRuleForOrTask(&gathering).ok());
    ASSERT_NE(gathering, nullptr);
    const tag_t gatheringTag = gathering->tag();

    ASSERT_TRUE(start->removeCheckConditionHandler(String("C1")).ok());
    EXPECT_EQ(rulesOf(*start), (std::vector<std::string>{"2: existingh1", "1: C2=true"}));

    ASSERT_TRUE(start->removeCheckConditionHandler(String("C2")).ok());
    EXPECT_EQ(rulesOf(*start), (std::vector<std::string>{"2: existingh1"}));
    EXPECT_FALSE(alive(gatheringTag, "EPMBusinessRule"));

    // A name that no handler names is no error.
    EXPECT_TRUE(start->removeCheckConditionHandler(String("C2")).ok());
    EXPECT_TRUE(start->updateCheckConditionHandler(String("C2"), String("C3")).ok());
}

}  // namespace
