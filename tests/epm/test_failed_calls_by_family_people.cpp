// The exported functions over the people of a process and what is given to its objects
// (reviewers, signoffs and their decisions, surrogates, absence, pool subscriptions,
// release statuses, assignment lists, mail lists) are one unit of the store each: failing
// at their end (the commit refused, the last statement failing, an action they run
// refused) they keep none of their work and hand nothing out, and then the same call
// succeeds.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "epm/include/cr_itk.h"
#include "epm/include/epm_assignment_list_itk.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_mail.h"
#include "epm/include/epm_out_of_office_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epmassignmentlist.h"
#include "epm/include/epmresourcelist.h"
#include "epm/include/releasestatus_itk.h"
#include "failed_call_fixture.h"
#include "platform/codes.h"
#include "platform/control/clock.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/org.h"
#include "platform/control/recorders.h"
#include "platform/control/store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/workspace_object.h"
#include "release_status_fixture.h"

namespace {

using epm_test::Call;
using epm_test::expect_handed_out;
using epm_test::Row;
using Tags = std::vector<tag_t>;

// The tests before the last hand keepNothing rows whose arranging part sets up a starting state
// and whose Call does the one thing under test, checking outputs after failures too where the
// function has them. startLevel and heldProcess give the running processes these rows act on;
// signoffOf finds a signoff in them and carry puts a status on an object. The mail-list test goes
// another way, because its changes live in memory: it makes each change inside a markpoint, rolls
// back and compares, then makes the same change for good.
class FailedCallsOnPeopleTest : public epm_test::FailedCallTest {
protected:
    // A started review level of a new process; `wanted` designers fill its team's profile
    // (none: no profile), and `adhoc` its ad hoc settings when given.
    struct Level {
        // A tag left at 0 means there is none: `profile` stays 0 when no designers are wanted.
        // `templates` is kept so that a row can put a refusal on one of the level's steps, and
        // `tasks` holds the running tasks by name.
        tag_t job = 0;
        epm_test::ReviewTemplates templates;
        tag_t profile = 0;
        std::map<std::string, tag_t> tasks;
    };
    // Profile and handler go onto the templates before createProcess, which starts the process
    // from them. With wanted = 2 and no `adhoc` the team has a profile for two designers and stays
    // open; with wanted = 0 and {"ann", "$AUTO_COMPLETE"} it has no profile, ann is on it and the
    // team step ends by itself.
    Level startLevel(const char* name, int wanted, const std::vector<std::string>& adhoc = {}) {
        Level level;
        EPMTaskTemplate* proc = writeTemplate(name);
        level.templates = reviewLevel(proc);
        if (wanted > 0) level.profile = wantDesigners(level.templates.select, wanted);
        if (!adhoc.empty()) addHandler(level.templates.select, EPM_start_action, "adhoc-signoffs", adhoc);
        level.job = createProcess(proc, name);
        // An EXPECT, because the function returns a value and an ASSERT cannot be used in it; a
        // process that was not made fails the test here.
        EXPECT_NE(level.job, tag_t{0});
        level.tasks = tasksOf(level.job);
        return level;
    }

    // The level's signoff of a user.
    static tag_t signoffOf(tag_t job, tag_t user) {
        tag_t found = 0;
        // "review" is the name of the level's task. The signoff is looked up by the user, so
        // callers pass a tag from `users` here, while adding or delegating takes one from
        // `members`.
        EXPECT_EQ(CR_ask_signoff(job, "review", user, &found), 0);
        return found;
    }

