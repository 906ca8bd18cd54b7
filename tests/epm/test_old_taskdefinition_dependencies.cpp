// Dependencies between legacy task definitions kept as rule-handler arguments: start,
// assign and complete lists, condition handlers, OR tasks, successors and the children
// that start first, the references a removed task leaves behind, and the text helpers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "legacy_definition_fixture.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/control/control.h"
#include "platform/libstoreclasses/eim_object.h"
#include "platform/libsysbase/sm.h"

namespace {

namespace control = platform::control;
using Texts = epm_test::LegacyTexts;

// A node whose protected operations the tests reach.
struct Parent : EPMTaskDefinition {
    explicit Parent(const char* name) : EPMTaskDefinition(0, name, "", 1) {}
    using EPMTaskDefinition::getFirstGenerationChildren;
};

EPMTaskDefinition* child(Parent& parent, const char* name, const char* taskType = "EPMTask") {
    return epm_test::legacy_child(parent, name, taskType);
}

OLD_EPMBRHandler* wait(EPMTaskDefinition* node, int action, const Texts& arguments,
                       const char* name = "check-completion") {
    return epm_test::legacy_rule_handler(node, action, name, arguments);
}

using epm_test::legacy_arguments;

Texts args(const EPMTaskDefinition* node, int action, const char* name = "check-completion") {
    return legacy_arguments(node->findRuleHandler(action, name));
}

// Names of the listed tags ("0" for tag 0), the array freed.
Texts names_of(int n, tag_t* tags) {
    Texts names;
    for (int i = 0; i < n; ++i) names.emplace_back(tags[i] == 0 ? "0" : EIM_transient_object(tags[i])->name());
    SM_free(tags);
    return names;
}

Texts names_of(int n, EPMTaskDefinition** nodes) {
    Texts names;
    for (int i = 0; i < n; ++i) names.emplace_back(static_cast<const EPMTaskDefinition*>(nodes[i])->name());
    SM_free(nodes);
    return names;
}

Texts dependencies(EPMTaskDefinition* node) {
    int n = -1;
    tag_t* tags = nullptr;
    EXPECT_TRUE(node->askDependencies(&n, &tags).ok());
    return names_of(n, tags);
}

Texts complete_predecessors(EPMTaskDefinition* node) {
    int n = -1;
    tag_t* tags = nullptr;
    EXPECT_TRUE(node->askCompletePredecessors(&n, &tags).ok());
    return names_of(n, tags);
}

Texts successors(EPMTaskDefinition* node) {
    int n = -1;
    EPMTaskDefinition** nodes = nullptr;
    EXPECT_TRUE(node->getSuccessors(&n, &nodes).ok());
    return names_of(n, nodes);
}

int rules_named(const EPMTaskDefinition* node, const char* name) {
    int n = 0;
    for (OLD_EPMBusinessRule* rule = node->firstRule(); rule != nullptr; rule = rule->next())
        for (OLD_EPMHandler* h = rule->firstHandler(); h != nullptr; h = h->next())
            if (std::string(h->name()) == name) ++n;
    return n;
}

class LegacyDependencies : public ::testing::Test {
protected:
    void SetUp() override { control::reset_errors(); }
    Parent p{"P"};
    EPMTaskDefinition* a = child(p, "A");
    EPMTaskDefinition* b = child(p, "B");
    EPMTaskDefinition* c = child(p, "C");
};

TEST_F(LegacyDependencies, StartListsNameSiblingsOrTheOneBefore) {
    (void)wait(a, EPM_start_action, {});
    (void)wait(b, EPM_start_action, {});
    (void)wait(c, EPM_start_action, {"X", "A"});
    (void)wait(c, EPM_assign_action, {"B"});
    EXPECT_EQ(dependencies(a), Texts{});
    EXPECT_EQ(dependencies(b), Texts{"A"});
    // A name no sibling has lists as 0; the assign list is read after the start list.
    EXPECT_EQ(dependencies(c), (Texts{"0", "A", "B"}));

    // Adding to the list that stood for the previous sibling writes that sibling out.
    EPMTaskDefinition* d = child(p, "D");
    const tag_t dTag = d->objectTag();
    ASSERT_TRUE(b->addDependencies(1, &dTag).ok());
    EXPECT_EQ(args(b, EPM_start_action), (Texts{"A", "D"}));
    EXPECT_EQ(dependencies(b), (Texts{"A", "D"}));

    // A name listed already is listed again; the first of them goes first.
    ASSERT_TRUE(b->addDependencies(1, &dTag).ok());
    ASSERT_TRUE(b->removeDependencies(1, &dTag).ok());
    EXPECT_EQ(args(b, EPM_start_action), (Texts{"A", "D"}));
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(LegacyDependencies, RemovingEveryNameLeavesTheWaitOnThePreviousSibling) {
    // A list emptied by removal stays, without names: stored definitions read it as "after
    // the previous sibling" (B here, also where only X was named), as they read the list
    // a deleted sibling leaves.
    for (const char* named : {"B", "X"}) {
        SCOPED_TRACE(named);
        (void)wait(c, EPM_start_action, {named});
        const tag_t tag = std::string(named) == "B" ? b->objectTag() : child(p, "X")->objectTag();
        ASSERT_TRUE(c->removeDependencies(1, &tag).ok());
        EXPECT_EQ(args(c, EPM_start_action), Texts{});
        EXPECT_EQ(dependencies(c), Texts{"B"});
        EXPECT_EQ(rules_named(c, "check-completion"), 1);
        // Now that the list stands for B, removing B drops it with its rule.
        const tag_t bTag = b->objectTag();
        ASSERT_TRUE(c->removeDependencies(1, &bTag).ok());
        EXPECT_EQ(c->findRuleHandler(EPM_start_action, "check-completion"), nullptr);
        EXPECT_EQ(c->firstRule(), nullptr);
        EXPECT_EQ(dependencies(c), Texts{});
    }
}

TEST_F(LegacyDependencies, CompletePredecessorsAreChildrenOnly) {
    Parent stranger("S");
    const tag_t tags[] = {a->objectTag(), stranger.objectTag(), c->objectTag()};
    ASSERT_TRUE(p.addCompletePredecessors(3, tags).ok());
    EXPECT_EQ(args(&p, EPM_complete_action), (Texts{"P.A", "P.C"}));
    EXPECT_EQ(complete_predecessors(&p), (Texts{"A", "C"}));
    ASSERT_TRUE(p.removeCompletePredecessors(1, tags).ok());
    EXPECT_EQ(args(&p, EPM_complete_action), Texts{"P.C"});

    // Only a non-child: nothing listed, still OK.
    ASSERT_TRUE(a->addCompletePredecessors(1, &tags[1]).ok());
    EXPECT_EQ(args(a, EPM_complete_action), Texts{});
}

TEST_F(LegacyDependencies, AnUnknownTagChangesNothingAndIsRefused) {
    const tag_t tags[] = {a->objectTag(), tag_t{0}};
    EXPECT_FALSE(c->addDependencies(2, tags).ok());
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_invalid_tag});
    // No handler was left behind to stand for a wait on B.
    EXPECT_EQ(c->findRuleHandler(EPM_start_action, "check-completion"), nullptr);
    EXPECT_EQ(dependencies(c), Texts{});
}

