// Creating templates under the name rules, renaming, and the stage of a template tree.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epmaction.h"
#include "epm/include/epmbrhandler.h"
#include "platform/libsysbase/sm.h"
#include "template_root_fixture.h"

namespace {

namespace control = platform::control;
using Codes = std::vector<int>;

// Expected in RenamingARoot as the last code on the error stack, after a root is given a name of
// 33 characters.
constexpr int kNameTooLong = 27005;
// Clashes between roots and between siblings have separate codes, so the case tables check which
// name rule refused the name and not merely that one did.
constexpr int kDuplicateRootName = 33120;
constexpr int kDuplicateSiblingName = 33121;

// The tests set up templates with writeRoot, which takes stage, classification, parent and type as
// given, then call the operation under test and look at three things: what the object answers,
// what is stored under its tag, and which codes lie on the error store. Stored and answered values
// can differ, above all for the stage of a sub-template.
class TemplateCreationTest : public epm_test::RootTemplateTest {
protected:
    // Reads the list afresh on each call, so results from before and after an operation can be
    // compared. The order of the names counts in that comparison.
    static std::vector<std::string> childrenOf(EPMTaskTemplate* parent) {
        Collection children;
        EXPECT_TRUE(parent->getSubTaskTemplates(children).ok());
        return names(children);
    }
};

// ---- creation ----

TEST_F(TemplateCreationTest, ANewTemplateHasTheDefaults) {
    EPMTaskTemplate* made = nullptr;
    // Parent tag 0 asks for a root. The 0 before the out pointer is the type.
    ASSERT_TRUE(EPMTaskTemplate::createInstance("Fresh", "what it does", 0, OTHER_TEMPLATES, 0, &made).ok());
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->isNew());

    String text;
    ASSERT_TRUE(made->getName(text).ok());
    EXPECT_STREQ(text.c_str(), "Fresh");
    ASSERT_TRUE(made->getDescription(text).ok());
    EXPECT_STREQ(text.c_str(), "what it does");
    ASSERT_TRUE(made->getIconKey(text).ok());
    EXPECT_STREQ(text.c_str(), "task");
    // The out variables for stage, classification and quorum start at values other than the
    // expected ones (OBSOLETE against READY, for example), so a getter that reports ok without
    // writing its result fails the check.
    EPM_template_stage_e stage = OBSOLETE;
    ASSERT_TRUE(made->getStage(&stage).ok());
    EXPECT_EQ(stage, READY);
    EPM_template_classification_e classification = PROCESS_TEMPLATES;
    ASSERT_TRUE(made->getTemplateClassification(&classification).ok());
    EXPECT_EQ(classification, OTHER_TEMPLATES);
    int quorum = -1;
    ASSERT_TRUE(made->getSignoffQuorum(&quorum).ok());
    EXPECT_EQ(quorum, 0);
    EXPECT_FALSE(made->isShowInProcessStage());
    // The getter gives no length, so the check relies on six integers being there. The array is
    // the caller's to release with SM_free.
    int* layout = nullptr;
    ASSERT_TRUE(made->getLocation(&layout).ok());
    EXPECT_EQ(std::vector<int>(layout, layout + 6), std::vector<int>(6, 0));
    SM_free(layout);

    // A null type is the default business type.
    tag_t type = 0;
    ASSERT_TRUE(made->askType(&type).ok());
    EXPECT_EQ(type, epm_test::type_named("EPMTaskTemplate"));
    ASSERT_TRUE(made->askTypeName(text).ok());
    EXPECT_STREQ(text.c_str(), "EPMTaskTemplate");

