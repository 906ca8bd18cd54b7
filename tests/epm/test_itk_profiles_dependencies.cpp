// The exported functions over signoff profiles and template dependencies, on a small
// organisation (groups Design and Sub.Design, roles Checker and Approver).

#include <gtest/gtest.h>

#include <vector>

#include "itk_handlers_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::kInjected;

// Gives each test two groups, two roles and a bare root template named Review. The tests change
// that template through the exported functions, then read it back a second way: through ask() and
// quorumOf(), through the template object, or through the stored predecessor lists. That way a
// call that answers 0 but stores the wrong thing is still caught.
class ItkProfilesTest : public epm_test::ItkHandlersTest {
protected:
    void SetUp() override {
        epm_test::ItkHandlersTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the lines below would run on a half-built world.
        if (HasFatalFailure()) return;
        design = control::create_group("Design");
        subDesign = control::create_group("Sub.Design");
        checker = control::create_role("Checker");
        approver = control::create_role("Approver");
        review = writeRoot("Review");
        // Errors left on the stack by the set-up calls would otherwise mix with those of the call
        // under test.
        control::reset_errors();
    }

    // What EPM_ask_signoff_profiles gives, the arrays freed.
    struct Profiles {
        int quorum = 0;
        std::vector<tag_t> roles;
        std::vector<tag_t> groups;
        std::vector<bool> allowSubGroups;
        std::vector<int> numbers;
    };
    // Uses EXPECT and not ASSERT because a fatal assertion needs a function that returns void. If
    // the call fails with its outputs untouched, n is still 0 and the pointers null, so the caller
    // gets empty vectors.
    static Profiles ask(tag_t taskTemplate) {
        Profiles out;
        int n = 0;
        tag_t* roles = nullptr;
        tag_t* groups = nullptr;
        EPM_logical_t* allow = nullptr;
        int* numbers = nullptr;
        EXPECT_EQ(EPM_ask_signoff_profiles(taskTemplate, &out.quorum, &n, &roles, &groups, &allow, &numbers), 0);
        // The four arrays run in parallel: index i in each of them describes the same profile.
        for (int i = 0; i < n; ++i) {
            out.roles.push_back(roles[i]);
            out.groups.push_back(groups[i]);
            out.allowSubGroups.push_back(allow[i] != 0);
            out.numbers.push_back(numbers[i]);
        }
        if (n == 0) {
            EXPECT_EQ(roles, nullptr);
            EXPECT_EQ(groups, nullptr);
            EXPECT_EQ(allow, nullptr);
            EXPECT_EQ(numbers, nullptr);
        }
        // Each array is an allocation of its own and belongs to the caller; the values were copied
        // above, so nothing returned points into them.
        SM_free(roles);
        SM_free(groups);
        SM_free(allow);
        SM_free(numbers);
        return out;
    }

    static int quorumOf(EPMTaskTemplate* t) {
        // No test here expects -99, so an output that was never written cannot pass for a stored
        // quorum.
        int quorum = -99;
        EXPECT_TRUE(t->getSignoffQuorum(&quorum).ok());
        return quorum;
    }

    tag_t design = 0;
    tag_t subDesign = 0;
    tag_t checker = 0;
    tag_t approver = 0;
    EPMTaskTemplate* review = nullptr;
};

// ---- signoff profiles ----

TEST_F(ItkProfilesTest, CreatedProfilesReadBackInOrder) {
    // Read by column: profile 0 is checker in design with sub-groups and number 2, profile 1 has
    // no role (0), subDesign, no sub-groups and number -1. The 0 and the -1 must come back
    // unchanged.
    const tag_t roles[] = {checker, 0};
    const tag_t groups[] = {design, subDesign};
    const EPM_logical_t allow[] = {true, false};
    const int numbers[] = {2, -1};
    tag_t* profiles = nullptr;
    ASSERT_EQ(EPM_create_signoff_profiles(review->tag(), 1, 2, roles, groups, allow, numbers, &profiles), 0);
    ASSERT_NE(profiles, nullptr);
    int n = 0;
    tag_t* listed = nullptr;
    ASSERT_TRUE(review->getAllSignoffProfiles(&n, &listed).ok());
    EXPECT_EQ(take(n, listed), (std::vector<tag_t>{profiles[0], profiles[1]}));
    for (int i = 0; i < 2; ++i) {
        // The call must release what it made, or other users could not edit the profiles.
        EXPECT_FALSE(lockedByAnyone(profiles[i]));
    }
    SM_free(profiles);

    const Profiles read = ask(review->tag());
    EXPECT_EQ(read.quorum, 1);
    EXPECT_EQ(read.roles, (std::vector<tag_t>{checker, 0}));
    EXPECT_EQ(read.groups, (std::vector<tag_t>{design, subDesign}));
    EXPECT_EQ(read.allowSubGroups, (std::vector<bool>{true, false}));
    EXPECT_EQ(read.numbers, (std::vector<int>{2, -1}));
}

