// The template tree: children in creation order through the per-template cache, the
// walks up and down the tree, and the refusal of cycles, on template records written
// through the store.

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "error_stack_reads.h"
#include "template_fixture.h"

namespace {

namespace control = platform::control;
using Names = std::vector<std::string>;

// Each test writes a small tree with writeTemplate, then compares what the listing and walking
// calls return with names or tags worked out by hand. Where the remembered child list is at stake,
// a parent is listed once through childrenOf, its children are changed, and it is listed again, so
// the first listing is a needed step and not just a check. Cycles are tried in two ways: through
// setParentTaskTemplate, which must refuse them, and through setStoredParent, which writes them
// past that refusal so that the walks have to cope. The clock is fixed or moved where creation
// dates decide the order.
constexpr int kInjected = 515001;

class TemplateHierarchyTest : public epm_test::TemplateTest {
protected:
    // A failed listing is recorded by EXPECT but does not stop the test: the helper still returns
    // the names the collection holds, in its order, and the caller's comparison runs on them.
    Names childrenOf(EPMTaskTemplate* t) {
        Collection children;
        EXPECT_TRUE(t->getSubTaskTemplates(children).ok());
        return names(children);
    }

    // root with a and b; a1 and a2 under a; a11 under a1; b1 under b.
    struct Tree {
        EPMTaskTemplate *root, *a, *b, *a1, *a2, *a11, *b1;
    };
    // Parents are written before their children because each child is given its parent's tag at
    // creation. The value-initialised Tree starts with null pointers.
    Tree writeTree() {
        Tree t{};
        t.root = writeTemplate("root");
        t.a = writeTemplate("a", t.root->tag());
        t.b = writeTemplate("b", t.root->tag());
        t.a1 = writeTemplate("a1", t.a->tag());
        t.a2 = writeTemplate("a2", t.a->tag());
        t.a11 = writeTemplate("a11", t.a1->tag());
        t.b1 = writeTemplate("b1", t.b->tag());
        return t;
    }

    // Asks the attribute by tag, past the template object's own getParentTaskTemplate, so that a
    // test can check the two answers separately. A failed read marks the test as failed and yields
    // 0, the same value as no parent.
    static tag_t storedParent(tag_t t) {
        tag_t parent = 0;
        EXPECT_EQ(POM_ask_attr_tag(t, epm_test::template_attr("parent_task_template"), &parent), 0);
        return parent;
    }

