// A running process follows an edited private copy of its template: tasks of removed
// templates go, added templates get tasks, names, profile signoffs, durations and
// recipients follow the copy, and the copy becomes the process's template; a copy whose
// process was released before the update is given up.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epm_signoff_itk.h"
#include "epm/include/epm_task_template_itk.h"
#include "epm/include/epmsignoffprofile.h"
#include "epm/include/resourcepool.h"
#include "epm/include/signoff.h"
#include "epm/include/userinbox.h"
#include "platform/libadmin/sa.h"
#include "platform/libsysbase/sm.h"
#include "reader_session.h"
#include "state_machine_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::hold_released;
using Tags = std::vector<tag_t>;
using Texts = std::vector<std::string>;

class UpdateTest : public epm_test::StateMachineTest {
protected:
    void SetUp() override {
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        defineSignoff();
        defineResourcePool();
        defineUserInBox();
        defineEPMSignoffProfile();
        // Recipients may name address lists.
        epm_test::declare_alias_list_class();
        ASSERT_EQ(Signoff::initializeClass(), 0);
        ASSERT_EQ(ResourcePool::initializeClass(), 0);
        ASSERT_EQ(UserInbox::initializeClass(), 0);
        ASSERT_EQ(EPMSignoffProfile::initializeClass(), 0);
        // Every user may change a running process.
        control::define_preference(control::kSiteLayer, "WORKFLOW_adhoc_process", {"0"});
        control::define_preference(control::kSiteLayer, "EPM_adhoc_signoffs", {"true"});
        ASSERT_NE(control::create_role("checker"), tag_t{0});
        for (const char* id : {"bob", "cat"}) ASSERT_NE(control::create_user({id}), tag_t{0});
        bob_ = control::add_member("bob", "eng", "designer", true);
        cat_ = control::add_member("cat", "eng", "checker", true);
        ASSERT_EQ(SA_find_user("bob", &bobUser_), 0);
        ASSERT_EQ(SA_find_user("ann", &annUser_), 0);

        // proc: do tasks that wait (kept, named, timed, own), one that completes at once
        // (gone), and a review held before its start whose select step has two profiles.
        proc_ = writeTemplate("proc");
        for (const char* name : {"kept", "named", "timed", "own"})
            addRule(writeTemplate(name, proc_->tag()), EPM_complete_action, "test-hold");
        writeTemplate("gone", proc_->tag());
        EPMTaskTemplate* review = writeTemplate("review", proc_->tag(), "EPMReviewTaskTemplate");
        addRule(review, EPM_start_action, "test-hold");
        EPMTaskTemplate* select = writeTemplate("select", review->tag(), "EPMSelectSignoffTaskTemplate");
        writeTemplate("perform", review->tag(), "EPMPerformSignoffTaskTemplate");
        tag_t eng = 0;
        tag_t designer = 0;
        tag_t checker = 0;
        ASSERT_EQ(SA_find_group("eng", &eng), 0);
        ASSERT_EQ(SA_find_role("designer", &designer), 0);
        ASSERT_EQ(SA_find_role("checker", &checker), 0);
        const tag_t roles[] = {designer, checker};
        const tag_t groups[] = {eng, eng};
        const EPM_logical_t allow[] = {false, false};
        const int reviewers[] = {1, 1};
        tag_t* made = nullptr;
        ASSERT_EQ(EPM_create_signoff_profiles(select->tag(), -1, 2, roles, groups, allow, reviewers, &made), 0);
        designerProfile_ = made[0];
        checkerProfile_ = made[1];
        SM_free(made);
        for (const char* name : {"timed", "own"}) setDuration(templateNamed(name), {"0", "0", "1", "0", "0"});
        TagList recipients;
        recipients.add(annUser_);
        ASSERT_TRUE(templateNamed("timed")->setRecipients(recipients).ok());
        ASSERT_TRUE(templateNamed("own")->setRecipients(recipients).ok());
        // The named task shows on the targets while it runs.
        showInProcessStage(templateNamed("named"));
        ASSERT_TRUE(proc_->setStage(READY).ok());

        target_ = item("ITEM-1");
        process_ = createProcess(proc_, "running", {{target_, EPM_target_attachment}});
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        control::reset_errors();
    }

    EPMTaskTemplate* templateNamed(const char* name) const { return templateIn(proc_, name); }

