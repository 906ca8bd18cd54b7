// The responsible party and the people around it: an absent party replaced by the
// delegate while the task runs, the active surrogate (its end, its name, its column in
// the audit file, its right to assign), the notices to a new party or reviewer, the
// signoffs of absent reviewers handed on when a perform step starts, and the users and
// the owner named at a long-form creation.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "epm/include/epm_handlers.h"
#include "platform/control/recorders.h"
#include "review_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;

class PartyTest : public epm_test::ReviewTest {
protected:
    // proc - t, a task that stays started until a test lets it go.
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(registerSiteNotice());
        proc_ = writeTemplate("proc");
        t_ = writeTemplate("t", proc_->tag());
        addRule(t_, EPM_complete_action, "test-hold");
        later_ = writeTemplate("later", proc_->tag());
        precede(later_, {t_});
        control::fix_clock(1'700'000'000);
    }

    void run() {
        process_ = createProcess(proc_);
        ASSERT_NE(process_, tag_t{0});
        tasks_ = tasksOf(process_);
        control::reset_errors();
    }

    tag_t task(const char* name) const { return tasks_.at(name); }
    tag_t partyOf(const char* name) const { return loadTask(task(name))->responsiblePartyTag(); }
    void away(const char* user, tag_t delegate) {
        epm_test::set_out_of_office(users[user], delegate, 1'600'000'000, 0);
    }

#if !WF_RELEASE9
    void setSurrogate(const char* name, tag_t surrogate) {
        EPMTask* t = loadTask(task(name));
        ASSERT_TRUE(t->lock(0).ok());
        ASSERT_TRUE(t->assignActiveSurrogate(surrogate).ok());
        ASSERT_TRUE(t->save().ok());
        ASSERT_TRUE(t->unlock().ok());
    }
#endif

    EPMTaskTemplate* proc_ = nullptr;
    EPMTaskTemplate* t_ = nullptr;
    EPMTaskTemplate* later_ = nullptr;
    tag_t process_ = 0;
    std::map<std::string, tag_t> tasks_;
};

// ---- an absent party ----

TEST_F(PartyTest, AnAbsentPartyIsReplacedWhileTheTaskRuns) {
    away("bob", users["dan"]);
    away("cat", members["dan"]);
    run();
    const tag_t designers = pool(eng, designer);
    const struct {
        const char* task;  // "t" runs, "later" waits for it
        tag_t party;
        tag_t stored;
    } cases[] = {
        {"t", users["bob"], users["dan"]},
        {"t", members["bob"], users["dan"]},
        {"t", users["cat"], users["dan"]},  // a delegate's membership stands for its user
        {"t", designers, designers},         // a pool is never away
        {"t", users["dan"], users["dan"]},
        {"later", users["bob"], users["bob"]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.task) + " " + std::to_string(c.party));
        ASSERT_EQ(EPM_assign_responsible_party(task(c.task), c.party), 0);
        EXPECT_EQ(partyOf(c.task), c.stored);
    }
    // When it starts, the waiting task goes to whoever takes the absent party's work.
    epm_test::hold_released() = true;
    ASSERT_EQ(EPM_trigger_action(task("t"), EPM_complete_action, ""), 0);
    EXPECT_EQ(loadTask(task("later"))->getState(), EPM_completed);
    EXPECT_EQ(partyOf("later"), users["dan"]);
}

#if !WF_RELEASE9
// ---- the active surrogate ----

TEST_F(PartyTest, ANewPartyEndsTheSurrogate) {
    run();
    EXPECT_STREQ(loadTask(task("t"))->surrogateAsString(), "");
    setSurrogate("t", users["cat"]);
    EXPECT_STREQ(loadTask(task("t"))->surrogateAsString(), "cat");
    ASSERT_EQ(EPM_assign_responsible_party(task("t"), users["bob"]), 0);
    tag_t surrogate = 1;
    ASSERT_TRUE(loadTask(task("t"))->activeSurrogate(&surrogate).ok());
    EXPECT_EQ(surrogate, tag_t{0});
}

