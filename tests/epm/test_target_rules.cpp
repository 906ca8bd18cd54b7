// The rules on a process's targets: release-status and dataset-reference lookups, the
// guards on adding and removing targets once work has begun, check-outs, the hold, the
// call printer, target validation by type, folder and revision, and the release-state
// tests the later rules share. Each rule is reached by its registered name.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "epm/code/ebr_canned_br_handlers_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epmtask.h"
#include "error_stack_reads.h"
#include "handler_message.h"
#include "platform/control/faults.h"
#include "platform/control/recorders.h"
#include "platform/control/types.h"
#include "platform/libdatasets/ae.h"
#include "platform/libdatasets/ae_internal.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"
#include "platform/libzelkcore/workspace_object.h"
#include "release_status_fixture.h"
#include "review_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;
using Tags = std::vector<tag_t>;

// The code given to injected failures. Finding it on the stack shows that the failure itself was
// passed on, and not replaced by a code of the rule.
constexpr int kInjected = 990141;

// The earlier release lets fewer codes in place of an object through its object checks.
#if WF_RELEASE9
constexpr bool kEarlierRelease = true;
#else
constexpr bool kEarlierRelease = false;
#endif

// Rules are mostly called directly with a message built by hand, on a task of a process that
// start() has made. One test goes through the state machine instead, to show what it really puts
// into the message.
class TargetRulesTest : public ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        // A fatal failure in the base set-up returns from that function only, so it is asked for
        // here before more is built on it.
        if (HasFatalFailure()) return;
        set_up_release_status_classes();
        if (HasFatalFailure()) return;
        // Document and Drawing are types below Item, so a test by class can admit both while a
        // test by type name tells them apart. The answers are ignored, and what the calls may have
        // stored is cleared below.
        for (const char* type : {"Document", "Drawing"}) (void)control::create_type(type, "Item", nullptr);
        for (const char* type : {"Mail Folder", "Newstuff Folder"}) (void)control::create_type(type, "Folder", nullptr);
        control::reset_errors();
    }

    // An item of a business type, saved.
    static tag_t typed_item(const char* id, const char* type) {
        // The class of the object stays Item and the business type is a mere attribute of it. The
        // rules under test look at both, so the two must be able to differ.
        return stored_instance("Item", {{"object_name", id}, {"item_id", id}, {"object_type", type}});
    }
    static tag_t folder(const char* name, const char* type = "Folder") {
        return stored_instance("Folder", {{"object_name", name}, {"object_type", type}});
    }

    // Gives the object saved statuses of these names, released on the days given.
    static void release(tag_t object, const std::vector<std::pair<const char*, const char*>>& statuses) {
        change_stored(object, [&](POMObject& loaded) {
            // The cast is to a reference, so an object that is no workspace object throws here
            // instead of giving null.
            auto& wso = dynamic_cast<WorkspaceObject&>(loaded);
            for (const auto& [name, when] : statuses) {
                ReleaseStatus* status = new_status(name);
                ASSERT_NE(status, nullptr);
                ASSERT_TRUE(status->dateReleased(Date(day(when))).ok());
                // Each status is saved and unlocked before its tag is put on the object. An
                // assertion that fails in this lambda leaves the lambda, not the test that called
                // release().
                ASSERT_TRUE(status->save().ok());
                ASSERT_TRUE(status->unlock().ok());
                ASSERT_TRUE(wso.addStatus(status->tag(), true).ok());
            }
        });
    }

    // proc (its root task waits in "work") with the attachments given; the tasks by name.
    void start(const std::vector<std::pair<tag_t, int>>& attachments) {
        // Some tests call this once for each case, so the templates are written again under the
        // same names and tasks is replaced. Tags taken from tasks before a second start() belong
        // to the earlier process.
        EPMTaskTemplate* proc = writeTemplate("proc");
        // Without this rule "work" could complete as soon as it starts, and the tests would find
        // no open task to ask about.
        addRule(writeTemplate("work", proc->tag()), EPM_complete_action, "test-wait");
        const tag_t process = createProcess(proc, "process", attachments);
        ASSERT_NE(process, tag_t{0});
        tasks = tasksOf(process);
        control::reset_errors();
    }

    static EPM_rule_message_s message(tag_t task, int action, tag_t tag, ZELK_argument_list_s* arguments = nullptr) {
        EPM_rule_message_s m = rule_message(task, action, arguments);
        // What the tag means depends on the action: for an added target it is the object or a
        // small number such as an attachment type, for a removal the attachment type, and for the
        // completion rules here it is mostly 0.
        m.tag = tag;
        return m;
    }

    // Filled by start(), or by a test that makes its own process; the process itself is listed
    // too, under "process".
    std::map<std::string, tag_t> tasks;
};