TEST_F(LegacyDependencies, AConditionPredecessorGetsOneConditionHandler) {
    EPMTaskDefinition* cond = child(p, "Q", "EPMConditionTask");
    const tag_t qTag = cond->objectTag();
    ASSERT_TRUE(c->addDependencies(1, &qTag).ok());
    ASSERT_TRUE(c->addDependencies(1, &qTag).ok());
    EXPECT_EQ(rules_named(c, "check-condition"), 1);
    EXPECT_EQ(args(c, EPM_start_action, "check-condition"), Texts{"Q=true"});
    EXPECT_EQ(args(c, EPM_start_action), (Texts{"Q", "Q"}));

    // Removing the predecessor takes its condition along.
    ASSERT_TRUE(c->removeDependencies(1, &qTag).ok());
    EXPECT_EQ(rules_named(c, "check-condition"), 0);
}

// A tag naming nothing among those removed is refused and leaves the lists alone, but every
// condition predecessor that can be found loses its condition, also one listed after it.
TEST_F(LegacyDependencies, RemovingPastAnUnknownTagStillDropsEveryCondition) {
    EPMTaskDefinition* q = child(p, "Q", "EPMConditionTask");
    EPMTaskDefinition* r = child(p, "R", "EPMConditionTask");
    const tag_t both[] = {q->objectTag(), r->objectTag()};
    ASSERT_TRUE(c->addDependencies(2, both).ok());
    ASSERT_EQ(rules_named(c, "check-condition"), 2);

    const tag_t tags[] = {q->objectTag(), tag_t{0}, r->objectTag()};
    EXPECT_FALSE(c->removeDependencies(3, tags).ok());
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_invalid_tag});
    EXPECT_EQ(rules_named(c, "check-condition"), 0);
    EXPECT_EQ(args(c, EPM_start_action), (Texts{"Q", "R"}));
}

