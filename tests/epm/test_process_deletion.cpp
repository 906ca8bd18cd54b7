// Deleting a running process: everything it put into the database and onto other objects
// goes (tasks, signoffs, the release statuses of an unfinished process, back-references,
// sub-process relations, the audit file with its file, a private template), while a
// process that something else holds, or a removal that fails, leaves everything as it
// was.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_schema.h"
#include "epm/include/releasestatus.h"
#include "error_stack_reads.h"
#include "inbox_fixture.h"
#include "platform/codes.h"
#include "platform/libobjstore/am.h"
#include "platform/libzelk/folder.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/type.h"
#include "reader_session.h"

namespace {

namespace control = platform::control;
using epm_test::hold_released;
using epm_test::Names;
using Tags = std::vector<tag_t>;

constexpr int kInjected = 919200;

Tags task_list(tag_t object) { return epm_test::stored_tags(object, "WorkspaceObject", "process_stage_list"); }
Tags statuses_of(tag_t object) { return epm_test::stored_tags(object, "WorkspaceObject", "release_status_list"); }

class DeletionTest : public epm_test::InboxTest {
protected:
    void SetUp() override {
        InboxTest::SetUp();
        if (HasFatalFailure()) return;
        defineReleaseStatus();
        ASSERT_EQ(ReleaseStatus::initializeClass(), 0);
        // "running": its work waits, so the process stays unfinished; "lone" completes.
        // Both are released templates, which many processes share.
        running_ = writeTemplate("running");
        addRule(writeTemplate("work", running_->tag()), EPM_complete_action, "test-hold");
        lone_ = writeTemplate("lone");
        ASSERT_TRUE(running_->setStage(READY).ok());
        ASSERT_TRUE(lone_->setStage(READY).ok());
        target_ = item("ITEM-1");
        control::reset_errors();
    }

    tag_t start(EPMTaskTemplate* root, const char* name, const Tags& targets = {}) {
        std::vector<std::pair<tag_t, int>> attachments;
        for (const tag_t t : targets) attachments.emplace_back(t, EPM_target_attachment);
        const tag_t made = createProcess(root, name, attachments);
        EXPECT_NE(made, tag_t{0}) << name;
        control::reset_errors();
        return made;
    }

    // Deletes the process as the suite does (through its class's deletion); 0, or the
    // code stored last.
    static int deleteProcess(tag_t process) {
        control::reset_errors();
        EPMJob* job = loadJob(process);
        if (job == nullptr) return -1;
        if (job->destroy().ok()) return 0;
        return control::error_codes().empty() ? -1 : control::error_codes().back();
    }

    // The tags a process consists of: itself, its tasks and its audit file.
    static Tags partsOf(tag_t process) {
        Tags parts{process};
        TagList tasks;
        EXPECT_TRUE(loadJob(process)->allTasks(tasks).ok());
        parts.insert(parts.end(), tasks.tags().begin(), tasks.tags().end());
        tag_t file = 0;
        EXPECT_TRUE(loadJob(process)->auditFileTag(&file).ok());
        if (file != 0) parts.push_back(file);
        return parts;
    }
    static bool allExist(const Tags& tags) {
        return std::all_of(tags.begin(), tags.end(), [](tag_t t) { return exists(t); });
    }
    static bool noneExists(const Tags& tags) {
        return std::none_of(tags.begin(), tags.end(), [](tag_t t) { return exists(t); });
    }
    static bool noneLocked(const Tags& tags) {
        return std::none_of(tags.begin(), tags.end(), [](tag_t t) { return lockedByAnyone(t); });
    }