// ---- status and dataset-reference lookups ----

TEST_F(TargetRulesTest, StatusListsMatchWithCaseAndWords) {
    const tag_t plain = item("PLAIN");
    const tag_t released = item("RELEASED");
    release(released, {{"Released", "2026/01/01"}});
    // One fitting name in a list is enough, so "Approved,Released" matches an object that has just
    // Released. Names are compared with case: "released" does not match. "*" does not match an
    // object without a status, and an empty list matches neither object.
    const struct {
        tag_t object;
        const char* list;
        int match;
    } cases[] = {
        {plain, "none", 1},         {plain, "NULL", 1},         {plain, "*", 0},
        {plain, "Released", 0},     {released, "Released", 1},  {released, "released", 0},
        {released, "ANY", 1},       {released, "Approved,Released", 1}, {released, "none", 0},
        {released, "", 0},          {plain, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.object << " [" << c.list << "]");
        // 7 is neither of the two answers, so a lookup that leaves the output unwritten fails the
        // comparison.
        int match = 7;
        EXPECT_EQ(EPM__obj_find_status(c.object, c.list, &match), 0);
        EXPECT_EQ(match, c.match);
    }
}

#if !WF_RELEASE9
TEST_F(TargetRulesTest, DatasetReferencesByTypeAndTheLongName) {
    // The dataset's type defines two references and one of them is filled below. That separates a
    // name that is defined but unused, which answers 0 with nothing found, from a name that is not
    // defined, which is an error.
    const tag_t type = platform::datasets::define_type("UGMASTER", {{"UGPART", "BINARY"}, {"Text", "TEXT"}}, "", {});
    ASSERT_NE(type, tag_t{0});
    tag_t dataset = 0;
    ASSERT_EQ(AE_create_dataset_with_id(type, "model", "", nullptr, nullptr, &dataset), 0);
    const tag_t part = item("PART-FILE");
    ASSERT_EQ(AE_add_dataset_named_ref(dataset, "UGPART", 0, part), 0);
    ASSERT_EQ(AOM_save(dataset), 0);
    // Kept in a variable of its own because the table holds the pointer from c_str(), which is
    // valid as long as this string lives.
    const std::string longName(40, 'U');
    const struct {
        const char* label;
        const char* type;
        int code;
        Tags found;
    } cases[] = {
        {"null: all", nullptr, 0, {part}},
        {"star: all", "*", 0, {part}},
        {"a defined type", "UGPART", 0, {part}},
        {"a defined type without references", "Text", 0, {}},
        {"a type the dataset's type lacks", "JT", EPM_reference_type_not_defined, {}},
        {"a name longer than any reference name", longName.c_str(), EPM_reference_type_not_defined, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::reset_errors();
        int n = -1;
        tag_t* found = nullptr;
        EXPECT_EQ(EPM__get_dataset_refs(dataset, c.type, &n, &found), c.code);
        // The count starts at -1, and a failing call may leave it so. It is then read as 0, which
        // gives an empty list and not a range that ends before it starts.
        EXPECT_EQ(Tags(found, found + (n > 0 ? n : 0)), c.found);
        SM_free(found);
        if (c.code != 0) {
            EXPECT_EQ(last_error().code, c.code);
            // The string is built from c.type, which must not be null here; the row with the null
            // type expects code 0 and never comes this far.
            EXPECT_EQ(last_error().texts, std::vector<std::string>{c.type});
        }
    }
}
#endif

// ---- target changes ----

TEST_F(TargetRulesTest, TargetChangesOnceWorkHasBegun) {
    const tag_t document = typed_item("DOC", "Document");
    const tag_t released = typed_item("REL", "Document");
    release(released, {{"Released", "2026/01/01"}});
    start({{item("T"), EPM_target_attachment}});
    const tag_t work = tasks.at("work");
    // A plain int, so that the state can stand in the table's int column beside EPM_pending.
    const int started = EPM_started;
    const struct {
        const char* label;
        const char* rule;
        int state;
        // 101 is the adding of an attachment and 102 the removing of one. A rule sent the other
        // action has nothing to guard and lets it go.
        int action;
        // An object's tag for most additions. The small numbers stand for no object: 1 is the type
        // of a target and 3 that of a reference, so a removal with 1 is refused on a started task
        // and one with 3 goes.
        tag_t tag;
        // The two status lists work in opposite ways. -status=Released refuses the released object
        // and lets the one without a status in; -status_allow=Released lets the released one in
        // and refuses the other.
        std::vector<const char*> arguments;
        int decision;
        // The codes in the order in which they were stored. An empty list is checked as well:
        // refusing a target as such stores no error, while a wrong argument to
        // disallow-adding-targets refuses and stores one.
        std::vector<int> stored;
    } cases[] = {
        {"adding to a pending task", "disallow-adding-targets", EPM_pending, 101, document, {}, EPM_go, {}},
        {"removing from a pending task", "disallow-removing-targets", EPM_pending, 102, 1, {}, EPM_go, {}},
        {"a released object to a pending task", "EPM-check-target-object", EPM_pending, 101, released,
         {"-status=Released"}, EPM_nogo, {}},
        {"an excluded type", "disallow-adding-targets", started, 101, document, {"-exclude_type=Document,Drawing"},
         EPM_go, {}},
        {"another type", "disallow-adding-targets", started, 101, document, {"-exclude_type=Drawing"}, EPM_nogo, {}},
        {"no exclusion list", "disallow-adding-targets", started, 101, document, {}, EPM_nogo, {}},
        {"two arguments", "disallow-adding-targets", started, 101, document, {"-exclude_type=Document", "-x"},
         EPM_nogo, {EPM_too_many_rule_arguments}},
        {"another name", "disallow-adding-targets", started, 101, document, {"-include_type=Document"}, EPM_nogo,
         {EPM_rule_argument_unknown}},
        {"a batch code", "disallow-adding-targets", started, 101, 1000, {}, kEarlierRelease ? EPM_nogo : EPM_go, {}},
        {"a comment code", "disallow-adding-targets", started, 101, 6, {}, kEarlierRelease ? EPM_nogo : EPM_go, {}},
        {"a reference code", "disallow-adding-targets", started, 101, 3, {}, EPM_go, {}},
        {"another action", "disallow-adding-targets", started, 102, document, {}, EPM_go, {}},
        {"removing a target", "disallow-removing-targets", started, 102, 1, {}, EPM_nogo, {}},
        {"removing a reference", "disallow-removing-targets", started, 102, 3, {}, EPM_go, {}},
        {"status: released", "EPM-check-target-object", started, 101, released, {"-status=Released"}, EPM_nogo, {}},
        {"status: without status", "EPM-check-target-object", started, 101, document, {"-status=Released"}, EPM_go,
         {}},
        {"allowed: released", "EPM-check-target-object", started, 101, released, {"-status_allow=Released"}, EPM_go,
         {}},
        {"allowed: without status", "EPM-check-target-object", started, 101, document, {"-status_allow=Released"},
         EPM_nogo, {}},
        {"status: a batch code", "EPM-check-target-object", started, 101, 1000, {"-status=Released"}, EPM_go, {}},
        // The earlier release takes 6 for a tag, which names no object and so passes too.
        {"status: a comment code", "EPM-check-target-object", started, 101, 6, {"-status_allow=Released"}, EPM_go,
         {}},
        {"status: another name", "EPM-check-target-object", started, 101, document, {"-state=Released"}, EPM_nogo,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rule << ": " << c.label);
        // The rows share one task, so each sets its own state first. The state matters to the two
        // disallow rules, which let a pending task change; EPM-check-target-object refuses the
        // released object even then.
        setState(work, c.state);
        control::reset_errors();
        Arguments arguments(c.arguments);
        const HandlerRun run = run_rule_handler(c.rule, message(work, c.action, c.tag, arguments.get()));
        EXPECT_EQ(run.result, c.decision);
        // The severities are left out, so the table needs to name just the codes.
        std::vector<int> codes;
        for (const auto& [code, severity] : run.stack) codes.push_back(code);
        EXPECT_EQ(codes, c.stored);
    }
    // The other name is the first of a new chain of errors.
    setState(work, started);
    control::reset_errors();
    Arguments other({"-include_type=Document"});
    (void)run_rule_handler("disallow-adding-targets", message(work, 101, document, other.get()));
    EXPECT_EQ(last_error().code, EPM_rule_argument_unknown);
}

// A state that cannot be read refuses the removal of a target, with the reason; the rule
// reads nothing for any other removal. (The call printer and the object check read
// nothing that could fail for them: the printer always goes, and an object that cannot
// be loaded is let through.)
TEST_F(TargetRulesTest, AnUnreadableStateRefusesRemovingATarget) {
    start({});
    const tag_t work = tasks.at("work");
    // A task still in memory would answer without a load, and the injected fault would never be
    // met.
    drop_from_memory({work});
    control::fail_next_calls("load", 1, kInjected);
    const HandlerRun run = run_rule_handler("disallow-removing-targets", message(work, 102, EPM_target_attachment));
    control::clear_faults();
    EXPECT_EQ(run.result, EPM_nogo);
    // The entry is searched for and the stack is not compared as a whole, so other entries may
    // stand beside it. The pair is the code and its severity, 3.
    EXPECT_NE(std::find(run.stack.begin(), run.stack.end(), std::make_pair(kInjected, 3)), run.stack.end());
}

// The state machine hands each added target to the rule, then the batch's attachment
// type; the earlier release hands the objects one at a time. A started task keeps new
// targets out unless their type is excluded, and keeps its targets.
TEST_F(TargetRulesTest, TargetChangesThroughTheStateMachine) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    EPMTaskTemplate* work = writeTemplate("work", proc->tag());
    // The order in which the rules are added matters for reading the log: the guard stands before
    // the printer on both actions.
    addRule(work, EPM_add_attachment_action, "disallow-adding-targets", {"-exclude_type=Document"});
    addRule(work, EPM_remove_attachment_action, "disallow-removing-targets");
    // This rule lets the action go and writes what it was handed to the system log, which is how
    // the test sees the messages of the state machine.
    addRule(work, EPM_add_attachment_action, "debug-rule");
    addRule(work, EPM_remove_attachment_action, "debug-rule");
    addRule(work, EPM_complete_action, "test-wait");
    const tag_t process = createProcess(proc, "process", {{item("T"), EPM_target_attachment}});
    ASSERT_NE(process, tag_t{0});
    tasks = tasksOf(process);
    const tag_t task = tasks.at("work");
    ASSERT_EQ(loadTask(task)->getState(), EPM_started);
    const tag_t document = typed_item("DOC", "Document");
    const tag_t drawing = typed_item("DRW", "Drawing");
    const int target = EPM_target_attachment;
    control::reset_errors();
    // The log keeps growing, so its length is noted first and just the part written after it is
    // searched.
    const std::size_t logged = control::system_log().size();
    EXPECT_EQ(EPM_add_attachments(task, 1, &document, &target), 0);
    // What the rules were handed: the object, then the batch's attachment type.
    const std::string log = control::system_log().substr(logged);
    const std::string objectTag = "  tag: " + std::to_string(document) + "\n";
    // The line break belongs to the search text: without it "tag: 1" would also be found at the
    // start of a longer number such as 12.
    const std::string typeTag = "  tag: 1\n";
    ASSERT_NE(log.find(objectTag), std::string::npos) << log;
    ASSERT_NE(log.find(typeTag), std::string::npos) << log;
    EXPECT_LT(log.find(objectTag), log.find(typeTag));
    // Drawing is not on the exclusion list, so the guard refuses the same call that went through
    // for the document.
    EXPECT_NE(EPM_add_attachments(task, 1, &drawing, &target), 0);
    int n = 0;
    tag_t* found = nullptr;
    ASSERT_EQ(EPM_ask_attachments(task, EPM_target_attachment, &n, &found), 0);
    // The list holds the document alone: the refused drawing left nothing behind, and the target
    // given when the process was created is not listed at this task.
    EXPECT_EQ(Tags(found, found + n), Tags{document});
    SM_free(found);

    // The removal hands over the attachment type: a target stays, a reference may go.
    const tag_t note = typed_item("NOTE", "Document");
    const int reference = EPM_reference_attachment;
    // The reference is a Document as well, so it passes the guard by its type when the object is
    // handed over, and by its attachment code after that.
    ASSERT_EQ(EPM_add_attachments(task, 1, &note, &reference), 0);
    EXPECT_NE(EPM_remove_attachments(task, 1, &document), 0);
    // Noted after the refused removal, so that what the printer wrote for that one cannot be taken
    // for the output of the next.
    const std::size_t beforeRemoval = control::system_log().size();
    EXPECT_EQ(EPM_remove_attachments(task, 1, &note), 0);
    EXPECT_NE(control::system_log().substr(beforeRemoval).find("  tag: 3\n"), std::string::npos);
    // Both lists are read again: the target is still there after its refused removal, and the
    // reference is gone.
    ASSERT_EQ(EPM_ask_attachments(task, EPM_target_attachment, &n, &found), 0);
    EXPECT_EQ(Tags(found, found + n), Tags{document});
    SM_free(found);
    ASSERT_EQ(EPM_ask_attachments(task, EPM_reference_attachment, &n, &found), 0);
    EXPECT_EQ(n, 0);
    SM_free(found);
}

