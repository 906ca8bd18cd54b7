// Runtime properties of signoffs, read and written as a client of the property framework
// would: the rows of each build and their method map, the decision with the right to
// make it, comments, reassignment with the origin that follows it, who may see a signoff,
// and whether the login may act for its reviewer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_errors.h"
#include "error_stack_reads.h"
#include "platform/control/preferences.h"
#include "platform/libattrdesc/prop.h"
#include "signoff_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::SignoffTest;

// Checks the runtime properties of signoffs by sending property messages to stored signoffs and
// comparing the result code, the value read back and the stored attribute. The fixture supplies
// users, group members, pools and tasks; each test builds signoffs from them and, where rights
// matter, changes the login before it asks. Most groups of cases are tables whose rows share one
// world, so each row sets the login, preference or assignee it depends on. Tests of surrogates and
// of the method map are compiled only when WF_RELEASE9 is not set.
class SignoffPropertiesTest : public SignoffTest {
protected:
    void SetUp() override {
        SignoffTest::SetUp();
        // A fatal failure in the base setup only leaves that function, so it is checked here
        // before anything is built on top of it.
        if (HasFatalFailure()) return;
        setAdhocSignoffs(true);
        // Cleared last, so that codes left by the setup are not taken for those of the call under
        // test.
        control::reset_errors();
    }

    static int askInt(tag_t object, const char* property, int* value) {
        return control::invoke_property_message(object, property, "PROP_ask_value_int", value);
    }
    // The value starts as false, so a read that failed without writing looks like a refusal. Pass
    // code to tell the two apart.
    static bool askLogical(tag_t object, const char* property, int* code = nullptr) {
        bool value = false;
        const int result = control::invoke_property_message(object, property, "PROP_ask_value_logical", &value);
        if (code != nullptr) *code = result;
        return value;
    }
    // "<null>" marks a text that was not handed back, as opposed to an empty one. The text is
    // copied before the memory is freed.
    static std::string askString(tag_t object, const char* property) {
        char* value = nullptr;
        EXPECT_EQ(control::invoke_property_message(object, property, "PROP_ask_value_string", &value), 0) << property;
        const std::string text = value != nullptr ? value : "<null>";
        SM_free(value);
        return text;
    }

    // A property write as clients make it: on the locked signoff, which is then saved.
    template <class Value>
    static int setLocked(Signoff* s, const char* property, const char* message, Value value) {
        EXPECT_TRUE(s->lock(0).ok());
        // The code is kept until the signoff is saved and unlocked, so a refused write also goes
        // through the save. Later checks of the stored attributes thus show whether a refusal left
        // a partial change behind.
        const int code = control::invoke_property_message(s->tag(), property, message, value);
        EXPECT_TRUE(s->save().ok());
        EXPECT_TRUE(s->unlock().ok());
        return code;
    }

    // These helpers ask by class and attribute name and not through a property message, which
    // makes them an independent check of what the properties report.
    int storedOriginType(tag_t s) { return storedInt(s, Signoff::kClassName, "originated_from"); }
    tag_t storedOrigin(tag_t s) { return storedTag(s, Signoff::kClassName, "origin"); }
    tag_t storedMember(tag_t s) { return storedTag(s, Signoff::kClassName, "group_member"); }
    tag_t storedPool(tag_t s) { return storedTag(s, Signoff::kClassName, "resource_pool"); }
};

// ---- the rows of each build ----

