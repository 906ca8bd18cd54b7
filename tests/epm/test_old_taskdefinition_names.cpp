// Names of legacy task definitions: task references parsed and rewritten on renaming,
// references dropped, review levels recognised, the signoff quorum, and the release
// procedures of a group.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "legacy_definition_fixture.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "platform/control/control.h"
#include "platform/libsysbase/sm.h"

namespace {

namespace control = platform::control;
using Texts = epm_test::LegacyTexts;

// Builds small task trees whose rule handlers refer to tasks by name in their arguments, then
// renames tasks or drops references and reads the arguments back. A sibling is named plainly, as
// "A", a child through its parent, as "P.A", and a condition with its value, as "A=true", so one
// rename has to reach several forms. Other tests read and write the quorum kept in such an
// argument, recognise signoff tasks, and fetch a group's procedures. The class is initialised once
// for the suite, while errors, injected faults and journalling are put back around each test. Node
// exists to make a protected operation callable.
struct Node : EPMTaskDefinition {
    explicit Node(const char* name) : EPMTaskDefinition(0, name, "", 1) {}
    using EPMTaskDefinition::removeAllTaskNames;
};

using epm_test::legacy_rule_handler;

EPMTaskDefinition* child(EPMTaskDefinition& parent, const char* name) { return epm_test::legacy_child(parent, name); }

// A null handler gives an empty list, just like a handler without arguments. Where the difference
// matters, check the handler itself.
Texts arguments_of(const OLD_EPMHandler* h) { return h != nullptr ? epm_test::legacy_arguments(h) : Texts{}; }

class LegacyNames : public ::testing::Test {
protected:
    // The world is reset before the class is initialised, and only once, so no later reset undoes
    // what the initialisation set up. That is why SetUp clears nothing but the errors.
    static void SetUpTestSuite() {
        control::reset_world();
        ASSERT_EQ(EPMTaskDefinition::initializeClass(), 0);
    }
    void SetUp() override { control::reset_errors(); }
    // Done here and not at the end of a test, because a failed ASSERT leaves the test early and
    // would pass a pending allocation fault or running journal on to the next one.
    void TearDown() override {
        control::clear_faults();
        control::set_journalling(false);
    }
};

TEST_F(LegacyNames, TaskReferencesSplitInTheLightOfTheContext) {
    struct Case {
        const char* context;
        const char* text;
        const char* first;  // null: no part
        const char* second;
    };
    // If the text starts with the context followed by a dot, the split falls after the context:
    // "R1.Review" and "approve". Otherwise it falls at the first dot: "R1" and "Review.approve".
    // Text without a dot is all first part, and an empty part comes back as null.
    const Case cases[] = {
        {"R1.Review", "R1.Review.approve", "R1.Review", "approve"},
        {"x", "R1.Review.approve", "R1", "Review.approve"},
        // A name that begins with the context's is no child of it.
        {"R1", "R10.approve", "R10", "approve"},
        {"A", "A", "A", nullptr},
        {"A", "", nullptr, nullptr},
        {nullptr, "a.b", "a", "b"},
        {"A", nullptr, nullptr, nullptr},
        {"A", ".b", nullptr, "b"},
        {"A", "P.", "P", nullptr},
    };
    for (const Case& c : cases) {
        // Both outputs start at an address that is not null, so the null parts in the table must
        // be written by the call, also when the text is null.
        char* first = reinterpret_cast<char*>(1);
        char* second = reinterpret_cast<char*>(1);
        const std::string label = std::string(c.context ? c.context : "<null>") + " / " + (c.text ? c.text : "<null>");
        EXPECT_EQ(EPM__parse_task_names(c.context, c.text, &first, &second), 0) << label;
        // The placeholder keeps null apart from an empty string, so returning "" for a missing
        // part would fail.
        EXPECT_EQ(first ? std::string(first) : "<none>", c.first ? c.first : "<none>") << label;
        EXPECT_EQ(second ? std::string(second) : "<none>", c.second ? c.second : "<none>") << label;
        // Each part is freed on its own by the caller, and a null part is passed to SM_free as
        // well.
        SM_free(first);
        SM_free(second);
    }
}

TEST_F(LegacyNames, RenamingRewritesEveryReference) {
    Node p("P");
    EPMTaskDefinition* a = child(p, "A");
    EPMTaskDefinition* b = child(p, "B");
    EPMTaskDefinition* orTask = epm_test::legacy_child(p, "OR", "EPMOrTask");
    (void)child(*a, "c");
    OLD_EPMBRHandler* start = legacy_rule_handler(b, EPM_start_action, "check-completion", {"A", "X"});
    OLD_EPMBRHandler* assign = legacy_rule_handler(b, EPM_assign_action, "check-completion", {"A"});
    OLD_EPMBRHandler* falseCondition = legacy_rule_handler(b, EPM_start_action, "check-condition", {"A=FALSE"});
    OLD_EPMBRHandler* orFirst = legacy_rule_handler(orTask, EPM_start_action, "check-completion", {"X"});
    auto* orSecond = new OLD_EPMBRHandler(EPM_start_action, "check-completion", 0, nullptr, 0, 0);
    // Both handlers sit in one rule, and only the second names A. A rename that stopped at the
    // first handler found by name would miss it.
    orFirst->parentRule()->appendHandler(orSecond);
    orSecond->setArgument("A");
    OLD_EPMBRHandler* trueCondition = legacy_rule_handler(orTask, EPM_start_action, "check-condition", {"A=True"});
    OLD_EPMBRHandler* parentComplete = legacy_rule_handler(&p, EPM_complete_action, "check-completion", {"P.A", "P.B"});
    // The task's own complete list names its child through the task, so renaming A must change the
    // front of "A.c" while the child keeps its name.
    OLD_EPMBRHandler* ownComplete = legacy_rule_handler(a, EPM_complete_action, "check-completion", {"A.c"});

    // The setter returns the new name when it changed something and null when the name was the
    // same.
    EXPECT_STREQ(a->name("N"), "N");
    EXPECT_EQ(arguments_of(start), (Texts{"N", "X"}));
    EXPECT_EQ(arguments_of(assign), Texts{"N"});
    // Only the name before the equals sign is replaced, but the value is written back in lower
    // case: "A=FALSE" becomes "N=false" and, below, "A=True" becomes "N=true".
    EXPECT_EQ(arguments_of(falseCondition), Texts{"N=false"});
    EXPECT_EQ(arguments_of(orFirst), Texts{"X"});
    EXPECT_EQ(arguments_of(orSecond), Texts{"N"});
    EXPECT_EQ(arguments_of(trueCondition), Texts{"N=true"});
    EXPECT_EQ(arguments_of(parentComplete), (Texts{"P.N", "P.B"}));
    EXPECT_EQ(arguments_of(ownComplete), Texts{"N.c"});

    // The same name again changes nothing, and the setter says so.
    start->setEdited(false);
    EXPECT_EQ(a->name("N"), nullptr);
    EXPECT_FALSE(start->isEdited());
}

TEST_F(LegacyNames, ANamelessTaskRewritesNothingWhenNamed) {
    Node p("P");
    EPMTaskDefinition* nameless = child(p, "");
    EPMTaskDefinition* b = child(p, "B");
    // "P." is what a reference to a child of P looks like when the child's name is empty. Naming
    // the task A must not take it for such a reference and turn it into "P.A".
    OLD_EPMBRHandler* start = legacy_rule_handler(b, EPM_start_action, "check-completion", {"P.", "X"});
    start->setEdited(false);
    EXPECT_STREQ(nameless->name("A"), "A");
    EXPECT_FALSE(start->isEdited());
    EXPECT_EQ(arguments_of(start), (Texts{"P.", "X"}));
}

TEST_F(LegacyNames, RemovingReferencesDropsEveryArgumentNamingTheTask) {
    Node p("P");
    OLD_EPMBRHandler* only = legacy_rule_handler(&p, EPM_start_action, "check-completion", {"A"});
    // "P.A" has A as its second part and "A.x" has it as its first; both are dropped, and "P.B"
    // names A in neither.
    OLD_EPMBRHandler* complete = legacy_rule_handler(&p, EPM_complete_action, "check-completion", {"P.A", "P.B", "A.x"});
    OLD_EPMBRHandler* condition = legacy_rule_handler(&p, EPM_start_action, "check-condition", {"A=true"});
    (void)condition;
    ASSERT_TRUE(p.removeAllTaskNames(&p, "A", true, false, true).ok());
    // The completion handler stays in place with no arguments left, whereas the condition handler
    // is gone from the definition, so its old pointer must not be used after the call.
    EXPECT_EQ(only->numberOfArguments(), 0);
    EXPECT_EQ(arguments_of(complete), Texts{"P.B"});
    EXPECT_EQ(p.findRuleHandler(EPM_start_action, "check-condition"), nullptr);
    EXPECT_FALSE(p.removeAllTaskNames(nullptr, "A", true, true, true).ok());
}

TEST_F(LegacyNames, SignoffQuorumReadAndWritten) {
    EPMTaskDefinition perform(0, "perform-signoffs", "", 1);
    struct Case {
        Texts arguments;
        int quorum;
    };
    // A missing value and a missing argument both read as -1, with success. 99999999999 does not
    // fit an int and is held at INT_MAX instead of wrapping round.
    const Case reads[] = {
        {{"QUORUM=3"}, 3},
        {{"QUORUM"}, -1},
        {{}, -1},
        {{"QUORUM=99999999999"}, INT_MAX},
    };
    for (const Case& c : reads) {
        OLD_EPMBRHandler* handler = legacy_rule_handler(&perform, EPM_complete_action, "check-signoff", c.arguments);
        int quorum = 0;
        ASSERT_TRUE(perform.signoffQuorum(&quorum).ok());
        EXPECT_EQ(quorum, c.quorum) << (c.arguments.empty() ? "<none>" : c.arguments[0]);
        // Each case takes its rule away again, so the next read cannot find the handler of an
        // earlier case.
        handler->parentRule()->parentTask()->removeRule(handler->parentRule(), true);
    }

    OLD_EPMBRHandler* handler = legacy_rule_handler(&perform, EPM_complete_action, "check-signoff", {"QUORUM=5", "x"});
    // Passing an int writes the quorum where passing a pointer reads it. Only the QUORUM argument
    // is replaced; "x" keeps its place behind it.
    ASSERT_TRUE(perform.signoffQuorum(2).ok());
    EXPECT_EQ(arguments_of(handler), (Texts{"QUORUM=2", "x"}));

    // A list that cannot be made leaves the arguments and says so.
    control::fail_nth_allocation(1);
    EXPECT_FALSE(perform.signoffQuorum(7).ok());
    control::clear_faults();
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_internal_error});
    EXPECT_EQ(arguments_of(handler), (Texts{"QUORUM=2", "x"}));

    // The failed write left a code behind, which would otherwise appear in the list compared
    // below.
    control::reset_errors();
    EPMTaskDefinition other(0, "other", "", 2);
    int quorum = 0;
    EXPECT_FALSE(other.signoffQuorum(&quorum).ok());
    EXPECT_FALSE(other.signoffQuorum(1).ok());
    EXPECT_EQ(control::error_codes(), (std::vector<int>{EPM_not_a_perform_signoff_task,
                                                        EPM_not_a_perform_signoff_task}));
}

