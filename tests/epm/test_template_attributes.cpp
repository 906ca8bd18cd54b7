// The plain attributes of a task template and its business type: what is stored, what
// reads back, and how a setter treats the template's lock.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libsysbase/sm.h"
#include "template_fixture.h"
#include "reader_session.h"

namespace {

namespace control = platform::control;
namespace codes = platform::codes;
using epm_test::template_attr;
using epm_test::type_named;

// What another login reads from the store.
struct StoredView {
    // The defaults mean "not read": found stays false and the numbers stay -1, which keeps a
    // missing record apart from a stored 0.
    bool found = false;
    int quorum = -1;
    std::string location;
    int descriptionPieces = -1;
};

// Reads under another login, so it sees what was saved and not what this session merely holds in
// memory. Comparing it with the template's own getters tells the two apart.
StoredView read_stored(tag_t tag) {
    StoredView view = epm_test::as_reader([&] {
        StoredView read;
        char* location = nullptr;
        // The quorum read doubles as the test for a stored record; the other attributes are asked
        // for only when it succeeds.
        read.found = POM_ask_attr_int(tag, template_attr("signoff_quorum"), &read.quorum) == 0;
        if (read.found && POM_ask_attr_string(tag, template_attr("location"), &location) == 0) {
            read.location = location;
            // The text belongs to the caller of the query, so it is copied into the view and then
            // freed.
            SM_free(location);
        }
        // The result is dropped on purpose: a failed query leaves the piece count at -1, which
        // matches no expected value.
        if (read.found) (void)POM_length_of_attr(tag, template_attr("description"), &read.descriptionPieces);
        return read;
    });
    // A template that was never saved makes the read fail by design, and its errors must not show
    // up in a later check of the stack.
    control::reset_errors();
    return view;
}

// getLocation allocates a block of six integers that the caller owns; they are copied out before
// the block is freed.
std::vector<int> location_of(const EPMTaskTemplate& t) {
    int* six = nullptr;
    const status_t result = t.getLocation(&six);
    EXPECT_NE(six, nullptr);
    std::vector<int> values(six, six + 6);
    SM_free(six);
    EXPECT_TRUE(result.ok());
    return values;
}

class TemplateAttributesTest : public epm_test::TemplateTest {};

TEST_F(TemplateAttributesTest, DescriptionIsStoredIn240CharacterPieces) {
    struct Case {
        int length;
        int pieces;
    };
    // The count is the length divided by 240, rounded up: 240 fits one piece, 241 needs a second
    // for one character, and an empty text stores none.
    const Case cases[] = {{0, 0}, {1, 1}, {240, 1}, {241, 2}, {480, 2}, {481, 3}};
    EPMTaskTemplate* t = writeTemplate("described");
    ASSERT_NE(t, nullptr);
    // The rows share one template, so each longer text also has to replace the one before it
    // completely.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text;
        // The letters repeat every 26, which does not divide 240. The second piece therefore
        // begins with "g" and not "a", and a lost or swapped piece changes the text.
        for (int i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
        ASSERT_TRUE(t->setDescription(text.c_str()).ok());
        // Starts with a text of its own so that the row of length 0 proves the getter writes an
        // empty result.
        String back = "unread";
        ASSERT_TRUE(t->getDescription(back).ok());
        EXPECT_EQ(std::string(back.c_str()), text);
        EXPECT_EQ(read_stored(t->tag()).descriptionPieces, c.pieces);
    }
}

TEST_F(TemplateAttributesTest, LocationNumbersAreStoredAsHexadecimalText) {
    struct Case {
        std::vector<int> numbers;
        const char* text;
    };
    // Lower-case digits without padding: 100 is 6*16+4, hence "64", and 200 is 12*16+8, hence
    // "c8". Negative numbers appear as their 32-bit pattern, so -1 takes eight digits.
    const Case cases[] = {
        {{100, 200, 0, 0, 0, 0}, "64,c8,0,0,0,0"},
        {{0, 0, 0, 0, 0, 0}, "0,0,0,0,0,0"},
        {{-1, 0, 0, 0, 0, 0}, "ffffffff,0,0,0,0,0"},
        {{-2, 255, 16, 1, 0, 4096}, "fffffffe,ff,10,1,0,1000"},
    };
    EPMTaskTemplate* t = writeTemplate("laid out");
    ASSERT_NE(t, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(t->setLocation(c.numbers.data()).ok());
        EXPECT_EQ(read_stored(t->tag()).location, c.text);
        EXPECT_EQ(location_of(*t), c.numbers);
    }
}

TEST_F(TemplateAttributesTest, LocationTextsReadWithinTheirBounds) {
    struct Case {
        const char* text;
        std::vector<int> numbers;
    };
    // Reading is lenient. Missing fields give 0, and fields after the sixth are ignored. A field
    // counts up to its first character that is no hexadecimal digit: "12x" gives 0x12, while "zz"
    // and "x1" give 0. In "zz,10,,x1,A" that leaves 16 in the second place and 10 in the fifth.
    const Case cases[] = {
        {"64,c8,0,0,0,0", {100, 200, 0, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0, 0}},
        {"1,2", {1, 2, 0, 0, 0, 0}},
        {"1,2,", {1, 2, 0, 0, 0, 0}},
        {"ffffffff", {-1, 0, 0, 0, 0, 0}},
        {"zz,10,,x1,A", {0, 16, 0, 0, 10, 0}},
        {"1,2,3,4,5,6,7,8", {1, 2, 3, 4, 5, 6}},
        {"12x,7fffffff", {0x12, 0x7fffffff, 0, 0, 0, 0}},
    };
    EPMTaskTemplate* t = writeTemplate("loose layout");
    ASSERT_NE(t, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The overload that takes a text stores it unchanged, even when malformed; it is
        // interpreted only when the numbers are asked for.
        ASSERT_TRUE(t->setLocation(String(c.text)).ok());
        EXPECT_EQ(read_stored(t->tag()).location, c.text);
        EXPECT_EQ(location_of(*t), c.numbers);
    }
}

// A location that cannot be read hands out no block: the caller, told of the failure,
// would neither free it nor trust it.
TEST_F(TemplateAttributesTest, UnreadableLocationHandsOutNothing) {
    constexpr int kInjected = 915001;
    EPMTaskTemplate* t = writeTemplate("unreadable layout");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->setLocation(String("64,c8,0,0,0,0")).ok());
    control::reset_errors();
    // Counted after the setup, so a block allocated by the failing call and not released would
    // show as a difference.
    const long liveBefore = control::live_blocks();
    control::fail_next_calls("read", 1, kInjected);

