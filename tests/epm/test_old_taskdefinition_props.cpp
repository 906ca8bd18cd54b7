// The runtime properties of legacy task definitions, read and written through the
// property framework: the tables of the four types, the tree, dependencies, handler and
// rule lists, layout, description, flow lines and duration of a hand-built process, and
// the names of the site's stored processes (taken, unchanged, and a rename while the
// file is brought up to date with a newer revision).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/old_epmbrhandler.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "epm/include/old_reviewteamdefinition.h"
#include "legacy_definition_fixture.h"
#include "legacy_store_fixture.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;
using Texts = std::vector<std::string>;

// One world for the file: the legacy types and their tables are registered once per
// process.
class LegacyDefinitionProps : public ::testing::Test {
protected:
    // The world is reset before the types are registered, so that the registrations land in the
    // fresh one. The assertions stop at the first class that fails, because the classes after it
    // and the tests build on it.
    static void SetUpTestSuite() {
        epm_test::LegacySite::resetWorld();
        ASSERT_EQ(EPMTaskDefinition::initializeClass(), 0);
        ASSERT_EQ(OLD_EPMHandler::initializeClass(), 0);
        ASSERT_EQ(OLD_EPMBusinessRule::initializeClass(), 0);
        ASSERT_EQ(ReviewTeamDefinition::initializeClass(), 0);
    }
    // Between tests nothing but the errors is cleared; the registered types stay. A test must
    // therefore release the definitions it makes, or they live on into the next one.
    void SetUp() override { control::reset_errors(); }
};

// The check is an EXPECT because a fatal assertion cannot be used in a function that returns a
// value. After a failed lookup the test goes on with whatever tag came back, normally 0, and the
// calls that use it fail in turn.
tag_t property(tag_t object, const char* name) {
    tag_t p = 0;
    EXPECT_EQ(PROP_ask_property_by_name(object, name, &p), 0) << name;
    return p;
}
tag_t property(const EPMTaskDefinition* d, const char* name) { return property(d->objectTag(), name); }

// The count starts at -1 and the pointer at null, so a call that fails without writing them gives
// an empty list instead of a bad range. The array is the caller's, so its tags are copied out
// before it is freed.
Tags ask_tags(const EPMTaskDefinition* d, const char* name) {
    int n = -1;
    tag_t* values = nullptr;
    EXPECT_EQ(PROP_ask_value_tags(property(d, name), &n, &values), 0) << name;
    Tags tags(values, values + (n > 0 ? n : 0));
    SM_free(values);
    return tags;
}

// The code is returned and not checked here, because several tests expect the write to be refused.
// An empty list is passed on as count 0.
int set_tags(const EPMTaskDefinition* d, const char* name, const Tags& tags) {
    return PROP_set_value_tags(property(d, name), static_cast<int>(tags.size()), tags.data());
}

// A null answer becomes the text "<null>", which keeps it apart from an empty string and avoids
// building a std::string from a null pointer.
std::string ask_string(const EPMTaskDefinition* d, const char* name) {
    char* value = nullptr;
    EXPECT_EQ(PROP_ask_value_string(property(d, name), &value), 0) << name;
    std::string text = value != nullptr ? value : "<null>";
    SM_free(value);
    return text;
}

// The order of the arguments is kept, and the comparisons with ask_tags depend on it: {b, c, a}
// and {a, b, c} are different results.
Tags tags_of(std::initializer_list<const EIMObject*> objects) {
    Tags tags;
    for (const EIMObject* o : objects) tags.push_back(o->objectTag());
    return tags;
}

