// The processes in the job description: the handler's task with its ancestors, a
// process's definition (template, statuses, targets, last signoff, release level with its
// signoffs, references, task hierarchy) written straight onto a stream, the revision rule
// a reference gives, and the document as the real command reads it.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers_site.h"
#include "epm/include/cr_itk.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "job_description_fixture.h"
#include "platform/control/control.h"
#include "platform/libzelk/emh.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/workspace_object.h"
#include "review_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

// The label handed to the writers. The log shows it as "lbl(0): ..." and the deferred errors as
// "lbl(0) : ...", with an extra space, so the expected texts below differ in that one character.
constexpr const char* kLabel = "lbl(0)";
// A code for the injected failure; the test looks for this same number in the deferred message,
// which ties the message to the fault it caused.
constexpr int kInjected = 990165;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lines of the first element of that name, its own lines included.
std::vector<std::string> section(const std::string& text, const std::string& element) {
    std::vector<std::string> out;
    bool inside = false;
    std::string close;
    for (const std::string& line : lines_of(text)) {
        // A blank line gives npos here. It has to be ruled out before the compare below, because
        // std::string::compare throws when its start lies past the end of the string.
        const std::size_t indent = line.find_first_not_of(' ');
        // The whole rest of the line must be the opening tag, so an element with its value on the
        // same line is not a match.
        if (!inside && indent != std::string::npos && line.compare(indent, std::string::npos, "<" + element + ">") == 0) {
            inside = true;
            // The closing tag is built with the indent of the opening one, so a deeper element of
            // the same name does not end the section early. TaskObject and SubTaskList, for
            // instance, nest within themselves.
            close = std::string(indent, ' ') + "</" + element + ">";
        }
        if (!inside) continue;
        out.push_back(line);
        if (line == close) break;
    }
    // Stays empty when the element is absent, which is how the tests check that a list was left
    // out. An element without its closing line runs to the end of the text.
    return out;
}

// "<name>value</name>" at the level.
std::string value_line(int level, const char* name, const std::string& value) {
    // Two spaces for each level: value_line(2, "ProcessTemplateName", "tree") starts with four
    // spaces. The newline is part of the result, so expected documents are built by plain
    // concatenation.
    return std::string(2 * level, ' ') + "<zELK_Proc_XML_" + name + ">" + value + "</zELK_Proc_XML_" + name + ">\n";
}
std::string open_line(int level, const char* name) {
    return std::string(2 * level, ' ') + "<zELK_Proc_XML_" + name + ">\n";
}
std::string close_line(int level, const char* name) {
    return std::string(2 * level, ' ') + "</zELK_Proc_XML_" + name + ">\n";
}

// What a writer left behind.
struct Written {
    // Starts at -1 so that a writer that did not run cannot be taken for one that returned 0.
    int result = -1;
    std::string text;
    std::string log;
    std::string err;
    std::vector<std::string> deferred;
};

// Runs a writer on a temporary stream inside the log capture and gathers what it left in each
// place: its text, its log, its error output and the deferred errors. The writer's own result goes
// into `result`; the 0 returned by the outer lambda just satisfies the capture. The deferred
// errors are fetched after the run, since the writer adds to them while it works.
template <class Write>
Written written(Write&& write) {
    Written got;
    const HandlerRun run = captured([&] {
        got.text = written_to_stream([&](std::FILE* file) { got.result = write(file); });
        return 0;
    });
    got.log = run.log;
    got.err = run.err;
    got.deferred = take_deferred_errors();
    return got;
}

