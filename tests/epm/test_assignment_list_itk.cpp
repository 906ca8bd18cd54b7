// The exported functions over assignment lists and resource lists: lists made, described
// and found by name, by resource and by owner, and applied to a running process. The
// earlier release has none of them.

#include <gtest/gtest.h>

#if !WF_RELEASE9

#include <string>
#include <vector>

#include "epm/include/epm_assignment_list_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epmassignmentlist.h"
#include "platform/libsysbase/sm.h"
#include "state_machine_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;
using Ints = std::vector<int>;

// Error code given to injected failures. The exported functions return it unchanged, so the tests
// compare their results with it directly.
constexpr int kInjected = 990109;

// proc: "holder" waits at its completion, and "work" waits for "holder", so a running
// process keeps "work" unassigned.
class AssignmentListItkTest : public epm_test::StateMachineTest {
protected:
    // The classes for lists are defined and initialized on top of the state machine world, before
    // any template is written. Errors are cleared at the end, so a test starts with an empty
    // stack.
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        defineEPMSignoffProfile();
        defineEPMResourceList();
        defineEPMAssignmentList();
        ASSERT_EQ(EPMResourceList::initializeClass(), 0);
        ASSERT_EQ(EPMAssignmentList::initializeClass(), 0);
        proc_ = writeTemplate("proc");
        EPMTaskTemplate* holder = writeTemplate("holder", proc_->tag());
        // The rule on the complete action keeps "holder" from finishing. As "work" is preceded by
        // it, "work" stays unstarted for as long as a test needs.
        addRule(holder, EPM_complete_action, "test-hold");
        work_ = writeTemplate("work", proc_->tag());
        precede(work_, {holder});
        // A released template, as the lists find their template by stage.
        epm_test::change_stored(proc_->tag(), [](POMObject& object) {
            const tag_t tag = object.tag();
            ASSERT_EQ(POM_set_attr_int(1, &tag, epm_test::template_attr("stage"), READY), 0);
        });
        bob_ = control::create_user({"bob"});
        // bob joins "eng", which makes his lists count as lists of the login group when ann asks
        // for the split.
        ASSERT_NE(control::add_member("bob", "eng", "designer", true), tag_t{0});
        control::reset_errors();
    }

    // A list of proc with one entry: "work" and a new resource list of `resources`
    // (actions 0).
    tag_t makeList(const char* name, Tags resources) {
        // One action for each resource. The record points into both vectors, which live until the
        // call returns; `resources` is taken by value because the record needs a pointer it may
        // write through.
        Ints actions(resources.size(), 0);
        EPM_resource_list_s record{static_cast<int>(resources.size()), resources.data(), nullptr, actions.data(), 0, 0};
        tag_t templates[] = {work_->tag()};
        tag_t list = 0;
        EXPECT_EQ(EPM_assignment_list_create(name, 0, nullptr, proc_->tag(), false, 1, templates, &record, &list), 0);
        return list;
    }

    // Loads the task and asks it anew, so the answer reflects the latest assignment. It is 0 when
    // nobody is responsible.
    static tag_t party(tag_t task) {
        tag_t found = 0;
        EXPECT_TRUE(loadTask(task)->responsibleParty(&found).ok());
        return found;
    }

    EPMTaskTemplate* proc_ = nullptr;
    // The task template that the entries of these lists name, one entry to a list.
    EPMTaskTemplate* work_ = nullptr;
    tag_t bob_ = 0;
};

