// The exported functions over a task's schedule and the recipients of its notices: due
// dates kept, read and taken off, the late flag, the duration in five parts, a user's
// late tasks, the late-notification recipients, the recipients of a token and the
// resource-pool recipients the site asks for, and the members of a pool.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "epm/include/epm_itk.h"
#include "epm/include/epm_out_of_office_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "error_stack_reads.h"
#include "inbox_fixture.h"
#include "platform/codes.h"
#include "platform/control/clock.h"
#include "platform/control/preferences.h"
#include "reader_session.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;

constexpr std::time_t kNow = 1'700'000'000;
constexpr std::time_t kDay = 86'400;
constexpr int kInjected = 990325;

date_s at(std::time_t seconds) { return platform::dates::from_seconds(seconds); }

class ItkScheduleTest : public epm_test::InboxTest {
protected:
    void SetUp() override {
        InboxTest::SetUp();
        if (HasFatalFailure()) return;
        control::fix_clock(kNow);
    }
    void TearDown() override {
        control::clear_faults();
        control::reset_clock();
        epm_test::InboxTest::TearDown();
    }

    // proc with the named children, each started and held.
    void held(const std::vector<const char*>& names) {
        EPMTaskTemplate* proc = writeTemplate("proc");
        for (const char* name : names) addRule(writeTemplate(name, proc->tag()), EPM_complete_action, "test-wait");
        started(proc);
    }
    // proc - review with bob and cat chosen, then a pool of designers added as a
    // reviewer.
    void review() {
        setAdhocSignoffs(true);
        EPMTaskTemplate* proc = writeTemplate("proc");
        const epm_test::ReviewTemplates level = reviewLevel(proc);
        addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob", "cat", "eng::designer", "$AUTO_COMPLETE"});
        started(proc);
    }
    void started(EPMTaskTemplate* proc) {
        process_ = createProcess(proc);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        control::reset_recorders();
        control::reset_errors();
    }
    tag_t task(const char* name) const { return tasks_.at(name); }

    // The due date as the store holds it; the null date when none.
    date_s storedDueDate(const char* name) {
        return epm_test::as_reader([&] {
            EPMTask* t = loadTask(task(name));
            date_s due{};
            bool none = true;
            EXPECT_TRUE(t->dueDate(&due, &none).ok());
            return none ? date_s{} : due;
        });
    }

    static Tags handedOut(int n, tag_t* tags) {
        Tags out(tags, tags + (n > 0 ? n : 0));
        SM_free(tags);
        return out;
    }

    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
};

// ---- due dates ----

TEST_F(ItkScheduleTest, ADueDateIsSetReadAndTakenOff) {
    held({"work"});
    const date_s callers = at(kNow + 5 * kDay);
    date_s due = callers;
    // Without a due date the caller's date stands.
    ASSERT_EQ(EPM_ask_task_due_date(task("work"), &due), 0);
    EXPECT_EQ(due, callers);

    ASSERT_EQ(EPM_set_task_due_date(task("work"), at(kNow + kDay)), 0);
    ASSERT_EQ(EPM_ask_task_due_date(task("work"), &due), 0);
    EXPECT_EQ(due, at(kNow + kDay));
    EXPECT_EQ(storedDueDate("work"), at(kNow + kDay));

    // Taken off, and saved so.
    ASSERT_EQ(EPM_reset_task_due_date(task("work")), 0);
    EXPECT_EQ(storedDueDate("work"), date_s{});
    EXPECT_FALSE(loadTask(task("work"))->isLocked());
    due = callers;
    ASSERT_EQ(EPM_ask_task_due_date(task("work"), &due), 0);
    EXPECT_EQ(due, callers);

    // A process is no task: the class check answers and nothing else happens.
    const int code = EPM_reset_task_due_date(process_);
    EXPECT_NE(code, 0);
    EXPECT_EQ(epm_test::last_code(), code);
}

TEST_F(ItkScheduleTest, AFailedSaveOfTheResetKeepsTheDueDate) {
    held({"work"});
    ASSERT_EQ(EPM_set_task_due_date(task("work"), at(kNow + kDay)), 0);
    control::fail_next_calls("save", 1, kInjected);
    EXPECT_EQ(EPM_reset_task_due_date(task("work")), kInjected);
    EXPECT_EQ(storedDueDate("work"), at(kNow + kDay));
    EXPECT_FALSE(loadTask(task("work"))->isLocked());
}

// ---- late flag and late tasks ----

