// Processes that drive others: the running processes that hold an object (the kept
// enquiry, rebuilt after a rollback or a failed build), a task found by name or dotted
// path, the one-line trace of an object, and "trigger-action-on-related-process-task",
// which performs an action on a task of each related process. Processes are made by the
// public creation function.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "epm/include/epm_signoff_itk.h"
#include "handler_message.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libzelkcore/workspace_object.h"
#include "platform/libzelkcore/workspace_wsom.h"
#include "state_machine_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr const char* kTrigger = "trigger-action-on-related-process-task";
constexpr int kInjected = 990136;

// What "test-comment" saw: the task's process name and the action; the comment is the one
// the action left on the task (the comment of an action is kept with its audit record,
// after the handlers ran).
struct Triggered {
    std::string process;
    int action;
    std::string comment;
    bool operator==(const Triggered&) const = default;
    friend void PrintTo(const Triggered& t, std::ostream* os) {
        *os << t.process << "/" << t.action << "/" << t.comment;
    }
};
struct Call {
    tag_t task;
    std::string process;
    int action;
};
std::vector<Call>& calls() {
    static std::vector<Call> seen;
    return seen;
}
int test_comment(EPM_action_message_s m) {
    tag_t job = 0;
    EXPECT_EQ(EPM_ask_job(m.task, &job), 0);
    char name[33] = "";
    EXPECT_EQ(WSOM_ask_name(job, name), 0);
    calls().push_back({m.task, name, m.action});
    return 0;
}
std::vector<Triggered> triggered() {
    std::vector<Triggered> out;
    for (const Call& call : calls()) {
        char* comment = nullptr;
        EXPECT_EQ(EPM__get_comment(call.task, &comment), 0);
        // A completion composes its text: the state's name, then the comment on a line.
        const std::string text = comment != nullptr ? comment : "";
        out.push_back({call.process, call.action, text.substr(text.find('\n') + 1)});
        SM_free(comment);
    }
    return out;
}

class RelatedProcessTest : public StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        const int code = EPM_register_action_handler("test-comment", "test", reinterpret_cast<const void*>(&test_comment));
        ASSERT_TRUE(code == 0 || code == EPM_handler_already_registered);
        calls().clear();
    }
    void TearDown() override {
        // Lookups called outside a handler leave their records for no owner.
        discard_deferred_error_list(&deferred_errors);
        StateMachineTest::TearDown();
    }

    // A template of a root and the sub-tasks named (none: the root alone), "test-comment"
    // at the perform and complete actions of a sub-task named "work" (kept in *work).
    EPMTaskTemplate* procedure(const char* name, const std::vector<const char*>& subTasks,
                               EPMTaskTemplate** work = nullptr) {
        EPMTaskTemplate* root = writeTemplate(name);
        for (const char* sub : subTasks) {
            EPMTaskTemplate* t = writeTemplate(sub, root->tag());
            // Held while the process is made, so that the task waits to be completed.
            addRule(t, EPM_complete_action, "test-hold");
            if (std::string(sub) != "work") continue;
            addHandler(t, EPM_perform_action, "test-comment");
            addHandler(t, EPM_complete_action, "test-comment");
            if (work != nullptr) *work = t;
        }
        return root;
    }

    // A process of that template named `name`, with the objects attached as given.
    tag_t process(const char* name, EPMTaskTemplate* t, const std::vector<std::pair<tag_t, int>>& attachments) {
        std::vector<tag_t> objects;
        std::vector<int> types;
        for (const auto& [object, type] : attachments) {
            objects.push_back(object);
            types.push_back(type);
        }
        tag_t made = 0;
        hold_released() = false;
        EXPECT_EQ(EPM_create_process(name, "", t->tag(), static_cast<int>(objects.size()), objects.data(),
                                     types.data(), &made),
                  0)
            << name;
        hold_released() = true;
        names_[made] = name;
        return made;
    }

    // The object held once more by the process's root task, as the store keeps it (the
    // attachment functions refuse an object held already).
    static void holdAgain(tag_t job, tag_t object, int type) {
        change_stored(rootOf(job), [&](POMObject& root) {
            auto* objects = dynamic_cast<POMTagList*>(root.holderFor(attr_of("EPMTask", "attachments")));
            auto* types = dynamic_cast<POMIntegerList*>(root.holderFor(attr_of("EPMTask", "attachment_types")));
            ASSERT_TRUE(objects != nullptr && types != nullptr);
            ASSERT_TRUE(objects->append(object).ok());
            ASSERT_TRUE(types->append(type).ok());
        });
    }

    static tag_t rootOf(tag_t job) {
        tag_t root = 0;
        EXPECT_EQ(EPM_ask_root_task(job, &root), 0);
        return root;
    }

    // The processes of root tasks, by name.
    std::vector<std::string> namesOf(int n, const tag_t* roots) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            tag_t job = 0;
            EXPECT_EQ(EPM_ask_job(roots[i], &job), 0);
            out.push_back(names_[job]);
        }
        return out;
    }

    std::map<tag_t, std::string> names_;
};