TEST_F(AssignmentListItkTest, ListsAreDescribedAndFoundByNameAndByResource) {
    const tag_t list = makeList("release", {bob_});
    ASSERT_NE(list, tag_t{0});

    char* name = nullptr;
    // Starts as -1, and `shared` below as true, so that the expected 0 and false must have been
    // written by the call.
    int descCount = -1;
    char** desc = nullptr;
    EPM_logical_t shared = true;
    tag_t processTemplate = 0;
    int count = 0;
    tag_t* templates = nullptr;
    tag_t* resourceLists = nullptr;
    ASSERT_EQ(EPM_assignment_list_describe(list, &name, &descCount, &desc, &shared, &processTemplate, &count,
                                           &templates, &resourceLists),
              0);
    EXPECT_STREQ(name, "release");
    EXPECT_EQ(descCount, 0);
    EXPECT_FALSE(shared);
    EXPECT_EQ(processTemplate, proc_->tag());
    EXPECT_EQ(Tags(templates, templates + count), (Tags{work_->tag()}));
    // The array is indexed only when it holds exactly one element. Otherwise 0 is passed on, and
    // the next call fails instead of reading past the end.
    tag_t resourceList = count == 1 ? resourceLists[0] : 0;
    for (void* block : {static_cast<void*>(name), static_cast<void*>(desc), static_cast<void*>(templates),
                        static_cast<void*>(resourceLists)})
        SM_free(block);

    // A resource list made without profiles describes as profiles of 0.
    int rev = -1;
    int ack = -1;
    tag_t* resources = nullptr;
    tag_t* profiles = nullptr;
    int* actions = nullptr;
    ASSERT_EQ(EPM_resource_list_describe(resourceList, &rev, &ack, &count, &resources, &profiles, &actions), 0);
    EXPECT_EQ(Tags(resources, resources + count), (Tags{bob_}));
    // The profiles come back as an array as long as the resources, so a caller can walk the three
    // arrays with one count.
    EXPECT_EQ(Tags(profiles, profiles + count), (Tags{0}));
    SM_free(resources);
    SM_free(profiles);
    SM_free(actions);

    // "release" is asked for again after a name that is not there, to show that a miss does not
    // spoil the next lookup.
    const struct {
        const char* name;
        tag_t expected;
    } byName[] = {{"release", list}, {"nothing of that name", 0}, {"release", list}};
    for (const auto& c : byName) {
        // An unknown name is no error: the call returns 0 and has to replace the 99 with a null
        // tag.
        tag_t found = 99;
        EXPECT_EQ(EPM_get_assignment_list(c.name, &found), 0);
        EXPECT_EQ(found, c.expected) << c.name;
    }

    const struct {
        tag_t resource;
        Tags expected;
    } byResource[] = {{bob_, {list}}, {ann_, {}}};
    for (const auto& c : byResource) {
        int n = -1;
        tag_t* found = nullptr;
        EXPECT_EQ(EPM_find_assignment_lists(c.resource, &n, &found), 0);
        EXPECT_EQ(Tags(found, found + n), c.expected) << c.resource;
        // No match gives a count of 0 and a null array, not an empty block.
        if (c.expected.empty()) {
            EXPECT_EQ(found, nullptr);
        }
        SM_free(found);
    }

    tag_t* all = nullptr;
    ASSERT_EQ(EPM_assignment_list_extent(&count, &all), 0);
    EXPECT_EQ(Tags(all, all + count), (Tags{list}));
    SM_free(all);
    ASSERT_EQ(EPM_assnlist_get_proc_template(list, &processTemplate), 0);
    EXPECT_EQ(processTemplate, proc_->tag());
}

// The split by owner: the login user's own lists, the others of the login group (shared
// or not), and all others. Each split runs even when one cannot.
TEST_F(AssignmentListItkTest, ListsSplitByOwnerEvenWhenOneSplitFails) {
    ASSERT_NE(control::create_group("ops"), tag_t{0});
    ASSERT_NE(control::create_user({"cyd"}), tag_t{0});
    ASSERT_NE(control::add_member("cyd", "ops", "designer", true), tag_t{0});
    // A list belongs to the user logged in when it is made, so the logins below decide which split
    // each list falls into.
    const tag_t own = makeList("ann's", {bob_});
    ASSERT_EQ(control::log_in_as("bob"), 0);
    const tag_t group1 = makeList("bob's", {bob_});
    tag_t templates[] = {work_->tag()};
    tag_t resourceList = 0;
    tag_t bob = bob_;
    int action = 0;
    ASSERT_EQ(EPM_resource_list_create(1, &bob, nullptr, &action, 0, 0, &resourceList), 0);
    tag_t group2 = 0;
    // This variant takes finished resource lists where EPM_assignment_list_create takes records,
    // hence the resource list made just before.
    ASSERT_EQ(EPM__assignment_list_create("bob's shared", 0, nullptr, proc_->tag(), true, 1, templates, &resourceList,
                                          &group2),
              0);
    ASSERT_EQ(control::log_in_as("cyd"), 0);
    const tag_t other = makeList("cyd's", {bob_});
    // ann has to be logged in again before the splits are asked for, since "own" and "group" are
    // relative to the login user.
    ASSERT_EQ(control::log_in_as("ann"), 0);
    control::reset_errors();

    const struct {
        const char* label;
        bool byJob;
        // Counted from 1: a value of 1 lets 0 executions pass and fails the next one, which is the
        // enquiry for the user's own lists.
        int failingExecution;  // 0: none
        Tags own, group, other;
        int result;
    } cases[] = {
        {"all lists", false, 0, {own}, {group1, group2}, {other}, 0},
        {"own lists cannot be asked", false, 1, {}, {group1, group2}, {other}, kInjected},
        {"lists of a process's template", true, 0, {own}, {group1, group2}, {other}, 0},
    };
    const tag_t process = createProcess(proc_, "assigned");
    ASSERT_NE(process, tag_t{0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::reset_errors();
        if (c.failingExecution > 0) control::fail_calls_after("enquiry_execute", c.failingExecution - 1, 1, kInjected);
        // A split that fails must still set its count to 0; a count left at -1 would not make a
        // valid range below.
        int n[3] = {-1, -1, -1};
        tag_t* found[3] = {};
        const int result = c.byJob ? EPM_get_assignmentlists_by_job(process, &n[0], &found[0], &n[1], &found[1],
                                                                    &n[2], &found[2])
                                   : EPM_get_all_assignment_lists(&n[0], &found[0], &n[1], &found[1], &n[2], &found[2]);
        // Faults are removed before the results are compared, so that a failure not used up cannot
        // reach the next row.
        control::clear_faults();
        EXPECT_EQ(result, c.result);
        const Tags* expected[] = {&c.own, &c.group, &c.other};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Tags(found[i], found[i] + n[i]), *expected[i]) << i;
            SM_free(found[i]);
        }
    }
}

