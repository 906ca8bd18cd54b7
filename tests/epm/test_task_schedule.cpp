// Due dates and lateness: the late flag a new due date clears, the project a root task
// reports to, conflicting due dates of related tasks, the overdue tasks, the late
// notice with its recipients; and the recipient tokens of notifications.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/code/epmtask_internal.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "inbox_fixture.h"
#include "reader_session.h"
#include "platform/codes.h"
#include "platform/control/clock.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;

constexpr std::time_t kNow = 1'700'000'000;  // 2023/11/14 22:13:20
constexpr std::time_t kDay = 86'400;

date_s at(std::time_t seconds) { return platform::dates::from_seconds(seconds); }

class ScheduleTest : public epm_test::InboxTest {
protected:
    void SetUp() override {
        InboxTest::SetUp();
        if (HasFatalFailure()) return;
        control::fix_clock(kNow);
    }

    // proc with the named children, each started and held.
    void held(const std::vector<const char*>& names) {
        EPMTaskTemplate* proc = writeTemplate("proc");
        for (const char* name : names) {
            templates_[name] = writeTemplate(name, proc->tag());
            addRule(templates_[name], EPM_complete_action, "test-wait");
        }
        started(proc);
    }

    // proc - review with the ad-hoc reviewers.
    void review(const std::vector<std::string>& reviewers) { (void)adhocReview(reviewers); }

    void setLate(const char* name) { ASSERT_TRUE(task(name)->setLate(true).ok()); }

    // The users a sequence of tokens names for one task, and the pool flag afterwards.
    // Every token but the last answers 0; the last answers `lastCode`.
    Tags tokens(const char* name, const std::vector<const char*>& sequence, int lastCode = 0) {
        TagList list;
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            const int expected = i + 1 == sequence.size() ? lastCode : 0;
            EXPECT_EQ(task(name)->parse_recipient_token(sequence[i], list), expected) << sequence[i];
        }
        return list.tags();
    }
    bool poolFlag(const char* name) {
        mail_attributes_s flags{};
        task(name)->getMailAttributes(&flags);
        return flags.no_pool_recipients;
    }

    std::map<std::string, EPMTaskTemplate*> templates_;
};

TEST_F(ScheduleTest, ANewDueDateClearsTheLateFlagWhenItLiesAhead) {
    held({"work"});
    const struct {
        const char* what;
        date_s due;
        bool late;
    } cases[] = {
        {"tomorrow", at(kNow + kDay), false},
        {"yesterday", at(kNow - kDay), true},
        {"no date", date_s{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setLate("work");
        ASSERT_EQ(EPM_set_task_due_date(tasks_["work"], c.due), 0);
        EXPECT_EQ(task("work")->isLate(), c.late);
    }
    // A flag never set reads as not late and is stored false by any due date.
    epm_test::change_stored(tasks_["proc"], [](POMObject& object) {
        auto* flag = dynamic_cast<POMLogical*>(object.holderFor(epm_test::attr_of(EPMTask::kClassName, "late_flag")));
        ASSERT_NE(flag, nullptr);
        ASSERT_TRUE(flag->setNull().ok());
    });
    bool late = true;
    bool unset = false;
    ASSERT_TRUE(task("proc")->OLD_late(&late, &unset).ok());
    EXPECT_FALSE(late);
    EXPECT_TRUE(unset);
    ASSERT_EQ(EPM_set_task_due_date(tasks_["proc"], at(kNow - kDay)), 0);
    ASSERT_TRUE(task("proc")->OLD_late(&late, &unset).ok());
    EXPECT_FALSE(late);
    EXPECT_FALSE(unset);
}

#if !WF_RELEASE9
TEST_F(ScheduleTest, TheRootTaskTellsALinkedProjectItsDueDateAndStatus) {
    held({"work"});
    const tag_t projectTask = item("project task");
    setAttachments(tasks_["proc"], {{projectTask, EPM_project_task_attachment}});
    control::define_preference(control::kSiteLayer, "ZELK_external_local_app_guid", {"remote-site"});
    control::reset_recorders();
    EPMTask* root = task("proc");
    ASSERT_TRUE(root->lock(0).ok());
    ASSERT_TRUE(root->late(true).ok());
    ASSERT_TRUE(root->save().ok());
    ASSERT_TRUE(root->unlock().ok());
    ASSERT_EQ(EPM_set_task_due_date(tasks_["proc"], at(kNow + kDay)), 0);
    // Another task tells nothing.
    ASSERT_EQ(EPM_set_task_due_date(tasks_["work"], at(kNow + kDay)), 0);
    const std::string job = std::to_string(tasks_["process"]);
    const std::string linked = std::to_string(projectTask);
    using Args = std::vector<std::string>;
    std::vector<Args> pushed;
    for (const auto& call : control::remote_calls()) {
        if (call.call == "pushPropertiesToMaster") pushed.push_back(call.args);
    }
    EXPECT_EQ(pushed, (std::vector<Args>{{job, linked, "project_status", "String", "Late"},
                                         {job, linked, "project_status", "String", "In Process"},
                                         {job, linked, "due_date_project", "Date", "2023/11/15"}}));

    // A push the project refuses is written to the log, taken off the stack, and the due
    // date is not set.
    control::reset_errors();
    control::fail_next_calls("pushPropertiesToMaster", 1, 919300);
    EXPECT_NE(EPM_set_task_due_date(tasks_["proc"], at(kNow + 2 * kDay)), 0);
    EXPECT_NE(control::system_log().find("919300"), std::string::npos);
    const std::vector<int> codes = control::error_codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 919300), 0);
    const date_s stored = epm_test::as_reader([&] {
        date_s due{};
        EXPECT_EQ(POM_ask_attr_date(tasks_["proc"], epm_test::attr_of(EPMTask::kClassName, "due_date"), &due), 0);
        return due;
    });
    EXPECT_TRUE(stored == at(kNow + kDay));
}
#endif

