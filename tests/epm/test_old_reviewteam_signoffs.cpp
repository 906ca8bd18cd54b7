// Review teams on a running review: the team's resource pool, the valid signoffs that came
// from the team's pool, and the signoffs that fall to a team of a chain from the task's
// assigned profiles (a profile no team matches, a wildcard group, scratch memory that
// runs out, no task).
//
// The runtime type is registered once per process, in the world of the first test, with
// the site keeping its methods in the database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/old_reviewteamdefinition.h"
#include "platform/control/control.h"
#include "platform/control/org.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libsysbase/heap.h"
#include "review_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;

ZELK_reviewer_s entry(const char* group, const char* role) {
    return ZELK_reviewer_s{const_cast<char*>(role), const_cast<char*>(group), 0};
}

// A review level whose select step holds, in this order: an ad-hoc signoff of eve (a
// designer of "eng"), carl under the clerks' profile ("ops"), bob, cat and dan under the
// designers' profile ("eng", three reviewers) and ann under the profile of the designers
// of "World".
class TeamSignoffs : public epm_test::ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        setAdhocSignoffs(true);
        ASSERT_NE(control::create_group("World"), tag_t{0});
        const tag_t annOfWorld = control::add_member("ann", "World", "designer");
        ASSERT_NE(control::create_user({"eve", "eve"}), tag_t{0});
        const tag_t eve = control::add_member("eve", "eng", "designer", true);
        tag_t ops = 0;
        tag_t clerk = 0;
        tag_t world = 0;
        ASSERT_EQ(SA_find_group("ops", &ops), 0);
        ASSERT_EQ(SA_find_role("clerk", &clerk), 0);
        ASSERT_EQ(SA_find_group("World", &world), 0);

        EPMTaskTemplate* proc = writeTemplate("proc");
        const epm_test::ReviewTemplates level = reviewLevel(proc);
        const tag_t roles[] = {clerk, designer, designer};
        const tag_t groups[] = {ops, eng, world};
        const EPM_logical_t allow[] = {false, false, false};
        const int wanted[] = {1, 3, 1};
        tag_t* profiles = nullptr;
        ASSERT_EQ(EPM_create_signoff_profiles(level.select->tag(), -1, 3, roles, groups, allow, wanted, &profiles), 0);
        const tag_t clerks = profiles[0];
        const tag_t designers = profiles[1];
        const tag_t worldDesigners = profiles[2];
        SM_free(profiles);
        const tag_t process = createProcess(proc);
        ASSERT_NE(process, tag_t{0});
        select_ = tasksOf(process).at("select-signoff-team");

        int n = 0;
        tag_t* made = nullptr;
        ASSERT_EQ(EPM_create_adhoc_signoff(select_, eve, &n, &made), 0);
        ASSERT_EQ(n, 1);
        eve_ = made[0];
        SM_free(made);
        ASSERT_EQ(EPM_create_profile_signoff(select_, members["carl"], clerks, &carl_), 0);
        for (const char* id : {"bob", "cat", "dan"}) {
            tag_t held = 0;
            ASSERT_EQ(EPM_create_profile_signoff(select_, members[id], designers, &held), 0) << id;
            designers_.push_back(held);
        }
        ASSERT_EQ(EPM_create_profile_signoff(select_, annOfWorld, worldDesigners, &ann_), 0);
        control::reset_errors();
    }

    // Links the teams into one chain on the select step.
    void chain(const std::vector<ReviewTeamDefinition*>& teams) {
        for (std::size_t i = 0; i < teams.size(); ++i) {
            teams[i]->first(teams.front());
            teams[i]->next(i + 1 < teams.size() ? teams[i + 1] : nullptr);
            teams[i]->task(loadTask(select_));
        }
    }

    static Tags signoffsOf(const ReviewTeamDefinition& team) {
        int n = -1;
        tag_t* signoffs = nullptr;
        EXPECT_TRUE(team.getSignoffs(&n, &signoffs).ok());
        Tags out(signoffs, signoffs + (n > 0 ? n : 0));
        SM_free(signoffs);
        return out;
    }

    tag_t select_ = 0;
    tag_t eve_ = 0;
    tag_t carl_ = 0;
    Tags designers_;
    tag_t ann_ = 0;
};

// First in the file: the type is registered in this world.
TEST_F(TeamSignoffs, ValidSignoffsComeFromTheTeamsPool) {
    control::set_methods_in_db(true);
    ASSERT_EQ(ReviewTeamDefinition::initializeClass(), 0);
#if WF_RELEASE9
    EXPECT_TRUE(control::method_map_entries().empty());
#else
    const std::vector<control::MethodMapEntry> entries = control::method_map_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].className, "ReviewTeamDefinition");
    EXPECT_EQ(entries[0].label, "ReviewTeamDefinition::initProps");