constexpr int T = EPM_target_attachment;
constexpr int R = EPM_reference_attachment;

// ---- running processes that hold an object ----

class FindRelatedTest : public RelatedProcessTest {
protected:
    // X: a target of P1; a reference of P2 (twice), P3 (of type "CR Job"), P4 (completed)
    // and P5 (suspended). Y: a target and a reference of P2.
    void SetUp() override {
        RelatedProcessTest::SetUp();
        if (HasFatalFailure()) return;
        x_ = item("X");
        y_ = item("Y");
        EPMTaskTemplate* change = procedure("Change", {"work"});
        EPMTaskTemplate* other = procedure("Other", {"else"});
        EPMTaskTemplate* done = procedure("Done", {});
        process("P1", change, {{x_, T}});
        const tag_t p2 = process("P2", other, {{x_, R}, {y_, T}});
        holdAgain(p2, y_, R);
        holdAgain(p2, x_, R);
        const tag_t p3 = process("P3", change, {{x_, R}});
        change_stored(p3, [](POMObject& o) { ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(o).objectType("CR Job").ok()); });
        const tag_t p4 = process("P4", done, {{x_, R}});
        ASSERT_EQ(loadTask(rootOf(p4))->getState(), EPM_completed);
        ASSERT_EQ(EPM_trigger_action(rootOf(process("P5", change, {{x_, R}})), EPM_suspend_action, ""), 0);
        control::reset_errors();
    }

    tag_t x_ = 0;
    tag_t y_ = 0;
};

TEST_F(FindRelatedTest, RunningProcessesByAttachmentTypeAndTemplate) {
    using Names = std::vector<std::string>;
    struct Case {
        tag_t object;
        int type;
        const char* pattern;
        Names expected;
    };
    const Case cases[] = {
        {x_, T, "*", {"P1"}},
        {x_, R, "*", {"P2", "P3", "P5"}},
        {x_, R, "", {"P2", "P3", "P5"}},
        {x_, R, nullptr, {"P2", "P3", "P5"}},
        {x_, R, "Ch*", {"P3", "P5"}},
        {x_, R, "?ther", {"P2"}},
        {y_, T, nullptr, {"P2"}},
        {y_, R, nullptr, {"P2"}},
        {x_, R, "change", {}},
        {item("Z"), T, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << (c.pattern != nullptr ? c.pattern : "(null)"));
        int n = -1;
        tag_t untouched = 0;
        tag_t* roots = &untouched;
        EXPECT_EQ(find_tasks_by_attachs(0, "test", c.pattern, c.type, c.object, &n, &roots), 0);
        EXPECT_EQ(namesOf(n, roots), c.expected);
        if (c.expected.empty()) {
            EXPECT_EQ(roots, &untouched);
        }
        if (roots != &untouched) SM_free(roots);
        EXPECT_TRUE(control::error_stack().empty());
    }
}