    // The out pointer starts at a local variable, so the null below must come from the call and
    // not from the initial value.
    int stale = 0;
    int* six = &stale;
    EXPECT_FALSE(t->getLocation(&six).ok());
    EXPECT_EQ(six, nullptr);
    // Compares the whole stack: the injected code must be the only one reported.
    EXPECT_EQ(control::error_codes(), std::vector<int>{kInjected});
    EXPECT_EQ(control::live_blocks(), liveBefore);
    control::clear_faults();
}

TEST_F(TemplateAttributesTest, LocationTooLongForTheAttributeChangesNothing) {
    EPMTaskTemplate* t = writeTemplate("crowded");
    ASSERT_NE(t, nullptr);
    const int start[6] = {100, 200, 0, 0, 0, 0};
    ASSERT_TRUE(t->setLocation(start).ok());
    // Six times eight digits and five commas; the failure below shows that this is more than the
    // attribute holds.
    const int negatives[6] = {-1, -1, -1, -1, -1, -1};  // 53 characters

    EXPECT_EQ(t->setLocation(negatives), status_t::NOT_OK);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kStringTooLong);
    // The setter fails while changing the attribute, and the lock it needs must not outlive the
    // failure.
    EXPECT_FALSE(t->isLocked());
    // Memory and store are checked separately, since a refused text could have been left in the
    // loaded object alone.
    EXPECT_EQ(location_of(*t), std::vector<int>(start, start + 6));
    EXPECT_EQ(read_stored(t->tag()).location, "64,c8,0,0,0,0");
}

