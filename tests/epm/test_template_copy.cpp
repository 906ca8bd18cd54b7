// The deep copy of a template tree: what the copy mirrors and what it makes anew, the
// copy of a sub-template as a tree of its own, and failures that must leave nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "template_copy_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::kInjected;
using epm_test::Names;

// Source tree, in listing order: Proc, a, b, c, a1 (a1 under a; a, b and c under Proc).
//   Proc: start action with handlers h-one, h-two and a rule of r-one; perform action
//         with h-perform; complete predecessor b; location 100, 200, 5, 6, 7, 8.
//   b:    start predecessor a, complete predecessor a1, a signoff profile of 2 signoffs.
//   c:    start predecessor a.
//   a, a1: no actions.
class DeepCopyTest : public epm_test::TemplateCopyTest {
protected:
    void SetUp() override {
        TemplateCopyTest::SetUp();
        if (HasFatalFailure()) return;
        root = writeTemplate("Proc");
        a = writeTemplate("a", root->tag());
        b = writeTemplate("b", root->tag());
        c = writeTemplate("c", root->tag());
        a1 = writeTemplate("a1", a->tag());
        ASSERT_TRUE(root->setStage(READY).ok());
        const int location[6] = {100, 200, 5, 6, 7, 8};
        ASSERT_TRUE(root->setLocation(location).ok());

        EPMAction* start = addAction(root, EPM_start_action);
        addHandler(start, "h-one");
        addHandler(start, "h-two");
        addRule(start, {"r-one"});
        addHandler(addAction(root, EPM_perform_action), "h-perform");

        const EPMTaskTemplate* const preA[] = {a};
        const EPMTaskTemplate* const preA1[] = {a1};
        const EPMTaskTemplate* const preB[] = {b};
        ASSERT_TRUE(b->addStartPredecessors(1, preA).ok());
        ASSERT_TRUE(b->addCompletePredecessors(1, preA1).ok());
        ASSERT_TRUE(c->addStartPredecessors(1, preA).ok());
        ASSERT_TRUE(root->addCompletePredecessors(1, preB).ok());

        EPMSignoffProfile* profile = nullptr;
        ASSERT_TRUE(EPMSignoffProfile::createInstance(b->tag(), 0, 0, false, 2, -1, &profile).ok());
        ASSERT_TRUE(profile->save().ok());
        ASSERT_TRUE(profile->unlock().ok());
        ASSERT_TRUE(b->addSignoffProfile(profile->tag()).ok());
        control::reset_errors();
    }

    // Every action of the template as "code: handlers | rule handlers per rule", in order;
    // `tags` collects the tags of the actions and of everything on them.
    static Names describeActions(const EPMTaskTemplate* t, std::vector<tag_t>* tags) {
        Names out;
        int n = 0;
        EPMAction** actions = nullptr;
        EXPECT_TRUE(t->getActions(&n, &actions).ok());
        for (int i = 0; i < n; ++i) {
            EPMAction* action = actions[i];
            tags->push_back(action->tag());
            int code = 0;
            EXPECT_TRUE(action->getActionType(&code).ok());
            std::string text = std::to_string(code) + ":";
            int nh = 0;
            EPMHandler** handlers = nullptr;
            EXPECT_TRUE(action->getActionHandlers(&nh, &handlers).ok());
            for (int h = 0; h < nh; ++h) {
                tags->push_back(handlers[h]->tag());
                text += std::string(" ") + handlers[h]->name();
            }
            SM_free(handlers);
            int nr = 0;
            EPMBusinessRule** rules = nullptr;
            EXPECT_TRUE(action->getRules(&nr, &rules).ok());
            for (int r = 0; r < nr; ++r) {
                tags->push_back(rules[r]->tag());
                text += " |";
                int nb = 0;
                EPMBRHandler** ruleHandlers = nullptr;
                EXPECT_TRUE(rules[r]->getBRHandlers(&nb, &ruleHandlers).ok());
                for (int k = 0; k < nb; ++k) {
                    tags->push_back(ruleHandlers[k]->tag());
                    text += std::string(" ") + ruleHandlers[k]->name();
                }
                SM_free(ruleHandlers);
            }
            SM_free(rules);
            out.push_back(text);
        }
        SM_free(actions);
        return out;
    }