// Fixture for writing a process's definition. It builds small templates, starts processes from
// them that come to rest on held tasks, and compares the written text with lines built by the
// helpers above.
class ProcessDefinition : public ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        // A failed ASSERT in the base's SetUp leaves just that function, so the failure has to be
        // asked for here before building on a half-made fixture.
        if (HasFatalFailure()) return;
        set_up_release_status_classes();
        if (HasFatalFailure()) return;
        // The texts the state names are looked up by. task_lines() expects "Started" for the tasks
        // it describes, so changing this text breaks the genealogy and hierarchy tests.
        control::set_text("EPM_state_4", "Started");
        control::set_text("EPM_state_2", "Pending");
        // Drops errors left by the set-up, so that a test starts with an empty stack.
        control::reset_errors();
    }
    void TearDown() override {
        discard_deferred_error_list(&deferred_errors);
        // Faults and the fixed clock are undone before the base tears down, so its own calls run
        // neither into an injected failure nor at a frozen time.
        control::clear_faults();
        control::reset_clock();
        ReviewTest::TearDown();
    }

    // The definition of `job` at level 1 as written for the handler's `task` (the
    // earlier release knows no task).
    static Written definition(tag_t job, tag_t task, tag_t rule = 0, FILE* stream = nullptr, bool nullStream = false) {
        return written([&](std::FILE* file) {
            std::FILE* to = nullStream ? nullptr : stream != nullptr ? stream : file;
#if WF_RELEASE9
            (void)task;
            return write_job_xml(0, kLabel, 1, 0, nullptr, nullptr, job, to, rule);
#else
            return write_job_xml(0, kLabel, 1, 0, nullptr, nullptr, job, task, to, rule);
#endif
        });
    }

    // A running process of a new template whose root holds the named sub-tasks, each a
    // list of names: the first a task, the rest its sub-tasks (which wait at their
    // completion). Its tasks by name.
    std::map<std::string, tag_t> process(const char* name, const std::vector<std::vector<const char*>>& children,
                                         const std::vector<std::pair<tag_t, int>>& attachments = {}) {
        EPMTaskTemplate* root = writeTemplate(name);
        for (const auto& chain : children) {
            EPMTaskTemplate* parent = writeTemplate(chain[0], root->tag());
            // The hold goes on the last task of a chain. Here the chain has a single task, so it
            // is that one; for longer chains the loop below adds it on reaching the end. Without
            // it the tasks could complete and would no longer be in the "Started" state the tests
            // expect.
            if (chain.size() == 1) addRule(parent, EPM_complete_action, "test-hold");
            for (std::size_t i = 1; i < chain.size(); ++i) {
                parent = writeTemplate(chain[i], parent->tag());
                if (i + 1 == chain.size()) addRule(parent, EPM_complete_action, "test-hold");
            }
        }
        const tag_t job = createProcess(root, name, attachments);
        // EXPECT and not ASSERT, as the fatal form needs a function returning void.
        EXPECT_NE(job, tag_t{0});
        std::map<std::string, tag_t> tasks = tasksOf(job);
        // "job" and "root" are added next to the task names, so a template with either name would
        // have its entry replaced.
        tasks["job"] = job;
        tasks["root"] = tasks.at(name);
        // Clears what building the process put on the error stack, so that a test sees just the
        // errors of its own calls.
        control::reset_errors();
        return tasks;
    }

    // Stores a quorum on a task by the lock, set, save, unlock sequence. A failed ASSERT leaves
    // this helper alone; the calling test runs on and has the failure recorded.
    static void setQuorum(tag_t task, int quorum) {
        EPMTask* loaded = loadTask(task);
        ASSERT_TRUE(loaded->lock(0).ok());
        ASSERT_TRUE(loaded->signoffQuorum(quorum).ok());
        ASSERT_TRUE(loaded->save().ok());
        ASSERT_TRUE(loaded->unlock().ok());
    }

    // The lines inside a TaskObject that opens at `level`, hence level + 1. The opening and
    // closing lines are left to the caller, who may have to nest a genealogy or a sub-task list
    // before closing.
    static std::string task_lines(int level, const char* name, tag_t task) {
        return value_line(level + 1, "TaskName", name) + value_line(level + 1, "TaskState", "Started") +
               value_line(level + 1, "TaskTag", uid_of(task));
    }
};

// ---- genealogy and hierarchy ----

