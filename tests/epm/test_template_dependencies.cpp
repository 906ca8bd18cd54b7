// A template's dependencies: start and complete predecessors added, read and removed, the
// start action made on demand, the check-condition handlers that follow condition
// predecessors, successors, start successors, and the rename of a condition template.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "template_editing_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::kInjected;
using epm_test::Names;

// Given as the type of "c" and "k". In the tables below, predecessors of this type bring a
// check-condition handler with them; plain ones do not.
constexpr const char* kCondition = "EPMConditionTaskTemplate";

// Tests pick templates by name from byName, pass them on as pointer arrays built by templates(),
// and compare the names that come back. The expected values can thus be written as plain lists in
// which order and repeats count.
class TemplateDependenciesTest : public epm_test::TemplateEditingTest {
protected:
    // A process "proc" whose children are the dependent "d", the plain "p" and "q" and the
    // condition templates "c" and "k".
    void SetUp() override {
        // Table tests also call SetUp by hand for each row. That replaces the entries of byName,
        // so pointers read from the map earlier belong to the previous tree.
        TemplateEditingTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone; without this check
        // the writes below would run on an unfinished fixture.
        if (HasFatalFailure()) return;
        proc = writeTemplate("proc");
        // The creation order d, p, q, c, k is also the order in which the tests expect the
        // children of proc to be listed.
        for (const char* name : {"d", "p", "q"}) byName[name] = writeTemplate(name, proc->tag());
        for (const char* name : {"c", "k"}) byName[name] = writeTemplate(name, proc->tag(), kCondition);
        control::reset_errors();
    }

    // Keeps order and repeats, so {"p", "p"} gives the same pointer twice. An unknown name throws
    // from at(), where operator[] would add a null entry.
    std::vector<const EPMTaskTemplate*> templates(const Names& names) {
        std::vector<const EPMTaskTemplate*> out;
        for (const std::string& name : names) out.push_back(byName.at(name));
        return out;
    }

    static Names successorsOf(EPMTaskTemplate* t) {
        int n = 0;
        EPMTaskTemplate** found = nullptr;
        EXPECT_TRUE(t->getSuccessors(&n, &found).ok());
        return takeNames(n, found);
    }
    // Asks a different question from successorsOf: not who waits for t, but which children of t
    // have no start predecessor and so can begin with it.
    static Names startSuccessorsOf(EPMTaskTemplate* t) {
        int n = 0;
        EPMTaskTemplate** found = nullptr;
        EXPECT_TRUE(t->getStartSuccessorTaskTemplates(&n, &found).ok());
        return takeNames(n, found);
    }

    EPMTaskTemplate* proc = nullptr;
    std::map<std::string, EPMTaskTemplate*> byName;
};

// One step on the dependent template "d".
struct Step {
    // kAddHandlerOnly puts a check-condition handler on the start action without a predecessor
    // entry, a state the other kinds do not lead to. It needs an existing start action, so its
    // rows begin with a kAddStart step.
    enum Kind { kAddStart, kAddComplete, kRemoveStart, kRemoveComplete, kAddHandlerOnly } kind;
    Names names;
};