    static std::vector<tag_t> tagsOf(int n, EPMTaskTemplate** templates) {
        std::vector<tag_t> out;
        for (int i = 0; i < n; ++i) out.push_back(templates[i]->tag());
        SM_free(templates);
        return out;
    }
    static std::vector<tag_t> startPredecessorTags(const EPMTaskTemplate* t) {
        int n = 0;
        EPMTaskTemplate** found = nullptr;
        EXPECT_TRUE(t->getStartPredecessors(&n, &found).ok());
        return tagsOf(n, found);
    }
    static std::vector<tag_t> completePredecessorTags(const EPMTaskTemplate* t) {
        int n = 0;
        EPMTaskTemplate** found = nullptr;
        EXPECT_TRUE(t->getCompletePredecessors(&n, &found).ok());
        return tagsOf(n, found);
    }
    static std::vector<tag_t> profilesOf(const EPMTaskTemplate* t) {
        TagList profiles;
        EXPECT_TRUE(t->getAllSignoffProfiles(profiles).ok());
        return profiles.tags();
    }

    EPMTaskTemplate* root = nullptr;
    EPMTaskTemplate* a = nullptr;
    EPMTaskTemplate* b = nullptr;
    EPMTaskTemplate* c = nullptr;
    EPMTaskTemplate* a1 = nullptr;
};

TEST_F(DeepCopyTest, ARootIsMirroredIntoANewTreeOfNewObjects) {
    std::vector<tag_t> sourceTags;
    const Names sourceActions = describeActions(root, &sourceTags);
    const std::map<std::string, int> before = population();

    EPMTaskTemplate* top = nullptr;
    ASSERT_TRUE(root->copy(&top).ok());
    ASSERT_NE(top, nullptr);
    EXPECT_NE(top->tag(), root->tag());
    EXPECT_TRUE(top->isLocked());
    EXPECT_FALSE(control::client_list_suspended());

    const std::vector<EPMTaskTemplate*> sources = tree(root);
    const std::vector<EPMTaskTemplate*> copies = tree(top);
    ASSERT_EQ(copies.size(), sources.size());
    std::map<std::string, EPMTaskTemplate*> copyNamed;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        SCOPED_TRACE(nameOf(sources[i]));
        EXPECT_EQ(nameOf(copies[i]), nameOf(sources[i]));
        EXPECT_EQ(storedStage(copies[i]), OBSOLETE);
        EXPECT_EQ(std::count(sources.begin(), sources.end(), copies[i]), 0);
        // Every copy but the top is unlocked again.
        EXPECT_EQ(copies[i]->isLocked(), i == 0);
        copyNamed[nameOf(copies[i])] = copies[i];
    }

    // The tree is re-made on the copies.
    tag_t parent = 1;
    ASSERT_TRUE(top->getParentTaskTemplate(parent).ok());
    EXPECT_EQ(parent, tag_t{0});
    ASSERT_TRUE(copyNamed["a1"]->getParentTaskTemplate(parent).ok());
    EXPECT_EQ(parent, copyNamed["a"]->tag());
    ASSERT_TRUE(copyNamed["b"]->getParentTaskTemplate(parent).ok());
    EXPECT_EQ(parent, top->tag());

    // Actions, handlers, rules and rule handlers: the same shape in the same order, every
    // object new.
    std::vector<tag_t> copyTags;
    EXPECT_EQ(describeActions(top, &copyTags), sourceActions);
    ASSERT_EQ(copyTags.size(), sourceTags.size());
    for (const tag_t copied : copyTags) EXPECT_EQ(std::count(sourceTags.begin(), sourceTags.end(), copied), 0);

    // Predecessors name the copies; the top copy keeps its complete predecessor.
    EXPECT_EQ(startPredecessorTags(copyNamed["b"]), std::vector<tag_t>{copyNamed["a"]->tag()});
    EXPECT_EQ(completePredecessorTags(copyNamed["b"]), std::vector<tag_t>{copyNamed["a1"]->tag()});
    EXPECT_EQ(startPredecessorTags(copyNamed["c"]), std::vector<tag_t>{copyNamed["a"]->tag()});
    EXPECT_EQ(completePredecessorTags(top), std::vector<tag_t>{copyNamed["b"]->tag()});

    // Templates without actions get an empty start action.
    for (const char* name : {"a", "a1"}) {
        SCOPED_TRACE(name);
        EPMAction* start = nullptr;
        ASSERT_TRUE(copyNamed[name]->getAction(EPM_start_action, &start).ok());
        EXPECT_NE(start, nullptr);
    }

    // The profile is a copy of its own.
    const std::vector<tag_t> sourceProfiles = profilesOf(b);
    const std::vector<tag_t> copiedProfiles = profilesOf(copyNamed["b"]);
    ASSERT_EQ(copiedProfiles.size(), 1u);
    EXPECT_NE(copiedProfiles[0], sourceProfiles[0]);
    POMObject* loaded = nullptr;
    ASSERT_TRUE(Tag(copiedProfiles[0]).object(&loaded).ok());
    int signoffs = 0;
    ASSERT_TRUE(dynamic_cast<EPMSignoffProfile*>(loaded)->getNumberOfSignoffs(signoffs).ok());
    EXPECT_EQ(signoffs, 2);

    // The top copy starts at the origin of the diagram.
    int* location = nullptr;
    ASSERT_TRUE(top->getLocation(&location).ok());
    EXPECT_EQ(std::vector<int>(location, location + 6), (std::vector<int>{0, 0, 5, 6, 7, 8}));
    SM_free(location);

    // The source is as it was, and the copy made exactly one new object per source object,
    // plus the start actions of a and a1 and the relation of the copied profile.
    EXPECT_EQ(stageOf(root), READY);
    std::vector<tag_t> sourceTagsAfter;
    EXPECT_EQ(describeActions(root, &sourceTagsAfter), sourceActions);
    EXPECT_EQ(sourceTagsAfter, sourceTags);
    EXPECT_EQ(profilesOf(b), sourceProfiles);
    std::map<std::string, int> expected = before;
    expected["EPMTaskTemplate"] += 5;
    expected["EPMAction"] += 4 + 2;  // those of Proc, b and c, and new start actions
    expected["EPMHandler"] += 3 + 1;  // rule handlers are handlers too
    expected["EPMBusinessRule"] += 1;
    expected["EPMBRHandler"] += 1;
    expected["EPMSignoffProfile"] += 1;
    expected["ZelkRelation"] += 1;
    EXPECT_EQ(population(), expected);
}