TEST_F(ProcessDefinition, TheGenealogyNestsTheAncestorsUpToTheRoot) {
    const auto tasks = process("proc", {{"l1", "l2", "l3"}});
    const tag_t root = tasks.at("root");
    const auto genealogy = [&](tag_t rootGiven, tag_t task) {
        return written([&](std::FILE* file) { return write_task_genealogy_xml(0, kLabel, 2, rootGiven, task, file); });
    };
    // Each ancestor lies two levels deeper than the task below it, one for TaskGenealogy and one
    // for its TaskObject: l3 at 2, l2 at 4, l1 at 6 and the root at 8.
    const Written deep = genealogy(root, tasks.at("l3"));
    EXPECT_EQ(deep.result, 0);
    std::string expected;
    const char* chain[] = {"l3", "l2", "l1"};
    int level = 2;
    for (const char* name : chain) {
        expected += open_line(level, "TaskObject") + task_lines(level, name, tasks.at(name)) +
                    open_line(level + 1, "TaskGenealogy");
        level += 2;
    }
    // The loop leaves `level` at 8. The root's object is opened and closed there without a
    // TaskGenealogy, since it has no parent.
    expected += open_line(level, "TaskObject") + task_lines(level, "proc", root) + close_line(level, "TaskObject");
    // Closes from the inside out at levels 6, 4 and 2. In each round the genealogy at level + 1
    // ends before the object holding it.
    for (level -= 2; level >= 2; level -= 2)
        expected += close_line(level + 1, "TaskGenealogy") + close_line(level, "TaskObject");
    EXPECT_EQ(deep.text, expected);
    EXPECT_EQ(deep.deferred, std::vector<std::string>{});

    // Asked about the root itself, the writer gives a single object with no genealogy element in
    // it.
    const Written top = genealogy(root, root);
    EXPECT_EQ(top.text, open_line(2, "TaskObject") + task_lines(2, "proc", root) + close_line(2, "TaskObject"));
}

// Compares the whole definition, so it also shows that a process without statuses, targets or
// references gets no such lists.
TEST_F(ProcessDefinition, TheHierarchyNestsEverySubTaskAndAListOnlyWhereThereAreAny) {
    const auto tasks = process("tree", {{"a", "a1"}, {"b"}});
    const Written got = definition(tasks.at("job"), tasks.at("b"));
    EXPECT_EQ(got.result, 0) << got.log;
    EXPECT_EQ(got.deferred, std::vector<std::string>{});
    // The leaves a1 and b close right after their own lines, with no empty SubTaskList. Siblings
    // share a level: a and b are both at 5, while a1 sits at 7 inside a's list.
    const std::string hierarchy =
        open_line(2, "TaskHierarchy") + open_line(3, "TaskObject") + task_lines(3, "tree", tasks.at("root")) +
        open_line(4, "SubTaskList") + open_line(5, "TaskObject") + task_lines(5, "a", tasks.at("a")) +
        open_line(6, "SubTaskList") + open_line(7, "TaskObject") + task_lines(7, "a1", tasks.at("a1")) +
        close_line(7, "TaskObject") + close_line(6, "SubTaskList") + close_line(5, "TaskObject") +
        open_line(5, "TaskObject") + task_lines(5, "b", tasks.at("b")) + close_line(5, "TaskObject") +
        close_line(4, "SubTaskList") + close_line(3, "TaskObject") + close_line(2, "TaskHierarchy");
#if WF_RELEASE9
    // The process's current level is its first started sub-task, which has no signoffs.
    const std::string level = "a";
    const std::string quorum = "-2";
#else
    // In this build the level is named after the task handed to the writer, here b, and not after
    // the first started sub-task.
    const std::string level = "b";
    const std::string quorum = "-1";
#endif
    // Objects are collapsed to "[object name]" first, so the comparison does not depend on the
    // full dump of the template.
    EXPECT_EQ(objects_collapsed(got.text),
              open_line(1, "ProcDefinition") + value_line(2, "ProcessTemplateName", "tree") + "    [object tree]\n" +
                  open_line(2, "ProcReleaseLevel_Obj") + open_line(3, "ProcSignoff_List") +
                  value_line(4, "ProcReleaseLevel_Name", level) + value_line(4, "ProcReleaseLevel_Quorum", quorum) +
                  close_line(3, "ProcSignoff_List") + close_line(2, "ProcReleaseLevel_Obj") + hierarchy +
                  close_line(1, "ProcDefinition"));
}