TEST_F(FindRelatedTest, TracesTheObjectAndEachProcess) {
    int n = 0;
    tag_t* roots = nullptr;
    const std::size_t logged = control::system_log().size();
    ASSERT_EQ(find_tasks_by_attachs(1, "lbl", "Ch*", R, x_, &n, &roots), 0);
    SM_free(roots);
    const std::string log = control::system_log().substr(logged);
    EXPECT_EQ(log.find("lbl: find_tasks_by_attachs: proc_name=>Ch*<, attachment_type=3(EPM_reference_attachment), "
                       "attachment: obj_id=X, name=X"),
              0u)
        << log;
    EXPECT_NE(log.find("lbl: find_tasks_by_attachs: found 2 matching tasks with attachment: obj_id=X"),
              std::string::npos);
    EXPECT_NE(log.find("lbl: find_tasks_by_attachs: job 1: obj_id=P5, name=P5"), std::string::npos) << log;
}

// The enquiry is built at its first use in the process and kept; a rollback past that
// build, or a build that failed, makes the next call build it again.
TEST_F(FindRelatedTest, AFailedOrRolledBackFirstBuildIsBuiltAgain) {
    const auto find = [this](FreshRun& run, const char* what, int expected) {
        int n = 0;
        tag_t* roots = nullptr;
        const int code = find_tasks_by_attachs(0, "test", "*", T, x_, &n, &roots);
        SM_free(roots);
        run.expect(code == expected, std::string(what) + ": " + std::to_string(code));
        run.expect(n == (expected == 0 ? 1 : 0), std::string(what) + " count: " + std::to_string(n));
    };
    in_fresh_process(nullptr, [&](FreshRun& run) {
        int mark = 0;
        run.expect(POM_place_markpoint(&mark) == 0, "markpoint");
        find(run, "first build", 0);
        bool changed = false;
        run.expect(POM_roll_to_markpoint(mark, &changed) == 0, "rollback");
        control::fail_next_calls("enquiry_create", 1, kInjected);
        find(run, "built again", kInjected);
        find(run, "then kept", 0);
    });
    in_fresh_process(nullptr, [&](FreshRun& run) {
        run.expect(claim_deferred_errors(), "owner");
        control::fail_next_calls("enquiry_create", 1, kInjected);
        find(run, "failed build", kInjected);
        find(run, "next call", 0);
        replay_deferred_errors();
        const auto stack = control::error_stack();
        run.expect(stack.size() == 2 && stack[0].code == kInjected && stack[1].code == 22100, "one deferral");
    });
}

// ---- a task by name or dotted path ----

class TaskLookupTest : public RelatedProcessTest {
protected:
    void SetUp() override {
        RelatedProcessTest::SetUp();
        if (HasFatalFailure()) return;
        EPMTaskTemplate* tree = writeTemplate("Tree");
        const auto under = [](EPMTaskTemplate* parent, const char* name) { return writeTemplate(name, parent->tag()); };
        EPMTaskTemplate* a = under(tree, "a");
        under(under(a, "x"), "dup");
        under(a, "b.c");
        EPMTaskTemplate* b = under(a, "b");
        under(b, "c");
        under(b, "e");
        under(under(under(tree, "review"), "step"), "approve");
        under(under(tree, "Audit"), "note");
        under(tree, "dup");
        under(under(tree, "check"), "approve");
        job_ = process("J", tree, {});
        control::reset_errors();
    }