TEST_F(ItkScheduleTest, TheLateFlagIsSetWithItsNotice) {
    held({"work"});
    EPM_logical_t late = false;
    ASSERT_EQ(EPM_set_late_task_recipients(task("work"), 1, &users["bob"]), 0);
    ASSERT_EQ(EPM_set_task_late(task("work"), true), 0);
    ASSERT_EQ(control::sent_mail().size(), 1u);
    EXPECT_EQ(control::sent_mail()[0].subject, "Late Notification");
    EXPECT_EQ(control::sent_mail()[0].users, std::vector<std::string>{"bob"});
    ASSERT_EQ(EPM_ask_task_late(task("work"), &late), 0);
    EXPECT_TRUE(late);
    ASSERT_EQ(EPM_set_task_late(task("work"), false), 0);
    ASSERT_EQ(EPM_ask_task_late(task("work"), &late), 0);
    EXPECT_FALSE(late);
}

TEST_F(ItkScheduleTest, AUsersLateTasks) {
    held({"t1", "t2", "t3"});
    for (const char* name : {"t1", "t2", "t3"}) ASSERT_EQ(EPM_assign_responsible_party(task(name), users["bob"]), 0);
    ASSERT_TRUE(loadTask(task("t2"))->setLate(true).ok());
    int n = -1;
    tag_t* late = nullptr;
    ASSERT_EQ(EPM_ask_users_late_tasks(users["bob"], &n, &late), 0);
    EXPECT_EQ(handedOut(n, late), Tags{task("t2")});
    ASSERT_EQ(EPM_ask_users_late_tasks(users["cat"], &n, &late), 0);
    EXPECT_EQ(handedOut(n, late), Tags{});
}

// Every task is asked: one whose flag cannot be read is reported, and the late ones
// after it still count.
TEST_F(ItkScheduleTest, ALateFlagThatCannotBeReadIsReportedAndTheOthersStillCount) {
    held({"t1", "t2", "t3"});
    for (const char* name : {"t1", "t2", "t3"}) ASSERT_EQ(EPM_assign_responsible_party(task(name), users["bob"]), 0);
    for (const char* name : {"t1", "t3"}) ASSERT_TRUE(loadTask(task(name))->setLate(true).ok());
    // One read per task: the second task's flag is the second read.
    control::fail_calls_after("read", 1, 1, kInjected);
    int n = -1;
    tag_t* late = nullptr;
    EXPECT_EQ(EPM_ask_users_late_tasks(users["bob"], &n, &late), kInjected);
    EXPECT_EQ(handedOut(n, late), (Tags{task("t1"), task("t3")}));
}

// ---- duration ----