#endif

    // The legacy review tells each signoff the pool that stood for its team; the ad-hoc
    // signoff names the same pool, and is still never the team's.
    const tag_t designerPool = pool(eng, designer);
    for (const tag_t held : {eve_, designers_[0], designers_[1], designers_[2]})
        ASSERT_TRUE(signoff(held)->originProfile(designerPool).ok());
    tag_t ops = 0;
    tag_t clerk = 0;
    ASSERT_EQ(SA_find_group("ops", &ops), 0);
    ASSERT_EQ(SA_find_role("clerk", &clerk), 0);
    ASSERT_TRUE(signoff(carl_)->originProfile(pool(ops, clerk)).ok());

    ZELK_reviewer_s designers = entry("eng", "designer");
    ReviewTeamDefinition team(&designers);
    chain({&team});
    auto valid = [&](int number) {
        team.numberToSignoff(number);
        tag_t property = 0;
        EXPECT_EQ(PROP_ask_property_by_name(team.objectTag(), "valid_signoffs", &property), 0);
        int n = -1;
        tag_t* signoffs = nullptr;
        EXPECT_EQ(PROP_ask_value_tags(property, &n, &signoffs), 0);
        Tags out(signoffs, signoffs + (n > 0 ? n : 0));
        SM_free(signoffs);
        return out;
    };
    EXPECT_EQ(valid(2), (Tags{designers_[0], designers_[1]}));
    EXPECT_EQ(valid(0), designers_) << "no number: every signoff of the team";
    EXPECT_EQ(valid(-1), designers_);

    tag_t property = 0;
    ASSERT_EQ(PROP_ask_property_by_name(team.objectTag(), "resource_pool", &property), 0);
    tag_t held = 0;
    EXPECT_EQ(PROP_ask_value_tag(property, &held), 0);
    EXPECT_EQ(held, designerPool);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(TeamSignoffs, ThePoolIsLookedUpOnce) {
    ZELK_reviewer_s designers = entry("eng", "designer");
    ReviewTeamDefinition team(&designers);
    control::set_journalling(true);
    control::clear_journal();
    ResourcePool* first = team.resourcePool();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(team.resourcePool(), first);
    int asked = 0;
    for (const auto& record : control::journal_records()) asked += record.routine == "ResourcePool::get" ? 1 : 0;
    EXPECT_EQ(asked, 1);
    control::set_journalling(false);

    // A team whose role no one has has no pool, and no failure.
    ZELK_reviewer_s nobody = entry("eng", "Ghost");
    ReviewTeamDefinition lost(&nobody);
    EXPECT_EQ(lost.resourcePool(), nullptr);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(TeamSignoffs, EachTeamOfTheChainGetsTheSignoffsOfItsProfiles) {
    ZELK_reviewer_s clerks = entry("ops", "clerk");
    ZELK_reviewer_s designers = entry("eng", "designer");
    ZELK_reviewer_s anyDesigner = entry("*", "designer");

    ReviewTeamDefinition c(&clerks);
    ReviewTeamDefinition d(&designers);
    chain({&c, &d});
    EXPECT_EQ(signoffsOf(c), Tags{carl_});
    EXPECT_EQ(signoffsOf(d), designers_);

    // Alone in its chain, the designers' team passes over the clerks' profile, which no
    // team matches, without taking its signoff.
    ReviewTeamDefinition alone(&designers);
    chain({&alone});
    EXPECT_EQ(signoffsOf(alone), designers_);

    // "*" matches the group "World" and not "eng".
    ReviewTeamDefinition w(&anyDesigner);
    ReviewTeamDefinition d2(&designers);
    chain({&w, &d2});
    EXPECT_EQ(signoffsOf(w), Tags{ann_});
    EXPECT_EQ(signoffsOf(d2), designers_);
    ReviewTeamDefinition onlyAny(&anyDesigner);
    chain({&onlyAny});
    EXPECT_EQ(signoffsOf(onlyAny), Tags{ann_});
    EXPECT_TRUE(control::error_codes().empty());

    // Without a task: NOT_OK, and nothing stored.
    ReviewTeamDefinition loose(&designers);
    int n = -1;
    tag_t* signoffs = reinterpret_cast<tag_t*>(1);
    EXPECT_FALSE(loose.getSignoffs(&n, &signoffs).ok());
    EXPECT_EQ(n, 0);
    EXPECT_EQ(signoffs, nullptr);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(TeamSignoffs, MemoryThatRunsOutFailsTheWalk) {
    ZELK_reviewer_s designers = entry("eng", "designer");
    ReviewTeamDefinition team(&designers);
    chain({&team});
    ASSERT_EQ(signoffsOf(team), designers_);

    // Every allocation of the walk in turn fails, until the walk needs none that fails.
    // The last one is a scratch text of the last profile, after the team took its own.
    struct Outcome {
        bool ok;
        int code;
        Tags taken;
    };
    std::vector<Outcome> outcomes;
    for (long nth = 1; nth < 5000; ++nth) {
        control::reset_errors();
        const unsigned long failedBefore = HEAP_failed_allocations();
        control::fail_nth_allocation(nth);
        int n = -1;
        tag_t* signoffs = nullptr;
        const bool ok = team.getSignoffs(&n, &signoffs).ok();
        control::fail_nth_allocation(0);
        Tags taken(signoffs, signoffs + (n > 0 ? n : 0));
        SM_free(signoffs);
        if (HEAP_failed_allocations() == failedBefore) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(taken, designers_);
            break;
        }
        const std::vector<int> codes = control::error_codes();
        outcomes.push_back({ok, codes.empty() ? 0 : codes.back(), taken});
        if (!ok) {
            EXPECT_FALSE(codes.empty()) << "allocation " << nth << " failed without a code";
        }
    }
    ASSERT_FALSE(outcomes.empty());
    const Outcome& last = outcomes.back();
    EXPECT_FALSE(last.ok);
    EXPECT_EQ(last.code, EPM_internal_error);
    EXPECT_EQ(last.taken, designers_) << "what was taken before the failure stays";
}

// A team keeps its task by tag: the task unloaded after the chain was linked is loaded
// again for the walk.
TEST_F(TeamSignoffs, TheTaskUnloadedAfterTheChainWasLinkedIsLoadedAgain) {
    ZELK_reviewer_s designers = entry("eng", "designer");
    ReviewTeamDefinition d(&designers);
    chain({&d});
    epm_test::drop_from_memory({select_});
    EXPECT_EQ(signoffsOf(d), designers_);
}

}  // namespace