    int count = -1;
    EPMAction** actions = nullptr;
    ASSERT_TRUE(made->getActions(&count, &actions).ok());
    EXPECT_EQ(count, 0);
    SM_free(actions);
    EPMTaskTemplate** predecessors = nullptr;
    ASSERT_TRUE(made->getStartPredecessors(&count, &predecessors).ok());
    EXPECT_EQ(count, 0);
    SM_free(predecessors);
    ASSERT_TRUE(made->getCompletePredecessors(&count, &predecessors).ok());
    EXPECT_EQ(count, 0);
    SM_free(predecessors);
    // Standing last, this covers the getters too: reading the empty action and predecessor lists
    // must not leave an error behind.
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(TemplateCreationTest, ANewSubTemplateIsListedByItsParent) {
    EPMTaskTemplate* parent = writeRoot("Process", READY);
    ASSERT_NE(writeRoot("first", READY, 0, parent->tag()), nullptr);
    EPMTaskTemplate* made = nullptr;
    // No other call links the two templates, so createInstance itself has to add the child to the
    // parent's list, behind the one already there.
    ASSERT_TRUE(EPMTaskTemplate::createInstance("second", "", parent->tag(), PROCESS_TEMPLATES, 0, &made).ok());
    EXPECT_EQ(childrenOf(parent), (std::vector<std::string>{"first", "second"}));
}

TEST_F(TemplateCreationTest, NamesAreUniqueAmongLiveRootsAndAmongSiblings) {
    EPMTaskTemplate* mine = writeRoot("Mine", READY);
    EPMTaskTemplate* a = writeRoot("a", OBSOLETE, 0, mine->tag());
    EPMTaskTemplate* b = writeRoot("b", OBSOLETE, 0, mine->tag());
    // "a1" exists below a but not below b, so the same name is refused in one place and accepted
    // in the other.
    ASSERT_NE(writeRoot("a1", OBSOLETE, 0, a->tag()), nullptr);
    ASSERT_NE(writeRoot("Released", READY), nullptr);
    ASSERT_NE(writeRoot("Draft", UNDER_CONSTRUCTION), nullptr);
    ASSERT_NE(writeRoot("Old", OBSOLETE), nullptr);
    ASSERT_NE(writeRoot("Other", READY, OTHER_TEMPLATES), nullptr);
    ASSERT_NE(writeRoot("Other draft", UNDER_CONSTRUCTION, OTHER_TEMPLATES), nullptr);

    struct Case {
        const char* name;
        // Null stands for a root; the loop turns it into parent tag 0.
        EPMTaskTemplate* parent;
        EPM_template_classification_e classification;
        Codes codes;  // empty: created
    };
    // The rows run in order against one set of templates, and what an accepted row creates stays
    // for the rows after it: "Old" as a root, "Released" below mine, "a1" below b. A new row that
    // uses one of these names in the same place must allow for that.
    const Case cases[] = {
        {"Old", nullptr, PROCESS_TEMPLATES, {}},
        {"Released", nullptr, PROCESS_TEMPLATES, {kDuplicateRootName}},
        {"Draft", nullptr, PROCESS_TEMPLATES, {kDuplicateRootName}},
        // The other classification's live roots count too, both ways.
        {"Other", nullptr, PROCESS_TEMPLATES, {kDuplicateRootName}},
        {"Other draft", nullptr, PROCESS_TEMPLATES, {kDuplicateRootName}},
        {"Released", nullptr, OTHER_TEMPLATES, {kDuplicateRootName}},
        // Root names mean nothing below a root, and only siblings count there.
        {"Released", mine, PROCESS_TEMPLATES, {}},
        {"a", mine, PROCESS_TEMPLATES, {kDuplicateSiblingName}},
        {"a1", b, PROCESS_TEMPLATES, {}},
        {"a1", a, PROCESS_TEMPLATES, {kDuplicateSiblingName}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << (c.parent ? " below a parent" : " as a root"));
        control::reset_errors();
        // Read in each pass because earlier rows change the list: when "a" is refused below mine,
        // the "Released" made by the row before is already among the children.
        const std::vector<std::string> before = c.parent ? childrenOf(c.parent) : std::vector<std::string>{};
        // Starts as a non-null value that the test only compares, so the check below can tell that
        // a refused creation sets the out pointer to null and does not just leave it alone.
        EPMTaskTemplate* made = reinterpret_cast<EPMTaskTemplate*>(&made);
        const status_t result = EPMTaskTemplate::createInstance(c.name, "", c.parent ? c.parent->tag() : 0,
                                                                c.classification, 0, &made);
        EXPECT_EQ(result.ok(), c.codes.empty());
        EXPECT_EQ(made != nullptr, c.codes.empty());
        // Compares the whole list, so a refusal must store its one code and nothing more, and a
        // success must store none.
        EXPECT_EQ(control::error_codes(), c.codes);
        // A template that did not come to exist is not left among its parent's children.
        if (c.parent && !c.codes.empty()) {
            EXPECT_EQ(childrenOf(c.parent), before);
        }
    }
}

TEST_F(TemplateCreationTest, UpgradeToolsStoreTheNameUnchecked) {
    ASSERT_NE(writeRoot("Released", READY), nullptr);
    EPMTaskTemplate* made = nullptr;
    // A live root already holds "Released", a name createInstance refuses with kDuplicateRootName
    // in the test above. This entry point must let it through without storing an error.
    ASSERT_TRUE(
        EPMTaskTemplate::createInstanceUpgradeOnly("Released", "", 0, PROCESS_TEMPLATES, 0, made).ok());
    ASSERT_NE(made, nullptr);
    String name;
    ASSERT_TRUE(made->getName(name).ok());
    EXPECT_STREQ(name.c_str(), "Released");
    EXPECT_TRUE(control::error_codes().empty());
}

// ---- renaming a root ----

TEST_F(TemplateCreationTest, RenamingARoot) {
    ASSERT_NE(writeRoot("Old", OBSOLETE), nullptr);
    ASSERT_NE(writeRoot("Other", READY, OTHER_TEMPLATES), nullptr);
    struct Case {
        std::string name;
        bool renamed;
        int lastCode;
        // The expected chain_start of the last entry on the error stack. It is true for the
        // overlong name and false for the duplicate, so the two refusals must also differ in this
        // flag.
        bool initialError;
    };
    // Each row writes another "Mine" and the earlier ones stay, so the row that renames "Mine" to
    // itself comes first, while the test has written no other holder of that name. "Old" is free
    // because its holder is obsolete; "Other" is taken although its holder has the other
    // classification.
    const Case cases[] = {
        {"Mine", true, 0, false},
        {"Old", true, 0, false},
        {"Other", false, kDuplicateRootName, false},
        {std::string(33, 'n'), false, kNameTooLong, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_errors();
        EPMTaskTemplate* mine = writeRoot("Mine", READY);

        const char* result = mine->name(c.name.c_str());

        // Holds for both outcomes: a refused rename must give back the lock just as a successful
        // one does.
        EXPECT_FALSE(mine->isLocked());
        EXPECT_EQ(storedName(mine->tag()), c.renamed ? c.name : "Mine");
        if (c.renamed) {
            // Both sides are const char*, so this compares addresses: a successful rename returns
            // the very pointer it was given, not an equal text.
            EXPECT_EQ(result, c.name.c_str());
            EXPECT_TRUE(control::error_codes().empty());
            continue;
        }
        EXPECT_EQ(result, nullptr);
        const std::vector<control::StoredError> stack = control::error_stack();
        // Must be an ASSERT, since back() on an empty vector is undefined behaviour.
        ASSERT_FALSE(stack.empty());
        EXPECT_EQ(stack.back().code, c.lastCode);
        EXPECT_EQ(stack.back().chain_start, c.initialError);
    }
}

// ---- renaming a condition template ----

TEST_F(TemplateCreationTest, RenamingAConditionTemplateRenamesItsCheckConditions) {
    EPMTaskTemplate* process = writeRoot("Process", READY);
    EPMTaskTemplate* condition =
        writeRoot("A", OBSOLETE, 0, process->tag(), "EPMConditionTaskTemplate");
    EPMTaskTemplate* onTrue = writeRoot("on true", OBSOLETE, 0, process->tag());
    EPMTaskTemplate* onFalse = writeRoot("on false", OBSOLETE, 0, process->tag());
    const EPMTaskTemplate* const predecessors[] = {condition};
    // Adding a condition template as a start predecessor is what makes the check-condition
    // handlers looked up below; the test does not create them itself.
    ASSERT_TRUE(onTrue->addStartPredecessors(1, predecessors).ok());
    ASSERT_TRUE(onFalse->addStartPredecessors(1, predecessors).ok());

    // The handler of a check-condition; its one argument, read back.
    const auto checkCondition = [](EPMTaskTemplate* successor, const char* name) -> EPMBRHandler* {
        EPMAction* start = nullptr;
        EXPECT_TRUE(successor->getAction(2, &start).ok());
        EPMBRHandler* handler = nullptr;
        // The status is dropped because a missing handler is a valid answer: after the rename,
        // looking for "A" must give null. The miss must not store an error either, as the last
        // check wants the error store empty.
        if (start != nullptr) (void)start->findCheckConditionHandler(name, &handler);
        return handler;
    };
    const auto argumentOf = [](EPMBRHandler* handler) {
        int count = 0;
        char** texts = nullptr;
        EXPECT_TRUE(handler->getArguments(count, texts).ok());
        // A count other than one becomes a text such as "<2 arguments>", which equals no expected
        // value, so the failure message shows the count and texts[0] is not read from an empty
        // array.
        std::string text = count == 1 ? texts[0] : "<" + std::to_string(count) + " arguments>";
        for (int i = 0; i < count; ++i) SM_free(texts[i]);
        SM_free(texts);
        return text;
    };
    EPMBRHandler* falseHandler = checkCondition(onFalse, "A");
    ASSERT_NE(falseHandler, nullptr);
    const char* const falseValue[] = {"A=false"};
    // Gives the two successors different values, so the rename has to change the name and keep
    // what follows it: "A=true" becomes "B=true" and "A=false" becomes "B=false". Writing "true"
    // for both would fail here.
    ASSERT_TRUE(falseHandler->setArguments(1, falseValue).ok());
    // Clears what the preparation may have stored, so the final check speaks for the rename and
    // the lookups after it.
    control::reset_errors();

    ASSERT_TRUE(condition->setName("B").ok());

    EXPECT_EQ(checkCondition(onTrue, "A"), nullptr);
    EPMBRHandler* renamedTrue = checkCondition(onTrue, "B");
    EPMBRHandler* renamedFalse = checkCondition(onFalse, "B");
    ASSERT_NE(renamedTrue, nullptr);
    ASSERT_NE(renamedFalse, nullptr);
    EXPECT_EQ(argumentOf(renamedTrue), "B=true");
    EXPECT_EQ(argumentOf(renamedFalse), "B=false");
    EXPECT_EQ(storedName(condition->tag()), "B");
    EXPECT_TRUE(control::error_codes().empty());
}

// ---- stages ----

TEST_F(TemplateCreationTest, ASubTemplateStagesItsRoot) {
    EPMTaskTemplate* root = writeRoot("Process", UNDER_CONSTRUCTION);
    EPMTaskTemplate* middle = writeRoot("middle", OBSOLETE, 0, root->tag());
    EPMTaskTemplate* leaf = writeRoot("leaf", OBSOLETE, 0, middle->tag());

    // The call has to climb two levels. The root goes from UNDER_CONSTRUCTION to READY, while the
    // stored stages of middle and leaf stay OBSOLETE.
    ASSERT_TRUE(leaf->setStage(READY).ok());

    EXPECT_EQ(storedInt(root->tag(), "stage"), READY);
    EXPECT_EQ(storedInt(middle->tag(), "stage"), OBSOLETE);
    EXPECT_EQ(storedInt(leaf->tag(), "stage"), OBSOLETE);
    EPM_template_stage_e stage = OBSOLETE;
    // A saved sub-template answers with the stage of its root: READY here, although its own stored
    // value is still OBSOLETE.
    ASSERT_TRUE(leaf->getStage(&stage).ok());
    EXPECT_EQ(stage, READY);
}

TEST_F(TemplateCreationTest, StagingARootRetiresItsNamesake) {
    struct Case {
        const char* name;
        int stage;                  // asked of B
        int namesakeStage;          // A's stage before
        int namesakeClassification;
        int namesakeAfter;
    };
    // A namesake is retired only if it has B's classification and already holds the stage B is
    // asked to take. In the third row B becomes READY while A is UNDER_CONSTRUCTION, so A stays.
    const Case cases[] = {
        {"READY retires the released one", READY, READY, 0, OBSOLETE},
        {"UNDER_CONSTRUCTION retires the draft", UNDER_CONSTRUCTION, UNDER_CONSTRUCTION, 0, OBSOLETE},
        {"a namesake in another stage stays", READY, UNDER_CONSTRUCTION, 0, UNDER_CONSTRUCTION},
        {"a namesake of the other classification stays", READY, READY, 1, READY},
        {"OBSOLETE retires nothing", OBSOLETE, OBSOLETE, 0, OBSOLETE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Run again for each row, because every row writes two roots called "Proc" and those of
        // the row before must not count as namesakes.
        SetUp();
        EPMTaskTemplate* a = writeRoot("Proc", c.namesakeStage, c.namesakeClassification);
        // B starts UNDER_CONSTRUCTION in every row, so the second row asks for the stage it
        // already holds. A must be retired even then.
        EPMTaskTemplate* b = writeRoot("Proc", UNDER_CONSTRUCTION);
        ASSERT_TRUE(b->setStage(static_cast<EPM_template_stage_e>(c.stage)).ok());
        EXPECT_EQ(storedInt(b->tag(), "stage"), c.stage);
        EXPECT_EQ(storedInt(a->tag(), "stage"), c.namesakeAfter);
        EXPECT_FALSE(a->isLocked());
        EXPECT_FALSE(b->isLocked());
    }
}

TEST_F(TemplateCreationTest, ARootThatAlreadyHoldsTheStageKeepsIt) {
    EPMTaskTemplate* root = writeRoot("Proc", READY);
    ASSERT_TRUE(root->setStage(READY).ok());
    EXPECT_EQ(storedInt(root->tag(), "stage"), READY);
}

TEST_F(TemplateCreationTest, ANewTemplateIsStagedAsARootEvenBelowAParent) {
    EPMTaskTemplate* parent = writeRoot("Process", READY);
    EPMTaskTemplate* draft = writeRoot("Proc", UNDER_CONSTRUCTION);
    EPMTaskTemplate* made = nullptr;
    ASSERT_TRUE(EPMTaskTemplate::createInstance("Proc", "", parent->tag(), PROCESS_TEMPLATES, 0, &made).ok());

    // Unlike the saved leaf above, a template that is still new takes the stage itself and does
    // not pass it to its root. It also counts as a namesake of the root "Proc", so that draft is
    // retired while the parent keeps READY.
    ASSERT_TRUE(made->setStage(UNDER_CONSTRUCTION).ok());

    EXPECT_EQ(storedInt(draft->tag(), "stage"), OBSOLETE);
    EXPECT_EQ(storedInt(parent->tag(), "stage"), READY);
    EPM_template_stage_e stage = OBSOLETE;
    ASSERT_TRUE(made->getStage(&stage).ok());
    EXPECT_EQ(stage, UNDER_CONSTRUCTION);
}

TEST_F(TemplateCreationTest, ANamesakeThatCannotBeRetiredStopsTheChange) {
    EPMTaskTemplate* a = writeRoot("Proc", READY);
    EPMTaskTemplate* b = writeRoot("Proc", UNDER_CONSTRUCTION);
    const int me = control::current_session();
    // The new session becomes the current one, so the lock taken below belongs to it. Switching
    // back to `me` afterwards makes setStage meet a lock held by someone else.
    const int other = control::start_session("other");
    POMObject* held = nullptr;
    ASSERT_TRUE(Tag(a->tag()).object(&held).ok());
    ASSERT_TRUE(held->lock(0).ok());
    ASSERT_TRUE(control::switch_session(me));

    EXPECT_FALSE(b->setStage(READY).ok());

    EXPECT_FALSE(control::error_codes().empty());
    EXPECT_FALSE(b->isLocked());
    ASSERT_TRUE(control::end_session(other));
    // Had B become READY although A could not be retired, two READY roots would share one name.
    // Both must therefore keep their old stage.
    EXPECT_EQ(storedInt(a->tag(), "stage"), READY);
    EXPECT_EQ(storedInt(b->tag(), "stage"), UNDER_CONSTRUCTION);
}

}  // namespace