TEST_F(SignoffPropertiesTest, RowsOfEachBuild) {
    const Signoff* s = storedSignoff(member(annChecker));
    // The two rows marked false are the surrogate ones, which the tests below use only when
    // WF_RELEASE9 is not set.
    epm_test::expect_rows_of_build(
        s->tag(),
        {{"decision", true}, {"decision_date", true}, {"comments", true}, {"group_member", true},
         {"resource_pool", true}, {"originated_from", true}, {"origin", true}, {"signoff_member", true},
         {"object_name", true}, {"object_string", true}, {"object_type", true}, {"signoff_type", true},
         {"is_mine_to_perform", true}, {"user_access", true}, {"profile", true}, {"is_valid_surrogate", false},
         {"active_surrogate", false}});
    // The assignee's name answers both name rows.
    EXPECT_EQ(askString(s->tag(), "object_string"), askString(s->tag(), "object_name"));
    // Only a part of the name is checked, so the test does not depend on what else the name
    // contains.
    EXPECT_NE(askString(s->tag(), "object_name").find("Design/Checker"), std::string::npos);
    EXPECT_EQ(askString(s->tag(), "object_type"), "Signoff");
}

#if !WF_RELEASE9
TEST_F(SignoffPropertiesTest, PropertyMethodMap) {
    // The types are reset before the switch is set, so that init_type starts afresh with the
    // switch already on.
    control::reset_types();
    control::set_methods_in_db(true);
    ASSERT_EQ(control::init_type("Signoff"), 0);
    std::vector<std::string> entries;
    for (const control::MethodMapEntry& entry : control::method_map_entries())
        if (entry.className == "Signoff" && !entry.property.empty())
            entries.push_back(entry.property + " " + entry.message);
    // The order counts as well. Computed rows such as signoff_member, user_access and
    // is_valid_surrogate are not in the map, while active_surrogate is there with both its read
    // and its write.
    EXPECT_EQ(
        entries,
        (std::vector<std::string>{
            "decision PROP_ask_value_int", "decision PROP_set_value_int", "decision_date PROP_ask_value_date",
            "decision_date PROP_set_value_date", "comments PROP_ask_value_string", "comments PROP_set_value_string",
            "group_member PROP_ask_value_tag", "group_member PROP_set_value_tag", "resource_pool PROP_ask_value_tag",
            "resource_pool PROP_set_value_tag", "originated_from PROP_ask_value_int",
            "originated_from PROP_set_value_int", "origin PROP_ask_value_tag", "origin PROP_set_value_tag",
            "active_surrogate PROP_ask_value_tag", "active_surrogate PROP_set_value_tag"}));
}
#endif

// ---- decision and comments ----

