// A delegated signoff seen from outside: who is told through the review's notification
// handlers and what they are given, the record the delegation leaves on the review's team
// step with its text, and the older form of the call.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/cr_itk.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "platform/control/clock.h"
#include "platform/control/errors.h"
#include "platform/control/preferences.h"
#include "platform/control/texts.h"
#include "platform/libsysbase/sm.h"
#include "fake_mailer.h"
#include "review_fixture.h"

namespace {

namespace control = platform::control;
using Texts = std::vector<std::string>;

constexpr std::time_t kNow = 1'700'000'000;

class NoticeTest : public epm_test::ReviewTest {
protected:
    // proc - review (select-signoff-team chooses bob and cat at once, then
    // perform-signoffs starts).
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(registerSiteNotice());
        setAdhocSignoffs(true);
        control::fix_clock(kNow);
        proc_ = writeTemplate("proc");
        level_ = reviewLevel(proc_);
        addHandler(level_.select, EPM_start_action, "adhoc-signoffs", {"bob", "cat", "$AUTO_COMPLETE"});
    }
    void TearDown() override {
        control::reset_texts();
        control::clear_faults();
        control::reset_clock();
        epm_test::ReviewTest::TearDown();
    }

    // Creates the process; with `performing`, its perform step must be running.
    void run(bool performing = true) {
        process_ = createProcess(proc_);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        if (performing) {
            ASSERT_EQ(loadTask(task("perform-signoffs"))->getState(), EPM_started);
        }
        // The store keeps no names for memberships; the record names them as loaded.
        for (const char* id : {"bob", "cat", "dan"}) name(members[id], (std::string(id) + " of eng").c_str());
        control::reset_recorders();
        control::reset_errors();
    }
    static void name(tag_t tag, const char* text) {
        POMObject* object = nullptr;
        ASSERT_TRUE(Tag(tag).object(&object).ok());
        ASSERT_TRUE(object->name(text).ok());
    }
    tag_t task(const char* name) const { return tasks_.at(name); }
    // The signoff a step (the perform step unless named) holds for a member.
    tag_t signoffOf(const char* id, const char* step = "perform-signoffs") {
        for (const tag_t held : signoffsOf(task(step)))
            if (signoff(held)->signoffMemberTag() == members.at(id)) return held;
        ADD_FAILURE() << "no signoff of " << id;
        return 0;
    }
    void away(const char* id, tag_t delegate) { epm_test::set_out_of_office(users[id], delegate, kNow - 86400, 0); }

    std::vector<Texts> noticeArguments() const {
        std::vector<Texts> out;
        for (const auto& notice : control::cr_notices()) out.push_back(notice.arguments);
        return out;
    }
    // The text the team step's last action was given: its audit comment names the level
    // first.
    std::string teamComment() {
        const char* comment = loadTask(task("select-signoff-team"))->getActionComment();
        const std::string text = comment != nullptr ? comment : "";
        const std::string level = "Level: review";
        EXPECT_TRUE(text.starts_with(level)) << text;
        return text.size() > level.size() ? text.substr(level.size() + 1) : "";
    }
    static std::string nameOf(tag_t tag) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(tag).object(&object).ok());
        return object != nullptr && object->name() != nullptr ? object->name() : "";
    }
    static std::string record(const std::string& from, const std::string& to, const std::string& criteria) {
        return "Object: " + from + "\nAssigned to: " + to + "\nCriteria: " + criteria + "\nDelegated";
    }

    EPMTaskTemplate* proc_ = nullptr;
    epm_test::ReviewTemplates level_;
    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
};

TEST_F(NoticeTest, AnAbsentMembersDelegateTakesTheSignoffAndIsToldAndRecorded) {
    addHandler(level_.perform, EPM_start_action, "CR-notify", {"-comments=yours", "-recipient=$REVIEWERS"});
    run();
    away("dan", users["carl"]);
    String bobsName;
    signoff(signoffOf("bob"))->assigneeName(bobsName);
    const tag_t held = signoffOf("bob");

    ASSERT_EQ(CR_delegate_signoff(held, members["dan"], true), 0);
    EXPECT_EQ(signoff(held)->signoffMemberTag(), members["carl"]);
    EXPECT_EQ(noticeArguments(), (std::vector<Texts>{{"-comments=yours", "-recipient=User:carl"}}));
    EXPECT_EQ(control::cr_notices()[0].action, EPM_assign_approver_action);
    // The record names the member given, and the one who took it while he is away.
    EXPECT_EQ(teamComment(), record(bobsName.c_str(), "dan of eng", "") +
                                 "\ndan of eng is out of the office, delegate: " + nameOf(users["carl"]));

    // A decided signoff stays where it is, and nobody hears of it.
    ASSERT_TRUE(signoff(signoffOf("cat"))->decision(SIGNOFF_approved).ok());
    control::reset_recorders();
    EXPECT_EQ(CR_delegate_signoff(signoffOf("cat"), members["bob"], true), EPM_signoff_decided);
    EXPECT_TRUE(control::cr_notices().empty());
}

