// Creating a process from a template: the process object and its task tree, all or
// nothing; the long form with due date, owner and container; the private template copy
// of a running process, duplicate process names and the process's runtime properties.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epmaction.h"
#include "epm/include/epmbrhandler.h"
#include "epm/include/epmbusinessrule.h"
#include "epm/include/epmhandler.h"
#include "epm/include/epmsignoffprofile.h"
#include "error_stack_reads.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libzelk/fl_folder.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "reader_session.h"
#include "state_machine_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::attr_of;

std::string stored_string(tag_t object, const char* cls, const char* attr) {
    return epm_test::as_reader([&] {
        char* value = nullptr;
        EXPECT_EQ(POM_ask_attr_string(object, attr_of(cls, attr), &value), 0) << attr;
        std::string out = value != nullptr ? value : "";
        SM_free(value);
        return out;
    });
}

tag_t stored_tag(tag_t object, const char* cls, const char* attr) {
    return epm_test::as_reader([&] {
        tag_t value = 0;
        EXPECT_EQ(POM_ask_attr_tag(object, attr_of(cls, attr), &value), 0) << attr;
        return value;
    });
}

class ProcessCreationTest : public epm_test::StateMachineTest {
protected:
    // proc - (review - select), plain; the review waits, so the process keeps running.
    EPMTaskTemplate* makeTree() {
        EPMTaskTemplate* proc = writeTemplate("proc");
        EPMTaskTemplate* review = writeTemplate("review", proc->tag(), "EPMReviewTaskTemplate");
        addRule(review, EPM_start_action, "test-hold");
        writeTemplate("select", review->tag(), "EPMSelectSignoffTaskTemplate");
        writeTemplate("plain", proc->tag());
        return proc;
    }

    // Nothing of a failed creation is left: no process, task or file object, no file.
    void expectNothingLeft() {
        EXPECT_EQ(instancesOf(EPMJob::kClassName), 0);
        EXPECT_EQ(instancesOf(EPMTask::kClassName), 0);
        EXPECT_EQ(instancesOf("ZelkFile"), 0);
        EXPECT_TRUE(files().empty());
    }

    std::vector<std::string> childNames(EPMTaskTemplate* parent) {
        Collection children(8);
        EXPECT_TRUE(parent->getSubTaskTemplates(children).ok());
        return names(children);
    }
};

TEST_F(ProcessCreationTest, ProcessHoldsOneTaskPerTemplateAndItsLegacyFieldsAreObsolete) {
    EPMTaskTemplate* proc = makeTree();
    const tag_t process = createProcess(proc, "release bracket");
    ASSERT_NE(process, tag_t{0});
    EXPECT_TRUE(control::error_codes().empty());

    EPMJob* job = loadJob(process);
    TagList all;
    ASSERT_TRUE(job->allTasks(all).ok());
    std::vector<std::string> order;
    for (const tag_t task : all.tags()) order.emplace_back(loadTask(task)->name());
    EXPECT_EQ(order, (std::vector<std::string>{"proc", "review", "plain", "select"}));

    const std::map<std::string, tag_t> tasks = tasksOf(process);
    EXPECT_EQ(stored_tag(process, EPMJob::kClassName, "root_task"), tasks.at("proc"));
    EXPECT_EQ(stored_tag(process, EPMJob::kClassName, "process_template"), proc->tag());
    for (const char* legacy : {"definition_file", "definition_name"})
        EXPECT_EQ(stored_string(process, EPMJob::kClassName, legacy), "__OBSOLETE__") << legacy;
    EXPECT_EQ(stored_tag(process, EPMJob::kClassName, "def_file_tag"), tag_t{0});
    for (const auto& [name, task] : tasks) {
        if (name == "process") continue;
        EXPECT_EQ(stored_tag(task, EPMTask::kClassName, "parent_process"), process) << name;
        EXPECT_FALSE(lockedByAnyone(task)) << name;
    }
    EXPECT_FALSE(lockedByAnyone(process));
}

