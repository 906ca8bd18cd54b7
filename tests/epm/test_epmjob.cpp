// The process class: the template a process was made from, asked by the process's tag;
// the tasks of a process, listed, looked up by template or state, and refreshed; the
// access list the tasks read; copies refused.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epmjob.h"
#include "error_stack_reads.h"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/tag.h"
#include "process_fixture.h"
#include "store_reads_that_fail.h"
#include "stored_objects.h"

namespace {

namespace control = platform::control;

class EPMJobTest : public ::testing::Test {
protected:
    // Starts from an empty world, so the classes have to be defined again for each test before an
    // instance can be stored.
    void SetUp() override {
        control::reset_world();
        // A process refers to its root task by type, so the task class comes first.
        defineEPMTask();
        defineEPMJob();
        // Runs after the class is defined in the store. The errors are cleared last, because a
        // test here expects to find none at its end.
        ASSERT_EQ(EPMJob::initializeClass(), 0);
        control::reset_errors();
    }

    // A stored instance of the class, with the tag attribute set when given.
    static tag_t storedInstance(const char* cls, const char* attr = nullptr, tag_t value = 0) {
        // Without an attribute the instance is stored as it is, which gives the tests a process
        // that has no template.
        if (attr == nullptr) return epm_test::stored_instance(cls);
        return epm_test::stored_instance(cls, {{attr, nullptr, value}});
    }
};

TEST_F(EPMJobTest, AskProcessTemplateGivesTheStoredTemplateOfAProcess) {
    // Any stored object stands for the template: the process only names it.
    const tag_t processTemplate = storedInstance("EPMTask");
    const tag_t process = storedInstance("EPMJob", "process_template", processTemplate);
    const tag_t withoutTemplate = storedInstance("EPMJob");

    const struct {
        const char* label;
        tag_t process;
        tag_t expected;
    } cases[] = {
        {"process", process, processTemplate},
        {"process without template", withoutTemplate, 0},
    };
    for (const auto& c : cases) {
        // A value that is no expected answer. If the call left its output alone, the process
        // without a template would show 12345 and not 0.
        tag_t found = 12345;
        // A missing template is an answer and not a failure: the call succeeds and gives 0.
        EXPECT_TRUE(EPMJob::askProcessTemplate(c.process, &found).ok()) << c.label;
        EXPECT_EQ(found, c.expected) << c.label;
    }
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(EPMJobTest, AskProcessTemplateFailsForWhatIsNoProcess) {
    const tag_t task = storedInstance("EPMTask");
    const tag_t gone = storedInstance("EPMJob");
    // The object existed and was then destroyed, so its tag is not zero and yet leads to nothing.
    ASSERT_TRUE(Tag(gone).destroy().ok());

    const struct {
        const char* label;
        tag_t tag;
    } cases[] = {{"no tag", 0}, {"not a process", task}, {"deleted process", gone}};
    for (const auto& c : cases) {
        control::reset_errors();
        tag_t found = 12345;
        EXPECT_FALSE(EPMJob::askProcessTemplate(c.tag, &found).ok()) << c.label;
        // On failure the output is set to 0, so a caller that overlooks the status does not go on
        // with an old tag.
        EXPECT_EQ(found, tag_t{0}) << c.label;
        // The cause stays for the caller.
        EXPECT_FALSE(control::error_codes().empty()) << c.label;
    }
}

}  // namespace

// ---- the tasks of a process ----

namespace {

namespace control = platform::control;

// proc: review (a review task) with its select-signoff task, then plain.
class ProcessTasksTest : public epm_test::ProcessTest {
protected:
    void SetUp() override {
        ProcessTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // asked for here before the templates are written.
        if (HasFatalFailure()) return;
        // A parent is written before its children, since they are given its tag. The process is
        // made last, from the finished tree.
        EPMTaskTemplate* proc = writeTemplate("proc");
        EPMTaskTemplate* review = writeTemplate("review", proc->tag(), "EPMReviewTaskTemplate");
        writeTemplate("select", review->tag(), "EPMSelectSignoffTaskTemplate");
        writeTemplate("plain", proc->tag());
        // Maps each template's name to the task made from it, with the process itself under
        // "process".
        tags = makeProcess(proc);
    }

    EPMJob* job() { return loadJob(tags.at("process")); }

    // A name that is not in the map throws, so a misspelt name cannot pass as a missing task.
    std::vector<tag_t> tagsOf(std::initializer_list<const char*> names) {
        std::vector<tag_t> out;
        for (const char* name : names) out.push_back(tags.at(name));
        return out;
    }