    // The task at the path of names below the root ({} for the root).
    tag_t taskAt(const std::vector<std::string>& path) const {
        tag_t task = rootOf(job_);
        for (const std::string& name : path) {
            int n = 0;
            tag_t* subs = nullptr;
            EXPECT_EQ(EPM_ask_sub_tasks(task, &n, &subs), 0);
            tag_t next = 0;
            for (int i = 0; i < n && next == 0; ++i) {
                char text[EPM_NAME_BUFFER_SIZE] = "";
                EXPECT_EQ(EPM_ask_name(subs[i], text), 0);
                if (name == text) next = subs[i];
            }
            SM_free(subs);
            EXPECT_NE(next, tag_t{0}) << name;
            task = next;
        }
        return task;
    }

    tag_t job_ = 0;
};

TEST_F(TaskLookupTest, NamesAndDottedPaths) {
    struct Case {
        const char* name;
        std::vector<std::string> expected;  // the path of the task found; empty: none
        bool found = true;
    };
    const Case cases[] = {
        {"Tree", {}},
        {"dup", {"a", "x", "dup"}},  // the earlier branch wins, deeper as it is
        {"review.approve", {"review", "step", "approve"}},
        {"a.b.c", {"a", "b.c"}},  // a task named for the rest before the rest is split
        {"a.b.e", {"a", "b", "e"}},
        {"Audit.approve", {}, false},  // approve only in another branch
        {"review.", {}, false},
        {"audit", {}, false},
        {"", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_errors();
        ASSERT_TRUE(claim_deferred_errors());
        tag_t found = 5;
        const HandlerRun run = captured([&] { return find_task_in_job(0, "lbl", rootOf(job_), c.name, &found); });
        replay_deferred_errors();
        EXPECT_EQ(run.result, 0);
        if (c.found) {
            EXPECT_EQ(found, taskAt(c.expected));
            EXPECT_TRUE(control::error_stack().empty());
            EXPECT_EQ(run.log, "");
            continue;
        }
        EXPECT_EQ(found, tag_t{0});
        const std::string message = std::string(": task >") + c.name + "< not found in procedure >Tree<";
        EXPECT_EQ(run.log, "lbl: task >" + std::string(c.name) + "< not found in procedure >Tree<\n");
        const auto stack = control::error_stack();
        ASSERT_EQ(stack.size(), 1u);
        EXPECT_EQ(stack[0].code, 22100);
        EXPECT_EQ(stack[0].texts, (std::vector<std::string>{"lbl", message}));
    }
}

TEST_F(TaskLookupTest, AFailedLookupEndsTheSearch) {
    tag_t found = 5;
    const int code = find_task_in_job(0, "lbl", item("not a task"), "dup", &found);
    EXPECT_NE(code, 0);
    EXPECT_EQ(found, tag_t{0});
    ASSERT_NE(deferred_errors, nullptr);
    ASSERT_EQ(vector_count(deferred_errors), 1);
    const auto* record = static_cast<const EPM_deferred_error_s*>(vector_at(deferred_errors, 0));
    EXPECT_EQ(record->error_code, 22100);
    EXPECT_STREQ(record->strings[0], "lbl");
    EXPECT_EQ(std::string(record->strings[1]).rfind(": error " + std::to_string(code) + " in ", 0), 0u);
}

// ---- one line per object ----

TEST_F(RelatedProcessTest, ObjectsInOneLine) {
    const StoredItem part = stored_item("I-1", {"A"});
    EPMTaskTemplate* t = writeTemplate("T");
    struct Case {
        tag_t object;
        std::string line;  // the start of the line
    };
    const Case cases[] = {
        {0, "show_wso: Can't show info for a NULL_TAG\n"},
        {t->tag(), "show_wso: Instance is not a WorkspaceObject but a >EPMTaskTemplate<\n"},
        {part.revisions[0], "obj_id=I-1/A, name=A, description=, type="},
    };
    for (const Case& c : cases) {
        const HandlerRun run = captured([&] { return show_wso(c.object); });
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.log.rfind(c.line, 0), 0u) << run.log;
        EXPECT_EQ(run.log.find('\n'), run.log.size() - 1) << "one line: " << run.log;
    }
    const HandlerRun revision = captured([&] { return show_wso(part.revisions[0]); });
    std::size_t at = 0;
    for (const char* piece : {", name=", ", description=", ", type=", ", owner=", ", owning_group=", ", appl=",
                              ", created=", ", modified=", ", last_modifying_user=", ", release_date=",
                              ", release_status=", ", id=", ", revision=0", ", revision_limit=0", ", archive_date=",
                              ", backup_date=", ", is_frozen=0", ", is_reserved=0", ", revision_id=A",
                              ", owning_site="}) {
        const std::size_t next = revision.log.find(piece, at);
        ASSERT_NE(next, std::string::npos) << piece << " in order: " << revision.log;
        at = next + 1;
    }
    EXPECT_EQ(tags_equal(0, 0), 1);
    EXPECT_EQ(tags_equal(0, part.item), 0);
}

