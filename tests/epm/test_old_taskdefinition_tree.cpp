// Legacy task-definition trees: the registry of live nodes (first, in a fresh process),
// the limits of the texts, navigation, moves, removal with and without destruction, and
// what a detached node, handler or rule brings along when it is attached elsewhere.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/collections.h"
#include "platform/libsysbase/sm.h"

namespace {

namespace control = platform::control;
using Names = std::vector<std::string>;

EPMTaskDefinition* node(const char* name, int id, int kind = 0) { return new EPMTaskDefinition(kind, name, "", id); }

std::string name_of(const EPMTaskDefinition* n) { return n != nullptr ? n->name() : "<none>"; }

// The chain from `first` along `next`.
Names chain(const EPMTaskDefinition* first) {
    Names names;
    for (; first != nullptr; first = first->next()) names.push_back(first->name());
    return names;
}

Names names_in(const Collection* nodes) {
    Names names;
    for (int i = 0; nodes != nullptr && i < nodes->size(); ++i)
        names.push_back(static_cast<const EPMTaskDefinition*>(nodes->at(i))->name());
    return names;
}

Names handler_names(const OLD_EPMHandler* first) {
    Names names;
    for (; first != nullptr; first = first->next()) names.push_back(first->name());
    return names;
}

Names rule_actions(const OLD_EPMBusinessRule* first) {
    Names actions;
    for (; first != nullptr; first = first->next()) actions.push_back(std::to_string(first->action()));
    return actions;
}

// Two processes of one file, the first with three tasks (the second with a task below
// it) and a reference to another process (with a node below it):
//   proc 1: t1 2, t2 3 (n 4), t3 5, ref 6 -> "other" (hidden 7)
//   later 8: t2 3, deep 9
struct Tree {
    EPMTaskDefinition* proc = node("proc", 1);
    EPMTaskDefinition* t1 = node("t1", 2);
    EPMTaskDefinition* t2 = node("t2", 3);
    EPMTaskDefinition* n = node("n", 4);
    EPMTaskDefinition* t3 = node("t3", 5);
    EPMTaskDefinition* ref = node("other", 6, 1);
    EPMTaskDefinition* hidden = node("hidden", 7);
    EPMTaskDefinition* later = node("later", 8);
    EPMTaskDefinition* laterT2 = node("t2", 3);
    EPMTaskDefinition* deep = node("deep", 9);

