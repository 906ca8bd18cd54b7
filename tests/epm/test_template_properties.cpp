// Runtime properties of templates, read and written as a client of the property
// framework would: the rows of each build, the per-action lists, dependencies, flow
// lines, the signoff types' quorum, and the rows whose answer is fixed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "error_stack_reads.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libattrdesc/property_descriptor.h"
#include "platform/libobjstore/am.h"
#include "platform/libzelkcore/relation.h"
#include "template_editing_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::Names;
using epm_test::TemplateEditingTest;
using Tags = std::vector<tag_t>;

// Tests write through a property row and then check the result by another route, either the
// template's own methods or the stored attributes, so a row that merely echoes what it was given
// does not pass. The helpers below wrap both routes and turn their results into plain tag lists
// that can be compared with order included.
class TemplatePropertiesTest : public TemplateEditingTest {
protected:
    // Returns a copy of the list and frees the array it was given. A failed read yields an empty
    // list, just like a row with no values, so pass code wherever the two must be told apart.
    static Tags askTags(tag_t object, const char* property, int* code = nullptr) {
        int n = -1;
        tag_t* values = nullptr;
        const int result = control::invoke_property_message(object, property, "PROP_ask_value_tags", &n, &values);
        if (code != nullptr) *code = result;
        // A reader that fails without touching the count leaves it at -1; treating that as zero
        // keeps the range valid.
        Tags tags(values, values + (n > 0 ? n : 0));
        SM_free(values);
        return tags;
    }
    static int setTags(tag_t object, const char* property, const Tags& tags) {
        return control::invoke_property_message(object, property, "PROP_set_value_tags", static_cast<int>(tags.size()),
                                                tags.data());
    }
    static int askInt(tag_t object, const char* property, int* value) {
        return control::invoke_property_message(object, property, "PROP_ask_value_int", value);
    }
    // Asks the template directly, without the property rows. A failed call is recorded but does
    // not stop the test; with the count still 0 the result is then empty. Just the array is freed,
    // not the handlers it points to.
    static Tags handlerTags(const EPMTaskTemplate* t, EPMAction* action) {
        int n = 0;
        EPMHandler** handlers = nullptr;
        EXPECT_TRUE(t->getActionHandlers(action, &n, &handlers).ok());
        Tags out;
        for (int i = 0; i < n; ++i) out.push_back(handlers[i]->tag());
        SM_free(handlers);
        return out;
    }
    static Tags ruleTags(const EPMTaskTemplate* t, EPMAction* action) {
        int n = 0;
        EPMBusinessRule** rules = nullptr;
        EXPECT_TRUE(t->getRules(action, &n, &rules).ok());
        Tags out;
        for (int i = 0; i < n; ++i) out.push_back(rules[i]->tag());
        SM_free(rules);
        return out;
    }
    // A template of a business type, whose in-memory type follows the stored one as it
    // does once the engine has read it.
    static EPMTaskTemplate* typedTemplate(const char* name, tag_t parent, const char* type) {
        EPMTaskTemplate* t = writeTemplate(name, parent, type);
        tag_t stored = 0;
        // The value read is not used. The call is made because it brings the in-memory type into
        // line with the stored one.
        EXPECT_TRUE(t->askType(&stored).ok());
        return t;
    }
};

// ---- the rows of each build ----

const std::vector<std::string> kAllRows = {
    "object_name", "object_string", "object_desc", "process_template", "template_classification",
    "subtask_template", "parent_task_template1", "root_task_template", "predecessors", "recipients",
    "complete_predecessors", "start_successors", "successors", "task_type", "location1", "start_node_location",
    "complete_node_location", "icon_key", "assign_action_handlers", "start_action_handlers",
    "complete_action_handlers", "skip_action_handlers", "suspend_action_handlers", "resume_action_handlers",
    "undo_action_handlers", "abort_action_handlers", "perform_action_handlers", "add_attachment_action_handlers",
    "rem_attachment_action_handlers", "approve_action_handlers", "reject_action_handlers",
    "promote_action_handlers", "demote_action_handlers", "refuse_action_handlers",
    "assign_approve_action_handlers", "user_action_handlers", "assign_action_rules", "start_action_rules",
    "complete_action_rules", "skip_action_rules", "suspend_action_rules", "resume_action_rules",
    "undo_action_rules", "abort_action_rules", "perform_action_rules", "add_attachment_action_rules",
    "remove_attachment_action_rules", "approve_action_rules", "reject_action_rules", "promote_action_rules",
    "demote_action_rules", "refuse_action_rules", "assign_approver_action_rules", "user_action_rules", "rules",
    "sub_process_id", "action_handlers", "flowline_conditions", "show_in_process_stage_list",
    "flowline_pred_tasks", "template_stage", "based_on", "assignment_lists", "named_acl", "has_subtask_template"};
