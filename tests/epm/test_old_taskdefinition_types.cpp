// The runtime types of legacy task definitions: the five types made for the class, and
// the type a definition carries by the task type its "UI-properties" handler names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "legacy_definition_fixture.h"
#include "platform/control/control.h"
#include "platform/libzelkcore/type.h"

namespace {

namespace control = platform::control;
using Texts = std::vector<std::string>;

// One world for the file: the types are made once per process.
class LegacyDefinitionTypes : public ::testing::Test {
protected:
    // Runs once, before the first test. The world is reset first and the class set up after it,
    // and every test then reads the static type tags that this leaves behind.
    static void SetUpTestSuite() {
        control::reset_world();
        ASSERT_EQ(EPMTaskDefinition::initializeClass(), 0);
        ASSERT_EQ(control::internal_error_count(), 0);
    }
    // Only the error record is cleared between tests. Types stay registered, so one that a test
    // creates is still there for the tests that run after it.
    void SetUp() override { control::reset_errors(); }
};

std::string name_of(tag_t type) {
    // Starts as an empty string, so a failed lookup returns "" instead of unset bytes. The longest
    // name expected here, "EPMPerformSignoffTaskDefinition", has 31 characters and fits with its
    // terminator.
    char name[33] = "";
    EXPECT_EQ(ZELKTYPE_ask_name(type, name), 0);
    return name;
}

TEST_F(LegacyDefinitionTypes, FiveTypesOfTheClass) {
    // The table is built inside the test body because the tags are only set once the suite setup
    // has run.
    const struct {
        tag_t type;
        const char* name;
    } cases[] = {
        {EPMTaskDefinition::processDefinitionTypeTag, "ProcessDefinition"},
        {EPMTaskDefinition::taskDefinitionTypeTag, "EPMTaskDefinition"},
        {EPMTaskDefinition::selectSignoffTaskDefinitionTypeTag, "EPMSelectSignoffTaskDefinition"},
        {EPMTaskDefinition::performSignoffTaskDefinitionTypeTag, "EPMPerformSignoffTaskDefinition"},
        {EPMTaskDefinition::doTaskDefinitionTypeTag, "EPMDoTaskDefinition"},
    };
    for (const auto& c : cases) {
        // A zero tag ends the test here, since the lookups below need a real type.
        ASSERT_NE(c.type, tag_t{0}) << c.name;
        EXPECT_EQ(name_of(c.type), c.name);
        char cls[33] = "";
        ASSERT_EQ(ZELKTYPE_ask_class_name(c.type, cls), 0);
        EXPECT_STREQ(cls, "EPMTaskDefinition") << c.name;
        tag_t found = 0;
        // The way back from name to tag passes the class as well, because "ProcessDefinition" is
        // also the name of a type outside this class.
        ASSERT_EQ(ZELKTYPE_find_type(c.name, "EPMTaskDefinition", &found), 0);
        EXPECT_EQ(found, c.type) << c.name;
    }
    // The process templates' type of the same name stays what the name alone finds.
    tag_t templates = 0;
    ASSERT_EQ(ZELKTYPE_ask_type("ProcessDefinition", &templates), 0);
    EXPECT_NE(templates, EPMTaskDefinition::processDefinitionTypeTag);

    // A definition made now carries the plain type.
    EPMTaskDefinition node(0, "task", "", 1);
    // No setter has been called on the node, so this type comes from the constructor.
    EXPECT_EQ(node.askType(), EPMTaskDefinition::taskDefinitionTypeTag);
    // Setting the class up a second time must succeed and, as the next line checks, record no
    // internal error.
    EXPECT_EQ(EPMTaskDefinition::initializeClass(), 0);
    EXPECT_EQ(control::internal_error_count(), 0);
}

TEST_F(LegacyDefinitionTypes, TypeByTheLayoutHandlersTaskType) {
    tag_t siteType = 0;
    // Made after the class was set up, so the row using it shows that the lookup covers types of
    // the class beyond the built-in five.
    ASSERT_EQ(ZELKTYPE_create_for_runtime_class("SiteReviewDefinition", "EPMTaskDefinition", &siteType), 0);
    const tag_t plain = EPMTaskDefinition::taskDefinitionTypeTag;
    // Builds eight arguments: six "-1" entries, the task type at index 6 and "task" at index 7.
    const auto layout = [](const char* taskType) {
        return Texts{"-1", "-1", "-1", "-1", "-1", "-1", taskType, "task"};
    };
    // Type and task type have separate columns because they can differ: "Nothing" leaves the plain
    // type, yet is still returned as the task type.
    const struct {
        const char* label;
        bool withHandler;
        Texts arguments;
        tag_t type;
        const char* taskType;
    } cases[] = {
        {"no layout handler", false, {}, plain, "EPMTask"},
        {"a select-signoff task", true, layout("EPMSelectSignoffTask"),
         EPMTaskDefinition::selectSignoffTaskDefinitionTypeTag, "EPMSelectSignoffTask"},
        {"a perform-signoff task", true, layout("EPMPerformSignoffTask"),
         EPMTaskDefinition::performSignoffTaskDefinitionTypeTag, "EPMPerformSignoffTask"},
        {"a do task", true, layout("EPMDoTask"), EPMTaskDefinition::doTaskDefinitionTypeTag, "EPMDoTask"},
        {"a plain task", true, layout("EPMTask"), plain, "EPMTask"},
        // The type is read from seven arguments; the task type only from all eight.
        {"seven arguments", true, {"-1", "-1", "-1", "-1", "-1", "-1", "EPMSelectSignoffTask"},
         EPMTaskDefinition::selectSignoffTaskDefinitionTypeTag, "EPMTask"},
        {"six arguments", true, {"-1", "-1", "-1", "-1", "-1", "-1"}, plain, "EPMTask"},
        {"a site type of the class", true, layout("SiteReviewDefinition"), siteType, "SiteReviewDefinition"},
        {"a type of another class", true, layout("EPMReviewTask"), plain, "EPMReviewTask"},
        {"no type of that name", true, layout("Nothing"), plain, "Nothing"},
        {"the name case counts", true, layout("epmdotask"), plain, "epmdotask"},
        // The name alone finds the process templates' type.
        {"the process templates' type name", true, layout("ProcessDefinition"), plain, "ProcessDefinition"},
    };
    for (const auto& c : cases) {
        EPMTaskDefinition node(0, "node", "", 1);
        // Clears the type given by the constructor, so a plain result below is one that
        // setTaskDefinitionTypeTag() chose and not a leftover.
        node.setTypeTag(0);
        if (c.withHandler) (void)epm_test::legacy_action_handler(node, EPM_start_action, "UI-properties", c.arguments);
        node.setTaskDefinitionTypeTag();
        EXPECT_EQ(node.askType(), c.type) << c.label;
        EXPECT_STREQ(node.getTaskType(), c.taskType) << c.label;
        // The answer follows the type and not the task type: with seven arguments the task type
        // reads "EPMTask", yet this is still true.
        EXPECT_EQ(static_cast<bool>(node.isSelectSignoffTask()),
                  c.type == EPMTaskDefinition::selectSignoffTaskDefinitionTypeTag)
            << c.label;
        // Falling back to the plain type is no error, so even a name that matches nothing leaves
        // the record empty.
        EXPECT_TRUE(control::error_codes().empty()) << c.label;
    }
    // A layout handler of another action names no type.
    EPMTaskDefinition node(0, "node", "", 1);
    (void)epm_test::legacy_action_handler(node, EPM_complete_action, "UI-properties", layout("EPMDoTask"));
    // The same arguments on EPM_start_action give the do-task type in the table above; on
    // EPM_complete_action the node stays plain.
    node.setTaskDefinitionTypeTag();
    EXPECT_EQ(node.askType(), plain);
}

TEST_F(LegacyDefinitionTypes, TypeByNumber) {
    const struct {
        int number;
        tag_t type;
    } cases[] = {
        {0, EPMTaskDefinition::processDefinitionTypeTag},
        {1, EPMTaskDefinition::taskDefinitionTypeTag},
        {2, EPMTaskDefinition::selectSignoffTaskDefinitionTypeTag},
        {3, EPMTaskDefinition::performSignoffTaskDefinitionTypeTag},
        {4, EPMTaskDefinition::doTaskDefinitionTypeTag},
        {7, EPMTaskDefinition::taskDefinitionTypeTag},
        {-1, EPMTaskDefinition::taskDefinitionTypeTag},
    };
    // One node serves all rows, so each call has to replace the type before it. Number 7 comes
    // after 4, which shows that an unknown number sets the plain type and doesn't keep the do-task
    // one.
    EPMTaskDefinition node(0, "node", "", 1);
    for (const auto& c : cases) {
        node.setTaskDefinitionTypeTag(c.number);
        EXPECT_EQ(node.askType(), c.type) << c.number;
    }
    // The last row left the plain type, so the process type can only come from this call.
    node.setProcessDefinitionTypeTag();
    EXPECT_EQ(node.askType(), EPMTaskDefinition::processDefinitionTypeTag);
}

}  // namespace