    static EPMTaskTemplate* templateIn(EPMTaskTemplate* root, const char* name) {
        Collection tree;
        EXPECT_TRUE(root->getMeAndDescendentTaskTemplates(&tree).ok());
        for (int i = 0; i < tree.size(); ++i) {
            auto* t = static_cast<EPMTaskTemplate*>(tree.at(i));
            if (std::string(t->name()) == name) return t;
        }
        ADD_FAILURE() << "no template " << name;
        return nullptr;
    }

    static void setDuration(EPMTaskTemplate* t, const Texts& parts) {
        std::vector<String> texts;
        for (const std::string& part : parts) texts.emplace_back(part.c_str());
        std::vector<String*> pointers;
        for (String& text : texts) pointers.push_back(&text);
        ASSERT_TRUE(t->setDuration(static_cast<int>(pointers.size()), pointers.data()).ok());
    }

    // A stored signoff for the member attached to the select step: from the profile, or
    // ad hoc when the profile is 0.
    tag_t signoff(tag_t member, tag_t profile) {
        tag_t made = 0;
        if (profile != 0) {
            EXPECT_EQ(EPM_create_profile_signoff(tasks_.at("select"), member, profile, &made), 0);
            return made;
        }
        EXPECT_EQ(CR_create_signoff(member, &made), 0);
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(made).object(Signoff::kClassName, &object).ok());
        auto* adhoc = dynamic_cast<Signoff*>(object);
        EXPECT_TRUE(adhoc->setOriginType(SIGNOFF_from_adhoc).ok());
        EXPECT_TRUE(adhoc->save().ok());
        EXPECT_TRUE(adhoc->unlock().ok());
        setAttachments(tasks_.at("select"), {{made, EPM_signoff_attachment}});
        return made;
    }

    static Signoff* signoffObject(tag_t tag) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(tag).object(Signoff::kClassName, &object).ok());
        return dynamic_cast<Signoff*>(object);
    }

    // The private copy of the process's template, as its editor gets it.
    EPMTaskTemplate* ownCopy() {
        tag_t copy = 0;
        EXPECT_TRUE(loadJob(process_)->getOwnProcessTemplate(&copy).ok());
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(copy).object(&object).ok());
        return dynamic_cast<EPMTaskTemplate*>(object);
    }

    // A new template under `parent` in a copy.
    static EPMTaskTemplate* addTemplate(EPMTaskTemplate* parent, const char* name) {
        EPMTaskTemplate* made = nullptr;
        const status_t created =
            EPMTaskTemplate::createInstance(String(name), String(""), parent->tag(), PROCESS_TEMPLATES, 0, &made);
        EXPECT_TRUE(created.ok());
        EXPECT_TRUE(made->save().ok());
        EXPECT_TRUE(made->unlock().ok());
        return made;
    }

    int update() {
        control::reset_errors();
        if (loadJob(process_)->updateOnTemplateChanges().ok()) return 0;
        return control::error_codes().empty() ? -1 : control::error_codes().back();
    }

    tag_t processTemplate() const {
        tag_t found = 0;
        EXPECT_TRUE(loadJob(process_)->getProcessTemplate(found).ok());
        return found;
    }

    static Texts durationOf(tag_t task) {
        int n = 0;
        char** parts = nullptr;
        EXPECT_TRUE(loadTask(task)->duration(&n, &parts).ok());
        Texts out;
        for (int i = 0; i < n; ++i) {
            out.emplace_back(parts[i]);
            SM_free(parts[i]);
        }
        SM_free(parts);
        return out;
    }
    // The task's duration in minutes as the store holds it.
    static int storedMinutes(tag_t task) {
        int attribute = 0;
        EXPECT_EQ(POM_attr_id_of_attr("task_duration", EPMTask::kClassName, &attribute), 0);
        return epm_test::as_reader([&] {
            int minutes = -1;
            EXPECT_EQ(POM_ask_attr_int(task, attribute, &minutes), 0);
            return minutes;
        });
    }
    static Tags recipientsOf(tag_t task) {
        TagList list;
        EXPECT_TRUE(loadTask(task)->recipients(list).ok());
        return list.tags();
    }

    Tags taskTags() const {
        TagList all;
        EXPECT_TRUE(loadJob(process_)->allTasks(all).ok());
        return all.tags();
    }

    tag_t bob_ = 0;
    tag_t cat_ = 0;
    tag_t bobUser_ = 0;
    tag_t annUser_ = 0;
    tag_t designerProfile_ = 0;
    tag_t checkerProfile_ = 0;
    EPMTaskTemplate* proc_ = nullptr;
    tag_t target_ = 0;
    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
};

