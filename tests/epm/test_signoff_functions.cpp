// The exported signoff functions: creation for members, pools and profiles, the readers
// with their presets, who may act on a signoff, and the decision path with its checks.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "epm/include/epm_itk.h"
#include "epm/include/epm_signoff_itk.h"
#include "error_stack_reads.h"
#include "platform/control/recorders.h"
#include "platform/libsysbase/sm.h"
#include "signoff_fixture.h"

namespace {

namespace control = platform::control;
using Codes = std::vector<int>;

// Fixture for the signoff tests: SetUp stores a signoff profile and makes a resource pool for the
// Design group on top of what the base fixture prepares. The tests then call the C functions by
// tag and compare return codes, outputs, stored values and the error stack. That stack is shared
// state, so it is cleared after the set-up and again before calls whose codes are checked.
class SignoffFunctionsTest : public epm_test::SignoffTest {
protected:
    void SetUp() override {
        SignoffTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // lines below would work on users and groups that may not have been made.
        if (HasFatalFailure()) return;
        profile = epm_test::stored_instance(EPMSignoffProfile::kClassName);
        designPool = pool(design, 0);
        control::reset_errors();
    }

    // A failed lookup is recorded as a test failure but does not stop the test; found starts
    // false, so a call that writes nothing counts as not stored.
    static bool isStored(tag_t tag) {
        bool found = false;
        EXPECT_EQ(POM_instance_exists(tag, &found), 0);
        return found;
    }