// ---- check-outs, hold, the call printer ----

TEST_F(TargetRulesTest, CheckedOutTargetsAreNamed) {
    const tag_t first = item("FIRST");
    const tag_t second = item("SECOND");
    const tag_t third = item("THIRD");
    start({{first, EPM_target_attachment}, {second, EPM_target_attachment}, {third, EPM_target_attachment}});
    const tag_t work = tasks.at("work");
    // The same call with nothing checked out, so that the refusal below can come from the
    // check-outs alone.
    EXPECT_EQ(run_rule_handler("CR-assert-targets-checked-in", message(work, EPM_complete_action, 0)).result, EPM_go);

    control::set_checked_out(first, {users["bob"], 0, "", ""});
    // The second target stays checked in between two that are out. Two entries below show that the
    // rule goes on after the first it finds and stores one for each.
    control::set_checked_out(third, {users["cat"], 0, "", ""});
    const HandlerRun out = run_rule_handler("CR-assert-targets-checked-in", message(work, EPM_complete_action, 0));
    EXPECT_EQ(out.result, EPM_nogo);
    EXPECT_EQ(out.stack, (Stack{{EPM_target_checked_out, 3}, {EPM_target_checked_out, 3}}));

    // Two targets are still checked out, yet no entry names them: the first question fails and the
    // rule stops there. It answers undecided, not no, since it could not find out.
    control::fail_next_calls("RES_is_checked_out", 1, kInjected);
    const HandlerRun failed = run_rule_handler("CR-assert-targets-checked-in", message(work, EPM_complete_action, 0));
    control::clear_faults();
    EXPECT_EQ(failed.result, EPM_undecided);
    EXPECT_EQ(failed.stack, (Stack{{kInjected, 3}, {EPM_rule_call_failed, 3}}));
    EXPECT_EQ(last_error().texts, std::vector<std::string>{"CR-assert-targets-checked-in"});
    // The check-outs were set through the control functions and not by the process, so they are
    // taken back the same way.
    control::clear_checked_out(first);
    control::clear_checked_out(third);
}