// Rows that must be missing when WF_RELEASE9 is set, which leaves 62 of the 65 rows to be found in
// that build.
const std::vector<std::string> kLaterReleaseOnly = {"assignment_lists", "named_acl", "has_subtask_template"};

// Returns null and a nonzero code when the object has no such property. The descriptor is asked
// for only after a successful lookup, so a row that is rightly absent does not fail here and the
// caller decides whether its absence was expected.
PropertyDescriptor* descriptor_of(tag_t object, const char* name, int* code) {
    tag_t property = 0;
    *code = PROP_ask_property_by_name(object, name, &property);
    PropertyDescriptor* descriptor = nullptr;
    if (*code == 0) {
        EXPECT_TRUE(PropertyDescriptor::askPropertyDescriptor(property, &descriptor).ok()) << name;
    }
    return descriptor;
}

TEST_F(TemplatePropertiesTest, RowsOfEachBuild) {
    // The totals below are derived from this count, so adding a row to the list means changing
    // them as well.
    ASSERT_EQ(kAllRows.size(), 65u);
    const tag_t t = writeTemplate("root")->tag();
    int runtimeRows = 0;
    for (const std::string& name : kAllRows) {
        int code = 0;
        PropertyDescriptor* descriptor = descriptor_of(t, name.c_str(), &code);
#if WF_RELEASE9
        const bool expected = std::find(kLaterReleaseOnly.begin(), kLaterReleaseOnly.end(), name) ==
                              kLaterReleaseOnly.end();
#else
        const bool expected = true;
#endif
        EXPECT_EQ(code == 0, expected) << name;
        // Kind 0 marks a stored attribute and is not counted. With WF_RELEASE9 the sum is 65 - 3
        // absent - 2 stored = 60; otherwise it is 65 - 2 = 63.
        if (descriptor != nullptr && descriptor->kind() != 0) ++runtimeRows;
    }
    // Two rows ("template_classification", "icon_key") stand for stored attributes.
#if WF_RELEASE9
    EXPECT_EQ(runtimeRows, 60);
#else
    EXPECT_EQ(runtimeRows, 63);
#endif
    // The type's runtime properties are the rows and "the_task_duration", nothing else.
    std::vector<PropertyDescriptor*> all;
    // Asking by name can show only that listed rows exist. Describing the whole type also catches
    // a runtime property that the list does not mention.
    ASSERT_TRUE(ZelkType::describe(epm_test::type_named("EPMTaskTemplate"), all).ok());
    int runtime = 0;
    for (const PropertyDescriptor* d : all)
        if (d->kind() != 0) ++runtime;
    // The extra one is "the_task_duration", which is not in kAllRows, so the type must show 61 or
    // 64 runtime properties depending on the build.
    EXPECT_EQ(runtime, runtimeRows + 1);

    int code = 0;
    const PropertyDescriptor* duration = descriptor_of(t, "the_task_duration", &code);
    ASSERT_NE(duration, nullptr);
    EXPECT_EQ(duration->valueType(), PROP_string);
    EXPECT_EQ(duration->maxNumElements(), -1);
    EXPECT_TRUE(duration->isReadWrite());
}

// The kinds of the two signoff types' rows, by type; 0 where the type lacks the row.
int kind_on_type(const char* typeName, const char* property) {
    // The type is initialised first, then described, so the rows it registers are there to be
    // listed. A property of kind 0 gives the same answer as a missing one, so this cannot tell a
    // stored attribute from no row.
    EXPECT_EQ(control::init_type(typeName), 0) << typeName;
    std::vector<PropertyDescriptor*> all;
    EXPECT_TRUE(ZelkType::describe(epm_test::type_named(typeName), all).ok());
    for (const PropertyDescriptor* d : all)
        if (std::string(d->name()) == property) return d->kind();
    return 0;
}

TEST_F(TemplatePropertiesTest, SignoffTypesAddQuorumAndProfiles) {
    struct Case {
        const char* type;
        int quorumKind;
        int profilesKind;
    };
    // The profiles row has the same kind on both signoff types, while the quorum row differs
    // between them, so the two cannot share one quorum row. The base type and the review type have
    // neither row.
    const Case cases[] = {
        {"EPMSelectSignoffTaskTemplate", 4, 4},
        {"EPMPerformSignoffTaskTemplate", 5, 4},
        {"EPMTaskTemplate", 0, 0},
        {"EPMReviewTaskTemplate", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kind_on_type(c.type, "review_task_quorum"), c.quorumKind) << c.type;
        EXPECT_EQ(kind_on_type(c.type, "signoff_profiles"), c.profilesKind) << c.type;
        // The class's rows and "the_task_duration" come with every subtype.
        EXPECT_EQ(kind_on_type(c.type, "start_action_handlers"), 4) << c.type;
        EXPECT_EQ(kind_on_type(c.type, "the_task_duration"), 4) << c.type;
    }
}

