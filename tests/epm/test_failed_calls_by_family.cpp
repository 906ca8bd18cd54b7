// The exported functions over processes, tasks and their decisions that change more than
// one object or run actions are one unit of the store each: failing at their end (the
// commit refused, the last statement failing, an action they run refused) they keep none
// of their work and hand nothing out, and then the same call succeeds.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "epm/include/cr_itk.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "failed_call_fixture.h"
#include "platform/control/recorders.h"
#include "platform/control/store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libzelkcore/aom.h"

namespace {

using epm_test::Call;
using epm_test::expect_handed_out;
using epm_test::Row;

// Each test hands keepNothing a table of rows, a name and a function that arranges the store and
// returns a Call. The arranging part runs ahead of the call proper, so the templates, processes
// and items made there are the starting state and not the work under test. The lambda in a Call
// captures nothing but tags, so it can be run again on the same state. A Call's second part, where
// given, is a switch that makes an action run by the call refuse. The helpers build the tree most
// rows share: a root with one task "work" under the rule "test-hold".
class FailedProcessCallsTest : public epm_test::FailedCallTest {
protected:
    // A process template whose task "work" waits at its completion while the test holds
    // it; its template in `work`.
    EPMTaskTemplate* heldAtWork(const char* name, EPMTaskTemplate** work = nullptr) {
        // The root is written first because its tag is the parent under which "work" is written.
        EPMTaskTemplate* proc = writeTemplate(name);
        EPMTaskTemplate* step = writeTemplate("work", proc->tag(), "EPMDoTaskTemplate");
        // The rule is put on completion and not on the start, so the task does start and then
        // stays, which leaves a running process for the calls to act on.
        addRule(step, EPM_complete_action, "test-hold");
        // Rows that need the step's own template, to refuse its assign action or to show it in the
        // process stage, pass `work`; the others leave it null and nothing is written.
        if (work != nullptr) *work = step;
        return proc;
    }

    // A released process template of that name, as the lookups by name find it, over
    // `heldAtWork`'s tree.
    EPMTaskTemplate* released(const char* name) {
        EPMTaskTemplate* proc = heldAtWork(name);
        // Both attributes are set on the root alone, once the tree under it is complete. The
        // asserts inside leave this lambda and not `released`, so a failed write marks the test as
        // failed and the template is still returned.
        epm_test::change_stored(proc->tag(), [](POMObject& object) {
            const tag_t tag = object.tag();
            ASSERT_EQ(POM_set_attr_int(1, &tag, epm_test::template_attr("stage"), READY), 0);
            ASSERT_EQ(POM_set_attr_int(1, &tag, epm_test::template_attr("template_classification"), PROCESS_TEMPLATES),
                      0);
        });
        return proc;
    }