    // A stored release status naming `job` (0: none), on the root task of `process` and
    // on `target`.
    tag_t releaseStatus(const char* name, tag_t job, tag_t process, tag_t target) {
        const tag_t status =
            epm_test::stored_instance(ReleaseStatus::kClassName, {{"name", name}, {"authorization", nullptr, job}});
        setAttachments(loadJob(process)->rootTask()->tag(), {{status, EPM_release_status_attachment}});
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(target).object(&object).ok());
        auto* carrier = dynamic_cast<WorkspaceObject*>(object);
        EXPECT_TRUE(carrier->lock(0).ok());
        EXPECT_TRUE(carrier->addStatus(status, true).ok());
        EXPECT_TRUE(carrier->save().ok());
        EXPECT_TRUE(carrier->unlock().ok());
        return status;
    }

    // A stored folder that holds `process`.
    static Folder* holdInFolder(tag_t process) {
        auto* made = new Folder;
        EXPECT_TRUE(made->create().ok());
        (void)CXPOM::registerObject(made);
        EXPECT_TRUE(made->initialize("folder", "").ok());
        EXPECT_EQ(made->insert(process), 0);
        EXPECT_TRUE(made->save().ok());
        EXPECT_TRUE(made->unlock().ok());
        return made;
    }

    // A released review template and the profile its team is chosen from.
    struct Review {
        EPMTaskTemplate* root = nullptr;
        tag_t profile = 0;
    };
    Review reviewTemplate();
    std::map<std::string, tag_t> startReview(const Review& review);
    std::map<std::string, tag_t> reviewUnderWay(EPMTaskTemplate*& root);
    Tags inboxEntries();

    EPMTaskTemplate* running_ = nullptr;
    EPMTaskTemplate* lone_ = nullptr;
    tag_t target_ = 0;
};

// ---- what goes ----

// A review of a target under way: its team is a profile's reviewer (bob) and an ad-hoc
// one (carl), chosen, so that the perform step runs and lies in their inboxes.
DeletionTest::Review DeletionTest::reviewTemplate() {
    setAdhocSignoffs(true);
    Review review;
    review.root = writeTemplate("release");
    const epm_test::ReviewTemplates level = reviewLevel(review.root);
    review.profile = wantDesigners(level.select, 1);
    EXPECT_TRUE(review.root->setStage(READY).ok());
    return review;
}

std::map<std::string, tag_t> DeletionTest::reviewUnderWay(EPMTaskTemplate*& root) {
    const Review review = reviewTemplate();
    root = review.root;
    return startReview(review);
}

std::map<std::string, tag_t> DeletionTest::startReview(const Review& review) {
    auto tasks = tasksOf(start(review.root, "release", {target_}));
    const tag_t select = tasks.at("select-signoff-team");
    tag_t made = 0;
    EXPECT_EQ(EPM_create_profile_signoff(select, members["bob"], review.profile, &made), 0);
    int n = 0;
    tag_t* adhoc = nullptr;
    EXPECT_EQ(EPM_create_adhoc_signoff(select, members["carl"], &n, &adhoc), 0);
    SM_free(adhoc);
    EXPECT_EQ(EPM_trigger_action(select, EPM_complete_action, ""), 0);
    EXPECT_EQ(loadTask(tasks.at("perform-signoffs"))->getState(), EPM_started);
    EXPECT_EQ(signoffsOf(tasks.at("perform-signoffs")).size(), 2u);
    control::reset_errors();
    return tasks;
}

// What the participants' folders hold in the store, to perform and to track, dangling
// entries included.
Tags DeletionTest::inboxEntries() {
    Tags all;
    for (const char* user : {"ann", "bob", "carl"}) {
        for (TaskInbox* folder : {performFolder(users[user]), trackFolder(users[user])}) {
            const Tags held = epm_test::stored_tags(folder->tag(), "Folder", "contents");
            all.insert(all.end(), held.begin(), held.end());
        }
    }
    return all;
}