TEST_F(ItkScheduleTest, ADurationReadsBackInItsFiveParts) {
    held({"work"});
    int parts[5] = {9, 9, 9, 9, 9};
    // A task without a duration reads as nothing at all.
    ASSERT_EQ(EPM_ask_task_duration(task("work"), &parts[0], &parts[1], &parts[2], &parts[3], &parts[4]), 0);
    EXPECT_EQ(std::vector<int>(parts, parts + 5), std::vector<int>(5, 0));
    const struct {
        std::vector<int> given;
        std::vector<int> read;
    } cases[] = {
        {{0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
        {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        // Stored as minutes: what overflows a part shows in the next one.
        {{0, 0, 8, 25, 61}, {0, 1, 2, 2, 1}},
    };
    for (const auto& c : cases) {
        const std::vector<int>& g = c.given;
        ASSERT_EQ(EPM_set_task_duration(task("work"), g[0], g[1], g[2], g[3], g[4]), 0);
        ASSERT_EQ(EPM_ask_task_duration(task("work"), &parts[0], &parts[1], &parts[2], &parts[3], &parts[4]), 0);
        EXPECT_EQ(std::vector<int>(parts, parts + 5), c.read);
    }
    // A duration the task cannot keep changes nothing.
    EXPECT_EQ(EPM_set_task_duration(task("work"), 5000, 0, 0, 0, 0), EPM_duration_out_of_range);
    EXPECT_FALSE(loadTask(task("work"))->isLocked());
    ASSERT_EQ(EPM_ask_task_duration(task("work"), &parts[0], &parts[1], &parts[2], &parts[3], &parts[4]), 0);
    EXPECT_EQ(std::vector<int>(parts, parts + 5), (std::vector<int>{0, 1, 2, 2, 1}));
}

// ---- recipients ----

TEST_F(ItkScheduleTest, LateTaskRecipientsAndTokens) {
    review();
    const tag_t select = task("select-signoff-team");
    int n = -1;
    tag_t* found = reinterpret_cast<tag_t*>(0x1);
    ASSERT_EQ(EPM_ask_late_task_recipients(select, &n, &found), 0);
    EXPECT_EQ(n, 0);
    Tags given{users["bob"], members["cat"]};
    ASSERT_EQ(EPM_set_late_task_recipients(select, 2, given.data()), 0);
    ASSERT_EQ(EPM_ask_late_task_recipients(select, &n, &found), 0);
    EXPECT_EQ(handedOut(n, found), given);

    // A token that names nobody hands out nothing.
    ASSERT_EQ(EPM_ask_recipients_for_token(select, "$reviewers", &n, &found), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(found, nullptr);
    ASSERT_EQ(EPM_ask_recipients_for_token(select, "$REVIEWERS", &n, &found), 0);
    EXPECT_EQ(handedOut(n, found), (Tags{users["bob"], users["cat"]}));
}

TEST_F(ItkScheduleTest, TheSiteChoosesThePoolRecipients) {
    review();
    const tag_t designers = pool(eng, designer);
    ASSERT_EQ(control::log_in_as("dan"), 0);
    ASSERT_EQ(EPM_add_subscribed_resource_pools(users["dan"], 1, const_cast<tag_t*>(&designers)), 0);
    ASSERT_EQ(control::log_in_as("ann"), 0);
    const tag_t select = task("select-signoff-team");
    const Tags everybody{ann_, users["bob"], users["cat"], users["dan"]};
    const struct {
        const char* value;  // null: unset
        Tags added;
    } cases[] = {
        {nullptr, {users["dan"]}}, {"subscribed", {users["dan"]}}, {"all", everybody}, {"none", {}}, {"All", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
        if (c.value != nullptr)
            control::define_preference(control::kSiteLayer, "EPM_resource_pool_recipients", {c.value});
        else
            control::undefine_preference(control::kSiteLayer, "EPM_resource_pool_recipients");
        // The notification's reviewers found the pool first.
        loadTask(select)->setMailAttributes(mail_attributes_s{});
        int n = 0;
        tag_t* found = nullptr;
        ASSERT_EQ(EPM_ask_recipients_for_token(select, "$REVIEWERS", &n, &found), 0);
        SM_free(found);
        ASSERT_EQ(EPM_add_resource_pool_recipients_for_preference(select, &n, &found), 0);
        Tags added = handedOut(n, found);
        std::sort(added.begin(), added.end());
        Tags wanted = c.added;
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(added, wanted);
        EXPECT_TRUE(control::error_codes().empty());
    }
    // A notification whose tokens decided the pools' recipients gets none added.
    mail_attributes_s decided{};
    decided.reviewers = true;
    decided.no_pool_recipients = true;
    loadTask(select)->setMailAttributes(decided);
    int n = -1;
    tag_t* found = nullptr;
    ASSERT_EQ(EPM_add_resource_pool_recipients_for_preference(select, &n, &found), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(found, nullptr);
}

// ---- what the running action leaves on the task ----

TEST_F(ItkScheduleTest, TheValuesTheLastActionLeftOnTheTask) {
    held({"work"});
    ASSERT_EQ(EPM_assign_responsible_party(task("work"), users["bob"]), 0);
    tag_t target = 0;
    ASSERT_EQ(EPM__get_target(task("work"), &target), 0);
    EXPECT_EQ(target, users["bob"]);
    ASSERT_EQ(EPM_trigger_action(task("work"), EPM_perform_action, "looked at"), 0);
    char* comment = nullptr;
    ASSERT_EQ(EPM__get_comment(task("work"), &comment), 0);
    ASSERT_NE(comment, nullptr);
    EXPECT_STREQ(comment, "looked at");
    SM_free(comment);

    // The notification's record is copied whole; its recipients stay the task's own.
    mail_attributes_s mail{};
    mail.setting_count = 3;
    mail.no_pool_recipients = true;
    loadTask(task("work"))->setMailAttributes(mail);
    mail_attributes_s read{};
    ASSERT_EQ(EPM__get_mail_attr(task("work"), &read), 0);
    EXPECT_EQ(read.setting_count, 3);
    EXPECT_TRUE(read.no_pool_recipients);
    char* texts[] = {const_cast<char*>("bob@site"), const_cast<char*>("cat@site")};
    loadTask(task("work"))->setRecipients({2, texts});
    counted_list_s recipients{};
    ASSERT_EQ(EPM__get_recipients(task("work"), &recipients), 0);
    EXPECT_EQ(recipients.count, 2);
    EXPECT_EQ(recipients.texts, texts);
    loadTask(task("work"))->setRecipients({});
}

}  // namespace