    // The test's rule refuses while held; the tasks it waits on go on when let go.
    static std::function<void(bool)> held() {
        // The flag has the opposite sense of the argument: held()(true) sets hold_released() to
        // false and the rule refuses, held()(false) sets it to true and the tasks may complete.
        return [](bool on) { epm_test::hold_released() = !on; };
    }
};

TEST_F(FailedProcessCallsTest, ProcessesMadeAndStarted) {
    keepNothing({
#if !WF_RELEASE9
        {"a process made with its owner into a folder",
         [&] {
             // The capture below names the template's tag `proc` too, hiding the pointer inside
             // the lambda, while heldBy in the same Call still takes the pointer.
             EPMTaskTemplate* proc = heldAtWork("assigned");
             const tag_t target = item("ASSIGNED");
             return Call{[proc = proc->tag(), target] {
                             const int type = EPM_target_attachment;
                             // Starting from a value other than 0 lets the check after the call
                             // tell an output that was cleared from one that was not touched.
                             tag_t made = 4711;
                             const int code = EPM_create_assigned_process("assigned", "", proc, "ann", 0, nullptr,
                                                                          POM_null_date(), 1, &target, &type, "", "",
                                                                          &made);
                             expect_handed_out(code, made);
                             return code;
                         },
                         heldBy(proc, EPM_start_action)};
         }},
#endif
        {"a process made by template name",
         [&] {
             (void)released("by name");
             // The first argument names the new process and the third the template. As the
             // template is found by its name, the lambda has no tag to capture.
             return Call{[] {
                 tag_t made = 4711;
                 const int code = EPM__create_job("made by name", "", "by name", &made);
                 expect_handed_out(code, made);
                 return code;
             }};
         }},
        {"a process object initialised from a template",
         [&] {
             (void)released("initialised");
             // The process is stored from another template than the one the call names, so that
             // taking on "initialised" is a real change to it.
             const tag_t job = storeProcess(writeTemplate("placeholder"));
             return Call{[job] {
                 // The process has to be locked for the change. A refused lock ends the run with
                 // its own code, before there is anything to unlock.
                 if (const int code = AOM_lock(job)) return code;
                 const int code = EPM_initialize_job(job, "initialised", "", "initialised");
                 // Unlocked whether the call succeeded or failed; otherwise a failing run would
                 // leave the process locked for the run after it.
                 EXPECT_EQ(AOM_unlock(job), 0);
                 return code;
             }};
         }},
        {"a process made by name started",
         [&] {
             EPMTaskTemplate* proc = released("initiated");
             tag_t job = 0;
             // Making the process belongs to the arranging, so that the call under test is its
             // start alone, and the refusal sits on the start action of the root.
             EXPECT_EQ(EPM__create_job("initiated", "", "initiated", &job), 0);
             return Call{[job] { return EPM__initiate(job); }, heldBy(proc, EPM_start_action)};
         }},
    });
}

TEST_F(FailedProcessCallsTest, ActionsTriggeredOnTasks) {
    // Needed by the first row, which hands this password to the secure trigger.
    ASSERT_NO_FATAL_FAILURE(platform::control::set_password("ann", "secret"));
    keepNothing({
        {"a task completed with the password, which completes its process",
         [&] {
             // `waiting` gives the tasks of the started process by name. "work" is the root's one
             // task, so its completion takes the process to its end within the same call.
             const tag_t task = waiting(heldAtWork("secured")).at("work");
             return Call{[task] { return EPM_trigger_secure_action(task, EPM_complete_action, "", "secret"); },
                         held()};
         }},
        {"two sub-tasks completed, which completes their process",
         [&] {
             EPMTaskTemplate* proc = writeTemplate("subtasks");
             // Both tasks get the rule, and one switch serves them, because held() sets a single
             // flag that the rule reads.
             for (const char* name : {"a", "b"})
                 addRule(writeTemplate(name, proc->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "test-hold");
             // The root task bears its template's name, "subtasks". The call is given the root and
             // acts on the two tasks below it.
             const tag_t root = waiting(proc).at("subtasks");
             return Call{[root] { return EPM_trigger_action_on_sub_tasks(root, EPM_complete_action); }, held()};
         }},
        {"a responsible party assigned",
         [&] {
             EPMTaskTemplate* work = nullptr;
             const tag_t task = waiting(heldAtWork("assigning", &work)).at("work");
             // The refusal is put on the assign action of "work", the action this call runs, and
             // not on its completion.
             auto hold = heldBy(work, EPM_assign_action);
             return Call{[task, bob = users.at("bob")] { return EPM_assign_responsible_party(task, bob); }, hold};
         }},
        {"a task hold removed",
         [&] {
             EPMTaskTemplate* proc = writeTemplate("on hold");
             // Here the rule is "EPM-hold" and not "test-hold", as that is the hold the call takes
             // away.
             addRule(writeTemplate("work", proc->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "EPM-hold");
             const tag_t task = waiting(proc).at("work");
             return Call{[task] { return EPM_remove_task_hold(task); }};
         }},
        {"a condition task's result",
         [&] {
             const tag_t task = waiting(heldAtWork("conditioned")).at("work");
             return Call{[task] { return EPM_set_condition_task_result(task, 5); }};
         }},
        {"a task's late flag with its notice",
         [&] {
             const tag_t task = waiting(heldAtWork("late")).at("work");
             tag_t bob = users.at("bob");
             // The recipient is set beforehand: the count of mails below expects one notice to go
             // out when the call succeeds.
             EXPECT_EQ(EPM_set_late_task_recipients(task, 1, &bob), 0);
             return Call{[task] {
                 // The notice goes out with the commit, or not at all.
                 const std::size_t sent = platform::control::sent_mail().size();
                 const int code = EPM_set_task_late(task, true);
                 // Counted anew on each run, since the lambda runs for failures and for the
                 // success: with 3 mails sent before, a failing run must leave 3 and the
                 // succeeding one 4.
                 EXPECT_EQ(platform::control::sent_mail().size(), sent + (code == 0 ? 1 : 0));
                 return code;
             }};
         }},
        {"a process's tasks taken off its targets' stage lists",
         [&] {
             EPMTaskTemplate* work = nullptr;
             EPMTaskTemplate* proc = heldAtWork("staged", &work);
             // The template is marked before `waiting` starts a process from it.
             showInProcessStage(work);
             // With two targets the call has more than one object to change, so work kept on the
             // first of them would show.
             const tag_t task = waiting(proc, {{item("STAGED-1"), EPM_target_attachment},
                                               {item("STAGED-2"), EPM_target_attachment}})
                                    .at("work");
             return Call{[task] { return EPM_clear_process_stage(task); }};
         }},
    });
}

TEST_F(FailedProcessCallsTest, ObjectsAttachedToAProcess) {
    keepNothing({
        {"two targets added to a process",
         [&] {
             EPMTaskTemplate* proc = heldAtWork("targeted");
             const tag_t job = waiting(proc).at("process");
             // The array is captured by value, elements and all, so the lambda still has its tags
             // after the arranging function has returned.
             const tag_t objects[] = {item("TARGET-1"), item("TARGET-2")};
             auto hold = heldBy(proc, EPM_perform_action);
             return Call{[job, objects] { return EPM__add_target_objects(job, 2, objects); }, hold};
         }},
        {"two targets removed from a process",
         [&] {
             EPMTaskTemplate* proc = heldAtWork("untargeted");
             const tag_t objects[] = {item("GONE-1"), item("GONE-2")};
             // The targets are attached when the process is made; the removal then has two
             // attachments to take away, and to leave in place when it fails.
             const tag_t job =
                 waiting(proc, {{objects[0], EPM_target_attachment}, {objects[1], EPM_target_attachment}})
                     .at("process");
             auto hold = heldBy(proc, EPM_perform_action);
             return Call{[job, objects] { return EPM__remove_target_objects(job, 2, objects); }, hold};
         }},
        {"two targets added through the release procedure",
         [&] {
             EPMTaskTemplate* proc = heldAtWork("procedure targets");
             const tag_t job = waiting(proc).at("process");
             const tag_t objects[] = {item("CR-1"), item("CR-2")};
             auto hold = heldBy(proc, EPM_perform_action);
             return Call{[job, objects] { return CR_add_target_objects(job, 2, objects); }, hold};
         }},
#if !WF_RELEASE9
        {"two sub-processes linked",
         [&] {
             EPMTaskTemplate* proc = heldAtWork("parent");
             const tag_t parent = waiting(proc).at("process");
             // The parent and both sub-processes are three separate processes of the same
             // template, told apart by their tags alone.
             const tag_t subs[] = {waiting(proc).at("process"), waiting(proc).at("process")};
             return Call{[parent, subs] { return EPM_attach_sub_processes(parent, 2, subs); }};
         }},
        {"two sub-processes unlinked",
         [&] {
             EPMTaskTemplate* proc = heldAtWork("unlinking");
             const tag_t parent = waiting(proc).at("process");
             const tag_t subs[] = {waiting(proc).at("process"), waiting(proc).at("process")};
             // The links are made here, ahead of the call, so that a failed unlinking has to leave
             // both in place.
             EXPECT_EQ(EPM_attach_sub_processes(parent, 2, subs), 0);
             return Call{[parent, subs] {
                 // The captured array is const while the function takes a writable one, so every
                 // run passes a copy of its own.
                 tag_t gone[] = {subs[0], subs[1]};
                 return EPM_remove_sub_processes(parent, 2, gone);
             }};
         }},
#endif
    });
}

TEST_F(FailedProcessCallsTest, DecisionsAndLevelsMovedOn) {
    // A started review level whose team, bob, is chosen at once.
    const auto decided = [&](const char* name) {
        EPMTaskTemplate* proc = writeTemplate(name);
        const epm_test::ReviewTemplates level = reviewLevel(proc);
        // "$AUTO_COMPLETE" is what sets this apart from `open` below: the team step ends by itself
        // and the level goes on to its review, where a decision can be given.
        addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob", "$AUTO_COMPLETE"});
        const tag_t job = createProcess(proc, name);
        // An EXPECT, because an ASSERT returns without a value and cannot stand in a lambda that
        // returns a pair.
        EXPECT_NE(job, tag_t{0});
        return std::make_pair(job, level);
    };
    // A started review level whose team (bob) is still open.
    const auto open = [&](const char* name) {
        EPMTaskTemplate* proc = writeTemplate(name);
        const epm_test::ReviewTemplates level = reviewLevel(proc);
        addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob"});
        const tag_t job = createProcess(proc, name);
        EXPECT_NE(job, tag_t{0});
        return std::make_pair(job, level);
    };
    keepNothing({
        {"a decision on the process's current level",
         [&] {
             // The decision 'N' sets off the reject action, so the refusal is put on that action
             // of the review's template.
             const auto [job, level] = decided("decided");
             return Call{[job, bob = members.at("bob")] { return EPM__set_decision(job, bob, 'N', ""); },
                         heldBy(level.review, EPM_reject_action)};
         }},
        {"a decision through the release procedure",
         [&] {
             const auto [job, level] = decided("procedure decided");
             return Call{[job, bob = members.at("bob")] { return CR_set_decision(job, bob, 'N', ""); },
                         heldBy(level.review, EPM_reject_action)};
         }},
        {"the process's current level promoted",
         [&] {
             // The pair comes from the shared helper and its bindings cannot be left out one by
             // one; this row uses the process and not the templates.
             const auto [job, level] = open("promoted");
             (void)level;
             return Call{[job] { return EPM__promote_target_objects(job, "on"); }};
         }},
        {"the process's current level demoted",
         [&] {
             const auto [job, level] = open("demoted");
             (void)level;
             return Call{[job] { return EPM__demote_target_objects(job, "back"); }};
         }},
        {"a level promoted from its team step",
         [&] {
             const auto [job, level] = open("step promoted");
             (void)level;
             // The function takes a task and not a process, so the running team step is looked up
             // by name. It is there to be promoted because `open` leaves the team unfinished.
             const tag_t team = tasksOf(job).at("select-signoff-team");
             return Call{[team] { return EPM_promote_task(team, "on"); }};
         }},
        {"a level demoted from its team step",
         [&] {
             const auto [job, level] = open("step demoted");
             (void)level;
             const tag_t team = tasksOf(job).at("select-signoff-team");
             return Call{[team] { return EPM_demote_task(team, "back"); }};
         }},
    });
}

}  // namespace
