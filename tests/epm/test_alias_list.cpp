// Alias lists found by name through the exported lookup: found, not found, a lookup that
// cannot run, the module switch, and the journal record of a call; and the members of a
// list.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "epm/include/aliaslist.h"
#include "epm/include/epm_mail.h"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "stored_objects.h"

namespace {

namespace control = platform::control;
using platform::journal::Event;

// What a lower layer reports when it fails at the test's request.
constexpr int kInjected = 990109;

using epm_test::declare_alias_list_class;

class AliasListTest : public ::testing::Test {
protected:
    void SetUp() override {
        control::reset_world();
        declare_alias_list_class();
        control::reset_errors();
    }

    static tag_t storedList(const char* name) { return epm_test::stored_alias_list(name); }
};

TEST_F(AliasListTest, FindsEachListByItsExactName) {
    const tag_t reviewers = storedList("reviewers");
    const tag_t approvers = storedList("approvers");

    const struct {
        const char* name;
        tag_t expected;
    } cases[] = {
        {"reviewers", reviewers}, {"approvers", approvers}, {"Reviewers", 0}, {"review", 0}, {"", 0}, {nullptr, 0},
    };
    for (const auto& c : cases) {
        tag_t found = 12345;
        EXPECT_EQ(MAIL_find_alias_list(c.name, &found), 0) << (c.name ? c.name : "(null)");
        EXPECT_EQ(found, c.expected) << (c.name ? c.name : "(null)");
    }
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(AliasListTest, FailedLookupAnswers17014WithoutStoringIt) {
    const struct {
        const char* label;
        void (*arrange)();
        int cause;
    } cases[] = {
        {"the enquiry fails", [] { control::fail_next_calls("enquiry_execute", 1, kInjected); }, kInjected},
        // A world whose schema lacks the class: the stored list cannot be searched.
        {"no class", [] { control::reset_world(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        control::reset_world();
        declare_alias_list_class();
        storedList("reviewers");
        c.arrange();
        control::reset_errors();

        tag_t found = 12345;
        EXPECT_EQ(MAIL_find_alias_list("reviewers", &found), MAIL_alias_lookup_failed);
        EXPECT_EQ(found, tag_t{0});
        // The cause stays on the stack for the caller; the answer is not added to it.
        const std::vector<int> codes = control::error_codes();
        ASSERT_FALSE(codes.empty());
        if (c.cause != 0) {
            EXPECT_EQ(codes.back(), c.cause);
        }
        EXPECT_EQ(std::count(codes.begin(), codes.end(), int{MAIL_alias_lookup_failed}), 0);
    }

    // Nothing of a failure stays behind: the next lookup works.
    declare_alias_list_class();
    const tag_t reviewers = storedList("reviewers");
    tag_t found = 0;
    EXPECT_EQ(MAIL_find_alias_list("reviewers", &found), 0);
    EXPECT_EQ(found, reviewers);
}

TEST_F(AliasListTest, ModuleNotInitialisedAnswers26001WithoutStoringIt) {
    storedList("reviewers");
    control::set_module_initialized(false);

    tag_t found = 12345;
    EXPECT_EQ(MAIL_find_alias_list("reviewers", &found), MAIL_module_not_initialized);
    EXPECT_EQ(found, tag_t{0});
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(AliasListTest, StillFindsAfterARollbackUndidItsFirstUse) {
    const tag_t reviewers = storedList("reviewers");
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    tag_t found = 0;
    ASSERT_EQ(MAIL_find_alias_list("reviewers", &found), 0);
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);

    EXPECT_EQ(MAIL_find_alias_list("reviewers", &found), 0);
    EXPECT_EQ(found, reviewers);
}

TEST_F(AliasListTest, CallIsJournalledWithNameInAndListOut) {
    const tag_t reviewers = storedList("reviewers");
    control::set_journalling(true);

    tag_t found = 0;
    ASSERT_EQ(MAIL_find_alias_list("reviewers", &found), 0);

    const auto& records = control::journal_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].routine, "MAIL_find_alias_list");
    EXPECT_TRUE(records[0].ended);
    const std::vector<platform::journal::Item> expected = {
        {Event::kInput, platform::journal::Type::kString, "", "reviewers"},
        {Event::kCall, platform::journal::Type::kNone, "", ""},
        {Event::kOutput, platform::journal::Type::kTag, "alias_list", std::to_string(reviewers)},
        {Event::kReturnValue, platform::journal::Type::kInteger, "", "0"},
    };
    ASSERT_EQ(records[0].items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(records[0].items[i].event, expected[i].event) << i;
        EXPECT_EQ(records[0].items[i].name, expected[i].name) << i;
        EXPECT_EQ(records[0].items[i].value, expected[i].value) << i;
    }
}

TEST_F(AliasListTest, MembersInTheOrderTheyWereAdded) {
    const tag_t team = storedList("team");
    const tag_t empty = storedList("empty");
    POMObject* object = nullptr;
    ASSERT_TRUE(Tag(team).object(&object).ok());
    ASSERT_TRUE(object->lock(0).ok());
    int listOfMembers = 0;
    ASSERT_EQ(POM_attr_id_of_attr("listOfMembers", "ZelkAliasList", &listOfMembers), 0);
    auto* members = dynamic_cast<POMStringList*>(object->holderFor(listOfMembers));
    ASSERT_NE(members, nullptr);
    for (const char* text : {"bob", "reviewers", "ops@example.com"}) ASSERT_TRUE(members->append(text).ok());
    ASSERT_TRUE(object->POMObject::save().ok());
    ASSERT_TRUE(object->unlock().ok());

    int n = -1;
    char** texts = nullptr;
    ASSERT_EQ(MAIL_ask_alias_list_members(team, &n, &texts), 0);
    std::vector<std::string> read;
    for (int i = 0; i < n; ++i) {
        read.emplace_back(texts[i]);
        SM_free(texts[i]);
    }
    SM_free(texts);
    EXPECT_EQ(read, (std::vector<std::string>{"bob", "reviewers", "ops@example.com"}));
    ASSERT_EQ(MAIL_ask_alias_list_members(empty, &n, &texts), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(texts, nullptr);

    // A tag of another object answers the code its load stored; a module that is not
    // initialised answers 26001 and stores nothing.
    control::reset_errors();
    const tag_t other = epm_test::stored_instance("POM_application_object");
    const int code = MAIL_ask_alias_list_members(other, &n, &texts);
    EXPECT_NE(code, 0);
    EXPECT_EQ(code, control::error_codes().back());
    EXPECT_EQ(n, 0);
    control::reset_errors();
    control::set_module_initialized(false);
    EXPECT_EQ(MAIL_ask_alias_list_members(team, &n, &texts), MAIL_module_not_initialized);
    EXPECT_TRUE(control::error_codes().empty());
}

}  // namespace
