// Every exported function that may change the store is one unit of it from its entry: when
// it answers failure, whatever made it fail (its commit refused, the last statement it
// runs failing, a rule of an action it runs refusing), it keeps none of its work. The store
// read through a connection of its own is as before, no lock it took is left, it hands out
// nothing; and the same call then succeeds and changes the store. A call that places no
// mark of its own is covered by its frame like any other.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "failed_call_fixture.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_mail.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmsignoffprofile.h"
#include "epm/include/epmtasktemplate.h"
#include "epm/include/releasestatus_itk.h"
#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "release_status_fixture.h"
#include "synced_review_fixture.h"
#include "site_command_fixture.h"
#include "wait_fixture.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;

class FailedCallsKeepNothingTest : public epm_test::FailedCallTest {};

using epm_test::Call;
using epm_test::CommitWatch;
using epm_test::count_fault;
using epm_test::expect_handed_out;
using epm_test::g_fault;
using epm_test::g_faulted;
using epm_test::handing_out;

// A rule made on the template `t` at its completion: the call's answer, its handler and
// rule handed out exactly when it succeeded.
int create_rule(tag_t t) {
    // Both outputs start from a value that is not null, so a failing call that simply left them
    // alone would show up, just as one that handed out a half-made rule would.
    tag_t handler = 4711;
    tag_t rule = 4711;
    const int code = EPM_create_rule(t, EPM_complete_action, "test-record", 0, nullptr, &handler, &rule);
    expect_handed_out(code, handler);
    expect_handed_out(code, rule);
    return code;
}