// ---- the per-action lists ----

TEST_F(TemplatePropertiesTest, CodesAbovePerformUseThePerformList) {
    EPMTaskTemplate* t = writeTemplate("root");
    // Perform is the only action this test adds. A row that looked for an action of its own code
    // would find none and fail, as the skip rows do in the next test, so an answer of h1 or r1
    // shows the fall back to perform.
    EPMAction* perform = addAction(t, EPM_perform_action);
    const tag_t h1 = addHandler(perform, "one")->tag();
    const tag_t r1 = addRule(perform, {"check"})->tag();
    control::reset_errors();

    for (const char* row : {"perform_action_handlers", "approve_action_handlers", "rem_attachment_action_handlers",
                            "assign_approve_action_handlers", "user_action_handlers"})
        EXPECT_EQ(askTags(t->tag(), row), Tags{h1}) << row;
    for (const char* row : {"perform_action_rules", "remove_attachment_action_rules", "assign_approver_action_rules",
                            "user_action_rules"})
        EXPECT_EQ(askTags(t->tag(), row), Tags{r1}) << row;

    // A write through any of them writes the perform action's list.
    EPMHandler* h2 = nullptr;
    // Created on its own and not through addHandler, so it belongs to no action until the property
    // write inserts it. It is saved and unlocked first because the write refers to it by tag.
    ASSERT_TRUE(EPMHandler::createInstance(0, String("two"), 0, nullptr, &h2).ok());
    ASSERT_TRUE(h2->save().ok());
    ASSERT_TRUE(h2->unlock().ok());
    // The new handler is put in front of the existing one, so the check also proves that the
    // written order is kept and that the write does more than append.
    EXPECT_EQ(setTags(t->tag(), "approve_action_handlers", {h2->tag(), h1}), 0);
    EXPECT_EQ(handlerTags(t, perform), (Tags{h2->tag(), h1}));
    // This row names no action. Only perform has handlers here, so its list is the whole answer.
    EXPECT_EQ(askTags(t->tag(), "action_handlers"), (Tags{h2->tag(), h1}));
    EXPECT_EQ(askTags(t->tag(), "rules"), Tags{r1});
}