TEST_F(LegacyDependencies, AnOrTaskKeepsOneHandlerPerPredecessor) {
    EPMTaskDefinition* orTask = child(p, "OR", "EPMOrTask");
    EPMTaskDefinition* q = child(p, "Q", "EPMConditionTask");
    OLD_EPMBRHandler* placeholder = wait(orTask, EPM_start_action, {});
    OLD_EPMBusinessRule* orRule = placeholder->parentRule();
    const tag_t tags[] = {a->objectTag(), b->objectTag(), c->objectTag()};
    ASSERT_TRUE(orTask->addDependencies(3, tags).ok());
    Texts each;
    for (OLD_EPMHandler* h = orRule->firstHandler(); h != nullptr; h = h->next())
        each.push_back(std::to_string(h->numberOfArguments()) + ":" + legacy_arguments(h).at(0));
    EXPECT_EQ(each, (Texts{"1:A", "1:B", "1:C"}));
    EXPECT_EQ(orRule->quorum(), 1);
    EXPECT_EQ(dependencies(orTask), (Texts{"A", "B", "C"}));

    // Its conditions share one rule of which one must hold.
    const tag_t qTag = q->objectTag();
    ASSERT_TRUE(orTask->addDependencies(1, &qTag).ok());
    EXPECT_EQ(args(orTask, EPM_start_action, "check-condition"), Texts{"Q=true"});

    const tag_t all[] = {a->objectTag(), b->objectTag(), c->objectTag(), qTag};
    ASSERT_TRUE(orTask->removeDependencies(4, all).ok());
    EXPECT_EQ(rules_named(orTask, "check-completion"), 1);
    EXPECT_EQ(args(orTask, EPM_start_action), Texts{});
    EXPECT_EQ(rules_named(orTask, "check-condition"), 0);
    EXPECT_EQ(dependencies(orTask), Texts{});
}

TEST_F(LegacyDependencies, SuccessorsAndTheChildrenThatStartFirst) {
    (void)wait(b, EPM_start_action, {});
    (void)wait(c, EPM_start_action, {"A"});
    EXPECT_EQ(successors(a), (Texts{"B", "C"}));
    EXPECT_EQ(successors(b), Texts{});
    EXPECT_EQ(successors(&p), Texts{});

    int n = -1;
    EPMTaskDefinition** first = nullptr;
    ASSERT_TRUE(p.getFirstGenerationChildren(&n, &first).ok());
    EXPECT_EQ(names_of(n, first), Texts{"A"});
}

TEST_F(LegacyDependencies, ARemovedTaskLeavesNoReferenceBehind) {
    (void)wait(c, EPM_start_action, {"B", "A"});
    (void)wait(&p, EPM_complete_action, {"P.B", "P.A"});
    ASSERT_TRUE(b->removeSelf(nullptr, true).ok());
    EXPECT_EQ(args(c, EPM_start_action), Texts{"A"});
    EXPECT_EQ(args(&p, EPM_complete_action), Texts{"P.A"});

    // Destroyed with its references kept, a node still leaves its followers' lists; a list
    // left empty stays, standing for the sibling before.
    ASSERT_TRUE(a->remove(nullptr, true, true).ok());
    EXPECT_EQ(args(c, EPM_start_action), Texts{});
}

TEST(LegacyDefinitionTexts, TrimAndNodeNames) {
    EPMTaskDefinition node(0, "n", "", 1);
    struct Case {
        const char* label;
        char* result;
        const char* expected;  // null: no text
    };
    const Case cases[] = {
        {"trim two words", EPMTaskDefinition::trim("  a b  "), "a b"},
        {"trim blanks", EPMTaskDefinition::trim("   "), ""},
        {"trim keeps tabs", EPMTaskDefinition::trim("\ta "), "\ta"},
        {"trim null", EPMTaskDefinition::trim(nullptr), nullptr},
        {"node name without =", node.extractNodeName("x"), nullptr},
        {"node name", node.extractNodeName(" x = true"), "x"},
        {"condition name without =", node.extractConditionNodeName(" x "), "x"},
        {"condition name", node.extractConditionNodeName("x =false"), "x"},
        {"condition name null", node.extractConditionNodeName(nullptr), ""},
        {"reversed", node.strrev("abc"), "cba"},
        {"lowered", node.strlwr("TrUe"), "true"},
    };
    for (const Case& c : cases) {
        if (c.expected == nullptr)
            EXPECT_EQ(c.result, nullptr) << c.label;
        else
            EXPECT_STREQ(c.result, c.expected) << c.label;
        SM_free(c.result);
    }
}

}  // namespace
