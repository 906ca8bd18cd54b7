// The signoff profiles of a legacy review level, read and written through the property
// framework on its signoff tasks: built once from the "check-signoff-team" and
// "check-signoff" arguments, relinked by a write that rewrites those arguments (and the
// team selector's) on every task of the level, a running task's chain kept consistent,
// and the level's review quorum.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/epm_schema.h"
#include "epm/include/epmtask.h"
#include "epm/include/old_epmbusinessrule.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "epm/include/old_reviewteamdefinition.h"
#include "legacy_definition_fixture.h"
#include "legacy_store_fixture.h"
#include "platform/control/control.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libsysbase/sm.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;
using Texts = epm_test::LegacyTexts;

class LegacySignoffProfiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        epm_test::LegacySite::resetWorld();
        ASSERT_EQ(EPMTaskDefinition::initializeClass(), 0);
        ASSERT_EQ(ReviewTeamDefinition::initializeClass(), 0);
    }
    void SetUp() override { control::reset_errors(); }
};

// A process with a review level whose select-signoff task names the team (in its team
// selector and its "check-signoff-team" check) and whose perform-signoffs task, when
// there is one, holds the "check-signoff" arguments.
struct Level {
    Level(const Texts& team, const Texts* signoffs) {
        level = epm_test::legacy_child(*proc, "review");
        select = epm_test::legacy_child(*level, "select-signoff-team", "EPMSelectSignoffTask");
        select->setTaskDefinitionTypeTag();
        (void)epm_test::legacy_action_handler(*select, EPM_perform_action, "signoff-team-selector", team);
        (void)epm_test::legacy_rule_handler(select, EPM_complete_action, "check-signoff-team", team);
        if (signoffs == nullptr) return;
        perform = epm_test::legacy_child(*level, "perform-signoffs", "EPMPerformSignoffTask");
        perform->setTaskDefinitionTypeTag();
        (void)epm_test::legacy_rule_handler(perform, EPM_complete_action, "check-signoff", *signoffs);
    }
    ~Level() { delete proc; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

    Texts selector() const {
        return epm_test::legacy_arguments(select->findActionHandler(EPM_perform_action, "signoff-team-selector"));
    }
    Texts team() const {
        return epm_test::legacy_arguments(select->findRuleHandler(EPM_complete_action, "check-signoff-team"));
    }
    Texts signoffs(const EPMTaskDefinition* holder = nullptr) const {
        if (holder == nullptr) holder = perform;
        return epm_test::legacy_arguments(holder->findRuleHandler(EPM_complete_action, "check-signoff"));
    }

    EPMTaskDefinition* proc = new EPMTaskDefinition(0, "proc", "", 1);
    EPMTaskDefinition* level = nullptr;
    EPMTaskDefinition* select = nullptr;
    EPMTaskDefinition* perform = nullptr;
};

tag_t property(const EPMTaskDefinition* d, const char* name) {
    tag_t p = 0;
    EXPECT_EQ(PROP_ask_property_by_name(d->objectTag(), name, &p), 0) << name;
    return p;
}

Tags read_profiles(const EPMTaskDefinition* d) {
    int n = -1;
    tag_t* values = nullptr;
    EXPECT_EQ(PROP_ask_value_tags(property(d, "signoff_profiles"), &n, &values), 0);
    Tags tags(values, values + (n > 0 ? n : 0));
    SM_free(values);
    return tags;
}

int write_profiles(const EPMTaskDefinition* d, const Tags& tags) {
    return PROP_set_value_tags(property(d, "signoff_profiles"), static_cast<int>(tags.size()), tags.data());
}

ReviewTeamDefinition* profile(tag_t tag) {
    EIMObject* object = nullptr;
    if (PROP_ask_object(tag, &object) != 0) return nullptr;
    return dynamic_cast<ReviewTeamDefinition*>(object);
}

// The accessor text and number of each profile.
std::vector<std::pair<std::string, int>> described(const Tags& tags) {
    std::vector<std::pair<std::string, int>> out;
    for (const tag_t tag : tags) {
        const ReviewTeamDefinition* p = profile(tag);
        if (p == nullptr) return {{"<gone>", 0}};
        String text;
        p->accessor(text);
        out.emplace_back(text.c_str(), p->numberToSignoff());
    }
    return out;
}

const Texts kTeam{"eng::designer", "ops::clerk", "qa::tester"};
const Texts kSignoffs{"QUORUM=2", "eng::designer", "qa::tester", "eng::designer", "eng::designer"};

TEST_F(LegacySignoffProfiles, ReadBuildsOneProfilePerEntryThatMustSignOff) {
    Level level(kTeam, &kSignoffs);
    const Tags first = read_profiles(level.select);
    // "ops::clerk" signs off nowhere: no profile.
    using Described = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(described(first), (Described{{"eng::designer", 3}, {"qa::tester", 1}}));
    ASSERT_EQ(first.size(), 2u);
    const ReviewTeamDefinition* head = profile(first[0]);
    EXPECT_EQ(level.select->firstProfile(), head);
    EXPECT_EQ(head->next(), profile(first[1]));
    EXPECT_EQ(profile(first[1])->first(), head);
    EXPECT_EQ(profile(first[1])->next(), nullptr);
    EXPECT_EQ(profile(first[1])->taskDefinition(), level.select);
    // Later reads hand out the same chain.
    EXPECT_EQ(read_profiles(level.select), first);
    // The perform task builds its own.
    EXPECT_EQ(described(read_profiles(level.perform)), described(first));

    // No profiles under a parent without a select-signoff task.
    EPMTaskDefinition* lone = epm_test::legacy_child(*level.proc, "lone", "EPMPerformSignoffTask");
    lone->setTaskDefinitionTypeTag();
    EXPECT_TRUE(read_profiles(lone).empty());
}

TEST_F(LegacySignoffProfiles, WriteRelinksAndRewritesTheLevel) {
    Level level(kTeam, &kSignoffs);
    Tags tags = read_profiles(level.select);
    ASSERT_EQ(tags.size(), 2u);
    ReviewTeamDefinition* eng = profile(tags[0]);
    eng->numberToSignoff(2);

    // Two profiles of 2 and 1 under a quorum of 2, in a new order.
    ASSERT_EQ(write_profiles(level.select, {tags[1], tags[0], tags[1]}), 0);
    EXPECT_EQ(read_profiles(level.select), (Tags{tags[1], tags[0]}));
    const Texts accessors{"qa::tester", "eng::designer", "eng::designer"};
    EXPECT_EQ(level.selector(), accessors);
    EXPECT_EQ(level.team(), accessors);
    EXPECT_EQ(level.signoffs(), (Texts{"QUORUM=2", "qa::tester", "eng::designer", "eng::designer"}));
    // The sibling's chain was forgotten and is built again from the new arguments.
    using Described = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(described(read_profiles(level.perform)), (Described{{"qa::tester", 1}, {"eng::designer", 2}}));

    // A subset: the profile left out is destroyed.
    ASSERT_EQ(write_profiles(level.select, {tags[0]}), 0);
    EXPECT_EQ(profile(tags[1]), nullptr);
    EXPECT_EQ(read_profiles(level.select), Tags{tags[0]});
    EXPECT_EQ(eng->first(), eng);
    EXPECT_EQ(eng->next(), nullptr);

    // None: the checks keep only the quorum.
    ASSERT_EQ(write_profiles(level.select, {}), 0);
    EXPECT_EQ(profile(tags[0]), nullptr);
    EXPECT_EQ(level.selector(), Texts{});
    EXPECT_EQ(level.team(), Texts{});
    EXPECT_EQ(level.signoffs(), Texts{"QUORUM=2"});
    EXPECT_TRUE(read_profiles(level.select).empty());

    // A profile that does not resolve changes nothing.
    ReviewTeamDefinition* made = ReviewTeamDefinition::createInstance(nullptr);
    const tag_t kept = made->objectTag();
    made->numberToSignoff(1);
    ASSERT_EQ(write_profiles(level.select, {kept}), 0);
    EXPECT_NE(write_profiles(level.select, {4711}), 0);
    EXPECT_EQ(read_profiles(level.select), Tags{kept});
    // Nor does a profile another level's task holds: its task destroys it.
    Level other(kTeam, &kSignoffs);
    const Tags others = read_profiles(other.select);
    ASSERT_FALSE(others.empty());
    EXPECT_EQ(write_profiles(level.select, {others[0]}), EPM_invalid_argument);
    EXPECT_EQ(read_profiles(level.select), Tags{kept});
    EXPECT_EQ(read_profiles(other.select), others);
}

TEST_F(LegacySignoffProfiles, WithoutAPerformTaskTheQuorumIsUnset) {
    Level level(kTeam, nullptr);
    (void)epm_test::legacy_rule_handler(level.select, EPM_complete_action, "check-signoff", {"QUORUM=5"});
    ZELK_reviewer_s entry{const_cast<char*>("clerk"), const_cast<char*>("ops"), 0};
    ReviewTeamDefinition* made = ReviewTeamDefinition::createInstance(&entry);
    made->numberToSignoff(2);
    ASSERT_EQ(write_profiles(level.select, {made->objectTag()}), 0);
    EXPECT_EQ(level.signoffs(level.select), (Texts{"QUORUM=-1", "ops::clerk", "ops::clerk"}));
    EXPECT_EQ(level.team(), (Texts{"ops::clerk", "ops::clerk"}));
}

// A task of a running process that holds the definition's chain. The chain names it by
// its tag, so it is one the session holds.
struct RunningTask : EPMTask {};

TEST_F(LegacySignoffProfiles, ARunningTasksChainFollowsTheWrite) {
    const Texts signoffs{"QUORUM=1", "eng::designer", "ops::clerk", "qa::tester"};
    Level level(kTeam, &signoffs);
    const Tags tags = read_profiles(level.select);
    ASSERT_EQ(tags.size(), 3u);
    defineEPMTask();
    ASSERT_EQ(EPMTask::initializeClass(), 0);
    RunningTask task;
    ASSERT_TRUE(task.create().ok());
    for (const tag_t tag : tags) profile(tag)->task(&task);
    task.firstProfile(profile(tags[0]));

    // The head goes: the task's chain starts at the new head, without the dropped ones.
    ASSERT_EQ(write_profiles(level.select, {tags[2], tags[1]}), 0);
    EXPECT_EQ(profile(tags[0]), nullptr);
    ReviewTeamDefinition* head = profile(tags[2]);
    EXPECT_EQ(task.firstProfile(), head);
    EXPECT_EQ(head->next(), profile(tags[1]));
    EXPECT_EQ(profile(tags[1])->next(), nullptr);
    for (const tag_t tag : {tags[2], tags[1]}) {
        EXPECT_EQ(profile(tag)->task(), &task);
        EXPECT_EQ(profile(tag)->first(), head);
    }
    // The chain a task holds is the task's: the definition leaves it alone.
    level.select->firstProfile(nullptr);
    task.firstProfile(nullptr);
    for (const tag_t tag : {tags[2], tags[1]}) delete profile(tag);
}

TEST_F(LegacySignoffProfiles, TheReviewQuorumIsThePerformTasks) {
    Level level(kTeam, &kSignoffs);
    for (EPMTaskDefinition* d : {level.select, level.perform}) {
        int quorum = 0;
        ASSERT_EQ(PROP_ask_value_int(property(d, "review_task_quorum"), &quorum), 0);
        EXPECT_EQ(quorum, 2);
    }
    ASSERT_EQ(PROP_set_value_int(property(level.select, "review_task_quorum"), 3), 0);
    EXPECT_EQ(level.signoffs().front(), "QUORUM=3");
}

}  // namespace
