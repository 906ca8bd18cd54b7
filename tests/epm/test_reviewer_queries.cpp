// The bookkeeping of a review level against its signoff profiles: which profile or
// reviewer type a reviewer fits, the slots and the open slots, the revalidation that
// keeps each profile within its number of signoffs, the pruning of reviewers that fit no
// profile; and the services around the people of a task: performers, reviewer lists and
// the growing mail recipient list.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "epm/include/cr_itk.h"
#include "epm/include/epm_itk.h"
#include "epm/include/epm_participant_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "platform/control/faults.h"
#include "review_fixture.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;
using Texts = std::vector<std::string>;

// The hierarchy Engineering > Design > Sub, with a second Sub under Ops.
class ReviewerQueryTest : public epm_test::ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        sub = control::create_group("Sub.Design.Engineering");
        otherSub = control::create_group("Sub.ops");
        ASSERT_EQ(SA_find_group("Engineering", &engineering), 0);
        ASSERT_NE(control::create_role("Designer"), tag_t{0});
        ASSERT_NE(control::create_role("Manager"), tag_t{0});
        ASSERT_EQ(SA_find_role("Designer", &capitalDesigner), 0);
        ASSERT_EQ(SA_find_role("Manager", &manager), 0);
        users["eve"] = control::create_user({"eve", "eve"});
        users["fay"] = control::create_user({"fay", "fay"});
        users["gus"] = control::create_user({"gus", "gus"});
        eve = control::add_member("eve", "Sub.Design.Engineering", "Designer", true);
        fay = control::add_member("fay", "Engineering", "Designer", true);
        gus = control::add_member("gus", "Sub.ops", "Designer", true);
        holder = writeTemplate("profiles");
        control::reset_errors();
    }

    struct Profile {
        tag_t role;
        tag_t group;
        bool subGroups;
        int signoffs;
    };
    // New profiles on a template of their own, in order.
    Tags profiles(const std::vector<Profile>& wanted, EPMTaskTemplate* on = nullptr) {
        std::vector<tag_t> roles;
        std::vector<tag_t> groups;
        // One flag per profile (a vector<bool> has no array to hand over).
        std::unique_ptr<EPM_logical_t[]> allow(new EPM_logical_t[wanted.size() + 1]);
        std::vector<int> numbers;
        for (const Profile& p : wanted) {
            roles.push_back(p.role);
            groups.push_back(p.group);
            allow[roles.size() - 1] = p.subGroups;
            numbers.push_back(p.signoffs);
        }
        tag_t* made = nullptr;
        const int n = static_cast<int>(wanted.size());
        EXPECT_EQ(EPM_create_signoff_profiles((on != nullptr ? on : holder)->tag(), -1, n, roles.data(),
                                              groups.data(), allow.get(), numbers.data(), &made),
                  0);
        Tags out(made, made + n);
        SM_free(made);
        return out;
    }

    static int fits(tag_t reviewer, const Tags& slots) {
        int index = -9;
        EXPECT_EQ(EPM_compare_reviewer(reviewer, static_cast<int>(slots.size()), slots.data(), &index), 0);
        return index;
    }

    static int fitsType(tag_t reviewer, const std::vector<const char*>& types) {
        std::vector<char*> texts;
        for (const char* t : types) texts.push_back(const_cast<char*>(t));
        int index = -9;
        EXPECT_EQ(CR_compare_reviewer(reviewer, static_cast<int>(texts.size()), texts.data(), &index), 0);
        return index;
    }

    // A review level with the profiles on its team step, its process started; the tasks
    // by name.
    void startLevel(const std::vector<Profile>& wanted) {
        EPMTaskTemplate* proc = writeTemplate("proc");
        level = reviewLevel(proc);
        levelProfiles = profiles(wanted, level.select);
        const tag_t process = createProcess(proc);
        ASSERT_NE(process, tag_t{0});
        tasks = tasksOf(process);
        control::reset_errors();
    }

    tag_t select() const { return tasks.at("select-signoff-team"); }

    // A profile signoff on the team step, as a caller adds it.
    tag_t profileSignoff(tag_t member, tag_t profile) {
        tag_t made = 0;
        EXPECT_EQ(EPM_create_profile_signoff(select(), member, profile, &made), 0);
        return made;
    }

    Tags validSignoffs() {
        int n = 0;
        tag_t* found = nullptr;
        EXPECT_EQ(CR__ask_valid_signoffs(tasks.at("process"), tasks.at("review"), &n, &found), 0);
        Tags out(found, found + n);
        SM_free(found);
        return out;
    }

    static Texts unpack(int n, char** texts) {
        Texts out;
        for (int i = 0; i < n; ++i) out.emplace_back(texts[i]);
        SM_free(texts);
        return out;
    }

    tag_t engineering = 0, sub = 0, otherSub = 0, capitalDesigner = 0, manager = 0;
    tag_t eve = 0, fay = 0, gus = 0;
    EPMTaskTemplate* holder = nullptr;
    epm_test::ReviewTemplates level;
    Tags levelProfiles;
    std::map<std::string, tag_t> tasks;
};