TEST_F(PartyTest, ASurrogateActsInThePartysName) {
    run();
    ASSERT_EQ(EPM_assign_responsible_party(task("t"), users["bob"]), 0);
    setSurrogate("t", users["cat"]);
    control::define_preference(control::kSiteLayer, "EPM_valid_roles_to_assign_responsible_party",
                               {"responsible_party"});
    // The surrogate may assign the party's task; somebody else may not.
    ASSERT_EQ(control::log_in_as("dan"), 0);
    EXPECT_EQ(EPM_assign_responsible_party(task("t"), users["dan"]), EPM_assign_not_allowed);
    ASSERT_EQ(control::log_in_as("cat"), 0);
    // What the surrogate does is on record with the party as principal.
    ASSERT_EQ(EPM_trigger_action(task("t"), EPM_perform_action, "on bob's behalf"), 0);
    std::istringstream record(auditLines(process_).at(auditLines(process_).size() - 2));
    std::vector<std::string> columns;
    for (std::string column; record >> column;) columns.push_back(column);
    ASSERT_EQ(columns.size(), 6u);
    EXPECT_EQ(columns[0], "Perform");
    EXPECT_EQ(columns[4], "cat");
    EXPECT_EQ(columns[5], "bob");
    ASSERT_EQ(EPM_assign_responsible_party(task("t"), users["dan"]), 0);
    EXPECT_EQ(partyOf("t"), users["dan"]);
}
#endif

// ---- notices ----

TEST_F(PartyTest, ANewPartyOfARunningTaskIsTold) {
    addHandler(t_, EPM_start_action, "CR-notify", {"-recipient=$RESPONSIBLE_PARTY", "-comments=yours now"});
    run();
    ASSERT_EQ(EPM_assign_responsible_party(task("t"), users["bob"]), 0);
    ASSERT_EQ(control::cr_notices().size(), 1u);
    const control::CrNotice& notice = control::cr_notices()[0];
    EXPECT_EQ(notice.task, task("t"));
    EXPECT_EQ(notice.action, EPM_assign_action);
    EXPECT_EQ(notice.proposedState, EPM_started);
    EXPECT_EQ(notice.arguments, (std::vector<std::string>{"-comments=yours now", "-recipient=User:bob"}));
    // The same party again is no news; a waiting task tells nobody.
    ASSERT_EQ(EPM_assign_responsible_party(task("t"), users["bob"]), 0);
    ASSERT_EQ(EPM_assign_responsible_party(task("later"), users["cat"]), 0);
    ASSERT_EQ(EPM_assign_responsible_party(task("later"), users["dan"]), 0);
    EXPECT_EQ(control::cr_notices().size(), 1u);
}

TEST_F(PartyTest, ANewReviewerIsTold) {
    setAdhocSignoffs(true);
    const epm_test::ReviewTemplates level = reviewLevel(proc_);
    addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob", "$AUTO_COMPLETE"});
    addHandler(level.perform, EPM_start_action, "CR-notify", {"-recipient=$REVIEWERS"});
    run();
    const tag_t held = signoffsOf(task("perform-signoffs")).at(0);
    ASSERT_EQ(CR_delegate_signoff(held, members["cat"], false), 0);
    ASSERT_EQ(control::cr_notices().size(), 1u);
    EXPECT_EQ(control::cr_notices()[0].action, EPM_assign_approver_action);
    EXPECT_EQ(control::cr_notices()[0].arguments, std::vector<std::string>{"-recipient=User:cat"});
    // A pool hears through its subscribers, which it has none of yet.
    ASSERT_EQ(CR_delegate_signoff(held, pool(eng, designer), false), 0);
    EXPECT_EQ(control::cr_notices().size(), 1u);
}

// ---- absent reviewers ----

