// The environment door: reading, the buffer form, setting and its failures, and the
// %NAME% expansion of command texts.

#include "platform/libossvc/env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/libbaseclasses/error_store.h"

namespace {

// The tests write variables through SS_setenv or the system's setenv and read them back through
// the different readers, which must agree. The environment belongs to the whole process, so
// WF_ENV_TEST is removed before and after each test, and stored errors and armed faults are
// cleared first. Tests that use other variable names remove those themselves at their end.
class Environment : public ::testing::Test {
protected:
    void SetUp() override {
        platform::control::reset_errors();
        platform::control::clear_faults();
        unsetenv("WF_ENV_TEST");
    }
    void TearDown() override { unsetenv("WF_ENV_TEST"); }
};

TEST_F(Environment, UnsetGivesNullOrTheEmptyText) {
    EXPECT_EQ(ZELK_getenv("WF_ENV_TEST"), nullptr);
    EXPECT_EQ(SS_getenv("WF_ENV_TEST"), nullptr);
    // The old text shows that the buffer form overwrites its buffer with an empty string when the
    // variable is unset, where the pointer form gives null.
    char buffer[SS_GETENV_BUFFER_SIZE] = "stale";
    EXPECT_STREQ(SS_getenv("WF_ENV_TEST", buffer), "");
    EXPECT_EQ(ZELK_getenv(nullptr), nullptr);
    EXPECT_EQ(ZELK_getenv(""), nullptr);
}

TEST_F(Environment, SetIsSeenByEveryReader) {
    EXPECT_EQ(SS_setenv("WF_ENV_TEST", "C:\\temp"), 0);
    EXPECT_STREQ(ZELK_getenv("WF_ENV_TEST"), "C:\\temp");
    EXPECT_STREQ(SS_getenv("WF_ENV_TEST"), "C:\\temp");
    EXPECT_STREQ(std::getenv("WF_ENV_TEST"), "C:\\temp");
    EXPECT_EQ(ZELK_getenv("wf_env_test"), nullptr);  // names keep their case
    // A null value does not remove the variable: it stays set, with empty text, so the reader
    // gives "" and not null.
    EXPECT_EQ(SS_setenv("WF_ENV_TEST", nullptr), 0);
    EXPECT_STREQ(ZELK_getenv("WF_ENV_TEST"), "");
}

TEST_F(Environment, TheBufferFormIsBoundedAndTerminated) {
    const std::string long_value(SS_GETENV_BUFFER_SIZE + 40, 'x');
    SS_setenv("WF_ENV_TEST", long_value.c_str());
    // The eight extra bytes stand behind the size the function may use. Filled with '#', they
    // reveal a write past that size.
    char buffer[SS_GETENV_BUFFER_SIZE + 8];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    SS_getenv("WF_ENV_TEST", buffer);
    EXPECT_EQ(std::string(buffer), long_value.substr(0, SS_GETENV_BUFFER_SIZE - 1));
    EXPECT_EQ(buffer[SS_GETENV_BUFFER_SIZE], '#');  // nothing written past the size
}

TEST_F(Environment, SetFailuresAreStored) {
    namespace codes = platform::codes;
    struct Case {
        const char* name;
        int code;
    };
    // An equals sign separates name from value in the environment, so a name holding one is
    // refused like a null or empty name.
    const Case cases[] = {{nullptr, codes::kBadEnvName}, {"", codes::kBadEnvName}, {"A=B", codes::kBadEnvName}};
    for (const Case& c : cases) {
        EXPECT_EQ(SS_setenv(c.name, "v"), c.code);
        EXPECT_EQ(ERROR_store_ask_last_ifail(), c.code);
    }
    // The switch covers one call, so the same set succeeds on the second try.
    platform::control::fail_next_calls("setenv", 1, codes::kSetEnvFailed);
    EXPECT_EQ(SS_setenv("WF_ENV_TEST", "v"), codes::kSetEnvFailed);
    EXPECT_EQ(ZELK_getenv("WF_ENV_TEST"), nullptr);  // nothing was set
    EXPECT_EQ(SS_setenv("WF_ENV_TEST", "v"), 0);
}

TEST_F(Environment, ProcessIdIsTheRealOne) { EXPECT_GT(SS_getpid(), 0); }

TEST_F(Environment, PercentNamesExpandIgnoringCaseAndTurnBackslashesInTheirWords) {
    setenv("WF_TEST_DATA", "/data/zelk", 1);
    struct Case {
        std::string text;
        std::string expanded;
    };
    // Backslashes turn only in a word that holds a percent name, even an unset one; a space ends
    // the word, so c:\keep\this stays as it is. In the last row the outer percent signs are left
    // over once the inner %WF_TEST_DATA% has been replaced.
    const Case cases[] = {
        {"%ZELK_DATA_UNSET_XYZ%\\x", "%ZELK_DATA_UNSET_XYZ%/x"},
        {"%WF_TEST_DATA%\\process_templates_base.dat", "/data/zelk/process_templates_base.dat"},
        {"%wf_test_data%\\a.dat c:\\keep\\this", "/data/zelk/a.dat c:\\keep\\this"},
        {"-f=%Wf_Test_Data%\\x y", "-f=/data/zelk/x y"},
        {"100% sure %1 %", "100% sure %1 %"},
        {"%%WF_TEST_DATA%%", "%/data/zelk%"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::env::expand_percent_names(c.text), c.expanded) << c.text;
    unsetenv("WF_TEST_DATA");
}


TEST_F(Environment, ExactCaseWinsOverOtherCases) {
    setenv("WF_CASE", "exact", 1);
    setenv("wf_case", "lower", 1);
    EXPECT_STREQ(platform::env::get_ignoring_case("WF_CASE"), "exact");
    EXPECT_STREQ(platform::env::get_ignoring_case("wf_case"), "lower");
    // No variable has this exact spelling, so case is ignored and both match; 'W' comes before 'w'
    // in byte order.
    EXPECT_STREQ(platform::env::get_ignoring_case("Wf_Case"), "exact");  // "WF_CASE" sorts first
    unsetenv("WF_CASE");
    unsetenv("wf_case");
}

}  // namespace
