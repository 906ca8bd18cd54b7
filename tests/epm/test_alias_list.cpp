// Alias lists found by name through the exported lookup: found, not found, a lookup that
// cannot run, the module switch, and the journal record of a call; the members of a list;
// and lists made, edited, printed, deleted and listed through the exported functions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "epm/include/aliaslist.h"
#include "epm/include/epm_mail.h"
#include "epm/include/epm_schema.h"
#include "error_stack_reads.h"
#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom.h"
#include "stored_objects.h"

namespace {

namespace control = platform::control;
using platform::journal::Event;

// What a lower layer reports when it fails at the test's request.
constexpr int kInjected = 990109;

using epm_test::declare_alias_list_class;

// The members of a list as the exported function reads them.
std::vector<std::string> members_of(tag_t list) {
    // Starting at -1 means that a failed call which leaves the count untouched runs the loop zero
    // times, so the null array is never read.
    int n = -1;
    char** texts = nullptr;
    EXPECT_EQ(MAIL_ask_alias_list_members(list, &n, &texts), 0);
    std::vector<std::string> read;
    for (int i = 0; i < n; ++i) {
        read.emplace_back(texts[i]);
        // Each text is copied into a std::string before it is freed, and the array that held the
        // pointers is freed separately after the loop.
        SM_free(texts[i]);
    }
    SM_free(texts);
    return read;
}

// Fixture for the lookup tests: every test starts from an emptied world that knows the alias list
// class, with nothing on the error stack.
class AliasListTest : public ::testing::Test {
protected:
    // The order matters: resetting the world also drops the class, so the class is declared
    // afterwards. The errors are cleared last, because several tests require an empty stack after
    // their calls.
    void SetUp() override {
        control::reset_world();
        declare_alias_list_class();
        control::reset_errors();
    }

    static tag_t storedList(const char* name) { return epm_test::stored_alias_list(name); }
};

// First in this file: it needs the process's first use of the name lookup.
TEST_F(AliasListTest, KeptLookupIsBuiltAgainAfterARollbackTookItsBuildBack) {
    // Stored before the markpoint, so the rollback leaves the list in place and can only take back
    // what the lookup built.
    const tag_t reviewers = storedList("reviewers");
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    tag_t found = 0;
    // This lookup runs inside the mark, so whatever it builds and keeps for later calls belongs to
    // the work that the rollback undoes.
    ASSERT_EQ(MAIL_find_alias_list("reviewers", &found), 0);
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);

    // The build went with the mark: the next lookup builds the enquiry again.
    control::fail_next_calls("enquiry_create", 1, kInjected);
    // The armed failure can only be hit if the enquiry is created anew. Had the kept one been used
    // after the rollback, this call would answer 0.
    EXPECT_EQ(MAIL_find_alias_list("reviewers", &found), MAIL_alias_lookup_failed);
    control::clear_faults();
    EXPECT_EQ(MAIL_find_alias_list("reviewers", &found), 0);
    EXPECT_EQ(found, reviewers);
    // Built outside a mark, it stays.
    control::fail_next_calls("enquiry_create", 1, kInjected);
    // Here the same armed failure is not reached: the call before it built the enquiry, this one
    // reuses it, and so it succeeds.
    EXPECT_EQ(MAIL_find_alias_list("reviewers", &found), 0);
    EXPECT_EQ(found, reviewers);
    // The failure armed above was never used up, so it is disarmed here before it can strike a
    // later creation.
    control::clear_faults();
}

