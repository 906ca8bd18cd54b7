// Distribution lists through the exported MAIL_ functions: creation with the class's
// display text and the mail label, the lookup by name, members in stored order, the text
// dump of a list whose member was deleted, and the module switch.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "epm/include/distributionlist.h"
#include "epm/include/epm_mail.h"
#include "epm/include/epm_schema.h"
#include "error_stack_reads.h"
#include "platform/control/control.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "stored_objects.h"

namespace {

namespace control = platform::control;

// What a lower layer reports when it fails at the test's request.
constexpr int kInjected = 990109;

// Gives each test a fresh world with one group, one role and one user who is a designer in that
// group. The static helpers go through the exported calls and the object layer, so a test compares
// what a caller would get.
class DistributionListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first because it would wipe what follows; the group, role and user come
        // before the membership, which names all three.
        control::reset_world();
        defineDistributionList();
        defineAliasList();
        eng = control::create_group("eng.corp");
        ASSERT_NE(eng, tag_t{0});
        ASSERT_NE(control::create_role("designer"), tag_t{0});
        bob = control::create_user({"bob", "Bob Smith"});
        ASSERT_NE(bob, tag_t{0});
        member = control::add_member("bob", "eng", "designer", true);
        ASSERT_NE(member, tag_t{0});
        // Clears what the set-up may have stored, so a test that expects an empty error stack
        // judges its own calls alone.
        control::reset_errors();
    }

    // A new list holding the members in order, saved and released.
    static tag_t storedList(const char* name, std::initializer_list<tag_t> members = {}) {
        // The checks here are EXPECT and not ASSERT, since a gtest ASSERT cannot be used in a
        // function that returns a value. Members go in before the unlock, because an unlocked list
        // refuses changes.
        tag_t list = 0;
        EXPECT_EQ(MAIL_create_distribution_list(name, "for tests", &list), 0);
        for (const tag_t m : members) EXPECT_EQ(MAIL_add_dist_list_member(list, m), 0);
        EXPECT_EQ(AOM_save(list), 0);
        EXPECT_EQ(AOM_unlock(list), 0);
        return list;
    }

    // Copies the array before freeing it with SM_free, so callers own a plain vector. A count of
    // 0, or one left at -1 by a failed call, gives an empty vector.
    static std::vector<tag_t> membersOf(tag_t list) {
        int n = -1;
        tag_t* tags = nullptr;
        EXPECT_EQ(MAIL_ask_dist_list_members(list, &n, &tags), 0);
        std::vector<tag_t> members(tags, tags + (n > 0 ? n : 0));
        SM_free(tags);
        return members;
    }

    // Answers the object layer's own object, which the caller must not delete, or null when the
    // object is of another class.
    static DistributionList* loaded(tag_t list) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(list).object(DistributionList::kClassName, &object).ok());
        return dynamic_cast<DistributionList*>(object);
    }

    // The buffer and its size are sure to be up to date once the stream is flushed or closed, so
    // the string is built after fclose. open_memstream allocates with malloc, hence free and not
    // SM_free.
    static std::string printed(const DistributionList& list) {
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        list.printSelf(out);
        std::fclose(out);
        std::string result(text, size);
        std::free(text);
        return result;
    }

    tag_t eng = 0;
    tag_t bob = 0;
    // Bob's membership in the group, an object with its own tag, distinct from the user tag in
    // bob.
    tag_t member = 0;
};