// A review runs to its end, both reviewers approving, and its process is deleted: nothing
// of it stays, and its target is free for a new process.
TEST_F(DeletionTest, ReviewedProcessGoesWithEverythingItMade) {
    EPMTaskTemplate* release = nullptr;
    const auto tasks = reviewUnderWay(release);
    const tag_t perform = tasks.at("perform-signoffs");
    const Tags signoffs = signoffsOf(perform);
    for (const tag_t held : signoffs) ASSERT_TRUE(decide(perform, held, SIGNOFF_approved).ok());
    ASSERT_EQ(loadTask(tasks.at("release"))->getState(), EPM_completed);
    const Tags parts = partsOf(tasks.at("process"));
    ASSERT_EQ(files().size(), 1u) << "the audit file";

    EXPECT_EQ(deleteProcess(tasks.at("process")), 0);
    EXPECT_TRUE(control::error_codes().empty()) << testing::PrintToString(control::error_codes());
    EXPECT_TRUE(noneExists(parts));
    EXPECT_TRUE(noneExists(signoffs));
    for (const char* cls : {EPMJob::kClassName, EPMTask::kClassName, Signoff::kClassName, "ZelkFile"})
        EXPECT_EQ(instancesOf(cls), 0) << cls;
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(task_list(target_).empty());
    EXPECT_EQ(inboxEntries(), Tags{});
    EXPECT_TRUE(exists(release->tag())) << "a released template stays";
    // The clients hear of every deleted object.
    const Tags deleted = control::client_deleted_tags();
    for (const tag_t part : parts) EXPECT_NE(std::find(deleted.begin(), deleted.end(), part), deleted.end()) << part;
    EXPECT_NE(start(release, "again", {target_}), tag_t{0});
}

// A review deleted while its reviewers still have it to perform leaves nobody's inbox
// holding any of its tasks.
TEST_F(DeletionTest, ReviewUnderWayLeavesNoInboxEntry) {
    EPMTaskTemplate* release = nullptr;
    const auto tasks = reviewUnderWay(release);
    ASSERT_EQ(toPerform(users["bob"]), Names{"perform-signoffs"});
    ASSERT_EQ(toPerform(users["carl"]), Names{"perform-signoffs"});
    ASSERT_FALSE(inboxEntries().empty());
    const Tags signoffs = signoffsOf(tasks.at("perform-signoffs"));
    const Tags parts = partsOf(tasks.at("process"));

    EXPECT_EQ(deleteProcess(tasks.at("process")), 0);
    EXPECT_TRUE(control::error_codes().empty()) << testing::PrintToString(control::error_codes());
    EXPECT_TRUE(noneExists(parts));
    EXPECT_TRUE(noneExists(signoffs));
    EXPECT_EQ(inboxEntries(), Tags{});
    EXPECT_TRUE(task_list(target_).empty());
}