// The criterion is the level's reviewer type that the new assignee meets, "group/role".
TEST_F(NoticeTest, TheCriterionNamesTheReviewerTypeMet) {
    const struct {
        const char* label;
        bool group;
        bool role;
        bool subGroups;
        std::string criteria;
    } cases[] = {
        {"eng++::designer", true, true, true, "eng/designer"},
        {"designer", false, true, false, "*/designer"},
        {"eng::", true, false, false, "eng/*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A level of its own for each reviewer type.
        proc_ = writeTemplate((std::string("proc ") + c.label).c_str());
        level_ = reviewLevel(proc_);
        addHandler(level_.select, EPM_start_action, "adhoc-signoffs", {"bob", "cat", "$AUTO_COMPLETE"});
        const tag_t role = c.role ? designer : 0;
        const tag_t group = c.group ? eng : 0;
        const EPM_logical_t allow[] = {c.subGroups};
        const int wanted[] = {1};
        tag_t* profiles = nullptr;
        ASSERT_EQ(EPM_create_signoff_profiles(level_.select->tag(), -1, 1, &role, &group, allow, wanted, &profiles), 0);
        SM_free(profiles);
        // The ad-hoc team leaves the profile open: the team step keeps running.
        run(false);
        const tag_t held = signoffOf("bob", "select-signoff-team");
        String former;
        signoff(held)->assigneeName(former);
        ASSERT_EQ(CR_delegate_signoff(held, members["dan"], true), 0);
        EXPECT_EQ(teamComment(), record(former.c_str(), "dan of eng", c.criteria));
    }
}

// Texts longer than the record are cut to it, and the away line to its own 80 bytes.
TEST_F(NoticeTest, TheRecordStaysWithinItsBytes) {
    run();
    away("dan", users["carl"]);
    control::set_text("k_out_of_office", std::string(100, 'w').c_str());
    ASSERT_EQ(CR_delegate_signoff(signoffOf("bob"), members["dan"], true), 0);
    std::string comment = teamComment();
    const std::string line = "\ndan of eng " + std::string(100, 'w');
    ASSERT_GT(comment.size(), 79u);
    EXPECT_EQ(comment.substr(comment.size() - 79), line.substr(0, 79));
    EXPECT_TRUE(comment.ends_with("Delegated" + line.substr(0, 79)));

    control::set_text("gk_object_string", std::string(400, 'o').c_str());
    ASSERT_EQ(CR_delegate_signoff(signoffOf("cat"), members["dan"], true), 0);
    comment = teamComment();
    EXPECT_EQ(comment, std::string(319, 'o'));
}

TEST_F(NoticeTest, TheSiteAuditKeepsItsOwnRecord) {
    run();
    control::set_site_audit(true);
    ASSERT_EQ(CR_delegate_signoff(signoffOf("bob"), members["dan"], true), 0);
    // The action still runs, with nothing of its own to say.
    EXPECT_EQ(teamComment(), "");
    String former;
    signoff(signoffOf("cat"))->assigneeName(former);
    control::set_site_audit(false);

    // A site audit that cannot be asked counts as off and leaves nothing behind.
    control::fail_next_calls("site_audit", 1, 990311);
    ASSERT_EQ(CR_delegate_signoff(signoffOf("cat"), members["bob"], true), 0);
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_EQ(teamComment(), record(former.c_str(), "bob of eng", ""));
}

TEST_F(NoticeTest, WhoIsToldOfAPool) {
    const tag_t designers = pool(eng, designer);
    for (const char* id : {"bob", "dan"}) {
        ASSERT_EQ(control::log_in_as(id), 0);
        tag_t subscribed = designers;
        ASSERT_EQ(EPM_add_subscribed_resource_pools(users[id], 1, &subscribed), 0);
    }
    ASSERT_EQ(control::log_in_as("ann"), 0);
    const struct {
        const char* label;
        Texts arguments;
        const char* preference;  // null: unset
        Texts told;
    } cases[] = {
        {"all by token", {"-recipient=$REVIEWERS,$RESOURCE_POOL_ALL"}, "none",
         {"-recipient=User:ann", "-recipient=User:bob", "-recipient=User:cat", "-recipient=User:dan"}},
        {"subscribers by token", {"-recipient=$REVIEWERS", "-recipient=$RESOURCE_POOL_SUBSCRIBED"}, "all",
         {"-recipient=User:bob", "-recipient=User:dan"}},
        {"the site: unset", {"-recipient=$REVIEWERS"}, nullptr, {"-recipient=User:bob", "-recipient=User:dan"}},
        {"the site: all", {"-recipient=$REVIEWERS"}, "all",
         {"-recipient=User:ann", "-recipient=User:bob", "-recipient=User:cat", "-recipient=User:dan"}},
        {"the site: none", {"-recipient=$REVIEWERS"}, "none", {}},
        // A site value that names no choice is nobody: a pool is no user to be mailed.
        {"the site: All", {"-recipient=$REVIEWERS"}, "All", {}},
        {"none by token", {"-recipient=$REVIEWERS", "-recipient=$RESOURCE_POOL_NONE"}, "all", {}},
        {"as report", {"-report=review"}, nullptr, {"-report=review", "-recipient=User:bob", "-recipient=User:dan"}},
    };
    run();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.preference != nullptr)
            control::define_preference(control::kSiteLayer, "EPM_resource_pool_recipients", {c.preference});
        else
            control::undefine_preference(control::kSiteLayer, "EPM_resource_pool_recipients");
        tag_t handler = 0;
        std::vector<const char*> argv;
        for (const std::string& a : c.arguments) argv.push_back(a.c_str());
        ASSERT_EQ(EPM_create_action_handler(level_.perform->tag(), EPM_start_action, "CR-notify",
                                            static_cast<int>(argv.size()), argv.data(), &handler),
                  0);
        control::reset_recorders();
        EPM_logical_t sent = true;
        ASSERT_EQ(EPM__notify_delegate(true, true, task("perform-signoffs"), handler, designers, &sent), 0);
        EXPECT_EQ(sent != 0, !c.told.empty());
        EXPECT_EQ(noticeArguments(), c.told.empty() ? std::vector<Texts>{} : std::vector<Texts>{c.told});
        ASSERT_EQ(EPM_delete_handler(handler), 0);
    }
}