// A process "proc" with the tasks a, b (waiting for a) and c, and a second process
// "solo" with one task; both destroyed with the fixture.
struct Tree {
    // The two processes already exist here, since the member initialisers further down run before
    // this body. The tasks are made in the order a, b, c, and the cases rely on that sibling
    // order.
    Tree() {
        a = epm_test::legacy_child(*proc, "a");
        b = epm_test::legacy_child(*proc, "b");
        c = epm_test::legacy_child(*proc, "c");
        only = epm_test::legacy_child(*solo, "only");
        const tag_t waitFor = a->objectTag();
        EXPECT_TRUE(b->addDependencies(1, &waitFor).ok());
    }
    // Only the two roots are deleted, and their tasks go with them. A handler or rule that a case
    // has unlinked hangs on no task any more, so that case has to delete it itself.
    ~Tree() {
        delete proc;
        delete solo;
    }
    EPMTaskDefinition* proc = new EPMTaskDefinition(0, "proc", "", 1);
    EPMTaskDefinition* solo = new EPMTaskDefinition(0, "solo", "", 5);
    EPMTaskDefinition* a = nullptr;
    EPMTaskDefinition* b = nullptr;
    EPMTaskDefinition* c = nullptr;
    EPMTaskDefinition* only = nullptr;
};

// Each row makes one child of its own task type. The value 0 in quorumKind also selects the
// expected outcome: such a type must answer kNoSuchProperty for both signoff rows, while the other
// two must have them.
TEST_F(LegacyDefinitionProps, SignoffTypesEndWithQuorumAndProfilesAndEveryTypeHasTheDuration) {
    const struct {
        const char* taskType;
        tag_t type;
        int quorumKind;  // 0: no signoff rows
    } cases[] = {
        {"EPMTask", EPMTaskDefinition::taskDefinitionTypeTag, 0},
        {"EPMDoTask", EPMTaskDefinition::doTaskDefinitionTypeTag, 0},
        {"EPMSelectSignoffTask", EPMTaskDefinition::selectSignoffTaskDefinitionTypeTag, 4},
        {"EPMPerformSignoffTask", EPMTaskDefinition::performSignoffTaskDefinitionTypeTag, 5},
    };
    EPMTaskDefinition proc(0, "proc", "", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taskType);
        EPMTaskDefinition* d = epm_test::legacy_child(proc, c.taskType, c.taskType);
        // The runtime type decides which rows a lookup finds, so it is set before the first
        // property is asked for. The assertion ends the test if it is wrong, as the row checks
        // below would then be about another type.
        d->setTaskDefinitionTypeTag();
        ASSERT_EQ(d->askType(), c.type);
        // Common rows, the names clients know included.
        for (const char* name : {"object_name", "flowline_pred_tasks", "rem_attachment_action_handlers",
                                 "assign_approve_action_handlers", "assign_approver_action_rules", "the_task_duration"})
            EXPECT_NE(property(d, name), tag_t{0}) << name;
        for (const char* name : {"review_task_quorum", "signoff_profiles"}) {
            tag_t p = 0;
            const int code = PROP_ask_property_by_name(d->objectTag(), name, &p);
            EXPECT_EQ(code, c.quorumKind != 0 ? 0 : platform::codes::kNoSuchProperty) << name;
        }
        // Both signoff types have a row of this name but with different kinds, 4 for selecting and
        // 5 for performing, so finding the name is not enough and the descriptor is compared as
        // well.
        if (c.quorumKind != 0) {
            PropertyDescriptor* quorum = nullptr;
            ASSERT_TRUE(PropertyDescriptor::askPropertyDescriptor(property(d, "review_task_quorum"), &quorum).ok());
            EXPECT_EQ(quorum->kind(), c.quorumKind);
        }
        PropertyDescriptor* duration = nullptr;
        ASSERT_TRUE(PropertyDescriptor::askPropertyDescriptor(property(d, "the_task_duration"), &duration).ok());
        EXPECT_TRUE(duration->isList());
        EXPECT_TRUE(duration->isReadWrite());
        // For the plain types the two signoff lookups fail on purpose. Whatever they reported is
        // dropped here so that it does not carry over to the next type.
        control::reset_errors();
    }
}