TEST_F(FailedCallsKeepNothingTest, EveryCallThatFailsKeepsNothingAndThenSucceeds) {
    tag_t eng = 0;
    tag_t designer = 0;
    ASSERT_EQ(SA_find_group("eng", &eng), 0);
    ASSERT_EQ(SA_find_role("designer", &designer), 0);

    // Each row's arrange runs only when its turn comes in the loop below, so a row's templates and
    // processes do not exist while earlier rows run. The calls it returns capture their tags by
    // value, because the locals of arrange are gone by the time the call is made.
    const struct {
        const char* name;
        std::function<Call()> arrange;
    } rows[] = {
        {"a process template made as a copy of a tree",
         [&] {
             const tag_t source = tree("source")->tag();
             return Call{[source] {
                             tag_t made = 4711;
                             return handing_out(&made, [&] {
                                 return EPM_create_process_template_from_template("copied", "", source, &made);
                             });
                         },
                         nullptr, true};
         }},
        {"a task template copied",
         [&] {
             const tag_t source = tree("copy me")->tag();
             return Call{[source] {
                             tag_t made = 4711;
                             return handing_out(&made, [&] { return EPM_copy_task_template(source, &made); });
                         },
                         nullptr, true};
         }},
        {"an action handler made on a template",
         [&] {
             const tag_t t = writeTemplate("handled")->tag();
             return Call{[t] {
                 // The argument array is built inside the call, so every repeat passes a live one.
                 // The count of 1 given to the function must match its length.
                 const char* arguments[] = {"-x=1"};
                 tag_t made = 4711;
                 return handing_out(&made, [&] {
                     return EPM_create_action_handler(t, EPM_complete_action, "test-record", 1, arguments, &made);
                 });
             }};
         }},
        {"a rule made on a template",
         [&] {
             const tag_t t = writeTemplate("ruled")->tag();
             return Call{[t] { return create_rule(t); }};
         }},
        {"signoff profiles made on a review",
         [&] {
             const epm_test::ReviewTemplates level = reviewLevel(writeTemplate("profiled"));
             const tag_t select = level.select->tag();
             return Call{[select, eng, designer] {
                 // The allow, reviewer, role and group inputs are read side by side by index, so
                 // each holds exactly the one entry that the count announces. The address of a
                 // single tag serves as an array of one.
                 const EPM_logical_t allow[] = {false};
                 const int reviewers[] = {2};
                 tag_t* profiles = nullptr;
                 const int code =
                     EPM_create_signoff_profiles(select, 1, 1, &designer, &eng, allow, reviewers, &profiles);
                 // The array is the caller's either way; after a failure it names no profile.
                 EXPECT_NE(profiles, nullptr);
                 // The expectation above does not stop the test, so the pointer is tested again
                 // before it is indexed.
                 if (profiles != nullptr) {
                     // Both directions are checked at once: on success the slot must name a
                     // profile, on failure it must be null. A filled slot with an error code fails
                     // here, and so does an empty one with code 0.
                     EXPECT_EQ(profiles[0] != 0, code == 0);
                 }
                 SM_free(profiles);
                 return code;
             }};
         }},
        {"a process made and started",
         [&] {
             EPMTaskTemplate* proc = writeTemplate("started");
             addRule(writeTemplate("work", proc->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "test-wait");
             const tag_t target = item("STARTED");
             // The capture replaces the template pointer with its tag under the same name, so the
             // call holds no pointer to a template object that may be reloaded between attempts.
             return Call{[proc = proc->tag(), target] {
                             const int type = EPM_target_attachment;
                             tag_t made = 4711;
                             const int code = EPM_create_process("made", "", proc, 1, &target, &type, &made);
                             expect_handed_out(code, made);
                             return code;
                         },
                         heldBy(proc, EPM_start_action)};
         }},
        {"two objects attached to a running task",
         [&] {
             EPMTaskTemplate* proc = writeTemplate("attaching");
             addRule(writeTemplate("work", proc->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "test-hold");
             // The lookup throws when no task has that name, so a process that did not come up as
             // arranged fails the test here instead of passing a null tag on.
             const tag_t root = waiting(proc).at(templateName(proc));
             const tag_t objects[] = {item("ADDED-1"), item("ADDED-2")};
             // The hold is asked for only after the process has been started, so it has no part in
             // bringing the process to its waiting state. It sits on the perform action of the
             // root's template, which is the task the objects are attached to.
             auto hold = heldBy(proc, EPM_perform_action);
             // A lambda that captures an array by value copies all of its elements, so both tags
             // survive the return of arrange. The types array runs parallel to it and needs one
             // entry for each object.
             return Call{[root, objects] {
                             const int types[] = {EPM_reference_attachment, EPM_reference_attachment};
                             return EPM_add_attachments(root, 2, objects, types);
                         },
                         hold};
         }},
        {"two objects detached from a running task",
         [&] {
             EPMTaskTemplate* proc = writeTemplate("detaching");
             addRule(writeTemplate("work", proc->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "test-hold");
             const tag_t objects[] = {item("REMOVED-1"), item("REMOVED-2")};
             // Both objects are attached as the process starts, so the call under test has
             // something to detach and the state to return to after a failure holds both of them.
             const tag_t root = waiting(proc, {{objects[0], EPM_reference_attachment},
                                               {objects[1], EPM_reference_attachment}})
                                    .at(templateName(proc));
             auto hold = heldBy(proc, EPM_perform_action);
             return Call{[root, objects] { return EPM_remove_attachments(root, 2, objects); }, hold};
         }},
        {"a decision and the approval it runs",
         [&] {
             EPMTaskTemplate* proc = writeTemplate("decided");
             const epm_test::ReviewTemplates level = reviewLevel(proc);
             // With a quorum of 1, bob's single 'Y' is enough to approve. That is what makes one
             // EPM_set_decision call go on to the approve action, where the hold below can refuse
             // it after the decision itself was written.
             addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob", "$AUTO_COMPLETE", "-quorum=1"});
             const tag_t perform = tasksOf(createProcess(proc, "decided")).at("perform-signoffs");
             auto hold = heldBy(level.perform, EPM_approve_action);
             return Call{[perform, bob = members.at("bob")] { return EPM_set_decision(perform, bob, 'Y', "", true); },
                         hold};
         }},
        {"a task completed, which completes its process",
         [&] {
             EPMTaskTemplate* proc = writeTemplate("completed");
             EPMTaskTemplate* work = writeTemplate("work", proc->tag(), "EPMDoTaskTemplate");
             addRule(work, EPM_complete_action, "test-hold");
             const tag_t task = waiting(proc).at("work");
             // No further rule is needed here: the "test-hold" rule already sits on the action
             // being triggered. The switch is therefore just the shared flag, inverted, since held
             // means not released.
             return Call{[task] { return EPM_trigger_action(task, EPM_complete_action, ""); },
                         [](bool held) { epm_test::hold_released() = !held; }};
         }},
        {"a release status added to a process",
         [&] {
             EPMTaskTemplate* proc = writeTemplate("statused");
             addRule(writeTemplate("work", proc->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "test-hold");
             const tag_t job = waiting(proc).at("process");
             const tag_t status = epm_test::saved_status("Approved")->tag();
             return Call{[job, status] { return CR_add_release_status(job, status); }};
         }},
        {"an ad hoc signoff made on a review's team",
         [&] {
             EPMTaskTemplate* proc = writeTemplate("adhoc");
             const epm_test::ReviewTemplates level = reviewLevel(proc);
             // The rule goes on the completion of the team selection itself, because that is the
             // task the signoff is added to and the one looked up in the waiting process below.
             addRule(level.select, EPM_complete_action, "test-hold");
             const tag_t team = waiting(proc).at("select-signoff-team");
             return Call{[team, dan = members.at("dan")] {
                 int n = 4711;
                 tag_t* made = nullptr;
                 const int code = EPM_create_adhoc_signoff(team, dan, &n, &made);
                 // Unlike the signoff profiles above, this array must be null after a failure and
                 // present after a success. The count starts from a value that is not zero, so a
                 // failing call has to set it to 0 itself.
                 EXPECT_EQ(code == 0, made != nullptr);
                 if (code != 0) {
                     EXPECT_EQ(n, 0);
                 }
                 SM_free(made);
                 return code;
             }};
         }},
        {"an alias list deleted",
         [&] {
             tag_t list = 0;
             const char* texts[] = {"bob"};
             EXPECT_EQ(MAIL_create_alias_list("team", 1, const_cast<char**>(texts), &list), 0);
             // Saving and unlocking finish the list before the call is tried, so any lock found
             // afterwards was taken by the call and not by the arrangement.
             EXPECT_EQ(AOM_save(list), 0);
             EXPECT_EQ(AOM_unlock(list), 0);
             return Call{[list] {
                 // Locking belongs to the call, since the list was left unlocked. If the lock is
                 // refused there is nothing to give back and its code is the answer.
                 if (const int code = AOM_lock(list)) return code;
                 const int code = MAIL_delete_alias_list(list);
                 if (code != 0) {
                     // A refused deletion leaves the list in place with the lock taken just above,
                     // so it is returned here; otherwise the check for leftover locks would find
                     // this row's own. After a success the list is gone and there is nothing to
                     // unlock.
                     EXPECT_EQ(AOM_unlock(list), 0);
                 }
                 return code;
             }};
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Call call = row.arrange();
        // A fatal assertion inside a helper only leaves that helper, and arrange still returns a
        // Call. This check stops the test before a call built on a half-finished arrangement is
        // run.
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(keepsNothingWhenItFails(call));
    }
}

// A handler that makes the store's next save fail on its second run, after the first
// object's action went through.
int g_armed_runs = 0;
// The action runs once for each object, so with two objects run 1 does nothing and run 2 arms
// exactly one failing save. The handler itself answers 0 both times, so the failure comes from the
// store and not from a refusal. The counter must be back at 0 before each case, or the second
// object would no longer be run 2.
int arm_save_failure(EPM_action_message_s) {
    if (++g_armed_runs == 2) control::fail_next_calls("save", 1, codes::kStoreFailure);
    return 0;
}

// Attaching or detaching several objects is all or nothing: one object's action refused,
// or a store failure anywhere, and none of them is attached or detached, a result clause's
// status included, whether or not a clause ran before; all of them when every action goes.
TEST_F(FailedCallsKeepNothingTest, SeveralObjectsAttachedOrDetachedAllOrNone) {
    ASSERT_NO_FATAL_FAILURE(epm_test::register_site_command_handlers());
    const int registered = EPM_register_action_handler("test-arm-save-failure", "",
                                                       reinterpret_cast<const void*>(&arm_save_failure));
    // The answer that the handler is already registered is accepted as well, so the test can run
    // more than once in one process.
    ASSERT_TRUE(registered == 0 || registered == EPM_handler_already_registered);
    control::reset_process();
    // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/wfattachXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // The program counts its runs and refuses the run the test names ("refuse-<n>").
    const std::string program = dir + "/site program.sh";
    // With no count file the first run reads 0 and writes 1, and the next run writes 2. If
    // "refuse-2" exists, run 1 exits 0 and run 2 exits 1, so the first object passes and the
    // second is refused. The final exit 0 is needed: without it the script would end with the
    // failed status of the file test whenever no refusal was asked for.
    ASSERT_NO_FATAL_FAILURE(epm_test::write_script(program, "d='" + dir +
                                                                "'\n"
                                                                "n=$(cat \"$d/count\" 2>/dev/null || echo 0)\n"
                                                                "n=$((n+1))\n"
                                                                "echo $n > \"$d/count\"\n"
                                                                "[ -e \"$d/refuse-$n\" ] && exit 1\n"
                                                                "exit 0\n"));
    const auto command = [&](const char* clause) {
        // The program's path contains a space, so it is quoted inside the command. Without a
        // clause the handler gets this one word only.
        epm_test::Words words{"-system=sh \"" + program + "\""};
        if (clause != nullptr) words.emplace_back(clause);
        return words;
    };
    int made = 0;

    const struct {
        const char* name;
        bool add;
        const char* clause;
        bool armSave;  // the second object's action ends with a save that fails
        int refused;   // the run of the program that says no-go; 0 for none
        bool kept;
    } cases[] = {
        {"the second object refused after a clause", true, "-change_status_on_nogo=Rejected", false, 2, false},
        {"the second object refused", true, nullptr, false, 2, false},
        {"the second object's detach refused", false, nullptr, false, 2, false},
        {"the second object's detach refused after a clause", false, "-change_status_on_nogo=Rejected", false, 2,
         false},
        {"a store failure after a clause went through", false, "-change_status_on_go=Approved", true, 0, false},
        {"both objects attached", true, "-change_status_on_go=Approved", false, 0, true},
        {"both objects detached", false, "-change_status_on_go=Approved", false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a file that is not there is no error, so the first case passes through here
        // too. Both the count and any refusal must go, or the next case would start at run 3 or be
        // refused by an earlier case's file.
        std::filesystem::remove(dir + "/count");
        for (int run = 1; run <= 2; ++run) std::filesystem::remove(dir + "/refuse-" + std::to_string(run));
        g_armed_runs = 0;
        // The cases share one store, so each gets its own names: the first works on "objects-1",
        // "A-1" and "B-1", the second on "objects-2" and so on.
        const std::string suffix = std::to_string(++made);
        const int action = c.add ? EPM_add_attachment_action : EPM_remove_attachment_action;
        EPMTaskTemplate* proc = writeTemplate(("objects-" + suffix).c_str());
        addRule(writeTemplate("work", proc->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "test-hold");
        const tag_t a = item(("A-" + suffix).c_str());
        const tag_t b = item(("B-" + suffix).c_str());
        const tag_t kept = item(("KEPT-" + suffix).c_str());
        // KEPT is attached in every case and never passed to the call. It shows that a successful
        // detach takes away only the objects it was given.
        std::vector<std::pair<tag_t, int>> first{{kept, EPM_reference_attachment}};
        if (!c.add) {
            first.emplace_back(a, EPM_reference_attachment);
            first.emplace_back(b, EPM_reference_attachment);
        }
        const tag_t root = waiting(proc, first).at(templateName(proc));
        // The handler is added once the process is already running with its first objects, so the
        // program's run 1 belongs to the call under test and not to the start of the process.
        addHandler(proc, action, "invoke-system-action", command(c.clause));
        // It is added after the site command, so that when the save fails on the second object,
        // the result clause has already set its status. That status is what must be undone.
        if (c.armSave) addHandler(proc, action, "test-arm-save-failure");
        const std::vector<tag_t> before = attachmentsOf(root, EPM_reference_attachment);
        const int statuses = file_.committedInstances("ReleaseStatus");
        const int objects = static_cast<int>(before.size());
        // The script only asks whether the file exists, so creating it empty is enough.
        if (c.refused != 0) std::ofstream(dir + "/refuse-" + std::to_string(c.refused)).flush();
        control::reset_errors();

        const tag_t both[] = {a, b};
        const int types[] = {EPM_reference_attachment, EPM_reference_attachment};
        const int answer = c.add ? EPM_add_attachments(root, 2, both, types) : EPM_remove_attachments(root, 2, both);
        // Faults are cleared straight after the call, so that an armed save that was not used up
        // cannot fail the checks that follow.
        control::clear_faults();
        EXPECT_EQ(answer == 0, c.kept) << answer << " " << ::testing::PrintToString(control::error_codes());
        if (c.armSave) {
            // The store's own code must reach the caller unchanged, which also shows that the
            // armed save, and not some other refusal, made the call fail.
            EXPECT_EQ(answer, codes::kStoreFailure) << ::testing::PrintToString(control::error_codes());
        }

        // What another process finds.
        ASSERT_EQ(control::reopen_store(), 0);
        // Reopening drops what this process held, so the attachments read below come from the
        // store. The session has to be logged in again before they are read.
        ASSERT_EQ(control::log_in_as("ann"), 0);
        const std::vector<tag_t> after = attachmentsOf(root, EPM_reference_attachment);
        if (!c.kept) {
            // The whole lists are compared, so a changed order or a doubled entry counts as a
            // difference too, not just a missing object.
            EXPECT_EQ(after, before);
            EXPECT_EQ(file_.committedInstances("ReleaseStatus"), statuses);
        } else {
            // Attaching starts from KEPT alone and ends with 1 + 2 = 3 objects; detaching starts
            // from three and ends with 3 - 2 = 1.
            EXPECT_EQ(static_cast<int>(after.size()), c.add ? objects + 2 : objects - 2);
            EXPECT_EQ(std::count(after.begin(), after.end(), kept), 1);
        }
    }
    std::filesystem::remove_all(dir);
}

// The trigger of an action cascades: what a site command's result clauses committed before
// a later part of the step was refused stands, each clause's as the first's, though the
// call answers the refusal.
TEST_F(FailedCallsKeepNothingTest, TheTriggerOfAnActionKeepsWhatEachClauseCommitted) {
    ASSERT_NO_FATAL_FAILURE(epm_test::register_site_command_handlers());
    control::reset_process();
    char pattern[] = "/tmp/wfclausesXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string program = dir + "/go.sh";
    // The program always exits 0, so each site command takes its go clause and sets its status.
    ASSERT_NO_FATAL_FAILURE(epm_test::write_script(program, "exit 0\n"));
    const std::string system = "-system=sh \"" + program + "\"";

    EPMTaskTemplate* proc = writeTemplate("clauses");
    EPMTaskTemplate* work = writeTemplate("work", proc->tag(), "EPMDoTaskTemplate");
    addRule(work, EPM_complete_action, "test-hold");
    addHandler(work, EPM_complete_action, "invoke-system-action", {system, "-change_status_on_go=Approved"});
    addHandler(work, EPM_complete_action, "invoke-system-action", {system, "-change_status_on_go=Checked"});
    // This handler is added last, so a part of the action still follows both clauses and can be
    // refused after their statuses are committed.
    addHandler(work, EPM_complete_action, "test-store");
    const tag_t task = waiting(proc, {{item("CLAUSED"), EPM_target_attachment}}).at("work");
    const int statuses = file_.committedInstances("ReleaseStatus");
    control::reset_errors();

    EXPECT_NE(EPM_trigger_action(task, EPM_complete_action, ""), 0);
    // Two clauses with different statuses make the count tell: one more than before would mean
    // that only the first clause's commit stood, and no change would mean that the refusal undid
    // both.
    EXPECT_EQ(file_.committedInstances("ReleaseStatus"), statuses + 2);
    // Keeping the clauses' work must not be taken for finishing the step: the task itself has not
    // reached the completed state.
    EXPECT_NE(loadTask(task)->getState(), EPM_completed);
    std::filesystem::remove_all(dir);
}

// The template operations with each enquiry, read, name lookup and save they make failing
// in turn: a call that answers failure answers the store's code, keeps nothing and hands
// nothing out, every time.
TEST_F(FailedCallsKeepNothingTest, TemplateOperationsThatFailKeepNothing) {
    const auto root = [&](const std::string& name, int stage) {
        EPMTaskTemplate* t = writeTemplate(name.c_str(), 0, nullptr, true);
        const tag_t tag = t->tag();
        // The stage and the classification are written straight to the attributes, which lets a
        // root be put in any stage without going through the calls that are under test here.
        EXPECT_EQ(POM_set_attr_int(1, &tag, epm_test::template_attr("stage"), stage), 0);
        EXPECT_EQ(POM_set_attr_int(1, &tag, epm_test::template_attr("template_classification"), PROCESS_TEMPLATES), 0);
        // The qualified name calls POMObject's own save and bypasses any override in the template
        // class. The unlock follows, so the operations start on a template that this arrangement
        // no longer holds.
        EXPECT_TRUE(t->POMObject::save().ok());
        EXPECT_TRUE(t->unlock().ok());
        return t;
    };
    // The released base that new templates are copied from.
    (void)writeTemplate("step", root("Process", READY)->tag());
    int made = 0;
    const struct {
        const char* name;
        // Arranging and calling are separate steps: arrange runs once for a suffix with no fault
        // armed, and the function it returns is then called again and again. The returned lambdas
        // copy the suffix and the tags, because both are gone once arrange returns.
        std::function<std::function<int()>(const std::string& suffix)> arrange;
    } operations[] = {
        {"a task template made under a parent",
         [&](const std::string& n) {
             const tag_t parent = tree(("parent" + n).c_str())->tag();
             return [=] {
                 tag_t out = 4711;
                 return handing_out(&out, [&] {
                     // Every retry asks for the same name, so anything left behind by a failed
                     // attempt would be in the way of the next one.
                     return EPM_create_task_template(("made" + n).c_str(), "", parent, 0, 0, &out);
                 });
             };
         }},
        {"a task template made from another under a parent",
         [&](const std::string& n) {
             const tag_t parent = tree(("parent" + n).c_str())->tag();
             const tag_t source = tree(("source" + n).c_str())->tag();
             return [=] {
                 tag_t out = 4711;
                 return handing_out(&out, [&] {
                     return EPM_create_task_template_from_template(("made" + n).c_str(), "", parent, source, &out);
                 });
             };
         }},
        {"a process template made from the base",
         [&](const std::string& n) {
             return [=] {
                 tag_t out = 4711;
                 return handing_out(&out, [&] { return EPM_create_process_template(("made" + n).c_str(), "", &out); });
             };
         }},
        {"a process template made from a tree",
         [&](const std::string& n) {
             const tag_t source = tree(("source" + n).c_str())->tag();
             return [=] {
                 tag_t out = 4711;
                 return handing_out(&out, [&] {
                     return EPM_create_process_template_from_template(("made" + n).c_str(), "", source, &out);
                 });
             };
         }},
        {"a sub-task template added",
         [&](const std::string& n) {
             const tag_t parent = tree(("parent" + n).c_str())->tag();
             const tag_t child = writeTemplate(("child" + n).c_str())->tag();
             return [=] { return EPM_add_subtask_template(parent, child); };
         }},
        {"a template copied",
         [&](const std::string& n) {
             const tag_t source = tree(("source" + n).c_str())->tag();
             return [=] {
                 tag_t out = 4711;
                 return handing_out(&out, [&] { return EPM_copy_task_template(source, &out); });
             };
         }},
        {"a released template modified",
         [&](const std::string& n) {
             EPMTaskTemplate* released = root("released" + n, READY);
             (void)writeTemplate("step", released->tag());
             return [released = released->tag()] {
                 tag_t out = 4711;
                 const int code = EPM_modify_task_template(released, true, &out);
                 expect_handed_out(code, out);
                 return code;
             };
         }},
        {"a template deleted",
         [&](const std::string& n) {
             // The root is made under construction here, whereas the row above needs a ready one.
             const tag_t doomed = root("doomed" + n, UNDER_CONSTRUCTION)->tag();
             return [=] { return EPM_delete_task_template(doomed); };
         }},
        {"a sub-task template removed",
         [&](const std::string& n) {
             EPMTaskTemplate* parent = tree(("parent" + n).c_str());
             const tag_t child = writeTemplate("cut", parent->tag())->tag();
             return [=] { return EPM_remove_task_template(child); };
         }},
        {"a predecessor added",
         [&](const std::string& n) {
             EPMTaskTemplate* parent = tree(("parent" + n).c_str());
             const tag_t first = writeTemplate("before", parent->tag())->tag();
             const tag_t next = writeTemplate("after", parent->tag())->tag();
             return [=] { return EPM_add_predecessor_task_templates(next, 1, &first, EPM_start_action); };
         }},
        {"a predecessor removed",
         [&](const std::string& n) {
             EPMTaskTemplate* parent = tree(("parent" + n).c_str());
             const tag_t first = writeTemplate("before", parent->tag())->tag();
             const tag_t next = writeTemplate("after", parent->tag())->tag();
             // The link is made while arranging, before any fault is armed, so only its removal is
             // made to fail.
             EXPECT_EQ(EPM_add_predecessor_task_templates(next, 1, &first, EPM_start_action), 0);
             return [=] { return EPM_remove_predecessor_task_templates(next, 1, &first, EPM_start_action); };
         }},
        {"an action handler made",
         [&](const std::string& n) {
             const tag_t t = tree(("handled" + n).c_str())->tag();
             return [=] {
                 const char* arguments[] = {"-x=1"};
                 tag_t out = 4711;
                 return handing_out(&out, [&] {
                     return EPM_create_action_handler(t, EPM_start_action, "test-record", 1, arguments, &out);
                 });
             };
         }},
        {"a rule made",
         [&](const std::string& n) {
             const tag_t t = tree(("ruled" + n).c_str())->tag();
             return [=] { return create_rule(t); };
         }},
    };
    for (const auto& operation : operations) {
        // Each kind of fault gets a fresh arrangement, because the last round for a kind normally
        // succeeds and so uses its templates up. Thirteen operations with five kinds give the
        // suffixes "-1" to "-65".
        for (const char* fault : {"enquiry_execute", "enquiry_create", "read", "name", "save"}) {
            SCOPED_TRACE(std::string(operation.name) + ", " + fault + " failing");
            const std::function<int()> call = operation.arrange("-" + std::to_string(++made));
            if (HasFatalFailure()) return;
            const CommitWatch watch(file_.path());
            // The version and the locks are taken after arranging, so the arrangement's own
            // commits do not count. They stay the baseline for all the rounds below, so a commit
            // in any failed round also shows in the later ones.
            const long long unchanged = watch.version();
            const std::vector<std::string> locks = lockRows();
            // Each round lets skip calls of this kind through and fails the next. If an operation
            // makes three saves, rounds 0, 1 and 2 fail the first, second and third, and round 3
            // never reaches its fault.
            for (int skip = 0;; ++skip) {
                // The bound ends the test if an operation makes ever more calls instead of
                // finishing.
                ASSERT_LT(skip, 500) << "the calls never ran out";
                control::reset_errors();
                g_faulted = 0;
                g_fault = fault;
                // The observer counts only during the call: name and counter are set before it is
                // installed, and it is removed before the checks, whose own reads must be neither
                // counted nor failed.
                platform::faults::set_call_observer(&count_fault);
                control::fail_calls_after(fault, skip, 1, codes::kStoreFailure);
                const int answer = call();
                control::clear_faults();
                platform::faults::set_call_observer(nullptr);
                // The count no greater than skip means the fault was never reached, so every call
                // of this kind has had its turn. An answer of 0 also ends the rounds, because a
                // success changes the store and the baseline no longer applies.
                if (g_faulted <= skip || answer == 0) break;
                SCOPED_TRACE("call " + std::to_string(skip + 1) + " failing");
                // Every call succeeds without the fault: the store's failure is why it
                // failed, never "no base template" or a name refused.
                const std::vector<int> stack = control::error_codes();
                EXPECT_EQ(answer, codes::kStoreFailure) << ::testing::PrintToString(stack);
                // The code must also be the last entry on the error stack, so a caller that reads
                // the stack and one that reads the answer learn the same reason.
                EXPECT_TRUE(!stack.empty() && stack.back() == answer) << ::testing::PrintToString(stack);
                EXPECT_EQ(watch.version(), unchanged) << "something was committed";
                EXPECT_EQ(lockRows(), locks);
            }
        }
    }
}

}  // namespace