// ---- the trigger handler ----

class TriggerTest : public RelatedProcessTest {
protected:
    // A ("Source", task "work"): target X, reference Y. Related: B ("Change") holds X as a
    // reference, E ("Change") Y as a target, F ("Change") A itself as a reference, G a
    // completed process X as a reference.
    void SetUp() override {
        RelatedProcessTest::SetUp();
        if (HasFatalFailure()) return;
        const tag_t x = item("X");
        const tag_t y = item("Y");
        EPMTaskTemplate* change = procedure("Change", {"work"});
        a_ = process("A", procedure("Source", {"work"}), {{x, T}, {y, R}});
        process("B", change, {{x, R}});
        process("E", change, {{y, T}});
        process("F", change, {{a_, R}});
        process("G", procedure("Done", {}), {{x, R}});
        control::reset_errors();
        calls().clear();
    }

    HandlerRun trigger(std::vector<const char*> arguments) { return triggerFrom(a_, std::move(arguments)); }

    // The handler run at the complete action of the process's task "work", from a clean
    // error stack and record of calls.
    HandlerRun triggerFrom(tag_t job, std::vector<const char*> arguments) {
        control::reset_errors();
        calls().clear();
        Arguments list(std::move(arguments));
        return run_action_handler(kTrigger, action_message(tasksOf(job).at("work"), EPM_complete_action, list.get()));
    }

    tag_t a_ = 0;
};