    // Writes the state straight into the store, so a test can set up a state without running the
    // actions that lead to it.
    void setStoredState(const char* name, int state) {
        const tag_t task = tags.at(name);
        // The lock comes before the change and the save. A failure here ends this helper and not
        // the test that called it.
        ASSERT_TRUE(loadTask(task)->lock(0).ok());
        ASSERT_EQ(POM_set_attr_int(1, &task, epm_test::attr_of(EPMTask::kClassName, "state_value"), state), 0);
        ASSERT_EQ(POM_save_instances(1, &task, 0), 0);
    }

    std::map<std::string, tag_t> tags;
};

TEST_F(ProcessTasksTest, TasksComeRootFirstInTheOrderTheyWereMade) {
    TagList all;
    ASSERT_TRUE(job()->allTasks(all).ok());
    // The order goes level by level: plain, a child of the root, comes before select, a
    // grandchild, although the template of select was written earlier.
    EXPECT_EQ(all.tags(), tagsOf({"proc", "review", "plain", "select"}));
    Collection* loaded = job()->allTasks();
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->size(), 4);
    // The loaded list holds the same object that the process gives as its root task, not a second
    // copy. The caller deletes the list.
    EXPECT_EQ(static_cast<EPMTask*>(loaded->at(0)), job()->rootTask());
    delete loaded;

