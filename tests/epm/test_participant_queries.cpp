// Who takes part in a task: the inbox sort code, the tasks an inbox shows a user, whether
// a task waits for a user, the worklists of users and pools, the reviewers and their
// decisions, the profile slots their signoffs fill, whether the login may perform a
// task; and the public functions over reviewers, pools and their subscribers, the access
// check of promote and demote and the profile texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "epm/include/epm_access_control.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "inbox_fixture.h"
#include "platform/codes.h"
#include "platform/libadmin/group_member.h"
#include "platform/libobjstore/am.h"

namespace {

namespace control = platform::control;
using epm_test::Names;
using Tags = std::vector<tag_t>;

// Builds small workflow processes from templates, starts them, and asks who is expected to act on
// their tasks. The tests share one pattern: write a root template and its children, start it,
// reach the running tasks by name through tasks_ and task(), then bend states, responsible parties
// or signoffs before querying. Results arrive as a count and an array that the caller releases
// with SM_free. Several tests switch the login, arm a fault or raise a privilege, and these steps
// are undone before the test goes on, because later calls depend on them.
class QueryTest : public epm_test::InboxTest {
protected:
    // proc with the named children, each started and held (its completion waits).
    void heldTasks(const std::vector<const char*>& names) {
        // The children hang directly under proc, and their names serve afterwards as the keys for
        // tasks_ and task(), so the names in one call must differ.
        EPMTaskTemplate* proc = writeTemplate("proc");
        for (const char* name : names) addRule(writeTemplate(name, proc->tag()), EPM_complete_action, "test-wait");
        started(proc);
    }

    // proc - review with the ad-hoc reviewers (the team completes itself).
    void review(const std::vector<std::string>& reviewers) { level_ = adhocReview(reviewers); }

    // Writes the responsible_party attribute straight to the stored task, so a test can set a
    // user, a pool or 0 (nobody) without going through an assignment. A failing ASSERT inside the
    // lambda leaves only the lambda; the calling test carries on with the old party and fails at
    // its own expectations.
    static void setResponsibleParty(tag_t task, tag_t party) {
        epm_test::change_stored(task, [&](POMObject&) {
            ASSERT_EQ(POM_set_attr_tag(1, &task, epm_test::attr_of(EPMTask::kClassName, "responsible_party"), party),
                      0);
        });
    }

