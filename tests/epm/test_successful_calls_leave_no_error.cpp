// A call that succeeds leaves no error behind: with the stack cleared before it, a call of
// any family that answers 0 (or lets the rule go) has stored no entry of error severity,
// also where it asks on its way for something whose "none" is an answer (the template of
// an action that a copy saves before its template lists it, or that a deletion asks for
// after the template let go of it). Notes and warnings a call gives on success stay.

#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "epm/include/cr_itk.h"
#include "epm/include/epm_audit_exits.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_mail.h"
#include "epm/include/epm_out_of_office_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/rlm.h"
#include "failed_call_fixture.h"
#include "handler_message.h"
#include "legacy_store_fixture.h"
#include "platform/codes.h"
#include "platform/control/faults.h"
#include "platform/control/errors.h"
#include "platform/control/recorders.h"
#include "platform/control/store.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libnotifyevents/zelkeventmgr.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "release_status_fixture.h"

namespace {

namespace control = platform::control;

// The rows of the test share one fixture object, and so one store and at most one legacy site.
// What one row makes is still there for the rows after it, which is why templates and items carry
// a different name in each row.
class SuccessfulCallsTest : public epm_test::FailedCallTest {
protected:
    void TearDown() override {
        // The site pointer doubles as the sign that there is something to undo. The definition
        // file is unlocked while its site still stands, and the site goes before the base fixture
        // takes down the rest; the answer of the unlock is dropped, since a row may have loaded
        // the file without locking it.
        if (legacy_ != nullptr) {
            (void)EPM_unlock_process_def_file();
            legacy_.reset();
        }
        FailedCallTest::TearDown();
    }

    // The site of the shipped legacy definitions, with ann a system administrator, made at
    // first need.
    void legacySite() {
        // Several rows ask for the site, so a second call must find the first one's and leave it
        // as it is.
        if (legacy_ != nullptr) return;
        ASSERT_NO_FATAL_FAILURE(epm_test::open_site_for_admin(legacy_));
    }
    // Its definitions loaded as the current file and locked by ann.
    void legacyFile() {
        // An assertion that fails inside legacySite() returns from that function alone. The
        // wrapper passes the failure on, so that nothing is loaded without a site.
        ASSERT_NO_FATAL_FAILURE(legacySite());
        // Set after both the load and the lock have answered 0, the flag lets the rows on legacy
        // definitions share one lock. A row that loads the file by itself leaves it false, and the
        // next legacyFile() then loads again and takes the lock.
        if (locked_) return;
        ASSERT_EQ(EPM_load_process_def_file(), 0);
        ASSERT_EQ(EPM_lock_proc_def_file(), 0);
        locked_ = true;
    }

    // A started process with a review level whose profile wants one designer.
    struct Level {
        tag_t job = 0;
        tag_t profile = 0;
        // The entries are found by template name, such as "select-signoff-team"; the process
        // itself is found under "process".
        std::map<std::string, tag_t> tasks;
    };
    Level startLevel(const char* name) {
        Level level;
        EPMTaskTemplate* proc = writeTemplate(name);
        // The profile goes onto the selection template before the process is created, because the
        // process is made from the templates as they stand at that moment.
        level.profile = wantDesigners(reviewLevel(proc).select, 1);
        level.job = createProcess(proc, name);
        // A function that returns a value cannot use ASSERT, so a failed creation is recorded here
        // and the helper goes on.
        EXPECT_NE(level.job, tag_t{0});
        level.tasks = tasksOf(level.job);
        return level;
    }