TEST_F(NoticeTest, NoNoticeWithoutAStartActionOrWhileSuspended) {
    addHandler(level_.perform, EPM_start_action, "CR-notify", {"-recipient=$REVIEWERS"});
    run();
    const tag_t perform = task("perform-signoffs");
    // While the step is suspended nobody is told; a responsible-party notice is not the
    // reviewers'.
    setState(perform, EPM_started + EPM_suspended);
    EXPECT_EQ(EPM_delegate_notification(perform, users["cat"], true), 0);
    setState(perform, EPM_started);
    EXPECT_EQ(EPM_delegate_notification(perform, users["cat"], false), 0);
    EXPECT_TRUE(control::cr_notices().empty());
    EXPECT_EQ(EPM_delegate_notification(perform, users["cat"], true), 0);
    EXPECT_EQ(noticeArguments(), (std::vector<Texts>{{"-recipient=User:cat"}}));

    // The team step's completion would tell, but the actions asked end at the perform
    // step's missing start action.
    addHandler(level_.select, EPM_complete_action, "CR-notify", {"-recipient=$REVIEWERS"});
    int n = 0;
    EPMAction** actions = nullptr;
    ASSERT_TRUE(level_.perform->getActions(&n, &actions).ok());
    std::vector<EPMAction*> kept;
    for (int i = 0; i < n; ++i) {
        int type = 0;
        ASSERT_TRUE(actions[i]->getActionType(&type).ok());
        if (type != EPM_start_action) kept.push_back(actions[i]);
    }
    SM_free(actions);
    ASSERT_TRUE(level_.perform->lock(0).ok());
    ASSERT_TRUE(level_.perform->setActions(static_cast<int>(kept.size()), kept.data()).ok());
    ASSERT_TRUE(level_.perform->save().ok());
    ASSERT_TRUE(level_.perform->unlock().ok());
    control::reset_recorders();
    ASSERT_EQ(CR_delegate_signoff(signoffOf("bob"), members["dan"], false), 0);
    EXPECT_TRUE(control::cr_notices().empty());
}

TEST_F(NoticeTest, TheTeamStepsCompletionTellsWhenTheStartHasNoSuchHandler) {
    addHandler(level_.perform, EPM_start_action, "test-record");
    addHandler(level_.select, EPM_complete_action, "CR-notify", {"-recipient=$REVIEWERS", "-subject=review"});
    run();
    ASSERT_EQ(EPM_delegate_notification(task("perform-signoffs"), users["cat"], true), 0);
    EXPECT_EQ(noticeArguments(), (std::vector<Texts>{{"-subject=review", "-recipient=User:cat"}}));
}

