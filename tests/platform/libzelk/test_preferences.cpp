/*
 * Tests reading preferences through the PREF_ functions, which return codes, and through the
 * Preferences class, which gives values, defaults or a status. A preference is a list of texts
 * that can be defined in the site, group, role and user layers, and a search scope shared by the
 * whole process decides which layers a read looks at. The tests define values through the control
 * functions, read them in both forms and compare result, stored code and memory left over. Because
 * scope, definitions and faults outlive a test, the fixture resets them around each one.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/memory.h"
#include "platform/control/preferences.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/preferences.h"

namespace {

namespace control = platform::control;
using platform::codes::kNoMemory;
using platform::codes::kPrefNoValueAtIndex;
using platform::codes::kPrefNotConvertible;
using platform::codes::kPrefNotDefined;

// Holds the number of live blocks at the start of a test, against which leaked() measures what the
// test still has allocated.
class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        control::clear_faults();
        control::reset_errors();
        control::reset_preferences();
        // Counted last, so that whatever the resets above release or allocate is not charged to
        // the test.
        baseline_ = control::live_blocks();
    }
    void TearDown() override {
        // Cleared here as well, so that a fault armed by a test that ended early cannot strike in
        // the next one.
        control::clear_faults();
        control::reset_preferences();
    }

    // A difference and not a total: blocks that were alive before the test do not count.
    long leaked() const { return control::live_blocks() - baseline_; }

    // The first value as the C form reads it, or "<code>" when the read fails.
    static std::string firstValue(const char* name) {
        // Three outcomes have to stay apart: a text, a failure shown as its code in brackets, and
        // a successful read without a value shown as "<null>".
        char* value = nullptr;
        int code = PREF_ask_char_value(name, 0, &value);
        std::string seen = code ? "<" + std::to_string(code) + ">" : (value ? value : "<null>");
        SM_free(value);
        return seen;
    }

    long baseline_ = 0;
};

TEST_F(PreferencesTest, ScopeSelectsOneLayerAndZeroSearchesUserRoleGroupSite) {
    control::define_preference(control::kSiteLayer, "EVERYWHERE", {"site"});
    control::define_preference(control::kGroupLayer, "EVERYWHERE", {"group"});
    control::define_preference(control::kRoleLayer, "EVERYWHERE", {"role"});
    control::define_preference(control::kUserLayer, "EVERYWHERE", {"user"});
    control::define_preference(control::kSiteLayer, "SITE_AND_GROUP", {"site"});
    control::define_preference(control::kGroupLayer, "SITE_AND_GROUP", {"group"});
    control::define_preference(control::kSiteLayer, "SITE_ONLY", {"site"});
    // Defined without values at the user layer: still the first hit, so it hides the site's.
    control::define_preference(control::kSiteLayer, "EMPTIED_BY_USER", {"site"});
    // Defining with no values is not the same as not defining: the search stops at this layer and
    // finds nothing to give.
    control::define_preference(control::kUserLayer, "EMPTIED_BY_USER", {});

    struct Row {
        int scope;
        const char* name;
        const char* expected;
    };
    // Scopes 1 to 4 look at user, role, group and site alone, without falling back: SITE_AND_GROUP
    // is missing at scope 1 although two other layers have it. Scope 0 takes the first layer that
    // defines the name, in that order. "<1700>" is the code for a name that is not defined there.
    const Row rows[] = {
        {0, "EVERYWHERE", "user"},       {1, "EVERYWHERE", "user"},
        {2, "EVERYWHERE", "role"},       {3, "EVERYWHERE", "group"},
        {4, "EVERYWHERE", "site"},       {0, "SITE_AND_GROUP", "group"},
        {1, "SITE_AND_GROUP", "<1700>"}, {4, "SITE_AND_GROUP", "site"},
        {0, "SITE_ONLY", "site"},        {3, "SITE_ONLY", "<1700>"},
        {0, "EMPTIED_BY_USER", "<null>"}, {4, "EMPTIED_BY_USER", "site"},
        {0, "NOWHERE", "<1700>"},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(PREF_set_search_scope(row.scope), 0);
        EXPECT_EQ(firstValue(row.name), row.expected) << row.name << " at scope " << row.scope;
        // exists() obeys the scope too, and answers 1 for a preference that is defined without
        // values.
        EXPECT_EQ(Preferences::exists(row.name), std::string(row.expected) == "<1700>" ? 0 : 1)
            << row.name << " at scope " << row.scope;
    }
}

TEST_F(PreferencesTest, SavedScopeIsRestoredAndABadScopeChangesNothing) {
    control::define_preference(control::kSiteLayer, "SWITCH", {"site"});
    control::define_preference(control::kUserLayer, "SWITCH", {"user"});

    // The way callers read a site switch: save, set 4, read, put back.
    int saved = -1;
    ASSERT_EQ(PREF_ask_search_scope(&saved), 0);
    // After a reset the scope is 0, the search through the layers.
    EXPECT_EQ(saved, 0);
    ASSERT_EQ(PREF_set_search_scope(4), 0);
    EXPECT_EQ(firstValue("SWITCH"), "site");
    // The scope is shared by the process, so a caller that did not put it back would change what
    // every later read sees; the user's value would stay hidden here.
    ASSERT_EQ(PREF_set_search_scope(saved), 0);
    EXPECT_EQ(Preferences::searchScope(), 0);
    EXPECT_EQ(firstValue("SWITCH"), "user");

    // The class form drives the same process-wide scope.
    EXPECT_EQ(Preferences::searchScope(3), status_t::OK);
    int now = -1;
    ASSERT_EQ(PREF_ask_search_scope(&now), 0);
    EXPECT_EQ(now, 3);

    // The valid range is 0 to 4, so -1 and 5 lie just outside its two ends.
    for (int bad : {-1, 5, 100}) {
        int code = PREF_set_search_scope(bad);
        EXPECT_NE(code, 0) << bad;
        EXPECT_EQ(ERROR_store_ask_last_ifail(), code) << bad;
        EXPECT_EQ(Preferences::searchScope(bad), status_t::NOT_OK) << bad;
        // The scope is still 3 from the good call above, so neither form may store the value
        // before checking it.
        EXPECT_EQ(Preferences::searchScope(), 3) << bad;
    }
}

TEST_F(PreferencesTest, MissesGiveTheirCodesAndZeroedOutputs) {
    // Chosen to fail in different ways: "x" is neither a number nor a truth value, while "7" is a
    // number but no truth value. Index 2 is the first past the end.
    control::define_preference(control::kSiteLayer, "TWO", {"x", "7"});
    control::define_preference(control::kSiteLayer, "EMPTY", {});

    struct Row {
        const char* what;
        // Calls of the class form return no code, so their rows hand back the one on top of the
        // stack instead.
        std::function<int()> call;  // the code the call returned, 0 for success
        int stored;                 // the code on top of the stack afterwards, 0 for none
    };
    // Outputs start with values no miss should produce. Counts and pointers must come back as 0
    // and null, but a failed int or logical read leaves the caller's variable as it was.
    const Row rows[] = {
        {"count of undefined",
         [] {
             int n = 5;
             int code = PREF_ask_value_count("UNDEFINED", &n);
             EXPECT_EQ(n, 0);
             return code;
         },
         kPrefNotDefined},
        {"count of a preference without values",
         [] {
             int n = 5;
             int code = PREF_ask_value_count("EMPTY", &n);
             EXPECT_EQ(n, 0);
             return code;
         },
         0},
        {"char value of undefined",
         [] {
             char* v = reinterpret_cast<char*>(1);
             int code = PREF_ask_char_value("UNDEFINED", 0, &v);
             EXPECT_EQ(v, nullptr);
             return code;
         },
         kPrefNotDefined},
        {"char value past the end",
         [] {
             char* v = reinterpret_cast<char*>(1);
             // Past the end of a defined preference the char form succeeds with a null value, so a
             // caller has to test the pointer as well as the code. The int form and valueOf()
             // report a code for the same index.
             int code = PREF_ask_char_value("TWO", 2, &v);
             EXPECT_EQ(v, nullptr);
             return code;
         },
         0},
        {"char values of undefined",
         [] {
             int n = 5;
             char** v = reinterpret_cast<char**>(1);
             int code = PREF_ask_char_values("UNDEFINED", &n, &v);
             EXPECT_EQ(n, 0);
             EXPECT_EQ(v, nullptr);
             return code;
         },
         kPrefNotDefined},
        {"int value that is not a number",
         [] {
             int v = 5;
             // The number keeps its 5, so a caller may set a default beforehand and ignore the
             // failure.
             int code = PREF_ask_int_value("TWO", 0, &v);
             EXPECT_EQ(v, 5);
             return code;
         },
         kPrefNotConvertible},
        {"int value past the end",
         [] {
             int v = 5;
             return PREF_ask_int_value("TWO", 2, &v);
         },
         kPrefNoValueAtIndex},
        {"int value of undefined",
         [] {
             int v = 5;
             return PREF_ask_int_value("UNDEFINED", 0, &v);
         },
         kPrefNotDefined},
        {"logical value that is not a truth value",
         [] {
             bool v = true;
             int code = PREF_ask_logical_value("TWO", 1, &v);
             EXPECT_TRUE(v);
             return code;
         },
         kPrefNotConvertible},
        {"valueOf undefined",
         [] {
             EXPECT_EQ(Preferences::valueOf("UNDEFINED", 0), nullptr);
             return ERROR_store_ask_last_ifail();
         },
         kPrefNotDefined},
        {"valueOf past the end",
         [] {
             // Null alone does not say why: an undefined name and an index past the end differ
             // only in the stored code.
             EXPECT_EQ(Preferences::valueOf("TWO", 2), nullptr);
             return ERROR_store_ask_last_ifail();
         },
         kPrefNoValueAtIndex},
        {"valuesOf undefined",
         [] {
             int n = 5;
             char** v = reinterpret_cast<char**>(1);
             EXPECT_EQ(Preferences::valuesOf("UNDEFINED", &n, &v), status_t::NOT_OK);
             EXPECT_EQ(n, 0);
             EXPECT_EQ(v, nullptr);
             return ERROR_store_ask_last_ifail();
         },
         kPrefNotDefined},
        {"intValueOf and logicalValueOf fall back silently",
         [] {
             EXPECT_EQ(Preferences::intValueOf("UNDEFINED", 11), 11);
             // The default covers each kind of miss alike: an undefined name, a first value "x"
             // that is no number, and a preference without values. Since nothing is stored, a
             // caller cannot tell a default from a real value.
             EXPECT_EQ(Preferences::intValueOf("TWO", 12), 12);
             EXPECT_EQ(Preferences::intValueOf("EMPTY", 13), 13);
             EXPECT_TRUE(Preferences::logicalValueOf("UNDEFINED", true));
             EXPECT_FALSE(Preferences::logicalValueOf("TWO", false));
             return ERROR_store_ask_last_ifail();
         },
         0},
        {"exists stores nothing",
         [] {
             EXPECT_EQ(Preferences::exists("UNDEFINED"), 0);
             return ERROR_store_ask_last_ifail();
         },
         0},
    };
    for (const Row& row : rows) {
        // Needed for the rows that expect no code, which would otherwise see the one stored by the
        // row before.
        control::reset_errors();
        EXPECT_EQ(row.call(), row.stored) << row.what;
        EXPECT_EQ(ERROR_store_ask_last_ifail(), row.stored) << row.what;
    }
    // No miss may leave a block behind, since the callers got null pointers and have nothing to
    // free.
    EXPECT_EQ(leaked(), 0);
}

TEST_F(PreferencesTest, ValuesConvertToIntegersAndTruthValues) {
    struct Row {
        const char* text;
        int int_code;
        int int_value;
        int logical_code;
        bool logical_value;
    };
    // Integers may have blanks around them, but nothing else may follow the digits, and
    // 99999999999 fails because it does not fit an int. Truth values are 1 and 0 or a word all in
    // capitals or all in small letters: "YES" and "yes" convert, "Yes" does not. "1" and "0" are
    // the texts here that convert both ways.
    const Row rows[] = {
        {"42", 0, 42, kPrefNotConvertible, false},
        {" -7 ", 0, -7, kPrefNotConvertible, false},
        {"1", 0, 1, 0, true},
        {"0", 0, 0, 0, false},
        {"TRUE", kPrefNotConvertible, 0, 0, true},
        {"true", kPrefNotConvertible, 0, 0, true},
        {"YES", kPrefNotConvertible, 0, 0, true},
        {"yes", kPrefNotConvertible, 0, 0, true},
        {"FALSE", kPrefNotConvertible, 0, 0, false},
        {"no", kPrefNotConvertible, 0, 0, false},
        {"Yes", kPrefNotConvertible, 0, kPrefNotConvertible, false},
        {"12abc", kPrefNotConvertible, 0, kPrefNotConvertible, false},
        {"", kPrefNotConvertible, 0, kPrefNotConvertible, false},
        {"99999999999", kPrefNotConvertible, 0, kPrefNotConvertible, false},
    };
    for (const Row& row : rows) {
        // Defining the same name again replaces its value, so each row reads its own text at index
        // 0.
        control::define_preference(control::kSiteLayer, "VALUE", {row.text});
        int number = 0;
        EXPECT_EQ(PREF_ask_int_value("VALUE", 0, &number), row.int_code) << '"' << row.text << '"';
        // The value is compared only after a successful conversion; for a failed one the row's
        // number has no meaning.
        if (row.int_code == 0) {
            EXPECT_EQ(number, row.int_value) << row.text;
        }
        bool flag = false;
        EXPECT_EQ(PREF_ask_logical_value("VALUE", 0, &flag), row.logical_code) << '"' << row.text << '"';
        if (row.logical_code == 0) {
            EXPECT_EQ(flag, row.logical_value) << row.text;
        }
        // The class form gives the default exactly where the C form fails.
        EXPECT_EQ(Preferences::intValueOf("VALUE", -99), row.int_code ? -99 : row.int_value) << row.text;
        // With true as the default, a false can only come from the stored text: "no" gives false,
        // while "42" does not convert and gives true.
        EXPECT_EQ(Preferences::logicalValueOf("VALUE", true), row.logical_code ? true : row.logical_value)
            << row.text;
    }
}

TEST_F(PreferencesTest, AllValuesComeInOnePackedBlock) {
    control::define_preference(control::kGroupLayer, "LIST", {"alpha", "", "gamma"});

    // Both forms have to give the same packed layout, so both go through the same checks.
    for (bool class_form : {false, true}) {
        int n = 0;
        char** values = nullptr;
        if (class_form) {
            ASSERT_EQ(Preferences::valuesOf("LIST", &n, &values), status_t::OK);
        } else {
            ASSERT_EQ(PREF_ask_char_values("LIST", &n, &values), 0);
        }
        ASSERT_EQ(n, 3);
        EXPECT_STREQ(values[0], "alpha");
        // An empty text is a value like the others and keeps its place, so the count stays 3.
        EXPECT_STREQ(values[1], "");
        EXPECT_STREQ(values[2], "gamma");
        EXPECT_EQ(leaked(), 1) << "one block for the array and the texts";
        // One call releases the array and the texts together; the entries point into the same
        // block and must not be freed one by one.
        SM_free(values);
        EXPECT_EQ(leaked(), 0);
    }

    control::define_preference(control::kGroupLayer, "NONE", {});
    int n = 5;
    // A pointer that is not null beforehand shows that the call itself sets null when there are no
    // values, although it succeeds.
    char** values = reinterpret_cast<char**>(1);
    EXPECT_EQ(PREF_ask_char_values("NONE", &n, &values), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(values, nullptr);
}

TEST_F(PreferencesTest, CharValueIsTheCallersOwnCopy) {
    control::define_preference(control::kSiteLayer, "NAME", {"server"});
    char* value = nullptr;
    ASSERT_EQ(PREF_ask_char_value("NAME", 0, &value), 0);
    value[0] = 'X';
    // valueOf() still gives "server" after the copy became "Xerver". Its result is not freed, and
    // the check below finds no block left, so only the C form hands over memory.
    EXPECT_STREQ(Preferences::valueOf("NAME", 0), "server");
    SM_free(value);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(PreferencesTest, FailedAllocationGivesNoMemoryAndLeavesNothing) {
    control::define_preference(control::kSiteLayer, "LIST", {"a", "b"});

    // The first allocation from here on fails, which is the one for the copy of the text.
    control::fail_nth_allocation(1);
    char* value = reinterpret_cast<char*>(1);
    EXPECT_EQ(PREF_ask_char_value("LIST", 0, &value), kNoMemory);
    EXPECT_EQ(value, nullptr);

    // Set anew, because the fault above was used up by the call before.
    control::fail_nth_allocation(1);
    int n = 5;
    char** values = reinterpret_cast<char**>(1);
    EXPECT_EQ(PREF_ask_char_values("LIST", &n, &values), kNoMemory);
    // The preference has two values, yet a failed call must report none, so that a caller looping
    // up to n does not touch the null array.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), kNoMemory);
    EXPECT_EQ(leaked(), 0);
}

// Each switched call stores and returns the injected code, and the scope stays.
TEST_F(PreferencesTest, FaultSwitchesFailTheCallAndKeepTheScope) {
    constexpr int kInjected = 990136;
    control::define_preference(control::kRoleLayer, "LIST", {"a"});
    // A scope other than 0 and other than the 4 set below, so that a failing call which still
    // changed or reset it would be seen.
    ASSERT_EQ(PREF_set_search_scope(control::kRoleLayer), 0);
    const std::pair<const char*, std::function<int()>> cases[] = {
        {"PREF_ask_search_scope", [] { int scope = 0; return PREF_ask_search_scope(&scope); }},
        {"PREF_set_search_scope", [] { return PREF_set_search_scope(4); }},
        {"PREF_ask_char_value", [] {
             char* value = reinterpret_cast<char*>(1);
             const int code = PREF_ask_char_value("LIST", 0, &value);
             if (code == 0) {
                 // Each case is called twice, first with the fault and then without it; the second
                 // call gives a real copy that has to be released.
                 SM_free(value);
             } else {
                 EXPECT_EQ(value, nullptr);
             }
             return code;
         }},
    };
    for (const auto& [operation, call] : cases) {
        SCOPED_TRACE(operation);
        control::reset_errors();
        control::fail_next_calls(operation, 1, kInjected);
        EXPECT_EQ(call(), kInjected);
        EXPECT_EQ(ERROR_store_ask_last_ifail(), kInjected);
        // Read through the class form, which the faults set on the PREF_ names leave alone in this
        // loop.
        EXPECT_EQ(Preferences::searchScope(), control::kRoleLayer);
        EXPECT_EQ(call(), 0) << "one call only";
        // The second call of the PREF_set_search_scope case succeeds and leaves the scope at 4, so
        // it is put back for the next case, whose preference exists in the role layer alone.
        ASSERT_EQ(PREF_set_search_scope(control::kRoleLayer), 0);
    }
}

TEST_F(PreferencesTest, UndefiningOneLayerUncoversTheNext) {
    control::define_preference(control::kSiteLayer, "P", {"site"});
    control::define_preference(control::kRoleLayer, "P", {"role"});
    EXPECT_EQ(firstValue("P"), "role");
    // Removes the definition in the one layer named; the site's was only hidden by it and shows
    // again.
    control::undefine_preference(control::kRoleLayer, "P");
    EXPECT_EQ(firstValue("P"), "site");
    // 0 is a scope for searching, not a layer that can hold a definition, so the control function
    // throws and does not pick a layer itself.
    EXPECT_THROW(control::define_preference(0, "P", {}), std::invalid_argument);
}

}  // namespace