    // Sets the parent attribute directly, so no cycle check of setParentTaskTemplate runs. The
    // attribute is written under the lock and saved before the lock is given up. A failing ASSERT
    // leaves this helper alone; the calling test carries on.
    static void setStoredParent(EPMTaskTemplate* t, tag_t parent) {
        const tag_t tag = t->tag();
        ASSERT_TRUE(t->lock(0).ok());
        ASSERT_EQ(POM_set_attr_tag(1, &tag, epm_test::template_attr("parent_task_template"), parent), 0);
        ASSERT_TRUE(t->save().ok());
        ASSERT_TRUE(t->unlock().ok());
    }
};

TEST_F(TemplateHierarchyTest, ChildrenComeInCreationOrder) {
    struct Case {
        const char* name;
        std::vector<long> clockSteps;  // seconds moved before each child is written
        Names expected;
    };
    // The steps add up. In the last row c1 is written at 1700000000, c2 at 1699999940 and c3 at
    // 1699999970, which gives c2, c3, c1 by date. In the middle row the dates are equal, and the
    // order of writing decides.
    const Case cases[] = {
        {"one second apart", {1, 1, 1}, {"c1", "c2", "c3"}},
        {"all in one second", {0, 0, 0}, {"c1", "c2", "c3"}},
        {"dates decide, not tags", {0, -60, 30}, {"c2", "c3", "c1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, since the steps of the case before have moved the clock.
        control::fix_clock(std::time_t{1700000000});
        EPMTaskTemplate* parent = writeTemplate("parent");
        ASSERT_NE(parent, nullptr);
        for (std::size_t i = 0; i < c.clockSteps.size(); ++i) {
            control::advance_clock(c.clockSteps[i]);
            ASSERT_NE(writeTemplate(("c" + std::to_string(i + 1)).c_str(), parent->tag()), nullptr);
        }
        EXPECT_EQ(childrenOf(parent), c.expected);
    }
}

TEST_F(TemplateHierarchyTest, ChildAttachedInThisProcessComesLastBeforeItIsSaved) {
    EPMTaskTemplate* parent = writeTemplate("parent");
    ASSERT_NE(writeTemplate("old", parent->tag()), nullptr);
    EXPECT_EQ(childrenOf(parent), (Names{"old"}));

    control::advance_clock(-3600);  // the new child's date would sort it first
    EPMTaskTemplate* fresh = writeTemplate("fresh", 0, nullptr, /*keepNew=*/true);
    // Adding does not save the child, as the next check shows, so the listing can have it only
    // from what the parent holds in memory.
    ASSERT_TRUE(parent->addSubTaskTemplate(fresh).ok());
    EXPECT_TRUE(fresh->isNew());
    EXPECT_EQ(childrenOf(parent), (Names{"old", "fresh"}));

    // A new template has no stored children to ask for.
    EXPECT_EQ(childrenOf(fresh), Names{});
}

TEST_F(TemplateHierarchyTest, WalksOverTheTree) {
    const Tree t = writeTree();
    // Neither level by level, where b1 would come before a11, nor plain depth first, where b would
    // come after a11. A template's children are listed together, then each child's subtree follows
    // in turn: a and b, then a1 and a2 with a11, then b1.
    const Names descendants{"a", "b", "a1", "a2", "a11", "b1"};

    Collection below;
    ASSERT_TRUE(t.root->getDescendentTaskTemplates(&below).ok());
    EXPECT_EQ(names(below), descendants);

    Collection meAndBelow;
    ASSERT_TRUE(t.a->getMeAndDescendentTaskTemplates(&meAndBelow).ok());
    EXPECT_EQ(names(meAndBelow), (Names{"a", "a1", "a2", "a11"}));

    // From anywhere in the tree: the same templates, the root last.
    Names all = descendants;
    all.push_back("root");
    for (EPMTaskTemplate* from : {t.root, t.a11, t.b}) {
        Collection every;
        ASSERT_TRUE(from->getAllTaskTemplates(&every).ok());
        EXPECT_EQ(names(every), all);
    }

    struct RootCase {
        EPMTaskTemplate* from;
        tag_t parent;
    };
    for (const RootCase& c : {RootCase{t.root, 0}, RootCase{t.a, t.root->tag()}, RootCase{t.a11, t.a1->tag()}}) {
        tag_t root = 0;
        // Starts at a value no case expects, so a call that succeeds without writing its answer is
        // noticed. For the root the answer must be 0.
        tag_t parent = 99;
        ASSERT_TRUE(c.from->getRootTaskTemplate(root).ok());
        ASSERT_TRUE(c.from->getParentTaskTemplate(parent).ok());
        EXPECT_EQ(root, t.root->tag());
        EXPECT_EQ(parent, c.parent);
    }
    EXPECT_EQ(t.a11->parent(), t.a1);
    EXPECT_EQ(t.root->parent(), nullptr);

    Collection siblings;
    siblings.add(t.b1);  // emptied first
    ASSERT_TRUE(t.a1->getSiblingTaskTemplates(siblings).ok());
    EXPECT_EQ(names(siblings), (Names{"a2"}));
    // A template without a parent has no siblings, and that is a success. The collection still
    // holds a2 from the call before, so this also shows that it is emptied when there is nothing
    // to put in.
    ASSERT_TRUE(t.root->getSiblingTaskTemplates(siblings).ok());
    EXPECT_EQ(siblings.size(), 0);
}

TEST_F(TemplateHierarchyTest, NullCollectionFailsWithACode) {
    const Tree t = writeTree();
    using Walk = status_t (EPMTaskTemplate::*)(Collection*);
    for (const Walk walk : {&EPMTaskTemplate::getDescendentTaskTemplates,
                            &EPMTaskTemplate::getMeAndDescendentTaskTemplates, &EPMTaskTemplate::getAllTaskTemplates}) {
        // The whole list of codes is compared below, so a code left by the walk before would make
        // this one fail.
        control::reset_errors();
        EXPECT_EQ((t.a->*walk)(nullptr), status_t::NOT_OK);
        EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_internal_error});
    }
}

TEST_F(TemplateHierarchyTest, FindSubTaskCopiesTheFirstChildOfThatName) {
    const Tree t = writeTree();
    // Starts as a copy of a template from the other branch, so the tag and name checked below can
    // only come from the search.
    EPMTaskTemplate found(*t.b1);
    ASSERT_TRUE(t.a->findSubTask("a2", found).ok());
    EXPECT_EQ(found.tag(), t.a2->tag());
    String name;
    ASSERT_TRUE(found.getName(name).ok());
    EXPECT_EQ(name, "a2");

    // Only direct children count, and not finding one is no failure.
    for (const char* absent : {"a11", "A2", "b1"}) {
        // a11 is a grandchild, A2 differs from a2 in case, and b1 belongs to another parent. Each
        // miss leaves the caller's object as the last hit set it, so a caller has to compare the
        // result to learn whether anything was found.
        ASSERT_TRUE(t.a->findSubTask(absent, found).ok());
        EXPECT_EQ(found.tag(), t.a2->tag()) << absent;
    }
}

TEST_F(TemplateHierarchyTest, CopiesKeepTheirOwnChildCache) {
    const Tree t = writeTree();
    ASSERT_EQ(childrenOf(t.a), (Names{"a1", "a2"}));
    ASSERT_EQ(childrenOf(t.b), (Names{"b1"}));
    {
        // Both sources have been listed by now, so their caches are filled when the copy is made
        // and then assigned over. The inner block destroys the copy before the sources are listed
        // again: a cache shared with the copy would be gone by then.
        EPMTaskTemplate copy(*t.a);
        copy = *t.b;  // the copy's cache goes; the source's stays
        String name;
        ASSERT_TRUE(copy.getName(name).ok());
        EXPECT_EQ(name, "b");
    }
    EXPECT_EQ(childrenOf(t.a), (Names{"a1", "a2"}));
    EXPECT_EQ(childrenOf(t.b), (Names{"b1"}));
}

// ---- the cache ----

// Another login moves children to and from the template without touching it, and commits:
// this session's list follows at its next use.
TEST_F(TemplateHierarchyTest, ListFollowsTheChildrenAnotherLoginMoves) {
    EPMTaskTemplate* parent = writeTemplate("parent");
    EPMTaskTemplate* first = writeTemplate("first", parent->tag());
    ASSERT_EQ(childrenOf(parent), (Names{"first"}));

    const int mine = control::current_session();
    // Starting a session also makes it the current one: the next template is written by the other
    // login, and the test has to switch back before it lists.
    const int other = control::start_session("other");
    ASSERT_NE(writeTemplate("second", parent->tag()), nullptr);
    ASSERT_TRUE(control::switch_session(mine));
    EXPECT_EQ(childrenOf(parent), (Names{"first", "second"}));

    ASSERT_TRUE(control::switch_session(other));
    EPMTaskTemplate* theirs = nullptr;
    // The other session loads its own object for the tag instead of using the pointer obtained in
    // this session. Parent 0 then detaches the template.
    ASSERT_TRUE(EPMTaskTemplate::loadTaskTemplate(first->tag(), theirs).ok());
    ASSERT_TRUE(theirs->setParentTaskTemplate(0).ok());
    ASSERT_TRUE(control::switch_session(mine));
    ASSERT_TRUE(control::end_session(other));
    EXPECT_EQ(childrenOf(parent), (Names{"second"}));
}

#if !WF_RELEASE9
TEST_F(TemplateHierarchyTest, DeleteChildrenMakesTheNextListingAskTheStore) {
    EPMTaskTemplate* parent = writeTemplate("parent");
    ASSERT_NE(writeTemplate("first", parent->tag()), nullptr);
    ASSERT_EQ(childrenOf(parent), (Names{"first"}));
    // Written by this same session with the parent set at creation, not through
    // addSubTaskTemplate, so the list already remembered does not learn of it and the next listing
    // still shows one child.
    ASSERT_NE(writeTemplate("written behind the cache", parent->tag()), nullptr);
    ASSERT_EQ(childrenOf(parent), (Names{"first"}));

    // Drops the remembered list, not the child templates: both are listed afterwards. A tag of 0
    // is refused.
    ASSERT_TRUE(EPMTaskTemplate::deleteChildren(parent->tag()).ok());
    EXPECT_EQ(childrenOf(parent), (Names{"first", "written behind the cache"}));

    EXPECT_EQ(EPMTaskTemplate::deleteChildren(0), status_t::NOT_OK);
}
#endif

// ---- cycles ----

TEST_F(TemplateHierarchyTest, ParentThatWouldMakeACycleIsRefused) {
    const Tree t = writeTree();
    struct Case {
        const char* name;
        EPMTaskTemplate* child;
        EPMTaskTemplate* newParent;
    };
    const Case cases[] = {
        {"itself", t.a, t.a},
        {"its child", t.a, t.a1},
        {"its grandchild", t.root, t.a11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_errors();
        // The parent is read before and after the attempt, and the second variable starts at 99,
        // so an answer that was never written cannot pass for an unchanged parent.
        tag_t before = 0;
        ASSERT_TRUE(c.child->getParentTaskTemplate(before).ok());

        EXPECT_EQ(c.child->setParentTaskTemplate(c.newParent->tag()), status_t::NOT_OK);
        EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_internal_error});
        tag_t after = 99;
        ASSERT_TRUE(c.child->getParentTaskTemplate(after).ok());
        EXPECT_EQ(after, before);
        EXPECT_FALSE(c.child->isLocked());
        tag_t root = 0;
        // The way up from a11 passes a1, a and root, which takes in each child the cases try to
        // move, so a cycle left behind by a refused move would make this walk fail.
        EXPECT_TRUE(t.a11->getRootTaskTemplate(root).ok());
    }
    // a1 and a11 were offered as new parents above. Their lists must not have gained the refused
    // child.
    EXPECT_EQ(childrenOf(t.a1), (Names{"a11"}));
    EXPECT_EQ(childrenOf(t.a11), Names{});