TEST_F(TargetRulesTest, HoldUntilDoneAndTheCallPrinter) {
    start({});
    const tag_t work = tasks.at("work");
    const HandlerRun held = run_rule_handler("EPM-hold", message(work, EPM_complete_action, 0));
    EXPECT_EQ(held.result, EPM_nogo);
    // Holding is the normal course and no error, so the refusal leaves the stack empty.
    EXPECT_EQ(held.stack, Stack{});
    // The done flag of the task itself is what lets the hold go, with the same message as before.
    ASSERT_EQ(EPM_set_adhoc_signoff_selection_done(work, true), 0);
    EXPECT_EQ(run_rule_handler("EPM-hold", message(work, EPM_complete_action, 0)).result, EPM_go);

    Arguments arguments({"-a=1", "b"});
    // With the cursor at 1 the first argument counts as read. The printer starts there, which is
    // why "b" alone is expected in its output, and it must leave the cursor where it was.
    arguments.list()->cursor = 1;
    EPM_rule_message_s m = message(work, EPM_complete_action, 77, arguments.list());
    EPM_rule_handler_t debug = nullptr;
    ASSERT_TRUE(EPM__find_rule_handler("debug-rule", debug).ok());
    // The handler is looked up by its registered name and called directly, with the output of the
    // call captured.
    const HandlerRun printed = captured([&] { return debug(m); });
    EXPECT_EQ(printed.result, EPM_go);
    EXPECT_EQ(arguments.list()->cursor, 1);
    // Searching backwards from position 0 can match at the very start only, so this asks whether
    // the text begins so.
    EXPECT_EQ(printed.err.rfind("===> debug_rule\n     action: ", 0), 0u) << printed.err;
    EXPECT_NE(printed.err.find("(4)  current state: "), std::string::npos) << printed.err;
    EXPECT_NE(printed.err.find("  tag: 77\n     arguments: b \n"), std::string::npos) << printed.err;
    // The same text goes to both places: what was written to the error output is found unchanged
    // in the log.
    EXPECT_NE(printed.log.find(printed.err), std::string::npos);
}

