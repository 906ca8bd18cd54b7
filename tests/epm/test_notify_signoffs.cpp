// The "notify-signoffs" handler seen from outside: who is mailed for each kind of signoff
// (members, and pools by group and role, by group only, by role only), what the envelope
// carries, what "-log" leaves, and the codes of a task that cannot tell its team. The
// mailer is the fake one of the notification tests; the earlier release mails once per
// address.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_handlers.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "platform/control/errors.h"
#include "platform/control/recorders.h"
#include "platform/libsysbase/sm.h"
#include "fake_mailer.h"
#include "handler_message.h"
#include "review_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;
using Tags = std::vector<tag_t>;
using Texts = std::vector<std::string>;

constexpr int kInjected = 990124;

class NotifySignoffsTest : public ReviewTest {
protected:
    // A review whose team step holds member signoffs for bob and cat (no addresses: mailed
    // by their system names). Beyond the reviewers: eve, a clerk of "ops"; two groups
    // named "qa", fay a designer of the one under "eng", gil a clerk of the one under "ops".
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(mailer_.install());
        setAdhocSignoffs(true);
        users["eve"] = control::create_user({"eve", "eve", "eve@example.com"});
        ASSERT_NE(control::add_member("eve", "ops", "clerk"), tag_t{0});
        ASSERT_NE(control::create_group("qa.eng"), tag_t{0});
        ASSERT_NE(control::create_group("qa.ops"), tag_t{0});
        users["fay"] = control::create_user({"fay", "fay", "fay@example.com"});
        ASSERT_NE(control::add_member("fay", "qa.eng", "designer"), tag_t{0});
        users["gil"] = control::create_user({"gil", "gil", "gil@example.com"});
        ASSERT_NE(control::add_member("gil", "qa.ops", "clerk"), tag_t{0});
        ASSERT_EQ(SA_find_group("qa.eng", &qa_), 0);
        ASSERT_EQ(SA_find_role("clerk", &clerk_), 0);
        proc_ = writeTemplate("proc");
        const ReviewTemplates level = reviewLevel(proc_);
        addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob", "cat"});
    }
    void TearDown() override {
        mailer_.remove();
        control::clear_faults();
        ReviewTest::TearDown();
    }

    // A new process, with a target and a reference of its own, whose team step also has a
    // signoff for each pool; its team step.
    tag_t start(const Tags& pools = {}) {
        static int made = 0;
        target_ = item(("A" + std::to_string(++made)).c_str());
        reference_ = dataset("Sketch");
        process_ = createProcess(proc_, "process", {{target_, EPM_target_attachment}, {reference_, 3}});
        EXPECT_NE(process_, tag_t{0});
        const tag_t select = tasksOf(process_).at("select-signoff-team");
        for (const tag_t p : pools) {
            int n = 0;
            tag_t* made = nullptr;
            EXPECT_EQ(EPM_create_adhoc_signoff(select, p, &n, &made), 0);
            SM_free(made);
        }
        mailer_.clearRuns();
        control::reset_recorders();
        control::reset_errors();
        return select;
    }

    static HandlerRun notify(tag_t task, const std::vector<const char*>& texts) {
        Arguments arguments(texts);
        return run_action_handler("notify-signoffs", action_message(task, EPM_complete_action, arguments.get()));
    }

    FakeMailer mailer_;
    EPMTaskTemplate* proc_ = nullptr;
    tag_t qa_ = 0;
    tag_t clerk_ = 0;
    tag_t target_ = 0;
    tag_t reference_ = 0;
    tag_t process_ = 0;
};