// A list that has no single action to live on is never written: the write fails and
// nothing changes, whatever is asked for.
TEST_F(TemplatePropertiesTest, WritesWithoutTheirActionChangeNothing) {
    EPMTaskTemplate* t = writeTemplate("root");
    EPMAction* start = addAction(t, EPM_start_action);
    EPMHandler* h1 = addHandler(start, "one");
    EPMBusinessRule* r1 = addRule(start, {"check"});
    control::reset_errors();

    struct Case {
        const char* row;
        Tags value;
    };
    // The template has no skip action, so the first two rows have nowhere to put their value. The
    // last two span the actions and belong to none; their empty values show that even clearing is
    // refused and does not empty the start action's lists.
    const Case cases[] = {
        {"skip_action_handlers", {h1->tag()}},
        {"skip_action_rules", {r1->tag()}},
        {"action_handlers", {}},
        {"rules", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(setTags(t->tag(), c.row, c.value), EPM_internal_error) << c.row;
        EXPECT_EQ(handlerTags(t, start), Tags{h1->tag()}) << c.row;
        EXPECT_EQ(ruleTags(t, start), Tags{r1->tag()}) << c.row;
    }
    // Nor is there a list to read.
    int code = 0;
    // The list alone would look like a row without values; the code is what shows that the read
    // failed.
    EXPECT_TRUE(askTags(t->tag(), "skip_action_handlers", &code).empty());
    EXPECT_EQ(code, EPM_internal_error);
}

TEST_F(TemplatePropertiesTest, FailureInTheMiddleOfAListWriteChangesNothing) {
    EPMTaskTemplate* t = writeTemplate("root");
    EPMAction* start = addAction(t, EPM_start_action);
    const tag_t h1 = addHandler(start, "one")->tag();
    const tag_t h2 = addHandler(start, "two")->tag();
    const tag_t r1 = addRule(start, {"a"})->tag();
    const tag_t r2 = addRule(start, {"b"})->tag();
    control::reset_errors();

    struct Case {
        const char* what;
        const char* row;
        Tags value;
        const char* faultOperation;  // null: the value itself fails part-way
        int code;
    };
    // In the first case h2 comes again in third place, so the refusal arrives when the old list
    // has already been taken apart. A repeated rule is refused with the general error, while a
    // repeated handler has a code of its own. In the last case the value is acceptable and only
    // saving fails.
    const Case cases[] = {
        // Both old entries removed, the first inserted; the second insert is refused.
        {"handler twice", "start_action_handlers", {h2, h1, h2}, nullptr, EPM_handler_already_in_list},
        {"rule twice", "start_action_rules", {r2, r2}, nullptr, EPM_internal_error},
        {"save fails", "start_action_handlers", {h2}, "save", epm_test::kInjected},
    };
    for (const Case& c : cases) {
        // Armed for one call directly before the write, so that building the template cannot use
        // it up.
        if (c.faultOperation != nullptr) control::fail_next_calls(c.faultOperation, 1, c.code);
        EXPECT_EQ(setTags(t->tag(), c.row, c.value), c.code) << c.what;
        // A fault that was not used must be gone before the checks, or it could fail one of their
        // own calls.
        control::clear_faults();
        // The lists are read from the objects here and from the store below. Both must show the
        // old entries in the old order, because undoing only one side would leave the action and
        // its stored record disagreeing.
        EXPECT_EQ(handlerTags(t, start), (Tags{h1, h2})) << c.what;
        EXPECT_EQ(ruleTags(t, start), (Tags{r1, r2})) << c.what;
        EXPECT_EQ(storedTags(start->tag(), "EPMAction", "action_handlers"), (Tags{h1, h2})) << c.what;
        EXPECT_EQ(storedTags(start->tag(), "EPMAction", "rules"), (Tags{r1, r2})) << c.what;
    }
}

// ---- dependencies ----

TEST_F(TemplatePropertiesTest, CompletePredecessorsKeepWhatStays) {
    EPMTaskTemplate* root = writeTemplate("root");
    EPMTaskTemplate* t = writeTemplate("t", root->tag());
    EPMTaskTemplate* a = writeTemplate("a", root->tag());
    EPMTaskTemplate* b = writeTemplate("b", root->tag());
    EPMTaskTemplate* c = writeTemplate("c", root->tag());
    const EPMTaskTemplate* abc[] = {a, b, c};
    // Sets the starting order a, b, c that the writes below are measured against.
    ASSERT_TRUE(t->addCompletePredecessors(3, abc).ok());
    control::reset_errors();

    // Another order: nothing removed, nothing added.
    EXPECT_EQ(setTags(t->tag(), "complete_predecessors", {c->tag(), a->tag(), b->tag()}), 0);
    // The value was written as c, a, b, yet the order stays a, b, c: a predecessor named in both
    // the old and the new value keeps its place.
    EXPECT_EQ(completePredecessors(t), (Names{"a", "b", "c"}));
    // The last one dropped: exactly that one goes.
    EXPECT_EQ(setTags(t->tag(), "complete_predecessors", {a->tag(), b->tag()}), 0);
    EXPECT_EQ(completePredecessors(t), (Names{"a", "b"}));
    EXPECT_EQ(askTags(t->tag(), "complete_predecessors"), (Tags{a->tag(), b->tag()}));
    // A new one goes after those that stay.
    EXPECT_EQ(setTags(t->tag(), "complete_predecessors", {c->tag(), b->tag()}), 0);
    // From a, b the write of c, b removes a, keeps b where it is and appends c. The result is b, c
    // and not the written order.
    EXPECT_EQ(completePredecessors(t), (Names{"b", "c"}));
}

TEST_F(TemplatePropertiesTest, StartPredecessorsAndSuccessors) {
    EPMTaskTemplate* root = writeTemplate("root");
    EPMTaskTemplate* t = writeTemplate("t", root->tag());
    EPMTaskTemplate* a = writeTemplate("a", root->tag());
    EPMTaskTemplate* b = writeTemplate("b", root->tag());
    control::reset_errors();

    EXPECT_EQ(setTags(t->tag(), "predecessors", {b->tag(), a->tag()}), 0);
    // With no earlier predecessors there is nothing to keep in place, so the written order b, a
    // becomes the stored one.
    EXPECT_EQ(startPredecessors(t), (Names{"b", "a"}));
    EXPECT_EQ(askTags(t->tag(), "predecessors"), (Tags{b->tag(), a->tag()}));
    EXPECT_EQ(setTags(t->tag(), "predecessors", {}), 0);
    // An empty value is a valid write here and clears the list, unlike the rows that have no
    // single action.
    EXPECT_TRUE(startPredecessors(t).empty());

    // A tag that names no template fails the write before anything changes.
    EXPECT_EQ(setTags(t->tag(), "predecessors", {a->tag()}), 0);
    // The valid tag comes first on purpose. If the tags were applied one at a time, b would
    // already have replaced a when the bad one was met.
    EXPECT_NE(setTags(t->tag(), "predecessors", {b->tag(), root->tag() + 999}), 0);
    EXPECT_EQ(startPredecessors(t), Names{"a"});

    // "successors": the given templates wait for this one; named twice, it is added once.
    EXPECT_EQ(setTags(a->tag(), "successors", {b->tag(), t->tag()}), 0);
    EXPECT_EQ(startPredecessors(b), Names{"a"});
    // t was already waiting for a from the earlier write, so being named again must not give it a
    // second entry.
    EXPECT_EQ(startPredecessors(t), Names{"a"});
    // Only the number is checked; this test does not fix the order in which successors are listed.
    EXPECT_EQ(askTags(a->tag(), "successors").size(), 2u);
}

// Both writes change one template per given tag: when the second change fails, the
// write answers that failure and the first change is taken back too.
TEST_F(TemplatePropertiesTest, FailedAdditionFailsTheWriteAndChangesNothing) {
    struct Case {
        const char* row;
        const char* faultOperation;
    };
    const Case cases[] = {{"subtask_template", "lock"}, {"subtask_template", "save"},
                          {"successors", "lock"},       {"successors", "save"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << ", " << c.faultOperation);
        // The framework runs SetUp once per test, so it is called again by hand. Templates from
        // the previous case must not be used after it, which is why the pointers are declared
        // inside the loop.
        SetUp();  // a fresh world for each case
        EPMTaskTemplate* root = writeTemplate("root");
        EPMTaskTemplate* a = writeTemplate("a", root->tag());
        EPMTaskTemplate* x = writeTemplate("x");
        // y leaves a parent whose children are already listed.
        EPMTaskTemplate* other = writeTemplate("other");
        EPMTaskTemplate* y = writeTemplate("y", other->tag());
        // Reading the children before the write makes the old parent hold a list. If the failed
        // write moved y and did not restore that list, the later read of the same row would show
        // it.
        ASSERT_EQ(askTags(other->tag(), "subtask_template"), Tags{y->tag()});
        control::reset_errors();

        // The first given template is changed; the second one's change fails.
        EPMTaskTemplate* target = std::string(c.row) == "successors" ? a : root;
        // Lets one call of the operation through and fails the next. y is given first and is
        // changed, then x hits the fault, so there is a finished change to take back.
        control::fail_calls_after(c.faultOperation, 1, 1, epm_test::kInjected);
        EXPECT_EQ(setTags(target->tag(), c.row, {y->tag(), x->tag()}), epm_test::kInjected);
        control::clear_faults();

        // The parents each template had before the write: x had none, y belonged to "other". They
        // hold for the "successors" cases as well, where parents should not move at all.
        const struct {
            EPMTaskTemplate* given;
            tag_t parent;
        } parents[] = {{x, 0}, {y, other->tag()}};
        for (const auto& p : parents) {
            SCOPED_TRACE(p.given->name());
            EXPECT_EQ(storedTags(p.given->tag(), "EPMTaskTemplate", "parent_task_template"), Tags{p.parent});
            // Starts at a value that is not expected, so an answer of 0 for x must have been
            // written by the call.
            tag_t parent = 1;
            EXPECT_TRUE(p.given->getParentTaskTemplate(parent).ok());
            EXPECT_EQ(parent, p.parent);
            EXPECT_TRUE(startPredecessors(p.given).empty());
        }
        // a was the only child of root before the write, so a leftover x or y here would mean the
        // parent's side was not undone.
        EXPECT_EQ(askTags(root->tag(), "subtask_template"), Tags{a->tag()});
        EXPECT_EQ(askTags(other->tag(), "subtask_template"), Tags{y->tag()});
        EXPECT_EQ(storedTags(a->tag(), "EPMTaskTemplate", "parent_task_template"), Tags{root->tag()});
        EXPECT_TRUE(askTags(a->tag(), "successors").empty());
    }
}

// ---- flow lines ----

TEST_F(TemplatePropertiesTest, FlowLinesFollowTheConditionHandlers) {
    EPMTaskTemplate* root = writeTemplate("root");
    EPMTaskTemplate* t = writeTemplate("t", root->tag());
    EPMTaskTemplate* a = writeTemplate("A", root->tag());
    EPMTaskTemplate* b = writeTemplate("B", root->tag());
    const EPMTaskTemplate* ab[] = {a, b};
    ASSERT_TRUE(t->addStartPredecessors(2, ab).ok());
    EPMAction* start = nullptr;
    ASSERT_TRUE(t->getAction(EPM_start_action, &start).ok());
    // The start action is created only when the template does not have one yet, so the rule goes
    // on the existing action where there is one.
    if (start == nullptr) start = addAction(t, EPM_start_action);
    // Conditions as the check-condition rules store them, one naming no predecessor and
    // one without a value.
    std::vector<EPMBRHandler*> handlers;
    // One rule with four handlers, returned in the vector so that each can be given its own
    // argument below.
    addRule(start, {"check-condition", "check-condition", "check-condition", "check-condition"}, &handlers);
    const char* arguments[] = {"A=true", "B=false", "X=true", "novalue"};
    for (std::size_t i = 0; i < handlers.size(); ++i)
        ASSERT_TRUE(handlers[i]->setArguments(1, &arguments[i]).ok()) << arguments[i];
    control::reset_errors();

    int n = -1;
    bool* values = nullptr;
    // Must stop the test on failure: the count starts at -1 and the array at null, which would
    // make an invalid range below.
    ASSERT_EQ(control::invoke_property_message(t->tag(), "flowline_conditions", "PROP_ask_value_logicals", &n, &values),
              0);
    // "A=true", "B=false" and "X=true" give true, false, true, and "novalue" is left out. X counts
    // although no predecessor has that name.
    EXPECT_EQ(std::vector<bool>(values, values + n), (std::vector<bool>{true, false, true}));
    SM_free(values);
    // Only handlers naming a real predecessor appear here, so the two rows can differ in length:
    // three conditions against two tasks. Entries must not be paired by index without allowing for
    // that.
    EXPECT_EQ(askTags(t->tag(), "flowline_pred_tasks"), (Tags{a->tag(), b->tag()}));
}

// ---- the signoff types' quorum ----

// A method of a signoff type's row, sent as the property framework sends it. (The
// framework finds a persistent template's business type only through a text-valued
// "object_type", so these rows are reached through the table the type registers.)
int send(const char* property, const char* message, tag_t object, ...) {
    int n = 0;
    // The lookup uses the select signoff type's table, whichever object is passed. A method list
    // ends at the entry with a null message, and the loops do not stop at a match, so the last
    // matching entry would win.
    const PROPUTILS_prop_row_s* rows = EPMTaskTemplate::selectSignoffPropertyRows(&n);
    METHOD_function_t function = nullptr;
    for (int i = 0; i < n; ++i) {
        if (std::string(rows[i].name) != property) continue;
        for (const PROPUTILS_method_s* m = rows[i].methods; m->message != nullptr; ++m)
            if (std::string(m->message) == message) function = m->function;
    }
    EXPECT_NE(function, nullptr) << property << " " << message;
    // The expectation above only records the failure, and a fatal assertion cannot be used in a
    // function that returns a value. This return keeps the null pointer from being called, and -1
    // then fails the caller's check too.
    if (function == nullptr) return -1;
    // Arguments after the object are passed on unchecked. The caller has to give them in the order
    // and with the exact types that the method reads.
    METHOD_message_s sent{object, 0, message};
    va_list args;
    va_start(args, object);
    const int code = function(&sent, args);
    va_end(args);
    return code;
}

TEST_F(TemplatePropertiesTest, ReviewQuorumLivesOnTheFirstSibling) {
    EPMTaskTemplate* review = typedTemplate("review", 0, "EPMReviewTaskTemplate");
    EPMTaskTemplate* select = typedTemplate("select", review->tag(), "EPMSelectSignoffTaskTemplate");
    EPMTaskTemplate* perform = typedTemplate("perform", review->tag(), "EPMPerformSignoffTaskTemplate");
    // Has no parent and so no siblings, which is the case where the row falls back to the
    // template's own quorum.
    EPMTaskTemplate* lonely = typedTemplate("lonely", 0, "EPMSelectSignoffTaskTemplate");
    ASSERT_TRUE(perform->setSignoffQuorum(3).ok());
    ASSERT_TRUE(lonely->setSignoffQuorum(2).ok());
    control::reset_errors();

    int quorum = -1;
    // The zero is written as tag_t because variable arguments are not converted to the type the
    // method reads; a plain 0 would be passed as an int.
    EXPECT_EQ(send("review_task_quorum", "PROP_ask_value_int", select->tag(), tag_t{0}, &quorum), 0);
    EXPECT_EQ(quorum, 3);
    // The write goes to select but must land on perform, whose quorum changes from 3 to 5.
    EXPECT_EQ(send("review_task_quorum", "PROP_set_value_int", select->tag(), tag_t{0}, 5), 0);
    ASSERT_TRUE(perform->getSignoffQuorum(&quorum).ok());
    EXPECT_EQ(quorum, 5);
    ASSERT_TRUE(select->getSignoffQuorum(&quorum).ok());
    // The select template's own quorum stays 0, which shows that the write was redirected and not
    // copied to both.
    EXPECT_EQ(quorum, 0);

    // Without siblings, its own.
    EXPECT_EQ(send("review_task_quorum", "PROP_ask_value_int", lonely->tag(), tag_t{0}, &quorum), 0);
    EXPECT_EQ(quorum, 2);
}

// ---- fixed answers and small rows ----

TEST_F(TemplatePropertiesTest, SingleValueRows) {
    EPMTaskTemplate* root = writeTemplate("root");
    EPMTaskTemplate* child = writeTemplate("child", root->tag());
    control::reset_errors();

    // Starts at -1 so that the fixed answer 0 has to come from the row.
    int id = -1;
    EXPECT_EQ(askInt(child->tag(), "sub_process_id", &id), 0);
    EXPECT_EQ(id, 0);

    // Asked on the child, since on the root itself these rows could not be told apart from one
    // that answers with its own object.
    for (const char* row : {"process_template", "root_task_template"}) {
        tag_t value = 0;
        EXPECT_EQ(control::invoke_property_message(child->tag(), row, "PROP_ask_value_tag", &value), 0);
        EXPECT_EQ(value, root->tag()) << row;
    }
    // Starts nonzero, so the 0 for a template without a parent must be written by the row.
    tag_t parent = 1;
    EXPECT_EQ(control::invoke_property_message(root->tag(), "parent_task_template1", "PROP_ask_value_tag", &parent), 0);
    EXPECT_EQ(parent, 0u);

    // "based_on" takes any value and keeps none.
    EXPECT_EQ(control::invoke_property_message(root->tag(), "based_on", "PROP_set_value_tag", child->tag()), 0);
    // Starts at a value other than the expected 0, and the child's tag was just written, so both
    // an untouched result and a kept value would fail.
    tag_t basedOn = 1;
    EXPECT_EQ(control::invoke_property_message(root->tag(), "based_on", "PROP_ask_value_tag", &basedOn), 0);
    EXPECT_EQ(basedOn, 0u);

    EXPECT_EQ(askTags(root->tag(), "subtask_template"), Tags{child->tag()});
#if !WF_RELEASE9
    bool has = false;
    EXPECT_EQ(control::invoke_property_message(root->tag(), "has_subtask_template", "PROP_ask_value_logical", &has), 0);
    EXPECT_TRUE(has);
#endif
}

TEST_F(TemplatePropertiesTest, TaskTypeNamingNoTypeIsRefused) {
    // The type is given explicitly, so the name read back after the refusal is known.
    EPMTaskTemplate* t = writeTemplate("root", 0, "EPMTaskTemplate");
    control::reset_errors();
    // Refused, rather than giving the template a type nobody asked for.
    EXPECT_EQ(control::invoke_property_message(t->tag(), "task_type", "PROP_set_value_string", "NoSuchType"),
              EPM_internal_error);
    char* name = nullptr;
    EXPECT_EQ(control::invoke_property_message(t->tag(), "task_type", "PROP_ask_value_string", &name), 0);
    EXPECT_STREQ(name, "EPMTaskTemplate");
    SM_free(name);
}

// A template for tasks of a type takes that type's template type, whose name less
// "Template" its tasks are typed by; a task type without a template type is refused and
// the template keeps its type.
TEST_F(TemplatePropertiesTest, TaskTypeGivesTheTemplateTypeOfTheTasksType) {
    // "EPMReviewTask" is written and "EPMReviewTaskTemplate" is read back, so the row does not
    // return the text it was given. "EPMDoTask" is refused, and the read then shows the type the
    // template was created with.
    const struct {
        const char* written;
        int code;
        const char* read;
    } cases[] = {
        {"EPMReviewTask", 0, "EPMReviewTaskTemplate"},
        {"EPMSelectSignoffTask", 0, "EPMSelectSignoffTaskTemplate"},
        {"EPMDoTask", EPM_internal_error, "EPMTaskTemplate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EPMTaskTemplate* t = writeTemplate(c.written, 0, "EPMTaskTemplate");
        EXPECT_EQ(control::invoke_property_message(t->tag(), "task_type", "PROP_set_value_string", c.written),
                  c.code);
        char* name = nullptr;
        EXPECT_EQ(control::invoke_property_message(t->tag(), "task_type", "PROP_ask_value_string", &name), 0);
        EXPECT_STREQ(name, c.read);
        SM_free(name);
    }
}

#if !WF_RELEASE9
TEST_F(TemplatePropertiesTest, NamedAclIsTheNameOfTheProtectionAcl) {
    tag_t acl = 0;
    // The list is created and saved before the handler names it, so that "Vault" refers to
    // something that exists when the row is read.
    ASSERT_EQ(AM_create_acl("Vault", &acl), 0);
    ASSERT_EQ(AM_save_acl(acl), 0);
    EPMTaskTemplate* protectedOne = writeTemplate("protected");
    EPMAction* start = addAction(protectedOne, EPM_start_action);
    const char* arguments[] = {"Vault"};
    // The row has no attribute of its own to read here: the name comes from the argument of this
    // handler on the start action. The second template has no such handler and therefore no value.
    ASSERT_TRUE(addHandler(start, "EPM-set-rule-based-protection")->setArguments(1, arguments).ok());
    EPMTaskTemplate* plain = writeTemplate("plain");
    control::reset_errors();

    const struct {
        EPMTaskTemplate* t;
        const char* expected;  // null: no value
    } cases[] = {{protectedOne, "Vault"}, {plain, nullptr}};
    for (const auto& c : cases) {
        // A marker that is not null, so the null expected for the plain template must have been
        // written by the row. It is never a pointer to follow.
        char* name = reinterpret_cast<char*>(1);
        EXPECT_EQ(control::invoke_property_message(c.t->tag(), "named_acl", "PROP_ask_value_string", &name), 0);
        if (c.expected == nullptr) {
            EXPECT_EQ(name, nullptr);
            // With no value there is no string to compare or free.
            continue;
        }
        EXPECT_STREQ(name, c.expected);
        SM_free(name);
    }
}
#endif

TEST_F(TemplatePropertiesTest, DurationRoundTrip) {
    EPMTaskTemplate* t = writeTemplate("root");
    control::reset_errors();
    // Five different texts, so a swapped or repeated part would show in the comparison.
    const char* five[] = {"1", "2", "3", "4", "5"};
    ASSERT_EQ(control::invoke_property_message(t->tag(), "the_task_duration", "PROP_set_value_strings", 5, five), 0);
    int n = -1;
    char** texts = nullptr;
    ASSERT_EQ(control::invoke_property_message(t->tag(), "the_task_duration", "PROP_ask_value_strings", &n, &texts), 0);
    // Stops the test on another count, because the loop uses n to index the five expected texts.
    ASSERT_EQ(n, 5);
    for (int i = 0; i < n; ++i) {
        EXPECT_STREQ(texts[i], five[i]);
        // The strings and the array that holds them are separate allocations: each string is freed
        // first, then the array.
        SM_free(texts[i]);
    }
    SM_free(texts);
}

#if !WF_RELEASE9
// The engine keeps a relation type once found for the rest of the process, so this case
// must come before any test that lists assignment lists: with the type kept, the lookup
// the switch stands in for never happens and the answer would not be 33246.
TEST_F(TemplatePropertiesTest, AssignmentListsOfADatabaseWithoutTheRelationType) {
    EPMTaskTemplate* t = writeTemplate("root");
    control::reset_errors();
    // Fails the one lookup of the relation type, which stands for a database that does not define
    // it.
    control::fail_next_calls("find_relation_type", 1, epm_test::kInjected);
    int code = -1;
    EXPECT_EQ(askTags(t->tag(), "assignment_lists", &code), Tags{});
    // The caller sees the engine's own code and not the injected one, so the row translates the
    // failed lookup.
    EXPECT_EQ(code, EPM_no_assignment_list_relation);
    ASSERT_FALSE(control::error_codes().empty());
    EXPECT_EQ(epm_test::last_code(), EPM_no_assignment_list_relation);
}

// Every database this engine meets defines the relation type, so only the listing is
// shown here; a database without it answers 33246.
TEST_F(TemplatePropertiesTest, AssignmentListsAreTheAttachedObjects) {
    EPMTaskTemplate* t = writeTemplate("root");
    // Ordinary templates serve as the attached objects; the row reports what the relation points
    // to.
    const tag_t list1 = writeTemplate("list one")->tag();
    const tag_t list2 = writeTemplate("list two")->tag();
    tag_t type = 0;
    ASSERT_EQ(GRM_find_relation_type("EPM_resource_attachments", &type), 0);
    for (const tag_t list : {list1, list2}) {
        tag_t relation = 0;
        // The template is the first object of the relation and the list the second. Each relation
        // is also saved before the row is read.
        ASSERT_EQ(GRM_create_relation(t->tag(), list, type, 0, &relation), 0);
        ASSERT_EQ(GRM_save_relation(relation), 0);
    }
    control::reset_errors();
    int code = -1;
    // The lists come back in the order in which they were attached.
    EXPECT_EQ(askTags(t->tag(), "assignment_lists", &code), (Tags{list1, list2}));
    EXPECT_EQ(code, 0);
}
#endif

}  // namespace