    // Moving a template to another branch is no cycle.
    ASSERT_TRUE(t.a1->setParentTaskTemplate(t.b1->tag()).ok());
    EXPECT_EQ(childrenOf(t.b1), (Names{"a1"}));
    tag_t root = 0;
    ASSERT_TRUE(t.a11->getRootTaskTemplate(root).ok());
    EXPECT_EQ(root, t.root->tag());
}

TEST_F(TemplateHierarchyTest, CycleStoredInTheDataEndsTheWalks) {
    EPMTaskTemplate* x = writeTemplate("x");
    EPMTaskTemplate* y = writeTemplate("y", x->tag());
    EPMTaskTemplate* z = writeTemplate("z", y->tag());
    // x and y are now each other's parent, while z hangs below y without being part of the loop. A
    // walk up from z goes y, x, y, so comparing with the starting template alone would not end it.
    setStoredParent(x, y->tag());

    tag_t root = 99;
    EXPECT_EQ(z->getRootTaskTemplate(root), status_t::NOT_OK);
    // The failure also clears the result, so the 99 set before must not survive.
    EXPECT_EQ(root, tag_t{0});
    EXPECT_EQ(ERROR_store_ask_last_ifail(), EPM_internal_error);

    control::reset_errors();
    Collection below;
    below.add(z);  // the caller's entries go with the failure
    EXPECT_EQ(x->getDescendentTaskTemplates(&below), status_t::NOT_OK);
    EXPECT_EQ(below.size(), 0);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), EPM_internal_error);

    control::reset_errors();
    EPMTaskTemplate* outside = writeTemplate("outside");
    // This move would not close a cycle itself, as outside has no children. It is refused because
    // the way up from the new parent y never comes to a root.
    EXPECT_EQ(outside->setParentTaskTemplate(y->tag()), status_t::NOT_OK);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), EPM_internal_error);
}