// A notify step under a route goes once the route's team is chosen, held or not.
TEST_F(TargetRulesTest, ANotifyUnderARouteGoesOnceItsTeamIsChosen) {
    tag_t profile = 0;
    const tag_t process = createRouteWithNotify(&profile);
    ASSERT_NE(process, tag_t{0});
    tasks = tasksOf(process);
    const tag_t notify = tasks.at("tell");
    // The notify step has to be running before it is asked, so that a refusal cannot come from a
    // step that has not started.
    ASSERT_EQ(loadTask(notify)->getState(), EPM_started);
    control::reset_errors();
    const HandlerRun open = run_rule_handler("EPM-hold", message(notify, EPM_complete_action, 0));
    EXPECT_EQ(open.result, EPM_nogo);
    EXPECT_EQ(open.stack, Stack{});

    tag_t made = 0;
    ASSERT_EQ(EPM_create_profile_signoff(tasks.at("select-signoff-team"), members["dan"], profile, &made), 0);
    // The flag is set on the step that chooses the team and not on the notify step; the hold has
    // to look across to its neighbour under the route.
    ASSERT_EQ(EPM_set_adhoc_signoff_selection_done(tasks.at("select-signoff-team"), true), 0);
    EXPECT_EQ(run_rule_handler("EPM-hold", message(notify, EPM_complete_action, 0)).result, EPM_go);
    // The notify step's own done flag is still off, so the answer above came from the team and not
    // from the step itself.
    EXPECT_FALSE(loadTask(notify)->isDone());
}

