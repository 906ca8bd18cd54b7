// Copying an action with deep copies of its members, and destroying it with everything
// it owns.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "action_fixture.h"
#include "epm/include/epm_errors.h"
#include "error_stack_reads.h"

namespace {

namespace control = platform::control;
using epm_test::ActionFixture;
using epm_test::kGo;
using epm_test::kNogo;

// Handed to fail_next_calls as the code of the forced failure and expected back as the last error,
// so the test can tell that failure from an unrelated one.
constexpr int kInjected = 919300;

// What a member looks like from outside, to compare a copy with its source.
struct HandlerFacts {
    std::string name;
    std::vector<std::string> arguments;
    // Both flags stay false for a handler that is no rule handler, so its text gets no suffix.
    bool negated = false;
    bool overrides = false;
    bool operator==(const HandlerFacts&) const = default;
};

// Reads through the public getters. The argument array and each string in it belong to the caller,
// so the strings are freed one by one before the array itself.
HandlerFacts facts_of(EPMHandler& handler) {
    HandlerFacts facts;
    String name;
    EXPECT_TRUE(handler.getName(name).ok());
    facts.name = name.c_str();
    int count = 0;
    char** texts = nullptr;
    EXPECT_TRUE(handler.getArguments(count, texts).ok());
    for (int i = 0; i < count; ++i) {
        facts.arguments.emplace_back(texts[i]);
        SM_free(texts[i]);
    }
    SM_free(texts);
    // An EPMHandler reference may stand for either kind of handler; the cast yields null for a
    // plain action handler, which has no such flags to read here.
    if (auto* ruleHandler = dynamic_cast<EPMBRHandler*>(&handler)) {
        facts.negated = ruleHandler->getNegated();
        facts.overrides = ruleHandler->getOverride();
    }
    return facts;
}

// Each test starts from one stored action with two rules, holding two and one rule handlers, and
// three action handlers. That makes 2 + 3 + 3 = 8 members, the number the tests check first.
class ActionCopyDestroyTest : public ActionFixture {
protected:
    void SetUp() override {
        ActionFixture::SetUp();
        template_ = storedTemplate("root");
        action_ = storedAction(EPM_start_action, template_);
        ASSERT_NE(action_, nullptr);
        ASSERT_TRUE(action_->appendRule(labelledRule("a", -1, {{kGo}, {kNogo, true, false}})).ok());
        ASSERT_TRUE(action_->appendRule(labelledRule("b", 1, {{kGo, false, true}})).ok());
        for (const char* name : {"first", "second", "third"})
            ASSERT_TRUE(action_->appendActionHandler(storedHandler(name, {std::string(name) + "-arg", "x y"})).ok());
        // Drops errors left by the set-up, so that a test reads only what its own calls put on the
        // stack.
        control::reset_errors();
    }

    // Quorum and rule-handler facts of each rule, then the facts of each handler.
    std::vector<std::string> describe(EPMAction& action) {
        std::vector<std::string> out;
        int n = 0;
        EPMBusinessRule** rules = nullptr;
        EXPECT_TRUE(action.getRules(&n, &rules).ok());
        for (int i = 0; i < n; ++i) {
            int quorum = 0;
            EXPECT_TRUE(rules[i]->getRuleQuorum(&quorum).ok());
            out.push_back("rule " + std::to_string(quorum));
            int m = 0;
            EPMBRHandler** ruleHandlers = nullptr;
            EXPECT_TRUE(rules[i]->getBRHandlers(&m, &ruleHandlers).ok());
            for (int j = 0; j < m; ++j) out.push_back(text_of(facts_of(*ruleHandlers[j])));
            // Only the array is freed; the objects it points to are still in use, as the action
            // and its rules go on being read afterwards.
            SM_free(ruleHandlers);
        }
        SM_free(rules);
        EPMHandler** handlers = nullptr;
        EXPECT_TRUE(action.getActionHandlers(&n, &handlers).ok());
        for (int i = 0; i < n; ++i) out.push_back(text_of(facts_of(*handlers[i])));
        SM_free(handlers);
        return out;
    }
    // The brackets keep argument borders visible: the first handler reads "first [first-arg] [x
    // y]", which differs from one holding x and y as two arguments.
    static std::string text_of(const HandlerFacts& facts) {
        std::string text = facts.name;
        for (const std::string& argument : facts.arguments) text += " [" + argument + "]";
        return text + (facts.negated ? " negated" : "") + (facts.overrides ? " override" : "");
    }

    // Every member tag of an action: rules, their rule handlers, handlers.
    static std::vector<tag_t> memberTags(EPMAction& action) {
        // The order is fixed: a rule, its rule handlers, the next rule, and the action handlers
        // last. Comparing two results therefore checks the order of members as well as their
        // identity.
        std::vector<tag_t> tags;
        TagList rules;
        EXPECT_TRUE(action.getRules(rules).ok());
        for (const tag_t rule : rules.tags()) {
            tags.push_back(rule);
            EPMBusinessRule* loaded = nullptr;
            EXPECT_TRUE(EPMBusinessRule::loadRule(rule, loaded).ok());
            TagList ruleHandlers;
            EXPECT_TRUE(loaded->getBRHandlers(ruleHandlers).ok());
            tags.insert(tags.end(), ruleHandlers.tags().begin(), ruleHandlers.tags().end());
        }
        TagList handlers;
        EXPECT_TRUE(action.getActionHandlers(handlers).ok());
        tags.insert(tags.end(), handlers.tags().begin(), handlers.tags().end());
        return tags;
    }