// A walk keeps the first few dozen templates it meets in place and the rest in a set: a
// chain longer than that is walked whole, and a cycle closed far down it still ends it.
TEST_F(TemplateHierarchyTest, LongChainsAreWalkedAndTheirCyclesEnded) {
    // Writes 45 templates, each the child of the one before, and puts the names of all but the
    // first into below, in the order a walk down from the first must list them.
    const auto chain = [this](const std::string& prefix, Names* below) {
        std::vector<EPMTaskTemplate*> made{writeTemplate((prefix + "0").c_str())};
        for (int i = 1; i < 45; ++i) {
            below->push_back(prefix + std::to_string(i));
            made.push_back(writeTemplate(below->back().c_str(), made.back()->tag()));
        }
        return made;
    };
    Names below;
    const std::vector<EPMTaskTemplate*> open = chain("c", &below);
    Collection found;
    ASSERT_TRUE(open.front()->getDescendentTaskTemplates(&found).ok());
    EXPECT_EQ(names(found), below);
    tag_t root = 0;
    ASSERT_TRUE(open.back()->getRootTaskTemplate(root).ok());
    EXPECT_EQ(root, open.front()->tag());

    // Closed before anything walked it: both walks meet the cycle far down.
    Names unused;
    const std::vector<EPMTaskTemplate*> closed = chain("d", &unused);
    // The first template now has the last as its parent. Going up from d44, the walk passes 44
    // more templates before it meets d44 again; going down from d3, it runs through d44 and d0
    // before it returns to d3.
    setStoredParent(closed.front(), closed.back()->tag());
    EXPECT_EQ(closed.back()->getRootTaskTemplate(root), status_t::NOT_OK);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), EPM_internal_error);
    control::reset_errors();
    Collection again;
    EXPECT_EQ(closed[3]->getDescendentTaskTemplates(&again), status_t::NOT_OK);
    EXPECT_EQ(again.size(), 0);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), EPM_internal_error);
}