TEST_F(ProcessCreationTest, TemplateWithoutSubTemplatesGivesTheRootAlone) {
    EPMTaskTemplate* lone = writeTemplate("lone");
    const tag_t process = createProcess(lone);
    ASSERT_NE(process, tag_t{0});
    TagList all;
    ASSERT_TRUE(loadJob(process)->allTasks(all).ok());
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(loadTask(all.at(0))->name(), std::string("lone"));
}

TEST_F(ProcessCreationTest, NamesAreStoredCutTo32Characters) {
    EPMTaskTemplate* lone = writeTemplate("lone");
    const std::string forty(40, 'n');
    const struct {
        std::string given;
        std::string stored;
    } cases[] = {{forty, forty.substr(0, 32)}, {"", ""}, {"short", "short"}};
    for (const auto& c : cases) {
        const tag_t process = createProcess(lone, c.given.c_str());
        ASSERT_NE(process, tag_t{0}) << c.given;
        EXPECT_EQ(stored_string(process, "WorkspaceObject", "object_name"), c.stored) << c.given;
    }
}

// While the site's audit service is off a process keeps a file of its own (the process
// of a site whose service is on has none: test_process_site_audit, in a process of its
// own since the service is asked once per process).
TEST_F(ProcessCreationTest, AuditFileWhileTheSiteAuditIsOff) {
    EPMTaskTemplate* lone = writeTemplate("lone");
    const tag_t process = createProcess(lone);
    ASSERT_NE(process, tag_t{0});
    tag_t file = 0;
    ASSERT_TRUE(loadJob(process)->auditFileTag(&file).ok());
    EXPECT_NE(file, tag_t{0});
    EXPECT_EQ(stored_tag(process, EPMJob::kClassName, "audit_file_tag"), file);
    EXPECT_EQ(files().size(), 1u);
}

TEST_F(ProcessCreationTest, RefusedCreationsLeaveNothing) {
    EPMTaskTemplate* lone = writeTemplate("lone");
    ASSERT_NE(control::create_user({"rootadm"}), tag_t{0});
    ASSERT_NE(control::add_member("rootadm", "eng", "designer", true), tag_t{0});
    const struct {
        const char* label;
        const char* login;
        EPMTaskTemplate* root;
        int code;
    } cases[] = {
#if !WF_RELEASE9
        {"database administrator", "rootadm", lone, EPM_administrator_login},
#endif
        {"no template", "ann", nullptr, EPM_no_process_template},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(control::log_in_as(c.login), 0);
        control::reset_errors();
        EXPECT_EQ(createProcess(c.root), tag_t{0});
        EXPECT_EQ(epm_test::last_code(), c.code);
        expectNothingLeft();
    }
#if WF_RELEASE9
    // The earlier release lets the database administrator make processes.
    ASSERT_EQ(control::log_in_as("rootadm"), 0);
    EXPECT_NE(createProcess(lone), tag_t{0});
#endif
}