// One case per edge of the tree, dependency, list and layout properties, each on a tree
// of its own.
TEST_F(LegacyDefinitionProps, TreeDependenciesListsAndLayout) {
    // The checks are lambdas without captures, so they fit a plain function pointer and get their
    // tree as an argument. A failed ASSERT leaves just the lambda it stands in, and the loop goes
    // on with the next case.
    const struct {
        const char* label;
        void (*check)(Tree& t);
    } cases[] = {
        {"children of a leaf; a written child moves to the end",
         [](Tree& t) {
             EXPECT_TRUE(ask_tags(t.a, "child_taskdefinition").empty());
             // Writing the list does not replace the children: with a, b, c present and {a}
             // written, b and c stay, and a is taken out and put at the end, which gives b, c, a.
             ASSERT_EQ(set_tags(t.proc, "child_taskdefinition", tags_of({t.a})), 0);
             EXPECT_EQ(ask_tags(t.proc, "child_taskdefinition"), tags_of({t.b, t.c, t.a}));
             EXPECT_EQ(t.a->parent(), t.proc);
             // The process under one of its own tasks would close a loop.
             EXPECT_EQ(set_tags(t.a, "child_taskdefinition", tags_of({t.proc})), EPM_invalid_tag);
             // A refusal must leave no half-made link behind: the process is still a root, and its
             // children are in the order the write before left them.
             EXPECT_EQ(t.proc->parent(), nullptr);
             EXPECT_EQ(ask_tags(t.proc, "child_taskdefinition"), tags_of({t.b, t.c, t.a}));
         }},
        {"predecessors written unchanged",
         [](Tree& t) {
             // The constructor of the tree already made b wait for a. Writing the same list again
             // must not enter a twice.
             ASSERT_EQ(set_tags(t.b, "predecessors", tags_of({t.a})), 0);
             EXPECT_EQ(ask_tags(t.b, "predecessors"), tags_of({t.a}));
             ASSERT_EQ(set_tags(t.c, "predecessors", tags_of({t.a, t.b})), 0);
             EXPECT_EQ(ask_tags(t.c, "predecessors"), tags_of({t.a, t.b}));
             // Written empty, the list stays without names: stored definitions read that as
             // a wait for the sibling before, which a second empty write takes away.
             ASSERT_EQ(set_tags(t.c, "predecessors", {}), 0);
             // The sibling before c is b, so the first empty write turns {a, b} into {b}, and the
             // second turns {b} into nothing. A caller that wants no predecessors has to allow for
             // both steps.
             EXPECT_EQ(ask_tags(t.c, "predecessors"), tags_of({t.b}));
             ASSERT_EQ(set_tags(t.c, "predecessors", {}), 0);
             EXPECT_TRUE(ask_tags(t.c, "predecessors").empty());
         }},
        {"successors of an only child; written empty they stay",
         [](Tree& t) {
             EXPECT_TRUE(ask_tags(t.only, "successors").empty());
             EXPECT_EQ(ask_tags(t.a, "successors"), tags_of({t.b}));
             // This list behaves unlike the predecessors: a write adds to it and takes nothing
             // away. The empty write leaves {b}, and writing {c} then gives {b, c}.
             ASSERT_EQ(set_tags(t.a, "successors", {}), 0);
             EXPECT_EQ(ask_tags(t.a, "successors"), tags_of({t.b}));
             ASSERT_EQ(set_tags(t.a, "successors", tags_of({t.c})), 0);
             EXPECT_EQ(ask_tags(t.a, "successors"), tags_of({t.b, t.c}));
             // By now b and c both wait for a, so a is the one task of the process that waits for
             // nothing.
             EXPECT_EQ(ask_tags(t.proc, "start_successors"), tags_of({t.a}));
         }},
        {"a handler list reordered with one left out",
         [](Tree& t) {
             OLD_EPMHandler* h1 = epm_test::legacy_action_handler(*t.c, EPM_complete_action, "h1", {});
             OLD_EPMHandler* h2 = epm_test::legacy_action_handler(*t.c, EPM_complete_action, "h2", {});
             OLD_EPMHandler* h3 = epm_test::legacy_action_handler(*t.c, EPM_complete_action, "h3", {});
             OLD_EPMHandler* moved = epm_test::legacy_action_handler(*t.a, EPM_start_action, "moved", {});
             // The list is written as h3, moved, h1 with h2 left out. Index 1 goes to the
             // newcomer, and the kept h1 and h3 fill the other places in their old order, so the
             // result is h1, moved, h3.
             ASSERT_EQ(set_tags(t.c, "complete_action_handlers", tags_of({h3, moved, h1})), 0);
             // The kept ones keep their order; the new one comes at its place.
             EXPECT_EQ(ask_tags(t.c, "complete_action_handlers"), tags_of({h1, moved, h3}));
             // A handler left out is unlinked but not destroyed, which is why its parent can still
             // be asked here and why the case deletes it at the end. The one taken over has left
             // its former task, so it hangs on a single task.
             EXPECT_EQ(h2->parentTask(), nullptr);
             EXPECT_EQ(moved->parentTask(), t.c);
             EXPECT_EQ(t.a->findActionHandler(0, "moved"), nullptr);
             EXPECT_EQ(ask_tags(t.c, "action_handlers"), tags_of({h1, moved, h3}));
             delete h2;
         }},
        {"the user actions' list leaves the perform actions alone",
         [](Tree& t) {
             // The actions 100, 104 and 1000 share the general list of action handlers, but the
             // user list shows just the one on 1000. Emptying the user list must therefore unlink
             // that handler and keep the other two.
             OLD_EPMHandler* perform = epm_test::legacy_action_handler(*t.c, 100, "perform", {});
             OLD_EPMHandler* approve = epm_test::legacy_action_handler(*t.c, 104, "approve", {});
             OLD_EPMHandler* user = epm_test::legacy_action_handler(*t.c, 1000, "user", {});
             EXPECT_EQ(ask_tags(t.c, "user_action_handlers"), tags_of({user}));
             ASSERT_EQ(set_tags(t.c, "user_action_handlers", {}), 0);
             EXPECT_EQ(ask_tags(t.c, "action_handlers"), tags_of({perform, approve}));
             delete user;
         }},
        {"a rule list reordered",
         [](Tree& t) {
             epm_test::legacy_rule_handler(t.c, EPM_complete_action, "r1", {});
             epm_test::legacy_rule_handler(t.c, EPM_complete_action, "r2", {});
             // The two handlers were made without naming a rule, and the size check shows that
             // each got a rule of its own. The tags are kept because the next write takes the
             // first rule out of the list.
             const Tags rules = ask_tags(t.c, "complete_action_rules");
             ASSERT_EQ(rules.size(), 2u);
             ASSERT_EQ(set_tags(t.c, "complete_action_rules", {rules[1]}), 0);
             EXPECT_EQ(ask_tags(t.c, "rules"), Tags{rules[1]});
             EIMObject* gone = nullptr;
             // The rule dropped from the list can still be found by its tag, so it was unlinked
             // and not deleted. Nothing else owns it now, and the case deletes it.
             ASSERT_EQ(PROP_ask_object(rules[0], &gone), 0);
             delete gone;
         }},
        {"task type and icon key without a layout handler",
         [](Tree& t) {
             // This check has to come first, because reading the task type on the next line makes
             // the layout handler when there is none. A read of these properties can thus change
             // the definition.
             ASSERT_EQ(t.a->findActionHandler(EPM_start_action, "UI-properties"), nullptr);
             EXPECT_EQ(ask_string(t.a, "task_type"), "EPMTask");
             EXPECT_NE(t.a->findActionHandler(EPM_start_action, "UI-properties"), nullptr);
             // An empty icon key does not read back as empty but as the default, "task".
             ASSERT_EQ(PROP_set_value_string(property(t.a, "icon_key"), ""), 0);
             EXPECT_EQ(ask_string(t.a, "icon_key"), "task");
             ASSERT_EQ(PROP_set_value_string(property(t.a, "task_type"), "EPMDoTask"), 0);
             EXPECT_EQ(ask_string(t.a, "task_type"), "EPMDoTask");
             // Writing the task type does not retype the definition.
             EXPECT_EQ(t.a->askType(), EPMTaskDefinition::taskDefinitionTypeTag);
             ASSERT_EQ(PROP_set_value_string(property(t.a, "start_node_location"), "10, 20"), 0);
             EXPECT_EQ(ask_string(t.a, "start_node_location"), "10, 20");
         }},
        {"a layout handler of seven texts is reported, not read",
         [](Tree& t) {
             epm_test::legacy_action_handler(*t.a, EPM_start_action, "UI-properties",
                                             {"1", "2", "3", "4", "5", "6", "EPMDoTask"});
             // The log of internal errors is compared with its count before the read, so that
             // earlier entries do not matter. The read itself succeeds with a null text, which
             // ask_string shows as "<null>".
             const int before = control::internal_error_count();
             EXPECT_EQ(ask_string(t.a, "task_type"), "<null>");
             EXPECT_EQ(control::internal_error_count(), before + 1);
         }},
        {"a description of 300 characters keeps 255",
         [](Tree& t) {
             // The write succeeds although 45 of the 300 characters are dropped; a caller gets no
             // code that tells it so.
             ASSERT_EQ(PROP_set_value_string(property(t.a, "object_desc"), std::string(300, 'd').c_str()), 0);
             EXPECT_EQ(ask_string(t.a, "object_desc"), std::string(255, 'd'));
         }},
        {"the tree's tags and the retyping of what is handed out",
         [](Tree& t) {
             tag_t value = 0;
             // Asking for a related definition also sets the type of the one handed out. The same
             // root becomes a process definition when asked for as the process, and a task
             // definition when asked for as the parent, so the order of these reads decides its
             // type.
             ASSERT_EQ(PROP_ask_value_tag(property(t.a, "process_definition"), &value), 0);
             EXPECT_EQ(value, t.proc->objectTag());
             EXPECT_EQ(t.proc->askType(), EPMTaskDefinition::processDefinitionTypeTag);
             ASSERT_EQ(PROP_ask_value_tag(property(t.a, "parent_taskdefinition"), &value), 0);
             EXPECT_EQ(value, t.proc->objectTag());
             EXPECT_EQ(t.proc->askType(), EPMTaskDefinition::taskDefinitionTypeTag);
             // A root has no parent, and that is not an error: the call succeeds and gives tag 0.
             ASSERT_EQ(PROP_ask_value_tag(property(t.proc, "parent_taskdefinition"), &value), 0);
             EXPECT_EQ(value, tag_t{0});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::reset_errors();
        // The tree is made anew in each pass and destroyed at its end, so the moves of one case
        // cannot reach the next.
        Tree tree;
        c.check(tree);
    }
}

// The sub-tasks written take only what EPM_add_subtask takes: the processes of a file
// (R1 { d { c1 } }, R2, R3) stay processes, and a sub-task listed twice is linked once.
TEST_F(LegacyDefinitionProps, ChildrenWrittenAreAdoptedAloneAndOnce) {
    auto* r1 = new EPMTaskDefinition(0, "R1", "", 1);
    EPMTaskDefinition* d = epm_test::legacy_child(*r1, "d");
    EPMTaskDefinition* c1 = epm_test::legacy_child(*d, "c1");
    EPMTaskDefinition* c2 = epm_test::legacy_child(*d, "c2");
    EPMTaskDefinition* r2 = new EPMTaskDefinition(0, "R2", "", 4);
    EPMTaskDefinition* r3 = new EPMTaskDefinition(0, "R3", "", 5);
    // Both calls are made on R1, and the second puts R3 behind R2 and not between them, as the
    // list of roots read below shows. The file then takes the whole chain through its first
    // process.
    r1->adoptSibling(r2);
    r1->adoptSibling(r3);
    auto* file = new OLD_EPMFile(r1, "defs");

    // The last process, which has no follower, is a process of the file all the same.
    for (const EPMTaskDefinition* process : {r2, r3}) {
        SCOPED_TRACE(process->EIMObject::name());
        control::reset_errors();
        EXPECT_EQ(set_tags(d, "child_taskdefinition", tags_of({process})), EPM_invalid_tag);
        // Comparing the whole list of codes shows that the refusal is reported exactly once and
        // that nothing else was stored.
        EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_invalid_tag});
        EXPECT_EQ(ask_tags(d, "child_taskdefinition"), tags_of({c1, c2}));
        EXPECT_EQ(process->parent(), nullptr);
        Tags roots;
        // The roots are walked through the same next() link that joins sub-tasks. Had the refused
        // process been moved under d, the chain would break off or lead into the tasks of d, and
        // the comparison would show it.
        for (const EPMTaskDefinition* root = file->firstProcess(); root != nullptr; root = root->next())
            roots.push_back(root->objectTag());
        EXPECT_EQ(roots, tags_of({r1, r2, r3}));
    }

    // The first c1 moves behind c2. The second finds c1 already last, and linking it again would
    // make c1 its own follower, so it has to be passed over.
    ASSERT_EQ(set_tags(d, "child_taskdefinition", tags_of({c1, c1})), 0);
    EXPECT_EQ(c1->next(), nullptr);
    // A circle would end neither the reads below nor the clean-up.
    if (c1->next() == c1) c1->next(nullptr);
    EXPECT_EQ(ask_tags(d, "child_taskdefinition"), tags_of({c2, c1}));
    // The processes belong to the file by now, so they are released through it and not deleted one
    // by one.
    epm_test::release_legacy_file(file);
}

