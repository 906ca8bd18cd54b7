// The sign-off clause of a site command on a review with two signoffs: the command's exit
// status becomes the decision on each signoff of the handler's release level (approve,
// or only the comment), and a decision that cannot be recorded keeps the follow-up
// clauses from acting. The earlier release records one decision for the login's user
// instead, which a review of named reviewers refuses.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "epm/include/cr_itk.h"
#include "epm/include/epm_itk.h"
#include "epm/include/releasestatus_itk.h"
#include "platform/control/control.h"
#include "platform/control/faults.h"
#include "platform/libsysbase/sm.h"
#include "release_status_fixture.h"
#include "review_fixture.h"
#include "site_command_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

constexpr int kInjected = 990663;

class SiteCommandSignoff : public ReviewTest, protected SiteCommandScript {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        setAdhocSignoffs(true);
        setUpSiteCommands(dir_);
        if (HasFatalFailure()) return;
        set_up_release_status_classes();
        if (HasFatalFailure()) return;
        proc_ = writeTemplate("proc");
        const ReviewTemplates level = reviewLevel(proc_);
        addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob", "cat", "$AUTO_COMPLETE"});
        control::reset_errors();
    }
    void TearDown() override {
        tearDownSiteCommands();
        ReviewTest::TearDown();
    }

    // A new review whose perform step runs with the two signoffs.
    void newReview() {
        const tag_t process = createProcess(proc_);
        ASSERT_NE(process, tag_t{0});
        tasks_ = tasksOf(process);
        ASSERT_EQ(signoffsOf(perform()).size(), 2u);
        ASSERT_EQ(EPM_ask_job(perform(), &job_), 0);
        control::reset_errors();
    }
    tag_t perform() const { return tasks_.at("perform-signoffs"); }

    // Each signoff's decision and comment.
    std::vector<std::string> decisions() const {
        std::vector<std::string> out;
        for (const tag_t held : signoffsOf(perform())) {
            const int decision = signoff(held)->decision();
            const char* comment = signoff(held)->OLD_comments();
            out.push_back(std::string(decision == 0 ? "-" : std::string(1, static_cast<char>(decision))) + " " +
                          (comment != nullptr ? comment : ""));
        }
        return out;
    }

    EPMTaskTemplate* proc_ = nullptr;
    std::map<std::string, tag_t> tasks_;
    tag_t job_ = 0;
};

TEST_F(SiteCommandSignoff, TheExitStatusDecidesEverySignoffOfTheLevel) {
    answerWith("Workflow Signoff Comment\nsignoff comment=first\nWorkflow Signoff Comment\nsignoff comment=fine\n");
    const struct {
        const char* what;
        const char* status;
        const char* option;
        const char* fault;  // fails the first of these calls in the run
        std::vector<std::string> decided;
        bool followUp;  // the status change applied
    } cases[] = {
        {"exit 0: approved, the last comment", "0", "-change_status_on_go=Released", nullptr, {"Y fine", "Y fine"}, true},
        {"exit 2: the comment only", "2", "-change_status_on_nodecision=Released", nullptr, {"- fine", "- fine"}, true},
        {"a decision that cannot be saved", "0", "-change_status_on_go=Released", "save", {"- ", "- "}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        newReview();
        exitWith(c.status);
        if (c.fault != nullptr) control::fail_next_calls(c.fault, 1, kInjected);
        const SiteRun run = runActionOn({command(), "-signoff", c.option}, perform());
        control::clear_faults();
        if (kRelease9) {
            // One decision for the login's user, who holds no signoff here: refused, and
            // nothing follows.
            EXPECT_EQ(decisions(), (std::vector<std::string>{"- ", "- "}));
            EXPECT_EQ(release_status_names(job_), std::vector<std::string>{});
            EXPECT_NE(run.handler.result, 0);
            continue;
        }
        EXPECT_EQ(decisions(), c.decided);
        EXPECT_EQ(release_status_names(job_), c.followUp ? std::vector<std::string>{"Released"} : std::vector<std::string>{});
        EXPECT_EQ(run.handler.result == 0, c.fault == nullptr && std::string(c.status) == "0") << run.handler.log;
    }
}

}  // namespace