TEST_F(TemplateAttributesTest, IconKeyReadsTaskWhenEmpty) {
    EPMTaskTemplate* t = writeTemplate("iconic");
    ASSERT_NE(t, nullptr);
    // No key has been set yet; the getter supplies "task" itself.
    String key;
    ASSERT_TRUE(t->getIconKey(key).ok());
    EXPECT_EQ(key, "task");
    ASSERT_TRUE(t->setIconKey("gear").ok());
    ASSERT_TRUE(t->getIconKey(key).ok());
    EXPECT_EQ(key, "gear");
    ASSERT_TRUE(t->setIconKey("").ok());
    ASSERT_TRUE(t->getIconKey(key).ok());
    EXPECT_EQ(key, "task");
}

TEST_F(TemplateAttributesTest, ClassificationByReferenceIsZeroOrOne) {
    struct Case {
        int stored;
        EPM_template_classification_e byReference;
    };
    // The pointer overload returns the stored number as it is. The reference overload folds it to
    // two values: 0 is PROCESS_TEMPLATES and anything else, 5 and -3 included, is OTHER_TEMPLATES.
    const Case cases[] = {{0, PROCESS_TEMPLATES}, {1, OTHER_TEMPLATES}, {5, OTHER_TEMPLATES}, {-3, OTHER_TEMPLATES}};
    EPMTaskTemplate* t = writeTemplate("classified");
    ASSERT_NE(t, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The setter does not check the range, so numbers outside the enumeration are stored too.
        ASSERT_TRUE(t->setTemplateClassification(static_cast<EPM_template_classification_e>(c.stored)).ok());
        EPM_template_classification_e asStored = PROCESS_TEMPLATES;
        ASSERT_TRUE(t->getTemplateClassification(&asStored).ok());
        EXPECT_EQ(static_cast<int>(asStored), c.stored);
        // Starts at a value that is neither expected result, so a getter that wrote nothing would
        // fail the row.
        EPM_template_classification_e normalised = static_cast<EPM_template_classification_e>(-9);
        ASSERT_TRUE(t->getTemplateClassification(normalised).ok());
        EXPECT_EQ(normalised, c.byReference);
    }
}

TEST_F(TemplateAttributesTest, ShowInProcessStageAndQuorumReadBack) {
    EPMTaskTemplate* t = writeTemplate("shown");
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->isShowInProcessStage());
    ASSERT_TRUE(t->setShowInProcessStage(true).ok());
    EPM_logical_t show = false;
    ASSERT_TRUE(t->getShowInProcessStage(&show).ok());
    EXPECT_TRUE(show);
    EXPECT_TRUE(t->isShowInProcessStage());
#if WF_RELEASE9
    static_assert(sizeof(show) == 1, "the earlier release passes the flag as one byte");
#endif

    // A negative quorum is accepted and reads back unchanged.
    ASSERT_TRUE(t->setSignoffQuorum(-1).ok());
    int quorum = 0;
    ASSERT_TRUE(t->getSignoffQuorum(&quorum).ok());
    EXPECT_EQ(quorum, -1);
}