// ---- target validation ----

TEST_F(TargetRulesTest, ValidationByTypeFolderAndRevision) {
    // Targets by kind, made anew for each case: an object is the target of one process.
    enum Kind { kDocument, kDrawing, kOlderRevision, kLatestRevision };
    // The counter gives each object a name of its own, and after the targets of a row are made it
    // holds the number of the last one.
    int made = 0;
    const auto make = [&](Kind kind) {
        const std::string id = "OBJ-" + std::to_string(++made);
        if (kind == kDocument) return typed_item(id.c_str(), "Document");
        if (kind == kDrawing) return typed_item(id.c_str(), "Drawing");
        const StoredItem part = stored_item(id.c_str(), {"A", "B"});
        // Both kinds get an item with revisions A and B. The older one is the first, A, and the
        // latest is the second, B.
        return part.revisions[kind == kOlderRevision ? 0 : 1];
    };
    const struct {
        const char* label;
        std::vector<Kind> targets;
        // A class name counts for its types when one list is given: -allowed_type=Item admits
        // both, and -disallowed_type=Item alone refuses a Document. With both lists it is compared
        // as written, so Document passes although Item is disallowed. -latest_rev needs one of the
        // lists beside it.
        std::vector<const char*> arguments;
        int decision;
        // A faulty call may store two entries: one for what is wrong with the arguments and one
        // for the type list that was not found. An unknown type name refuses without storing any.
        std::vector<int> stored;
    } cases[] = {
        {"no targets", {}, {"-allowed_type=Document"}, EPM_go, {}},
        {"all allowed", {kDocument, kDrawing}, {"-allowed_type=Document,Drawing"}, EPM_go, {}},
        {"a type not allowed", {kDocument, kDrawing}, {"-allowed_type=Document"}, EPM_nogo,
         {EPM_target_type_not_allowed}},
        {"a class admits its types", {kDocument, kDrawing}, {"-allowed_type=Item"}, EPM_go, {}},
        {"disallowed alone, by class", {kDocument}, {"-disallowed_type=Item"}, EPM_nogo,
         {EPM_target_type_not_allowed}},
        {"both lists: a class name as written", {kDocument}, {"-allowed_type=Document", "-disallowed_type=Item"},
         EPM_go, {}},
        {"an unknown name", {kDocument}, {"-allowed_type=Document,Nothing"}, EPM_nogo, {}},
        {"four arguments", {kDocument}, {"-allowed_type=Document", "-latest_rev", "-latest_rev", "-latest_rev"},
         EPM_nogo, {EPM_too_many_rule_arguments, EPM_rule_argument_missing}},
        {"another name", {kDocument}, {"-allowed=Document"}, EPM_nogo,
         {EPM_rule_argument_unknown, EPM_rule_argument_missing}},
        {"latest_rev alone", {kDocument}, {"-latest_rev"}, EPM_nogo, {EPM_rule_argument_missing}},
        {"the latest revision", {kLatestRevision}, {"-disallowed_type=Document", "-latest_rev"}, EPM_go, {}},
        {"an older revision", {kOlderRevision}, {"-disallowed_type=Document", "-latest_rev"}, EPM_nogo,
         {EPM_target_not_latest_revision}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::pair<tag_t, int>> attachments;
        for (const Kind kind : c.targets) attachments.emplace_back(make(kind), EPM_target_attachment);
        // A new process for each row, also for the one without targets, where the rule has nothing
        // to object to and goes.
        start(attachments);
        Arguments arguments(c.arguments);
        const HandlerRun run =
            run_rule_handler("EPM-validate-target-objects", message(tasks.at("work"), EPM_complete_action, 0,
                                                                    arguments.get()));
        EXPECT_EQ(run.result, c.decision);
        std::vector<int> codes;
        for (const auto& [code, severity] : run.stack) codes.push_back(code);
        EXPECT_EQ(codes, c.stored);
        if (std::string(c.label) == "a type not allowed") {
            // The message names the type that failed, not the first target: the Document passes
            // and the Drawing does not. The second text is the argument as it was given.
            EXPECT_EQ(last_error().texts, (std::vector<std::string>{"Drawing", "-allowed_type=Document"}));
            EXPECT_NE(run.log.find("EPM-validate-target-object: Invalid object type [Drawing]\n"), std::string::npos);
        }
        if (std::string(c.label) == "an older revision") {
            // The texts are the revision's id and the arguments joined by a blank.
            EXPECT_EQ(last_error().texts,
                      (std::vector<std::string>{"A", "-disallowed_type=Document -latest_rev"}));
            // Fourteen objects have been made by the time this row runs, so the revision is logged
            // as OBJ-14/A; the log also names the latest one, B.
            EXPECT_NE(run.log.find("EPM-validate-target-object: Revision [OBJ-" + std::to_string(made) + "/A] is not the latest [B]!\n"),
                      std::string::npos)
                << run.log;
        }
    }
}

TEST_F(TargetRulesTest, SystemFoldersAreNeverTargets) {
    // Home is an ordinary Folder and is known by its name, while the other two are known by their
    // types. The three objects are made before the first pass of the loop.
    for (const tag_t target : {folder("Home"), folder("Inbox", "Mail Folder"), folder("New", "Newstuff Folder")}) {
        SCOPED_TRACE(target);
        start({{target, EPM_target_attachment}});
        // The list allows the types of all three, so the refusal can come from the check for
        // system folders alone, and its code is the one entry stored.
        Arguments arguments({"-allowed_type=Folder,Mail Folder,Newstuff Folder"});
        const HandlerRun run = run_rule_handler("EPM-validate-target-objects",
                                                message(tasks.at("work"), EPM_complete_action, 0, arguments.get()));
        EXPECT_EQ(run.result, EPM_nogo);
        EXPECT_EQ(run.stack, (Stack{{EPM_system_folder_target, 3}}));
    }
    // A folder of another name is a target like any other.
    start({{folder("Work"), EPM_target_attachment}});
    // The same type as Home and the same kind of list, but another name: this one goes.
    Arguments arguments({"-allowed_type=Folder"});
    EXPECT_EQ(run_rule_handler("EPM-validate-target-objects",
                               message(tasks.at("work"), EPM_complete_action, 0, arguments.get()))
                  .result,
              EPM_go);
}

// ---- release-state tests ----

TEST_F(TargetRulesTest, ReleaseStateTests) {
    const tag_t plain = item("PLAIN");
    const tag_t released = item("RELEASED");
    // Released is dated two months after Approved and added after it, so it is the latest status
    // that the tests below ask about.
    release(released, {{"Approved", "2026/01/01"}, {"Released", "2026/03/01"}});
    char* name = nullptr;
    ASSERT_EQ(get_latest_status_name(released, &name), 0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Released");
    // The name is handed out as memory of the caller's, to be freed with SM_free.
    SM_free(name);
    // An object without a status is no error: the answer is 0 and the name is null. The pointer
    // still holds the freed address when the call is made, so the null must have been written by
    // it.
    ASSERT_EQ(get_latest_status_name(plain, &name), 0);
    EXPECT_EQ(name, nullptr);

    // The latest status alone decides: the object also carries Approved, and yet the test for
    // Approved fails. The words any and none are read without regard to case, the status names
    // with it. IN_PROCESS fails for an object that is in no process.
    const struct {
        tag_t object;
        const char* test;
        bool passed;
    } cases[] = {
        {plain, "ANY", false},       {plain, "none", true},          {released, "NONE", false},
        {released, "any", true},     {released, "Released", true},   {released, "released", false},
        {released, "Approved", false}, {released, "Draft,Released", true}, {plain, "IN_PROCESS", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.object << " " << c.test);
        // The output starts as the opposite of what is expected, so a function that answers 0
        // without writing it fails the row.
        bool passed = !c.passed;
        EXPECT_EQ(check_object_status(c.object, c.test, &passed), 0);
        EXPECT_EQ(passed, c.passed);
    }

    // IN_PROCESS: a started task of the object's process counts, whatever the status.
    start({{released, EPM_target_attachment}});
    bool passed = false;
    EXPECT_EQ(check_object_status(released, "IN_PROCESS", &passed), 0);
    EXPECT_TRUE(passed);
    // Two ways not to be running: started but with the suspended bit set as well, and completed.
    // The first shows that the started bit alone is not enough.
    for (const int state : {EPM_started | EPM_suspended, static_cast<int>(EPM_completed)}) {
        SCOPED_TRACE(state);
        for (const auto& [taskName, task] : tasks) {
            // The entry "process" is the process and not a task, so it has no task state to set.
            // The other tasks are changed together, since a single one still started would count.
            if (taskName != "process") setState(task, state);
        }
        // Starts as true, so the false expected below has to come from the call.
        bool running = true;
        EXPECT_EQ(is_in_process(released, &running), 0);
        EXPECT_FALSE(running);
        EXPECT_EQ(check_object_status(released, "IN_PROCESS", &passed), 0);
        EXPECT_FALSE(passed);
    }
}

// A related object of a type, in a release state when one is asked for.
TEST_F(TargetRulesTest, SecondaryObjectsOfATypeInAState) {
    tag_t relation = 0;
    ASSERT_EQ(GRM_find_relation_type("ZELK_specification", &relation), 0);
    const tag_t primary = item("PRIMARY");
    const tag_t drawing = typed_item("SPEC-DRW", "Drawing");
    const tag_t document = typed_item("SPEC-DOC", "Document");
    // The document is released and the drawing is not, so for the same relation the state decides
    // which of the two is found.
    release(document, {{"Released", "2026/01/01"}});
    for (const tag_t secondary : {drawing, document}) {
        tag_t made = 0;
        ASSERT_EQ(GRM_create_relation(primary, secondary, relation, 0, &made), 0);
        // A relation that was only created is not yet stored; the lookup below is made against
        // saved ones.
        ASSERT_EQ(GRM_save_relation(made), 0);
    }
    tag_t documentType = 0;
    tag_t drawingType = 0;
    ASSERT_EQ(ZELKTYPE_find_type("Document", nullptr, &documentType), 0);
    ASSERT_EQ(ZELKTYPE_find_type("Drawing", nullptr, &drawingType), 0);
    // A null test asks for the type alone and finds either object. With a test, type and state
    // must hold for the same object: NONE finds nothing for Document although the drawing has no
    // status, and ANY finds nothing for Drawing although the document has one.
    const struct {
        tag_t type;
        const char* test;
        bool found;
    } cases[] = {
        {documentType, nullptr, true}, {documentType, "Released", true}, {documentType, "NONE", false},
        {drawingType, "NONE", true},      {drawingType, "ANY", false},         {drawingType, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << (c.test != nullptr ? c.test : "(none)"));
        // Set to the opposite of the expected answer, so that an unwritten output is noticed.
        bool found = !c.found;
        EXPECT_EQ(check_secondary_objects(primary, relation, c.type, c.test, &found), 0);
        EXPECT_EQ(found, c.found);
    }
}

TEST_F(TargetRulesTest, AttachmentsOfATypeTargetsFirst) {
    const tag_t document = typed_item("DOC", "Document");
    const tag_t plainItem = item("ITEM");
    const tag_t referenced = typed_item("REF", "Document");
    const tag_t referencedItem = item("REFITEM");
    // A reference is attached first on purpose of the order check: the result for both kinds still
    // lists the target before it.
    start({{referenced, EPM_reference_attachment},
           {document, EPM_target_attachment},
           {plainItem, EPM_target_attachment},
           {referencedItem, EPM_reference_attachment}});
    tag_t itemType = 0;
    tag_t documentType = 0;
    ASSERT_EQ(ZELKTYPE_find_type("Item", nullptr, &itemType), 0);
    ASSERT_EQ(ZELKTYPE_find_type("Document", nullptr, &documentType), 0);
    // Selection 0 takes targets and references together, and an attachment type limits the search
    // to that kind.
    const struct {
        int selection;
        tag_t type;
        Tags found;
    } cases[] = {
        {0, documentType, {document, referenced}},
        {EPM_target_attachment, documentType, {document}},
        {EPM_reference_attachment, documentType, {referenced}},
        // The type named like the class selects the class among the targets alone.
#if WF_RELEASE9
        {0, itemType, {plainItem, referencedItem}},
#else
        {0, itemType, {document, plainItem, referencedItem}},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selection << " " << c.type);
        int n = 0;
        tag_t* found = nullptr;
        EXPECT_EQ(collect_attachments_of_type(*loadTask(tasks.at("work")), c.selection, c.type, &n, &found), 0);
        // The comparison covers the order as well as the content, so {document, referenced} fails
        // if the reference comes first.
        EXPECT_EQ(Tags(found, found + n), c.found);
        SM_free(found);
    }
}

}  // namespace
