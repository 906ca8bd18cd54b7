/*
 * Exercises the hooks a site can use: starting a process through a registered starter function,
 * splitting data tokens and separated strings, and sending change notices. The control layer
 * supplies seeded token values and injected failures, and keeps the notices for inspection. Its
 * state is reset before each test, while the starter is registered separately and removed after
 * each.
 */
#include "platform/libcustomhooks/eim_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libcustomhooks/user_exits.h"
#include "platform/libsysbase/sm.h"

namespace {

class SiteExitsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::control::reset_world(); }
    // The starter is registered for the whole process, so one left behind would break the
    // no-starter case if that ran later.
    void TearDown() override { EIMProcess::setStarter(nullptr); }
};

// Written by starter_ok as "template/state", so the test can see which arguments reached the
// starter.
std::string g_started;

int starter_ok(const char* templateName, const char* state, tag_t* process) {
    g_started = std::string(templateName) + "/" + state;
    *process = 42;
    return 0;
}

// Returns a code without storing it, which leaves the storing to startProcess.
int starter_failing(const char*, const char*, tag_t*) { return 33007; }

TEST_F(SiteExitsTest, StartProcessGoesThroughTheRegisteredStarter) {
    // Starts at 5 so that the 0 after the refused start shows that the call clears it.
    tag_t process = 5;
    EXPECT_FALSE(EIMProcess::startProcess("Follow up", &process, "Approved").ok());
    EXPECT_EQ(process, 0u);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kNoProcessStarter);

    EIMProcess::setStarter(starter_ok);
    ASSERT_TRUE(EIMProcess::startProcess("Follow up", &process, "Approved").ok());
    EXPECT_EQ(process, 42u);
    EXPECT_EQ(g_started, "Follow up/Approved");

    // A starter that fails without storing still leaves its code for the caller.
    ERROR_store_clear();
    EIMProcess::setStarter(starter_failing);
    EXPECT_FALSE(EIMProcess::startProcess("Follow up", &process, "Approved").ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 33007);
}

TEST_F(SiteExitsTest, DataTokensGiveTheirTypeAndValue) {
    platform::control::set_data_value("$PRIORITY", "int", "3");
    struct Case {
        const char* token;
        const char* type;
        const char* value;
    };
    // This token contains a colon and would split into "Seeded" and "x". The expected answer
    // "kind" and "y" shows that a seeded value is looked up before any splitting.
    platform::control::set_data_value("Seeded:x", "kind", "y");
    // A seeded token keeps its answer; others split at the first ":", a lone keyword is
    // its own type, anything else knows neither.
    const Case cases[] = {{"$PRIORITY", "int", "3"}, {"Seeded:x", "kind", "y"},   {"User:bob", "User", "bob"},
                          {"OS:a:b@c", "OS", "a:b@c"}, {":v", "", "v"},           {"User:", "User", ""},
                          {"$UNKNOWN", "$UNKNOWN", ""}, {"plain", "", ""}};
    // An unknown part comes back as an empty string rather than null, and both texts are blocks
    // the caller frees.
    for (const Case& c : cases) {
        char* type = nullptr;
        char* value = nullptr;
        ASSERT_EQ(EPM__ask_data_type_and_value(c.token, &type, &value), 0);
        EXPECT_STREQ(type, c.type);
        EXPECT_STREQ(value, c.value);
        SM_free(type);
        SM_free(value);
    }
}

// Blanks around a part are trimmed, so "a, b ,c" gives "b". A separator at the end adds an empty
// part, so "a;;b;" gives four parts. With "::" a single colon does not cut, and "a::b:c" gives "a"
// and "b:c". An empty separator leaves the text as one part.
TEST_F(SiteExitsTest, ParseStringCutsAtTheWholeSeparatorAndKeepsEmptyParts) {
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"a, b ,c", ",", {"a", "b", "c"}},
        {"a;;b;", ";", {"a", "", "b", ""}},
        {"a::b:c", "::", {"a", "b:c"}},
        {" one ", ",", {"one"}},
        {"x", "", {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int n = -1;
        char** parts = nullptr;
        ASSERT_EQ(EPM__parse_string(c.text, c.separator, &n, &parts), 0);
        std::vector<std::string> got;
        // Each part is a block of its own besides the array, so the parts are freed one by one
        // before the array that holds their addresses.
        for (int i = 0; i < n; ++i) {
            got.emplace_back(parts[i]);
            SM_free(parts[i]);
        }
        SM_free(parts);
        EXPECT_EQ(got, c.parts);
    }
    int n = -1;
    char** parts = nullptr;
    // Null text is a success with no parts and no array.
    ASSERT_EQ(EPM__parse_string(nullptr, ",", &n, &parts), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(parts, nullptr);
}

TEST_F(SiteExitsTest, ChangeNoticesAreRecordedWithTheirArgumentsOrRefusedWholly) {
    // The list as a handler receives it, its cursor already moved past the first entry.
    EPM_argument_entry_s entries[2] = {{2008, 1, const_cast<char*>("-report=review")},
                                       {2008, 1, const_cast<char*>("-recipient=User:ann")}};
    // The cursor is 1 and the count 2, yet the notice is expected to hold both entries, so
    // recording must start from the first entry and not from the cursor.
    ZELK_argument_list_s list{1, 2, entries, nullptr};
    ASSERT_EQ(CR_notify(EPM_action_message_s{7, 109, EPM_started, &list, 0}), 0);
    // No list at all is recorded as hadArguments being false, with an empty list of arguments.
    ASSERT_EQ(CR_notify(EPM_action_message_s{8, 1, EPM_started, nullptr, 9}), 0);

    platform::control::fail_next_calls("CR_notify", 1, 33020);
    EXPECT_EQ(CR_notify(EPM_action_message_s{7, 1, EPM_started, &list, 0}), 33020);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 33020);

    const auto& notices = platform::control::cr_notices();
    // Three notices were sent and two are kept: the refused one, whose 33020 was both returned and
    // stored, leaves no trace.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].task, 7u);
    EXPECT_EQ(notices[0].action, 109);
    EXPECT_EQ(notices[0].proposedState, EPM_started);
    EXPECT_TRUE(notices[0].hadArguments);
    EXPECT_EQ(notices[0].arguments, (std::vector<std::string>{"-report=review", "-recipient=User:ann"}));
    EXPECT_FALSE(notices[1].hadArguments);
    EXPECT_TRUE(notices[1].arguments.empty());
    EXPECT_EQ(notices[1].data, 9u);
}

}  // namespace