TEST_F(NotifySignoffsTest, TheTeamBehindEachKindOfSignoffIsMailed) {
    const struct {
        const char* label;
        std::vector<tag_t> pools;
        std::vector<const char*> arguments;
        const char* mailed;
    } cases[] = {
        {"members", {}, {"-subject=s"}, "bob\ncat\n"},
        {"a pool of a group and a role", {pool(eng, designer)}, {"-subject=s"}, "ann\nbob\ncat\ndan\n"},
        {"a pool of a group only: every group of that name", {pool(qa_, 0)}, {"-subject=s"},
         "bob\ncat\nfay@example.com\ngil@example.com\n"},
        {"a pool of a role only", {pool(0, clerk_)}, {"-subject=s"},
         "bob\ncarl\ncat\neve@example.com\ngil@example.com\n"},
        {"recipients the arguments add", {}, {"-recipient=User:eve"}, "bob\ncat\neve@example.com\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HandlerRun run = notify(start(c.pools), c.arguments);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(mailed_addresses(mailer_.runs()), c.mailed);
        ASSERT_EQ(control::sent_mail().size(), 1u);
        EXPECT_EQ(control::sent_mail()[0].subject, "select-signoff-team");
    }
}

TEST_F(NotifySignoffsTest, TheEnvelopeCarriesTargetsAndTheProcessNeverReferences) {
    enum Holds { kNothing, kTarget, kProcess };
    const struct {
        const char* label;
        const char* attachment;
        Holds holds;
    } cases[] = {
        // The team step has no targets of its own: the process's go.
        {"targets", "-attachment=$TARGET", kTarget},
        {"the process", "-attachment=$PROCESS", kProcess},
        {"references are ignored", "-attachment=$REFERENCE", kNothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const tag_t select = start();
        const HandlerRun run = notify(select, {c.attachment});
        EXPECT_EQ(run.result, 0);
        const auto& sent = control::sent_mail();
        ASSERT_EQ(sent.size(), 1u);
        const Tags expected = c.holds == kTarget ? Tags{target_} : c.holds == kProcess ? Tags{process_} : Tags{};
        EXPECT_EQ(sent[0].contents, expected);
        EXPECT_EQ(sent[0].users, (Texts{"bob", "cat"}));
        EXPECT_EQ(mailed_addresses(mailer_.runs()), "bob\ncat\n");
    }
}

// "-log" alone is a setting: an envelope without objects, the mail, and the audit record.
TEST_F(NotifySignoffsTest, LogAloneSendsEverythingAndRecordsIt) {
    const tag_t select = start();
    const std::string before = auditText(process_);
    const HandlerRun run = notify(select, {"-log"});
    EXPECT_EQ(run.result, 0);
    ASSERT_EQ(control::sent_mail().size(), 1u);
    EXPECT_EQ(control::sent_mail()[0].contents, Tags{});
    EXPECT_EQ(mailed_addresses(mailer_.runs()), "bob\ncat\n");
    bool posted = false;
    for (const auto& event : control::posted_events())
        posted = posted || (event.object == select && event.event == "__Notify");
    EXPECT_TRUE(posted);
    const std::string text = auditText(process_).substr(before.size());
    EXPECT_NE(text.find("Distribution list bob"), std::string::npos) << text;
}

TEST_F(NotifySignoffsTest, ATeamThatCannotBeToldIsNeverSuccess) {
    const struct {
        const char* label;
        bool onTeamStep;
        std::vector<const char*> arguments;
        const char* fault;  // failing every call from the handler's start; null for none
        int code;           // 0: whatever failed, stored on top
        bool stored;
        const char* err;
    } cases[] = {
        {"a task without signoffs tells nobody", false, {"-recipient=User:eve"}, nullptr, 0, false, ""},
        {"no argument at all", true, {}, nullptr, 33032, false, ""},
        {"attachments that cannot be read", true, {"-subject=s"}, "read", -1, true, ""},
        {"an envelope that cannot be made", true, {"-subject=s"}, "create", kInjected, true,
         "send_notifications failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const tag_t select = start();
        const tag_t task = c.onTeamStep ? select : tasksOf(process_).at("perform-signoffs");
        if (c.fault != nullptr) control::fail_next_calls(c.fault, 1000, kInjected);
        const HandlerRun run = notify(task, c.arguments);
        control::clear_faults();
        if (c.code >= 0) {
            EXPECT_EQ(run.result, c.code);
        } else {
            EXPECT_NE(run.result, 0);
        }
        if (c.stored) {
            ASSERT_FALSE(run.stack.empty());
            EXPECT_EQ(run.stack.back().first, run.result);
        } else {
            EXPECT_EQ(run.stack, Stack{});
        }
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(control::sent_mail().empty());
        EXPECT_TRUE(mailer_.runs().empty());
    }
}

}  // namespace