// An action-handler list takes no rule handler, as the exported functions take none: the
// rule keeps both of its handlers, and the definition goes cleanly.
TEST_F(LegacyDefinitionProps, AnActionHandlerListRefusesARuleHandler) {
    auto* process = new EPMTaskDefinition(0, "proc", "", 1);
    EPMTaskDefinition* t = epm_test::legacy_child(*process, "t");
    OLD_EPMBRHandler* h1 = epm_test::legacy_rule_handler(t, EPM_start_action, "h1", {});
    auto* h2 = new OLD_EPMBRHandler(EPM_start_action, "h2", 0, nullptr, 0, 0);
    OLD_EPMBusinessRule* rule = h1->parentRule();
    // The rule holds the chain h1, h2. A second handler is needed because moving h1 alone into
    // another list would lose h2, and with a single handler that could not be seen.
    rule->appendHandler(h2);

    for (const char* list : {"complete_action_handlers", "action_handlers"}) {
        SCOPED_TRACE(list);
        control::reset_errors();
        EXPECT_EQ(set_tags(t, list, tags_of({h1})), EPM_invalid_tag);
        EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_invalid_tag});
        // The rule handler stands under its rule and shows in neither list, before or after the
        // refused write.
        EXPECT_TRUE(ask_tags(t, list).empty());
        EXPECT_EQ(h1->parentRule(), rule);
        EXPECT_EQ(rule->firstHandler(), h1);
        EXPECT_EQ(h1->next(), h2);
    }
    delete process;
}

