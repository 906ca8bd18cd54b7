// Profile and reviewer texts, legacy access words and mailing lists: reading a signoff
// profile, splitting a reviewer list, reading access words into bits, and collecting the
// mail addresses of users.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_handler_utils.h"
#include "epm/include/epmtask.h"
#include "epm/include/old_epmfile.h"
#include "epm/include/old_epmhandler.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libsysbase/sm.h"

namespace {

namespace control = platform::control;

class ProfileTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        control::reset_world();
        control::reset_errors();
    }
};

std::string taken(char* text) {
    std::string out = text != nullptr ? text : "<null>";
    SM_free(text);
    return out;
}

TEST_F(ProfileTextTest, ProfilesSplitIntoGroupFlagRoleAndTheRebuiltText) {
    const struct {
        const char* text;
        const char* group;
        bool subGroups;
        const char* role;
        const char* rebuilt;
    } cases[] = {
        {"Engineering++::Designer", "Engineering", true, "Designer", "Engineering++::Designer"},
        {"Designer", "*", false, "Designer", "*::Designer"},
        {"Engineering::", "Engineering", false, "*", "Engineering::*"},
        // A group written as nothing stays nothing.
        {"::Designer", "", false, "Designer", "::Designer"},
        {"++::x", "", true, "x", "++::x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char* group = nullptr;
        char* role = nullptr;
        char* rebuilt = nullptr;
        bool subGroups = !c.subGroups;
        EXPECT_EQ(EPM_get_profile(c.text, &group, &subGroups, &role, &rebuilt), 0);
        EXPECT_EQ(taken(group), c.group);
        EXPECT_EQ(subGroups, c.subGroups);
        EXPECT_EQ(taken(role), c.role);
        EXPECT_EQ(taken(rebuilt), c.rebuilt);
    }

    char* group = reinterpret_cast<char*>(1);
    char* role = reinterpret_cast<char*>(1);
    char* rebuilt = reinterpret_cast<char*>(1);
    bool subGroups = true;
    EXPECT_EQ(EPM_get_profile(nullptr, &group, &subGroups, &role, &rebuilt), 0);
    EXPECT_EQ(group, nullptr);
    EXPECT_EQ(role, nullptr);
    EXPECT_EQ(rebuilt, nullptr);
    EXPECT_FALSE(subGroups);
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(ProfileTextTest, ReviewerListsAndReviewerTypesShareTheGroupHead) {
    const struct {
        const char* text;
        const char* group;  // "<null>": none
        bool subGroups;
        const char* role;
        const char* typeRole;  // the reviewer type's role of the same text
    } cases[] = {
        {"g++::r1,r2", "g", true, "r1", "r1,r2"},
        {"r", "<null>", false, "r", "r"},
        {"::r", "", false, "r", "r"},
        {"g::r:read,write", "g", false, "r:read", "r"},
        {"Engineering++::Designer:read,write", "Engineering", true, "Designer:read", "Designer"},
        // One colon: no group, and the role ends there for the reviewer type.
        {"g:r", "<null>", false, "g:r", "g"},
        {nullptr, "<null>", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        char* group = nullptr;
        char* role = nullptr;
        EPM_logical_t subGroups = !c.subGroups;
        EXPECT_EQ(EPM_parse_reviewers(c.text, &group, &subGroups, &role), 0);
        EXPECT_EQ(taken(group), c.group);
        EXPECT_EQ(subGroups != 0, c.subGroups);
        EXPECT_EQ(taken(role), c.role);

        subGroups = !c.subGroups;
        EXPECT_EQ(CR_parse_reviewer_type(c.text, &group, &subGroups, &role), 0);
        EXPECT_EQ(taken(group), c.group);
        EXPECT_EQ(subGroups != 0, c.subGroups);
        EXPECT_EQ(taken(role), c.typeRole);
    }
}

TEST_F(ProfileTextTest, AccessWordsReadIntoBitsByTheirFirstLetter) {
    const struct {
        const char* words;
        int bits;
    } cases[] = {
        {"read,write", 8 | 4},  {"view", 8},       {"change", 2},   {"copy", 16},  {"export", 16},
        {"delete", 1},          {"demote", 64},    {"promote", 32}, {"none", 0},   {"change,none", 0},
        {"read, demote,x", 8 | 64}, {"", 0},
        // The first letter counts in either case; "change" and "demote" only as written.
        {"Change", 16},         {"DEMOTE", 1},     {"Write", 4 | 8}, {"change,nochange", 0}, {"nochange,change", 2},
        {"all", 0},
        // No text: the bits stay as they were.
        {nullptr, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words != nullptr ? c.words : "(null)");
        int bits = -1;
        EXPECT_EQ(OLD_EPMHandler::parseAccessControlString(c.words, &bits), 0);
        EXPECT_EQ(bits, c.bits);
    }
}

TEST_F(ProfileTextTest, NoLegacyFileIsBeingLoaded) {
    EXPECT_FALSE(OLD_EPMFile::beingLoaded());
    EXPECT_TRUE(EPM__legacy_file_not_loading());
}

TEST_F(ProfileTextTest, JoiningPutsTheSeparatorBetweenNeighboursOnly) {
    char first[] = "a", second[] = "", third[] = "c";
    char* parts[] = {first, second, third};
    const struct {
        int n;
        const char* separator;
        const char* joined;
    } cases[] = {{3, ", ", "a, , c"}, {3, nullptr, "ac"}, {1, ";", "a"}};
    for (const auto& c : cases) {
        char* out = nullptr;
        EPM__str_join_string(c.n, parts, c.separator, &out);
        EXPECT_EQ(taken(out), c.joined);
    }
    char untouched[] = "x";
    char* out = untouched;
    EPM__str_join_string(0, parts, ",", &out);
    EPM__str_join_string(2, nullptr, ",", &out);
    EXPECT_EQ(out, untouched);
}

TEST_F(ProfileTextTest, AMailingListTakesTheAddressesThereAre) {
    const tag_t without = control::create_user({"nomail", nullptr, nullptr, ""});
    const tag_t with = control::create_user({"mail", nullptr, "mail@example.org"});
    ASSERT_NE(without, tag_t{0});
    ASSERT_NE(with, tag_t{0});
    counted_list_s list{0, static_cast<char**>(SM_alloc_persistent(16 * sizeof(char*)))};

    const tag_t both[] = {without, with};
    EXPECT_EQ(EPM_get_mailing_list(2, both, &list), 0);
    ASSERT_EQ(list.count, 1);
    EXPECT_STREQ(list.texts[0], "mail@example.org");
    // Only the last user's outcome is answered, and an empty address is not stored.
    const tag_t reversed[] = {with, without};
    EXPECT_EQ(EPM_get_mailing_list(2, reversed, &list), platform::codes::kUserNotFound);
    EXPECT_EQ(list.count, 2);
    EXPECT_TRUE(control::error_codes().empty());
    for (int i = 0; i < list.count; ++i) SM_free(list.texts[i]);
    SM_free(list.texts);
}

}  // namespace