TEST_F(ItkProfilesTest, NoProfiles) {
    // Count 0 only sets the quorum, and still hands out an array.
    tag_t* profiles = nullptr;
    // With a count of 0 the four input arrays may be null.
    ASSERT_EQ(EPM_create_signoff_profiles(review->tag(), 3, 0, nullptr, nullptr, nullptr, nullptr, &profiles), 0);
    EXPECT_NE(profiles, nullptr);
    SM_free(profiles);
    EXPECT_EQ(quorumOf(review), 3);

    // Asked, the quorum comes with four null arrays.
    const Profiles read = ask(review->tag());
    EXPECT_EQ(read.quorum, 3);
    EXPECT_TRUE(read.roles.empty());
}

TEST_F(ItkProfilesTest, AFailedProfileIsNeitherWrittenNorRelated) {
    const tag_t roles[] = {checker, approver};
    const tag_t groups[] = {design, design};
    const EPM_logical_t allow[] = {false, false};
    const int numbers[] = {1, 1};
    tag_t* profiles = nullptr;
    // A count of 1 takes just the first column. This leaves one profile and quorum 2 as the state
    // that the failing call below must not disturb.
    ASSERT_EQ(EPM_create_signoff_profiles(review->tag(), 2, 1, roles, groups, allow, numbers, &profiles), 0);
    const tag_t kept = profiles[0];
    SM_free(profiles);

    // Just one save is set to fail. Had the loop gone on after it, the second profile would have
    // been saved and profiles[1] would not be 0.
    control::fail_next_calls("save", 1, kInjected);
    ASSERT_EQ(EPM_create_signoff_profiles(review->tag(), 5, 2, roles, groups, allow, numbers, &profiles), kInjected);
    // The array is handed out with no profile in it; the loop ended at the failure and
    // the quorum was not set. What an earlier call made stays.
    ASSERT_NE(profiles, nullptr);
    EXPECT_EQ(profiles[0], 0u);
    EXPECT_EQ(profiles[1], 0u);
    SM_free(profiles);
    int n = 0;
    tag_t* listed = nullptr;
    ASSERT_TRUE(review->getAllSignoffProfiles(&n, &listed).ok());
    // One profile and quorum 2, not 5: the failed call added nothing to the template.
    EXPECT_EQ(take(n, listed), std::vector<tag_t>{kept});
    EXPECT_EQ(quorumOf(review), 2);
}

// ---- dependencies ----

TEST_F(ItkProfilesTest, PredecessorsOfEachKind) {
    EPMTaskTemplate* a = writeRoot("A");
    EPMTaskTemplate* b = writeRoot("B");
    const tag_t both[] = {a->tag(), b->tag()};
    struct Case {
        int kind;
        std::vector<tag_t> start;
        std::vector<tag_t> complete;
    };
    // After adding under the case's kind, start and complete hold what each query must list, so a
    // predecessor filed under the wrong kind shows up.
    const Case cases[] = {
        {EPM_start_action, {a->tag(), b->tag()}, {}},
        {EPM_complete_action, {}, {a->tag(), b->tag()}},
        // Any other kind changes and gives nothing.
        {EPM_abort_action, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_EQ(EPM_add_predecessor_task_templates(review->tag(), 2, both, c.kind), 0);
        for (const int kind : {EPM_start_action, EPM_complete_action}) {
            // Starts at 5 so that an expected count of 0 has to be written by the call.
            int n = 5;
            tag_t* tags = nullptr;
            ASSERT_EQ(EPM_ask_predecessor_task_templates(review->tag(), kind, &n, &tags), 0);
            EXPECT_EQ(take(n, tags), kind == EPM_start_action ? c.start : c.complete);
        }
        int n = 5;
        // A made-up address, never to be followed: finding null afterwards proves that the call
        // cleared the output.
        tag_t* tags = reinterpret_cast<tag_t*>(0x10);
        ASSERT_EQ(EPM_ask_predecessor_task_templates(review->tag(), c.kind, &n, &tags), 0);
        if (c.kind == EPM_abort_action) {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(tags, nullptr);
        }
        // The checks above do not stop the test, so with a count of 0 the pointer might still be
        // the made-up address, which must not reach SM_free.
        SM_free(n > 0 ? tags : nullptr);

        // The cases share one template, so each has to take its predecessors out again before the
        // next one adds its own.
        ASSERT_EQ(EPM_remove_predecessor_task_templates(review->tag(), 2, both, c.kind), 0);
        EXPECT_TRUE(startPredecessors(review).empty());
        EXPECT_TRUE(completePredecessors(review).empty());
    }
}

TEST_F(ItkProfilesTest, APredecessorThatIsNoTemplateChangesNothing) {
    EPMTaskTemplate* a = writeRoot("A");
    EPMAction* start = addAction(a, EPM_start_action);
    // The valid template comes first and the action second. An empty list afterwards shows that
    // the good tag was not added before the bad one was refused.
    const tag_t given[] = {a->tag(), start->tag()};
    EXPECT_EQ(EPM_add_predecessor_task_templates(review->tag(), 2, given, EPM_start_action), EPM_internal_error);
    EXPECT_TRUE(startPredecessors(review).empty());
}

}  // namespace