TEST_F(PartyTest, AbsentReviewersUndecidedSignoffsGoOnWhenThePerformStepStarts) {
    setAdhocSignoffs(true);
    const epm_test::ReviewTemplates level = reviewLevel(proc_);
    addHandler(level.select, EPM_start_action, "adhoc-signoffs", {"bob", "cat", "dan", "eng::designer"});
    run();
    const tag_t select = task("select-signoff-team");
    const tag_t designers = pool(eng, designer);
    EXPECT_EQ(reviewersOf(select), (Tags{members["bob"], members["cat"], members["dan"], designers}));
    // While the team is chosen bob decides; then bob and cat go away.
    ASSERT_TRUE(signoff(signoffsOf(select)[0])->decision(SIGNOFF_approved).ok());
    away("bob", users["carl"]);
    away("cat", users["carl"]);
    ASSERT_TRUE(loadTask(select)->setDone(true).ok());
    ASSERT_EQ(EPM_trigger_action(select, EPM_complete_action, ""), 0);
    ASSERT_EQ(loadTask(task("perform-signoffs"))->getState(), EPM_started);
    EXPECT_EQ(reviewersOf(task("perform-signoffs")),
              (Tags{members["bob"], members["carl"], members["dan"], designers}));
}

#if !WF_RELEASE9
// ---- the long form of process creation ----

class LongFormTest : public PartyTest {
protected:
    // proc - review, whose team wants two designers of "eng".
    void SetUp() override {
        PartyTest::SetUp();
        if (HasFatalFailure()) return;
        proc_ = writeTemplate("named");
        level_ = reviewLevel(proc_);
        wantDesigners(level_.select, 2);
        // eve logs into "ops", where her default role is designer.
        users["eve"] = control::create_user({"eve", "eve"});
        ASSERT_NE(control::add_member("eve", "ops", "clerk"), tag_t{0});
        members["eve"] = control::add_member("eve", "ops", "designer", true);
        control::reset_errors();
    }

    void create(const std::vector<std::string>& named, tag_t owner = 0) {
        std::vector<tag_t> tags;
        for (const std::string& id : named) tags.push_back(users.at(id));
        tag_t process = 0;
        ASSERT_TRUE(EPMJob::createProcess("named", "", proc_->tag(), 0, nullptr, nullptr, owner,
                                          static_cast<int>(tags.size()), tags.data(), date_s{}, 0, nullptr, &process)
                        .ok());
        tasks_ = tasksOf(process);
    }

    epm_test::ReviewTemplates level_;
};

TEST_F(LongFormTest, NamedUsersFillTheProfilesThenReviewAdHoc) {
    for (const bool adhoc : {true, false}) {
        SCOPED_TRACE(adhoc);
        setAdhocSignoffs(adhoc);
        create({"bob", "cat", "bob", "eve", "carl"});
        const tag_t select = task("select-signoff-team");
        if (adhoc) {
            // bob and cat take the two slots; bob named again is one reviewer; eve and carl
            // review ad hoc, eve as her login group's default role.
            EXPECT_EQ(reviewersOf(select), (Tags{members["bob"], members["cat"], members["eve"], members["carl"]}));
            EXPECT_EQ(originsOf(select), (std::vector<int>{SIGNOFF_from_profile, SIGNOFF_from_profile,
                                                           SIGNOFF_from_adhoc, SIGNOFF_from_adhoc}));
        } else {
            EXPECT_EQ(reviewersOf(select), (Tags{members["bob"], members["cat"]}));
        }
        EXPECT_TRUE(control::error_codes().empty());
    }
}

TEST_F(LongFormTest, TheOwnerOwnsAndRunsEveryTaskOfThatCreationOnly) {
    create({"bob", "cat"}, users["dan"]);
    for (const auto& [name, tag] : tasks_) {
        if (name == "process") continue;
        tag_t owner = 0;
        ASSERT_TRUE(loadTask(tag)->askOwner(&owner).ok());
        EXPECT_EQ(owner, users["dan"]) << name;
        EXPECT_EQ(loadTask(tag)->responsiblePartyTag(), users["dan"]) << name;
    }
    create({"bob", "cat"});
    for (const auto& [name, tag] : tasks_) {
        if (name == "process") continue;
        EXPECT_NE(loadTask(tag)->responsiblePartyTag(), users["dan"]) << name;
    }
}
#endif

}  // namespace
