/*
 * Checks the lookup of display texts by key through a C function, a server object and a static
 * method, which read one shared table. Tests edit that table and inject faults, so the fixture
 * resets both before and after each test. It also notes the number of live memory blocks at the
 * start, and tests compare against it to find texts that were not freed.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/codes.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/memory.h"
#include "platform/control/texts.h"
#include "platform/libapikit/mem.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/zstring.h"
#include "platform/libmessages/textserver.h"
#include "platform/libzelk/zelk_text.h"

namespace {

namespace control = platform::control;

class TextServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        control::clear_faults();
        control::reset_errors();
        control::reset_texts();
        // The count is taken after the resets, since those may themselves allocate or free blocks.
        baseline_ = control::live_blocks();
    }
    void TearDown() override {
        control::clear_faults();
        control::reset_texts();
    }

    long leaked() const { return control::live_blocks() - baseline_; }

    // ZELK_text as a std::string, freed the way callers free it; "<none>" for null.
    static std::string zelkText(const char* key) {
        char* text = ZELK_text(key);
        std::string seen = text ? text : "<none>";
        MEM_free(text);
        return seen;
    }

    long baseline_ = 0;
};

// The engine forms these keys from its codes and copies the texts into buffers of 33
// (actions, states) and 36 bytes (attachment types).
TEST_F(TextServerTest, DisplayNamesExistForEveryActionStateAndAttachmentCode) {
    struct Family {
        const char* format;
        std::initializer_list<int> codes;
        // The longest text allowed, one less than the buffer because of the closing null: 33 gives
        // 32 and 36 gives 35.
        size_t room;
    };
    const Family families[] = {
        {"EPM_action_%d", {1, 2, 4, 5, 6, 7, 8, 9, 100, 101, 102, 104, 105, 106, 107, 108, 109, 110}, 32},
        {"EPM_state_%d", {1, 2, 4, 8, 16, 32, 128}, 32},
        {"EPM_attachment_%d", {1, 3, 4, 5, 6, 7, 8, 9}, 35},
    };
    for (const Family& family : families) {
        for (int code : family.codes) {
            char key[40];
            std::snprintf(key, sizeof key, family.format, code);
            std::string text = zelkText(key);
            EXPECT_NE(text, "<none>") << key;
            EXPECT_FALSE(text.empty()) << key;
            EXPECT_LE(text.size(), family.room) << key;
        }
    }
    // The many lookups above each allocate a copy, so one that is not freed shows up here.
    EXPECT_EQ(leaked(), 0);
}

TEST_F(TextServerTest, FolderMonthAndMailKeysAreSeeded) {
    const char* keys[] = {"tasks_inbox", "tasks_to_perform", "tasks_to_review", "k_rig_separator",
                          "Month_Jan", "Month_Dec", "Due_Date", "Process_Name", "Default_Mail_Subject",
                          "k_approved", "k_rejected", "k_noDecision", "gk_zelkstring_name"};
    for (const char* key : keys) EXPECT_NE(zelkText(key), "<none>") << key;
    // Two keys sharing one text would pass the loop above, but users could not tell the folders
    // apart.
    EXPECT_NE(zelkText("tasks_to_perform"), zelkText("tasks_to_review"));
}

TEST_F(TextServerTest, AllThreeDoorsReadTheOneEditableTable) {
    // The text is set before the server object is made; the removal below comes after, and the
    // existing object must see it too.
    control::set_text("greeting", "Hello");
    TextServer server("zelk_text.xml");
    String text;

    EXPECT_EQ(zelkText("greeting"), "Hello");
    char* copy = server.text("greeting");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "Hello");
    // A copy from the server object is given back through that object, while a String result needs
    // no freeing by the caller.
    server.free(copy);
    EXPECT_TRUE(TextServer::zelkText("greeting", text, false));
    EXPECT_EQ(text, "Hello");

    control::remove_text("tasks_inbox");
    EXPECT_EQ(zelkText("tasks_inbox"), "<none>");
    EXPECT_EQ(server.text("tasks_inbox"), nullptr);

    // The reset works both ways: it drops the added text and restores the removed one.
    control::reset_texts();
    EXPECT_EQ(zelkText("greeting"), "<none>");
    EXPECT_NE(zelkText("tasks_inbox"), "<none>");
    EXPECT_EQ(leaked(), 0);
}

TEST_F(TextServerTest, MissingKeyStoresNothingAndZelkTextCanFallBackToTheKey) {
    // The old content must be overwritten in both cases: with the key when the last argument is
    // true, with an empty text when it is false. Either way the result is false, so the caller
    // still learns that the key is missing.
    String text("stale");
    EXPECT_FALSE(TextServer::zelkText("no_such_key", text, true));
    EXPECT_EQ(text, "no_such_key");
    EXPECT_FALSE(TextServer::zelkText("no_such_key", text, false));
    EXPECT_EQ(text, "");
    EXPECT_EQ(ZELK_text("no_such_key"), nullptr);
    EXPECT_EQ(ZELK_text(nullptr), nullptr);
    // A missing or null key is an ordinary answer, so no code may be left in the error store.
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 0);
}

TEST_F(TextServerTest, FailedAllocationGivesNullWithNoMemoryStored) {
    // The key exists, so null can only come from the failed allocation; the stored code is what
    // tells it from a missing key.
    control::fail_nth_allocation(1);
    EXPECT_EQ(ZELK_text("tasks_inbox"), nullptr);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kNoMemory);
    EXPECT_EQ(leaked(), 0);
}

}  // namespace