    Tree() {
        for (EPMTaskDefinition* child : {t1, t2, t3, ref}) proc->adoptSubtask(child);
        t2->adoptSubtask(n);
        ref->adoptSubtask(hidden);
        proc->adoptSibling(later);
        later->adoptSubtask(laterT2);
        later->adoptSubtask(deep);
    }
    ~Tree() {
        // A root's destruction leaves the roots after it.
        delete proc;
        delete later;
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
};

// Before anything else in the process: no node has been made yet.
TEST(LegacyNodeRegistry, AliveFromConstructionToDestruction) {
    int unrelated = 0;
    const auto* stranger = reinterpret_cast<const EPMTaskDefinition*>(&unrelated);
    EXPECT_EQ(EPMTaskDefinition::isAlive(stranger), 0);
    EXPECT_EQ(EPMTaskDefinition::isAlive(nullptr), 0);

    EPMTaskDefinition* first = node("first", 1);
    const EPMTaskDefinition* gone = first;
    EXPECT_EQ(EPMTaskDefinition::isAlive(first), 0);
    EXPECT_EQ(EPMTaskDefinition::isAlive(stranger), -1);
    delete first;
    EXPECT_EQ(EPMTaskDefinition::isAlive(gone), -1);
}

TEST(LegacyTree, TextsKeepTheirLimits) {
    const std::string long300(300, 'd');
    EPMTaskDefinition made(0, "task", long300.c_str(), 1);
    EXPECT_EQ(std::string(made.description()), long300.substr(0, 255));
    made.description("short");
    EXPECT_STREQ(made.description(), "short");
    made.description(long300.c_str());
    EXPECT_EQ(std::string(made.description()), long300.substr(0, 255));
    made.description(nullptr);
    EXPECT_STREQ(made.description(), "");
    EXPECT_STREQ(made.referencedProcess(), "");

    // A reference keeps at most 32 characters of the process it names.
    const std::string long40(40, 'r');
    const EPMTaskDefinition reference(1, long40.c_str(), nullptr, 2);
    EXPECT_EQ(std::string(reference.referencedProcess()), long40.substr(0, 32));

    // The name a caller may change comes as a copy the caller frees.
    char* copy = made.name();
    EXPECT_STREQ(copy, "task");
    EXPECT_NE(copy, std::as_const(made).name());
    SM_free(copy);
}

TEST(LegacyTree, NavigationStaysInItsProcessFirst) {
    Tree tree;
    const struct {
        EPMTaskDefinition* from;
        int id;
        EPMTaskDefinition* found;
    } finds[] = {
        // Id 3 is also a task of the later process: the own process comes first.
        {tree.n, 3, tree.t2},
        {tree.deep, 3, tree.laterT2},
        {tree.t3, 9, tree.deep},
        {tree.n, 7, tree.hidden},
        {tree.n, 42, nullptr},
    };
    for (const auto& c : finds) {
        SCOPED_TRACE(name_of(c.from) + " " + std::to_string(c.id));
        EXPECT_EQ(c.from->find(c.id), c.found);
    }
    EXPECT_EQ(tree.t3->stepBack(), tree.n);

    const struct {
        EPMTaskDefinition* from;
        EPMTaskDefinition* step;
        EPMTaskDefinition* previous;
    } steps[] = {
        {tree.proc, tree.t1, nullptr},
        {tree.t1, tree.t2, nullptr},
        {tree.t2, tree.n, tree.t1},
        {tree.n, tree.t3, nullptr},
        // The last child of a last child: no further up, though the root has a follower.
        {tree.hidden, nullptr, nullptr},
    };
    for (const auto& c : steps) {
        SCOPED_TRACE(name_of(c.from));
        EXPECT_EQ(c.from->step(), c.step);
        EXPECT_EQ(c.from->previous(), c.previous);
    }

    EXPECT_EQ(tree.proc->subTask("t3"), tree.t3);
    EXPECT_EQ(tree.proc->subTask("n"), nullptr);
    EXPECT_EQ(tree.n->subTasks(), nullptr);
    EXPECT_EQ(tree.hidden->rootTask(), tree.proc);

    // The reference stands for its process: nothing below it, nor the roots after.
    Collection* all = tree.n->allTaskDefs();
    EXPECT_EQ(names_in(all), (Names{"proc", "t1", "t2", "n", "t3", "other"}));
    delete all;
}

TEST(LegacyTree, MovesExchangeNeighboursOrRefuse) {
    enum Move { kBefore, kAfter };
    const struct {
        const char* task;
        Move move;
        bool moved;
        Names order;
    } cases[] = {
        {"t1", kBefore, false, {"t1", "t2", "t3", "other"}},
        {"t2", kBefore, true, {"t2", "t1", "t3", "other"}},
        {"t3", kBefore, true, {"t1", "t3", "t2", "other"}},
        {"t1", kAfter, true, {"t2", "t1", "t3", "other"}},
        {"t2", kAfter, true, {"t1", "t3", "t2", "other"}},
        {"other", kAfter, false, {"t1", "t2", "t3", "other"}},
        {"proc", kBefore, false, {"t1", "t2", "t3", "other"}},
        {"proc", kAfter, false, {"t1", "t2", "t3", "other"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.task) + (c.move == kBefore ? " before" : " after"));
        Tree tree;
        EPMTaskDefinition* moving = std::string(c.task) == "proc" ? tree.proc : tree.proc->subTask(c.task);
        const status_t result = c.move == kBefore ? moving->moveBefore() : moving->moveAfter();
        EXPECT_EQ(result.ok(), c.moved);
        EXPECT_EQ(chain(tree.proc->firstSubtask()), c.order);
        EXPECT_EQ(chain(tree.proc), (Names{"proc", "later"}));
    }
}

// A task under "parent" whose start waits through a "check-completion" handler with the
// argument "t1", and whose complete action has a "check-completion" handler beside
// another rule handler.
struct WaitingTask {
    EPMTaskDefinition* parent = node("parent", 1);
    EPMTaskDefinition* task;
    OLD_EPMBusinessRule* startRule;
    OLD_EPMBusinessRule* completeRule;