TEST_F(LegacyDefinitionProps, FlowLinesDurationAndSubProcessId) {
    Tree t;
    ASSERT_EQ(set_tags(t.c, "predecessors", tags_of({t.a, t.b})), 0);
    // Three arguments give two logicals but three tasks: "a=true" reads as true, "b=yes" as false,
    // and the plain "a" adds a task without a logical. The two lists can thus differ in length,
    // and one must not be indexed by the other's count.
    for (const char* condition : {"a=true", "b=yes", "a"})
        epm_test::legacy_rule_handler(t.c, EPM_start_action, "check-condition", {condition});
    int n = -1;
    bool* logicals = nullptr;
    ASSERT_EQ(PROP_ask_value_logicals(property(t.c, "flowline_conditions"), &n, &logicals), 0);
    ASSERT_EQ(n, 2);
    EXPECT_TRUE(logicals[0]);
    EXPECT_FALSE(logicals[1]);
    SM_free(logicals);
    // An argument without "=" names its node all the same.
    EXPECT_EQ(ask_tags(t.c, "flowline_pred_tasks"), tags_of({t.a, t.b, t.a}));

    const tag_t duration = property(t.a, "the_task_duration");
    const char* texts[] = {"1", "2", "0", "0", "0"};
    ASSERT_EQ(PROP_set_value_strings(duration, 5, texts), 0);
    char** read = nullptr;
    ASSERT_EQ(PROP_ask_value_strings(duration, &n, &read), 0);
    ASSERT_EQ(n, 5);
    EXPECT_STREQ(read[1], "2");
    // Both the texts and the array that holds them are the caller's, and the texts go first, while
    // the array can still be read.
    for (int i = 0; i < n; ++i) SM_free(read[i]);
    SM_free(read);
    // Writing no texts removes the whole "set-duration" handler and does not keep an empty one.
    ASSERT_EQ(PROP_set_value_strings(duration, 0, nullptr), 0);
    EXPECT_EQ(t.a->findActionHandler(EPM_start_action, "set-duration"), nullptr);

    // A definition gone since its property was found: -1 and the lookup's code.
    auto* gone = new EPMTaskDefinition(0, "gone", "", 9);
    // The property is found while the definition still exists, as the lookup needs it. The value
    // read is the last constructor argument, 9; after the delete the failing read must overwrite
    // it with -1 and not leave the old number standing.
    const tag_t id = property(gone, "sub_process_id");
    int value = 0;
    ASSERT_EQ(PROP_ask_value_int(id, &value), 0);
    EXPECT_EQ(value, 9);
    delete gone;
    EXPECT_NE(PROP_ask_value_int(id, &value), 0);
    EXPECT_EQ(value, -1);
}