// The notice through the engine's own "notify": an e-mail to the new reviewer.
TEST_F(NoticeTest, ANotifyHandlerMailsTheNewReviewer) {
    epm_test::FakeMailer mailer;
    ASSERT_NO_FATAL_FAILURE(mailer.install());
    run();
    // The built-in handler is not offered to running actions yet, so it joins the
    // template only now.
    addHandler(level_.perform, EPM_start_action, "notify",
               {"-subject=Review", "-comments=please", "-recipient=$REVIEWERS"});
    ASSERT_EQ(CR_delegate_signoff(signoffOf("bob"), members["dan"], false), 0);
    const auto runs = mailer.runs();
    ASSERT_EQ(runs.size(), 1u);
#if WF_RELEASE9
    EXPECT_EQ(epm_test::option_value(runs[0].argv, "-subject="), "[perform-signoffs] Review");
#else
    EXPECT_EQ(epm_test::option_value(runs[0].argv, "-subject="), "Review: process (perform-signoffs)");
#endif
    EXPECT_EQ(epm_test::mailed_addresses(runs), "dan\n");
    EXPECT_NE(runs[0].body.find("please"), std::string::npos);
    // A handler without arguments ends the search with its code, which nobody stored; the
    // delegation that answers it keeps nothing.
    addHandler(level_.perform, EPM_start_action, "CR-notify");
    control::reset_errors();
    const tag_t cats = signoffOf("cat");
    EXPECT_EQ(CR_delegate_signoff(cats, members["bob"], false), EPM_notify_handler_without_arguments);
    EXPECT_TRUE(control::error_codes().empty());
    EXPECT_EQ(signoff(cats)->signoffMemberTag(), members["cat"]);
    mailer.remove();
}

// The engine's own notice mails the users it names, each once, by any recipient form; an
// id that names nobody fails the notice before any mail goes out, with nothing stored.
TEST_F(NoticeTest, TheNoticeMailsTheUsersItNames) {
    epm_test::FakeMailer mailer;
    ASSERT_NO_FATAL_FAILURE(mailer.install());
    run();
    const struct {
        const char* label;
        Texts arguments;
        int code;
        const char* list;  // null: no mail
    } cases[] = {
        {"two users, one twice", {"-recipient=User:bob", "-subject=s", "-recipient=User:cat", "-recipient=User:bob"}, 0,
         "bob\ncat\n"},
        {"other forms resolve", {"-recipient=$REVIEWERS", "-recipient=Group:ops"}, 0, "bob\ncarl\ncat\n"},
        {"an unknown id", {"-recipient=User:bob", "-recipient=User:nobody"}, 10011, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<char*> argv;
        std::vector<std::string> texts = c.arguments;
        for (std::string& a : texts) argv.push_back(a.data());
        ZELK_argument_list_s* list = nullptr;
        ASSERT_TRUE(EPMHandler::prepareArgumentList(static_cast<int>(argv.size()), argv.data(), &list).ok());
        mailer.clearRuns();
        control::reset_errors();
        EXPECT_EQ(EPM_notify({task("perform-signoffs"), EPM_assign_action, EPM_started, list, 0}), c.code);
        SM_free(list);
        const auto runs = mailer.runs();
        if (c.list == nullptr) {
            EXPECT_TRUE(runs.empty());
            EXPECT_TRUE(control::error_codes().empty());
        } else {
            EXPECT_EQ(epm_test::mailed_addresses(runs), c.list);
        }
    }
    mailer.remove();
}

// The older form goes on record, and a missing tag is only answered.
TEST_F(NoticeTest, TheOlderFormOfDelegation) {
    run();
    EXPECT_EQ(CR_reassign_reviewer(process_, members["dan"], 0), EPM_internal_error);
    EXPECT_TRUE(control::error_codes().empty());
    control::clear_system_log();
    const tag_t held = signoffOf("bob");
    String former;
    signoff(held)->assigneeName(former);
    ASSERT_EQ(CR_reassign_reviewer(process_, members["dan"], held), 0);
    EXPECT_EQ(signoff(held)->signoffMemberTag(), members["dan"]);
    EXPECT_EQ(teamComment(), record(former.c_str(), "dan of eng", ""));
    EXPECT_NE(control::system_log().find("NOTICE: CR_reassign_reviewer"), std::string::npos);
}

}  // namespace