    WaitingTask(const char* name, bool releaseLevel) : task(node(name, 2)) {
        parent->adoptSubtask(node("t1", 3));
        parent->adoptSubtask(task);
        if (releaseLevel) task->adoptSubtask(node("select-signoff-team", 4));
        char* waitFor[] = {const_cast<char*>("t1")};
        startRule = new OLD_EPMBusinessRule(EPM_start_action, 1, nullptr);
        startRule->appendHandler(new OLD_EPMBRHandler(0, "check-completion", 1, waitFor, 0, 0));
        task->appendRule(startRule);
        char* children[] = {const_cast<char*>("task.x")};
        completeRule = new OLD_EPMBusinessRule(EPM_complete_action, 1, nullptr);
        completeRule->appendHandler(new OLD_EPMBRHandler(0, "check-completion", 1, children, 0, 0));
        completeRule->appendHandler(new OLD_EPMBRHandler(0, "check-signoff", 0, nullptr, 0, 0));
        task->appendRule(completeRule);
    }
    ~WaitingTask() {
        if (task->parent() == nullptr) delete task;
        delete parent;
    }
    WaitingTask(const WaitingTask&) = delete;
    WaitingTask& operator=(const WaitingTask&) = delete;
};

TEST(LegacyTree, DetachingATaskSettlesWhatItWaitedFor) {
    const struct {
        const char* name;
        bool releaseLevel;
        int startArguments;  // -1: the start handler and its rule are gone
    } cases[] = {
        // A release level waits for whatever sibling comes before it where it goes.
        {"Level 1", true, 0},
        {"Review Process", true, 1},
        {"plain", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaitingTask w(c.name, c.releaseLevel);
        ASSERT_TRUE(w.task->removeSelf(nullptr, false).ok());
        EXPECT_EQ(w.task->parent(), nullptr);
        EXPECT_EQ(w.task->next(), nullptr);
        EXPECT_EQ(chain(w.parent->firstSubtask()), Names{"t1"});
        EXPECT_EQ(names_in(w.parent->subTasks()), Names{"t1"});

        const OLD_EPMBRHandler* start = w.task->findRuleHandler(EPM_start_action, "check-completion");
        if (c.startArguments < 0) {
            EXPECT_EQ(start, nullptr);
            EXPECT_EQ(rule_actions(w.task->firstRule()), Names{"4"});
        } else {
            ASSERT_NE(start, nullptr);
            EXPECT_EQ(start->numberOfArguments(), c.startArguments);
        }
        // The complete action's handler goes; its rule stays for the other handler.
        EXPECT_EQ(w.task->findRuleHandler(EPM_complete_action, "check-completion"), nullptr);
        EXPECT_NE(w.task->findRuleHandler(EPM_complete_action, "check-signoff"), nullptr);
    }
}

TEST(LegacyTree, RemovingWithDestroyDeletesTheNodeAndItsSubTree) {
    Tree tree;
    EPMTaskDefinition* n = tree.n;
    ASSERT_TRUE(tree.t2->removeSelf(nullptr, true).ok());
    EXPECT_EQ(EPMTaskDefinition::isAlive(n), -1);
    EXPECT_EQ(chain(tree.proc->firstSubtask()), (Names{"t1", "t3", "other"}));
    EXPECT_EQ(tree.proc->subTask("t2"), nullptr);
    // A root that is not in the file it is taken from stays as it was.
    OLD_EPMFile other;
    ASSERT_TRUE(tree.proc->removeSelf(&other, true).ok());
    EXPECT_EQ(EPMTaskDefinition::isAlive(tree.proc), 0);
    EXPECT_EQ(tree.proc->next(), tree.later);
}

TEST(LegacyTree, RemoveChildrenRefusesAForeignChild) {
    Tree tree;
    control::reset_errors();
    const tag_t tags[] = {tree.t1->objectTag(), tree.deep->objectTag(), tree.t3->objectTag()};
    EXPECT_EQ(tree.proc->removeChildren(3, tags), EPM_invalid_tag);
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_invalid_tag});
    // The child before the foreign one is detached, the one after it stays.
    EXPECT_EQ(tree.t1->parent(), nullptr);
    EXPECT_EQ(chain(tree.proc->firstSubtask()), (Names{"t2", "t3", "other"}));
    EXPECT_EQ(tree.deep->parent(), tree.later);
    delete tree.t1;
}

TEST(LegacyTreeDetach, ADetachedMiddleChildArrivesAlone) {
    Tree tree;
    ASSERT_TRUE(tree.t2->removeSelf(nullptr, false).ok());
    tree.t1->adoptSubtask(tree.t2);
    EXPECT_EQ(chain(tree.t1->firstSubtask()), Names{"t2"});
    EXPECT_EQ(chain(tree.proc->firstSubtask()), (Names{"t1", "t3", "other"}));
    EXPECT_EQ(tree.t2->parent(), tree.t1);
    EXPECT_EQ(tree.t2->firstSubtask(), tree.n);
}

// Without a file to leave, a root detached still forgets its follower: adopted, it
// arrives alone.
TEST(LegacyTreeDetach, ARootDetachedWithoutAFileArrivesAlone) {
    EPMTaskDefinition* first = node("first", 1);
    EPMTaskDefinition* second = node("second", 2);
    EPMTaskDefinition* host = node("host", 3);
    first->adoptSibling(second);
    ASSERT_TRUE(first->removeSelf(nullptr, false).ok());
    ASSERT_EQ(first->next(), nullptr);
    host->adoptSubtask(first);
    EXPECT_EQ(chain(host->firstSubtask()), Names{"first"});
    delete host;
    delete second;
}

TEST(LegacyTreeDetach, DetachingTheFirstRootKeepsTheOthersInTheFile) {
    OLD_EPMFile file;
    EPMTaskDefinition* first = new EPMTaskDefinition(0, "first root", "", 1);
    ASSERT_TRUE(file.addProcess(first).ok());
    ASSERT_TRUE(file.addProcess(new EPMTaskDefinition(0, "second root", "", 2)).ok());
    ASSERT_TRUE(file.addProcess(new EPMTaskDefinition(0, "third root", "", 3)).ok());
    ASSERT_TRUE(first->removeSelf(&file, false).ok());
    EXPECT_EQ(first->next(), nullptr);
    EXPECT_EQ(chain(file.firstProcess()), (Names{"second root", "third root"}));
    Collection* roots = file.rootTasks();
    EXPECT_EQ(roots->size(), 2);
    delete roots;
    EXPECT_EQ(file.lookupProcess("first root"), nullptr);
    delete first;

    // A later root leaves through its predecessor.
    ASSERT_TRUE(file.lookupProcess("third root")->removeSelf(&file, true).ok());
    EXPECT_EQ(chain(file.firstProcess()), Names{"second root"});
    EXPECT_TRUE(file.removeProcess(file.firstProcess()).ok());
}

TEST(LegacyTreeDetach, HandlersAndRulesMovedBetweenDefinitionsLeaveBothListsWhole) {
    EPMTaskDefinition* a = node("a", 1);
    EPMTaskDefinition* b = node("b", 2);
    OLD_EPMHandler* moved = nullptr;
    OLD_EPMBusinessRule* movedRule = nullptr;
    for (const char* name : {"h1", "h2", "h3"}) {
        auto* handler = new OLD_EPMHandler(EPM_start_action, name, 0, nullptr);
        a->appendHandler(handler);
        if (std::string(name) == "h2") moved = handler;
    }
    for (int action : {EPM_assign_action, EPM_start_action, EPM_complete_action}) {
        auto* rule = new OLD_EPMBusinessRule(action, 0, nullptr);
        a->appendRule(rule);
        if (action == EPM_start_action) movedRule = rule;
    }
    b->appendHandler(new OLD_EPMHandler(EPM_start_action, "b1", 0, nullptr));

    a->removeHandler(moved, false);
    EXPECT_EQ(moved->parentTask(), nullptr);
    EXPECT_EQ(moved->action(), 0);
    b->appendHandler(moved);
    EXPECT_EQ(handler_names(a->firstActionHandler()), (Names{"h1", "h3"}));
    EXPECT_EQ(handler_names(b->firstActionHandler()), (Names{"b1", "h2"}));
    EXPECT_EQ(moved->parentTask(), b);

    a->removeRule(movedRule, false);
    EXPECT_EQ(movedRule->parentTask(), nullptr);
    b->appendRule(movedRule);
    EXPECT_EQ(rule_actions(a->firstRule()), (Names{"1", "4"}));
    EXPECT_EQ(rule_actions(b->firstRule()), Names{"0"});

    // Each is deleted once, by the definition that holds it now.
    delete a;
    delete b;
}

TEST(LegacyTree, InitTakesTheOtherNodesListsAndNames) {
    EPMTaskDefinition* target = node("target", 1);
    target->appendHandler(new OLD_EPMHandler(EPM_start_action, "old", 0, nullptr));
    target->adoptSubtask(node("child", 2));
    EPMTaskDefinition* source = new EPMTaskDefinition(0, "source", "described", 5);
    char* argument[] = {const_cast<char*>("-x")};
    source->appendHandler(new OLD_EPMHandler(EPM_complete_action, "notify", 1, argument));
    auto* rule = new OLD_EPMBusinessRule(EPM_start_action, 1, nullptr);
    rule->appendHandler(new OLD_EPMBRHandler(0, "check-signoff", 0, nullptr, 1, 1));
    source->appendRule(rule);

    target->init(source);
    EXPECT_EQ(EPMTaskDefinition::isAlive(source), -1);
    EXPECT_STREQ(std::as_const(*target).name(), "source");
    EXPECT_STREQ(target->description(), "described");
    EXPECT_EQ(handler_names(target->firstActionHandler()), Names{"notify"});
    EXPECT_STREQ(target->firstActionHandler()->firstArgument(), "-x");
    ASSERT_NE(target->firstRule(), nullptr);
    const OLD_EPMBRHandler* copied = target->firstRule()->firstBRHandler();
    ASSERT_NE(copied, nullptr);
    EXPECT_STREQ(copied->name(), "check-signoff");
    EXPECT_EQ(copied->negate(), 0);
    EXPECT_EQ(chain(target->firstSubtask()), Names{"child"});
    delete target;
}

}  // namespace