TEST_F(TemplateHierarchyTest, ReviewTemplateListsSelectSignoffFirst) {
    struct Case {
        const char* parentType;
        std::vector<const char*> childTypes;
        Names expected;
    };
    const char* perform = "EPMPerformSignoffTaskTemplate";
    const char* select = "EPMSelectSignoffTaskTemplate";
    // Children are named by position, so c2 before c1 means that the second one written was moved
    // to the front. Compare the second and fourth rows: the third child is missing when the select
    // template has to be moved forward, and stays when it already stands first. A plain parent
    // type keeps the creation order.
    const Case cases[] = {
        {"EPMReviewTaskTemplate", {perform, select}, {"c2", "c1"}},
        {"EPMReviewTaskTemplate", {perform, select, nullptr}, {"c2", "c1"}},  // the third is dropped
        {"EPMAcknowledgeTaskTemplate", {nullptr, select}, {"c2", "c1"}},
        {"EPMReviewTaskTemplate", {select, perform, nullptr}, {"c1", "c2", "c3"}},
        {"EPMTaskTemplate", {perform, select}, {"c1", "c2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parentType) + " with " + std::to_string(c.childTypes.size()) + " children");
        EPMTaskTemplate* parent = writeTemplate("review", 0, c.parentType);
        for (std::size_t i = 0; i < c.childTypes.size(); ++i)
            ASSERT_NE(writeTemplate(("c" + std::to_string(i + 1)).c_str(), parent->tag(), c.childTypes[i]), nullptr);
        EXPECT_EQ(childrenOf(parent), c.expected);
    }
}

// The new parent's child list is read after the move is saved: a stored template stands
// there by its creation date. When that read fails, the move is taken back.
TEST_F(TemplateHierarchyTest, StoredTemplateMovedUnderAParentStandsByItsCreationDate) {
    control::fix_clock(std::time_t{1700000000});
    EPMTaskTemplate* parent = writeTemplate("parent");
    EPMTaskTemplate* other = writeTemplate("other");
    control::advance_clock(1);
    ASSERT_NE(writeTemplate("older", parent->tag()), nullptr);
    control::advance_clock(1);
    EPMTaskTemplate* moved = writeTemplate("moved", other->tag());
    control::advance_clock(1);
    ASSERT_NE(writeTemplate("younger", parent->tag()), nullptr);

    // Fails one query, the reading of the new parent's children, which comes after the move has
    // been saved. The move therefore has to be undone in the store as well as in memory, and the
    // lock released. The same call made again below meets no failure.
    control::fail_next_calls("enquiry_execute", 1, kInjected);
    EXPECT_EQ(moved->setParentTaskTemplate(parent->tag()), status_t::NOT_OK);
    EXPECT_EQ(epm_test::last_code(), kInjected);
    EXPECT_EQ(storedParent(moved->tag()), other->tag());
    EXPECT_FALSE(moved->isLocked());
    tag_t inMemory = 0;
    ASSERT_TRUE(moved->getParentTaskTemplate(inMemory).ok());
    EXPECT_EQ(inMemory, other->tag());

    ASSERT_TRUE(moved->setParentTaskTemplate(parent->tag()).ok());
    // Written at one, two and three seconds past the start, so the moved template stands in the
    // middle although it joined the parent last.
    EXPECT_EQ(childrenOf(parent), (Names{"older", "moved", "younger"}));
}

// Child lists follow a rollback: a stored child moved in or out after the markpoint is
// where the store has it again, and a child that exists only in memory stays listed.
TEST_F(TemplateHierarchyTest, RolledBackMovesLeaveTheChildListsAsTheyWere) {
    EPMTaskTemplate* parent = writeTemplate("parent");
    EPMTaskTemplate* elsewhere = writeTemplate("elsewhere");
    EPMTaskTemplate* stored = writeTemplate("stored", parent->tag());
    EPMTaskTemplate* visitor = writeTemplate("visitor", elsewhere->tag());
    ASSERT_EQ(childrenOf(parent), (Names{"stored"}));
    EPMTaskTemplate* fresh = writeTemplate("fresh", 0, nullptr, /*keepNew=*/true);
    ASSERT_TRUE(parent->addSubTaskTemplate(fresh).ok());
    ASSERT_EQ(childrenOf(parent), (Names{"stored", "fresh"}));
    // The lists are read before the markpoint so that the moves and the rollback act on lists
    // already remembered.
    ASSERT_EQ(childrenOf(elsewhere), (Names{"visitor"}));
    // A parent that exists only in memory keeps its list there alone.
    EPMTaskTemplate* draft = writeTemplate("draft", 0, nullptr, /*keepNew=*/true);
    EPMTaskTemplate* kid = writeTemplate("kid", 0, nullptr, /*keepNew=*/true);
    EPMTaskTemplate* late = writeTemplate("late", 0, nullptr, /*keepNew=*/true);
    ASSERT_TRUE(draft->addSubTaskTemplate(kid).ok());

    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    // The two stored templates change places, one leaving the parent and one joining it, so the
    // rollback has to put a child back into each list and take one out.
    ASSERT_TRUE(stored->setParentTaskTemplate(elsewhere->tag()).ok());
    ASSERT_TRUE(visitor->setParentTaskTemplate(parent->tag()).ok());
    ASSERT_TRUE(draft->addSubTaskTemplate(late).ok());
    ASSERT_EQ(childrenOf(parent), (Names{"fresh", "visitor"}));
    ASSERT_EQ(childrenOf(draft), (Names{"kid", "late"}));
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);

    EXPECT_EQ(childrenOf(parent), (Names{"stored", "fresh"}));
    EXPECT_EQ(childrenOf(elsewhere), (Names{"visitor"}));
    // kid was added before the markpoint and stays; late was added after it and goes, although
    // neither has been saved.
    EXPECT_EQ(childrenOf(draft), (Names{"kid"}));
}

TEST_F(TemplateHierarchyTest, MovedChildLeavesItsFormerParentsListing) {
    EPMTaskTemplate* a = writeTemplate("a", 0);
    EPMTaskTemplate* b = writeTemplate("b", 0);
    EPMTaskTemplate* child = writeTemplate("child", a->tag());
    // Listed first so that the old parent remembers the child: the move has to correct that list
    // too, not just the new parent's.
    ASSERT_EQ(childrenOf(a), (Names{"child"}));
    ASSERT_TRUE(child->setParentTaskTemplate(b->tag()).ok());
    EXPECT_EQ(childrenOf(a), Names{});
    EXPECT_EQ(childrenOf(b), (Names{"child"}));
}

}  // namespace
