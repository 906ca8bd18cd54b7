// Ad-hoc signoffs: the team a template's settings name when the process starts (address
// lists, members, pools, the closing flag and the quorum), reviewers added one at a time,
// address lists with nested and self-containing lists, the settings a task copies from its
// template, and a profile signoff taking the place of an ad-hoc one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_task_template_itk.h"
#include "error_stack_reads.h"
#include "review_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;
using Codes = std::vector<int>;

class AdhocTest : public epm_test::ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        setAdhocSignoffs(true);
    }

    // A new process of proc - review whose team step has the settings given (none: no
    // settings); `before` may add to the templates first.
    template <class Before>
    void run(const std::vector<std::string>& settings, Before&& before) {
        static int made = 0;
        EPMTaskTemplate* proc = writeTemplate(("proc" + std::to_string(++made)).c_str());
        level_ = reviewLevel(proc);
        if (!settings.empty()) addHandler(level_.select, EPM_start_action, "adhoc-signoffs", settings);
        before();
        const tag_t process = createProcess(proc);
        ASSERT_NE(process, tag_t{0});
        tasks_ = tasksOf(process);
        control::reset_errors();
    }
    void run(const std::vector<std::string>& settings) {
        run(settings, [] {});
    }

    tag_t select() const { return tasks_.at("select-signoff-team"); }
    tag_t perform() const { return tasks_.at("perform-signoffs"); }

    // Adds reviewers one at a time: the result, and the count handed out.
    std::pair<int, int> add(tag_t assignee, tag_t task = 0) {
        int n = -1;
        tag_t* made = nullptr;
        const int code = EPM_create_adhoc_signoff(task != 0 ? task : select(), assignee, &n, &made);
        SM_free(made);
        return {code, n};
    }

    epm_test::ReviewTemplates level_;
    std::map<std::string, tag_t> tasks_;
};

// ---- the team from the settings ----

TEST_F(AdhocTest, NothingWhileTheSiteSwitchesThemOff) {
    setAdhocSignoffs(false);
    run({"bob", "$AUTO_COMPLETE"});
    EXPECT_EQ(signoffsOf(select()), Tags{});
    EXPECT_FALSE(loadTask(select())->isDone());
    EXPECT_EQ(add(members["cat"]), std::make_pair(0, 0));
    EXPECT_EQ(signoffsOf(select()), Tags{});
}