TEST_F(TemplateDependenciesTest, PredecessorsAndTheirConditions) {
    using enum Step::Kind;
    struct Case {
        const char* title;
        std::vector<Step> steps;
        Names starts;
        Names completes;
        Names conditions;  // arguments of the check-condition handlers on the start action
    };
    // Start and complete predecessors share one list of entries, each with its kind, and a removal
    // looks at the first entry for the template. After adding p as start and then as complete, the
    // entries are (p, start), (p, complete). Removing p as complete meets the start entry and
    // changes nothing; removing it as start takes that entry and leaves the complete one. A
    // condition's handler goes when the last entry naming it is removed: with c, c, k the first
    // removal of c keeps "c=true" and the second drops it.
    const Case cases[] = {
        {"adding none still makes the start action", {{kAddStart, {}}}, {}, {}, {}},
        {"the same template twice", {{kAddStart, {"p", "p"}}}, {"p", "p"}, {}, {}},
        {"start then complete: removing as complete looks only at the first entry",
         {{kAddStart, {"p"}}, {kAddComplete, {"p"}}, {kRemoveComplete, {"p"}}},
         {"p"},
         {"p"},
         {}},
        {"start then complete: removing as start takes the first entry",
         {{kAddStart, {"p"}}, {kAddComplete, {"p"}}, {kRemoveStart, {"p"}}},
         {},
         {"p"},
         {}},
        {"a condition as complete predecessor conditions the start",
         {{kAddComplete, {"c", "q"}}},
         {},
         {"c", "q"},
         {"c=true"}},
        {"the handler stays while an entry names the condition",
         {{kAddStart, {"c", "c"}}, {kRemoveStart, {"c"}}},
         {"c"},
         {},
         {"c=true"}},
        {"the handler goes with the last entry",
         {{kAddStart, {"c", "c", "k"}}, {kRemoveStart, {"c"}}, {kRemoveStart, {"c"}}},
         {"k"},
         {},
         {"k=true"}},
        {"an entry of the other kind keeps the handler",
         {{kAddStart, {"c"}}, {kAddComplete, {"c"}}, {kRemoveStart, {"c"}}},
         {},
         {"c"},
         {"c=true"}},
        {"a condition that never was a predecessor keeps its handler",
         {{kAddStart, {"p"}}, {kAddHandlerOnly, {"k"}}, {kRemoveStart, {"k"}}},
         {"p"},
         {},
         {"k=true"}},
        {"removing from empty lists changes nothing",
         {{kAddStart, {}}, {kAddHandlerOnly, {"k"}}, {kRemoveStart, {"k"}}},
         {},
         {},
         {"k=true"}},
        {"a template may be its own predecessor", {{kAddStart, {"d"}}}, {"d"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        // A fatal failure inside SetUp does not stop this function, so it has to be asked for
        // before byName is used.
        ASSERT_FALSE(HasFatalFailure());
        EPMTaskTemplate* d = byName.at("d");
        for (const Step& step : c.steps) {
            const std::vector<const EPMTaskTemplate*> given = templates(step.names);
            // An empty step gives a count of 0 with a data() that may be null, so the count alone
            // must decide whether the array is read.
            const int n = static_cast<int>(given.size());
            status_t result = status_t::OK;
            switch (step.kind) {
                case kAddStart: result = d->addStartPredecessors(n, given.data()); break;
                case kAddComplete: result = d->addCompletePredecessors(n, given.data()); break;
                case kRemoveStart: result = d->removeStartPredecessors(n, given.data()); break;
                case kRemoveComplete: result = d->removeCompletePredecessors(n, given.data()); break;
                case kAddHandlerOnly: {
                    EPMAction* start = nullptr;
                    ASSERT_TRUE(d->getAction(EPM_start_action, &start).ok());
                    result = d->addCheckConditionHandlers(start, n, given.data());
                    break;
                }
            }
            ASSERT_TRUE(result.ok());
            // Checked after each step, so that a lock left behind by one step is not hidden by the
            // next.
            EXPECT_FALSE(d->isLocked());
        }
        EPMAction* start = nullptr;
        ASSERT_TRUE(d->getAction(EPM_start_action, &start).ok());
        ASSERT_NE(start, nullptr);
        // The start action and the entries are stored, not only held in memory.
        EXPECT_EQ(storedTags(d->tag(), "EPMTaskTemplate", "actions"), (std::vector<tag_t>{start->tag()}));
        // Both kinds are stored in the same list, so its length is the sum: p as start and p as
        // complete give 1 + 1 = 2 entries.
        EXPECT_EQ(storedTags(d->tag(), "EPMTaskTemplate", "dependency_task_templates").size(),
                  c.starts.size() + c.completes.size());
        EXPECT_EQ(startPredecessors(d), c.starts);
        EXPECT_EQ(completePredecessors(d), c.completes);
        EXPECT_EQ(conditionArguments(d), c.conditions);
        // A condition's handler sits on the start action alone.
        EPMAction* complete = nullptr;
        // The call succeeds with a null pointer when the action does not exist. Adding complete
        // predecessors must not create a complete action.
        ASSERT_TRUE(d->getAction(EPM_complete_action, &complete).ok());
        EXPECT_EQ(complete, nullptr);
    }
}

TEST_F(TemplateDependenciesTest, RemovingFromEmptyListsTakesNoLock) {
    EPMTaskTemplate* d = byName.at("d");
    // The other session holds the lock on "d" until it is ended below, so the removal can succeed
    // only if it does not try to lock "d" itself.
    const int other = asOtherUser([&] {
        POMObject* held = nullptr;
        ASSERT_TRUE(Tag(d->tag()).object(&held).ok());
        ASSERT_TRUE(held->lock(0).ok());
    });
    const std::vector<const EPMTaskTemplate*> given = templates({"c"});
    EXPECT_TRUE(d->removeStartPredecessors(1, given.data()).ok());
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_TRUE(control::end_session(other));
}

TEST_F(TemplateDependenciesTest, AFailedAdditionLeavesNothingLockedOrStored) {
    EPMTaskTemplate* d = byName.at("d");
    // Makes the start action beforehand, so the injected failures strike the addition of "p" and
    // not the making of that action.
    ASSERT_TRUE(d->addStartPredecessors(0, nullptr).ok());
    for (const char* operation : {"lock", "save"}) {
        SCOPED_TRACE(operation);
        control::reset_errors();
        control::fail_next_calls(operation, 1, kInjected);
        const std::vector<const EPMTaskTemplate*> given = templates({"p"});
        EXPECT_EQ(d->addStartPredecessors(1, given.data()), status_t::NOT_OK);
        EXPECT_EQ(ERROR_store_ask_last_ifail(), kInjected);
        EXPECT_FALSE(d->isLocked());
        // After a failed save the entry must be gone from the object as well as absent from the
        // stored list. Otherwise the object would report a predecessor that was not saved.
        EXPECT_TRUE(startPredecessors(d).empty());
        EXPECT_TRUE(storedTags(d->tag(), "EPMTaskTemplate", "dependency_task_templates").empty());
    }
}

TEST_F(TemplateDependenciesTest, SuccessorsCountOnlyStartPredecessors) {
    EPMTaskTemplate* d = byName.at("d");
    EPMTaskTemplate* q = byName.at("q");
    const std::vector<const EPMTaskTemplate*> p = templates({"p"});
    const std::vector<const EPMTaskTemplate*> self = templates({"d"});
    ASSERT_TRUE(d->addStartPredecessors(1, p.data()).ok());
    // Repeats the same predecessor, so "d" holds two entries for "p", yet it must appear once
    // among the successors of "p".
    ASSERT_TRUE(d->addStartPredecessors(1, p.data()).ok());
    ASSERT_TRUE(d->addStartPredecessors(1, self.data()).ok());
    ASSERT_TRUE(q->addCompletePredecessors(1, p.data()).ok());

    EXPECT_EQ(successorsOf(byName.at("p")), (Names{"d"}));
    EXPECT_EQ(successorsOf(d), (Names{"d"}));
    EXPECT_TRUE(successorsOf(q).empty());
    // "d" waits for others and itself; "q" only for completion.
    EXPECT_EQ(startSuccessorsOf(proc), (Names{"p", "q", "c", "k"}));
    // "q" has no children, and the query looks below the template it is asked about, not at those
    // that depend on it.
    EXPECT_TRUE(startSuccessorsOf(q).empty());
}

TEST_F(TemplateDependenciesTest, AStartEntryWithoutATemplateCountsAsNone) {
    EPMTaskTemplate* q = byName.at("q");
    const tag_t tag = q->tag();
    const tag_t none = 0;
    const int start = EPM_start_action;
    ASSERT_TRUE(q->lock(0).ok());
    // Writes the two parallel lists directly to get an entry whose template tag is 0. Both are
    // reset to one element, because position i in one list belongs to position i in the other. The
    // local name hides the fixture's templates() here.
    auto* templates = dynamic_cast<POMTagList*>(q->holderFor(epm_test::template_attr("dependency_task_templates")));
    auto* actions = dynamic_cast<POMIntegerList*>(q->holderFor(epm_test::template_attr("dependency_task_actions")));
    ASSERT_NE(templates, nullptr);
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(templates->reset(1, &none).ok());
    ASSERT_TRUE(actions->reset(1, &start).ok());
    ASSERT_EQ(POM_save_instances(1, &tag, 0), 0);
    // Unlocks only if the save has left the lock in place, so the test does not depend on which of
    // the two happens.
    if (q->isLocked()) {
        ASSERT_TRUE(q->unlock().ok());
    }

    EXPECT_TRUE(startPredecessors(q).empty());
    // If the empty entry counted as a predecessor, "q" would be missing from this list, as "d" is
    // in the test before.
    EXPECT_EQ(startSuccessorsOf(proc), (Names{"d", "p", "q", "c", "k"}));
}

TEST_F(TemplateDependenciesTest, AddedSuccessorsMoveUnderTheTemplateRemovedOnesStay) {
    EPMTaskTemplate* a = byName.at("p");
    EPMTaskTemplate* b = writeTemplate("b", byName.at("q")->tag());
    EPMTaskTemplate* const successors[] = {b};
    // One call does two things: it moves b from below "q" to below "p", and it gives b a start
    // predecessor "p".
    ASSERT_TRUE(a->addSuccessors(1, successors).ok());
    tag_t parent = 0;
    ASSERT_TRUE(b->getParentTaskTemplate(parent).ok());
    EXPECT_EQ(parent, a->tag());
    EXPECT_EQ(startPredecessors(b), (Names{"p"}));

    // Undoes just the dependency. b stays below "p" and does not return to "q", its parent before
    // the addition.
    ASSERT_TRUE(a->removeSuccessors(1, successors).ok());
    EXPECT_TRUE(startPredecessors(b).empty());
    ASSERT_TRUE(b->getParentTaskTemplate(parent).ok());
    EXPECT_EQ(parent, a->tag());
}

TEST_F(TemplateDependenciesTest, RenamingAConditionRewritesItsSuccessorsArguments) {
    struct Case {
        const char* before;
        const char* after;
    };
    for (const Case c : {Case{"c=true", "renamed=true"}, Case{"c=false", "renamed=false"}}) {
        SCOPED_TRACE(c.before);
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        EPMTaskTemplate* condition = byName.at("c");
        const std::vector<const EPMTaskTemplate*> given = templates({"c"});
        for (const char* successor : {"d", "q"}) {
            EPMTaskTemplate* t = byName.at(successor);
            // Adding the condition makes a handler with "c=true". The first pass writes that same
            // value again below; the second replaces it with "c=false".
            ASSERT_TRUE(t->addStartPredecessors(1, given.data()).ok());
            EPMAction* start = nullptr;
            ASSERT_TRUE(t->getAction(EPM_start_action, &start).ok());
            EPMBRHandler* handler = nullptr;
            ASSERT_TRUE(t->findCheckConditionHandler(start, "c", &handler).ok());
            ASSERT_NE(handler, nullptr);
            const String argument(c.before);
            const String* arguments[] = {&argument};
            ASSERT_TRUE(handler->setArguments(1, arguments).ok());
        }
        // The rename has to reach both successors and change just the part before the equals sign,
        // so "c=false" becomes "renamed=false".
        ASSERT_TRUE(condition->setName("renamed").ok());
        EXPECT_EQ(conditionArguments(byName.at("d")), (Names{c.after}));
        EXPECT_EQ(conditionArguments(byName.at("q")), (Names{c.after}));
    }
}

}  // namespace
