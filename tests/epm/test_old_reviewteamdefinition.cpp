// Review teams of legacy review tasks: the access texts, copies and assignments with
// their own texts, and the runtime properties: the object string, the group and role
// looked up by name (a name several groups share, a name no group or role has) and
// written by tag.
//
// The runtime type is registered once per process, so the property tests share one world.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "epm/include/old_reviewteamdefinition.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/control/org.h"
#include "platform/libadmin/sa.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libsysbase/sm.h"

namespace {

namespace control = platform::control;

ZELK_reviewer_s entry(const char* group, bool subGroups, const char* role) {
    return ZELK_reviewer_s{const_cast<char*>(role), const_cast<char*>(group), static_cast<unsigned char>(subGroups)};
}

std::string accessorOf(const ReviewTeamDefinition& team) {
    String text;
    team.accessor(text);
    return text.c_str();
}

std::string argumentOf(const ReviewTeamDefinition& team) {
    String text;
    team.asArgument(text);
    return text.c_str();
}

TEST(ReviewTeamTexts, AccessTextAndArgument) {
    const struct {
        const char* group;
        bool subGroups;
        const char* role;
        const char* accessor;
        const char* argument;
    } cases[] = {
        {"Engineering", true, "Designer", "Engineering++::Designer", "Engineering++::Designer"},
        {"Engineering", false, "Designer", "Engineering::Designer", "Engineering::Designer"},
        // These roles stand alone, whatever the group; case matters.
        {"Engineering", false, "owner", "owner", "owner"},
        {"Engineering", true, "world", "world", "world"},
        {"Engineering", true, "group", "group", "group"},
        {"Engineering", true, "World", "Engineering++::World", "Engineering++::World"},
        {"", true, "Designer", "Designer", "Designer"},
        {nullptr, true, nullptr, "", ""},
        // Only one trailing comma goes.
        {"Quality", false, "Auditor,,", "Quality::Auditor,,", "Quality::Auditor,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accessor);
        const ZELK_reviewer_s given = entry(c.group, c.subGroups, c.role);
        const ReviewTeamDefinition team(&given);
        EXPECT_EQ(accessorOf(team), c.accessor);
        EXPECT_EQ(argumentOf(team), c.argument);
    }

    // Without an entry: any group, any role, sub-groups allowed; never a null text.
    const ReviewTeamDefinition open;
    EXPECT_STREQ(open.group(), "");
    EXPECT_STREQ(open.role(), "");
    EXPECT_TRUE(open.allowSubGroups());
    EXPECT_EQ(open.numberToSignoff(), 0);
    EXPECT_EQ(open.first(), nullptr);
    EXPECT_EQ(accessorOf(open), "");
    ReviewTeamDefinition* made = ReviewTeamDefinition::createInstance(nullptr);
    ASSERT_NE(made, nullptr);
    made->role(nullptr);
    EXPECT_STREQ(made->role(), "");
    delete made;
}

TEST(ReviewTeamTexts, CopiesOwnTheirTextsAndAssignmentKeepsTheChain) {
    const ZELK_reviewer_s given = entry("Engineering", false, "Designer");
    ReviewTeamDefinition source(&given);
    ReviewTeamDefinition head;
    source.numberToSignoff(2);
    source.first(&head);
    source.next(&head);

    ReviewTeamDefinition copy(source);
    EXPECT_NE(copy.group(), source.group());
    EXPECT_STREQ(copy.group(), "Engineering");
    EXPECT_STREQ(copy.role(), "Designer");
    EXPECT_FALSE(copy.allowSubGroups());
    EXPECT_EQ(copy.numberToSignoff(), 2);
    EXPECT_EQ(copy.first(), &head);
    EXPECT_EQ(copy.next(), &head);

    ReviewTeamDefinition target;
    ReviewTeamDefinition otherHead;
    target.first(&otherHead);
    target = source;
    EXPECT_STREQ(target.group(), "Engineering");
    EXPECT_NE(target.role(), source.role());
    EXPECT_FALSE(target.allowSubGroups());
    EXPECT_EQ(target.numberToSignoff(), 2);
    EXPECT_EQ(target.first(), &otherHead) << "assignment leaves the chain links";
    EXPECT_EQ(target.next(), nullptr);

    // The texts are each team's own: changing or destroying the source touches neither.
    source.group("Quality");
    const ReviewTeamDefinition& itself = target;
    target = itself;
    EXPECT_STREQ(copy.group(), "Engineering");
    EXPECT_STREQ(target.group(), "Engineering");
}

// One world for the property tests: a top-level "Engineering" with a namesake under
// "Quality", two "Lab" groups without a top-level one, and the roles "Designer" and
// "Auditor".
class ReviewTeamProperties : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        control::reset_world();
        engineering = control::create_group("Engineering");
        quality = control::create_group("Quality");
        firstLab = control::create_group("Lab.Quality");
        ASSERT_NE(control::create_group("Lab.Engineering"), tag_t{0});
        qualityEngineering = control::create_group("Engineering.Quality");
        ASSERT_NE(qualityEngineering, tag_t{0});
        designer = control::create_role("Designer");
        auditor = control::create_role("Auditor");
        ASSERT_EQ(ReviewTeamDefinition::initializeClass(), 0);
    }

    void SetUp() override { control::reset_errors(); }

    static tag_t property(const ReviewTeamDefinition& team, const char* name) {
        tag_t p = 0;
        EXPECT_EQ(PROP_ask_property_by_name(team.objectTag(), name, &p), 0) << name;
        return p;
    }

    static std::string text(const ReviewTeamDefinition& team, const char* name) {
        char* value = nullptr;
        EXPECT_EQ(PROP_ask_value_string(property(team, name), &value), 0) << name;
        std::string out = value != nullptr ? value : "(null)";
        SM_free(value);
        return out;
    }