// The two refusals differ in where the message can go. With no stream it reaches the log alone;
// with no process there is still a stream, so the same line is in the document too. In both cases
// the deferred list holds the message under 22100, followed by an entry for the code returned.
TEST_F(ProcessDefinition, ANullStreamOrProcessIsRefused) {
    const auto tasks = process("lone", {{"w"}});
    const Written noStream = definition(tasks.at("job"), tasks.at("w"), 0, nullptr, true);
    EXPECT_EQ(noStream.result, 1091);
    EXPECT_EQ(noStream.text, "");
    EXPECT_EQ(noStream.log, "lbl(0): write job XML: file=NULL\n");
    EXPECT_EQ(noStream.deferred, (std::vector<std::string>{"22100: lbl(0) : write job XML: file=NULL", "1091: for job XML"}));

    const Written noJob = definition(0, tasks.at("w"));
    EXPECT_EQ(noJob.result, 33045);
    EXPECT_EQ(noJob.text, "lbl(0): write job XML: job=NULL_TAG\n");
    EXPECT_EQ(noJob.log, "lbl(0): write job XML: job=NULL_TAG\n");
    EXPECT_EQ(noJob.deferred, (std::vector<std::string>{"22100: lbl(0) : write job XML: job=NULL_TAG", "33045:"}));
}

// ---- statuses, targets and the last signoff ----

TEST_F(ProcessDefinition, StatusesAndTheLastSignoffFollowTheProcessTypeStatusesAndTargets) {
    // The type has to exist before the fourth case can set it on its process.
    ASSERT_EQ(control::create_type("Change Job", "EPMJob", nullptr), 0);
    // `status`, `target` and `type` are what a case sets up; `statusList` and `lastSignoff` are
    // what it expects. The status list needs a status and a fitting process type, and the last
    // signoff needs a target as well. The target list has no column of its own, because it follows
    // `target` whatever the type or status.
    const struct {
        const char* what;
        bool status;
        bool target;
        const char* type;  // null: as made
        bool statusList;
        bool lastSignoff;
    } cases[] = {
        {"statuses and targets", true, true, nullptr, true, true},
        {"statuses, no target", true, false, nullptr, true, false},
        {"a target, no status", false, true, nullptr, false, false},
        {"a process of another type", true, true, "Change Job", false, false},
        {"a process of the other process type", true, true, "CR Job", true, true},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new name per case, P1 to P5, keeps the items and the templates ("lotP1" and so on) of
        // the cases apart within the one test.
        const std::string name = "P" + std::to_string(++made);
        std::vector<std::pair<tag_t, int>> attachments;
        if (c.target) attachments.emplace_back(item(name.c_str()), EPM_target_attachment);
        const auto tasks = process(("lot" + name).c_str(), {{"w"}}, attachments);
        const tag_t job = tasks.at("job");
        if (c.status) {
            ASSERT_EQ(CR_add_release_status(job, saved_status("Released")->tag()), 0);
        }
        // The type is changed on the stored process after it was started, so all the cases begin
        // from the same kind of process and differ in the type the writer reads.
        if (c.type != nullptr) {
            change_stored(job, [&](POMObject& object) {
                ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(object).setType(c.type).ok());
            });
        }
        const Written got = definition(job, tasks.at("w"));
        EXPECT_EQ(got.result, 0) << got.log;
        const std::string text = objects_collapsed(got.text);
        const std::vector<std::string> none;
        const std::vector<std::string> statusList = {
            "    <zELK_Proc_XML_ProcStatusList>",
            "      <zELK_Proc_XML_ProcStatusName>Released</zELK_Proc_XML_ProcStatusName>",
            "    </zELK_Proc_XML_ProcStatusList>"};
        const std::vector<std::string> targetList = {"    <zELK_Proc_XML_ProcTargetList>", "      [object " + name + "]",
                                                     "    </zELK_Proc_XML_ProcTargetList>"};
        // Nobody signed off yet: the signer stays unknown and the decision undecided.
        const std::vector<std::string> lastSignoff = {
            "    <zELK_Proc_XML_ProcLastSignoffObj>",
            "      <zELK_Proc_XML_ProcLastSignoffSigner>N/A</zELK_Proc_XML_ProcLastSignoffSigner>",
            "      <zELK_Proc_XML_ProcLastSignoffDecision>EPM_undecided</zELK_Proc_XML_ProcLastSignoffDecision>",
            "      <zELK_Proc_XML_ProcLastSignoffDate></zELK_Proc_XML_ProcLastSignoffDate>",
            "    </zELK_Proc_XML_ProcLastSignoffObj>"};
        // section() returns an empty list for an absent element, so comparing with `none` demands
        // that the element is missing, not that it is empty.
        EXPECT_EQ(section(text, "zELK_Proc_XML_ProcStatusList"), c.statusList ? statusList : none);
        EXPECT_EQ(section(text, "zELK_Proc_XML_ProcTargetList"), c.target ? targetList : none);
        EXPECT_EQ(section(text, "zELK_Proc_XML_ProcLastSignoffObj"), c.lastSignoff ? lastSignoff : none);
    }
}