TEST_F(ReviewerQueryTest, AReviewerFitsTheFirstMatchUnlessAnExactOneComesLater) {
    const Tags p = profiles({
        {0, engineering, true, 1},          // 0: Engineering++
        {0, engineering, false, 1},         // 1: Engineering
        {capitalDesigner, 0, false, 1},            // 2: Designer anywhere
        {capitalDesigner, engineering, false, 1},  // 3: Designer of Engineering
    });
    // A member of a sub-group fits Engineering++; only members of Engineering fit
    // Engineering.
    EXPECT_EQ(fits(eve, {p[1]}), -1);
    EXPECT_EQ(fits(eve, {p[0]}), 0);
    EXPECT_EQ(fits(fay, {p[1]}), 0);
    // The exact role-and-group match wins over an earlier match by role alone.
    EXPECT_EQ(fits(fay, {p[2], p[3]}), 1);
    EXPECT_EQ(fits(gus, {p[2], p[3]}), 0);
    EXPECT_EQ(fits(fay, {p[0], p[2]}), 0);
    // Consumed (zero) slots are passed over.
    EXPECT_EQ(fits(fay, {0, p[3]}), 1);

    // A pool of a group alone never fits a profile that names a role.
    const tag_t groupPool = pool(engineering, 0);
    EXPECT_EQ(fits(groupPool, {p[2], p[3]}), -1);
    EXPECT_EQ(fits(groupPool, {p[3], p[1]}), 1);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(ReviewerQueryTest, ReviewerTypesCompareRoleNamesWithTheSitesCaseRule) {
    // The role names "designer" (of eng) and "Designer" differ only by case.
    const std::vector<const char*> types = {"Engineering::Manager", "Designer", "Engineering++::Designer:read,write"};
    EXPECT_EQ(fitsType(eve, types), 2);
    EXPECT_EQ(fitsType(gus, types), 1);
    EXPECT_EQ(fitsType(members["bob"], types), -1);
    EXPECT_EQ(fitsType(members["bob"], {"Design++::", "eng::"}), 1);
    control::define_preference(control::kSiteLayer, "ZELK_ignore_case_on_search", {"1"});
    EXPECT_EQ(fitsType(members["bob"], types), 1);
    EXPECT_EQ(fitsType(members["bob"], {"eng::DESIGNER"}), 0);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(ReviewerQueryTest, SlotsRequiredAndOpenProfiles) {
    startLevel({{designer, eng, false, 2}, {capitalDesigner, engineering, true, 1}});
    int n = 0;
    tag_t* found = nullptr;
    ASSERT_EQ(EPM_ask_required_profiles(tasks["process"], tasks["review"], &n, &found), 0);
    EXPECT_EQ(Tags(found, found + n), levelProfiles);
    int m = 0;
    tag_t* slots = nullptr;
    ASSERT_EQ(EPM_ask_roles_from_profiles(n, found, &m, &slots), 0);
    EXPECT_EQ(Tags(slots, slots + m), (Tags{levelProfiles[0], levelProfiles[0], levelProfiles[1]}));
    SM_free(slots);
    SM_free(found);
    // Without a review task there is nothing to require.
    EXPECT_EQ(EPM_ask_required_profiles(tasks["process"], 0, &n, &found), 0);
    EXPECT_EQ(n, 0);

    char** texts = nullptr;
    ASSERT_EQ(EPM_ask_required_roles(tasks["process"], tasks["review"], &n, &texts), 0);
    EXPECT_EQ(unpack(n, texts), (Texts{"eng::designer", "eng::designer", "Engineering++::Designer"}));
    ASSERT_EQ(CR_ask_required_roles(tasks["process"], "review", &n, &texts), 0);
    EXPECT_EQ(n, 3);
    SM_free(texts);

    profileSignoff(members["bob"], levelProfiles[0]);
    ASSERT_EQ(EPM_ask_unassigned_roles(tasks["process"], select(), &n, &texts), 0);
    EXPECT_EQ(unpack(n, texts), (Texts{"eng::designer", "Engineering++::Designer"}));

    // Every slot taken: none open, and no array.
    profileSignoff(members["cat"], levelProfiles[0]);
    profileSignoff(eve, levelProfiles[1]);
    found = reinterpret_cast<tag_t*>(1);
    ASSERT_EQ(EPM_ask_unassigned_profiles(tasks["process"], select(), &n, &found), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(found, nullptr);
}

TEST_F(ReviewerQueryTest, EachProfileKeepsAtMostItsNumberOfSignoffs) {
    startLevel({{designer, eng, false, 2}});
    const tag_t first = profileSignoff(members["bob"], levelProfiles[0]);
    const tag_t second = profileSignoff(members["cat"], levelProfiles[0]);
    // A third designer of eng, made outside the open slots.
    const tag_t third = profileSignoff(members["dan"], levelProfiles[0]);
    // An ad-hoc reviewer stays whatever the profiles say.
    setAdhocSignoffs(true);
    int n = 0;
    tag_t* adhoc = nullptr;
    ASSERT_EQ(EPM_create_adhoc_signoff(select(), members["carl"], &n, &adhoc), 0);
    const tag_t carls = adhoc[0];
    SM_free(adhoc);
    control::reset_errors();

    bool heldBefore = true;
    ASSERT_EQ(loginUser::isByPassPrivilege(&heldBefore), 0);
    EXPECT_EQ(validSignoffs(), (Tags{first, second, carls}));
    bool heldAfter = true;
    ASSERT_EQ(loginUser::isByPassPrivilege(&heldAfter), 0);
    EXPECT_EQ(heldAfter, heldBefore);
    EXPECT_EQ(signoffsOf(select()), (Tags{first, second, carls}));
    bool exists = true;
    ASSERT_EQ(POM_instance_exists(third, &exists), 0);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(control::error_codes().empty());

    // A chosen team is what it is.
    const tag_t late = profileSignoff(members["dan"], levelProfiles[0]);
    setState(select(), EPM_completed);
    EXPECT_EQ(validSignoffs(), (Tags{first, second, carls, late}));
}

TEST_F(ReviewerQueryTest, ASignoffWithoutItsProfileIsTiedToTheProfileItFits) {
    startLevel({{capitalDesigner, engineering, true, 1}, {designer, eng, false, 1}});
    // bob's signoff names the first profile, which he does not fit; eve takes it first.
    const tag_t eves = profileSignoff(eve, levelProfiles[0]);
    tag_t bobs = 0;
    ASSERT_EQ(EPM_create_signoff(members["bob"], SIGNOFF_from_profile, 0, &bobs), 0);
    ASSERT_TRUE(signoff(bobs)->save().ok());
    ASSERT_TRUE(signoff(bobs)->unlock().ok());
    ASSERT_EQ(EPM_add_attachments(select(), 1, &bobs, std::vector<int>{EPM_signoff_attachment}.data()), 0);
    control::reset_errors();

    EXPECT_EQ(validSignoffs(), (Tags{eves, bobs}));
    tag_t origin = 0;
    ASSERT_EQ(EPM_ask_signoff_origin_profile(bobs, &origin), 0);
    EXPECT_EQ(origin, levelProfiles[1]);
}

TEST_F(ReviewerQueryTest, PruningRemovesReviewersThatFitNoProfile) {
    startLevel({{designer, eng, false, 2}});
    const tag_t bobs = profileSignoff(members["bob"], levelProfiles[0]);
    // carl, a clerk, holds a signoff under the designers' profile.
    const tag_t carls = profileSignoff(members["carl"], levelProfiles[0]);
    ASSERT_EQ(EPM_update_signoffs(tasks["process"], tasks["review"]), 0);
    EXPECT_EQ(signoffsOf(select()), Tags{bobs});
    bool exists = true;
    ASSERT_EQ(POM_instance_exists(carls, &exists), 0);
    EXPECT_FALSE(exists);

    // By level name and reviewer types: the same rule.
    profileSignoff(members["carl"], levelProfiles[0]);
    ASSERT_EQ(CR__update_signoffs(tasks["process"], "review"), 0);
    EXPECT_EQ(signoffsOf(select()), Tags{bobs});
    int n = 0;
    tag_t* reviewers = nullptr;
    ASSERT_EQ(EPM_ask_profile_reviewers(tasks["process"], tasks["review"], &n, &reviewers), 0);
    EXPECT_EQ(Tags(reviewers, reviewers + n), Tags{members["bob"]});
    SM_free(reviewers);
}

TEST_F(ReviewerQueryTest, TheReviewersOfATaskInFourForms) {
    startLevel({{designer, eng, false, 2}});
    profileSignoff(members["bob"], levelProfiles[0]);
    profileSignoff(pool(eng, designer), levelProfiles[0]);
    int n = 0;
    tag_t* found = nullptr;
    ASSERT_EQ(CR_ask_task_reviewers_group_member(select(), &n, &found), 0);
    EXPECT_EQ(Tags(found, found + n), Tags{members["bob"]});
    SM_free(found);
    ASSERT_EQ(CR_ask_task_reviewers_users(select(), &n, &found), 0);
    EXPECT_EQ(Tags(found, found + n), Tags{users["bob"]});
    SM_free(found);
    ASSERT_EQ(CR_ask_task_undecided_reviewers_users(select(), &n, &found), 0);
    EXPECT_EQ(Tags(found, found + n), Tags{users["bob"]});
    SM_free(found);
    ASSERT_EQ(CR_ask_task_reviewers_resource_pool(select(), &n, &found), 0);
    EXPECT_EQ(Tags(found, found + n), Tags{pool(eng, designer)});
    SM_free(found);

    // Anything that is no task stands in nobody's way.
    EPM_logical_t valid = false;
    EXPECT_EQ(EPM_is_valid_performer(users["bob"], &valid), 0);
    EXPECT_TRUE(valid);
    EXPECT_TRUE(control::error_codes().empty());
}

// ---- the mail recipient list ----

struct RecipientList {
    counted_list_s list{0, nullptr};
    ~RecipientList() {
        for (int i = 0; i < list.count; ++i) SM_free(list.texts[i]);
        SM_free(list.texts);
    }
};

TEST_F(ReviewerQueryTest, TheRecipientListGrowsWheneverItIsFull) {
    const struct {
        const char* label;
        int allocated;  // entries the owner allocated; -1: no array
        int added;
    } cases[] = {
        {"the owner's 16 entries", 16, 17},
        {"a smaller array", 2, 5},
        {"no array", -1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RecipientList r;
        if (c.allocated >= 0)
            r.list.texts = static_cast<char**>(SM_alloc_persistent(static_cast<size_t>(c.allocated) * sizeof(char*)));
        for (int i = 0; i < c.added; ++i) ASSERT_EQ(EPM_add_to_list(&r.list, std::to_string(i).c_str()), 0);
        ASSERT_EQ(r.list.count, c.added);
        EXPECT_GE(SM_block_size(r.list.texts), static_cast<size_t>(c.added) * sizeof(char*));
        for (int i = 0; i < c.added; ++i) EXPECT_EQ(std::string(r.list.texts[i]), std::to_string(i));
    }

    // A null text adds nothing; a list that cannot grow stays as it was.
    RecipientList r;
    ASSERT_EQ(EPM_add_to_list(&r.list, "first"), 0);
    EXPECT_EQ(EPM_add_to_list(&r.list, nullptr), 0);
    control::reset_errors();
    control::fail_nth_allocation(1);
    EXPECT_EQ(EPM_add_to_list(&r.list, "second"), 1023);
    EXPECT_EQ(r.list.count, 1);
    EXPECT_STREQ(r.list.texts[0], "first");
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(ReviewerQueryTest, MailGoesToTheAddressElseToTheSystemAccount) {
    const tag_t withMail = control::create_user({.id = "hal", .email = "hal@example.org", .osName = "hal_os"});
    const tag_t without = control::create_user({.id = "ida", .osName = "ida_os"});
    const struct {
        tag_t user;
        const char* address;
    } cases[] = {{withMail, "hal@example.org"}, {without, "ida_os"}};
    for (const auto& c : cases) {
#if WF_RELEASE9
        char address[EPM_EMAIL_ADDRESS_BUFFER_SIZE] = "stale";
        ASSERT_EQ(EPM_get_user_email_addr(c.user, address), 0);
        EXPECT_STREQ(address, c.address);
#else
        char* address = nullptr;
        ASSERT_EQ(EPM_get_user_email_addr(c.user, &address), 0);
        EXPECT_STREQ(address, c.address);
        SM_free(address);
#endif
    }

    // The undecided reviewers of a task join the list.
    startLevel({{designer, eng, false, 1}});
    ASSERT_TRUE(control::add_member("hal", "eng", "designer") != 0);
    tag_t hals = 0;
    int n = 0;
    tag_t* members = nullptr;
    ASSERT_EQ(SA_find_groupmembers(withMail, eng, &n, &members), 0);
    hals = profileSignoff(members[0], levelProfiles[0]);
    SM_free(members);
    ASSERT_NE(hals, tag_t{0});
    RecipientList r;
    ASSERT_EQ(EPM_add_to_list(&r.list, "boss@example.org"), 0);
    ASSERT_EQ(EPM_add_undecided_reviewers_as_recipients(select(), &r.list), 0);
    ASSERT_EQ(r.list.count, 2);
    EXPECT_STREQ(r.list.texts[1], "hal@example.org");
}

}  // namespace
