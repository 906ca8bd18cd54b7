// While the site's audit service keeps the records, a process has no audit file: the
// actions compose their audit text and post their events, and write no line. The service
// is asked once per process, so these tests run in a process of their own with the
// service on from the start.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state_machine_fixture.h"

namespace {

namespace control = platform::control;

class SiteAuditTest : public epm_test::StateMachineTest {
protected:
    void SetUp() override {
        control::set_site_audit(true);
        StateMachineTest::SetUp();
        if (HasFatalFailure()) return;
        control::set_site_audit(true);
    }
};

TEST_F(SiteAuditTest, ActionsComposeTheirTextAndPostTheirEventsWithoutAFile) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    addRule(writeTemplate("t", proc->tag()), EPM_complete_action, "test-hold");
    const std::size_t before = control::posted_events().size();
    const tag_t process = createProcess(proc);
    ASSERT_NE(process, tag_t{0});
    EXPECT_EQ(loadJob(process)->auditFile(), nullptr);
    EXPECT_TRUE(files().empty());
    const std::map<std::string, tag_t> tasks = tasksOf(process);
    EXPECT_EQ(eventsSince(before, tasks.at("t")), (std::vector<std::string>{"__Assign", "__Start"}));
    EXPECT_STREQ(loadTask(tasks.at("t"))->getActionComment(), "Started");
    control::reset_errors();

    const std::size_t performed = control::posted_events().size();
    EXPECT_EQ(EPM_trigger_action(tasks.at("t"), EPM_perform_action, "noted"), 0);
    EXPECT_EQ(eventsSince(performed), std::vector<std::string>{"__Perform"});
    EXPECT_STREQ(loadTask(tasks.at("t"))->getActionComment(), "noted");
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_TRUE(files().empty());
}

}  // namespace