TEST_F(ProcessDefinition, TheLastSignoffIsWhatTheAuditFileAndTheRunningActionSay) {
    control::set_text("EPM_action_104", "Approve");
    control::set_text("EPM_action_105", "Reject");
    // The month counts from zero: {2024, 2, 5, 10, 20, 30} is written as 2024/03/05 10:20:30.
    control::fix_clock(date_s{2024, 2, 5, 10, 20, 30});
    const auto tasks = process("signed", {{"w"}}, {{item("T"), EPM_target_attachment}});
    const tag_t job = tasks.at("job");
    ASSERT_EQ(CR_add_release_status(job, saved_status("Released")->tag()), 0);
    // A std::string and not a literal, since data() on it gives the writable characters that
    // addAuditInfo is passed.
    std::string task = "perform-signoffs";
    ASSERT_TRUE(loadJob(job)->addAuditInfo(EPM_reject_action, task.data(), "", nullptr).ok());
    // Writes the definition anew at each call, so the same lambda shows the state before and after
    // an audit entry is added.
    const auto last = [&] { return section(definition(job, tasks.at("w")).text, "zELK_Proc_XML_ProcLastSignoffObj"); };
    const auto expected = [](const char* signer, const char* decision, const char* date) {
        return std::vector<std::string>{
            "    <zELK_Proc_XML_ProcLastSignoffObj>",
            "      <zELK_Proc_XML_ProcLastSignoffSigner>" + std::string(signer) + "</zELK_Proc_XML_ProcLastSignoffSigner>",
            "      <zELK_Proc_XML_ProcLastSignoffDecision>" + std::string(decision) +
                "</zELK_Proc_XML_ProcLastSignoffDecision>",
            "      <zELK_Proc_XML_ProcLastSignoffDate>" + std::string(date) + "</zELK_Proc_XML_ProcLastSignoffDate>",
            "    </zELK_Proc_XML_ProcLastSignoffObj>"};
    };
    // The reject action comes out as EPM_nogo and the approve action below as EPM_go. The texts
    // "Reject" and "Approve" set above do not appear in the element.
    EXPECT_EQ(last(), expected("ann", "EPM_nogo", "2024/03/05 10:20:30"));

    // A decision the running action made, not yet in the file, is the one written.
    int mark = 0;
    // The second entry is made behind a markpoint so that it can be rolled back, which leaves the
    // last part of the test with the reject entry alone.
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    // A later time than the first entry's, so that the date as well as the decision tells which of
    // the two was written.
    control::fix_clock(date_s{2024, 2, 6, 8, 0, 0});
    ASSERT_TRUE(loadJob(job)->addAuditInfo(EPM_approve_action, task.data(), "", nullptr).ok());
    EXPECT_EQ(last(), expected("ann", "EPM_go", "2024/03/06 08:00:00"));
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);

    // A lookup that fails is reported, and the document goes on with what is unknown.
    control::fail_next_calls("file", 1, kInjected);
    const Written failed = definition(job, tasks.at("w"));
    control::clear_faults();
    EXPECT_EQ(failed.result, 0);
    // After a failed lookup the date is "N/A", unlike the empty date of a process nobody has
    // signed yet. The result stays 0 and the failure shows in the deferred list.
    EXPECT_EQ(section(failed.text, "zELK_Proc_XML_ProcLastSignoffObj"), expected("N/A", "EPM_undecided", "N/A"));
    ASSERT_EQ(failed.deferred.size(), 1u);
    EXPECT_TRUE(holds(failed.deferred[0], "22100: lbl(0) : error 990165 in ")) << failed.deferred[0];
    EXPECT_TRUE(holds(failed.text, "<zELK_Proc_XML_TaskHierarchy>")) << "the document goes on";
}