TEST_F(SignoffPropertiesTest, DecisionOnlyByWhoMayMakeIt) {
    setState(tasks["select"], EPM_started);
    // A decision is a character code held in an int, and 0 means that none was made. Rows two and
    // three differ only in the preference: with "0", bob may decide as a Checker while logged in
    // as Approver. Row four shows the limit, since even then ann cannot decide for a membership
    // she does not hold. Row five is refused for its value, although ann may decide.
    const struct {
        const char* label;
        const char* user;
        const char* role;  // the login's role; null: the default
        tag_t reviewer;
        const char* preference;  // SIGNOFF_required_group_and_role; null: not set
        int decision;
        int code;
        int after;
    } cases[] = {
        {"the login's current role", "ann", nullptr, annChecker, nullptr, 'Y', 0, 'Y'},
        {"a role the login holds but is not in", "bob", "Approver", bobChecker, nullptr, 'N', EPM_decision_not_allowed,
         0},
        {"any membership, where the site allows it", "bob", "Approver", bobChecker, "0", 'N', 0, 'N'},
        {"a role the login does not hold", "ann", nullptr, catApprover, "0", 'Y', EPM_decision_not_allowed, 0},
        {"no decision of that kind", "ann", nullptr, annChecker, nullptr, 'X', EPM_invalid_argument, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The row before may have left another user logged in, so each signoff is created under
        // the same login.
        ASSERT_EQ(control::log_in_as("ann"), 0);
        Signoff* s = storedSignoff(member(c.reviewer), nullptr, tasks["select"]);
        // Set or removed for each row, because the setting outlives the row that made it: without
        // the removal the last row would still run with the "0" of the row before.
        if (c.preference != nullptr)
            control::define_preference(control::kSiteLayer, "SIGNOFF_required_group_and_role", {c.preference});
        else
            control::undefine_preference(control::kSiteLayer, "SIGNOFF_required_group_and_role");
        // The login under test comes after the signoff has been created, so that it affects only
        // the decision.
        ASSERT_EQ(control::log_in_as(c.user, nullptr, c.role), 0);
        control::reset_errors();

        // Sent without the lock and save of setLocked. The stored value checked below must change
        // all the same, so the write stores the decision by itself.
        EXPECT_EQ(control::invoke_property_message(s->tag(), "decision", "PROP_set_value_int", c.decision), c.code);
        if (c.code != 0) {
            EXPECT_EQ(epm_test::last_code(), c.code);
        }
        int decision = -1;
        EXPECT_EQ(askInt(s->tag(), "decision", &decision), 0);
        // A refused decision must leave 0 both in the property and in the store, not just return a
        // code.
        EXPECT_EQ(decision, c.after);
        EXPECT_EQ(storedInt(s->tag(), Signoff::kClassName, "decision"), c.after);
    }
}

TEST_F(SignoffPropertiesTest, CommentsAreNotWrittenThroughTheProperty) {
    Signoff* s = storedSignoff(member(annChecker));
    ASSERT_TRUE(s->setComments("looked at it").ok());
    // The write reports success but changes nothing, so a client cannot tell from the code that
    // its text was dropped. The comment set through setComments stays.
    EXPECT_EQ(setLocked(s, "comments", "PROP_set_value_string", "something else"), 0);
    EXPECT_EQ(askString(s->tag(), "comments"), "looked at it");
}

// ---- reassignment ----

TEST_F(SignoffPropertiesTest, ReassignmentAndItsOrigin) {
    const tag_t checkers = pool(design, checker)->tag();
    const tag_t approvers = pool(design, approver)->tag();
    // The origin follows the new assignee. A member gives SIGNOFF_from_adhoc and no origin, even
    // if the signoff came from a pool before; a pool gives SIGNOFF_from_resource_pool with that
    // pool as origin. Of member and pool just one is set afterwards, the other being zero. A group
    // is neither, so the last row must keep all four values.
    const struct {
        const char* label;
        tag_t member;  // the signoff's assignee: a group member, else `pool`
        tag_t pool;
        int originType;
        tag_t origin;
        tag_t to;
        int code;  // -1: a failure, whichever code
        tag_t memberAfter;
        tag_t poolAfter;
        int originTypeAfter;
        tag_t originAfter;
    } cases[] = {
        {"ad hoc to another member", annChecker, 0, SIGNOFF_from_adhoc, 0, bobChecker, 0, bobChecker, 0,
         SIGNOFF_from_adhoc, 0},
        {"a pool's signoff to a member", 0, checkers, SIGNOFF_from_resource_pool, checkers, catApprover, 0, catApprover,
         0, SIGNOFF_from_adhoc, 0},
        {"ad hoc to a pool", annChecker, 0, SIGNOFF_from_adhoc, 0, approvers, 0, 0, approvers,
         SIGNOFF_from_resource_pool, approvers},
        {"to something that takes no signoff", annChecker, 0, SIGNOFF_from_adhoc, 0, design, -1, annChecker, 0,
         SIGNOFF_from_adhoc, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The signoff gets either a member or a pool, never both, and starts with the origin that
        // its row names.
        Signoff* s = storedSignoff(c.member != 0 ? member(c.member) : nullptr,
                                   c.pool != 0 ? pool(design, checker) : nullptr, 0, c.originType, c.origin);
        ASSERT_NE(s, nullptr);
        const int code = setLocked(s, "signoff_member", "PROP_set_value_tag", c.to);
        // The last row requires only that the write fails and leaves open with which code.
        if (c.code == -1)
            EXPECT_NE(code, 0);
        else
            EXPECT_EQ(code, c.code);
        EXPECT_EQ(storedMember(s->tag()), c.memberAfter);
        EXPECT_EQ(storedPool(s->tag()), c.poolAfter);
        EXPECT_EQ(storedOriginType(s->tag()), c.originTypeAfter);
        EXPECT_EQ(storedOrigin(s->tag()), c.originAfter);
        tag_t asked = 0;
        EXPECT_EQ(control::invoke_property_message(s->tag(), "signoff_member", "PROP_ask_value_tag", &asked), 0);
        // signoff_member gives whichever assignee is set, the member or else the pool, so after
        // the third row it reads as the approvers' pool.
        EXPECT_EQ(asked, c.memberAfter != 0 ? c.memberAfter : c.poolAfter);
    }
}

// ---- who may see it, who may act for its reviewer ----

TEST_F(SignoffPropertiesTest, UserAccess) {
    Signoff* bobs = storedSignoff(member(bobChecker), nullptr, 0, SIGNOFF_from_adhoc);
    Signoff* checkers = storedSignoff(nullptr, pool(design, checker));
    const struct {
        const char* label;
        const char* user;
        Signoff* signoff;
        // A pool's signoff is open to a login whose group and role both match the pool: ann, a
        // Checker in Design, may see it, while cat, an Approver in the same group, may not.
        bool access;
    } before[] = {
        {"the reviewer", "bob", bobs, true},
        {"anybody else", "ann", bobs, false},
        {"a member of the pool's group with its role", "ann", checkers, true},
        {"a member of the group in another role", "cat", checkers, false},
    };
    for (const auto& c : before) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(control::log_in_as(c.user), 0);
        int code = -1;
        EXPECT_EQ(askLogical(c.signoff->tag(), "user_access", &code), c.access);
        // A refusal is a normal answer: the value is false and the code is still 0.
        EXPECT_EQ(code, 0);
    }
#if !WF_RELEASE9
    // The user of the active surrogate may see it too.
    ASSERT_EQ(control::log_in_as("ann"), 0);
    // The surrogate is given as a group member, but access goes to its user. Ann was refused this
    // same signoff in the table above, so the new answer comes from the surrogate alone.
    EXPECT_EQ(control::invoke_property_message(bobs->tag(), "active_surrogate", "PROP_set_value_tag", annChecker), 0);
    tag_t surrogate = 0;
    EXPECT_EQ(control::invoke_property_message(bobs->tag(), "active_surrogate", "PROP_ask_value_tag", &surrogate), 0);
    EXPECT_EQ(surrogate, annChecker);
    EXPECT_TRUE(askLogical(bobs->tag(), "user_access"));
    ASSERT_EQ(control::log_in_as("cat"), 0);
    // Naming ann as surrogate opens the signoff to her and not to others, such as cat.
    EXPECT_FALSE(askLogical(bobs->tag(), "user_access"));
#endif
}

#if !WF_RELEASE9
TEST_F(SignoffPropertiesTest, ValidSurrogate) {
    const Signoff* bobs = storedSignoff(member(bobChecker));
    int code = -1;
    EXPECT_FALSE(askLogical(bobs->tag(), "is_valid_surrogate", &code));
    EXPECT_EQ(code, 0);
    // The switch is set for bob, the signoff's reviewer, and not for the login. Only the answer
    // changes from false to true; the code was 0 before and stays 0.
    control::set_valid_surrogate(users["bob"], true);
    EXPECT_TRUE(askLogical(bobs->tag(), "is_valid_surrogate", &code));
    EXPECT_EQ(code, 0);

    // A pool's signoff has no user to act for: the code on top of the stack again, the
    // engine's internal error when the stack is empty.
    const Signoff* checkers = storedSignoff(nullptr, pool(design, checker));
    // Needed for the code expected below: with something left on the stack, that code would be
    // returned in place of EPM_internal_error.
    control::reset_errors();
    EXPECT_FALSE(askLogical(checkers->tag(), "is_valid_surrogate", &code));
    EXPECT_EQ(code, EPM_internal_error);
}
#endif

}  // namespace
