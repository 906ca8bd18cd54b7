// The protection lists and reviewer teams of legacy handlers: the handler's own access
// texts, the named ACL of a rule-based protection handler read back into legacy
// entries, and reviewer teams with repeated neighbours taken once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/include/epm_handlers.h"
#include "epm/include/epm_schema.h"
#include "epm/include/old_epmhandler.h"
#include "epm/include/old_epmtaskdefinition.h"
#include "epm/include/old_reviewteamdefinition.h"
#include "epm/include/rlmaccessdefinition.h"
#include "platform/control/control.h"
#include "platform/libobjstore/am.h"
#include "platform/libsysbase/sm.h"
#include "review_fixture.h"
#include "stored_objects.h"

namespace {

namespace control = platform::control;
using Texts = std::vector<std::string>;

// One entry as a test reads it; "<null>" for a text that is none.
struct Entry {
    std::string group;
    bool subGroups;
    std::string role;
    int bits;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "{" << e.group << (e.subGroups ? "++" : "") << "::" << e.role << " " << e.bits << "}";
}

std::string text_of(const char* text) { return text != nullptr ? text : "<null>"; }

// The entries of a list, which is freed.
std::vector<Entry> taken(ZELK_access_control_list_s* list) {
    std::vector<Entry> out;
    if (list == nullptr) return out;
    for (int i = 0; i < list->count; ++i) {
        const ZELK_access_control_s& e = list->entries[i];
        out.push_back({text_of(e.group), e.allow_sub_groups != 0, text_of(e.role), e.access_codes});
        SM_free(e.role);
        SM_free(e.group);
    }
    SM_free(list);
    return out;
}

std::vector<Entry> taken(ZELK_reviewer_team_s* team) {
    std::vector<Entry> out;
    if (team == nullptr) return out;
    for (int i = 0; i < team->count; ++i) {
        const ZELK_reviewer_s& r = team->reviewers[i];
        out.push_back({text_of(r.group), r.allow_sub_groups != 0, text_of(r.role), 0});
        SM_free(r.role);
        SM_free(r.group);
    }
    SM_free(team);
    return out;
}

OLD_EPMHandler* handler(const char* name, Texts arguments) {
    std::vector<char*> argv;
    for (std::string& text : arguments) argv.push_back(text.data());
    return new OLD_EPMHandler(EPM_start_action, name, static_cast<int>(argv.size()), argv.data());
}

class LegacyProtectionTest : public epm_test::ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        if (HasFatalFailure()) return;
        defineEPMInheritance();
        control::reset_errors();
    }

    static tag_t accessor(const char* kind, const char* name) {
        tag_t found = 0;
        EXPECT_EQ(AM_find_accessor(kind, name, &found), 0) << kind << " " << name;
        return found;
    }
};