// ---- the release level and its signoffs ----

class ReleaseLevel : public ProcessDefinition {
protected:
    // proc - review (select-signoff-team, perform-signoffs), the team step waiting with
    // signoffs of bob, a pool of the designers of "eng", and abc, in this order; bob
    // approved, abc rejected.
    void SetUp() override {
        ProcessDefinition::SetUp();
        if (HasFatalFailure()) return;
        setAdhocSignoffs(true);
        // Sets the date of the decisions made below. Month 0 is January, so it is written as
        // 2025/01/02 03:04:05.
        control::fix_clock(date_s{2025, 0, 2, 3, 4, 5});
        users["abc"] = control::create_user({"abc", "Abc Def"});
        members["abc"] = control::add_member("abc", "eng", "designer", true);
        EPMTaskTemplate* proc = writeTemplate("proc");
        const ReviewTemplates level = reviewLevel(proc);
        // Keeps the team step from completing, so that signoffs can still be added to it.
        addRule(level.select, EPM_complete_action, "test-hold");
        job_ = createProcess(proc);
        ASSERT_NE(job_, tag_t{0});
        tasks_ = tasksOf(job_);
        const tag_t select = tasks_.at("select-signoff-team");
        // The order counts: it is the order expected in the document, and signoffs_ is indexed by
        // it, with bob at 0, the pool at 1 and abc at 2.
        for (const tag_t assignee : {members["bob"], pool(eng, designer), members["abc"]}) {
            int n = 0;
            tag_t* made = nullptr;
            ASSERT_EQ(EPM_create_adhoc_signoff(select, assignee, &n, &made), 0);
            ASSERT_EQ(n, 1);
            signoffs_.push_back(made[0]);
            // The array returned by the call is the caller's to free; the tag has been copied into
            // signoffs_ before that.
            SM_free(made);
        }
        // Bob and abc decide, while the pool's signoff at index 1 is left alone to give the "No
        // Decision" case.
        ASSERT_TRUE(signoff(signoffs_[0])->decision(SIGNOFF_approved).ok());
        ASSERT_TRUE(signoff(signoffs_[2])->decision(SIGNOFF_rejected).ok());
        control::reset_errors();
    }

    // Checks that the writing succeeded and cuts out the release level, with the document's own
    // indent kept: the element starts at level 2, thus four spaces in.
    std::vector<std::string> releaseLevel(tag_t job, tag_t task) {
        const Written got = definition(job, task);
        EXPECT_EQ(got.result, 0) << got.log;
        return section(got.text, "zELK_Proc_XML_ProcReleaseLevel_Obj");
    }

    tag_t job_ = 0;
    std::map<std::string, tag_t> tasks_;
    std::vector<tag_t> signoffs_;
};

#if !WF_RELEASE9

