// A review as its participants see it in their inboxes: who performs and who tracks it
// from the creation through each decision to the completion, a rejection answered by a
// demotion that restarts the review, the whole process suspended and resumed, and a
// review past its due date found by the overdue enquiry and noticed by mail.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inbox_fixture.h"
#include "platform/control/clock.h"

namespace {

namespace control = platform::control;
using epm_test::Names;

class ReviewInboxTest : public epm_test::InboxTest {
protected:
    void SetUp() override {
        InboxTest::SetUp();
        if (HasFatalFailure()) return;
        setAdhocSignoffs(true);
        EPMTaskTemplate* proc = writeTemplate("proc");
        const epm_test::ReviewTemplates level = reviewLevel(proc);
        addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob", "cat", "$AUTO_COMPLETE", "-quorum=2"});
        process_ = createProcess(proc);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        control::reset_errors();
    }

    tag_t perform() { return tasks_["perform-signoffs"]; }
    int state(const char* name) { return loadTask(tasks_.at(name))->getState(); }

    // Who has the perform step to perform and to track: ann, bob, cat.
    struct Seen {
        Names perform;
        Names track;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen() {
        std::vector<Seen> out;
        for (const char* user : {"ann", "bob", "cat"}) out.push_back({toPerform(users[user]), toTrack(users[user])});
        return out;
    }

    tag_t process_ = 0;
};

const Names kStep{"perform-signoffs"};

TEST_F(ReviewInboxTest, TheReviewThroughItsParticipantsInboxes) {
    // ann, the responsible party, follows the review; its reviewers have it to perform.
    EXPECT_EQ(seen(), (std::vector<Seen>{{{}, kStep}, {kStep, {}}, {kStep, {}}}));
    ASSERT_TRUE(decide(perform(), signoffOf("bob"), SIGNOFF_approved).ok());
    EXPECT_EQ(seen(), (std::vector<Seen>{{{}, kStep}, {{}, kStep}, {kStep, {}}}));
    ASSERT_TRUE(decide(perform(), signoffOf("cat"), SIGNOFF_rejected).ok());
    EXPECT_EQ(seen(), (std::vector<Seen>{{{}, kStep}, {{}, kStep}, {{}, kStep}}));

    // The rejection is answered by a demotion: the review runs again, undecided.
    ASSERT_TRUE(loadTask(perform())->demote(EPM_started, "once more").ok());
    EXPECT_EQ(state("perform-signoffs"), EPM_started);
    EXPECT_EQ(signoff(signoffOf("bob"))->decision(), SIGNOFF_no_decision);
    EXPECT_EQ(signoff(signoffOf("cat"))->decision(), SIGNOFF_no_decision);
    EXPECT_EQ(seen(), (std::vector<Seen>{{{}, kStep}, {kStep, {}}, {kStep, {}}}));

    // The whole process is suspended and resumed; the folders stay as they were.
    control::define_preference(control::kSiteLayer, "INBOX_hide_suspended_tasks", {"3"});
    ASSERT_EQ(EPM_trigger_action(perform(), EPM_suspend_action, ""), 0);
    for (const char* name : {"proc", "review", "perform-signoffs"}) EXPECT_EQ(state(name), 132) << name;
    EXPECT_EQ(seen(), (std::vector<Seen>{{{}, kStep}, {kStep, {}}, {kStep, {}}}));
    ASSERT_EQ(EPM_trigger_action(tasks_["proc"], EPM_resume_action, ""), 0);
    for (const char* name : {"proc", "review", "perform-signoffs"}) EXPECT_EQ(state(name), EPM_started) << name;

    // Two approvals complete the process, and nobody has anything left.
    ASSERT_TRUE(decide(perform(), signoffOf("bob"), SIGNOFF_approved).ok());
    ASSERT_TRUE(decide(perform(), signoffOf("cat"), SIGNOFF_approved).ok());
    EXPECT_EQ(state("proc"), EPM_completed);
    EXPECT_EQ(seen(), (std::vector<Seen>{{{}, {}}, {{}, {}}, {{}, {}}}));
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(ReviewInboxTest, AReviewPastItsDueDateIsFoundAndNoticed) {
    control::fix_clock(1'700'000'000);
    const tag_t reviewers = aliasList("$REVIEWERS", {});
    EPMTask* step = loadTask(perform());
    ASSERT_TRUE(step->lock(0).ok());
    tag_t recipients[] = {reviewers};
    ASSERT_TRUE(step->recipients(1, recipients).ok());
    ASSERT_TRUE(step->save().ok());
    ASSERT_TRUE(step->unlock().ok());
    ASSERT_EQ(EPM_set_task_due_date(perform(), platform::dates::from_seconds(1'700'000'000 - 3600)), 0);

    // The monitor finds it and marks it late, which sends the notice.
    int n = 0;
    tag_t* overdue = nullptr;
    ASSERT_EQ(EPMTask::getOverDueTasks(platform::dates::from_seconds(1'700'000'000), &n, &overdue), 0);
    ASSERT_EQ(std::vector<tag_t>(overdue, overdue + n), std::vector<tag_t>{perform()});
    SM_free(overdue);
    control::reset_recorders();
    ASSERT_TRUE(step->lock(0).ok());
    ASSERT_TRUE(step->late(true, perform()).ok());
    ASSERT_TRUE(step->save().ok());
    ASSERT_TRUE(step->unlock().ok());
    ASSERT_EQ(control::sent_mail().size(), 1u);
    EXPECT_EQ(control::sent_mail().front().users, (std::vector<std::string>{"bob", "cat"}));
    EXPECT_NE(control::sent_mail().front().body.find("Task \"perform-signoffs\" has passed its due date"),
              std::string::npos);
    // Once late, it is no longer overdue.
    ASSERT_EQ(EPMTask::getOverDueTasks(platform::dates::from_seconds(1'700'000'000), &n, &overdue), 0);
    EXPECT_EQ(n, 0);
}

}  // namespace
