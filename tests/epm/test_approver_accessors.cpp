// Approver objects found, made and deleted with the access entries naming their accessor;
// accessors of role and group names and tags (repeated group names, sub-groups, roles in
// groups); the accessors that a template's signoff profiles and a level's reviewer types
// ask for.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "epm/include/cr_approvers.h"
#include "epm/include/cr_itk.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"
#include "review_fixture.h"
#include "store_reads.h"

namespace {

namespace control = platform::control;
using Tags = std::vector<tag_t>;
using epm_test::instance_count;

// Checks how approver and accessor calls turn roles, groups and pairs of both into accessor tags,
// and what they do when nothing fits. SetUp builds the groups that the tests share: two called
// "qa", of which only one has designers, so that repeated names, sub-groups and missing roles each
// give a different answer. rig() works out the accessor expected for a role in a group, and
// listed() turns a returned array into a vector that can be compared. The table tests clear the
// stored errors before each call, because they then read the error store and must see that call's
// entries alone.
class ApproverTest : public epm_test::ReviewTest {
protected:
    // A fatal failure in the base SetUp only leaves that function, so it has to be asked for here
    // before anything is built on top. Errors are cleared last, so that none stored during the
    // building reach a test.
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        defineCR_approver();
        defineCR_approver_role();
        defineCR_approver_group();
        defineCR_approver_rig();
        // Two groups named "qa", the second with "cell" below it; only that one has
        // designers.
        qaLab = control::create_group("qa.lab");
        qaPlant = control::create_group("qa.plant");
        // A full name starts with the group's own name and goes on to what it lies under, so
        // "cell.qa.plant" lies below "qa.plant", while "qa.lab" and "qa.plant" are both called
        // "qa".
        cell = control::create_group("cell.qa.plant");
        ASSERT_NE(cell, tag_t{0});
        ASSERT_EQ(SA_add_role_to_group(qaPlant, designer), 0);
        ASSERT_EQ(SA_find_role("clerk", &clerk), 0);
        control::reset_errors();
    }

    // The pair is ordered role first, then group. EXPECT is used because ASSERT cannot stand in a
    // function that returns a value; after a failed look-up the test goes on with whatever
    // accessor then holds.
    static tag_t rig(tag_t role, tag_t group) {
        const tag_t pair[] = {role, group};
        tag_t accessor = 0;
        EXPECT_EQ(POM_find_accessor(2, pair, &accessor), 0);
        return accessor;
    }

    // Takes over the array: the tags are copied out and the array freed, so the caller must not
    // use the pointer again. A count of 0 with a null pointer gives an empty vector; a negative
    // count would be an invalid range.
    static Tags listed(int n, tag_t* tags) {
        Tags out(tags, tags + n);
        SM_free(tags);
        return out;
    }

    tag_t qaLab = 0;
    tag_t qaPlant = 0;
    tag_t cell = 0;
    tag_t clerk = 0;
};

// The first look-up makes the approver, the second finds it; each kind keeps its own.
TEST_F(ApproverTest, AnApproverIsMadeOnceForItsAccessor) {
    tag_t first = 0;
    tag_t again = 0;
    tag_t asRole = 0;
    ASSERT_EQ(CR_find_approver_group(eng, &first), 0);
    ASSERT_EQ(CR_find_approver_group(eng, &again), 0);
    // The role look-up gets the same tag as the group look-up, so the two approvers can differ
    // only because each kind is looked up on its own.
    ASSERT_EQ(CR_find_approver_role(eng, &asRole), 0);
    EXPECT_NE(first, tag_t{0});
    EXPECT_EQ(again, first);
    EXPECT_NE(asRole, first);
    EXPECT_EQ(instance_count("CR_approver_group"), 1);
    // Making the approver saves it, and no lock on it may remain afterwards.
    EXPECT_FALSE(lockedByAnyone(first));
}

// Deleting the approvers of a role takes the entries naming it out of every ACL with
// them; when the approvers cannot go, the entries stay as well.
TEST_F(ApproverTest, DeletingApproversTakesTheirEntriesWithThem) {
    tag_t acl = 0;
    ASSERT_EQ(AM_create_acl("reviewers", &acl), 0);
    ASSERT_EQ(AM_grant_privilege(acl, designer, AM_read_priv), 0);
    // The entry for eng is there for comparison: it has to outlive the deletion of the designer's
    // entry.
    ASSERT_EQ(AM_grant_privilege(acl, eng, AM_read_priv), 0);
    ASSERT_EQ(AM_save_acl(acl), 0);
    tag_t approver = 0;
    ASSERT_EQ(CR_find_approver_role(designer, &approver), 0);
    // Asks the ACL afresh at each use, so the same check serves after the failed and after the
    // successful deletion.
    const auto accessorsOfAcl = [&] {
        int n = 0;
        tag_t* tags = nullptr;
        EXPECT_EQ(AM_list_accessors(acl, &n, &tags), 0);
        return listed(n, tags);
    };

    // Only the next "destroy" fails. The deletion then throws instead of returning a code, so
    // reaching ADD_FAILURE means that the failure was swallowed.
    control::fail_next_calls("destroy", 1, epm_test::kHandlerCode);
    try {
        (void)CR_delete_approver_role(designer);
        ADD_FAILURE() << "no exception";
    } catch (const Halvet::Error::Exception& e) {
        EXPECT_EQ(e.code(), epm_test::kHandlerCode);
        EXPECT_STREQ(e.text(), "Failed to delete instances");
    }
    // Drops any fault still waiting, so that the second deletion below runs undisturbed.
    control::clear_faults();
    EXPECT_EQ(accessorsOfAcl(), (Tags{designer, eng}));
    EXPECT_EQ(instance_count("CR_approver_role"), 1);

    ASSERT_EQ(CR_delete_approver_role(designer), 0);
    EXPECT_EQ(accessorsOfAcl(), Tags{eng});
    EXPECT_EQ(instance_count("CR_approver_role"), 0);
}