TEST_F(ReleaseLevel, TheLevelOfTheHandlersTaskWithEverySignoff) {
    const tag_t perform = tasks_.at("perform-signoffs");
    setQuorum(perform, 2);
    const auto signoffLines = [](const std::string& signer, const char* decision, const char* date) {
        return std::vector<std::string>{
            "      <zELK_Proc_XML_ProcSignoff_Obj>",
            "        <zELK_Proc_XML_ProcSignoff_Signer>" + signer + "</zELK_Proc_XML_ProcSignoff_Signer>",
            "        <zELK_Proc_XML_ProcSignoff_Decision>" + std::string(decision) + "</zELK_Proc_XML_ProcSignoff_Decision>",
            "        <zELK_Proc_XML_ProcSignoff_Date>" + std::string(date) + "</zELK_Proc_XML_ProcSignoff_Date>",
            "      </zELK_Proc_XML_ProcSignoff_Obj>"};
    };
    std::vector<std::string> expected = {"  <zELK_Proc_XML_ProcReleaseLevel_Obj>", "    <zELK_Proc_XML_ProcSignoff_List>",
                                         "      <zELK_Proc_XML_ProcReleaseLevel_Name>review</"
                                         "zELK_Proc_XML_ProcReleaseLevel_Name>",
                                         "      <zELK_Proc_XML_ProcReleaseLevel_Quorum>2</"
                                         "zELK_Proc_XML_ProcReleaseLevel_Quorum>"};
    // A pool has no user, so its signer is written as " ()" with both name parts empty, and its
    // date is empty because nothing was decided.
    for (const auto& lines : {signoffLines("bob (bob)", "Approved", "2025/01/02 03:04:05"),
                              signoffLines(" ()", "No Decision", ""),
                              signoffLines("abc (Abc Def)", "Rejected", "2025/01/02 03:04:05")})
        expected.insert(expected.end(), lines.begin(), lines.end());
    expected.insert(expected.end(), {"    </zELK_Proc_XML_ProcSignoff_List>", "  </zELK_Proc_XML_ProcReleaseLevel_Obj>"});
    // From the level's own step and from the review task alike.
    for (const tag_t task : {perform, tasks_.at("select-signoff-team")}) {
        // The quorum is set on the very task the definition is written for. The tasks are the two
        // steps under "review", and either one yields a level of that name.
        setQuorum(task, 2);
        std::vector<std::string> got = releaseLevel(job_, task);
        // The expected lines are written two spaces further left than the document, where the
        // definition starts at level 1. Every line of the section has at least four spaces, so the
        // cut takes nothing but indent.
        for (std::string& line : got) line = line.substr(2);
        EXPECT_EQ(got, expected);
    }
}

// The quorum is left as the fixture made it. The three signoffs exist, yet the list holds just the
// name and the quorum.
TEST_F(ReleaseLevel, AQuorumOfZeroListsNoSignoffs) {
    EXPECT_EQ(releaseLevel(job_, tasks_.at("perform-signoffs")),
              (std::vector<std::string>{
                  "    <zELK_Proc_XML_ProcReleaseLevel_Obj>", "      <zELK_Proc_XML_ProcSignoff_List>",
                  "        <zELK_Proc_XML_ProcReleaseLevel_Name>review</zELK_Proc_XML_ProcReleaseLevel_Name>",
                  "        <zELK_Proc_XML_ProcReleaseLevel_Quorum>0</zELK_Proc_XML_ProcReleaseLevel_Quorum>",
                  "      </zELK_Proc_XML_ProcSignoff_List>", "    </zELK_Proc_XML_ProcReleaseLevel_Obj>"}));
}

// Another process is described with the level of the handler's own task; without a task
// of that name it has no signoffs to give.
TEST_F(ReleaseLevel, AnotherProcessWithoutTheLevelFailsItsSignoffs) {
    const auto other = process("other", {{"w"}});
    const tag_t perform = tasks_.at("perform-signoffs");
    // A quorum above zero is needed here: with zero the signoffs are left out, as the test above
    // shows, and the missing level would go unnoticed.
    setQuorum(perform, 1);
    const Written got = definition(other.at("job"), perform);
    // Unlike a failed audit lookup, this failure is returned as the result as well as deferred.
    EXPECT_EQ(got.result, EPM_task_not_found);
    ASSERT_EQ(got.deferred.size(), 1u);
    EXPECT_TRUE(holds(got.deferred[0], "22100: lbl(0) : error 33080 in ")) << got.deferred[0];
    // The writing goes on in form, but asks nothing more.
    EXPECT_EQ(section(got.text, "zELK_Proc_XML_TaskHierarchy"),
              (std::vector<std::string>{"    <zELK_Proc_XML_TaskHierarchy>", "    </zELK_Proc_XML_TaskHierarchy>"}));
}