TEST_F(UpdateTest, RunningProcessFollowsTheEditedCopy) {
    const tag_t designerSignoff = signoff(bob_, designerProfile_);
    const tag_t checkerSignoff = signoff(cat_, checkerProfile_);
    const tag_t adhocSignoff = signoff(bob_, 0);
    ASSERT_EQ(loadTask(tasks_.at("gone"))->getState(), EPM_completed);
    // The running task "own" was given a duration and recipients of its own.
    EPMTask* own = loadTask(tasks_.at("own"));
    ASSERT_TRUE(own->lock(0).ok());
    char five[] = "5";
    char zero[] = "0";
    char* ownDuration[] = {zero, zero, five, zero, zero};
    ASSERT_TRUE(own->duration(5, ownDuration).ok());
    ASSERT_TRUE(own->recipients(1, &bobUser_).ok());
    ASSERT_TRUE(own->save().ok());
    ASSERT_TRUE(own->unlock().ok());

    EPMTaskTemplate* copy = ownCopy();
    ASSERT_NE(copy, nullptr);
    const tag_t copyTag = copy->tag();
    ASSERT_EQ(EPM_delete_task_template(templateIn(copy, "gone")->tag()), 0);
    const tag_t added = addTemplate(copy, "added")->tag();
    ASSERT_TRUE(templateIn(copy, "named")->setName(String("renamed")).ok());
    setDuration(templateIn(copy, "timed"), {"0", "0", "3", "0", "0"});
    TagList newRecipients;
    newRecipients.add(bobUser_);
    ASSERT_TRUE(templateIn(copy, "timed")->setRecipients(newRecipients).ok());
    EPMTaskTemplate* copySelect = templateIn(copy, "select");
    TagList copyProfiles;
    ASSERT_TRUE(copySelect->getAllSignoffProfiles(copyProfiles).ok());
    ASSERT_EQ(copyProfiles.size(), 2);
    const tag_t droppedProfile = copyProfiles.at(1);
    ASSERT_TRUE(copySelect->removeSignoffProfile(1, &droppedProfile).ok());

    EXPECT_EQ(update(), 0);
    EXPECT_TRUE(control::error_codes().empty()) << testing::PrintToString(control::error_codes());
    EXPECT_EQ(processTemplate(), copyTag);

    // Tasks: the completed task of the removed template is gone, the added template has
    // a task under the root, free of locks; the renamed template renamed its task.
    EXPECT_FALSE(exists(tasks_.at("gone")));
    const auto now = tasksOf(process_);
    ASSERT_EQ(now.count("added"), 1u);
    EPMTask* addedTask = loadTask(now.at("added"));
    EXPECT_EQ(addedTask->parentTask(), loadTask(now.at("proc")));
    EXPECT_EQ(addedTask->getState(), EPM_unassigned);
    Tag madeFrom;
    ASSERT_TRUE(addedTask->getTaskTemplate(madeFrom).ok());
    EXPECT_EQ(madeFrom, added);
    EXPECT_EQ(now.count("named"), 0u);
    EXPECT_EQ(now.at("renamed"), tasks_.at("named"));
    for (const auto& [name, task] : now) {
        if (name == "process") continue;
        EXPECT_FALSE(lockedByAnyone(task)) << name;
    }
    EXPECT_TRUE(loadJob(process_)->isLocked()) << "the process stays with its editor";
    EXPECT_EQ(loadTask(now.at("select"))->parentTask(), loadTask(now.at("review")));

    // Settings: a changed template setting reaches its task; an unchanged one leaves the
    // task's own.
    EXPECT_EQ(durationOf(tasks_.at("timed")), (Texts{"0", "0", "3", "0", "0"}));
    EXPECT_EQ(recipientsOf(tasks_.at("timed")), (Tags{bobUser_}));
    EXPECT_EQ(durationOf(tasks_.at("own")), (Texts{"0", "0", "5", "0", "0"}));
    EXPECT_EQ(recipientsOf(tasks_.at("own")), (Tags{bobUser_}));
    // The settings a task takes are stored before the task is let go.
    EXPECT_EQ(epm_test::stored_tags(tasks_.at("timed"), EPMTask::kClassName, "recipients"), (Tags{bobUser_}));
    EXPECT_EQ(storedMinutes(tasks_.at("timed")), 3 * 1440);

    // Signoffs: the kept profile's signoff follows the copy's profile, the signoff of the
    // deleted profile is detached and deleted, the ad hoc one stays as it was.
    int n = 0;
    tag_t* left = nullptr;
    ASSERT_TRUE(loadTask(tasks_.at("select"))->attachedObjects(EPM_signoff_attachment, &n, &left).ok());
    EXPECT_EQ(Tags(left, left + n), (Tags{designerSignoff, adhocSignoff}));
    SM_free(left);
    EXPECT_FALSE(exists(checkerSignoff));
    EXPECT_EQ(signoffObject(designerSignoff)->getOriginTag(), copyProfiles.at(0));
    int originType = -1;
    ASSERT_TRUE(signoffObject(adhocSignoff)->getOriginType(&originType).ok());
    EXPECT_EQ(originType, SIGNOFF_from_adhoc);
    EXPECT_TRUE(exists(proc_->tag())) << "the shared template stays";

    // Once applied, the edit is done: a second call finds nothing to do.
    const Tags before = taskTags();
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(taskTags(), before);
    EXPECT_EQ(processTemplate(), copyTag);
}