// The site's stored processes: a name taken by another process, the current name, and a
// newer revision stored meanwhile, which releases the definition being renamed.
TEST_F(LegacyDefinitionProps, RenamingProcesses) {
    const epm_test::LegacySite site;
    ASSERT_EQ(EPM_load_process_def_file(), 0);
    control::reset_errors();
    tag_t task = 0;
    // The search returns 0 also when it finds nothing, as the search for "Renamed" at the end
    // shows, so the tag has to be checked separately.
    ASSERT_EQ(EPM_find_process_def("Task", &task), 0);
    ASSERT_NE(task, tag_t{0});
    // This property is found once and used throughout the test. It stays tied to the definition
    // found here, which is what the last rename relies on.
    const tag_t name = property(task, "object_name");
    const struct {
        const char* to;
        int code;
        bool startsAChain;
    } cases[] = {{"Process", EPM_process_name_taken, false}, {"Task", EPM_name_unchanged, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        control::reset_errors();
        EXPECT_EQ(PROP_set_value_string(name, c.to), c.code);
        // The assertion is fatal because back() on an empty stack is undefined.
        ASSERT_FALSE(control::error_stack().empty());
        EXPECT_EQ(control::error_stack().back().code, c.code);
        EXPECT_EQ(control::error_stack().back().severity, ERROR_SEVERITY_ERROR);
        if (c.startsAChain) {
            EXPECT_TRUE(control::error_stack().back().chain_start);
        }
        char* now = nullptr;
        ASSERT_EQ(PROP_ask_value_string(name, &now), 0);
        EXPECT_STREQ(now, "Task");
        SM_free(now);
    }
    // A task keeps the name as well.
    tag_t child = 0;
    int n = 0;
    tag_t* children = nullptr;
    ASSERT_EQ(PROP_ask_value_tags(property(task, "child_taskdefinition"), &n, &children), 0);
    // The check on a sub-task runs only if the process has one. Its present name is read first and
    // written back, so the test needs no knowledge of how the stored tasks are called.
    if (n > 0) child = children[0];
    SM_free(children);
    if (child != 0) {
        char* own = nullptr;
        ASSERT_EQ(PROP_ask_value_string(property(child, "object_name"), &own), 0);
        EXPECT_EQ(PROP_set_value_string(property(child, "object_name"), own), EPM_name_unchanged);
        SM_free(own);
    }

    control::reset_errors();
    const std::string newer = site.data().write("newer.txt", epm_test::shipped_base_text());
    ASSERT_EQ(OLD_EPMFile::append(newer.c_str()), 0);
    control::reset_errors();
    // The name is free, so the refusal comes from the definition itself: the property still
    // belongs to the one that was loaded before the append.
    EXPECT_EQ(PROP_set_value_string(name, "Renamed"), EPM_invalid_tag);
    EXPECT_EQ(control::error_stack().back().code, EPM_invalid_tag);
    // The start value is not 0, so the comparison shows that the search itself wrote the 0 and
    // that the refused rename left no process of that name.
    tag_t renamed = 4711;
    ASSERT_EQ(EPM_find_process_def("Renamed", &renamed), 0);
    EXPECT_EQ(renamed, tag_t{0});
    // The process is found again under its old name, now with a tag that may differ from the
    // first. The property taken at the start does not follow it.
    ASSERT_EQ(EPM_find_process_def("Task", &task), 0);
    EXPECT_NE(task, tag_t{0});
}

}  // namespace