    EPMTaskTemplate* template_ = nullptr;
    EPMAction* action_ = nullptr;
};

TEST_F(ActionCopyDestroyTest, ACopyHasNewMembersInTheSameOrder) {
    const std::vector<std::string> source = describe(*action_);
    // Two quorum lines, three rule handlers and three action handlers; the check keeps the later
    // comparison from passing on two empty lists.
    ASSERT_EQ(source.size(), 8u);
    const std::vector<tag_t> sourceTags = memberTags(*action_);

    EPMAction* copy = nullptr;
    ASSERT_TRUE(action_->copyAction(nullptr, &copy).ok());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->tag(), action_->tag());
    EXPECT_EQ(std::string(copy->name()), "EPM_start_action");
    EXPECT_EQ(describe(*copy), source);
    // Equal descriptions alone would also fit a copy that shares its members with the source, so
    // each tag of the copy must be missing from the source's tags.
    for (const tag_t tag : memberTags(*copy)) EXPECT_EQ(std::count(sourceTags.begin(), sourceTags.end(), tag), 0);
    // No template lists the copy yet.
    EXPECT_EQ(copy->getParentTaskTemplate(), 0u);

    // The caller's save stores the copy with its members; the source is unchanged.
    ASSERT_TRUE(copy->save().ok());
    ASSERT_TRUE(copy->unlock().ok());
    // Rule handlers hang on their rules, not on the action, so the action's own lists hold 2 and 3
    // entries rather than 8.
    EXPECT_EQ(storedRules(copy).size(), 2u);
    EXPECT_EQ(storedHandlers(copy).size(), 3u);
    EXPECT_EQ(describe(*action_), source);
    EXPECT_EQ(memberTags(*action_), sourceTags);
}

TEST_F(ActionCopyDestroyTest, DestroyTakesEverythingItOwns) {
    // Collected while the action still exists, because the tags can't be read from it once it is
    // destroyed.
    const std::vector<tag_t> members = memberTags(*action_);
    ASSERT_EQ(members.size(), 8u);
    const tag_t own = action_->tag();
    control::set_module_initialized(true);
    control::set_journalling(true);
    // Emptied just before the destroy, so the records examined below come from that call alone.
    control::clear_journal();

    ASSERT_TRUE(action_->destroy().ok());
    control::set_journalling(false);

    EXPECT_FALSE(alive(own, "EPMAction"));
    // The members are of several classes, so they are looked up by one common class name.
    for (const tag_t tag : members) EXPECT_FALSE(alive(tag, "POM_object")) << tag;
    const std::vector<tag_t> deleted = control::client_deleted_tags();
    EXPECT_NE(std::find(deleted.begin(), deleted.end(), own), deleted.end());
    // The template held the action, so its removal must be reported as a change to the template
    // too.
    const std::vector<tag_t> changed = control::client_changed_tags();
    EXPECT_NE(std::find(changed.begin(), changed.end(), template_->tag()), changed.end());

    // The rules go before the handlers, inside the action's own destroy.
    std::vector<std::string> order;
    // Stays -1 until the action's own destroy is met, so earlier records are ignored. If that one
    // sits at depth 2, only destroy records at depth 3 are collected; rule handlers, destroyed
    // further down, are why five entries are expected and not eight.
    int depth = -1;
    for (const auto& record : control::journal_records()) {
        if (record.routine == "EPMAction::destroy") depth = record.depth;
        if (depth >= 0 && record.depth == depth + 1 && record.routine.ends_with("::destroy"))
            order.push_back(record.routine);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"EPMBusinessRule::destroy", "EPMBusinessRule::destroy",
                                               "EPMHandler::destroy", "EPMHandler::destroy", "EPMHandler::destroy"}));
}

// The lists are stored empty before the first member goes; a failure on the way leaves
// nothing locked, neither the action nor its members.
TEST_F(ActionCopyDestroyTest, AFailedDestroyLeavesNothingLocked) {
    // Taken before the failure, since the stored lists are empty afterwards and no longer lead to
    // the members.
    const std::vector<tag_t> members = memberTags(*action_);
    // Only one call fails, so whatever clean-up follows it runs without forced errors.
    control::fail_next_calls("destroy", 1, kInjected);
    EXPECT_FALSE(action_->destroy().ok());
    control::clear_faults();
    EXPECT_EQ(epm_test::last_code(), kInjected);

    EXPECT_TRUE(alive(action_->tag(), "EPMAction"));
    EXPECT_FALSE(action_->isLocked());
    EXPECT_TRUE(storedRules(action_).empty());
    EXPECT_TRUE(storedHandlers(action_).empty());
    for (const tag_t tag : members) {
        // Stops the test if a member is gone, because the lines below load it and follow the
        // pointer.
        ASSERT_TRUE(alive(tag, "POM_object")) << tag;
        POMObject* member = nullptr;
        ASSERT_TRUE(Tag(tag).object(&member).ok());
        EXPECT_FALSE(member->isLocked()) << tag;
    }
}

}  // namespace