TEST_F(ApproverTest, AccessorsByName) {
    // A preset that no call should hand out. Where a name is not found the call still returns 0,
    // and only the untouched 4242 shows that there was no answer.
    const tag_t unset = 4242;
    const struct {
        const char* name;
        // The look-ups take different arguments; wrapping each in a function of the output pointer
        // lets one loop run them all.
        std::function<int(tag_t*)> call;
        int result;
        tag_t accessor;
    } cases[] = {
        {"a role", [](tag_t* a) { return get_role_accessor_tag("designer", a); }, 0, designer},
        {"a role nobody has", [](tag_t* a) { return get_role_accessor_tag("nobody", a); }, 0, unset},
        {"the role in the first group of the name that has it",
         [](tag_t* a) { return get_rig_accessor_tag("designer", "qa", a); }, 0, rig(designer, qaPlant)},
        {"a role in a group name nobody has", [](tag_t* a) { return get_rig_accessor_tag("designer", "nogroup", a); },
         0, unset},
        {"a signoff of role and group", [](tag_t* a) { return get_signoff_accessor_tag("designer", "eng", a); }, 0,
         rig(designer, eng)},
        {"a signoff of a role", [](tag_t* a) { return get_signoff_accessor_tag("clerk", "", a); }, 0, clerk},
        {"a signoff of a group", [](tag_t* a) { return get_signoff_accessor_tag(nullptr, "ops", a); }, 0,
         [] {
             tag_t ops = 0;
             EXPECT_EQ(SA_find_group("ops", &ops), 0);
             return ops;
         }()},
        {"a signoff of neither", [](tag_t* a) { return get_signoff_accessor_tag("", nullptr, a); }, -1, unset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_errors();
        tag_t accessor = unset;
        EXPECT_EQ(c.call(&accessor), c.result);
        EXPECT_EQ(accessor, c.accessor);
        // Holds for the -1 case as well: asking for neither role nor group is told by the result
        // alone, with no stored error.
        EXPECT_TRUE(control::error_codes().empty());
    }
}

// A group name that names no group or several raises the suite's exception.
TEST_F(ApproverTest, AGroupNameMustNameOneGroup) {
    // Unlike the role look-ups, which return 0 for an unknown name, this one throws. No match and
    // several matches have different codes, and the second text carries the number found, 2 for
    // "qa".
    const struct {
        const char* name;
        int code;
        const char* text;
    } cases[] = {
        {"nogroup", CR_accessor_not_found, "Failed to find group \"nogroup\"\n"},
        {"qa", CR_group_name_ambiguous, "Found 2 groups called \"qa\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_errors();
        tag_t accessor = 0;
        try {
            (void)get_group_accessor_tag(c.name, &accessor);
            ADD_FAILURE() << "no exception";
        } catch (const Halvet::Error::Exception& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_STREQ(e.text(), c.text);
        }
        // The failure is reported twice, by the exception and in the error store, and both must
        // carry the same code.
        EXPECT_EQ(ERROR_store_ask_last_ifail(), c.code);
    }
    tag_t ops = 0;
    EXPECT_EQ(get_group_accessor_tag("ops", &ops), 0);
    EXPECT_NE(ops, tag_t{0});
}

TEST_F(ApproverTest, AccessorsOfGroupsAndRoles) {
    const struct {
        const char* name;
        std::function<int(int*, tag_t**)> call;
        int result;
        // Compared as a vector, so the order of the accessors counts as well as their number.
        Tags accessors;
        // Text that the system log must contain after the call; null where the log is not looked
        // at.
        const char* note;
    } cases[] = {
        {"a repeated group name with a role keeps the groups that have it",
         [](int* n, tag_t** a) { return CR_ask_accessor_tags("qa", false, "designer", n, a); }, 0,
         {rig(designer, qaPlant)}, nullptr},
        {"sub-groups without role are the groups and everything below them",
         [](int* n, tag_t** a) { return CR_ask_accessor_tags("qa", true, "", n, a); }, 0, {qaLab, qaPlant, cell},
         nullptr},
        {"a role alone", [](int* n, tag_t** a) { return CR_ask_accessor_tags(nullptr, false, "clerk", n, a); }, 0,
         {clerk}, nullptr},
        {"no role in any group", [](int* n, tag_t** a) { return CR_ask_accessor_tags("qa", false, "clerk", n, a); }, 0,
         {}, nullptr},
        {"neither", [](int* n, tag_t** a) { return CR_ask_accessor_tags("", false, nullptr, n, a); },
         CR_no_group_or_role, {}, nullptr},
        {"an unknown role", [](int* n, tag_t** a) { return CR_ask_accessor_tags("", false, "nobody", n, a); },
         CR_role_not_found, {}, "<nobody> is not a valid role name"},
        {"an unknown role with a group",
         [](int* n, tag_t** a) { return CR_ask_accessor_tags("qa", false, "nobody", n, a); }, CR_role_not_found, {},
         "<nobody> is not a valid role name"},
        {"an unknown group", [](int* n, tag_t** a) { return CR_ask_accessor_tags("nogroup", true, "clerk", n, a); },
         CR_group_not_found, {}, "<nogroup> is not a valid group name"},
        // A group given by tag stands for every group of its name.
        {"a group tag with a role",
         [this](int* n, tag_t** a) { return EPM_ask_accessor_tags(qaLab, false, designer, n, a); }, 0,
         {rig(designer, qaPlant)}, nullptr},
        {"a role tag alone", [this](int* n, tag_t** a) { return EPM_ask_accessor_tags(0, false, clerk, n, a); }, 0,
         {clerk}, nullptr},
        {"no tags", [](int* n, tag_t** a) { return EPM_ask_accessor_tags(0, true, 0, n, a); }, CR_no_group_or_role, {},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_errors();
        // The call must set the count even when it fails, since listed() builds its range from it;
        // a count left at -1 would not do.
        int n = -1;
        tag_t* accessors = nullptr;
        EXPECT_EQ(c.call(&n, &accessors), c.result);
        EXPECT_EQ(listed(n, accessors), c.accessors);
        // The answers are not stored; groups without the role leave nothing behind.
        EXPECT_TRUE(control::error_codes().empty());
        if (c.note != nullptr) {
            EXPECT_NE(control::system_log().find(c.note), std::string::npos);
        }
    }
}

// The profiles {clerk in "eng", which has no clerks; 1} and {designer; 2}: a profile
// without accessor leaves its entry and the next profile goes on, whereas the level's
// reviewer types stop at the first type without accessor.
TEST_F(ApproverTest, AccessorsAReviewAsksFor) {
    EPMTaskTemplate* proc = writeTemplate("proc");
    const epm_test::ReviewTemplates review = reviewLevel(proc);
    // The four arrays run in parallel: index 0 describes the clerk profile and index 1 the
    // designer profile, whose group 0 means that no group is named.
    const tag_t roles[] = {clerk, designer};
    const tag_t groups[] = {eng, 0};
    const EPM_logical_t allow[] = {false, false};
    const int wanted[] = {1, 2};
    tag_t* profiles = nullptr;
    ASSERT_EQ(EPM_create_signoff_profiles(review.select->tag(), -1, 2, roles, groups, allow, wanted, &profiles), 0);
    SM_free(profiles);
    const tag_t process = createProcess(proc);
    ASSERT_NE(process, tag_t{0});
    const tag_t team = tasksOf(process).at("select-signoff-team");
    control::reset_errors();

    int n = -1;
    tag_t* accessors = nullptr;
    ASSERT_EQ(EPM_ask_required_reviewer_types(team, &n, &accessors), 0);
    // The list has 1 + 2 = 3 places. The clerk profile finds no accessor and fills none, the
    // designer profile then puts in its two from the front, and the last place stays 0.
    EXPECT_EQ(listed(n, accessors), (Tags{designer, designer, 0}));

    // Both functions share one signature and must give the same answer here. Count and pointer are
    // preset again in each round because listed() has freed the previous array.
    for (const auto& ask : {&CR_ask_required_reviewer_types, &CR_ask_unassigned_reviewer_types}) {
        n = -1;
        accessors = nullptr;
        ASSERT_EQ(ask(process, "review", &n, &accessors), 0);
        // Still three places, but the clerk type comes first and ends the search, so the designers
        // behind it are not filled in either.
        EXPECT_EQ(listed(n, accessors), (Tags{0, 0, 0}));
    }

    // A task that is none fails as the class check says, with nothing handed out.
    n = -1;
    // A pointer that is not null, so that the check for nullptr below proves the call has cleared
    // it. It points at a local variable and must not be freed.
    accessors = reinterpret_cast<tag_t*>(&n);
    EXPECT_NE(EPM_ask_required_reviewer_types(process, &n, &accessors), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(accessors, nullptr);
}

}  // namespace