TEST_F(TriggerTest, KindsActionsAndComments) {
    const std::string label = std::string(kTrigger) + "(Source:work.Complete)(0)";
    struct Case {
        std::vector<const char*> arguments;
        std::vector<Triggered> expected;
        int result = 0;
        std::vector<std::string> deferred = {};  // second texts of the 22100s
    };
    const Case cases[] = {
        {{"-task=work"}, {{"B", EPM_perform_action, kTrigger}}},
        {{"-task=work", "-comment=go on"}, {{"B", EPM_perform_action, "go on"}}},
        {{"-task=work", "-process_type=reference_object_processes"}, {{"E", EPM_perform_action, kTrigger}}},
        {{"-task=work", "-process_type=Processes_Referencing_This_Process"}, {{"F", EPM_perform_action, kTrigger}}},
        {{"-task=work", "-process_template=Nothing*"}, {}},
        {{"-task=work", "-process_template=Ch?nge"}, {{"B", EPM_perform_action, kTrigger}}},
        {{"-action=finish", "-task=work"}, {}, kHandlerRunFailed, {": invalid action name: finish"}},
        {{"-task=work", "-process_type=Mine"}, {}, kHandlerRunFailed, {": invalid job type: Mine"}},
        {{"-task=nowhere"}, {}, 0, {": task >nowhere< not found in procedure >Change<"}},
        // Last: they complete the task they trigger.
        {{"-action=complete", "-task=work", "-process_type=Reference_Object_Processes"}, {{"E", 4, kTrigger}}},
        {{"-action=COMPLETE", "-task=work", "-process_type=PROCESSES_REFERENCING_THIS_PROCESS"}, {{"F", 4, kTrigger}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.arguments.back());
        const HandlerRun run = trigger(c.arguments);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(triggered(), c.expected);
        std::vector<std::string> deferred;
        for (const auto& entry : control::error_stack()) {
            if (entry.code != 22100) continue;
            EXPECT_EQ(entry.texts.at(0), label);
            deferred.push_back(entry.texts.at(1));
        }
        EXPECT_EQ(deferred, c.deferred);
        if (c.result != 0) {
            EXPECT_EQ(control::error_codes().back(), kHandlerRunFailed);
        }
    }
}

// One related process lacks the task: the others are triggered all the same, the missing
// task is reported and the run succeeds.
TEST_F(TriggerTest, AMissingTaskDoesNotStopTheOthers) {
    const tag_t z = item("Z");
    const tag_t source = process("S", procedure("Start", {"work"}), {{z, T}});
    process("C1", procedure("First", {"work"}), {{z, R}});
    process("C2", procedure("Second", {"else"}), {{z, R}});
    process("C3", procedure("Third", {"work"}), {{z, R}});
    const HandlerRun run = triggerFrom(source, {"-task=work", "-action=perform"});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(triggered(), (std::vector<Triggered>{{"C1", EPM_perform_action, kTrigger},
                                                   {"C3", EPM_perform_action, kTrigger}}));
    ASSERT_EQ(run.stack, (Stack{{22100, 3}}));
    EXPECT_EQ(control::error_stack()[0].texts.at(1), ": task >work< not found in procedure >Second<");
    EXPECT_NE(run.log.find(": task >work< not found in procedure >Second<\n"), std::string::npos);
}

// A refused action in one related process is recorded and passed over.
TEST_F(TriggerTest, ARefusedActionIsRecordedAndPassedOver) {
    const tag_t z = item("Z");
    const tag_t source = process("S", procedure("Start", {"work"}), {{z, T}});
    EPMTaskTemplate* work = nullptr;
    EPMTaskTemplate* refusing = procedure("Refusing", {"work"}, &work);
    addRule(work, EPM_complete_action, "test-wait");
    process("C1", refusing, {{z, R}});
    process("C2", procedure("Willing", {"work"}), {{z, R}});
    const HandlerRun run = triggerFrom(source, {"-task=work", "-action=complete"});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(triggered(), (std::vector<Triggered>{{"C2", 4, kTrigger}}));
    int steps = 0;
    for (const auto& entry : control::error_stack())
        if (entry.code == 22100) steps += entry.texts.at(1).rfind(": error ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(steps, 1);
}

// A process whose triggered task carries the same handler is triggered once and does not
// trigger back: its run meets the recursion guard.
TEST_F(TriggerTest, ARelatedProcessWithTheSameHandlerDoesNotTriggerBack) {
    const tag_t x = item("PX");
    const tag_t z = item("PZ");
    EPMTaskTemplate* work = nullptr;
    EPMTaskTemplate* ping = procedure("Ping", {"work"}, &work);
    addHandler(work, EPM_complete_action, kTrigger, {"-task=work", "-action=complete"});
    const tag_t first = process("First", ping, {{x, T}, {z, R}});
    const tag_t second = process("Second", ping, {{z, T}, {x, R}});
    control::reset_errors();
    calls().clear();
    const tag_t firstWork = tasksOf(first).at("work");
    EXPECT_EQ(EPM_trigger_action(firstWork, EPM_complete_action, "done"), 0);
    EXPECT_TRUE(control::error_stack().empty());
    EXPECT_EQ(triggered(), (std::vector<Triggered>{{"First", 4, "done"}, {"Second", 4, kTrigger}}));
    EXPECT_EQ(loadTask(tasksOf(second).at("work"))->getState(), EPM_completed);
    EXPECT_EQ(loadTask(firstWork)->getState(), EPM_completed);
}

}  // namespace