// Matching is on the whole name and on case: with "reviewers" stored, "Reviewers" and "review"
// find nothing. An unknown, empty or null name is not an error either: the answer is 0, the tag is
// 0 and nothing is put on the stack.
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
        // A value that no case expects, so a result of 0 proves that the lookup wrote the tag
        // itself.
        tag_t found = 12345;
        // The name is swapped for a text when null, since a null char pointer must not be streamed
        // into the message.
        EXPECT_EQ(MAIL_find_alias_list(c.name, &found), 0) << (c.name ? c.name : "(null)");
        EXPECT_EQ(found, c.expected) << (c.name ? c.name : "(null)");
    }
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(AliasListTest, FailedLookupAnswers17014WithoutStoringIt) {
    const struct {
        const char* label;
        void (*arrange)();
        // The code expected on top of the stack, or 0 where the case only requires that some code
        // is there.
        int cause;
    } cases[] = {
        {"the enquiry fails", [] { control::fail_next_calls("enquiry_execute", 1, kInjected); }, kInjected},
        // A world whose schema lacks the class: the stored list cannot be searched.
        {"no class", [] { control::reset_world(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case builds its own world, so that neither a fault nor a missing class from the
        // case before carries over.
        control::reset_world();
        declare_alias_list_class();
        storedList("reviewers");
        // Runs after the list is stored, so the failure meets the lookup and not the preparation.
        // The second case throws away the world that was just built.
        c.arrange();
        control::reset_errors();

        tag_t found = 12345;
        EXPECT_EQ(MAIL_find_alias_list("reviewers", &found), MAIL_alias_lookup_failed);
        EXPECT_EQ(found, tag_t{0});
        // The cause stays on the stack for the caller; the answer is not added to it.
        const std::vector<int> codes = control::error_codes();
        // Stops the test on an empty stack, because back() on an empty vector is undefined.
        ASSERT_FALSE(codes.empty());
        if (c.cause != 0) {
            EXPECT_EQ(codes.back(), c.cause);
        }
        EXPECT_EQ(std::count(codes.begin(), codes.end(), int{MAIL_alias_lookup_failed}), 0);
    }

    // Nothing of a failure stays behind: the next lookup works.
    declare_alias_list_class();
    // The last case left a world without the class, which is why it is declared again before this
    // list can be stored.
    const tag_t reviewers = storedList("reviewers");
    tag_t found = 0;
    EXPECT_EQ(MAIL_find_alias_list("reviewers", &found), 0);
    EXPECT_EQ(found, reviewers);
}

TEST_F(AliasListTest, ModuleNotInitialisedAnswers26001WithoutStoringIt) {
    storedList("reviewers");
    // Switched off only after the list exists, so the tag of 0 below comes from the refusal and
    // not from a name that is missing.
    control::set_module_initialized(false);

    tag_t found = 12345;
    EXPECT_EQ(MAIL_find_alias_list("reviewers", &found), MAIL_module_not_initialized);
    EXPECT_EQ(found, tag_t{0});
    EXPECT_TRUE(control::error_codes().empty());
}

// The same mark and rollback as in the first test, but with no failure armed: the caller sees an
// ordinary successful lookup and need not know that anything was rebuilt.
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
    // Journalling starts after the list is stored, so that the lookup is the one call recorded.
    control::set_journalling(true);

    tag_t found = 0;
    ASSERT_EQ(MAIL_find_alias_list("reviewers", &found), 0);

    const auto& records = control::journal_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].routine, "MAIL_find_alias_list");
    EXPECT_TRUE(records[0].ended);
    // The expected order is the input, the mark of the call itself, the output and then the return
    // value. Tags and integers are recorded as decimal text.
    const std::vector<platform::journal::Item> expected = {
        {Event::kInput, platform::journal::Type::kString, "", "reviewers"},
        {Event::kCall, platform::journal::Type::kNone, "", ""},
        {Event::kOutput, platform::journal::Type::kTag, "alias_list", std::to_string(reviewers)},
        {Event::kReturnValue, platform::journal::Type::kInteger, "", "0"},
    };
    // The sizes must agree before the loop, which indexes both vectors with the same i.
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
    // The members are written straight into the stored attribute, so the exported read is checked
    // without relying on the exported functions that add members.
    ASSERT_TRUE(Tag(team).object(&object).ok());
    ASSERT_TRUE(object->lock(0).ok());
    int listOfMembers = 0;
    ASSERT_EQ(POM_attr_id_of_attr("listOfMembers", "ZelkAliasList", &listOfMembers), 0);
    // holderFor hands back a general holder. The cast gives null if the attribute is not a list of
    // strings, and the next check stops the test before it is used.
    auto* members = dynamic_cast<POMStringList*>(object->holderFor(listOfMembers));
    ASSERT_NE(members, nullptr);
    for (const char* text : {"bob", "reviewers", "ops@example.com"}) ASSERT_TRUE(members->append(text).ok());
    // The qualified name calls the base class's save directly and bypasses any override in the
    // object's own class.
    ASSERT_TRUE(object->POMObject::save().ok());
    ASSERT_TRUE(object->unlock().ok());

    EXPECT_EQ(members_of(team), (std::vector<std::string>{"bob", "reviewers", "ops@example.com"}));
    int n = -1;
    char** texts = nullptr;
    // An empty list is a success with a count of 0 and a null array, so a caller has nothing to
    // free.
    ASSERT_EQ(MAIL_ask_alias_list_members(empty, &n, &texts), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(texts, nullptr);

    // A tag of another object answers the code its load stored; a module that is not
    // initialised answers 26001 and stores nothing.
    control::reset_errors();
    const tag_t other = epm_test::stored_instance("POM_application_object");
    // The exact code is left open: it must be non-zero and equal to the last one stored, which
    // shows that the load's own code is passed on.
    const int code = MAIL_ask_alias_list_members(other, &n, &texts);
    EXPECT_NE(code, 0);
    EXPECT_EQ(code, epm_test::last_code());
    EXPECT_EQ(n, 0);
    control::reset_errors();
    control::set_module_initialized(false);
    EXPECT_EQ(MAIL_ask_alias_list_members(team, &n, &texts), MAIL_module_not_initialized);
    EXPECT_TRUE(control::error_codes().empty());
}

// ---- editing through the exported functions ----

class AliasListEditingTest : public ::testing::Test {
protected:
    // Both list classes are defined because the deletion test needs an object of another class to
    // be refused. As in the other fixture, the errors are cleared last.
    void SetUp() override {
        control::reset_world();
        defineAliasList();
        defineDistributionList();
        control::reset_errors();
    }

    // A new list of the texts, saved and released.
    static tag_t createdList(const char* name, std::vector<const char*> texts) {
        tag_t list = 0;
        // The casts only satisfy the exported signature, which takes plain char pointers. An empty
        // vector passes a count of 0.
        EXPECT_EQ(MAIL_create_alias_list(name, static_cast<int>(texts.size()), const_cast<char**>(texts.data()), &list),
                  0);
        // Saved before it is released. Tests that go on to change the list take the lock again
        // first.
        EXPECT_EQ(AOM_save(list), 0);
        EXPECT_EQ(AOM_unlock(list), 0);
        return list;
    }

    static AliasList* loaded(tag_t list) {
        POMObject* object = nullptr;
        // After a failed load the object stays null and the cast passes the null on, so callers
        // must be ready for a null pointer.
        EXPECT_TRUE(Tag(list).object(AliasList::kClassName, &object).ok());
        return dynamic_cast<AliasList*>(object);
    }

    static std::string printed(tag_t list) {
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        loaded(list)->printSelf(out);
        // The stream must be closed before the text is read: open_memstream only guarantees the
        // buffer and its size after a flush or close. The buffer then belongs to the caller and is
        // released with free, not SM_free.
        std::fclose(out);
        std::string result(text, size);
        std::free(text);
        return result;
    }

    static std::vector<tag_t> allLists() {
        int n = -1;
        tag_t* tags = nullptr;
        EXPECT_EQ(MAIL_aliaslist_extent(&n, &tags), 0);
        // A count left at -1 is treated as 0, so a failed call gives an empty vector instead of a
        // range that ends before it begins.
        std::vector<tag_t> all(tags, tags + (n > 0 ? n : 0));
        SM_free(tags);
        return all;
    }
};

TEST_F(AliasListEditingTest, AListMadeEmptyHoldsNothingAndPrintsEmpty) {
    tag_t list = 0;
    ASSERT_EQ(MAIL_create_alias_list("nobody", 0, nullptr, &list), 0);

    int n = -1;
    // A non-null start value, so the null check below proves that the function cleared the pointer
    // itself.
    char** texts = reinterpret_cast<char**>(1);
    ASSERT_EQ(MAIL_ask_alias_list_members(list, &n, &texts), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(texts, nullptr);
    EXPECT_EQ(printed(list), "AliasList  'nobody': \n This AliasList is EMPTY. \n\n");
}

TEST_F(AliasListEditingTest, ReinitialisingRenamesAndEmpties) {
    const tag_t list = createdList("team", {"bob", "reviewers", "ops@example.com"});
    EXPECT_EQ(members_of(list), (std::vector<std::string>{"bob", "reviewers", "ops@example.com"}));

    ASSERT_EQ(AOM_lock(list), 0);
    // The list keeps its tag while its name and members are replaced: the three texts are gone,
    // "crew" finds the same tag and "team" finds nothing.
    ASSERT_EQ(MAIL_initialize_alias_list(list, "crew"), 0);
    ASSERT_EQ(AOM_save(list), 0);

    EXPECT_TRUE(members_of(list).empty());
    tag_t found = 0;
    ASSERT_EQ(MAIL_find_alias_list("crew", &found), 0);
    EXPECT_EQ(found, list);
    ASSERT_EQ(MAIL_find_alias_list("team", &found), 0);
    EXPECT_EQ(found, tag_t{0});
}

TEST_F(AliasListEditingTest, TheKeptMembersFollowAdditionsAndRemovals) {
    const tag_t list = createdList("team", {"bob", "cat"});
    // Unloading drops the object from memory, so the first print has to fetch the members from the
    // store again.
    ASSERT_EQ(AOM_unload(list), 0);
    EXPECT_EQ(printed(list), "AliasList  'team': \n AliasList size = 2 \n Member 1 = 'bob' \n Member 2 = 'cat' \n\n");

    ASSERT_EQ(AOM_lock(list), 0);
    // From here to the save, the prints show changes that are not stored yet: the size goes from 2
    // to 3 and back to 2.
    ASSERT_EQ(MAIL_add_alias_list_member(list, const_cast<char*>("dan")), 0);
    EXPECT_EQ(printed(list),
              "AliasList  'team': \n AliasList size = 3 \n Member 1 = 'bob' \n Member 2 = 'cat' \n"
              " Member 3 = 'dan' \n\n");
    // Removal closes the gap: "dan" moves up from member 3 to member 2, and the order of the
    // others is kept.
    ASSERT_EQ(MAIL_remove_alias_list_member(list, const_cast<char*>("cat")), 0);
    EXPECT_EQ(printed(list), "AliasList  'team': \n AliasList size = 2 \n Member 1 = 'bob' \n Member 2 = 'dan' \n\n");
    ASSERT_EQ(AOM_save(list), 0);
    EXPECT_EQ(members_of(list), (std::vector<std::string>{"bob", "dan"}));
}

TEST_F(AliasListEditingTest, OverlongNamesAndTextsAreRefusedNotCut) {
    // The longest accepted lengths are 32 for a name and 240 for a member text. One character
    // more, 33 or 241, is refused.
    const std::string name32(32, 'n');
    const std::string text240(240, 't');
    const std::string tooLong(241, 'x');

    // A name over 32 characters leaves no list behind.
    tag_t list = 12345;
    EXPECT_EQ(MAIL_create_alias_list(std::string(33, 'n').c_str(), 0, nullptr, &list), platform::codes::kStringTooLong);
    EXPECT_EQ(list, tag_t{0});
    EXPECT_TRUE(allLists().empty());

    // A refused text refuses the whole list: none is left, not even with the texts before.
    const char* texts[] = {text240.c_str(), tooLong.c_str(), "later"};
    list = 12345;
    // The name and the first text are both at their limits and acceptable, so the refusal comes
    // from the second text, after one good text has gone before it.
    EXPECT_EQ(MAIL_create_alias_list(name32.c_str(), 3, const_cast<char**>(texts), &list),
              platform::codes::kStringTooLong);
    EXPECT_EQ(list, tag_t{0});
    EXPECT_TRUE(allLists().empty());
    list = createdList(name32.c_str(), {text240.c_str()});
    ASSERT_NE(list, tag_t{0});
    EXPECT_STREQ(loaded(list)->name(), name32.c_str());
    EXPECT_EQ(members_of(list), std::vector<std::string>{text240});

    control::reset_errors();
    EXPECT_EQ(MAIL_add_alias_list_member(list, const_cast<char*>(tooLong.c_str())), platform::codes::kStringTooLong);
    // Unlike the 26001 answer, this refusal is stored, and exactly once. The list keeps the one
    // member it had.
    EXPECT_EQ(control::error_codes(), std::vector<int>{platform::codes::kStringTooLong});
    EXPECT_EQ(members_of(list), std::vector<std::string>{text240});
}

TEST_F(AliasListEditingTest, DeletesAliasListsOnly) {
    const tag_t list = createdList("team", {"bob"});
    tag_t other = 0;
    // It bears the same name as the alias list, so only its class can be the reason for the
    // refusal.
    ASSERT_EQ(MAIL_create_distribution_list("team", "", &other), 0);

    // Another class fails the class check, whose code is answered; nothing goes.
    const int wrongClass = MAIL_delete_alias_list(other);
    EXPECT_NE(wrongClass, 0);
    EXPECT_EQ(epm_test::last_code(), wrongClass);
    POMObject* stillThere = nullptr;
    EXPECT_TRUE(Tag(other).object(&stillThere).ok());

    // The list was released when it was made, so it is locked again before it is deleted.
    ASSERT_EQ(AOM_lock(list), 0);
    ASSERT_EQ(MAIL_delete_alias_list(list), 0);
    EXPECT_TRUE(allLists().empty());
    tag_t found = 12345;
    ASSERT_EQ(MAIL_find_alias_list("team", &found), 0);
    EXPECT_EQ(found, tag_t{0});
}

TEST_F(AliasListEditingTest, EveryFunctionAnswers26001WhileTheModuleIsNotInitialised) {
    const tag_t list = createdList("team", {"bob"});
    control::set_module_initialized(false);

    int n = 0;
    tag_t* tags = nullptr;
    char** texts = nullptr;
    tag_t out = 0;
    char* text = const_cast<char*>("cat");
    // The calls are only wrapped here and run in the loop below, once the module is off. They
    // share their output variables, which are not examined.
    const std::function<int()> calls[] = {
        [&] { return MAIL_aliaslist_extent(&n, &tags); },
        [&] { return MAIL_create_alias_list("crew", 1, &text, &out); },
        [&] { return MAIL_find_alias_list("team", &out); },
        [&] { return MAIL_initialize_alias_list(list, "crew"); },
        [&] { return MAIL_add_alias_list_member(list, text); },
        [&] { return MAIL_remove_alias_list_member(list, text); },
        [&] { return MAIL_ask_alias_list_members(list, &n, &texts); },
        [&] { return MAIL_delete_alias_list(list); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i](), MAIL_module_not_initialized) << i;
    EXPECT_TRUE(control::error_codes().empty());
    // Switched on again because the checks that follow read through the same exported functions.
    // They show that the refused calls changed nothing: no "crew" was made, "cat" was not added
    // and "team" still exists.
    control::set_module_initialized(true);
    EXPECT_EQ(allLists(), std::vector<tag_t>{list});
    EXPECT_EQ(members_of(list), std::vector<std::string>{"bob"});
}

TEST_F(AliasListEditingTest, TheExtentGivesTheListsInMemoryFirst) {
    // With no lists at all the extent is a null pointer, not an empty collection, so callers must
    // check it before use.
    EXPECT_EQ(AliasList::extent(), nullptr);

    const tag_t a = createdList("a", {});
    const tag_t b = createdList("b", {});
    const tag_t c = createdList("c", {});
    // All three leave memory and then only c is loaded again, which makes c the one list in memory
    // when the extent is taken.
    for (const tag_t list : {a, b, c}) ASSERT_EQ(AOM_unload(list), 0);
    ASSERT_NE(loaded(c), nullptr);

    // The caller owns the collection that extent returns, hence the unique_ptr.
    const std::unique_ptr<Collection> all(AliasList::extent());
    ASSERT_NE(all, nullptr);
    std::vector<tag_t> order;
    for (int i = 0; i < all->size(); ++i) order.push_back(dynamic_cast<AliasList*>(all->at(i))->tag());
    // c comes first although it was made last, because it was already in memory. The lists a and b
    // follow in the order they were made.
    EXPECT_EQ(order, (std::vector<tag_t>{c, a, b}));
}

}  // namespace