// A target that may not be attached undoes the whole creation: the process, its tasks,
// its audit file and the back-references and events of the targets accepted before.
TEST_F(ProcessCreationTest, RefusedTargetRollsTheWholeCreationBack) {
    EPMTaskTemplate* proc = makeTree();
    const tag_t accepted = item("ACCEPTED");
    const tag_t busy = item("BUSY");
    const tag_t other = createProcess(proc, "other", {{busy, EPM_target_attachment}});
    ASSERT_NE(other, tag_t{0});
    // The announcements that a process began on a target; the events of the actions a
    // failed creation ran stay posted, as every posted event does.
    auto initiated = [] {
        return std::count_if(control::posted_events().begin(), control::posted_events().end(),
                             [](const control::PostedEvent& e) { return e.event == "__Process_Initiated"; });
    };
    const auto eventsBefore = initiated();
    const auto filesBefore = files();
    const int processesBefore = instancesOf(EPMJob::kClassName);
    const int tasksBefore = instancesOf(EPMTask::kClassName);
    // Listed before the creation, so the cache holds it; a child written behind the
    // cache shows after the creation only when the creation dropped the cache.
    ASSERT_EQ(childNames(proc), (std::vector<std::string>{"review", "plain"}));
    ASSERT_NE(writeTemplate("late", proc->tag()), nullptr);
    control::reset_errors();

    EXPECT_EQ(createProcess(proc, "doomed", {{accepted, EPM_target_attachment}, {busy, EPM_target_attachment}}),
              tag_t{0});
    EXPECT_EQ(epm_test::last_code(), EPM_target_in_process);
    EXPECT_EQ(instancesOf(EPMJob::kClassName), processesBefore);
    EXPECT_EQ(instancesOf(EPMTask::kClassName), tasksBefore);
    EXPECT_EQ(files(), filesBefore);
    EXPECT_TRUE(epm_test::stored_tags(accepted, "WorkspaceObject", "process_stage_list").empty());
#if WF_RELEASE9
    // The earlier release attaches object by object: the target accepted first has had
    // its event, which no rollback takes back.
    EXPECT_EQ(initiated(), eventsBefore + 1);
    EXPECT_EQ(childNames(proc), (std::vector<std::string>{"review", "plain"}));
#else
    EXPECT_EQ(initiated(), eventsBefore);
    EXPECT_EQ(childNames(proc), (std::vector<std::string>{"review", "plain", "late"}));
#endif
}

TEST_F(ProcessCreationTest, FailingTaskCreationGives33004AndNothingLeft) {
    EPMTaskTemplate* proc = makeTree();
    // The third object made is the second task.
    control::fail_calls_after("create", 2, 1, 990401);
    EXPECT_EQ(createProcess(proc), tag_t{0});
    EXPECT_EQ(epm_test::last_code(), EPM_task_not_created);
    control::clear_faults();
    expectNothingLeft();
}

#if !WF_RELEASE9
class LongFormCreationTest : public ProcessCreationTest {
protected:
    // The long form without owner and users.
    static tag_t createLong(EPMTaskTemplate* root, date_s due, tag_t container, const char* relation) {
        tag_t process = 0;
        const status_t made = EPMJob::createProcess("long", "description", root->tag(), 0, nullptr, nullptr, 0, 0,
                                                    nullptr, due, container, relation, &process);
        EXPECT_EQ(made.ok(), process != 0);
        return process;
    }

    static std::vector<tag_t> folderContents(tag_t folder) {
        return epm_test::stored_tags(folder, "Folder", "contents");
    }
};

TEST_F(LongFormCreationTest, DueDateGoesToTheRootOnlyWhenGiven) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    writeTemplate("plain", proc->tag());
    const date_s due{2031, 4, 17, 12, 0, 0};
    for (const bool given : {true, false}) {
        const tag_t process = createLong(proc, given ? due : date_s{}, 0, nullptr);
        ASSERT_NE(process, tag_t{0});
        for (const auto& [name, task] : tasksOf(process)) {
            if (name == "process") continue;
            date_s read{};
            bool unset = false;
            ASSERT_TRUE(loadTask(task)->dueDate(&read, &unset).ok());
            EXPECT_EQ(!unset, given && name == "proc") << name;
            if (!unset) {
                EXPECT_EQ(read, due);
            }
        }
    }
}