    static inline tag_t engineering = 0;
    static inline tag_t qualityEngineering = 0;
    static inline tag_t quality = 0;
    static inline tag_t firstLab = 0;
    static inline tag_t designer = 0;
    static inline tag_t auditor = 0;
};

TEST_F(ReviewTeamProperties, ObjectStringShowsEveryPart) {
    const struct {
        const char* group;
        bool subGroups;
        const char* role;
        int number;
        const char* shown;
    } cases[] = {
        {"Engineering", true, "Designer", 2, "Engineering++/Designer/2"},
        // The group is shown even for a role that stands alone.
        {"Engineering", false, "owner", 1, "Engineering/owner/1"},
        {"", false, "Designer", -1, "*/Designer/-1"},
        {"Quality", true, "", 0, "Quality++/*/0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const ZELK_reviewer_s given = entry(c.group, c.subGroups, c.role);
        ReviewTeamDefinition team(&given);
        team.numberToSignoff(c.number);
        EXPECT_EQ(text(team, "object_string"), c.shown);
        EXPECT_EQ(text(team, "object_name"), c.shown);
    }
    const ReviewTeamDefinition open;
    EXPECT_EQ(text(open, "object_string"), "*++/*/0");
}

TEST_F(ReviewTeamProperties, GroupAndRoleFoundByName) {
    const struct {
        const char* group;
        int code;
        tag_t expected;
    } groups[] = {
        {"Quality", 0, quality},
        // Several groups have the name: the top-level one of that name.
        {"Engineering", 0, engineering},
        // None of them at the top: the first of them.
        {"Lab", 0, firstLab},
        {"", 0, 0},
        {"Nowhere", EPM_no_group_of_name, 0},
    };
    for (const auto& c : groups) {
        SCOPED_TRACE(c.group);
        control::reset_errors();
        const ZELK_reviewer_s given = entry(c.group, false, "");
        const ReviewTeamDefinition team(&given);
        tag_t found = 99;
        EXPECT_EQ(PROP_ask_value_tag(property(team, "group"), &found), c.code);
        EXPECT_EQ(found, c.expected);
        // A name the fallbacks resolved leaves nothing on the stack.
        EXPECT_EQ(control::error_codes(), c.code != 0 ? std::vector<int>{c.code} : std::vector<int>{});
    }

    const struct {
        const char* role;
        int code;
        tag_t expected;
    } roles[] = {
        {"Designer", 0, designer},
        {"", 0, 0},
        {"Ghost", EPM_no_role_of_name, 0},
    };
    for (const auto& c : roles) {
        SCOPED_TRACE(c.role);
        control::reset_errors();
        const ZELK_reviewer_s given = entry("", false, c.role);
        const ReviewTeamDefinition team(&given);
        tag_t found = 99;
        EXPECT_EQ(PROP_ask_value_tag(property(team, "role"), &found), c.code);
        EXPECT_EQ(found, c.expected);
        EXPECT_EQ(control::error_codes(), c.code != 0 ? std::vector<int>{c.code} : std::vector<int>{});
    }
}

TEST_F(ReviewTeamProperties, WritesByTagNameAndValue) {
    const ZELK_reviewer_s given = entry("Engineering", true, "Designer");
    ReviewTeamDefinition team(&given);

    EXPECT_EQ(PROP_set_value_tag(property(team, "group"), qualityEngineering), 0);
    EXPECT_STREQ(team.group(), "Engineering") << "the own name of the group under Quality";
    EXPECT_EQ(PROP_set_value_tag(property(team, "role"), auditor), 0);
    EXPECT_STREQ(team.role(), "Auditor");
    // A tag that is no group (or no role) changes nothing and passes the code on.
    EXPECT_NE(PROP_set_value_tag(property(team, "group"), auditor), 0);
    EXPECT_STREQ(team.group(), "Engineering");
    control::reset_errors();
    EXPECT_NE(PROP_set_value_tag(property(team, "role"), engineering), 0);
    EXPECT_STREQ(team.role(), "Auditor");
    control::reset_errors();
    // Tag 0 leaves the part open.
    EXPECT_EQ(PROP_set_value_tag(property(team, "group"), 0), 0);
    EXPECT_STREQ(team.group(), "");
    EXPECT_EQ(PROP_set_value_tag(property(team, "role"), 0), 0);
    EXPECT_STREQ(team.role(), "");

    EXPECT_EQ(PROP_set_value_string(property(team, "group_name"), "Lab"), 0);
    EXPECT_EQ(PROP_set_value_string(property(team, "role_name"), "Designer"), 0);
    EXPECT_EQ(text(team, "group_name"), "Lab");
    EXPECT_EQ(text(team, "role_name"), "Designer");
    EXPECT_EQ(PROP_set_value_int(property(team, "number_to_signoff"), 3), 0);
    EXPECT_EQ(PROP_set_value_logical(property(team, "allow_subgroups"), false), 0);
    int number = 0;
    bool subGroups = true;
    EXPECT_EQ(PROP_ask_value_int(property(team, "number_to_signoff"), &number), 0);
    EXPECT_EQ(PROP_ask_value_logical(property(team, "allow_subgroups"), &subGroups), 0);
    EXPECT_EQ(number, 3);
    EXPECT_FALSE(subGroups);
    EXPECT_EQ(accessorOf(team), "Lab::Designer");

    // Without a task no signoff is the team's.
    int n = -1;
    tag_t* signoffs = reinterpret_cast<tag_t*>(1);
    EXPECT_EQ(PROP_ask_value_tags(property(team, "valid_signoffs"), &n, &signoffs), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(signoffs, nullptr);
}

}  // namespace