// An unfinished process takes its release statuses along; a finished one leaves them to
// the objects it released, but a status that still names it loses the name and comes
// off the targets.
TEST_F(DeletionTest, ReleaseStatusesGoOnlyWithAnUnfinishedProcess) {
    const struct {
        const char* label;
        bool finished;
    } cases[] = {{"unfinished", false}, {"finished", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const tag_t target = item(c.label);
        const tag_t process = start(c.finished ? lone_ : running_, c.label, {target});
        const tag_t naming = releaseStatus("Released", process, process, target);
        const tag_t other = releaseStatus("Checked", 0, process, target);
        ASSERT_EQ(statuses_of(target), (Tags{naming, other}));

        EXPECT_EQ(deleteProcess(process), 0);
        EXPECT_EQ(exists(naming), c.finished);
        EXPECT_EQ(exists(other), c.finished);
        if (c.finished) {
            const int authorization = epm_test::attr_of(ReleaseStatus::kClassName, "authorization");
            EXPECT_EQ(epm_test::as_reader([&] {
                          tag_t job = 1;
                          EXPECT_EQ(POM_ask_attr_tag(naming, authorization, &job), 0);
                          return job;
                      }),
                      tag_t{0});
            EXPECT_EQ(statuses_of(target), (Tags{other}));
        }
    }
}

// Targets that are gone, or that list none of the tasks, do not stop the deletion; the
// second kind is written to the system log.
TEST_F(DeletionTest, TargetsGoneOrWithoutTheTasksArePassedOver) {
    const tag_t gone = item("GONE");
    const tag_t unlisted = item("UNLISTED");
    const tag_t process = start(running_, "targets", {gone, unlisted, target_});
    ASSERT_TRUE(Tag(gone).destroy().ok());
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(unlisted).object(&object).ok());
    auto* carrier = dynamic_cast<WorkspaceObject*>(object);
    ASSERT_TRUE(carrier->lock(0).ok());
    for (const tag_t task : task_list(unlisted)) ASSERT_TRUE(carrier->removeTask(task).ok());
    ASSERT_TRUE(carrier->save().ok());
    ASSERT_TRUE(carrier->unlock().ok());
    const Tags parts = partsOf(process);
    control::clear_system_log();

    EXPECT_EQ(deleteProcess(process), 0);
    EXPECT_TRUE(control::error_codes().empty()) << testing::PrintToString(control::error_codes());
    EXPECT_TRUE(noneExists(parts));
    EXPECT_TRUE(task_list(target_).empty());
    const std::string log = control::system_log();
    for (const char* line : {"EPMJob::removeTasksFromTarget given tasks\n", " has 0 tasks\n",
                             "EPMJob::removeTasksFromTarget found no tasks to remove"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// A private template (at stage OBSOLETE, one process on it) goes with its process; a
// template that another process or nobody's stage makes shared stays.
TEST_F(DeletionTest, PrivateTemplateGoesWithItsProcessASharedOneStays) {
    const struct {
        const char* label;
        EPM_template_stage_e stage;
        int processes;
        bool templateGoes;
    } cases[] = {
        {"private", OBSOLETE, 1, true},
        {"obsolete, two processes", OBSOLETE, 2, false},
        {"released", READY, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EPMTaskTemplate* root = writeTemplate(c.label);
        const tag_t rootTag = root->tag();
        Tags processes;
        for (int i = 0; i < c.processes; ++i) processes.push_back(start(root, c.label));
        ASSERT_TRUE(root->setStage(c.stage).ok());
        control::reset_errors();
        EXPECT_EQ(deleteProcess(processes[0]), 0);
        EXPECT_FALSE(exists(processes[0]));
        EXPECT_EQ(exists(rootTag), !c.templateGoes);
    }
}

#if !WF_RELEASE9
TEST_F(DeletionTest, SubprocessRelationsGoWithTheProcess) {
    const tag_t parent = start(lone_, "parent");
    const tag_t process = start(lone_, "middle");
    const tag_t sub = start(lone_, "sub");
    ASSERT_TRUE(loadJob(parent)->attachSubprocess(process).ok());
    ASSERT_TRUE(loadJob(process)->attachSubprocess(sub).ok());
    EXPECT_EQ(deleteProcess(process), 0);
    TagList left;
    ASSERT_TRUE(loadJob(parent)->getAllSubprocesses(left).ok());
    EXPECT_EQ(left.size(), 0);
    int n = -1;
    tag_t* parents = nullptr;
    ASSERT_TRUE(loadJob(sub)->getAllParentprocess(&n, &parents).ok());
    EXPECT_EQ(n, 0);
    SM_free(parents);
}
#endif

// ---- what is refused ----

// A process that a folder holds is not deleted; nothing changes, its sub-process
// relations included, and the log names the class that holds it.
TEST_F(DeletionTest, ProcessHeldByAFolderIsRefused) {
    const tag_t process = start(running_, "held", {target_});
#if !WF_RELEASE9
    const tag_t sub = start(lone_, "sub");
    ASSERT_TRUE(loadJob(process)->attachSubprocess(sub).ok());
#endif
    Folder* folder = holdInFolder(process);
    const Tags parts = partsOf(process);
    const Tags listed = task_list(target_);
    control::clear_system_log();

    EXPECT_EQ(deleteProcess(process), EPM_process_referenced);
    EXPECT_EQ(epm_test::last_error().texts, (std::vector<std::string>{"held"}));
    int folderClass = 0;
    ASSERT_EQ(POM_class_of_instance(folder->tag(), &folderClass), 0);
    EXPECT_NE(control::system_log().find("Process " + std::to_string(process) + " [held] is referenced by class " +
                                         std::to_string(folderClass)),
              std::string::npos)
        << control::system_log();
    EXPECT_TRUE(allExist(parts));
    EXPECT_TRUE(noneLocked(parts));
    EXPECT_EQ(task_list(target_), listed);
#if !WF_RELEASE9
    TagList subs;
    ASSERT_TRUE(loadJob(process)->getAllSubprocesses(subs).ok());
    EXPECT_EQ(subs.tags(), (Tags{sub}));
#endif
}

// The access check of a refused deletion stores nothing: the accessor it makes for the
// login on first use goes with the refusal.
TEST_F(DeletionTest, RefusedDeletionLeavesNoAccessorBehind) {
    const tag_t process = start(running_, "held");
    (void)holdInFolder(process);
    tag_t world = 0;
    ASSERT_EQ(AM_find_accessor("World", nullptr, &world), 0);
    ASSERT_EQ(AM_delete_accessor(world), 0);
    ASSERT_TRUE(Tag(world).destroy().ok());
    const int accessors = instancesOf("AM_accessor");

    EXPECT_EQ(deleteProcess(process), EPM_process_referenced);
    EXPECT_EQ(instancesOf("AM_accessor"), accessors);
    EXPECT_TRUE(exists(process));
}

// The deleted objects are recorded for the clients whether they are being told of
// changes or not, and the changed list names none of them afterwards.
TEST_F(DeletionTest, DeletedObjectsAreRecordedForTheClients) {
    for (const bool updates : {true, false}) {
        SCOPED_TRACE(updates ? "client updates on" : "client updates off");
        control::set_client_update_enabled(updates);
        const tag_t process = start(lone_, "listed");
        const Tags parts = partsOf(process);
        for (const tag_t part : parts) ASSERT_TRUE(ZelkType::addToChangedTagList(part).ok());

        EXPECT_EQ(deleteProcess(process), 0);
        const Tags deleted = control::client_deleted_tags();
        for (const tag_t part : parts) EXPECT_NE(std::find(deleted.begin(), deleted.end(), part), deleted.end()) << part;
#if !WF_RELEASE9
        const Tags changed = control::client_changed_tags();
        for (const tag_t part : parts) EXPECT_EQ(std::find(changed.begin(), changed.end(), part), changed.end()) << part;
#endif
    }
    control::set_client_update_enabled(true);
}

// A host deletes a process through the object service: the process's own deletion
// decides, whether the process is finished or not, and takes its tasks with it.
TEST_F(DeletionTest, ObjectServiceDeletesAProcessWithItsTasks) {
    const struct {
        const char* label;
        bool finished;
    } cases[] = {{"unfinished", false}, {"completed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const tag_t target = item(c.label);
        const tag_t process = start(c.finished ? lone_ : running_, c.label, {target});
        ASSERT_EQ(loadJob(process)->rootTask()->getState(), c.finished ? EPM_completed : EPM_started);
        const Tags parts = partsOf(process);
        control::reset_errors();

        EXPECT_EQ(AOM_delete(process), 0) << testing::PrintToString(control::error_codes());
        EXPECT_TRUE(noneExists(parts));
        EXPECT_TRUE(task_list(target).empty());
    }
}

// A process that another process's task holds as a reference stays, and nothing of it
// is left locked.
TEST_F(DeletionTest, ObjectServiceRefusesAProcessAnotherProcessRefersTo) {
    const tag_t process = start(lone_, "watched");
    const tag_t other = start(running_, "waiting");
    setAttachments(loadJob(other)->rootTask()->tag(), {{process, EPM_reference_attachment}});
    const Tags parts = partsOf(process);
    control::reset_errors();

    EXPECT_EQ(AOM_delete(process), EPM_process_referenced);
    EXPECT_TRUE(allExist(parts));
    EXPECT_TRUE(noneLocked(parts));
}

// The login must be allowed to delete the process at all.
TEST_F(DeletionTest, ProcessTheLoginMayNotDeleteIsRefused) {
    const tag_t process = start(running_, "guarded");
    tag_t ann = 0;
    ASSERT_EQ(AM_find_accessor("User", "ann", &ann), 0);
    ASSERT_EQ(AM_revoke_privilege(process, ann, AM_delete_priv), 0);
    ASSERT_EQ(AM_save_acl(process), 0);
    const Tags parts = partsOf(process);
    EXPECT_EQ(deleteProcess(process), platform::codes::kNotOkToDelete);
    EXPECT_TRUE(allExist(parts));
    EXPECT_TRUE(noneLocked(parts));
}

// A removal that fails part-way is taken back whole: the database and the tasks in
// memory are as before, and the failure names the process.
TEST_F(DeletionTest, FailedRemovalLeavesEverythingAsItWas) {
    const tag_t process = start(running_, "kept", {target_});
    const Tags parts = partsOf(process);
    const Tags listed = task_list(target_);
    const std::vector<std::string> before = files();
    // The process object goes first (the first deletion of the removal), its tasks after.
    control::fail_calls_after("destroy", 1, 1, kInjected);
    EXPECT_EQ(deleteProcess(process), EPM_process_not_deleted);
    control::clear_faults();
    const auto codes = control::error_codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), kInjected), codes.end());
    EXPECT_EQ(epm_test::last_error().texts, (std::vector<std::string>{"kept"}));
    EXPECT_TRUE(allExist(parts));
    EXPECT_TRUE(noneLocked(parts));
    EXPECT_EQ(task_list(target_), listed);
    EXPECT_EQ(files(), before);
    // The tasks in memory still belong to their process.
    for (const auto& [name, task] : tasksOf(process)) {
        if (name == "process") continue;
        tag_t job = 0;
        EXPECT_TRUE(loadTask(task)->parentProcess(&job).ok());
        EXPECT_EQ(job, process) << name;
    }
    // And the next try goes through.
    EXPECT_EQ(deleteProcess(process), 0);
    EXPECT_TRUE(noneExists(parts));
}

// Whichever store call of a deletion fails (a lock, save, deletion, markpoint, refresh,
// load or read), through the class's deletion, the object service as a host deletes or
// the legacy deletion, the answer tells what happened: a failure leaves the whole
// process in place and unlocked, its audit file included; success leaves nothing of it.
TEST_F(DeletionTest, DeletionAnswersWhatHappenedWhicheverStepFails) {
    const struct {
        const char* label;
        int (*remove)(tag_t);
    } ways[] = {
        {"the class's deletion", &deleteProcess},
        {"AOM_delete", &AOM_delete},
        {"the legacy deletion", [](tag_t process) { return loadJob(process)->OLD_destroy().ok() ? 0 : -1; }},
    };
    for (const auto& way : ways) {
        for (const char* operation : {"lock", "save", "destroy", "markpoint", "refresh", "load", "read"}) {
            for (int skip = 0; skip < 30; ++skip) {
                SCOPED_TRACE(std::string(way.label) + ", " + operation + " " + std::to_string(skip));
                const tag_t process = start(running_, "faulty", {target_});
                const Tags parts = partsOf(process);
                const Tags listed = task_list(target_);
                const std::vector<std::string> before = files();
                control::reset_errors();
                control::fail_calls_after(operation, skip, 1, kInjected);
                const int answer = way.remove(process);
                control::clear_faults();
                if (answer == 0) {
                    EXPECT_TRUE(noneExists(parts));
                    continue;
                }
                EXPECT_TRUE(allExist(parts));
                EXPECT_TRUE(noneLocked(parts));
                EXPECT_EQ(task_list(target_), listed);
                EXPECT_EQ(files(), before);
                ASSERT_EQ(deleteProcess(process), 0);
            }
        }
    }
}

// An object collected to go after the process whose type cannot be read is left alone
// rather than deleted blind, and the deletion goes on: whichever type lookup fails, the
// answer is 0 with that one object still stored and everything else gone, or a failure
// with everything as it was.
TEST_F(DeletionTest, ObjectWhoseTypeCannotBeReadIsLeftAlone) {
    const Review review = reviewTemplate();
    int signoffsLeft = 0;
    int tasksLeft = 0;
    size_t taskCount = 0;
    for (int skip = 0;; ++skip) {
        SCOPED_TRACE("object_type " + std::to_string(skip));
        ASSERT_LT(skip, 60) << "the deletion never stops asking for types";
        const auto tasks = startReview(review);
        const tag_t process = tasks.at("process");
        const Tags signoffs = signoffsOf(tasks.at("perform-signoffs"));
        ASSERT_EQ(signoffs.size(), 2u);
        taskCount = tasks.size() - 1;
        Tags parts = partsOf(process);
        const Tags listed = task_list(target_);
        bool asked = false;
        control::at_store_call("object_type", skip + 1, [&asked] { asked = true; });
        control::fail_calls_after("object_type", skip, 1, kInjected);
        const int answer = deleteProcess(process);
        control::clear_faults();
        control::at_store_call(nullptr, 0, {});
        if (!asked) {
            // Past the last lookup: a plain deletion.
            EXPECT_EQ(answer, 0);
            EXPECT_TRUE(noneExists(parts));
            EXPECT_TRUE(noneExists(signoffs));
            break;
        }
        parts.insert(parts.end(), signoffs.begin(), signoffs.end());
        if (answer != 0) {
            EXPECT_TRUE(allExist(parts));
            EXPECT_TRUE(noneLocked(parts));
            EXPECT_EQ(task_list(target_), listed);
            ASSERT_EQ(deleteProcess(process), 0);
            continue;
        }
        Tags left;
        std::copy_if(parts.begin(), parts.end(), std::back_inserter(left), [](tag_t t) { return exists(t); });
        EXPECT_FALSE(exists(process));
        EXPECT_LE(left.size(), 1u) << testing::PrintToString(left);
        EXPECT_TRUE(noneLocked(left)) << "what is left alone is free for others";
        if (left.size() != 1) continue;
        if (std::find(signoffs.begin(), signoffs.end(), left[0]) != signoffs.end()) ++signoffsLeft;
        for (const auto& [name, task] : tasks)
            if (name != "process" && task == left[0]) ++tasksLeft;
    }
    // Each signoff's and each task's lookup failed once, and each time that object alone
    // stayed.
    EXPECT_EQ(signoffsLeft, 2);
    EXPECT_EQ(static_cast<size_t>(tasksLeft), taskCount);
}

// A target that fails to load fails the deletion unless it is gone, and a gone object's
// code that the caller's stack holds already (from a step before) does not make it gone:
// whichever load fails, the deletion either leaves everything as it was or leaves the
// target naming none of the process's tasks. The caller's entry stays where it was.
TEST_F(DeletionTest, ATargetThatFailsToLoadIsNotTakenForGone) {
    for (int skip = 0;; ++skip) {
        SCOPED_TRACE("load " + std::to_string(skip));
        ASSERT_LT(skip, 60) << "the deletion never stops loading";
        const tag_t process = start(running_, "faulty", {target_});
        const Tags parts = partsOf(process);
        const Tags listed = task_list(target_);
        EPMJob* job = loadJob(process);
        epm_test::drop_from_memory({target_});
        control::reset_errors();
        (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kInstanceGone);
        bool asked = false;
        control::at_store_call("load", skip + 1, [&asked] { asked = true; });
        control::fail_calls_after("load", skip, 1, platform::codes::kStoreFailure);
        const bool deleted = job->destroy().ok();
        control::clear_faults();
        control::at_store_call(nullptr, 0, {});
        EXPECT_EQ(epm_test::first_code(), platform::codes::kInstanceGone);
        if (deleted) {
            EXPECT_FALSE(asked) << "a load failed and the deletion went on";
            EXPECT_TRUE(noneExists(parts));
            EXPECT_TRUE(task_list(target_).empty());
            break;
        }
        EXPECT_EQ(epm_test::last_code(), platform::codes::kStoreFailure);
        EXPECT_TRUE(allExist(parts));
        EXPECT_TRUE(noneLocked(parts));
        EXPECT_EQ(task_list(target_), listed);
        ASSERT_EQ(deleteProcess(process), 0);
    }
}

// The bypass privilege is the deletion's own business: the caller ends as it began.
TEST_F(DeletionTest, CallersBypassPrivilegeIsLeftAsItWas) {
    const struct {
        const char* label;
        bool held;
        bool refused;
    } cases[] = {
        {"not held, deleted", false, false},
        {"held, deleted", true, false},
        {"not held, refused", false, true},
        {"held, refused", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const tag_t process = start(running_, c.label);
        if (c.refused) control::fail_calls_after("destroy", 0, 1, kInjected);
        if (c.held) {
            ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
        }
        EXPECT_EQ(deleteProcess(process) == 0, !c.refused);
        control::clear_faults();
        bool held = !c.held;
        ASSERT_EQ(loginUser::isByPassPrivilege(&held), 0);
        EXPECT_EQ(held, c.held);
        if (held) {
            ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
        }
    }
}

// ---- the legacy deletion and the access-list call ----

TEST_F(DeletionTest, LegacyDeletionOfAProcessMadeFromATemplate) {
    const tag_t process = start(running_, "legacy", {target_});
    const Tags parts = partsOf(process);
    control::reset_errors();
    EXPECT_TRUE(loadJob(process)->OLD_destroy().ok());
    EXPECT_TRUE(control::error_codes().empty()) << testing::PrintToString(control::error_codes());
    EXPECT_TRUE(noneExists(parts));
    EXPECT_TRUE(task_list(target_).empty());
    EXPECT_TRUE(files().empty());
}

// The legacy deletion is all or nothing as well.
TEST_F(DeletionTest, FailedLegacyDeletionLeavesEverythingAsItWas) {
    const tag_t process = start(running_, "legacy", {target_});
    const Tags parts = partsOf(process);
    const Tags listed = task_list(target_);
    control::reset_errors();
    control::fail_calls_after("destroy", 1, 1, kInjected);
    EXPECT_FALSE(loadJob(process)->OLD_destroy().ok());
    control::clear_faults();
    EXPECT_EQ(epm_test::last_code(), EPM_process_not_deleted);
    EXPECT_TRUE(allExist(parts));
    EXPECT_TRUE(noneLocked(parts));
    EXPECT_EQ(task_list(target_), listed);
    for (const auto& [name, task] : tasksOf(process)) {
        if (name == "process") continue;
        tag_t job = 0;
        EXPECT_TRUE(loadTask(task)->parentProcess(&job).ok());
        EXPECT_EQ(job, process) << name;
        EXPECT_FALSE(lockedByAnyone(task)) << name;
    }
}

// A refused legacy deletion gives back the lock it took on the process.
TEST_F(DeletionTest, RefusedLegacyDeletionLeavesTheProcessUnlocked) {
    const tag_t process = start(running_, "legacy held");
    (void)holdInFolder(process);
    const Tags parts = partsOf(process);
    control::reset_errors();
    EXPECT_FALSE(loadJob(process)->OLD_destroy().ok());
    ASSERT_FALSE(control::error_codes().empty());
    EXPECT_EQ(control::error_codes().back(), EPM_process_referenced);
    EXPECT_TRUE(allExist(parts));
    EXPECT_TRUE(noneLocked(parts));
}

TEST_F(DeletionTest, RestoringTargetAccessChangesNothing) {
    const tag_t process = start(running_, "acl", {target_});
    EXPECT_TRUE(loadJob(process)->restoreTargetAcl(nullptr).ok());
    EXPECT_TRUE(control::error_codes().empty());
}

}  // namespace