TEST_F(TemplateAttributesTest, SetterFollowsTheTemplatesLock) {
    enum State { kCallerLocked, kUnlocked, kNew };
    struct Case {
        const char* name;
        State state;
        bool lockedAfter;
        bool newAfter;
        int storedQuorum;  // -1: no stored record
    };
    const Case cases[] = {
        {"caller-locked: saved at once, still locked", kCallerLocked, true, false, 7},
        {"unlocked: locked, saved and unlocked", kUnlocked, false, false, 7},
        {"new: changed in memory only", kNew, true, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control::reset_types();
        // The last argument leaves the template new, so in that row there is no stored record for
        // the other login to find.
        EPMTaskTemplate* t = writeTemplate("quorate", 0, nullptr, c.state == kNew);
        ASSERT_NE(t, nullptr);
        if (c.state == kCallerLocked) {
            ASSERT_TRUE(t->lock(0).ok());
        }

        // The same call behaves in three ways: it keeps a lock the caller already had, takes and
        // releases one of its own otherwise, and leaves a new template unsaved.
        ASSERT_TRUE(t->setSignoffQuorum(7).ok());

        EXPECT_EQ(t->isLocked(), c.lockedAfter);
        EXPECT_EQ(t->isNew(), c.newAfter);
        const StoredView stored = read_stored(t->tag());
        EXPECT_EQ(stored.found, c.storedQuorum >= 0);
        if (stored.found) {
            EXPECT_EQ(stored.quorum, c.storedQuorum);
        }
        // The change is announced in all three states, even for the template that exists only in
        // memory.
        const std::vector<tag_t> changed = control::client_changed_tags();
        EXPECT_NE(std::find(changed.begin(), changed.end(), t->tag()), changed.end());
    }
}

TEST_F(TemplateAttributesTest, LockHeldElsewhereChangesNothing) {
    EPMTaskTemplate* t = writeTemplate("contended");
    ASSERT_NE(t, nullptr);
    // Makes the next lock answer as if another user held the template, without opening a second
    // session.
    control::fail_next_calls("lock", 1, codes::kLockedByOther);
    EXPECT_EQ(t->setSignoffQuorum(3), status_t::NOT_OK);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), codes::kLockedByOther);
    EXPECT_FALSE(t->isLocked());
    int quorum = -1;
    ASSERT_TRUE(t->getSignoffQuorum(&quorum).ok());
    // The quorum is still the 0 it had at the start, so the new value was not put in memory ahead
    // of the lock.
    EXPECT_EQ(quorum, 0);
}

// ---- business type ----

TEST_F(TemplateAttributesTest, TypeIsSetByTagOrByName) {
    EPMTaskTemplate* t = writeTemplate("typed");
    ASSERT_NE(t, nullptr);
    // Starts at a non-zero value so that the null tag of an untyped template is seen to be
    // written.
    tag_t type = 99;
    ASSERT_TRUE(t->askType(&type).ok());
    EXPECT_EQ(type, tag_t{0});
    // The qualified call reaches the base class version directly; both ways of asking must agree,
    // here and after each change below.
    EXPECT_EQ(t->EIMObject::askType(), tag_t{0});

    struct Case {
        const char* name;
        bool byName;
        const char* given;  // null: the null tag
        const char* expected;
    };
    // The null tag does not clear the type: it is replaced by the tag of EPMTaskTemplate, which is
    // what then reads back.
    const Case cases[] = {
        {"null tag gives the default type", false, nullptr, "EPMTaskTemplate"},
        {"by tag", false, "EPMReviewTaskTemplate", "EPMReviewTaskTemplate"},
        {"by name", true, "EPMOrTaskTemplate", "EPMOrTaskTemplate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const status_t result = c.byName ? t->setType(c.given) : t->setType(c.given ? type_named(c.given) : tag_t{0});
        ASSERT_TRUE(result.ok());
        ASSERT_TRUE(t->askType(&type).ok());
        EXPECT_EQ(type, type_named(c.expected));
        EXPECT_EQ(t->EIMObject::askType(), type);
        EXPECT_FALSE(t->isLocked());
    }
}

TEST_F(TemplateAttributesTest, UnknownTypeNameChangesNothing) {
    // Starts with a type other than the default, so a fallback to the default on an unknown name
    // would not go unnoticed.
    EPMTaskTemplate* t = writeTemplate("typed", 0, "EPMReviewTaskTemplate");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->setType("NoSuchTemplateType"), status_t::NOT_OK);
    EXPECT_NE(ERROR_store_ask_last_ifail(), 0);
    tag_t type = 0;
    ASSERT_TRUE(t->askType(&type).ok());
    EXPECT_EQ(type, type_named("EPMReviewTaskTemplate"));
    EXPECT_FALSE(t->isLocked());
}

}  // namespace