TEST_F(LongFormCreationTest, ProcessIsPlacedInItsContainer) {
    EPMTaskTemplate* lone = writeTemplate("lone");
    tag_t newstuff = 0;
    ASSERT_EQ(SA_ask_user_newstuff_folder(ann_, &newstuff), 0);
    tag_t folder = 0;
    ASSERT_EQ(FL_create("container", "", &folder), 0);
    ASSERT_EQ(AOM_save(folder), 0);
    ASSERT_EQ(AOM_unlock(folder), 0);
    const tag_t holder = item("HOLDER");
    tag_t related = 0;
    ASSERT_EQ(GRM_find_relation_type("ZELK_reference", &related), 0);
    control::define_preference(control::kSiteLayer, "Item_default_relation", {"ZELK_reference"});

    const tag_t inNewstuff = createLong(lone, date_s{}, 0, nullptr);
    const tag_t inFolder = createLong(lone, date_s{}, folder, "");
    const tag_t byPreference = createLong(lone, date_s{}, holder, nullptr);
    const tag_t byName = createLong(lone, date_s{}, folder, "ZELK_reference");
    ASSERT_TRUE(inNewstuff != 0 && inFolder != 0 && byPreference != 0 && byName != 0);

    EXPECT_EQ(folderContents(newstuff), std::vector<tag_t>{inNewstuff});
    EXPECT_EQ(folderContents(folder), std::vector<tag_t>{inFolder});
    tag_t relation = 0;
    EXPECT_EQ(GRM_find_relation(holder, byPreference, related, &relation), 0);
    EXPECT_NE(relation, tag_t{0});
    EXPECT_EQ(GRM_find_relation(folder, byName, related, &relation), 0);
    EXPECT_NE(relation, tag_t{0});
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(LongFormCreationTest, MissingRelationTypeRollsTheCreationBack) {
    EPMTaskTemplate* lone = writeTemplate("lone");
    const tag_t holder = item("HOLDER");
    EXPECT_EQ(createLong(lone, date_s{}, holder, "no such relation"), tag_t{0});
    EXPECT_EQ(epm_test::last_code(), EPM_relation_type_missing);
    EXPECT_EQ(instancesOf(EPMJob::kClassName), 0);
    EXPECT_EQ(instancesOf("ZelkRelation"), 0);
    EXPECT_TRUE(files().empty());
}

// The owner of one creation must not become the owner of the next one's tasks.
TEST_F(LongFormCreationTest, PrivilegedUserLastsOneCreationAlsoWhenItFails) {
    EPMTaskTemplate* lone = writeTemplate("lone");
    addHandler(lone, EPM_start_action, "test-store");
    tag_t process = 0;
    // The root's start fails: so does the creation.
    EXPECT_FALSE(EPMJob::createProcess("owned", "", lone->tag(), 0, nullptr, nullptr, ann_, 0, nullptr, date_s{}, 0,
                                       nullptr, &process)
                     .ok());
    EXPECT_EQ(process, tag_t{0});
    tag_t privileged = 12345;
    ASSERT_TRUE(EPMJob::getPrivilegedUser(&privileged).ok());
    EXPECT_EQ(privileged, tag_t{0});
}
#endif

// ---- queries of running processes ----

TEST_F(ProcessCreationTest, DuplicateNamesAlsoAfterARollbackForgotTheEnquiry) {
    EPMTaskTemplate* lone = writeTemplate("lone");
    ASSERT_NE(createProcess(lone, "first"), tag_t{0});
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    bool duplicate = false;
    ASSERT_TRUE(EPMJob::isDuplicateJobName("first", &duplicate).ok());
    EXPECT_TRUE(duplicate);
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);

    const struct {
        const char* name;
        bool duplicate;
    } cases[] = {{"first", true}, {"second", false}, {"First", false}, {nullptr, false}};
    for (const auto& c : cases) {
        duplicate = !c.duplicate;
        ASSERT_TRUE(EPMJob::isDuplicateJobName(c.name, &duplicate).ok());
        EXPECT_EQ(duplicate, c.duplicate) << (c.name != nullptr ? c.name : "null");
    }
}

class OwnTemplateTest : public ProcessCreationTest {
protected:
    // Copying a template copies its actions, handlers, rules and signoff profiles.
    void SetUp() override {
        ProcessCreationTest::SetUp();
        if (HasFatalFailure()) return;
        defineEPMSignoffProfile();
        ASSERT_EQ(EPMHandler::initializeClass(), 0);
        ASSERT_EQ(EPMBRHandler::initializeClass(), 0);
        ASSERT_EQ(EPMBusinessRule::initializeClass(), 0);
        ASSERT_EQ(EPMAction::initializeClass(), 0);
        ASSERT_EQ(EPMSignoffProfile::initializeClass(), 0);
        control::reset_errors();
    }