    tag_t profile = 0;
    // The role is passed as 0, which leaves it open: this pool stands for the group as a whole,
    // while pool(0, checker) further down fixes the role and leaves the group open.
    ResourcePool* designPool = nullptr;
};

TEST_F(SignoffFunctionsTest, SignoffsAreMadeForMembersPoolsAndProfiles) {
    const struct {
        const char* label;
        tag_t assignee;
        int code;
        int type;
    } cases[] = {
        {"member", bobChecker, 0, SIGNOFF_group_member},
        {"pool", designPool->tag(), 0, SIGNOFF_resource_pool},
        // A user is neither: nothing is made.
        {"user", users["bob"], EPM_invalid_argument, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::reset_errors();
        // The preset 99 is no real result, so the 0 expected after a refusal proves that the
        // function cleared its output rather than left it alone.
        tag_t made = 99;
        ASSERT_EQ(CR_create_signoff(c.assignee, &made), c.code);
        if (c.code != 0) {
            EXPECT_EQ(made, 0u);
            EXPECT_EQ(control::error_codes(), Codes{c.code});
            EXPECT_EQ(epm_test::last_error().severity, 3);
            continue;
        }
        int type = -1;
        EXPECT_EQ(SIGNOFF_ask_type(made, &type), 0);
        EXPECT_EQ(type, c.type);
    }

    // With an origin: the type is checked by the class.
    setAdhocSignoffs(false);
    // All three rows run with ad hoc signoffs switched off. The profile origin is unaffected and
    // gives 0, the type 7 is refused with 38059, and the ad hoc origin is refused because of the
    // setting.
    const struct {
        int originType;
        tag_t origin;
        int code;
    } origins[] = {
        {SIGNOFF_from_profile, profile, 0},
        {7, 0, 38059},
        {SIGNOFF_from_adhoc, 0, EPM_adhoc_signoffs_disabled},
    };
    for (const auto& o : origins) {
        SCOPED_TRACE(o.originType);
        control::reset_errors();
        tag_t made = 0;
        EXPECT_EQ(EPM_create_signoff(annChecker, o.originType, o.origin, &made), o.code);
        // A refused origin leaves no signoff.
        EXPECT_EQ(made != 0, o.code == 0);
        // Only the profile row gets past this line, which is why the origin type and tag expected
        // below are constants and not taken from the row.
        if (o.code != 0) continue;
        int type = 9;
        tag_t origin = 0;
        EXPECT_EQ(EPM_ask_signoff_origin_type(made, &type, &origin), 0);
        EXPECT_EQ(type, SIGNOFF_from_profile);
        EXPECT_EQ(origin, profile);
    }
    control::reset_errors();
    tag_t pooled = 0;
    // An origin type of profile with the tag 0 is accepted for a pool, and the empty error stack
    // checked next shows that it passes without even a warning.
    EXPECT_EQ(EPM_create_signoff(designPool->tag(), SIGNOFF_from_profile, 0, &pooled), 0);
    EXPECT_TRUE(control::error_codes().empty());

    // A profile signoff is saved and attached at once; for anybody else nothing is.
    // The stored process keeps no audit file of its own: the site's audit records.
    control::set_site_audit(true);
    tag_t made = 0;
    ASSERT_EQ(EPM_create_profile_signoff(tasks["select"], bobChecker, profile, &made), 0);
    EXPECT_TRUE(isStored(made));
    EXPECT_EQ(signoffsOf(tasks["select"]), std::vector<tag_t>{made});
    // The output still holds the tag of the signoff just made, so the 0 expected next must be
    // written by the refusal. The count of 1 shows that the first signoff stays attached and no
    // second one joins it.
    EXPECT_EQ(EPM_create_profile_signoff(tasks["select"], users["cat"], profile, &made), EPM_invalid_argument);
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(signoffsOf(tasks["select"]).size(), 1u);
    int n = 0;
    tag_t* adhoc = nullptr;
    EXPECT_EQ(EPM_create_adhoc_signoff(0, bobChecker, &n, &adhoc), EPM_invalid_argument);
}

TEST_F(SignoffFunctionsTest, ReadersKeepTheirPresetsWhenThereIsNothingToRead) {
    Signoff* members = storedSignoff(member(bobChecker), nullptr, 0, SIGNOFF_from_profile, profile);
    Signoff* pools = storedSignoff(nullptr, designPool);
    tag_t tag = 7;
    // Asking a pool signoff for its group member, or a member signoff for its pool, is an error
    // that also sets the output to 0; the 7 put there beforehand makes that write visible.
    EXPECT_NE(CR_ask_signoff_groupmember(pools->tag(), &tag), 0);
    EXPECT_EQ(tag, 0u);
    tag = 7;
    EXPECT_NE(CR_ask_signoff_resource_pool(members->tag(), &tag), 0);
    EXPECT_EQ(tag, 0u);
    EXPECT_EQ(CR_ask_signoff_resource_pool(pools->tag(), &tag), 0);
    EXPECT_EQ(tag, designPool->tag());

    int type = 0;
    EXPECT_EQ(EPM_ask_signoff_member(pools->tag(), &tag, &type), 0);
    EXPECT_EQ(tag, designPool->tag());
    EXPECT_EQ(type, SIGNOFF_resource_pool);
    EXPECT_EQ(SIGNOFF_ask_member(members->tag(), &tag), 0);
    EXPECT_EQ(tag, bobChecker);
    EXPECT_EQ(SIGNOFF_ask_origin(members->tag(), &type, &tag), 0);
    EXPECT_EQ(type, SIGNOFF_from_profile);
    EXPECT_EQ(tag, profile);

    // Something that is no signoff: the presets stay.
    control::reset_errors();
    // The successful read above left the profile's type and tag in these variables, so 9999 and 0
    // can only come from this failing call.
    EXPECT_NE(SIGNOFF_ask_origin(users["bob"], &type, &tag), 0);
    EXPECT_EQ(type, 9999);
    EXPECT_EQ(tag, 0u);
    EXPECT_NE(SIGNOFF_ask_type(users["bob"], &type), 0);
    EXPECT_EQ(type, 9999);
    EXPECT_NE(EPM_ask_signoff_member(users["bob"], &tag, &type), 0);
    EXPECT_EQ(type, 9999);

    // The accessor as set, and the origin set with and without a save.
    ASSERT_EQ(CR_set_signoff_accessor(members->tag(), users["ann"]), 0);
    EXPECT_EQ(CR_ask_signoff_accessor(members->tag(), &tag), 0);
    EXPECT_EQ(tag, users["ann"]);
    const tag_t other = epm_test::stored_instance(EPMSignoffProfile::kClassName);
    // This variant does the whole update itself: afterwards the signoff is unlocked and the new
    // origin is already in the database.
    ASSERT_EQ(EPM_set_signoff_origin_profile(members->tag(), other), 0);
    EXPECT_FALSE(members->isLocked());
    EXPECT_EQ(storedTag(members->tag(), Signoff::kClassName, "origin"), other);
    // The caller holds the lock and saves.
    ASSERT_TRUE(members->lock(0).ok());
    // Only the loaded object changes here. Reading through the function gives the new profile,
    // while the stored column still holds the other one because nobody has saved yet.
    ASSERT_EQ(SIGNOFF_set_origin_profile(members->tag(), profile), 0);
    EXPECT_EQ(EPM_ask_signoff_origin_profile(members->tag(), &tag), 0);
    EXPECT_EQ(tag, profile);
    EXPECT_EQ(storedTag(members->tag(), Signoff::kClassName, "origin"), other);

    int n = 0;
    tag_t* all = nullptr;
    ASSERT_EQ(CR_signoff_extent(&n, &all), 0);
    EXPECT_EQ(n, 2);
    SM_free(all);

    // The obsolete index functions only say so.
    control::clear_system_log();
    int index = 5;
    EXPECT_EQ(CR_ask_signoff_index(members->tag(), &index), 0);
    EXPECT_EQ(index, 5);
    EXPECT_NE(control::system_log().find("The function CR_ask_signoff_index will be obsoleted after V9.1. \n"),
              std::string::npos);
}

TEST_F(SignoffFunctionsTest, WhoMayActOnASignoff) {
    // ann acts as checker of Design; she is an approver of Design too, not currently.
    ASSERT_NE(control::add_member("ann", "Design", "Approver"), tag_t{0});
    const tag_t ops = control::create_group("Ops");
    // dan holds her current role, in another group.
    ASSERT_NE(control::create_user({.id = "dan"}), tag_t{0});
    const tag_t danOpsChecker = control::add_member("dan", "Ops", "Checker", true);
    // The signoffs are made once and used under both settings. Access goes by group and role, not
    // by person: bob's signoff is open to ann because she currently holds the same group and role.
    // The second row is the only one where the two settings differ.
    const struct {
        const char* label;
        Signoff* signoff;
        bool strict;
        bool lenient;
    } cases[] = {
        {"her current group and role", storedSignoff(member(bobChecker)), true, true},
        {"another membership of hers", storedSignoff(member(catApprover)), false, true},
        {"a pool of her current role in any group", storedSignoff(nullptr, pool(0, checker)), true, true},
        {"a pool of her current group", storedSignoff(nullptr, designPool), true, true},
        {"a pool of another group", storedSignoff(nullptr, pool(ops, 0)), false, false},
        {"her current role in another group", storedSignoff(member(danOpsChecker)), false, false},
    };
    // The empty setting must come first: it stands for a preference that is not defined, and once
    // the second round defines it as "0" it stays defined. Six rows under two settings give twelve
    // checks.
    for (const char* setting : {"", "0"}) {
        if (*setting != '\0')
            control::define_preference(control::kSiteLayer, "SIGNOFF_required_group_and_role", {setting});
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.label) + " / setting '" + setting + "'");
            // Starts as the opposite of the expected answer, so a call that returns 0 without
            // writing its output fails the test.
            EPM_logical_t allowed = !(*setting != '\0' ? c.lenient : c.strict);
            EXPECT_EQ(CR_compare_role_and_group(c.signoff->tag(), &allowed), 0);
            EXPECT_EQ(allowed, *setting != '\0' ? c.lenient : c.strict);
        }
    }
}