TEST_F(LegacyProtectionTest, EachArgumentIsOneEntryOfGroupRoleAndRights) {
    const std::vector<Entry> expected = {
        {"Engineering", true, "Designer", ZELK_read_access | ZELK_write_access},
        // Without "::" there is no group; without ":" no rights.
        {"<null>", false, "Designer", 0},
        {"", false, "Designer", 0},
        {"<null>", false, "g", ZELK_read_access},
        {"w", false, "x", ZELK_change_access},
    };
    OLD_EPMHandler* h = handler("set-protection", {"Engineering++::Designer:read,write", "Designer", "::Designer",
                                                   "g:r", "w::x:nochange,change"});
    EXPECT_EQ(taken(h->oldArgumentsAsACL()), expected);
    EXPECT_EQ(taken(h->argumentsAsACL()), expected);
    delete h;

    OLD_EPMHandler* bare = handler("set-protection", {});
    EXPECT_EQ(bare->argumentsAsACL(), nullptr);
    delete bare;
    // A rule-based protection handler reads the ACL of its task: without one, none.
    OLD_EPMHandler* alone = handler("EPM-set-rule-based-protection", {"some acl"});
    EXPECT_EQ(alone->argumentsAsACL(), nullptr);
    delete alone;
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(LegacyProtectionTest, ANamedAclIsReadBackAsEntriesOfEveryAccessorKind) {
    tag_t acl = 0;
    ASSERT_EQ(AM_create_acl("legacy acl", &acl), 0);
    const tag_t ops = accessor("Group", "ops");
    const tag_t clerk = accessor("Role", "clerk");
    const tag_t designerInEng = accessor("Role in Group", "designer@eng");
    const tag_t world = accessor("World", "");
    const tag_t ann = accessor("User", "ann");
    ASSERT_EQ(AM_grant_privilege(acl, ops, AM_write_priv), 0);
    ASSERT_EQ(AM_grant_privilege(acl, ops, AM_read_priv), 0);
    ASSERT_EQ(AM_grant_privilege(acl, clerk, AM_promote_priv), 0);
    // A revoke denies the right: it is no right of the entry.
    ASSERT_EQ(AM_revoke_privilege(acl, clerk, AM_delete_priv), 0);
    ASSERT_EQ(AM_grant_privilege(acl, designerInEng, AM_demote_priv), 0);
    ASSERT_EQ(AM_grant_privilege(acl, designerInEng, AM_change_priv), 0);
    ASSERT_EQ(AM_grant_privilege(acl, world, AM_read_priv), 0);
    ASSERT_EQ(AM_grant_privilege(acl, ann, AM_copy_priv), 0);
    ASSERT_EQ(AM_save_acl(acl), 0);
    // Members of the sub-groups of ops qualify.
    (void)epm_test::stored_instance("EPMInheritance", {{"ACL", nullptr, acl}, {"reference", nullptr, ops}});

    EPMTaskDefinition task(0, "task", "", 1);
    OLD_EPMHandler* protection = handler("EPM-set-rule-based-protection", {"legacy acl"});
    task.appendHandler(protection);
    std::vector<Entry> expected = {
        {"ops", true, "", ZELK_write_access | ZELK_read_access},
        {"", false, "clerk", ZELK_promote_access},
        {"eng", false, "designer", ZELK_demote_access | ZELK_change_access},
        {"", false, "world", ZELK_read_access},
        // A user is no accessor a legacy list knows: two empty texts.
        {"", false, "", ZELK_copy_access},
    };
    EXPECT_EQ(taken(protection->namedACLToOldACL()), expected);
    EXPECT_EQ(taken(protection->argumentsAsACL()), expected);

    // A role-in-group name without the separator (the site changed its wording since the
    // first conversion) is the role, with an empty group.
    control::set_text("k_rig_separator", " in ");
    expected[2] = {"", false, "designer in eng", ZELK_demote_access | ZELK_change_access};
    EXPECT_EQ(taken(protection->namedACLToOldACL()), expected);
    control::reset_texts();
    EXPECT_TRUE(control::error_codes().empty());

    // An ACL that is not there: none.
    EPMTaskDefinition other(0, "other", "", 2);
    OLD_EPMHandler* missing = handler("EPM-set-rule-based-protection", {"no such acl"});
    other.appendHandler(missing);
    EXPECT_EQ(missing->namedACLToOldACL(), nullptr);
}

TEST_F(LegacyProtectionTest, AReviewerTeamTakesARunOfTheSameReviewerOnce) {
    OLD_EPMHandler* h = handler("review", {"a", "a", "b", "a", "eng++::designer,clerk"});
    const std::vector<Entry> expected = {
        {"<null>", false, "a", 0},
        {"<null>", false, "b", 0},
        {"<null>", false, "a", 0},
        {"eng", true, "designer", 0},
    };
    EXPECT_EQ(taken(h->ReviewersName()), expected);
    delete h;
    OLD_EPMHandler* bare = handler("review", {});
    EXPECT_EQ(bare->ReviewersName(), nullptr);
    delete bare;
}

TEST_F(LegacyProtectionTest, MemoryThatRunsOutGivesNoListAndLeavesNothingBehind) {
    OLD_EPMHandler* h = handler("set-protection", {"g++::r:read", "s::t"});
    // Every allocation the conversions make fails in turn; each either hands out whole
    // lists or none, and keeps nothing it made.
    for (long n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        const long live = control::live_blocks();
        control::fail_nth_allocation(n);
        ZELK_access_control_list_s* list = h->oldArgumentsAsACL();
        control::fail_nth_allocation(0);
        if (list != nullptr) {
            ASSERT_EQ(list->count, 2);
            for (int i = 0; i < 2; ++i) {
                EXPECT_NE(list->entries[i].role, nullptr);
                EXPECT_NE(list->entries[i].group, nullptr);
            }
        }
        (void)taken(list);
        control::fail_nth_allocation(n);
        ZELK_reviewer_team_s* team = h->ReviewersName();
        control::fail_nth_allocation(0);
        if (team != nullptr) {
            ASSERT_EQ(team->count, 2);
        }
        (void)taken(team);
        EXPECT_EQ(control::live_blocks(), live);
    }
    // The team's first step reports that it had no room.
    const int reported = control::internal_error_count();
    control::fail_nth_allocation(1);
    EXPECT_EQ(h->ReviewersName(), nullptr);
    control::fail_nth_allocation(0);
    EXPECT_EQ(control::internal_error_count(), reported + 1);
    delete h;
}

}  // namespace