    // The copy of a process's template, as a caller gets it.
    tag_t ownTemplate(tag_t process, int* code) {
        control::reset_errors();
        tag_t copy = 12345;
        const status_t made = loadJob(process)->getOwnProcessTemplate(&copy);
        *code = made.ok() ? 0 : control::error_codes().empty() ? -1 : control::error_codes().back();
        EXPECT_EQ(made.ok(), copy != 0);
        return copy;
    }
};

// Who may give a running process its own template: the preference, then the kind of
// administrator the user is.
TEST_F(OwnTemplateTest, PreferenceAndAdministratorsDecide) {
    EPMTaskTemplate* proc = makeTree();
    const tag_t process = createProcess(proc);
    ASSERT_NE(process, tag_t{0});
    ASSERT_NE(control::create_user({"gail"}), tag_t{0});
    ASSERT_NE(control::add_member("gail", "eng", "designer", true, true), tag_t{0});
    ASSERT_NE(control::create_group("dba"), tag_t{0});
    ASSERT_NE(control::create_user({"sam"}), tag_t{0});
    ASSERT_NE(control::add_member("sam", "dba", "designer", true), tag_t{0});

    const struct {
        const char* value;  // null: not set
        const char* user;
        bool allowed;
    } cases[] = {
        {nullptr, "ann", false}, {nullptr, "gail", true}, {nullptr, "sam", true}, {"0", "ann", true},
        {"1", "gail", false},    {"1", "sam", true},      {"2", "ann", false},    {"2", "gail", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value != nullptr ? c.value : "unset") + " " + c.user);
        control::undefine_preference(control::kSiteLayer, "WORKFLOW_adhoc_process");
        if (c.value != nullptr) control::define_preference(control::kSiteLayer, "WORKFLOW_adhoc_process", {c.value});
        ASSERT_EQ(control::log_in_as(c.user), 0);
        int code = 0;
        const tag_t copy = ownTemplate(process, &code);
        EXPECT_EQ(copy != 0, c.allowed);
        // An unset preference is no error of the caller's.
        EXPECT_EQ(code, c.allowed ? 0 : EPM_adhoc_process_refused);
        control::reset_errors();
        // Release what the copy left locked for the next user.
        EPMJob* job = loadJob(process);
        if (job->isLocked()) {
            ASSERT_TRUE(job->unlock().ok());
        }
        for (const auto& [name, task] : tasksOf(process)) {
            if (name != "process" && loadTask(task)->isLocked()) {
                ASSERT_TRUE(loadTask(task)->unlock().ok());
            }
        }
    }
}

TEST_F(OwnTemplateTest, CopyIsObsoleteAndTheProcessStaysLockedForTheEditor) {
    control::define_preference(control::kSiteLayer, "WORKFLOW_adhoc_process", {"0"});
    EPMTaskTemplate* proc = makeTree();
    const tag_t process = createProcess(proc);
    ASSERT_NE(process, tag_t{0});
    int code = 0;
    const tag_t copy = ownTemplate(process, &code);
    ASSERT_NE(copy, tag_t{0});
    EXPECT_NE(copy, proc->tag());
    EPMTaskTemplate* copied = nullptr;
    ASSERT_TRUE(EPMTaskTemplate::loadTaskTemplate(copy, copied).ok());
    EPM_template_stage_e stage = READY;
    ASSERT_TRUE(copied->getStage(&stage).ok());
    EXPECT_EQ(stage, OBSOLETE);
    EXPECT_EQ(templateName(copied), "proc");
    EXPECT_EQ(stored_tag(process, EPMJob::kClassName, "process_template"), proc->tag());
    for (const auto& [name, tag] : tasksOf(process)) EXPECT_TRUE(lockedByAnyone(tag)) << name;
}