// A process on a private copy that is given another one leaves the first copy behind.
TEST_F(UpdateTest, SupersededPrivateCopyGoes) {
    const tag_t first = ownCopy()->tag();
    ASSERT_EQ(update(), 0);
    const tag_t second = ownCopy()->tag();
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(processTemplate(), second);
    EXPECT_FALSE(exists(first));
    EXPECT_TRUE(exists(proc_->tag()));
}

// Without a pending copy there is nothing to do, whether the process is locked or not.
TEST_F(UpdateTest, NoPendingCopyChangesNothing) {
    const Tags before = taskTags();
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "not locked");
        EPMJob* job = loadJob(process_);
        if (locked) {
            ASSERT_TRUE(job->lock(0).ok());
        }
        EXPECT_EQ(update(), 0);
        EXPECT_EQ(taskTags(), before);
        EXPECT_EQ(processTemplate(), proc_->tag());
        if (locked) {
            ASSERT_TRUE(job->unlock().ok());
        }
    }
}

// A process its editor released before the update gives the copy up: the copy goes and
// the tasks are free again.
TEST_F(UpdateTest, CopyOfAReleasedProcessIsGivenUp) {
    EPMTaskTemplate* copy = ownCopy();
    const tag_t copyTag = copy->tag();
    (void)addTemplate(copy, "never");
    ASSERT_TRUE(loadJob(process_)->unlock().ok());
    const Tags before = taskTags();

    EXPECT_EQ(update(), 0);
    EXPECT_FALSE(exists(copyTag));
    EXPECT_EQ(processTemplate(), proc_->tag());
    EXPECT_EQ(taskTags(), before);
    for (const tag_t task : before) EXPECT_FALSE(lockedByAnyone(task)) << task;
    EXPECT_FALSE(lockedByAnyone(process_));
}

// An update that fails is taken back whole and the process is released; the copy stays
// pending, so the next call gives it up.
TEST_F(UpdateTest, FailedUpdateLeavesTheProcessAsItWas) {
    EPMTaskTemplate* copy = ownCopy();
    const tag_t copyTag = copy->tag();
    ASSERT_TRUE(templateIn(copy, "named")->setName(String("renamed")).ok());
    (void)addTemplate(copy, "added");
    const Tags before = taskTags();
    control::fail_calls_after("save", 8, 1, 919300);
    EXPECT_NE(update(), 0);
    control::clear_faults();
    EXPECT_EQ(taskTags(), before);
    EXPECT_EQ(processTemplate(), proc_->tag());
    EXPECT_EQ(tasksOf(process_).count("named"), 1u);
    EXPECT_FALSE(lockedByAnyone(process_));

    EXPECT_EQ(update(), 0);
    EXPECT_FALSE(exists(copyTag));
    EXPECT_EQ(processTemplate(), proc_->tag());
}

