// Making, copying, versioning and removing templates through the exported functions:
// what a new template looks like, that a failed creation leaves nothing behind, and what
// the change functions leave in the store.

#include <functional>

#include "error_stack_reads.h"
#include "itk_templates_fixture.h"
#include "platform/libzelkcore/aom.h"

namespace {

using namespace epm_test;

// Every test starts from a READY root "Process" with the child "step". Creation copies this tree
// when the source tag is 0, so "step" below a new template shows that the base was copied, and no
// children shows that the childless "Source" was.
class ItkTemplateCreationTest : public ItkTemplatesTest {
protected:
    void SetUp() override {
        ItkTemplatesTest::SetUp();
        // A fatal assertion in the base setup only leaves that function, so without this check the
        // lines below would go on with a half-prepared store.
        if (HasFatalFailure()) return;
        // The base template with one step, so that a copy is a tree.
        base_ = writeRoot("Process", READY);
        ASSERT_NE(writeTemplate("step", base_->tag()), nullptr);
        // Clears whatever the setup put on the error stack, so that a test reading the latest
        // error sees only its own calls.
        control::reset_errors();
    }

    // A failed load is recorded as a test failure and does not stop the test. The callers use the
    // result without a null check, so the tag must be that of an existing template.
    static EPMTaskTemplate* loaded(tag_t tag) {
        EPMTaskTemplate* t = nullptr;
        EXPECT_TRUE(EPMTaskTemplate::loadTaskTemplate(tag, t).ok());
        return t;
    }

    static std::string descriptionOf(tag_t tag) {
        String description;
        EXPECT_TRUE(loaded(tag)->getDescription(description).ok());
        return description.c_str();
    }

    // Asks through the exported function, not the parent object, so the checks see what a client
    // would. If the call fails, the count is still 0 unless the call changed it.
    static Names childrenOf(tag_t parent) {
        int n = 0;
        tag_t* children = nullptr;
        EXPECT_EQ(EPM_ask_subtask_templates(parent, &n, &children), 0);
        return namesOf(n, children);
    }