TEST_F(ScheduleTest, ConflictingDueDatesOfRelatedTasks) {
    held({"work"});
    ASSERT_EQ(EPM_set_task_due_date(tasks_["proc"], at(kNow)), 0);
    ASSERT_EQ(EPM_set_task_due_date(tasks_["work"], at(kNow)), 0);
    Collection conflicts;
    ASSERT_TRUE(task("work")->getConflictDueDateTasks(&conflicts).ok());
    EXPECT_EQ(conflicts.size(), 0);
    ASSERT_EQ(EPM_set_task_due_date(tasks_["work"], at(kNow + kDay)), 0);
    ASSERT_TRUE(task("proc")->getConflictDueDateTasks(&conflicts).ok());
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts.at(0), task("work"));
    // Asked again, a task is listed once.
    ASSERT_TRUE(task("proc")->getConflictDueDateTasks(&conflicts).ok());
    EXPECT_EQ(conflicts.size(), 1);
}

TEST_F(ScheduleTest, TheOverdueTasksAreTheRunningOnesNotYetReportedLate) {
    held({"overdue", "waiting", "paused", "done", "reported", "undated", "ahead"});
    for (const char* name : {"overdue", "waiting", "paused", "done", "reported"})
        ASSERT_EQ(EPM_set_task_due_date(tasks_[name], at(kNow - kDay)), 0);
    ASSERT_EQ(EPM_set_task_due_date(tasks_["ahead"], at(kNow + kDay)), 0);
    setState(tasks_["waiting"], EPM_pending);
    setState(tasks_["paused"], EPM_started | EPM_suspended);
    setState(tasks_["done"], EPM_completed);
    setLate("reported");
    for (int round = 0; round < 2; ++round) {
        int n = 0;
        tag_t* found = nullptr;
        ASSERT_EQ(EPMTask::getOverDueTasks(at(kNow), &n, &found), 0);
        EXPECT_EQ(Tags(found, found + n), (Tags{tasks_["overdue"], tasks_["waiting"]})) << round;
        SM_free(found);
    }
    // Nothing is overdue before the dates.
    int n = -1;
    tag_t* found = nullptr;
    ASSERT_EQ(EPMTask::getOverDueTasks(at(kNow - 2 * kDay), &n, &found), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(found, nullptr);
    // An enquiry that cannot run raises the suite's error.
    control::fail_next_calls("enquiry_execute", 1, 919400);
    try {
        (void)EPMTask::getOverDueTasks(at(kNow), &n, &found);
        ADD_FAILURE() << "no error raised";
    } catch (Halvet::Error::Exception& raised) {
        EXPECT_EQ(raised.code(), 919400);
        EXPECT_STREQ(raised.text(), "Failed to execute query [get all overdue tasks whose late flag is not set]\n");
        raised.close(0);
    }
    control::clear_faults();
}

TEST_F(ScheduleTest, ALateTaskSendsItsNotice) {
    held({"work"});
    const tag_t owner = epm_test::ReviewTest::aliasList("$OWNER", {});
    const tag_t plain = epm_test::ReviewTest::aliasList("friends", {});
    EPMTask* work = task("work");
    // The stored recipients: an address list standing for the owner, bob, and a plain
    // address list, which goes as it is.
    Tags stored{owner, users["bob"], plain};
    ASSERT_TRUE(work->lock(0).ok());
    ASSERT_TRUE(work->recipients(static_cast<int>(stored.size()), stored.data()).ok());
    ASSERT_TRUE(work->dueDate(at(kNow - kDay)).ok());
    ASSERT_TRUE(work->save().ok());
    ASSERT_TRUE(work->unlock().ok());
    int n = 0;
    tag_t* expanded = nullptr;
    ASSERT_TRUE(work->getDListMember(static_cast<int>(stored.size()), stored.data(), &n, &expanded).ok());
    EXPECT_EQ(Tags(expanded, expanded + n), (Tags{users["bob"], plain, ann_}));
    SM_free(expanded);

    control::reset_recorders();
    ASSERT_TRUE(work->lock(0).ok());
    ASSERT_TRUE(work->late(true, tasks_["work"]).ok());
    ASSERT_TRUE(work->save().ok());
    ASSERT_TRUE(work->unlock().ok());
    ASSERT_EQ(control::sent_mail().size(), 1u);
    const control::SentMail& mail = control::sent_mail().front();
    EXPECT_EQ(mail.subject, "Late Notification");
    EXPECT_EQ(mail.body, "\nLate Task Notification from Late Task Monitor\n\nProcess \"process\", Task \"work\" "
                         "has passed its due date of \"2023/11/13 22:13:20\".\n\n");
    EXPECT_EQ(mail.contents, Tags{tasks_["process"]});
    EXPECT_EQ(mail.users, (std::vector<std::string>{"bob", "ann"}));
    EXPECT_TRUE(task("work")->isLate());
}

TEST_F(ScheduleTest, ALateNotificationHandlerNamesRecipientsByToken) {
    held({"work"});
    // Set after the start: the handler that reads these arguments is not built yet.
    addHandler(templates_["work"], EPM_start_action, "late-notification", {"$USER", "$OWNER", "$reviewers"});
    ASSERT_EQ(control::log_in_as("bob"), 0);
    TagList list;
    ASSERT_TRUE(lateNotificationRecipients(task("work"), list).ok());
    EXPECT_EQ(list.tags(), Tags{ann_});
    ASSERT_EQ(control::log_in_as("ann"), 0);
}

TEST_F(ScheduleTest, RecipientTokensResolveToUsers) {
    // What the earlier tokens found stays with the task object for its later tokens, so
    // each sequence asks a task of its own.
    review({"bob", "cat", "dan"});
    const tag_t designers = pool(eng, designer);
    const tag_t everybody = pool(eng, 0);
    EXPECT_EQ(tokens("perform-signoffs", {"$reviewers"}), Tags{});
    EXPECT_EQ(tokens("perform-signoffs", {"$USER", "$OWNER"}), (Tags{ann_, ann_}));
    // A pool token first names nobody and decides nothing.
    EXPECT_EQ(tokens("perform-signoffs", {"$RESOURCE_POOL_ALL"}), Tags{});
    EXPECT_FALSE(poolFlag("perform-signoffs"));
    EXPECT_EQ(tokens("perform-signoffs", {"$REVIEWERS", "$RESOURCE_POOL_NONE"}),
              (Tags{users["bob"], users["cat"], users["dan"]}));
    EXPECT_TRUE(poolFlag("perform-signoffs"));
    // A user responsible party is named, and no pool comes of it.
    EXPECT_EQ(tokens("proc", {"$RESPONSIBLE_PARTY", "$RESOURCE_POOL_ALL"}), Tags{ann_});
    EXPECT_FALSE(poolFlag("proc"));

    // dan's signoff goes to the designers, cat's to all of eng; bob decides.
    ASSERT_EQ(CR_delegate_signoff(signoffOf("dan"), designers, false), 0);
    ASSERT_EQ(CR_delegate_signoff(signoffOf("cat"), everybody, false), 0);
    ASSERT_TRUE(decide(tasks_["perform-signoffs"], signoffOf("bob"), SIGNOFF_approved).ok());
#if WF_RELEASE9
    // The earlier release asks a pool's members by group and role also for a pool
    // without a role, which the organisation refuses: all of eng is nobody's, and the
    // token answers the refusal after the designers.
    constexpr int kGroupOnlyPool = platform::codes::kBadArgument;
#else
    constexpr int kGroupOnlyPool = 0;
#endif
    // Each member of the two pools once.
    EXPECT_EQ(tokens("select-signoff-team", {"$REVIEWERS", "$RESOURCE_POOL_ALL"}, kGroupOnlyPool),
              (Tags{users["bob"], ann_, users["cat"], users["dan"]}));
    // Only the undecided reviewers among the pools' members: nobody but bob holds a
    // member signoff now, and he has decided.
    EXPECT_EQ(tokens("review", {"$UNDECIDED", "$RESOURCE_POOL_ALL"}, kGroupOnlyPool), Tags{});
}

TEST_F(ScheduleTest, UndecidedPoolMembersAreTheOnesStillToDecide) {
    review({"bob", "cat", "dan"});
    ASSERT_EQ(CR_delegate_signoff(signoffOf("dan"), pool(eng, designer), false), 0);
    ASSERT_TRUE(decide(tasks_["perform-signoffs"], signoffOf("bob"), SIGNOFF_approved).ok());
    // cat is undecided: named by the token and again (kept once) among the pool's members.
    EXPECT_EQ(tokens("perform-signoffs", {"$UNDECIDED", "$RESOURCE_POOL_ALL"}), Tags{users["cat"]});
    EXPECT_TRUE(poolFlag("perform-signoffs"));
}

}  // namespace