TEST_F(AdhocTest, TheSettingsSayWhenTheTeamIsChosen) {
    const struct {
        std::vector<std::string> settings;
        bool done;
    } cases[] = {
        {{}, true},  // nothing to choose
        {{"bob"}, false},
        {{"bob", "AUTO_COMPLETE"}, true},
        {{"$AUTO_COMPLETE", "bob"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.size());
        run(c.settings);
        EXPECT_EQ(loadTask(select())->isDone(), c.done);
    }
}

TEST_F(AdhocTest, TheQuorumLandsOnThePerformStep) {
#if WF_RELEASE9
    // The earlier release reads no quorum: the perform step keeps its template's.
    run({"bob", "-quorum=2"});
    int quorum = -5;
    ASSERT_TRUE(loadTask(perform())->signoffQuorum(&quorum, nullptr).ok());
    EXPECT_EQ(quorum, 0);
    EXPECT_EQ(reviewersOf(select()), Tags{members["bob"]});
#else
    const struct {
        const char* setting;
        int quorum;
    } cases[] = {{"-quorum=all", -1}, {"-quorum=ALL", -1}, {"-quorum=2", 2}, {"-quorum=x", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        run({"bob", c.setting});
        int quorum = -5;
        bool unset = false;
        ASSERT_TRUE(loadTask(perform())->signoffQuorum(&quorum, &unset).ok());
        EXPECT_FALSE(unset);
        EXPECT_EQ(quorum, c.quorum);
        // The team step that holds the settings keeps none of its own.
        ASSERT_TRUE(loadTask(select())->signoffQuorum(&quorum, &unset).ok());
        EXPECT_TRUE(unset);
    }
#endif
}

TEST_F(AdhocTest, APoolNamedTwiceReviewsTwiceAMemberOnce) {
    run({"eng::designer", "bob", "eng::designer", "bob"});
    const tag_t designers = pool(eng, designer);
    EXPECT_EQ(reviewersOf(select()), (Tags{members["bob"], designers, designers}));
    EXPECT_EQ(originsOf(select()), (std::vector<int>{SIGNOFF_from_adhoc, SIGNOFF_from_resource_pool,
                                                     SIGNOFF_from_resource_pool}));
}

// A member the team has already (reached through an address list) is passed over; the
// members named after him still join.
TEST_F(AdhocTest, AMemberWhoReviewsAlreadyIsPassedOver) {
    const tag_t team = aliasList("team", {"bob"});
    run({"team", "bob", "cat"});
    EXPECT_EQ(reviewersOf(select()), (Tags{members["bob"], members["cat"]}));
    EXPECT_EQ(originsOf(select()), (std::vector<int>{SIGNOFF_from_address_list, SIGNOFF_from_adhoc}));
    EXPECT_EQ(signoff(signoffsOf(select())[0])->getOriginTag(), team);
}

// ---- one at a time ----

TEST_F(AdhocTest, ReviewersAddedOneAtATime) {
    run({"bob"});
    const tag_t designers = pool(eng, designer);
    const tag_t list = aliasList("helpers", {"dan"});
    const struct {
        const char* label;
        tag_t assignee;
        int code;
        int count;
    } cases[] = {
        {"pool", designers, 0, 1},
        {"the same pool", designers, 0, 1},
        {"user", users["cat"], 0, 1},
        {"a reviewer's membership", members["cat"], EPM_duplicate_reviewer, 0},
        {"a reviewer", users["bob"], EPM_duplicate_reviewer, 0},
        {"address list", list, 0, 1},
        {"another class", tasks_.at("process"), 0, 0},
        {"nobody", 0, EPM_invalid_argument, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::reset_errors();
        EXPECT_EQ(add(c.assignee), std::make_pair(c.code, c.count));
        if (c.code != 0) {
            EXPECT_EQ(control::error_codes(), Codes{c.code});
        }
    }
    EXPECT_EQ(reviewersOf(select()), (Tags{members["bob"], designers, designers, members["cat"], members["dan"]}));
    EXPECT_EQ(originsOf(select()),
              (std::vector<int>{SIGNOFF_from_adhoc, SIGNOFF_from_resource_pool, SIGNOFF_from_resource_pool,
                                SIGNOFF_from_adhoc, SIGNOFF_from_address_list}));
    EXPECT_EQ(add(members["dan"], 0).first, EPM_duplicate_reviewer);
    int n = -1;
    tag_t* made = nullptr;
    EXPECT_EQ(EPM_create_adhoc_signoff(0, members["dan"], &n, &made), EPM_invalid_argument);
    EXPECT_EQ(n, 0);
}

TEST_F(AdhocTest, AddressListsExpandOnceAndEnd) {
    run({"bob"});
    // "outer" names a nested list first, then a user, a group and a text that names
    // nothing; "inner" names "outer" and itself before its user, so that no signoff could
    // tell yet that either is being expanded.
    const tag_t outer = aliasList("outer", {"inner", "dan", "ops", "nobody at all"});
    const tag_t inner = aliasList("inner", {"outer", "inner", "cat"});
    EXPECT_EQ(add(outer), std::make_pair(0, 3));
    tag_t opsGroup = 0;
    ASSERT_EQ(SA_find_group("ops", &opsGroup), 0);
    const tag_t ops = pool(opsGroup, 0);
    EXPECT_EQ(reviewersOf(select()), (Tags{members["bob"], members["cat"], members["dan"], ops}));
    std::vector<tag_t> origins;
    for (const tag_t held : signoffsOf(select())) origins.push_back(signoff(held)->getOriginTag());
    EXPECT_EQ(origins, (Tags{0, inner, outer, outer}));
    // A list is expanded on a task once, also when it was reached through another.
    EXPECT_EQ(add(outer), std::make_pair(0, 0));
    EXPECT_EQ(add(inner), std::make_pair(0, 0));
    EXPECT_TRUE(control::error_codes().empty());
}

// ---- the template's settings on a task ----

TEST_F(AdhocTest, ANewTaskTakesItsTemplatesSettings) {
    for (const bool adhoc : {true, false}) {
        SCOPED_TRACE(adhoc);
        setAdhocSignoffs(adhoc);
        run({}, [&] {
            // The review does not start, so its settings' handlers never run.
            addRule(level_.review, EPM_start_action, "test-hold");
            addHandler(level_.review, EPM_start_action, "set-duration", {"0", "1", "2", "3", "4"});
            addHandler(level_.review, EPM_start_action, "late-notification", {"bob"});
            ASSERT_TRUE(level_.perform->setSignoffQuorum(3).ok());
        });
        EPMTask* review = loadTask(tasks_.at("review"));
        int n = 0;
        char** parts = nullptr;
        ASSERT_TRUE(review->duration(&n, &parts).ok());
        std::vector<std::string> texts(parts, parts + n);
        for (int i = 0; i < n; ++i) SM_free(parts[i]);
        SM_free(parts);
        EXPECT_EQ(texts, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
        TagList recipients;
        ASSERT_TRUE(review->recipients(recipients).ok());
        EXPECT_EQ(recipients.tags(), Tags{users["bob"]});
        // The quorum is the perform step's own only while ad-hoc signoffs are on.
        int quorum = 0;
        bool unset = false;
        ASSERT_TRUE(loadTask(perform())->signoffQuorum(&quorum, &unset).ok());
        EXPECT_EQ(quorum, 3);
        EXPECT_EQ(unset, !adhoc);
    }
}

// ---- ad-hoc and profile signoffs side by side ----

TEST_F(AdhocTest, AProfileSignoffTakesThePlaceOfAnAdhocOne) {
    tag_t profile = 0;
    run({"bob"}, [&] { profile = wantDesigners(level_.select, 2); });
    const tag_t adhoc = signoffsOf(select()).at(0);
    tag_t made = 0;
    ASSERT_EQ(EPM_create_profile_signoff(select(), members["bob"], profile, &made), 0);
    EXPECT_EQ(signoffsOf(select()), Tags{made});
    EXPECT_NE(made, adhoc);
    // Then neither an ad-hoc nor another profile signoff for bob.
    control::reset_errors();
    EXPECT_EQ(add(members["bob"]).first, EPM_duplicate_reviewer);
    EXPECT_NE(EPM_create_profile_signoff(select(), members["bob"], profile, &made), 0);
    EXPECT_EQ(epm_test::last_code(), EPM_duplicate_reviewer);
    EXPECT_EQ(reviewersOf(select()), Tags{members["bob"]});
}

}  // namespace