TEST_F(DistributionListTest, ANewListTakesTheClassDisplayTextAndTheMailLabel) {
    const struct {
        const char* label;  // null: the text server has none
        const char* application;
    } cases[] = {{"Courrier", "Courrier"}, {nullptr, "Mail"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.application);
        if (c.label != nullptr) {
            control::set_text("gk_mail_label", c.label);
        } else {
            // Both passes share one world, so without this the label set by the first pass would
            // still be found in the second.
            control::remove_text("gk_mail_label");
        }
        tag_t list = 0;
        ASSERT_EQ(MAIL_create_distribution_list("reviewers", "who reviews", &list), 0);
        DistributionList* made = loaded(list);
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->name(), "reviewers");
        EXPECT_STREQ(made->objectType(), "Distribution List");
        EXPECT_EQ(made->objectApplication(), c.application);
        EXPECT_EQ(made->length(), 0);
    }
    // A missing label is no error: the second pass falls back to "Mail" and stores nothing.
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(DistributionListTest, FoundByItsExactNameTheFirstOfTwoWins) {
    const tag_t reviewers = storedList("reviewers");
    // A second list of the same name is accepted. Its tag is not kept, as the lookup must answer
    // the first one.
    storedList("reviewers");
    const tag_t approvers = storedList("approvers");

    // The match is case-sensitive, so "Reviewers" finds nothing. An unknown or null name is a
    // success with a null tag, not a failure.
    const struct {
        const char* name;
        tag_t expected;
    } cases[] = {{"reviewers", reviewers}, {"approvers", approvers}, {"Reviewers", 0}, {"nobody", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        const char* label = c.name != nullptr ? c.name : "(null)";
        // A value no lookup should answer, to prove that the call itself writes 0 when it finds
        // nothing.
        tag_t found = 12345;
        EXPECT_EQ(MAIL_find_distribution_list(c.name, &found), 0) << label;
        EXPECT_EQ(found, c.expected) << label;
    }
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(DistributionListTest, FailedLookupAnswers17001WithTheCauseStored) {
    storedList("reviewers");
    // Set after the list is stored, so the fault falls on the lookup. The list does exist: the
    // null tag below comes from the failure and not from a missing name.
    control::fail_next_calls("enquiry_execute", 1, kInjected);

    tag_t found = 12345;
    EXPECT_EQ(MAIL_find_distribution_list("reviewers", &found), MAIL_dist_list_lookup_failed);
    EXPECT_EQ(found, tag_t{0});
    // The stack holds the cause alone; the code answered to the caller is not stored on top of it.
    EXPECT_EQ(control::error_codes(), std::vector<int>{kInjected});
}

TEST_F(DistributionListTest, MembersComeBackInStoredOrderAndLeaveWhenRemoved) {
    const tag_t nested = storedList("nested");
    // Four kinds of member in mixed order: a membership, a group, a user and another list. An
    // answer grouped by kind would fail the comparison.
    const tag_t list = storedList("team", {member, eng, bob, nested});
    EXPECT_EQ(membersOf(list), (std::vector<tag_t>{member, eng, bob, nested}));

    // storedList left the list unlocked, so it must be locked again before a member can be
    // removed.
    ASSERT_EQ(AOM_lock(list), 0);
    ASSERT_EQ(MAIL_remove_dist_list_member(list, eng), 0);
    ASSERT_EQ(AOM_save(list), 0);
    ASSERT_EQ(AOM_refresh(list, 0), 0);
    EXPECT_EQ(membersOf(list), (std::vector<tag_t>{member, bob, nested}));

    // Re-initialised, it is renamed and empty: count 0 and no array.
    ASSERT_EQ(AOM_lock(list), 0);
    ASSERT_EQ(MAIL_initialize_distribution_list(list, "crew", "renamed"), 0);
    int n = -1;
    // A non-null pointer that is never dereferenced: it shows that the call sets the array to null
    // for an empty list rather than leaving the output alone.
    tag_t* tags = reinterpret_cast<tag_t*>(1);
    ASSERT_EQ(MAIL_ask_dist_list_members(list, &n, &tags), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(tags, nullptr);
    EXPECT_STREQ(loaded(list)->name(), "crew");
}

TEST_F(DistributionListTest, ChangesNeedALockedListAndARealList) {
    const tag_t list = storedList("team");
    // The alias list bears the same name as the distribution list, so the class is what sets them
    // apart.
    const tag_t alias = epm_test::stored_instance("ZelkAliasList", {{"alName", "team"}});

    // The list is stored and not locked: the object layer refuses the change.
    const int notLocked = MAIL_add_dist_list_member(list, bob);
    EXPECT_NE(notLocked, 0);
    // The exact code is left open; what counts is that the caller is answered the same code that
    // was stored last.
    EXPECT_EQ(epm_test::last_code(), notLocked);
    // A tag of another class fails the class check, whose code is answered.
    control::reset_errors();
    const int wrongClass = MAIL_add_dist_list_member(alias, bob);
    EXPECT_NE(wrongClass, 0);
    EXPECT_EQ(epm_test::last_code(), wrongClass);
    EXPECT_TRUE(membersOf(list).empty());
}

TEST_F(DistributionListTest, PrintedWithTheMembersThatStillLoad) {
    const tag_t nested = storedList("nested");
    const tag_t gone = storedList("gone");
    const tag_t list = storedList("team", {bob, member, gone, eng, nested});
    // One member is deleted from the database after it was added (by the object layer
    // itself, which does not ask who refers to it).
    DistributionList* member3 = loaded(gone);
    ASSERT_TRUE(member3->lock(0).ok());
    // The qualified name calls the base class's destroy even where a derived class overrides it.
    ASSERT_TRUE(member3->POMObject::destroy().ok());
    // Drops the list from memory, so the print below works on a list loaded after the deletion.
    ASSERT_EQ(AOM_unload(list), 0);
    control::reset_errors();

    // Five members were stored and one is gone, so the size is 4 and the numbers run on without a
    // gap: eng, stored fourth, prints as Member 3. A membership has an empty name of its own and
    // is told by its user's name.
    EXPECT_EQ(printed(*loaded(list)),
              "DistributionList  'team': \n"
              " DistributionList size = 4 \n"
              " Member 1 = 'Bob Smith' \n"
              " user_name = 'Bob Smith' \n"
              " Member 2 = '' \n"
              " GroupMember's user_name = 'Bob Smith' \n"
              " Member 3 = 'eng' \n"
              " group_name = 'eng.corp' \n"
              " Member 4 = 'nested' \n"
              " DistributionList_name = 'nested' \n"
              "\n");
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(DistributionListTest, OnlyTheExtentAnswersWhileTheModuleIsNotInitialised) {
    const tag_t list = storedList("team", {bob});
    const tag_t other = storedList("other");
    // Switched off after the lists are made, since creating and filling them would be refused too.
    control::set_module_initialized(false);

    int n = -1;
    tag_t* tags = nullptr;
    ASSERT_EQ(MAIL_distributionlist_extent(&n, &tags), 0);
    EXPECT_EQ(std::vector<tag_t>(tags, tags + n), (std::vector<tag_t>{list, other}));
    SM_free(tags);

    tag_t out = 12345;
    const std::function<int()> calls[] = {
        [&] { return MAIL_create_distribution_list("x", "y", &out); },
        [&] { return MAIL_find_distribution_list("team", &out); },
        [&] { return MAIL_initialize_distribution_list(list, "x", "y"); },
        [&] { return MAIL_add_dist_list_member(list, eng); },
        [&] { return MAIL_remove_dist_list_member(list, bob); },
        [&] { return MAIL_ask_dist_list_members(list, &n, &tags); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i](), MAIL_module_not_initialized) << i;
    // The refused calls that take this output still clear it, so a caller is not left with a stale
    // tag.
    EXPECT_EQ(out, tag_t{0});
    EXPECT_TRUE(control::error_codes().empty());
    control::set_module_initialized(true);
    // Read with the module on again, as the query is refused otherwise. Bob is still there and eng
    // is not, so the refused changes did nothing.
    EXPECT_EQ(membersOf(list), std::vector<tag_t>{bob});
}

TEST_F(DistributionListTest, CallsAreJournalledWithTheirOutputs) {
    const tag_t list = storedList("team", {bob});
    // Turned on after the list is made, so the journal holds just the two queries below.
    control::set_journalling(true);
    control::clear_journal();

    int n = 0;
    tag_t* tags = nullptr;
    ASSERT_EQ(MAIL_ask_dist_list_members(list, &n, &tags), 0);
    SM_free(tags);
    ASSERT_EQ(MAIL_distributionlist_extent(&n, &tags), 0);
    SM_free(tags);

    // The first routine journals its input tag before the call; the second has no input and names
    // its outputs there instead. Both give the output values after the call, here a count of 1 and
    // one tag in brackets.
    const std::string expected = "routine MAIL_ask_dist_list_members (module 0)\n"
                                 "  in = " + std::to_string(list) + "\n"
                                 "  call\n"
                                 "  out member_count = 1\n"
                                 "  out members = [" + std::to_string(bob) + "]\n"
                                 "  return = 0\n"
                                 "end\n"
                                 "routine MAIL_distributionlist_extent (module 0)\n"
                                 "  output n_instances\n"
                                 "  output instances\n"
                                 "  call\n"
                                 "  out n_instances = 1\n"
                                 "  out instances = [" + std::to_string(list) + "]\n"
                                 "  return = 0\n"
                                 "end\n";
    EXPECT_EQ(control::journal_text(), expected);
}

// The members are looked up at each call: a member unloaded since the last print is
// loaded again for the next one.
TEST_F(DistributionListTest, AMemberUnloadedBetweenTwoPrintsIsLoadedAgain) {
    const tag_t list = storedList("team", {bob, member});
    const DistributionList* held = loaded(list);
    const std::string before = printed(*held);
    const tag_t both[] = {bob, member};
    // Unloads the two members but not the list, which must stay in memory because held points to
    // it.
    ASSERT_EQ(POM_unload_instances(2, both), 0);
    EXPECT_EQ(printed(*held), before);
    EXPECT_TRUE(control::error_codes().empty());
}

}  // namespace