TEST_F(SignoffFunctionsTest, ADecisionNeedsAnAllowedUserAChosenTeamAndTheRightPassword) {
    Signoff* hers = storedSignoff(member(annChecker), nullptr, tasks["perform"]);
    Signoff* cats = storedSignoff(member(catApprover), nullptr, tasks["perform"]);
    // Her current role, in another group she belongs to: not hers to decide either.
    ASSERT_NE(control::create_group("Ops"), tag_t{0});
    const tag_t annOpsChecker = control::add_member("ann", "Ops", "Checker");
    Signoff* otherGroup = storedSignoff(member(annOpsChecker), nullptr, tasks["perform"]);
    setState(tasks["perform"], EPM_started);
    setState(tasks["select"], EPM_started);

    // The order of the rows matters because three of them share one signoff with the last two: the
    // refusals must leave its decision as it was, then it is rejected, and finally the approval
    // replaces that rejection.
    const struct {
        const char* label;
        Signoff* signoff;
        int decision;
        const char* password;
        bool teamChosen;
        int code;
    } cases[] = {
        {"not hers to decide", cats, SIGNOFF_approved, nullptr, true, EPM_decision_not_allowed},
        {"her role in another group", otherGroup, SIGNOFF_approved, nullptr, true, EPM_decision_not_allowed},
        {"team still open", hers, SIGNOFF_approved, nullptr, false, EPM_signoff_team_not_chosen},
        {"wrong password", hers, SIGNOFF_rejected, "guess", true, 515144},
        {"rejected", hers, SIGNOFF_rejected, nullptr, true, 0},
        {"approved with her password", hers, SIGNOFF_approved, "secret", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The state of the select step is what tells whether the team is chosen: completed means
        // chosen, started means still open. It is set anew for each row, so no row inherits it
        // from the one before.
        setState(tasks["select"], c.teamChosen ? EPM_completed : EPM_started);
        control::reset_errors();
        const int before = c.signoff->decision();
        // Rows without a password take the plain function, the others the one that checks it. The
        // label doubles as the comment text, which lets a successful row be recognised when it is
        // read back.
        const int code = c.password != nullptr
                             ? EPM_set_secure_signoff_decision(c.signoff->tag(), c.decision, c.label, c.password)
                             : CR_set_signoff_decision(c.signoff->tag(), c.decision, c.label);
        EXPECT_EQ(code, c.code);
        int decision = -1;
        char comments[CR_COMMENTS_BUFFER_SIZE] = "";
        date_s when{};
        EXPECT_EQ(CR_ask_signoff_decision(c.signoff->tag(), &decision, comments, &when), 0);
        if (c.code != 0) {
            EXPECT_EQ(epm_test::first_code(), c.code);
            EXPECT_EQ(decision, before);
            continue;
        }
        EXPECT_EQ(decision, c.decision);
        EXPECT_STREQ(comments, c.label);
    }
}

TEST_F(SignoffFunctionsTest, TheCommentsFillNoMoreThanTheirBuffer) {
    Signoff* s = storedSignoff(member(annChecker));
    // At 300 characters the text is longer than the 240 that may be returned, so the reader has to
    // cut it.
    const std::string text(300, 'c');
    ASSERT_TRUE(s->lock(0).ok());
    ASSERT_TRUE(s->setComments(String(text.c_str())).ok());
    ASSERT_TRUE(s->save().ok());
    ASSERT_TRUE(s->unlock().ok());
    // The buffer with guard bytes behind it.
    char buffer[CR_COMMENTS_BUFFER_SIZE + 16];
    // Filling everything with '#' marks the 16 bytes behind the official size; any of them that
    // changes shows a write past the end of the buffer.
    std::memset(buffer, '#', sizeof buffer);
    int decision = 0;
    date_s when{};
    (void)CR_ask_signoff_decision(s->tag(), &decision, buffer, &when);
    EXPECT_LE(std::strlen(buffer), 240u);
    for (std::size_t i = CR_COMMENTS_BUFFER_SIZE; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << i;
}

TEST_F(SignoffFunctionsTest, TheRunningStepIsTheLastStartedOne) {
    Signoff* s = storedSignoff(member(annChecker), nullptr, tasks["select"]);
    // An arbitrary value that must survive the first call: success with 42 still in place means
    // there was no running step to report.
    tag_t running = 42;
    // No step started: the output is not written.
    EXPECT_EQ(EPM_ask_signoff_current_task(s->tag(), &running), 0);
    EXPECT_EQ(running, 42u);
    setState(tasks["select"], EPM_started);
    setState(tasks["perform"], EPM_started);
    EXPECT_EQ(EPM_ask_signoff_current_task(s->tag(), &running), 0);
    // The signoff is attached to the select step, yet perform is the answer once both are started,
    // so the result is not simply the step that owns the signoff.
    EXPECT_EQ(running, tasks["perform"]);
}

}  // namespace