    Collection reviews;
    EXPECT_EQ(job()->getTypeTasks(EPM_review_task, &reviews), 0);
    ASSERT_EQ(reviews.size(), 1);
    EXPECT_EQ(static_cast<EPMTask*>(reviews.at(0))->tag(), tags.at("review"));
    // No task has this type, and the collection still holds the review task from the call before:
    // matches are added, and what is there stays.
    EXPECT_EQ(job()->getTypeTasks(EPM_route_task, &reviews), 0);
    EXPECT_EQ(reviews.size(), 1);
}

TEST_F(ProcessTasksTest, TaskEnquiryThatCannotBeBuiltIsTriedAgain) {
    // The same object is used for both calls, so a half-built enquiry remembered after the failure
    // would spoil the second one.
    EPMJob* process = job();
    control::fail_next_calls("enquiry_create", 1, 990151);
    TagList all;
    EXPECT_FALSE(process->allTasks(all).ok());
    // The last code is the module's own and not the 990151 the store failed with.
    EXPECT_EQ(epm_test::last_code(), EPM_internal_error);
    ASSERT_TRUE(process->allTasks(all).ok());
    EXPECT_EQ(all.size(), 4);
}

TEST_F(ProcessTasksTest, TaskOfATemplateNoTaskWasMadeFromIsNone) {
    EPMTaskTemplate* other = writeTemplate("other");
    control::set_journalling(true);
    // Set to something other than null, so that the null found below must have been written by the
    // call.
    EPMTask* found = reinterpret_cast<EPMTask*>(0x1);
    ASSERT_TRUE(job()->task(other->tag(), found).ok());
    control::set_journalling(false);
    EXPECT_EQ(found, nullptr);
    // With no task there is no name to read, so the journal gets this fixed word while the call
    // itself succeeds.
    EXPECT_EQ(journalled("EPMJob::task", "taskName"), "NO_NAME");
    EXPECT_EQ(journalled("EPMJob::task"), "0");
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(ProcessTasksTest, TemplateOfAProcessIsJournalled) {
    // Switched on for this one call, so the entries read below come from it.
    control::set_journalling(true);
    tag_t made = 0;
    ASSERT_TRUE(job()->getProcessTemplate(made).ok());
    control::set_journalling(false);
    EXPECT_NE(made, tag_t{0});
    EXPECT_EQ(journalled("EPMJob::getProcessTemplate", "procTemplate"), std::to_string(made));
    EXPECT_EQ(journalled("EPMJob::getProcessTemplate"), "0");
}

// The name of the process or of the task found is read for the journal alone: a name the
// store fails to read fails the call with its code, never journalled as "" under an
// answer that says all went well. With the journal off there is no name to read.
TEST_F(ProcessTasksTest, ANameForTheJournalThatCannotBeReadFailsTheCall) {
    // Read before any failure is arranged, so the reads made to fail belong to the call under
    // test.
    Tag made;
    ASSERT_TRUE(loadTask(tags.at("review"))->getTaskTemplate(made).ok());
    const tag_t reviewTemplate = made;
    const struct {
        const char* label;
        std::function<status_t()> call;
    } calls[] = {
        {"getProcessTemplate",
         [&] {
             tag_t made = 0;
             return job()->getProcessTemplate(made);
         }},
        {"task",
         [&] {
             EPMTask* found = nullptr;
             return job()->task(reviewTemplate, found);
         }},
    };
    // The second round, with the journal off, shows that the calls also report a failed read when
    // no name is wanted.
    for (const bool journalling : {true, false}) {
        for (const auto& c : calls) {
            SCOPED_TRACE(std::string(c.label) + (journalling ? ", journalled" : ""));
            int met = 0;
            control::set_journalling(journalling);
            // Turns a status into a number: 0 for success, otherwise the store's last code, which
            // is what a failed read has to come back as.
            const int answer = epm_test::answer_after_each_read_failing(
                [] {}, [&] { return c.call().ok() ? 0 : ERROR_store_ask_last_ifail(); },
                epm_test::nothing_committed, 0, &met, epm_test::kValueRead);
            control::set_journalling(false);
            EXPECT_EQ(answer, 0);
            // At least one read must have been made to fail, or the check would pass without
            // having tested anything.
            EXPECT_GE(met, 1);
        }
    }
}

TEST_F(ProcessTasksTest, TasksInExactlyAState) {
    // proc and select keep the state they were made with, so the four tasks are spread over three
    // states.
    setStoredState("review", EPM_started);
    setStoredState("plain", EPM_started + EPM_suspended);
    const struct {
        EPM_state_e state;
        std::vector<tag_t> expected;
    } cases[] = {
        {EPM_unassigned, tagsOf({"proc", "select"})},
        // A suspended started task is no started task: it reads as suspended.
        {EPM_started, tagsOf({"review"})},
        {EPM_suspended, tagsOf({"plain"})},
        // The stored value with the suspended bit names that very task.
        {static_cast<EPM_state_e>(EPM_started + EPM_suspended), tagsOf({"plain"})},
        {static_cast<EPM_state_e>(EPM_pending + EPM_suspended), {}},
        {EPM_completed, {}},
    };
    for (const auto& c : cases) {
        int n = -1;
        tag_t* found = nullptr;
        ASSERT_TRUE(EPMJob::getAllTasks(tags.at("process"), c.state, &n, &found).ok());
        // An empty answer has n at 0, which makes an empty list.
        EXPECT_EQ(std::vector<tag_t>(found, found + n), c.expected) << c.state;
        SM_free(found);
    }
    int n = -1;
    tag_t* found = nullptr;
    // The tag of a task is given where a process is expected: the call fails and still sets the
    // count to 0.
    EXPECT_FALSE(EPMJob::getAllTasks(tags.at("proc"), EPM_started, &n, &found).ok());
    EXPECT_EQ(n, 0);
}

TEST_F(ProcessTasksTest, RefreshEntireJobReadsWhatAnotherLoginSaved) {
    // Loaded before the other session saves its change, so this object holds the old result.
    EPMTask* plain = loadTask(tags.at("plain"));
    const int mine = control::current_session();
    const int other = control::start_session("other");
    ASSERT_TRUE(loadTask(tags.at("plain"))->setResult(0).ok());
    ASSERT_TRUE(control::switch_session(mine));
    ASSERT_TRUE(control::end_session(other));

    int result = -1;
    ASSERT_TRUE(plain->getResult(result).ok());
    // The saved change is not seen until a refresh: the object still answers 2 although the store
    // already has 0.
    EXPECT_EQ(result, 2);
    ASSERT_TRUE(job()->refreshEntireJob().ok());
    // Asked through the same pointer as before, so the refresh renews the loaded tasks in place.
    ASSERT_TRUE(plain->getResult(result).ok());
    EXPECT_EQ(result, 0);
}

TEST_F(ProcessTasksTest, TasksReadTheAccessListOfTheirProcess) {
    const tag_t acl = epm_test::stored_instance("Folder");
    EPMJob* process = job();
    // The process is locked before its list is changed and stays locked until the save is done.
    ASSERT_TRUE(process->lock(0).ok());
    ASSERT_TRUE(process->setCurrentACL(acl).ok());
    // Clears the changes noted so far, so that the list below shows what the save alone reported.
    control::reset_types();
    ASSERT_TRUE(process->save().ok());
    EXPECT_EQ(control::client_changed_tags(), std::vector<tag_t>{tags.at("process")});
    ASSERT_TRUE(process->unlock().ok());
    // The list was set on the process and not on the task, so the task must get its answer from
    // there.
    EXPECT_EQ(loadTask(tags.at("select"))->getCurrentACL(), acl);
}

TEST_F(ProcessTasksTest, RefreshedProcessIsNoticedByClients) {
    control::reset_types();
    // Nothing was changed before this refresh, and the process is reported to the clients all the
    // same.
    ASSERT_TRUE(job()->refresh(0, 0).ok());
    EXPECT_EQ(control::client_changed_tags(), std::vector<tag_t>{tags.at("process")});
}

TEST_F(ProcessTasksTest, ProcessIsNeverCopied) {
    // One form answers with a zero tag and the other with a null pointer; both record the same
    // refusal, so two codes are expected.
    EXPECT_EQ(job()->copy(), tag_t{0});
    EXPECT_EQ(job()->copy("again"), nullptr);
    EXPECT_EQ(control::error_codes(), (std::vector<int>{EPM_copy_refused, EPM_copy_refused}));
}

}  // namespace