TEST_F(LegacyNames, AReleaseLevelHasASelectSignoffChild) {
    Node level("level");
    (void)child(level, "select-signoff-team");
    (void)child(level, "perform-signoffs");
    Node typed("typed");
    EPMTaskDefinition* performer = child(typed, "signoffs");
    // The child's name is not "perform-signoffs", so it is the type tag that makes it count as a
    // perform-signoff task.
    performer->setTaskDefinitionTypeTag(3);
    ASSERT_TRUE(performer->isPerformSignoffTask());
    const auto isLevel = level.isReleaseLevel();
    EXPECT_EQ(isLevel, 1);
    // A child that performs signoffs is not enough: this parent has no select-signoff child, so it
    // is no level.
    EXPECT_EQ(typed.isReleaseLevel(), 0);
    // One byte in the earlier build, a bool in the later one.
    EXPECT_EQ(sizeof(performer->isPerformSignoffTask()), sizeof(EPM_logical_t));
}

TEST_F(LegacyNames, ReleaseProceduresOfAGroup) {
    // Longer than a returned name can be: of its 40 characters the first 32 come back, as the
    // second case expects.
    const std::string forty(40, 'p');
    control::set_group_release_procs("Design", {"alpha", forty});
    control::set_group_type_release_procs("Design", "Item", {"beta"});
    char* types[] = {const_cast<char*>("Item")};
    struct Case {
        int count;
        char** typeNames;
        Texts names;
    };
    // Asked for type Item, the call returns that type's list alone, without the group's general
    // "alpha". With no types it returns the general list.
    const Case cases[] = {
        {1, types, {"beta"}},
        {0, nullptr, {"alpha", forty.substr(0, 32)}},
    };
    for (const Case& c : cases) {
        int n = -1;
        char** names = nullptr;
        ASSERT_TRUE(EPMTaskDefinition::getAssignedProcessTemplates(c.count, c.typeNames, "Design", &n, &names).ok());
        // Copied before the array is released. One SM_free on the array is all the caller does;
        // the names are not freed singly.
        Texts got(names, names + n);
        EXPECT_EQ(got, c.names);
        SM_free(names);
    }

    // No procedures: count 0 and the names untouched.
    control::set_journalling(true);
    // Cleared just before the call, so the text searched below comes from this call alone.
    control::clear_journal();
    int n = -1;
    // The address of n serves only as a recognisable value that is not null and is never read
    // through. Since the call leaves the pointer alone when nothing is found, a caller must not
    // free it without checking the count or setting it to null beforehand.
    char** untouched = reinterpret_cast<char**>(&n);
    ASSERT_TRUE(EPMTaskDefinition::getAssignedProcessTemplates(0, nullptr, "Nobody", &n, &untouched).ok());
    EXPECT_EQ(n, 0);
    EXPECT_EQ(untouched, reinterpret_cast<char**>(&n));
    const std::string journal = control::journal_text();
    // The journal records the call under another name than the method's, and it lists the output
    // arguments even though no procedure was found.
    EXPECT_NE(journal.find("EPMTaskDefinition::EPM_ask_assigned_process_templates"), std::string::npos) << journal;
    EXPECT_NE(journal.find("Nobody"), std::string::npos) << journal;
    EXPECT_NE(journal.find("count"), std::string::npos) << journal;
    EXPECT_NE(journal.find("template_names"), std::string::npos) << journal;
}

}  // namespace