TEST_F(AssignmentListItkTest, AppliedListAssignsTheTasksOfItsTemplates) {
    // "work" still waits for "holder" in the new process, so the task is unassigned and has no
    // responsible party yet.
    const tag_t process = createProcess(proc_, "assigned");
    ASSERT_NE(process, tag_t{0});
    const tag_t work = tasksOf(process).at("work");
    ASSERT_EQ(loadTask(work)->getState(), EPM_unassigned);

    // Nothing to assign: a count of 0, and a list whose resource list has no entries.
    EXPECT_EQ(EPM__assign_by_template(process, work_->tag(), 0, nullptr, nullptr, nullptr, 0, 0), 0);
    tag_t empty = 0;
    // A resource list without entries can be made and put into an assignment list. It is refused
    // only when the list is applied, and then party and state of the task stay as they were.
    ASSERT_EQ(EPM_resource_list_create(0, nullptr, nullptr, nullptr, 0, 0, &empty), 0);
    tag_t templates[] = {work_->tag()};
    tag_t refused = 0;
    ASSERT_EQ(EPM__assignment_list_create("refused", 0, nullptr, proc_->tag(), false, 1, templates, &empty, &refused),
              0);
    control::reset_errors();
    EXPECT_EQ(EPM_assign_assignment_list(process, refused), EPM_resource_list_invalid);
    EXPECT_EQ(party(work), tag_t{0});
    EXPECT_EQ(loadTask(work)->getState(), EPM_unassigned);

    ASSERT_EQ(EPM_assign_assignment_list(process, makeList("applied", {bob_})), 0);
    EXPECT_EQ(party(work), bob_);
    // Assigning moves the task from unassigned to pending and no further, because "holder" has not
    // completed.
    EXPECT_EQ(loadTask(work)->getState(), EPM_pending);

    tag_t ann = ann_;
    int action = 0;
    // A task that already has a responsible party can be assigned again: ann takes the place of
    // bob.
    EXPECT_EQ(EPM__assign_by_template(process, work_->tag(), 1, nullptr, &ann, &action, 0, 0), 0);
    EXPECT_EQ(party(work), ann_);
}

// Every routine that starts is ended with its result, also when the call fails.
TEST_F(AssignmentListItkTest, FailingCallsEndTheirJournalRoutines) {
    const tag_t list = makeList("journalled", {bob_});
    // Switched on and cleared after the list is made, so the records come from the calls below.
    control::set_journalling(true);
    control::clear_journal();
    tag_t found = 0;
    control::fail_next_calls("enquiry_execute", 1, kInjected);
    EXPECT_EQ(EPM_get_assignment_list("journalled", &found), kInjected);
    int n[3] = {};
    tag_t* lists[3] = {};
    control::fail_next_calls("enquiry_execute", 1, kInjected);
    // The failing enquiry belongs to the first split. The other two still run, yet the call as a
    // whole returns the failure.
    EXPECT_EQ(EPM_get_all_assignment_lists(&n[0], &lists[0], &n[1], &lists[1], &n[2], &lists[2]), kInjected);
    for (tag_t* block : lists) SM_free(block);
    // The list is passed where a process is expected, so this call and the next one fail without
    // an injected fault.
    EXPECT_NE(EPM_assign_assignment_list(list, list), 0);
    EXPECT_NE(EPM_get_assignmentlists_by_job(list, &n[0], &lists[0], &n[1], &lists[1], &n[2], &lists[2]), 0);
    control::set_journalling(false);

    // The last function is journalled as "EPM_get_assignment_lists_by_job", spelled differently
    // from the function called above.
    for (const char* routine : {"EPM_get_assignment_list", "EPM_get_all_assignment_lists",
                                "EPM_assign_assignment_list", "EPM_get_assignment_lists_by_job"}) {
        SCOPED_TRACE(routine);
        const std::string result = journalled(routine);
        EXPECT_NE(result, "<none>");
        // A result of "0" would mean that the routine was journalled as successful although its
        // call failed.
        EXPECT_NE(result, "0");
        bool ended = false;
        // Only records at depth 0 count, which are the calls made by the test itself and not
        // routines started inside them.
        for (const auto& record : control::journal_records())
            if (record.routine == routine && record.depth == 0) ended = record.ended;
        EXPECT_TRUE(ended);
    }
}

}  // namespace

#endif  // !WF_RELEASE9