    EPMTaskTemplate* base_ = nullptr;
};

// ---- creating task templates ----

TEST_F(ItkTemplateCreationTest, ASubTemplateIsAttachedAndUnlocked) {
    EPMTaskTemplate* parent = writeRoot("Change", UNDER_CONSTRUCTION);
    // A child that is there beforehand lets the test tell adding to the parent's children from
    // replacing them.
    ASSERT_NE(writeTemplate("first", parent->tag()), nullptr);

    tag_t made = 0;
    // With 0 as the source the base is copied, but the name and description come from the
    // arguments: the result is "review" with the base's "step" below it.
    ASSERT_EQ(EPM_create_task_template_from_template("review", "looks at it", parent->tag(), 0, &made), 0);
    ASSERT_NE(made, tag_t{0});
    EXPECT_EQ(storedName(made), "review");
    EXPECT_EQ(descriptionOf(made), "looks at it");
    EXPECT_EQ(storedParent(made), parent->tag());
    EXPECT_EQ(childrenOf(parent->tag()), (Names{"first", "review"}));
    EXPECT_EQ(childrenOf(made), (Names{"step"}));
    // A template made under a parent is left unlocked, and so is the parent that was changed to
    // take it; a new root, in the next test, stays locked.
    EXPECT_FALSE(lockedByAnyone(made));
    EXPECT_FALSE(lockedByAnyone(parent->tag()));
    EXPECT_FALSE(control::client_list_suspended());
}

// A parent tag of 0 makes a root. The cases use different names, "new", "" and "mine", because all
// three roots stay in the store and a root name that is already taken is refused.
TEST_F(ItkTemplateCreationTest, ARootStaysLockedUnderConstruction) {
    EPMTaskTemplate* source = writeRoot("Source", READY);
    // The fourth and fifth arguments of the short form are not used.
    const struct {
        const char* label;
        // Wrapping each call lets two functions with different argument lists go through the same
        // checks; only the output tag is left open.
        std::function<int(tag_t*)> create;
        const char* expectedName;
        const char* expectedStep;  // the first child copied, or null
    } cases[] = {
        {"short form", [](tag_t* out) { return EPM_create_task_template("new", nullptr, 0, 123, 456, out); }, "new",
         "step"},
        {"null name",
         [](tag_t* out) { return EPM_create_task_template_from_template(nullptr, nullptr, 0, 0, out); }, "", "step"},
        {"from a source",
         [&](tag_t* out) { return EPM_create_task_template_from_template("mine", "", 0, source->tag(), out); },
         "mine", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tag_t made = 0;
        ASSERT_EQ(c.create(&made), 0);
        ASSERT_NE(made, tag_t{0});
        EXPECT_EQ(storedName(made), c.expectedName);
        // Null and "" both end as an empty description: the first two cases pass null, the third
        // passes "".
        EXPECT_EQ(descriptionOf(made), "");
        EXPECT_EQ(storedParent(made), tag_t{0});
        EXPECT_EQ(stageOf(loaded(made)), UNDER_CONSTRUCTION);
        EXPECT_TRUE(lockedByAnyone(made));
        // "Source" was written without children, so its copy has none, while the two copies of the
        // base have "step".
        EXPECT_EQ(childrenOf(made), c.expectedStep != nullptr ? Names{c.expectedStep} : Names{});
    }
    EXPECT_FALSE(control::client_list_suspended());
}

// A creation that fails at any step leaves no copy, no lock and no stale child behind,
// and hands out no tag.
TEST_F(ItkTemplateCreationTest, AFailedCreationLeavesNothing) {
    EPMTaskTemplate* parent = writeRoot("Change", UNDER_CONSTRUCTION);
    ASSERT_NE(writeTemplate("first", parent->tag()), nullptr);
    const tag_t parentTag = parent->tag();
    // An action is a real stored object of the wrong class. Its tag therefore gets past the check
    // that refuses kNowhere, and the failure comes later, when it is loaded as a template.
    EPMAction* action = addAction(parent, EPM_start_action);
    ASSERT_NE(action, nullptr);
    const tag_t notATemplate = action->tag();

    const struct {
        const char* label;
        const char* name;
        tag_t parent;
        tag_t source;
        // Zero here does not mean success: it marks a case where any nonzero code will do, as the
        // last two rows do not fix which one is returned.
        int expected;
        const char* text;  // of the latest error entry, or null
    } cases[] = {
        {"unknown parent", "x", kNowhere, 0, kInvalidTagCode, "Invalid tag passed in"},
        {"unknown source", "x", 0, kNowhere, kInvalidTagCode, "Invalid tag passed in"},
        {"root name taken", "Change", 0, 0, kDuplicateRootName, nullptr},
        {"sibling name taken", "first", parentTag, 0, 33121, nullptr},
        // The class is checked when the object is loaded: the source before the copy,
        // the parent only after it, which the copy must not outlive.
        {"source not a template", "x", 0, notATemplate, 0, nullptr},
        {"parent not a template", "x", notATemplate, 0, 0, nullptr},
    };
    // Taken once, before the loop, so each case is measured against the same starting point and
    // something left by one case also shows in the ones after it.
    const auto before = population();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::reset_errors();
        // A value that is neither 0 nor a tag from this test, so the later check for 0 proves that
        // the function cleared the output and did not merely leave it alone.
        tag_t made = 4242;
        const int result = EPM_create_task_template_from_template(c.name, "", c.parent, c.source, &made);
        EXPECT_NE(result, 0);
        if (c.expected != 0) {
            EXPECT_EQ(result, c.expected);
        }
        ASSERT_FALSE(control::error_codes().empty());
        // The returned code and the newest entry on the error stack must agree, also where the
        // exact code is left open.
        EXPECT_EQ(epm_test::last_code(), result);
        if (c.text != nullptr) {
            EXPECT_EQ(lastErrorText(), c.text);
        }
        EXPECT_EQ(made, tag_t{0});
        EXPECT_EQ(population(), before);
        EXPECT_FALSE(lockedByAnyone(parentTag));
        EXPECT_FALSE(control::client_list_suspended());
        // A sub-template that was attached before the failure and then deleted could still be
        // listed by the parent; this catches it even when the population is right.
        EXPECT_EQ(childrenOf(parentTag), (Names{"first"}));
    }
}

// A creation under a parent that fails at any save, with every later save failing too
// (so that no tidying by a save can work either), leaves the parent's children as they
// were, and a later creation under it works.
TEST_F(ItkTemplateCreationTest, AFailedSubTemplateCreationLeavesTheParentsChildren) {
    EPMTaskTemplate* parent = writeRoot("Change", UNDER_CONSTRUCTION);
    ASSERT_NE(writeTemplate("first", parent->tag()), nullptr);
    const tag_t parentTag = parent->tag();
    ASSERT_EQ(childrenOf(parentTag), (Names{"first"}));
    const auto before = population();
    // Moves the first failing save one step later each round until the creation succeeds. If it
    // needed three saves, skips 0, 1 and 2 would fail and skip 3 would succeed, so each save is
    // tried as the point of failure without knowing their number.
    for (int skip = 0;; ++skip) {
        SCOPED_TRACE(testing::Message() << "every save after " << skip << " fails");
        // Ends the test if the creation never succeeds; the loop has no other limit.
        ASSERT_LT(skip, 100);
        control::reset_errors();
        control::fail_calls_after("save", skip, 1000, kInjected);
        tag_t made = 4242;
        const int result = EPM_create_task_template_from_template("second", "", parentTag, 0, &made);
        // The faults must be off before the checks and before the next round, or they would
        // disturb calls that are not under test.
        control::clear_faults();
        if (result == 0) break;
        EXPECT_EQ(result, kInjected);
        EXPECT_EQ(made, tag_t{0});
        EXPECT_EQ(childrenOf(parentTag), (Names{"first"}));
        EXPECT_EQ(population(), before);
        EXPECT_FALSE(lockedByAnyone(parentTag));
    }
    // The round that succeeded ran in the same store as all the failed ones, so exactly one
    // "second" shows that none of them left a child behind.
    EXPECT_EQ(childrenOf(parentTag), (Names{"first", "second"}));
}

TEST_F(ItkTemplateCreationTest, WithoutAReleasedBaseThereIsNothingToCopy) {
    // The base keeps its name and its place as a root; only its stage changes, and that is enough
    // for it not to be found as something to copy.
    ASSERT_TRUE(base_->setStage(UNDER_CONSTRUCTION).ok());
    const auto before = population();
    tag_t made = 4242;
    EXPECT_EQ(EPM_create_task_template("new", "", 0, 0, 0, &made), kNoBaseTemplateCode);
    EXPECT_EQ(made, tag_t{0});
    // Set again because the first call has already cleared it; otherwise the second check would
    // pass even if the second function never touched its output.
    made = 4242;
    EXPECT_EQ(EPM_create_process_template("new", "", &made), kNoBaseTemplateCode);
    EXPECT_EQ(made, tag_t{0});
    EXPECT_EQ(epm_test::last_code(), kNoBaseTemplateCode);
    EXPECT_EQ(population(), before);
}

// ---- creating process templates ----

TEST_F(ItkTemplateCreationTest, AProcessTemplateIsARootUnderConstruction) {
    EPMTaskTemplate* source = writeRoot("Source", READY);
    const struct {
        const char* label;
        // Zero selects the base, which brings "step" along; "Source" has no children, so its copy
        // has no steps.
        tag_t source;
        const char* name;
        Names steps;
    } cases[] = {
        {"from the base", 0, "Change", {"step"}},
        {"from a source", source->tag(), "Other", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tag_t made = 0;
        ASSERT_EQ(EPM_create_process_template_from_template(c.name, "what it is", c.source, &made), 0);
        ASSERT_NE(made, tag_t{0});
        EXPECT_EQ(storedName(made), c.name);
        EXPECT_EQ(descriptionOf(made), "what it is");
        EXPECT_EQ(storedParent(made), tag_t{0});
        EXPECT_EQ(stageOf(loaded(made)), UNDER_CONSTRUCTION);
        EXPECT_EQ(childrenOf(made), c.steps);
        tag_t found = 0;
        // The new template can be found by name at once, while still under construction, and the
        // search must give the copy's own tag.
        EXPECT_EQ(EPM_find_template(c.name, PROCESS_TEMPLATES, &found), 0);
        EXPECT_EQ(found, made);
    }
    EXPECT_FALSE(control::client_list_suspended());
}

TEST_F(ItkTemplateCreationTest, AFailedProcessTemplateLeavesNoCopy) {
    // The root that holds the name is itself under construction, so a name is taken before its
    // template is released.
    ASSERT_NE(writeRoot("Change", UNDER_CONSTRUCTION), nullptr);
    const auto before = population();
    tag_t made = 4242;
    EXPECT_EQ(EPM_create_process_template("Change", "", &made), kDuplicateRootName);
    EXPECT_EQ(made, tag_t{0});
    EXPECT_EQ(population(), before);
    EXPECT_FALSE(control::client_list_suspended());
}

// ---- copies, versions and removal ----

TEST_F(ItkTemplateCreationTest, CopyAndAddSubTemplate) {
    EPMTaskTemplate* root = writeRoot("Change", UNDER_CONSTRUCTION);
    tag_t copy = 0;
    // The copy is a second root named "Process": copying keeps the source's name and does not
    // refuse it as a duplicate, unlike creation with a name already in use.
    ASSERT_EQ(EPM_copy_task_template(base_->tag(), &copy), 0);
    ASSERT_NE(copy, tag_t{0});
    EXPECT_EQ(storedName(copy), "Process");
    EXPECT_EQ(childrenOf(copy), (Names{"step"}));
    EXPECT_TRUE(lockedByAnyone(copy));
    // Renamed before it is attached, so that the child list below shows this very copy and the new
    // name.
    ASSERT_TRUE(loaded(copy)->setName(String("copied")).ok());
    ASSERT_EQ(EPM_add_subtask_template(root->tag(), copy), 0);
    EXPECT_EQ(storedParent(copy), root->tag());
    EXPECT_EQ(childrenOf(root->tag()), (Names{"copied"}));
}

// A version is edited and then let go: unlocking it also lets the retired source be read
// afresh.
TEST_F(ItkTemplateCreationTest, ModifyThenUnlockTheVersion) {
    EPMTaskTemplate* released = writeRoot("Change", READY);
    tag_t version = 0;
    // With false the released template is not kept in use: it becomes OBSOLETE as soon as the
    // version exists, and both stay locked until the version is unlocked.
    ASSERT_EQ(EPM_modify_task_template(released->tag(), false, &version), 0);
    ASSERT_NE(version, tag_t{0});
    EXPECT_EQ(stageOf(loaded(version)), UNDER_CONSTRUCTION);
    EXPECT_EQ(stageOf(released), OBSOLETE);
    EXPECT_TRUE(lockedByAnyone(version));
    EXPECT_TRUE(lockedByAnyone(released->tag()));

    // Only the version is passed, yet the retired source is unlocked with it. The source keeps the
    // stage OBSOLETE; unlocking does not bring it back.
    ASSERT_EQ(EPM_unlock_modified_templates(1, &version), 0);
    EXPECT_FALSE(lockedByAnyone(version));
    EXPECT_FALSE(released->isLocked());
    EXPECT_FALSE(lockedByAnyone(released->tag()));
    EXPECT_EQ(stageOf(released), OBSOLETE);
    // An empty list is accepted with a null array and counts as success.
    EXPECT_EQ(EPM_unlock_modified_templates(0, nullptr), 0);
}

TEST_F(ItkTemplateCreationTest, ModifyWithKeepLeavesTheReleasedTemplate) {
    EPMTaskTemplate* released = writeRoot("Change", READY);
    tag_t version = 0;
    ASSERT_EQ(EPM_modify_task_template(released->tag(), true, &version), 0);
    // With true the source stays READY beside the new version, where the test above saw it become
    // OBSOLETE.
    EXPECT_EQ(stageOf(released), READY);
    EXPECT_EQ(stageOf(loaded(version)), UNDER_CONSTRUCTION);
}

// Attaching fails for reasons other than a bad tag: the stored code is the answer and
// nothing changes.
TEST_F(ItkTemplateCreationTest, AFailedAttachChangesNothing) {
    struct Case {
        const char* what;
        bool childLockedElsewhere;
        bool underOwnDescendant;
    };
    const Case cases[] = {
        {"the child would be its own ancestor", false, true},
        {"the child is locked by another session", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs the setup again for each case, so the second one works on templates of its own and
        // not on those the first one used.
        SetUp();
        EPMTaskTemplate* root = writeRoot("Change", UNDER_CONSTRUCTION);
        EPMTaskTemplate* child = writeTemplate("child", root->tag());
        EPMTaskTemplate* grandchild = writeTemplate("grandchild", child->tag());
        EPMTaskTemplate* other = writeRoot("Other", UNDER_CONSTRUCTION);
        // In the first case "child" would go under "grandchild", which is already below it, and so
        // close a loop. In the second the target is an unrelated root, so only the lock can stop
        // the move.
        const tag_t parent = c.underOwnDescendant ? grandchild->tag() : other->tag();
        if (c.childLockedElsewhere) {
            // The lock is taken in a second session and the test then returns to its own, so the
            // attach meets a lock held by someone else.
            const int mine = control::current_session();
            ASSERT_NE(control::start_session("other"), 0);
            ASSERT_EQ(AOM_lock(child->tag()), 0);
            ASSERT_TRUE(control::switch_session(mine));
        }
        control::reset_errors();

        const int result = EPM_add_subtask_template(parent, child->tag());

        EXPECT_NE(result, 0);
        ASSERT_FALSE(control::error_codes().empty());
        EXPECT_EQ(epm_test::last_code(), result);
        EXPECT_EQ(storedParent(child->tag()), root->tag());
        EXPECT_EQ(childrenOf(root->tag()), (Names{"child"}));
        // Both possible targets start without children, so an empty list is right in either case.
        EXPECT_EQ(childrenOf(parent), Names{});
        // Asks the object and not the store: in the second case the other session still holds its
        // lock, so lockedByAnyone could not be expected to be false.
        EXPECT_FALSE(child->isLocked());
    }
}

// Removing fails at any save or lock, with every later one failing too: the template
// stays under its parent, its sibling still waits for it, nothing is left locked, and a
// later removal works.
TEST_F(ItkTemplateCreationTest, RemoveIsAllOrNothing) {
    for (const char* operation : {"save", "lock"}) {
        // Each operation needs a whole tree to begin with, as the round for "save" ends with "cut"
        // really removed.
        SetUp();
        EPMTaskTemplate* root = writeRoot("Change", UNDER_CONSTRUCTION);
        EPMTaskTemplate* kept = writeTemplate("kept", root->tag());
        EPMTaskTemplate* cut = writeTemplate("cut", root->tag());
        ASSERT_NE(writeTemplate("below", cut->tag()), nullptr);
        const tag_t rootTag = root->tag();
        const tag_t cutTag = cut->tag();
        const tag_t keptTag = kept->tag();
        // Makes "kept" wait for "cut", so a removal has to change a sibling as well as the parent,
        // and a failure between the two would show.
        ASSERT_EQ(EPM_add_predecessor_task_templates(keptTag, 1, &cutTag, EPM_start_action), 0);
        const auto waitsFor = [keptTag] {
            int n = 0;
            tag_t* predecessors = nullptr;
            EXPECT_EQ(EPM_ask_predecessor_task_templates(keptTag, EPM_start_action, &n, &predecessors), 0);
            return namesOf(n, predecessors);
        };
        // The failing call moves one later each round until the removal goes through, so each
        // save, and then each lock, is the first to fail once.
        for (int skip = 0;; ++skip) {
            SCOPED_TRACE(testing::Message() << "every " << operation << " after " << skip << " fails");
            ASSERT_LT(skip, 100);
            control::reset_errors();
            control::fail_calls_after(operation, skip, 1000, kInjected);
            const int result = EPM_remove_task_template(cutTag);
            control::clear_faults();
            if (result == 0) break;
            EXPECT_EQ(result, kInjected);
            EXPECT_EQ(storedParent(cutTag), rootTag);
            EXPECT_EQ(childrenOf(rootTag), (Names{"kept", "cut"}));
            EXPECT_EQ(childrenOf(cutTag), (Names{"below"}));
            EXPECT_EQ(waitsFor(), (Names{"cut"}));
            for (const tag_t t : {rootTag, cutTag, keptTag}) EXPECT_FALSE(lockedByAnyone(t));
        }
        // Reached only after the removal that succeeded: "cut" is now a root, and the sibling's
        // wait for it has gone as well.
        EXPECT_EQ(storedParent(cutTag), tag_t{0});
        EXPECT_EQ(childrenOf(rootTag), (Names{"kept"}));
        EXPECT_EQ(waitsFor(), Names{});
    }
}

TEST_F(ItkTemplateCreationTest, DeleteAndRemove) {
    EPMTaskTemplate* root = writeRoot("Change", UNDER_CONSTRUCTION);
    EPMTaskTemplate* kept = writeTemplate("kept", root->tag());
    EPMTaskTemplate* cut = writeTemplate("cut", root->tag());
    const tag_t grandchild = writeTemplate("below", cut->tag())->tag();

    // Removing only detaches: "cut" becomes a root and keeps "below", which splits the tree into
    // "Change" with "kept" and "cut" with "below".
    ASSERT_EQ(EPM_remove_task_template(cut->tag()), 0);
    EXPECT_EQ(storedParent(cut->tag()), tag_t{0});
    EXPECT_EQ(childrenOf(root->tag()), (Names{"kept"}));
    EXPECT_EQ(childrenOf(cut->tag()), (Names{"below"}));
    // A root has no parent to leave.
    EXPECT_EQ(EPM_remove_task_template(root->tag()), kInternalErrorCode);

    // The tags are copied out first, so nothing after the deletion has to go through the objects
    // of deleted templates.
    const tag_t rootTag = root->tag();
    const tag_t keptTag = kept->tag();
    ASSERT_EQ(EPM_delete_task_template(rootTag), 0);
    EXPECT_FALSE(exists(rootTag));
    EXPECT_FALSE(exists(keptTag));
    // Deleting takes the children that are still attached, so "kept" goes with its root, while
    // "below" survives because its parent was detached earlier.
    EXPECT_TRUE(exists(grandchild));
}

}  // namespace
