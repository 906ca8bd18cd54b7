// Argument parsing of the application core: named handler arguments, the command
// line, integers and the obsolete notice.

#include "platform/libzelk/itk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/control/process.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

namespace {

// The command line and the system log belong to the process, so they are reset before each test
// and again after it; otherwise a command line set here would reach tests that run later.
class ItkArgs : public ::testing::Test {
protected:
    void SetUp() override {
        platform::control::reset_errors();
        platform::control::reset_process();
    }
    void TearDown() override { platform::control::reset_process(); }
};

TEST_F(ItkArgs, NamedValueTable) {
    struct Case {
        const char* argument;
        int code;
        const char* name;   // expected; null for none
        const char* value;  // expected; null for none
    };
    const int bad = platform::codes::kNotNamedArgument;
    // A name needs a leading "-" and at least one character after it. Only the first dash is taken
    // off, so "--x=1" is named "-x". A missing "=" gives a null value, while "-subject=" gives an
    // empty text.
    const Case cases[] = {
        {"-quorum=2", 0, "quorum", "2"},
        {"-log", 0, "log", nullptr},
        {"-subject=", 0, "subject", ""},
        {"-url=http://h/a?b=c", 0, "url", "http://h/a?b=c"},  // the first "=" splits
        {"-name=two words ", 0, "name", "two words "},
        {"--x=1", 0, "-x", "1"},
        {"log", bad, nullptr, nullptr},
        {"$AUTO_COMPLETE", bad, nullptr, nullptr},
        {"-", bad, nullptr, nullptr},
        {"-=value", bad, nullptr, nullptr},
        {"", bad, nullptr, nullptr},
        {nullptr, bad, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        platform::control::reset_errors();
        char* name = reinterpret_cast<char*>(1);  // whatever the caller's pointers held
        char* value = reinterpret_cast<char*>(1);
        const std::string label = c.argument ? c.argument : "(null)";
        EXPECT_EQ(ITK_ask_argument_named_value(c.argument, &name, &value), c.code) << label;
        // The stored code has to match the returned one, and a success must store nothing, which
        // is why the store is reset for each case.
        EXPECT_EQ(ERROR_store_ask_last_ifail(), c.code) << label;
        if (c.name) {
            EXPECT_STREQ(name, c.name) << label;
        } else {
            EXPECT_EQ(name, nullptr) << label;
        }
        if (c.value) {
            EXPECT_STREQ(value, c.value) << label;
        } else {
            EXPECT_EQ(value, nullptr) << label;
        }
        // On a miss both pointers are null here, and SM_free is called on them all the same.
        SM_free(name);
        SM_free(value);
    }
}

TEST_F(ItkArgs, CliArgumentTable) {
    platform::control::set_command_line({"upgrade_am", "-u=infodba", "-p=", "-h", "-g=dba=x", "-verbose"});
    struct Case {
        const char* wanted;
        const char* value;  // null when absent
    };
    // The trailing "=" of the wanted switch is optional: "-u" and "-u=" both find "infodba". Names
    // must match whole, so "-verb" does not find "-verbose", and the program name in first place
    // is no argument. For "-g=dba=x" the value runs on after the first "=".
    const Case cases[] = {
        {"-h", ""},     {"-u=", "infodba"}, {"-u", "infodba"}, {"-p=", ""},  {"-g=", "dba=x"},
        {"-x", nullptr}, {"-verb", nullptr}, {"upgrade_am", nullptr},
    };
    for (const Case& c : cases) {
        char* value = nullptr;
        // An absent switch is no error: the call returns 0 and only the null value tells it from a
        // switch without a value, which gives "".
        EXPECT_EQ(ITK_ask_cli_argument(c.wanted, &value), 0) << c.wanted;
        if (c.value) {
            EXPECT_STREQ(value, c.value) << c.wanted;
        } else {
            EXPECT_EQ(value, nullptr) << c.wanted;
        }
        SM_free(value);
    }
}

TEST_F(ItkArgs, CliArgumentsComeFromTheRealCommandLineByDefault) {
    char* value = nullptr;
    EXPECT_EQ(ITK_ask_cli_argument("-no-such-switch-xyz", &value), 0);
    EXPECT_EQ(value, nullptr);
}

TEST_F(ItkArgs, IsIntegerTable) {
    struct Case {
        const char* text;
        bool integer;
    };
    // One optional sign and then digits to the end is the whole form; blanks, a second sign, a
    // fraction, an exponent or a hex prefix make it no integer.
    const Case cases[] = {
        {"0", true},  {"42", true},   {"-1", true},  {"+7", true},  {"007", true},
        {"", false},  {"-", false},   {"+", false},  {" 1", false}, {"1 ", false},
        {"1.5", false}, {"1e3", false}, {"0x1", false}, {"--1", false}, {nullptr, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_integer(c.text), c.integer) << (c.text ? c.text : "(null)");
}

TEST_F(ItkArgs, ObsoleteMessageWritesOneNoticeAndNothingElse) {
    ZELK_obsolete_message("V9.1", "V11.0", "EPM_create_job", "EPM_create_process");
    // The whole log is compared, so a second line would fail the test as well as a wrong one.
    EXPECT_EQ(platform::control::system_log(),
              "NOTICE: EPM_create_job is obsolete since V9.1 and will be removed in V11.0; "
              "use EPM_create_process instead.\n");
    EXPECT_TRUE(platform::control::error_codes().empty());
    EXPECT_EQ(ITK_ok, 0);
}

}  // namespace