    // A process whose task "work" waits while the test holds it, with the targets given.
    std::map<std::string, tag_t> heldProcess(const char* name, const Tags& targets = {}) {
        EPMTaskTemplate* proc = writeTemplate(name);
        addRule(writeTemplate("work", proc->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "test-hold");
        std::vector<std::pair<tag_t, int>> attached;
        // A target is paired with its attachment type, the form in which `waiting` takes
        // attachments; with no targets the list stays empty.
        for (const tag_t target : targets) attached.emplace_back(target, EPM_target_attachment);
        return waiting(proc, attached);
    }

    // Puts the status on the stored object directly and not through an exported function, so that
    // a row's starting state does not rest on calls of the kind it tests. The object must be a
    // workspace object: the cast to a reference throws for another class.
    static void carry(tag_t object, tag_t status) {
        epm_test::change_stored(object, [&](POMObject& o) {
            ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(o).addStatus(status, false).ok());
        });
    }
};

TEST_F(FailedCallsOnPeopleTest, ReviewersAndSignoffs) {
    // Needed by the last row, which decides with this password.
    ASSERT_NO_FATAL_FAILURE(platform::control::set_password("ann", "secret"));
    keepNothing({
        {"a reviewer added to a level's team",
         [&] {
             // The profile wants one designer and nobody is on the team yet, so bob's signoff is
             // the work the call has to undo when it fails.
             const Level level = startLevel("reviewer added", 1);
             return Call{[job = level.job, bob = members.at("bob")] {
                 return CR_add_reviewers(job, "review", 1, &bob);
             }};
         }},
        {"a reviewer taken off a level's team",
         [&] {
             // The profile wants two and bob alone is added, so the team is still short of its
             // number when he is taken off.
             const Level level = startLevel("reviewer removed", 2);
             const tag_t bob = members.at("bob");
             EXPECT_EQ(CR_add_reviewers(level.job, "review", 1, &bob), 0);
             return Call{[job = level.job, bob] { return CR_remove_reviewers(job, "review", 1, &bob); }};
         }},
        {"a profile signoff made on a team",
         [&] {
             const Level level = startLevel("profile signoff", 1);
             // The signoff is made under the level's profile, so that tag is captured along with
             // the team step and the member.
             return Call{[team = level.tasks.at("select-signoff-team"), bob = members.at("bob"),
                          profile = level.profile] {
                 tag_t made = 4711;
                 const int code = EPM_create_profile_signoff(team, bob, profile, &made);
                 expect_handed_out(code, made);
                 return code;
             }};
         }},
        {"a reviewer who fits no profile pruned",
         [&] {
             // The profile wants two and carl is the only one on it, so the number gives no reason
             // to take him off: he goes because he does not fit.
             const Level level = startLevel("pruned", 2);
             tag_t carls = 0;
             EXPECT_EQ(EPM_create_profile_signoff(level.tasks.at("select-signoff-team"), members.at("carl"),
                                                  level.profile, &carls),
                       0);
             // The function is given the review task, while the signoff above was made on the team
             // step.
             return Call{[job = level.job, review = level.tasks.at("review")] {
                 return EPM_update_signoffs(job, review);
             }};
         }},
        {"a signoff delegated on record",
         [&] {
             // No profile here: bob comes on the team by the ad hoc setting, and without
             // "$AUTO_COMPLETE" the team step stays open.
             const Level level = startLevel("delegated", 0, {"bob"});
             const tag_t bobs = signoffOf(level.job, users.at("bob"));
             // The signoff goes from bob's to cat's group membership. The refusal sits on the
             // assign approver action of the team step's template and not on the review's.
             return Call{[bobs, cat = members.at("cat")] { return CR_delegate_signoff(bobs, cat, true); },
                         heldBy(level.templates.select, EPM_assign_approver_action)};
         }},
        {"a level's team brought in line with its profile as its signoffs are asked for",
         [&] {
             const Level level = startLevel("revalidated", 1);
             const tag_t team = level.tasks.at("select-signoff-team");
             // Two signoffs under a profile that wants one: the second goes.
             for (const char* who : {"bob", "cat"}) {
                 tag_t made = 0;
                 EXPECT_EQ(EPM_create_profile_signoff(team, members.at(who), level.profile, &made), 0) << who;
             }
             // The function only seems to ask: it takes the surplus signoff away as it answers,
             // which is why it has to be one unit of the store like the others.
             return Call{[job = level.job, review = level.tasks.at("review")] {
                 int n = 4711;
                 tag_t* found = nullptr;
                 const int code = CR__ask_valid_signoffs(job, review, &n, &found);
                 // Of two signoffs one is left, so success must give n == 1 and a list. On a
                 // failure n may be anything but 1, so the untouched 4711 passes as well as 0, but
                 // the list must still be null.
                 EXPECT_EQ(code == 0, n == 1) << n;
                 EXPECT_EQ(code == 0, found != nullptr);
                 SM_free(found);
                 return code;
             }};
         }},
        {"a status type made",
         [&] {
             // There is nothing to arrange: the call needs a name alone, and the type it makes is
             // the whole of its work.
             return Call{[] {
                 tag_t made = 4711;
                 const int code = CR__create_status_type("Checked", &made);
                 expect_handed_out(code, made);
                 return code;
             }};
         }},
        {"a signoff decided",
         [&] {
             // "$AUTO_COMPLETE" ends the team step at once, so the level is at its review and
             // ann's signoff can be decided.
             const Level level = startLevel("signed off", 0, {"ann", "$AUTO_COMPLETE"});
             const tag_t hers = signoffOf(level.job, users.at("ann"));
             return Call{[hers] { return CR_set_signoff_decision(hers, SIGNOFF_approved, "fine"); }};
         }},
        {"a signoff decided with the password",
         [&] {
             const Level level = startLevel("securely signed off", 0, {"ann", "$AUTO_COMPLETE"});
             const tag_t hers = signoffOf(level.job, users.at("ann"));
             // This row rejects where the one above approves, so the two between them cover both
             // decisions.
             return Call{[hers] { return EPM_set_secure_signoff_decision(hers, SIGNOFF_rejected, "no", "secret"); }};
         }},
    });
}

TEST_F(FailedCallsOnPeopleTest, AbsenceAndPools) {
    keepNothing({
        {"the login's inbox made as her pools are asked for",
         [&] {
             // Nothing is arranged, so that the inbox is still missing when the call asks for the
             // pools and has to make it.
             return Call{[ann = ann_] {
                 int n = 4711;
                 tag_t* pools = nullptr;
                 const int code = EPM_ask_subscribed_resource_pools(ann, &n, &pools);
                 // Checked whatever the code: a failed call hands nothing out, and a successful
                 // one finds no pools in an inbox just made, so both give 0 and null.
                 EXPECT_EQ(n, 0);
                 EXPECT_EQ(pools, nullptr);
                 return code;
             }};
         }},
        {"out of office with a delegate and a period",
         [&] {
             date_s from{};
             from.year = 2030;
             date_s until = from;
             until.month = 3;
             // Away before, with another delegate.
             EXPECT_EQ(EPM_set_out_of_office(ann_, members.at("bob"), from, until), 0);
             // Changed after the first call and before the lambda copies it. The new period ends
             // in month 5 where the stored one ends in month 3, and the delegate changes from bob
             // to cat, so a failure has to bring back both.
             until.month = 5;
             return Call{[ann = ann_, cat = members.at("cat"), from, until] {
                 return EPM_set_out_of_office(ann, cat, from, until);
             }};
         }},
        {"out of office dates, each of them saved",
         [&] {
             // The function saves the two dates one after the other, so a failure at the end must
             // take back the first of them as well.
             return Call{[ann = ann_] {
                 date_s from{};
                 from.year = 2031;
                 date_s until = from;
                 until.month = 7;
                 return EPM_set_out_of_office_dates(ann, from, until);
             }};
         }},
        {"a user's inbox subscribed to two pools",
         [&] {
             // Two pools of one group, one with the role and one with 0 in its place, so that the
             // call has two subscriptions to make.
             const Tags pools{pool(eng, designer), pool(eng, 0)};
             return Call{[ann = ann_, pools] {
                 // The function takes a writable array and the captured vector is const, so each
                 // run passes its own copy.
                 Tags given = pools;
                 return EPM_add_subscribed_resource_pools(ann, 2, given.data());
             }};
         }},
        {"a user's inbox unsubscribed from two pools",
         [&] {
             tag_t ops = 0;
             tag_t clerk = 0;
             EXPECT_EQ(SA_find_group("ops", &ops), 0);
             EXPECT_EQ(SA_find_role("clerk", &clerk), 0);
             Tags pools{pool(ops, clerk), pool(ops, 0)};
             // Subscribed beforehand, so that a failed removal has to leave both pools with the
             // inbox. The pools are those of "ops" and not of the row above.
             EXPECT_EQ(EPM_add_subscribed_resource_pools(ann_, 2, pools.data()), 0);
             return Call{[ann = ann_, pools] {
                 Tags given = pools;
                 return EPM_remove_subscribed_resource_pools(ann, 2, given.data());
             }};
         }},
        {"a group made with its missing parent",
         [&] {
             // One name with a dot in it stands for a group and its parent. As the parent is
             // missing, the call makes two groups, and a failure must keep neither.
             return Call{[] {
                 tag_t made = 4711;
                 const int code = create_new_group("inner.outer", &made);
                 expect_handed_out(code, made);
                 return code;
             }};
         }},
        {"a pool made for a group and a role",
         [&] {
             tag_t clerk = 0;
             EXPECT_EQ(SA_find_role("clerk", &clerk), 0);
             // `this` is captured because the group `eng` is a member of the fixture; the role is
             // a local and goes in by value.
             return Call{[this, clerk] {
                 // The caller's value stays unless the call succeeds.
                 tag_t made = 4711;
                 const int code = EPM_get_resource_pool(eng, clerk, false, &made);
                 // After a failure `made` must still be 4711, and after a success it must be
                 // another value; 0 is wrong in both cases. That differs from the functions
                 // checked by expect_handed_out, so this row has checks of its own.
                 EXPECT_EQ(code == 0, made != 4711) << made;
                 EXPECT_NE(made, tag_t{0});
                 return code;
             }};
         }},
#if !WF_RELEASE9
        {"a notice mailed to two users",
         [&] {
             return Call{[bob = users.at("bob"), cat = users.at("cat")] {
                 // The mail goes out with the commit, or not at all.
                 const std::size_t sent = platform::control::sent_mail().size();
                 tag_t to[] = {bob, cat};
                 const int code = EPM__send_mail_notification("Notice", "Body", 2, to);
                 // Both users are served by one mail, so a success adds 1 and not 2 to the count,
                 // and a failure adds nothing.
                 EXPECT_EQ(platform::control::sent_mail().size(), sent + (code == 0 ? 1 : 0));
                 return code;
             }};
         }},
        {"a surrogate added",
         [&] {
             // Both dates are all zeros, so the surrogate is given no period.
             return Call{[ann = ann_, bob = users.at("bob")] {
                 return EPM_set_surrogate_user(ann, bob, date_s{}, date_s{});
             }};
         }},
        {"a surrogate removed with what he claimed",
         [&] {
             const tag_t bob = users.at("bob");
             EXPECT_EQ(EPM_set_surrogate_user(ann_, bob, date_s{}, date_s{}), 0);
             const tag_t task = heldProcess("surrogated").at("work");
             // The claim is written straight onto the task, so that it is there without bob
             // logging in. The removal then has two things to undo, the surrogate and his claim.
             epm_test::change_stored(task, [&](POMObject& object) {
                 ASSERT_TRUE(dynamic_cast<EPMTask&>(object).assignActiveSurrogate(bob).ok());
             });
             return Call{[ann = ann_, bob] {
                 int n = 4711;
                 tag_t* list = nullptr;
                 const int code = EPM_remove_surrogate_user(ann, bob, &n, &list);
                 // Held to on every run: a success has no exceptions to report here, and a failure
                 // hands nothing out.
                 EXPECT_EQ(n, 0);
                 EXPECT_EQ(list, nullptr);
                 return code;
             }};
         }},
#endif
    });
}

#if !WF_RELEASE9
// bob claims ann's task as her surrogate, and gives the claim up again.
TEST_F(FailedCallsOnPeopleTest, ClaimsOfASurrogate) {
    // Comes before the claims, which are made for ann as the user being stood in for.
    platform::control::set_valid_surrogate(ann_, true);
    // Both processes are made before the login changes, so that their tasks are ann's and not
    // bob's. That is why they stand here and not in the arranging functions of the rows.
    const tag_t claimed = heldProcess("claimed").at("work");
    const tag_t released = heldProcess("released").at("work");
    // Gives the second task a claim already held by bob, so that there is one to give up.
    epm_test::change_stored(released, [&](POMObject& object) {
        ASSERT_TRUE(dynamic_cast<EPMTask&>(object).assignActiveSurrogate(users.at("bob")).ok());
    });
    // From here on the calls are bob's own, the arranging and the runs of keepNothing included.
    ASSERT_EQ(platform::control::log_in_as("bob"), 0);
    // Claiming and giving up share one signature, so a single helper takes the function and the
    // task and builds the Call for either.
    const auto claim = [](int (*call)(tag_t, EPM_logical_t, int*, tag_t**), tag_t task) {
        return Call{[call, task] {
            int n = 4711;
            tag_t* exceptions = nullptr;
            const int code = call(task, false, &n, &exceptions);
            // The outputs are checked after failures alone. What a success reports is left open
            // here and is freed below.
            if (code != 0) {
                EXPECT_EQ(n, 0);
                EXPECT_EQ(exceptions, nullptr);
            }
            SM_free(exceptions);
            return code;
        }};
    };
    keepNothing({
        {"a task claimed", [&] { return claim(EPM_claim_as_surrogate, claimed); }},
        {"a claim given up", [&] { return claim(EPM_release_claim, released); }},
    });
}
#endif

TEST_F(FailedCallsOnPeopleTest, ReleaseStatusesAndAssignmentLists) {
    keepNothing({
        {"a status taken off a task's targets",
         [&] {
             // Both targets carry the same status object, so the call has two lists to change.
             const Tags targets{item("STATUSED-1"), item("STATUSED-2")};
             // "statused" is the root task, named after its template: this function takes a task,
             // where the one in the next row takes a process.
             const tag_t root = heldProcess("statused", targets).at("statused");
             const tag_t status = epm_test::saved_status("Approved")->tag();
             for (const tag_t target : targets) carry(target, status);
             return Call{[status, root] { return CR_remove_status_from_targets(status, root); }};
         }},
        {"a status taken off a process and its targets and deleted",
         [&] {
             // The status is put on the process and on both targets, so the call has three objects
             // to take it off and the status itself to delete, and a failure must leave all four
             // as they were.
             const Tags targets{item("RELEASED-1"), item("RELEASED-2")};
             const tag_t job = heldProcess("released", targets).at("process");
             const tag_t status = epm_test::saved_status("Approved")->tag();
             EXPECT_EQ(CR_add_release_status(job, status), 0);
             for (const tag_t target : targets) carry(target, status);
             return Call{[job, status] { return CR_remove_release_status(job, status); }};
         }},
#if !WF_RELEASE9
        {"a status given to two objects",
         [&] {
             // The status is saved and carried by nobody yet, and is given to both objects in one
             // call.
             const tag_t status = epm_test::saved_status("Approved")->tag();
             const Tags objects{item("GIVEN-1"), item("GIVEN-2")};
             return Call{[status, objects] { return EPM_add_release_status(status, 2, objects.data(), false); }};
         }},
#endif
    });
}

#if !WF_RELEASE9
TEST_F(FailedCallsOnPeopleTest, AssignmentLists) {
    // The two classes are defined and then initialised before the first list is made, as the lists
    // and their resource lists are objects of these classes.
    defineEPMResourceList();
    defineEPMAssignmentList();
    ASSERT_EQ(EPMResourceList::initializeClass(), 0);
    ASSERT_EQ(EPMAssignmentList::initializeClass(), 0);
    // proc: "holder" waits at its completion, and "work" waits for it, unassigned.
    EPMTaskTemplate* proc = writeTemplate("listed");
    EPMTaskTemplate* holder = writeTemplate("holder", proc->tag(), "EPMDoTaskTemplate");
    addRule(holder, EPM_complete_action, "test-hold");
    EPMTaskTemplate* work = writeTemplate("work", proc->tag(), "EPMDoTaskTemplate");
    // Because "holder" stands before it, "work" has not started when the process waits, so its
    // assignment can still be set by a list applied then.
    precede(work, {holder});
    // The stage alone is set and not the classification that `released` also writes: the calls
    // here are given the template by tag and do not look it up by name.
    epm_test::change_stored(proc->tag(), [](POMObject& object) {
        const tag_t tag = object.tag();
        ASSERT_EQ(POM_set_attr_int(1, &tag, epm_test::template_attr("stage"), READY), 0);
    });
    // Makes a list of one template, "work", with one resource, bob. The captures keep the tags
    // under the names of the outer pointers, so a copy of this lambda needs nothing else from the
    // test.
    const auto create = [proc = proc->tag(), work = work->tag(), bob = users.at("bob")](const char* name,
                                                                                      tag_t* made) {
        tag_t resources[] = {bob};
        int actions[] = {0};
        // The record points into the local arrays, which live until the call has returned. Its
        // first number is the count of resources, so `resources` and `actions` have one entry
        // each.
        EPM_resource_list_s record{1, resources, nullptr, actions, 0, 0};
        tag_t templates[] = {work};
        return EPM_assignment_list_create(name, 0, nullptr, proc, false, 1, templates, &record, made);
    };
    keepNothing({
        {"an assignment list made with its resource list",
         [&] {
             // `create` is copied into the Call, which may run after this arranging function has
             // returned.
             return Call{[create] {
                 tag_t made = 4711;
                 const int code = create("made", &made);
                 expect_handed_out(code, made);
                 return code;
             }};
         }},
        {"an assignment list edited, its resource list with it",
         [&] {
             tag_t list = 0;
             EXPECT_EQ(create("edited", &list), 0);
             // Name, resource and flag all differ from the list as made ("edited", bob, false), so
             // the edit touches the list as well as its resource list.
             return Call{[list, proc = proc->tag(), work = work->tag(), cat = users.at("cat")] {
                 tag_t resources[] = {cat};
                 int actions[] = {0};
                 EPM_resource_list_s record{1, resources, nullptr, actions, 0, 0};
                 tag_t templates[] = {work};
                 return EPM_assignment_list_edit(list, "edited again", 0, nullptr, proc, true, 1, templates, &record);
             }};
         }},
        {"a resource withdrawn from two lists, which goes with them",
         [&] {
             Tags lists(2);
             EXPECT_EQ(create("withdrawn 1", &lists[0]), 0);
             EXPECT_EQ(create("withdrawn 2", &lists[1]), 0);
             // bob is the one resource of both lists and 0 is given in his place, so he is
             // withdrawn with nobody following him.
             return Call{[lists, bob = users.at("bob")] {
                 Tags given = lists;
                 return EPM_replace_resource_in_lists(2, given.data(), bob, 0);
             }};
         }},
        {"an assignment list applied to a running process",
         [&] {
             tag_t list = 0;
             EXPECT_EQ(create("applied", &list), 0);
             // The process is started after the list is made and does not use it, so "work" is
             // still unassigned when the list is applied.
             const tag_t job = waiting(proc).at("process");
             return Call{[job, list] { return EPM_assign_assignment_list(job, list); }};
         }},
    });
}
#endif

// The mail-list functions change a list the caller holds and leave its save to the
// caller. One taken back (a markpoint of the caller's rolled back) leaves the list as it
// was, in memory too (not marked changed), so that the caller's save keeps nothing of it;
// a list made by one that fails is handed out to nobody.
TEST_F(FailedCallsOnPeopleTest, MailListChangesThatFailLeaveTheListToTheCaller) {
    // Every save of an object its session holds stamps the date anew once a second has
    // passed, a save with nothing changed too: the clock stands still, so that the rows
    // the caller's save commits differ only by what the failed call left.
    platform::control::fix_clock(1'700'000'000);
    // Has to come before the first mail list is made below.
    defineDistributionList();
    const tag_t bob = users.at("bob");
    // The alias list functions take a writable text, so this is an array and not a pointer to a
    // literal.
    char cat[] = "cat";
    // The members of a list as it stands in memory.
    const auto membersOf = [](tag_t list) {
        // Serves both kinds of list: the tags of a distribution list are turned into texts, so
        // that either kind can be compared as a list of strings.
        std::vector<std::string> out;
        int n = 0;
        tag_t* tags = nullptr;
        if (MAIL_ask_dist_list_members(list, &n, &tags) == 0) {
            for (int i = 0; i < n; ++i) out.push_back(std::to_string(tags[i]));
            SM_free(tags);
            return out;
        }
        // A refusal above means an alias list. Its error is cleared before the second question, so
        // that it does not stay on the stack for later checks.
        platform::control::reset_errors();
        char** texts = nullptr;
        EXPECT_EQ(MAIL_ask_alias_list_members(list, &n, &texts), 0);
        for (int i = 0; i < n; ++i) {
            out.emplace_back(texts[i]);
            // Each text is freed by itself, and the array that held them after the loop.
            SM_free(texts[i]);
        }
        SM_free(texts);
        return out;
    };
    // Whether the list in memory holds a change not yet saved.
    const auto changed = [](tag_t list) {
        // Looks at the object in the session and not at the stored rows, since a change to a mail
        // list shows there first.
        POMObject* object = nullptr;
        bool modified = false;
        EXPECT_TRUE(Tag(list).object(&object).ok());
        EXPECT_TRUE(object != nullptr && object->isModified(modified).ok());
        return modified;
    };
    // A list just made is already locked for the caller, so it is saved and unlocked without a
    // lock being taken. It ends up stored and free, and the loop below can lock it as a caller
    // would.
    const auto distributionList = [&](const char* name, bool withBob) {
        tag_t list = 0;
        EXPECT_EQ(MAIL_create_distribution_list(name, "", &list), 0);
        if (withBob) {
            EXPECT_EQ(MAIL_add_dist_list_member(list, bob), 0);
        }
        EXPECT_EQ(AOM_save(list), 0);
        EXPECT_EQ(AOM_unlock(list), 0);
        return list;
    };
    const auto aliasList = [](const char* name, bool withCat) {
        tag_t list = 0;
        char* texts[] = {const_cast<char*>("cat")};
        // Without "cat" the count is 0, so the array is passed but its text is not taken.
        EXPECT_EQ(MAIL_create_alias_list(name, withCat ? 1 : 0, texts, &list), 0);
        EXPECT_EQ(AOM_save(list), 0);
        EXPECT_EQ(AOM_unlock(list), 0);
        return list;
    };
    // Each change writes no row (it changes the list in memory alone): it has nothing to
    // commit and cannot fail there. It fails by a markpoint of the caller's around it,
    // rolled back.
    const struct {
        const char* name;
        std::function<tag_t()> arrange;
        std::function<int(tag_t)> change;
    } changes[] = {
        {"a member added to a distribution list", [&] { return distributionList("added", false); },
         [&](tag_t list) { return MAIL_add_dist_list_member(list, bob); }},
        {"a member taken off a distribution list", [&] { return distributionList("taken off", true); },
         [&](tag_t list) { return MAIL_remove_dist_list_member(list, bob); }},
        {"a distribution list emptied and renamed", [&] { return distributionList("emptied", true); },
         [](tag_t list) { return MAIL_initialize_distribution_list(list, "renamed", "again"); }},
        {"a text added to an alias list", [&] { return aliasList("added", false); },
         [&](tag_t list) { return MAIL_add_alias_list_member(list, cat); }},
        {"a text taken off an alias list", [&] { return aliasList("taken off", true); },
         [&](tag_t list) { return MAIL_remove_alias_list_member(list, cat); }},
        {"an alias list emptied and renamed", [&] { return aliasList("emptied", true); },
         [](tag_t list) { return MAIL_initialize_alias_list(list, "renamed"); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        const tag_t list = c.arrange();
        // Taken before the change, as the state that must be back after the roll: an empty list
        // for the rows that add, one member for the others.
        const std::vector<std::string> members = membersOf(list);
        // The objects and their values: the caller's own lock on the list is no news.
        const std::vector<std::string> before = file_.committedRows();
        ASSERT_EQ(AOM_lock(list), 0);
        // Clears what arranging may have left, so that the stack printed with a failure belongs to
        // the change.
        platform::control::reset_errors();
        int callersMark = 0;
        ASSERT_EQ(POM_place_markpoint(&callersMark), 0);
        EXPECT_EQ(c.change(list), 0) << stack();
        // Shows that the change did reach the list in memory; without this the checks after the
        // roll would pass for a call that did nothing.
        EXPECT_TRUE(changed(list));
        bool stateChanged = false;
        // Takes back the change but not the lock, which was taken before the markpoint: the saves
        // and the second change below need no new one. For the row adding bob the members go from
        // none to bob and back to none.
        ASSERT_EQ(POM_roll_to_markpoint(callersMark, &stateChanged), 0);
        EXPECT_EQ(membersOf(list), members);
        EXPECT_FALSE(changed(list));
        ASSERT_EQ(AOM_save(list), 0);
        // The save after the roll must write no difference, which also shows a leftover that the
        // two checks in memory would miss.
        EXPECT_EQ(file_.committedRows(), before);

        // The same change on the same list, now with no markpoint around it, so this time the save
        // has to store it and the rows must differ from `before`.
        ASSERT_EQ(c.change(list), 0) << stack();
        EXPECT_TRUE(changed(list));
        ASSERT_EQ(AOM_save(list), 0);
        ASSERT_EQ(AOM_unlock(list), 0);
        EXPECT_NE(file_.committedRows(), before);
    }

    const struct {
        const char* name;
        std::function<int(tag_t*)> create;
    } creations[] = {
        {"a distribution list made", [](tag_t* made) { return MAIL_create_distribution_list("made", "", made); }},
        {"an alias list made",
         [](tag_t* made) {
             // The function takes an array of writable texts, hence the cast of the literal.
             char* texts[] = {const_cast<char*>("bob")};
             return MAIL_create_alias_list("made", 1, texts, made);
         }},
    };
    // A list made lives in memory until the caller saves it: taken back, it is gone.
    for (const auto& c : creations) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = committed();
        tag_t made = 0;
        platform::control::reset_errors();
        int callersMark = 0;
        ASSERT_EQ(POM_place_markpoint(&callersMark), 0);
        ASSERT_EQ(c.create(&made), 0) << stack();
        bool stateChanged = false;
        ASSERT_EQ(POM_roll_to_markpoint(callersMark, &stateChanged), 0);
        POMObject* object = nullptr;
        // `made` still holds the tag given out before the roll; it must no longer lead to an
        // object.
        EXPECT_FALSE(Tag(made).object(&object).ok());
        // The failed lookup above is expected, so its error is cleared before the list is made
        // again.
        platform::control::reset_errors();
        EXPECT_EQ(committed(), before);
        // Writes the tag of a new list over the old one. The list comes locked, so it can be saved
        // and unlocked straight away, and only that save changes the stored rows.
        ASSERT_EQ(c.create(&made), 0) << stack();
        ASSERT_EQ(AOM_save(made), 0);
        ASSERT_EQ(AOM_unlock(made), 0);
        EXPECT_NE(committed(), before);
    }
}

}  // namespace