TEST_F(OwnTemplateTest, FailedCopyLeavesNothingLocked) {
    control::define_preference(control::kSiteLayer, "WORKFLOW_adhoc_process", {"0"});
    EPMTaskTemplate* proc = makeTree();
    const tag_t process = createProcess(proc);
    ASSERT_NE(process, tag_t{0});
    const int templatesBefore = instancesOf(EPMTaskTemplate::kClassName);
    control::fail_next_calls("create", 1, 990402);
    int code = 0;
    EXPECT_EQ(ownTemplate(process, &code), tag_t{0});
    EXPECT_NE(code, 0);
    control::clear_faults();
    EXPECT_EQ(instancesOf(EPMTaskTemplate::kClassName), templatesBefore);
    for (const auto& [name, tag] : tasksOf(process)) EXPECT_FALSE(lockedByAnyone(tag)) << name;
}

// ---- runtime properties ----

TEST_F(ProcessCreationTest, ParallelProcessIsOneWhoseTemplateStartsTwoTasks) {
    const struct {
        const char* label;
        bool parallel;
    } cases[] = {{"sequence", false}, {"fork", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EPMTaskTemplate* root = writeTemplate(c.label);
        EPMTaskTemplate* first = writeTemplate("first", root->tag());
        EPMTaskTemplate* second = writeTemplate("second", root->tag());
        EPMTaskTemplate* third = writeTemplate("third", root->tag());
        setStartPredecessors(second, {first});
        setStartPredecessors(third, {c.parallel ? first : second});
        const tag_t process = createProcess(root);
        ASSERT_NE(process, tag_t{0});
        bool parallel = !c.parallel;
        ASSERT_EQ(control::invoke_property_message(process, "is_parallel_process", "PROP_ask_value_logical", &parallel),
                  0);
        EXPECT_EQ(parallel, c.parallel);
        int n = 0;
        tag_t* tasks = nullptr;
        ASSERT_EQ(control::invoke_property_message(process, "all_tasks", "PROP_ask_value_tags", &n, &tasks), 0);
        EXPECT_EQ(n, 4);
        SM_free(tasks);
    }
}

#if !WF_RELEASE9
TEST_F(ProcessCreationTest, ProjectPropertiesFollowTheRootTask) {
    EPMTaskTemplate* lone = writeTemplate("lone");
    const tag_t process = createProcess(lone);
    ASSERT_NE(process, tag_t{0});
    const tag_t root = tasksOf(process).at("lone");
    date_s due{1999, 0, 1, 0, 0, 0};
    ASSERT_EQ(control::invoke_property_message(process, "due_date_project", "PROP_ask_value_date", &due), 0);
    EXPECT_EQ(due, (date_s{1999, 0, 1, 0, 0, 0})) << "no due date leaves the value as it was";
    const date_s set{2031, 5, 1, 8, 0, 0};
    ASSERT_EQ(EPM_set_task_due_date(root, set), 0);
    ASSERT_EQ(control::invoke_property_message(process, "due_date_project", "PROP_ask_value_date", &due), 0);
    EXPECT_EQ(due, set);
    char* status = nullptr;
    ASSERT_EQ(control::invoke_property_message(process, "project_status", "PROP_ask_value_string", &status), 0);
    EXPECT_STREQ(status, "In Process");
    SM_free(status);

    // Setting the process's due date sets the root task's; the date it has already
    // changes nothing, so nothing is saved that could fail.
    const date_s later{2032, 0, 15, 9, 30, 0};
    ASSERT_EQ(control::invoke_property_message(process, "due_date_project", "PROP_set_value_date", later), 0);
    ASSERT_EQ(control::invoke_property_message(process, "due_date_project", "PROP_ask_value_date", &due), 0);
    EXPECT_EQ(due, later);
    EXPECT_FALSE(loadTask(root)->isLocked());
    control::fail_next_calls("save", 1, 919401);
    EXPECT_EQ(control::invoke_property_message(process, "due_date_project", "PROP_set_value_date", later), 0);
    EXPECT_EQ(control::invoke_property_message(process, "due_date_project", "PROP_set_value_date", set), 919401);
    EXPECT_FALSE(loadTask(root)->isLocked());
    ASSERT_EQ(control::invoke_property_message(process, "due_date_project", "PROP_ask_value_date", &due), 0);
    EXPECT_EQ(due, later);
}

// A process is linked to an outside project when the site names its application and
// the root task has a project task attached.
TEST_F(ProcessCreationTest, ProjectInitiatedNeedsTheApplicationAndAProjectTask) {
    EPMTaskTemplate* lone = writeTemplate("lone");
    addRule(lone, EPM_complete_action, "test-hold");
    const tag_t process = createProcess(lone);
    ASSERT_NE(process, tag_t{0});
    EPMJob* job = loadJob(process);
    const auto initiated = [&] {
        bool answer = true;
        EXPECT_TRUE(job->isProjectInitiated(&answer).ok()) << ::testing::PrintToString(control::error_codes());
        return answer;
    };
    EXPECT_FALSE(initiated());
    EXPECT_TRUE(control::error_codes().empty()) << "an application the site never named is no error";
    control::define_preference(control::kSiteLayer, "ZELK_external_local_app_guid", {"guid-1"});
    EXPECT_FALSE(initiated());
    const tag_t project = item("PROJECT");
    ASSERT_TRUE(job->rootTask()->attachObject(project, EPM_project_task_attachment).ok());
    EXPECT_TRUE(initiated());
}

// The preference naming the site's application that cannot be read is no "not linked":
// the project questions fail with the read's code, which stays on the stack above the
// caller's entries, and a site that never named it answers "no" with nothing stored.
// What the caller left on the stack says nothing about the site's application and stays
// where it was: an older "not defined" on top is neither taken for the answer nor taken
// away.
TEST_F(ProcessCreationTest, ProjectQuestionsFailOnlyWhenThePreferenceCannotBeRead) {
    EPMTaskTemplate* lone = writeTemplate("lone");
    addRule(lone, EPM_complete_action, "test-hold");
    const tag_t process = createProcess(lone);
    ASSERT_NE(process, tag_t{0});
    EPMJob* job = loadJob(process);
    ASSERT_TRUE(job->rootTask()->attachObject(item("PROJECT"), EPM_project_task_attachment).ok());
    bool linked = false;  // the answer wanted of a question that succeeds
    const struct {
        const char* label;
        std::function<bool()> ask;  // true when it succeeded with the answer wanted
    } cases[] = {
        {"isProjectInitiated",
         [&] {
             bool initiated = !linked;
             return job->isProjectInitiated(&initiated).ok() && initiated == linked;
         }},
        {"updateProjectProperty",
         [&] {
             char name[] = "project_status";
             char value[] = "In Process";
             return job->rootTask()->updateProjectProperty(name, value).ok();
         }},
    };
    const struct {
        const char* label;
        bool named;    // the site names its application
        int failure;   // the code the preference read fails with; 0: it answers
    } sites[] = {
        {"named", true, 0},
        {"named, read failing", true, platform::codes::kStoreFailure},
        {"never named, read failing", false, platform::codes::kStoreFailure},
        {"never named", false, 0},
    };
    for (const auto& site : sites) {
        control::undefine_preference(control::kSiteLayer, "ZELK_external_local_app_guid");
        if (site.named) control::define_preference(control::kSiteLayer, "ZELK_external_local_app_guid", {"guid-1"});
        linked = site.named;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(site.label) + ", " + c.label);
            control::reset_errors();
            (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kPrefNotDefined);
            if (site.failure != 0) control::fail_next_calls("PREF_ask_char_value", 1, site.failure);
            EXPECT_EQ(c.ask(), site.failure == 0);
            control::clear_faults();
            std::vector<int> stack{platform::codes::kPrefNotDefined};
            if (site.failure != 0) stack.push_back(site.failure);
            EXPECT_EQ(control::error_codes(), stack);
        }
    }
}
#endif

}  // namespace