TEST_F(DeepCopyTest, ASubTemplateBecomesARootWithoutItsStartPredecessors) {
    EPMTaskTemplate* copied = nullptr;
    ASSERT_TRUE(c->copy(&copied).ok());
    tag_t parent = 1;
    ASSERT_TRUE(copied->getParentTaskTemplate(parent).ok());
    EXPECT_EQ(parent, tag_t{0});
    EXPECT_EQ(nameOf(copied), "c");
    EXPECT_TRUE(startPredecessorTags(copied).empty());
    // The source keeps its own.
    EXPECT_EQ(startPredecessorTags(c), std::vector<tag_t>{a->tag()});
}

TEST_F(DeepCopyTest, ACompletePredecessorOutsideTheSubtreeFailsAndLeavesNothing) {
    const std::map<std::string, int> before = population();
    EPMTaskTemplate* copied = nullptr;
    EXPECT_FALSE(b->copy(&copied).ok());
    EXPECT_EQ(copied, nullptr);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), EPM_internal_error);
    EXPECT_EQ(population(), before);
    EXPECT_FALSE(control::client_list_suspended());
    EXPECT_EQ(completePredecessors(b), Names{"a1"});
}

TEST_F(DeepCopyTest, AnInjectedFailurePartWayLeavesNothing) {
    // "refresh" first strikes at the copied signoff profile of b, the third template
    // copied; "lock" at the very end, when the top copy is locked for the caller.
    for (const char* operation : {"markpoint", "refresh", "lock"}) {
        SCOPED_TRACE(operation);
        control::reset_errors();
        const std::map<std::string, int> before = population();
        control::fail_next_calls(operation, 1, kInjected);
        EPMTaskTemplate* copied = nullptr;
        EXPECT_FALSE(root->copy(&copied).ok());
        control::clear_faults();
        EXPECT_EQ(copied, nullptr);
        EXPECT_TRUE(ERROR_store_ask_had_error(kInjected));
        EXPECT_EQ(population(), before);
        EXPECT_FALSE(control::client_list_suspended());
        EXPECT_FALSE(root->isLocked());
    }
    // The source still copies afterwards.
    EPMTaskTemplate* copied = nullptr;
    EXPECT_TRUE(root->copy(&copied).ok());
}

}  // namespace