    // The names of tasks, sorted (the store decides their order).
    Names sortedNames(int n, const tag_t* tags) {
        Names names;
        // Repeats are kept on purpose: a task listed twice for one user must show up twice in the
        // compared names.
        for (int i = 0; i < n; ++i) names.emplace_back(loadTask(tags[i])->name());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The templates of the review step. review() fills it for a process that is nothing but a
    // review; tests that need sibling tasks or profiles call reviewLevel() themselves and then
    // attach handlers or wanted profiles to level_.select before starting the process, since what
    // is attached shapes the team step when it starts.
    epm_test::ReviewTemplates level_;
};

TEST_F(QueryTest, TheSortCodeGivesTheLoginsDecisionBeforeTheState) {
    review({"ann", "bob"});
    EPMTask* perform = task("perform-signoffs");
    // Rows run in the order of the expected code. The suspended flag outranks the started one it
    // is combined with: EPM_started alone gives 0, EPM_started | EPM_suspended gives 2. The last
    // row uses a value outside the named states and expects 7, one past the code for completed.
    const struct {
        int state;
        int code;
    } states[] = {{EPM_started, 0}, {EPM_pending, 1}, {EPM_started | EPM_suspended, 2}, {EPM_unassigned, 3},
                  {EPM_skipped, 4}, {EPM_aborted, 5}, {EPM_completed, 6}, {64, 7}};
    // ann has not decided: the state decides.
    for (const auto& row : states) {
        SCOPED_TRACE(row.state);
        setState(tasks_["perform-signoffs"], row.state);
        EXPECT_EQ(perform->stateOrDecision(), row.code);
    }
    // With ann still undecided the text form must fall back to the state as well, so both strings
    // agree for the state the loop left behind. The returned text belongs to the caller.
    char* text = perform->stateOrDecisionAsString();
    EXPECT_STREQ(text, perform->stateAsString());
    SM_free(text);

    // Once she has, her decision decides whatever the state.
    setState(tasks_["perform-signoffs"], EPM_started);
    // The decision is made through the signoff while the task is started; the loop above left it
    // in another state, hence the reset just before. Approval is expected to yield 1003.
    ASSERT_TRUE(decide(tasks_["perform-signoffs"], signoffOf("ann"), SIGNOFF_approved).ok());
    // The braces around the single constants turn them into int, matching the type of the combined
    // flags; a range-for over a braced list needs one common element type.
    for (const int state : {int{EPM_started}, EPM_started | EPM_suspended, int{EPM_completed}}) {
        setState(tasks_["perform-signoffs"], state);
        EXPECT_EQ(perform->stateOrDecision(), 1003) << state;
    }
    // The loop ended on completed, so the task is put back to started before the second decision.
    // This one replaces the approval: the code moves from 1003 to 1002 rather than staying with
    // the first answer.
    setState(tasks_["perform-signoffs"], EPM_started);
    ASSERT_TRUE(decide(tasks_["perform-signoffs"], signoffOf("ann"), SIGNOFF_rejected).ok());
    EXPECT_EQ(perform->stateOrDecision(), 1002);
}

TEST_F(QueryTest, ASuspendedTaskIsShownUnlessTheSiteHidesIt) {
    heldTasks({"work"});
    // Suspension is a flag on top of started, so the task is still a running one; what the
    // following calls test is whether that flag hides it.
    setState(tasks_["work"], EPM_started | EPM_suspended);
    EPMTask* work = task("work");
    EXPECT_EQ(work->findSuitableTask(ann_), work);
    EXPECT_TRUE(work->hasRespPartyOrSignerOff());
    // Asked from the root, the search goes down to the child and returns work, not proc.
    EXPECT_EQ(task("proc")->findTaskWithRespPartyOrSignerOff(false, true), work);
    // The same tasks are asked again with only the preference changed, so the flip from found to
    // not found comes from the preference alone and takes effect without restarting the process.
    control::define_preference(control::kSiteLayer, "INBOX_hide_suspended_tasks", {"1"});
    EXPECT_EQ(work->findSuitableTask(ann_), nullptr);
    EXPECT_FALSE(work->hasRespPartyOrSignerOff());
    // The process itself still runs, and is what ann finds.
    EXPECT_EQ(task("proc")->findSuitableTask(ann_), task("proc"));
    // Hiding a task is an ordinary outcome: neither the preference lookup nor the empty search may
    // leave an entry on the error stack.
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(QueryTest, ATaskNobodyIsResponsibleForSuitsAnybodyWhenItsPerformActionDoesSomething) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    for (const char* name : {"work", "idle"}) {
        EPMTaskTemplate* t = writeTemplate(name, proc->tag());
        addRule(t, EPM_complete_action, "test-wait");
        // Both tasks wait in the same way; a handler on the perform action is the single
        // difference between them, which is what the first two cases below tell apart.
        if (std::string(name) == "work") addHandler(t, EPM_perform_action, "test-record");
    }
    started(proc);
    // The first and third rows ask the same task for the same user: bob suits work while it has no
    // party, but not once ann is named, although the perform action still does something. The last
    // row shows that the named party herself suits.
    const struct {
        const char* task;
        tag_t party;
        tag_t asking;
        bool suits;
    } cases[] = {
        {"work", 0, users["bob"], true},
        {"idle", 0, users["bob"], false},  // performing it does nothing
        {"work", ann_, users["bob"], false},
        {"work", ann_, ann_, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.task) + " asked by " + std::to_string(c.asking));
        // The party is written for each row, also when it is 0, so no row inherits the one before
        // it.
        setResponsibleParty(tasks_[c.task], c.party);
        // Compares two booleans: a suitable task returns itself, and for the other rows it is
        // enough that something else, such as null, comes back.
        EXPECT_EQ(task(c.task)->findSuitableTask(c.asking) == task(c.task), c.suits);
    }
}

TEST_F(QueryTest, AReviewStepWaitsForItsUndecidedReviewersOnly) {
    review({"ann", "bob"});
    EPMTask* perform = task("perform-signoffs");
    // bob is not the responsible party, so his open signoff alone makes the step wait for him.
    EXPECT_TRUE(perform->isToBePerformedBy(users["bob"]));
    EXPECT_TRUE(perform->isToBePerformedBy(ann_));
    EXPECT_TRUE(perform->hasSignoffFor(users["bob"]));
    EXPECT_FALSE(perform->hasSignoffFor(users["cat"]));
    // ann is also its responsible party: once she has decided, she does not perform it.
    ASSERT_TRUE(decide(tasks_["perform-signoffs"], signoffOf("ann"), SIGNOFF_approved).ok());
    EXPECT_FALSE(perform->isToBePerformedBy(ann_));
    EXPECT_FALSE(perform->isToBePerformedBy(users["cat"]));
    // A plain task waits for its responsible party.
    heldTasks({"work"});
    // No signoffs exist on this task, so responsibility decides: ann performs it and bob, who was
    // a reviewer above, does not.
    EXPECT_TRUE(task("work")->isToBePerformedBy(ann_));
    EXPECT_FALSE(task("work")->isToBePerformedBy(users["bob"]));
}

TEST_F(QueryTest, WorklistsFilterByState) {
    // ann is responsible for every task and a reviewer of the review.
    setAdhocSignoffs(true);
    EPMTaskTemplate* proc = writeTemplate("proc");
    for (const char* name : {"run", "paused", "fresh", "waiting", "done"})
        addRule(writeTemplate(name, proc->tag()), EPM_complete_action, "test-wait");
    level_ = reviewLevel(proc);
    // ann becomes the only reviewer, and $AUTO_COMPLETE lets the team step finish by itself so
    // that perform-signoffs is already running when the worklists are read.
    addHandler(level_.select, EPM_start_action, "adhoc-signoffs", {"ann", "$AUTO_COMPLETE"});
    started(proc);
    setState(tasks_["paused"], EPM_started | EPM_suspended);
    setState(tasks_["fresh"], EPM_unassigned);
    setState(tasks_["waiting"], EPM_pending);
    setState(tasks_["done"], EPM_completed);

    // The perform step is hers twice, as responsible party and as reviewer; her signoff
    // on the team step does not count.
    const Names running{"fresh", "perform-signoffs", "perform-signoffs", "proc", "review", "run"};
    const Names open{"fresh", "paused", "perform-signoffs", "perform-signoffs", "proc", "review", "run"};
    const Names started{"perform-signoffs", "perform-signoffs", "proc", "review", "run"};
    // Index 2 returns started tasks only. Index 1 adds the unassigned one, "fresh", and index 0
    // adds the suspended one, "paused", on top of that. The pending "waiting" and the completed
    // "done" appear under none of the three.
    const struct {
        int index;
        Names expected;
    } rows[] = {{1, running}, {0, open}, {2, started}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        int n = 0;
        tag_t* found = nullptr;
        ASSERT_EQ(EPMTask::getAssignments(ann_, &n, &found, row.index), 0);
        EXPECT_EQ(sortedNames(n, found), row.expected);
        SM_free(found);
    }
    int n = 0;
    tag_t* found = nullptr;
    // The form without a user and an index answers for the login, ann, and matches what index 1
    // gave for her.
    ASSERT_EQ(EPMTask::getAssignments(&n, &found), 0);
    EXPECT_EQ(sortedNames(n, found), running);
    SM_free(found);
}

TEST_F(QueryTest, APoolsWorklistHoldsWhatItIsResponsibleForAndItsSignoffs) {
    setAdhocSignoffs(true);
    EPMTaskTemplate* proc = writeTemplate("proc");
    for (const char* name : {"work", "paused"}) addRule(writeTemplate(name, proc->tag()), EPM_complete_action, "test-wait");
    level_ = reviewLevel(proc);
    addHandler(level_.select, EPM_start_action, "adhoc-signoffs", {"bob", "$AUTO_COMPLETE"});
    started(proc);
    const tag_t designers = pool(eng, designer);
    // Moves both tasks from ann to the pool, so what the pool's worklist shows of them rests on
    // responsibility and their state.
    setResponsibleParty(tasks_["work"], designers);
    setResponsibleParty(tasks_["paused"], designers);
    setState(tasks_["paused"], EPM_started | EPM_suspended);
    // Handing bob's signoff to the pool is what brings perform-signoffs into the pool's list. It
    // appears once there, unlike ann's double entry in the test above, since the pool is not also
    // its responsible party.
    ASSERT_EQ(CR_delegate_signoff(signoffOf("bob"), designers, false), 0);
    // Only index 0 includes the suspended "paused". Indexes 1 and 2 agree here because no task of
    // the pool is unassigned.
    const struct {
        int index;
        Names expected;
    } rows[] = {{2, {"perform-signoffs", "work"}}, {0, {"paused", "perform-signoffs", "work"}},
                {1, {"perform-signoffs", "work"}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        int n = 0;
        tag_t* found = nullptr;
        ASSERT_EQ(EPMTask::getAssignments(designers, &n, &found, row.index), 0);
        EXPECT_EQ(sortedNames(n, found), row.expected);
        SM_free(found);
    }
    int n = 0;
    tag_t* found = nullptr;
    // A pool tag of 0 is an error, not a pool with an empty worklist.
    EXPECT_FALSE(EPMTask::getResourcePoolAssignments(0, &n, &found, 0).ok());
}

TEST_F(QueryTest, TheReviewersAsMembersUsersPoolsAndUndecidedUsers) {
    review({"bob", "cat", "dan"});
    const tag_t designers = pool(eng, designer);
    // Leaves three kinds of reviewer on one step: bob undecided, cat decided, and a pool in place
    // of dan. dan must therefore be missing from the member and user lists below.
    ASSERT_EQ(CR_delegate_signoff(signoffOf("dan"), designers, false), 0);
    ASSERT_TRUE(decide(tasks_["perform-signoffs"], signoffOf("cat"), SIGNOFF_approved).ok());
    EPMTask* perform = task("perform-signoffs");
    // The code is stored first and passed in afterwards. Nesting the query in the argument list
    // would not do: the order in which arguments are evaluated is not fixed, so n and tags could
    // be read before the call had filled them.
    const auto list = [](int code, int n, tag_t* tags) {
        EXPECT_EQ(code, 0);
        Tags out(tags, tags + n);
        SM_free(tags);
        return out;
    };
    int n = 0;
    tag_t* tags = nullptr;
    int code = perform->getReviewersGroupMembers(&n, &tags);
    EXPECT_EQ(list(code, n, tags), (Tags{members["bob"], members["cat"]}));
    code = perform->getReviewersUsers(&n, &tags);
    EXPECT_EQ(list(code, n, tags), (Tags{users["bob"], users["cat"]}));
    code = perform->getReviewersResourcePools(&n, &tags);
    EXPECT_EQ(list(code, n, tags), Tags{designers});
    code = perform->getUndecidedReviewersUsers(&n, &tags);
    // cat drops out because she has decided, and the pool's open signoff contributes no user,
    // which leaves bob.
    EXPECT_EQ(list(code, n, tags), Tags{users["bob"]});
    // This query takes the review task rather than its perform step, and returns members and pools
    // in a single list.
    code = EPM__ask_reviewers(tasks_["review"], &n, &tags);
    EXPECT_EQ(list(code, n, tags), (Tags{members["bob"], members["cat"], designers}));
    code = CR_ask_task_reviewers_resource_pool(tasks_["perform-signoffs"], &n, &tags);
    EXPECT_EQ(list(code, n, tags), Tags{designers});

    // A failed allocation of the users is reported as such.
    control::reset_errors();
    // Makes the next allocation fail; passing 0 afterwards switches the fault off again so that
    // later allocations work.
    control::fail_nth_allocation(1);
    EXPECT_NE(perform->getReviewersUsers(&n, &tags), 0);
    control::fail_nth_allocation(0);
}

TEST_F(QueryTest, TheDecisionOfAReviewerOnAReleaseLevel) {
    review({"bob", "cat"});
    ASSERT_TRUE(signoff(signoffOf("bob"))->setComments(String("looks right")).ok());
    ASSERT_TRUE(decide(tasks_["perform-signoffs"], signoffOf("bob"), SIGNOFF_approved).ok());
    const tag_t process = tasks_["process"];
    // By user and by group member alike.
    for (const tag_t reviewer : {users["bob"], members["bob"]}) {
        int decision = 0;
        // Starts as "x" so that the expected comment can only have come from the call.
        char comments[CR_COMMENTS_BUFFER_SIZE] = "x";
        date_s when{};
        ASSERT_EQ(CR_ask_decision(process, "review", reviewer, &decision, comments, &when), 0);
        EXPECT_EQ(decision, SIGNOFF_approved);
        EXPECT_STREQ(comments, "looks right");
        EXPECT_FALSE(when == date_s{});
    }
    // Starts at -1, so SIGNOFF_no_decision must really be written. For cat the call succeeds: an
    // undecided reviewer is an answer with an empty date, not an error.
    int decision = -1;
    char comments[CR_COMMENTS_BUFFER_SIZE] = "";
    date_s when{};
    ASSERT_EQ(CR_ask_decision(process, "review", users["cat"], &decision, comments, &when), 0);
    EXPECT_EQ(decision, SIGNOFF_no_decision);
    EXPECT_TRUE(when == date_s{});
    control::reset_errors();
    // dan holds no signoff on this level. The caller learns it from the return code alone; nothing
    // is put on the error stack.
    EXPECT_EQ(CR_ask_decision(process, "review", users["dan"], &decision, comments, &when),
              EPM_no_signoff_for_reviewer);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(QueryTest, TheProfileSlotsTheReviewersFill) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    level_ = reviewLevel(proc);
    // Two designers wanted means two open slots, which is the count the unassigned-profile query
    // has to return further down.
    wantDesigners(level_.select, 2);
    started(proc);
    int textCount = 0;
    char** texts = nullptr;
    int signoffCount = 0;
    tag_t* filled = nullptr;
    // Nobody yet.
    ASSERT_TRUE(task("select-signoff-team")->getAssignedProfiles(&textCount, &texts, &signoffCount, &filled).ok());
    EXPECT_EQ(textCount, 0);
    EXPECT_EQ(signoffCount, 0);

    tag_t profile = 0;
    {
        int n = 0;
        tag_t* open = nullptr;
        ASSERT_EQ(EPM_ask_unassigned_profiles(tasks_["process"], tasks_["select-signoff-team"], &n, &open), 0);
        ASSERT_EQ(n, 2);
        // One profile tag is taken and used for both signoffs, as both slots ask for a designer of
        // the same group.
        profile = open[0];
        SM_free(open);
    }
    tag_t made[2] = {};
    ASSERT_EQ(EPM_create_profile_signoff(tasks_["select-signoff-team"], members["bob"], profile, &made[0]), 0);
    ASSERT_EQ(EPM_create_profile_signoff(tasks_["select-signoff-team"], members["cat"], profile, &made[1]), 0);
    ASSERT_TRUE(task("select-signoff-team")->getAssignedProfiles(&textCount, &texts, &signoffCount, &filled).ok());
    ASSERT_EQ(textCount, 2);
    // The text is group::role, then ## and the user, so bob in the first slot reads
    // "eng::designer##bob".
    EXPECT_STREQ(texts[0], "eng::designer##bob");
    EXPECT_STREQ(texts[1], "eng::designer##cat");
    // The signoffs come in the order they were made, parallel to the texts: made[0] is bob's and
    // belongs to texts[0].
    EXPECT_EQ(Tags(filled, filled + signoffCount), (Tags{made[0], made[1]}));
    // Every text is a block of its own, so the strings go before the array that holds them.
    for (int i = 0; i < textCount; ++i) SM_free(texts[i]);
    SM_free(texts);
    SM_free(filled);
}

TEST_F(QueryTest, WhoMayPerformATaskOfAPool) {
    addTemplateType("EPMDoTaskTemplate");
    EPMTaskTemplate* proc = writeTemplate("proc");
    addRule(writeTemplate("work", proc->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "test-wait");
    started(proc);
    tag_t ops = 0;
    ASSERT_EQ(SA_find_group("ops", &ops), 0);
    // A task without a party is open to ann, the login, and a task of another user is not. For
    // pools her own group is enough when no role is set, while the pool of ops, a group she is not
    // logged in with, is refused.
    const struct {
        tag_t party;
        bool valid;
    } cases[] = {
        {0, true},
        {ann_, true},
        {users["bob"], false},
        {pool(eng, 0), true},         // her login group, any role
        {pool(eng, designer), true},  // her group and role
        {pool(ops, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.party);
        setResponsibleParty(tasks_["work"], c.party);
        EXPECT_EQ(task("work")->isValidPerformer(), c.valid);
    }
    // A pool that cannot be read lets nobody through.
    const tag_t designers = pool(eng, designer);
    setResponsibleParty(tasks_["work"], designers);
    // The pool has to leave memory after it has been set as the party, so that the check must load
    // it again and meets the injected failure. The same pool was accepted in the table above, so
    // the refusal comes from the failed load.
    epm_test::drop_from_memory({designers});
    control::fail_next_calls("load", 1, 919200);
    EXPECT_FALSE(task("work")->isValidPerformer());
    control::clear_faults();
}

#if !WF_RELEASE9
TEST_F(QueryTest, TheSignoffAUserHoldsAsSurrogate) {
    review({"bob", "cat"});
    Signoff* held = signoff(signoffOf("cat"));
    GroupMember* dan = nullptr;
    {
        POMObject* object = nullptr;
        ASSERT_TRUE(Tag(members["dan"]).object(&object).ok());
        // setSurrogate() takes the member object and not its tag, hence the load and the cast from
        // the general object type.
        dan = dynamic_cast<GroupMember*>(object);
    }
    ASSERT_TRUE(held->setSurrogate(dan).ok());
    EPMTask* perform = task("perform-signoffs");
    tag_t found = 0;
    bool asSurrogate = false;
    // dan has no signoff of his own here, so the query returns cat's and marks it as held by
    // surrogate; bob's own comes back without that mark.
    ASSERT_TRUE(perform->getUsersSignoff(users["dan"], &found, &asSurrogate).ok());
    EXPECT_EQ(found, signoffOf("cat"));
    EXPECT_TRUE(asSurrogate);
    found = 0;
    asSurrogate = false;
    ASSERT_TRUE(perform->getUsersSignoff(users["bob"], &found, &asSurrogate).ok());
    EXPECT_EQ(found, signoffOf("bob"));
    EXPECT_FALSE(asSurrogate);
}
#endif

TEST_F(QueryTest, PoolSubscribersAndTheirSignoffs) {
    review({"bob"});
    const tag_t designers = pool(eng, designer);
    const tag_t delegated = signoffOf("bob");
    ASSERT_EQ(CR_delegate_signoff(delegated, designers, false), 0);
    int n = -1;
    tag_t* found = nullptr;
    // A pool without subscribers is a success with a count of 0 and a null array; n starts at -1
    // to prove that the count is written.
    ASSERT_EQ(EPM_ask_resource_pool_subscribers(designers, &n, &found), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(found, nullptr);

    // cat subscribes to the pool, once however often she asks.
    ASSERT_EQ(control::log_in_as("cat"), 0);
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(users["cat"]).object(&object).ok());
    UserInbox* inbox = nullptr;
    ASSERT_TRUE(dynamic_cast<User*>(object)->userInbox(inbox, true).ok());
    // Duplicates are tried in both ways: twice within the first call and once more in a second
    // call. The subscriber and pool lists below must still hold a single entry.
    const tag_t twice[] = {designers, designers};
    ASSERT_TRUE(inbox->addSubscribedResourcePools(2, twice).ok());
    ASSERT_TRUE(inbox->addSubscribedResourcePools(1, twice).ok());
    ASSERT_EQ(control::log_in_as("ann"), 0);

    ASSERT_EQ(EPM_ask_resource_pool_subscribers(designers, &n, &found), 0);
    EXPECT_EQ(Tags(found, found + n), Tags{users["cat"]});
    SM_free(found);
    ASSERT_EQ(control::log_in_as("cat"), 0);
    ASSERT_EQ(EPM_ask_subscribed_resource_pools(users["cat"], &n, &found), 0);
    EXPECT_EQ(Tags(found, found + n), Tags{designers});
    SM_free(found);
    // Joins the two halves of the test: cat is no reviewer herself, but her subscription leads to
    // the pool, and the pool holds the signoff delegated from bob.
    ASSERT_TRUE(task("perform-signoffs")->askResourceSignoffs(users["cat"], &n, &found).ok());
    EXPECT_EQ(Tags(found, found + n), Tags{delegated});
    SM_free(found);

    // Somebody else may not change cat's subscriptions.
    ASSERT_EQ(control::log_in_as("dan"), 0);
    control::reset_errors();
    // inbox is still cat's object while dan is logged in, so the login and not the object decides.
    // The refusal stacks two codes, in this order.
    EXPECT_FALSE(inbox->addSubscribedResourcePools(1, twice).ok());
    EXPECT_EQ(control::error_codes(), (std::vector<int>{10012, 10013}));
    ASSERT_EQ(control::log_in_as("ann"), 0);
}

TEST_F(QueryTest, TheMembersOfAPool) {
    tag_t ops = 0;
    tag_t clerk = 0;
    ASSERT_EQ(SA_find_group("ops", &ops), 0);
    ASSERT_EQ(SA_find_role("clerk", &clerk), 0);
#if WF_RELEASE9
    // The earlier release asks by group and role also for a pool without a role, which
    // the organisation refuses: nobody is found.
    const Tags opsMembers = {};
    const int opsCode = platform::codes::kBadArgument;
#else
    const Tags opsMembers = {members["carl"]};
    const int opsCode = 0;
#endif
    const struct {
        tag_t pool;
        Tags members;
        int code;
    } cases[] = {
        {pool(ops, 0), opsMembers, opsCode},
        {pool(eng, designer), {members["ann"], members["bob"], members["cat"], members["dan"]}, 0},
        {pool(ops, designer), {}, 0},
    };
    for (const auto& c : cases) {
        int n = -1;
        tag_t* found = nullptr;
        // The count must be set on failure too: n starts at -1, and leaving it there would give
        // the copy below a range that ends before it begins.
        ASSERT_EQ(EPM__ask_groupmembers_for_resource_pool(c.pool, &n, &found), c.code);
        Tags got(found, found + n);
        // The order of members is not part of the contract tested here, so both sides are sorted
        // before the comparison.
        std::sort(got.begin(), got.end());
        Tags wanted = c.members;
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(got, wanted);
        SM_free(found);
    }
}

TEST_F(QueryTest, PromoteAndDemoteNeedTheirPrivilegeOnTheFirstTarget) {
    heldTasks({"work"});
    // Without targets there is nothing to protect.
    EXPECT_EQ(CR_check_access(tasks_["work"], "PROMOTE"), 0);

    EPMTaskTemplate* proc = writeTemplate("guarded");
    addRule(writeTemplate("step", proc->tag()), EPM_complete_action, "test-wait");
    const tag_t first = item("first");
    const tag_t second = item("second");
    // The order of this list matters: the first target given is the one whose privileges the check
    // looks at.
    const tag_t process = createProcess(proc, "guarded", {{first, EPM_target_attachment}, {second, EPM_target_attachment}});
    ASSERT_NE(process, tag_t{0});
    const tag_t step = tasksOf(process)["step"];
    tag_t world = 0;
    ASSERT_EQ(AM_find_accessor("World", "", &world), 0);
    ASSERT_EQ(AM_revoke_privilege(first, world, AM_promote_priv), 0);
    // The changed access list is saved before the check, as is done after the later grant and
    // revoke.
    ASSERT_EQ(AM_save_acl(first), 0);
    control::reset_errors();
    control::clear_system_log();
    EXPECT_EQ(CR_check_access(step, "PROMOTE"), EPM_privilege_denied);
    EXPECT_EQ(control::error_codes(), std::vector<int>{EPM_privilege_denied});
    EXPECT_NE(control::system_log().find("+++ Error from CR_check_access 33014"), std::string::npos);
    // Only the first target counts; the bypass privilege passes every check.
    ASSERT_EQ(AM_grant_privilege(first, world, AM_demote_priv), 0);
    // Now the first target allows demoting and the second does not. DEMOTE passing shows that the
    // second is not asked.
    ASSERT_EQ(AM_revoke_privilege(second, world, AM_demote_priv), 0);
    ASSERT_EQ(AM_save_acl(first), 0);
    ASSERT_EQ(AM_save_acl(second), 0);
    EXPECT_EQ(CR_check_access(step, "DEMOTE"), 0);
    // Promoting is still revoked on the first target, so the pass below comes from the bypass. It
    // is withdrawn at the end so that it does not outlast this check.
    ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
    EXPECT_EQ(CR_check_access(step, "PROMOTE"), 0);
    ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
}

TEST_F(QueryTest, ProfileTextsAndDisplayTexts) {
    // A "++" after the group asks for its subgroups and stays in the normalised text. An empty
    // role becomes "*", and a text without "::" is taken as a role in any group: "designer" turns
    // into "*::designer".
    const struct {
        const char* text;
        const char* group;
        bool subGroups;
        const char* role;
        const char* normalised;
    } cases[] = {
        {"eng::designer", "eng", false, "designer", "eng::designer"},
        {"eng++::designer", "eng", true, "designer", "eng++::designer"},
        {"eng::", "eng", false, "*", "eng::*"},
        {"designer", "*", false, "designer", "*::designer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char* group = nullptr;
        char* role = nullptr;
        char* normalised = nullptr;
        // Starts as the opposite of the expected value, so a call that leaves the flag untouched
        // fails in every row.
        bool subGroups = !c.subGroups;
        ASSERT_EQ(EPM_get_profile(c.text, &group, &subGroups, &role, &normalised), 0);
        EXPECT_STREQ(group, c.group);
        EXPECT_EQ(subGroups, c.subGroups);
        EXPECT_STREQ(role, c.role);
        EXPECT_STREQ(normalised, c.normalised);
        SM_free(group);
        SM_free(role);
        SM_free(normalised);
    }
    char suspended[EPM_DISPLAY_TEXT_SIZE] = "";
    char alsoSuspended[EPM_DISPLAY_TEXT_SIZE] = "";
    char plain[EPM_DISPLAY_TEXT_SIZE] = "";
    ASSERT_EQ(EPM_ask_state_string(EPM_suspended, suspended), 0);
    // As in the sort code, the suspended flag wins over started, and both forms give the same
    // text.
    ASSERT_EQ(EPM_ask_state_string(EPM_started | EPM_suspended, alsoSuspended), 0);
    ASSERT_EQ(EPM_ask_state_string(EPM_completed, plain), 0);
    EXPECT_STREQ(suspended, "Suspended");
    EXPECT_STREQ(alsoSuspended, "Suspended");
    EXPECT_STREQ(plain, "Completed");

    // A name of 32 characters fills the buffer with them and the terminator.
    const std::string longName(32, 'n');
    EPMTaskTemplate* proc = writeTemplate("proc");
    addRule(writeTemplate(longName.c_str(), proc->tag()), EPM_complete_action, "test-wait");
    started(proc);
    char name[EPM_NAME_BUFFER_SIZE + 4];
    // Filling the whole array with 'x' exposes a missing terminator: the text read back would run
    // on past the 32nd 'n' and no longer equal the name.
    std::fill(std::begin(name), std::end(name), 'x');
    ASSERT_EQ(EPM_ask_name(tasks_[longName], name), 0);
    EXPECT_EQ(std::string(name), longName);
}

}  // namespace