#else

// The earlier release describes the process's current level, its quorum that of the level.
TEST_F(ReleaseLevel, TheCurrentLevelOfTheProcess) {
    setQuorum(tasks_.at("perform-signoffs"), 2);
    // The task is given as 0 because this build's writer takes none; the level comes from the
    // process itself.
    const std::vector<std::string> got = releaseLevel(job_, 0);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[2], "        <zELK_Proc_XML_ProcReleaseLevel_Name>review</zELK_Proc_XML_ProcReleaseLevel_Name>");
    EXPECT_EQ(got[3], "        <zELK_Proc_XML_ProcReleaseLevel_Quorum>2</zELK_Proc_XML_ProcReleaseLevel_Quorum>");
    EXPECT_TRUE(holds(got[5], "<zELK_Proc_XML_ProcSignoff_Signer>bob (bob)</"));
    // A process without a current level has an empty one, and no failure.
    const auto done = process("other", {{"w"}});
    // With its one sub-task completed the process has no started one left, and so no current
    // level.
    setState(done.at("w"), EPM_completed);
    const Written other = definition(done.at("job"), 0);
    EXPECT_EQ(other.result, 0);
    EXPECT_EQ(section(other.text, "zELK_Proc_XML_ProcReleaseLevel_Obj"),
              (std::vector<std::string>{"    <zELK_Proc_XML_ProcReleaseLevel_Obj>",
                                        "    </zELK_Proc_XML_ProcReleaseLevel_Obj>"}));
}

#endif

// ---- the revision rule ----

#if WF_RELEASE9

// Without a rule from the caller or a reference, the site's configured rule; one that
// cannot be found leaves none and no failure, and a failure already on the stack stays.
TEST_F(ProcessDefinition, TheConfiguredRuleStandsInForAMissingOne) {
    const auto tasks = process("ruled", {{"w"}});
    control::define_preference(control::kSiteLayer, "ZELK_config_rule_name", {"No such rule"});
    // Puts an error on the stack beforehand, to show that the failed rule lookup removes neither
    // this one nor leaves one of its own: size and last code must both be unchanged.
    EMH_store_error(3, kHandlerCode);
    const std::size_t before = control::error_stack().size();
    const Written got = definition(tasks.at("job"), 0);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.deferred, std::vector<std::string>{});
    EXPECT_EQ(control::error_stack().size(), before);
    EXPECT_EQ(control::error_codes().back(), kHandlerCode);
    // Starts at -1 so that the 0 checked below must come from the call. It shows that the search
    // scope is 0 after the preference was looked up.
    int scope = -1;
    ASSERT_EQ(PREF_ask_search_scope(&scope), 0);
    EXPECT_EQ(scope, 0);
}

#endif

// A revision rule among the references is the process's rule and no element of its list.
TEST_F(ProcessDefinition, ARuleAmongTheReferencesIsNoElement) {
    const tag_t rule = control::define_revision_rule("Released Only", "released");
    ASSERT_NE(rule, tag_t{0});
    const tag_t drawing = item("DRAWING");
    // Both are attached as references in the same way, so what keeps the rule out of the list is
    // the kind of object it is, not the kind of attachment.
    const auto tasks = process("ruled", {{"w"}}, {{drawing, EPM_reference_attachment}, {rule, EPM_reference_attachment}});
    const Written got = definition(tasks.at("job"), tasks.at("w"));
    EXPECT_EQ(got.result, 0) << got.log;
    EXPECT_EQ(section(objects_collapsed(got.text), "zELK_Proc_XML_ProcReferenceList"),
              (std::vector<std::string>{"    <zELK_Proc_XML_ProcReferenceList>", "      [object DRAWING]",
                                        "    </zELK_Proc_XML_ProcReferenceList>"}));
}

}  // namespace