// Whichever of the last reads of an update fails (the reads that bring each task up to
// date come last), the update answers what happened: a failure leaves the process on its
// template and released, a success has brought every task up to date and released it.
TEST_F(UpdateTest, UpdateWithAnUnreadableValueAnswersWhatHappened) {
    constexpr int kInjected = 919301;
    EPMTaskTemplate* small = writeTemplate("small");
    for (const char* name : {"first", "second"}) addRule(writeTemplate(name, small->tag()), EPM_complete_action, "test-hold");
    ASSERT_TRUE(small->setStage(READY).ok());
    struct Outcome {
        bool updated = false;
        bool met = false;  // the update came to the failing read
    };
    // A new process with its copy pending, updated while the read after `skip` more fails.
    const auto run = [&](int skip) {
        Outcome outcome;
        const tag_t process = createProcess(small, "small");
        EXPECT_NE(process, tag_t{0});
        EPMJob* job = loadJob(process);
        tag_t copy = 0;
        EXPECT_TRUE(job->getOwnProcessTemplate(&copy).ok());
        tag_t inForce = 0;
        EXPECT_TRUE(job->getProcessTemplate(inForce).ok());
        TagList tasks;
        EXPECT_TRUE(job->allTasks(tasks).ok());
        control::reset_errors();
        control::fail_calls_after("read", skip, 1, kInjected);
        outcome.updated = job->updateOnTemplateChanges().ok();
        // A read that was not reached is still to fail: within as many reads as were skipped.
        outcome.met = true;
        const int attachments = epm_test::attr_of(EPMTask::kClassName, "attachments");
        for (int i = 0; outcome.met && i <= skip; ++i) {
            int n = 0;
            tag_t* attached = nullptr;
            outcome.met = POM_ask_attr_tags(tasks.at(0), attachments, &n, &attached) != kInjected;
            SM_free(attached);
        }
        control::clear_faults();
        control::reset_errors();
        if (outcome.updated) {
            for (const tag_t task : tasks.tags()) EXPECT_FALSE(lockedByAnyone(task)) << "updated, yet still locked";
        } else {
            tag_t after = 0;
            EXPECT_TRUE(job->getProcessTemplate(after).ok());
            EXPECT_EQ(after, inForce);
            EXPECT_FALSE(lockedByAnyone(process));
        }
        return outcome;
    };
    // The number of reads of a clean update, then the last of them one by one.
    int reads = 1;
    while (run(reads).met) reads *= 2;
    for (int low = reads / 2, high = reads; low + 1 < high;) {
        const int middle = (low + high) / 2;
        (run(middle).met ? low : high) = middle;
        reads = high;
    }
    ASSERT_TRUE(run(reads - 1).met);
    for (int skip = reads - 1; skip >= 0 && skip >= reads - 120 && !HasFailure(); --skip) {
        SCOPED_TRACE(skip);
        const Outcome outcome = run(skip);
        EXPECT_TRUE(outcome.met);
    }
}

// A task added through the copy takes part in the run: it follows its predecessor and
// the process completes with it.
TEST_F(UpdateTest, ExtraTaskRunsToTheEndOfTheProcess) {
    EPMTaskTemplate* copy = ownCopy();
    EPMTaskTemplate* extra = addTemplate(copy, "extra");
    const tag_t kept = templateIn(copy, "kept")->tag();
    ASSERT_EQ(EPM_add_predecessor_task_templates(extra->tag(), 1, &kept, EPM_start_action), 0);
    ASSERT_EQ(epm_test::stored_tags(target_, "WorkspaceObject", "process_stage_list"),
              (Tags{tasks_.at("proc"), tasks_.at("named")}));
    // The other work of the process is given up on the way.
    for (const char* name : {"named", "timed", "own", "review"})
        ASSERT_EQ(EPM_delete_task_template(templateIn(copy, name)->tag()), 0) << name;
    ASSERT_EQ(update(), 0);
    ASSERT_TRUE(loadJob(process_)->unlock().ok());
    const auto tasks = tasksOf(process_);
    ASSERT_EQ(tasks.size(), 5u) << "the process, proc, kept, gone and extra";
    // The target no longer lists a task that is gone.
    EXPECT_EQ(epm_test::stored_tags(target_, "WorkspaceObject", "process_stage_list"), (Tags{tasks.at("proc")}));
    ASSERT_EQ(loadTask(tasks.at("extra"))->getState(), EPM_unassigned);

    hold_released() = true;
    ASSERT_EQ(EPM_trigger_action(tasks.at("kept"), EPM_complete_action, ""), 0);
    EXPECT_EQ(loadTask(tasks.at("extra"))->getState(), EPM_completed);
    EXPECT_EQ(loadTask(tasks.at("proc"))->getState(), EPM_completed);
}

}  // namespace