    // A process whose task "work" waits at its completion while the test holds it.
    std::map<std::string, tag_t> heldProcess(const char* name,
                                             const std::vector<std::pair<tag_t, int>>& attached = {}) {
        EPMTaskTemplate* proc = writeTemplate(name);
        // The rule sits on the complete action of "work", so the process starts and then stops
        // there. The root task bears the name given to the template:
        // heldProcess("attached").at("attached") is the root, and "process" is the job.
        addRule(writeTemplate("work", proc->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "test-hold");
        return waiting(proc, attached);
    }

    std::unique_ptr<epm_test::LegacySite> legacy_;
    bool locked_ = false;
};

// The audit service's call of an exit: the message, two unused arguments, the outputs.
int call_exit(int (*exit)(const AUDIT_message_s*, void*, void*, va_list), const AUDIT_message_s* message, ...) {
    // The exits read their outputs from a va_list, so the variadic arguments are gathered here.
    // va_start has to name the last fixed parameter, and va_end must run before the function
    // returns.
    va_list list;
    va_start(list, message);
    const int result = exit(message, nullptr, nullptr, list);
    va_end(list);
    return result;
}

// An audit exit run for an event on the object, what it handed out freed.
int log_event(int (*exit)(const AUDIT_message_s*, void*, void*, va_list), tag_t object, const char* event) {
    // The braces zero the members that are not set below.
    AUDIT_message_s message{};
    message.object = object;
    // An unknown event ends the call before the exit has run, so at this point there is nothing to
    // free.
    if (const int code = ZELKEVENTTYPE_find_eventtype(event, &message.event_type)) return code;
    int count = 0;
    char** names = nullptr;
    char** values = nullptr;
    // Nothing checks the types of variadic arguments: the order count, names, values and their
    // being addresses must match what the exit reads.
    const int result = call_exit(exit, &message, &count, &names, &values);
    // The strings are freed one by one before the two arrays that hold them. With a count still 0
    // the loop does nothing.
    for (int i = 0; i < count; ++i) {
        SM_free(names[i]);
        SM_free(values[i]);
    }
    SM_free(names);
    SM_free(values);
    return result;
}

// A call that hands out a tag: its answer, the tag checked.
int made(const std::function<int(tag_t*)>& call) {
    // Starting at 0 makes an output that the call never wrote count as no tag.
    tag_t out = 0;
    const int code = call(&out);
    // The check works both ways: a 0 answer with no tag fails, and so does an error code that
    // still hands out a tag. The code is returned as well, so the row's own assertion sees it.
    EXPECT_EQ(code == 0, out != 0);
    return code;
}

TEST_F(SuccessfulCallsTest, ACallThatSucceedsLeavesNoErrorOfItsOwn) {
    // Each row works in two steps. The outer function builds the objects and may leave entries on
    // the stack; the function it returns is the call under test, run after the stack is cleared.
    // Set-up that stores errors therefore belongs in the outer one.
    const struct {
        const char* name;
        // Builds what the call works on, and gives the call.
        std::function<std::function<int()>()> arrange;
    } rows[] = {
        // ---- templates ----
        {"a template copied",
         [&] {
             // The tag is captured by value, because the returned function runs after this local
             // is gone.
             const tag_t source = tree("copied")->tag();
             return [source] { return made([&](tag_t* out) { return EPM_copy_task_template(source, out); }); };
         }},
        {"a process template made from a template",
         [&] {
             const tag_t source = tree("source")->tag();
             return [source] {
                 return made([&](tag_t* out) {
                     return EPM_create_process_template_from_template("made from source", "", source, out);
                 });
             };
         }},
        {"a template deleted as another process finds it",
         [&] {
             const tag_t doomed = tree("doomed")->tag();
             // Nothing of the tree in memory: its actions ask the store for their template.
             EXPECT_EQ(control::reopen_store(), 0);
             // The login follows the reopening of the store, so the deletion runs in a session of
             // ann's.
             EXPECT_EQ(control::log_in_as("ann"), 0);
             return [doomed] { return EPM_delete_task_template(doomed); };
         }},
        // ---- handlers, rules and profiles ----
        {"an action handler made",
         [&] {
             // The initializer of a capture runs when the lambda is created, so the template is
             // written during set-up and not within the call being checked.
             return [t = writeTemplate("handled")->tag()] {
                 const char* arguments[] = {"-x=1"};
                 return made([&](tag_t* out) {
                     return EPM_create_action_handler(t, EPM_complete_action, "test-record", 1, arguments, out);
                 });
             };
         }},
        {"a rule made",
         [&] {
             return [t = writeTemplate("ruled")->tag()] {
                 // The rule is the tag that made() checks; the handler's tag is a second output,
                 // which is taken and not looked at.
                 tag_t handler = 0;
                 return made([&](tag_t* rule) {
                     return EPM_create_rule(t, EPM_complete_action, "test-record", 0, nullptr, &handler, rule);
                 });
             };
         }},
        {"signoff profiles made",
         [&] {
             // The fixture pointer is captured for designer and eng, whose addresses are passed
             // below. The fixture outlives the rows, so they stay valid.
             return [select = reviewLevel(writeTemplate("profiled")).select->tag(), this] {
                 const EPM_logical_t allow[] = {false};
                 const int reviewers[] = {1};
                 tag_t* profiles = nullptr;
                 const int code =
                     EPM_create_signoff_profiles(select, 1, 1, &designer, &eng, allow, reviewers, &profiles);
                 SM_free(profiles);
                 return code;
             };
         }},
        // ---- processes and tasks ----
        {"a process made",
         [&] {
             EPMTaskTemplate* proc = writeTemplate("made");
             addRule(writeTemplate("work", proc->tag(), "EPMDoTaskTemplate"), EPM_complete_action, "test-wait");
             // In the capture, the proc on the right is the template pointer and the new one is
             // its tag.
             return [proc = proc->tag(), target = item("MADE")] {
                 const int type = EPM_target_attachment;
                 return made([&](tag_t* out) { return EPM_create_process("made", "", proc, 1, &target, &type, out); });
             };
         }},
        {"a task completed, which completes its process",
         [&] {
             const tag_t task = heldProcess("completed").at("work");
             return [task] { return EPM_trigger_action(task, EPM_complete_action, ""); };
         }},
        {"two objects attached to a running task",
         [&] {
             const tag_t root = heldProcess("attached").at("attached");
             return [root, objects = std::vector<tag_t>{item("ADDED-1"), item("ADDED-2")}] {
                 // One type for each object, matched by position; the count of 2 covers both
                 // arrays.
                 const int types[] = {EPM_reference_attachment, EPM_reference_attachment};
                 return EPM_add_attachments(root, 2, objects.data(), types);
             };
         }},
        // ---- release procedures ----
        {"a release status added to a process",
         [&] {
             const tag_t job = heldProcess("statused").at("process");
             return [job, status = epm_test::saved_status("Approved")->tag()] {
                 return CR_add_release_status(job, status);
             };
         }},
        {"a reviewer added to a level's team",
         [&] {
             return [job = startLevel("reviewed").job, bob = members.at("bob")] {
                 return CR_add_reviewers(job, "review", 1, &bob);
             };
         }},
        // ---- signoffs ----
        {"a signoff's assignee asked",
         [&] {
             const Level level = startLevel("assigned");
             tag_t signoff = 0;
             EXPECT_EQ(EPM_create_profile_signoff(level.tasks.at("select-signoff-team"), members.at("bob"),
                                                  level.profile, &signoff),
                       0);
             return [signoff] {
                 tag_t member = 0;
                 return SIGNOFF_ask_member(signoff, &member);
             };
         }},
        // ---- release level access ----
        {"the release procedure of a type",
         [&] {
             return [] {
                 char procedure[33] = "";
                 return RLM_ask_release_procedure("Item", procedure);
             };
         }},
        // ---- rule handlers ----
        {"the responsible party's rule",
         [&] {
             const tag_t task = heldProcess("ruled over").at("work");
             EXPECT_EQ(EPM_assign_responsible_party(task, ann_), 0);
             return [task] {
                 // The argument object must live until the rule has returned, since the message
                 // carries the pointer it gives.
                 epm_test::Arguments none({});
                 const EPM_decision_e decision =
                     EBR_check_assignment(EPM_rule_message_s{task, EPM_complete_action, none.get(), 0});
                 // A rule answers with a decision, not a code. EPM_go becomes 0 and any other
                 // decision 1, so the loop can judge this row like the others.
                 return decision == EPM_go ? 0 : 1;
             };
         }},
        // ---- inboxes and people ----
        {"the login's inbox made as her pools are asked for",
         [&] {
             return [ann = ann_] {
                 int n = 0;
                 tag_t* pools = nullptr;
                 const int code = EPM_ask_subscribed_resource_pools(ann, &n, &pools);
                 SM_free(pools);
                 return code;
             };
         }},
        {"a user's inbox subscribed to a pool",
         [&] {
             return [ann = ann_, pool = pool(eng, designer)] {
                 // The captured pool is const inside a lambda that is not mutable, so a local copy
                 // gives an address that can be written through.
                 tag_t given = pool;
                 return EPM_add_subscribed_resource_pools(ann, 1, &given);
             };
         }},
        {"a change logged for the audit",
         [&] { return [object = item("LOGGED")] { return log_event(USER_get_ecm_log, object, "__Delete"); }; }},
        // ---- mail lists ----
        {"a distribution list made and given a member",
         [&] {
             defineDistributionList();
             return [bob = users.at("bob")] {
                 tag_t list = 0;
                 // The three calls run on one cleared stack, so an error entry left by any of them
                 // fails the row. The first code other than 0 ends the row and is reported.
                 if (const int code = MAIL_create_distribution_list("mailed", "", &list)) return code;
                 if (const int code = MAIL_add_dist_list_member(list, bob)) return code;
                 return AOM_save(list);
             };
         }},
        {"an alias list made",
         [&] {
             return [] {
                 char* texts[] = {const_cast<char*>("cat")};
                 return made([&](tag_t* list) { return MAIL_create_alias_list("aliased", 1, texts, list); });
             };
         }},
        // ---- check-out audit ----
        {"a check-out logged for the audit",
         [&] {
             const tag_t part = item("CHECKED");
             control::set_checked_out(part, {users.at("bob"), 0, "ECO-7", "rework"});
             return [part] { return log_event(CICO_audithandler, part, "__Check_Out"); };
         }},
        // ---- legacy definitions ----
        {"the definition file loaded after its first use failed at the commit",
         [&] {
             legacySite();
             // The fault is armed after the site is built, so the failing commit is the one of the
             // load, and cleared before the second load. This row must come before those that call
             // legacyFile(), or the failed load would no longer be the first.
             control::fail_next_calls("commit", 1, platform::codes::kStoreFailure);
             EXPECT_NE(EPM_load_process_def_file(), 0);
             control::clear_faults();
             return [] { return EPM_load_process_def_file(); };
         }},
        {"a legacy release procedure made",
         [&] {
             legacyFile();
             return [] {
                 return made(
                     [](tag_t* out) { return CR_create_process_def("Procedure", "", "Released", "", out); });
             };
         }},
        {"a legacy rule made on a task definition",
         [&] {
             legacyFile();
             tag_t task = 0;
             EXPECT_EQ(EPM_find_process_def("Task", &task), 0);
             return [task] {
                 tag_t handler = 0;
                 return made([&](tag_t* rule) {
                     return OLD_EPM_create_rule(task, EPM_start_action, "EPM-check-target-attachments", 0, nullptr,
                                                &handler, rule);
                 });
             };
         }},
        {"a legacy task definition renamed",
         [&] {
             legacyFile();
             tag_t task = 0;
             // The rename changes the shared site, so a row added after this one cannot count on
             // finding "Review Task".
             EXPECT_EQ(EPM_find_process_def("Review Task", &task), 0);
             return [task] { return EPM_set_task_def_name(task, "Renamed Task"); };
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::function<int()> call = row.arrange();
        // A fatal failure in a set-up helper returns from the helper only, and the row would still
        // hand back a call. This check ends the test before that call runs on a half-built site.
        if (HasFatalFailure()) return;
        control::reset_errors();
        // A failing call ends the whole test, so the rows after it do not run; the printed stack
        // shows why it failed.
        ASSERT_EQ(call(), 0) << stack();
        // Each entry is checked by its severity, not by the size of the stack, so notes and
        // warnings pass and an error is reported with its code.
        for (const control::StoredError& entry : control::error_stack())
            EXPECT_LT(entry.severity, ERROR_SEVERITY_ERROR) << "left on the stack: " << entry.code;
    }
}

}  // namespace
