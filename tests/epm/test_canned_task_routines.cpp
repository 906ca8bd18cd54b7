// The earlier release's routines of the built-in handlers: a user's "name (id)" text, the
// recipient lines of the notification mail and their underlined heading, and the released
// revisions among collected components. Each visits every entry and reports the first
// failure. The later release has none of them.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/control/faults.h"
#include "platform/control/org.h"
#include "platform/libsysbase/faults.h"
#include "platform/libzelkcore/workspace_object.h"
#include "process_fixture.h"
#include "release_status_fixture.h"
#if WF_RELEASE9
#include "epm/release9/epm_canned_task_handlers_routines.h"
#endif

namespace {

#if WF_RELEASE9

namespace control = platform::control;

constexpr int kFault = 515001;
constexpr int kOtherFault = 515002;

// The codes the next reads of the store fail with, one read each, in turn: a search whose
// read fails ends there, so the next read is the next search's.
std::vector<int> g_failing_reads;
std::size_t g_next_failing_read = 0;

void fail_reads_in_turn(const char* operation) {
    if (std::string(operation) == "read" && g_next_failing_read < g_failing_reads.size())
        control::fail_next_calls("read", 1, g_failing_reads[g_next_failing_read++]);
}

class CannedRoutinesTest : public epm_test::ReleaseStatusTest {
protected:
    void SetUp() override {
        ReleaseStatusTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(control::create_user({"bob", "Bob Builder"}), tag_t{0});
        control::reset_errors();
    }
    // Gives the object a status of that name, saved.
    static void release(tag_t object, const char* statusName) {
        const ReleaseStatus* status = epm_test::saved_status(statusName);
        ASSERT_NE(status, nullptr);
        epm_test::change_stored(object, [&](POMObject& loaded) {
            ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(loaded).addStatus(status->tag(), false).ok());
        });
    }
};

TEST_F(CannedRoutinesTest, UserNameAndIdTellsAUserOrNobody) {
    char* text = nullptr;
    EXPECT_EQ(user_name_and_id("bob", &text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Bob Builder (bob)");
    SM_free(text);

    text = reinterpret_cast<char*>(1);
    EXPECT_EQ(user_name_and_id("nobody", &text), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(codes().empty());

    // A search that fails answers its code and no text.
    control::fail_next_calls("read", 1, kFault);
    EXPECT_EQ(user_name_and_id("bob", &text), kFault);
    EXPECT_EQ(text, nullptr);
}

TEST_F(CannedRoutinesTest, TheRecipientLinesAndTheirHeading) {
    char* underline = underline_text("Distribution_List");  // 17 bytes
    ASSERT_NE(underline, nullptr);
    EXPECT_EQ(std::string(underline), "\n" + std::string(17, '-') + "\n");
    EXPECT_EQ(std::strlen(underline) + 1, 20u);
    SM_free(underline);

    mail_attributes_s internal{};
    mail_attributes_s external{};
    external.external_mail = true;
    const struct {
        const char* label;
        std::vector<const char*> recipients;
        mail_attributes_s settings;
        std::vector<int> failingSearches;
        const char* lines;
        int code;
    } cases[] = {
        {"no recipient", {}, internal, {}, "", 0},
        {"user ids as display texts, an unknown id left out", {"bob", "nobody", "bob"}, internal, {},
         "Bob Builder (bob)\nBob Builder (bob)\n", 0},
        {"external mail writes the texts as they are", {"bob", "x@example.com"}, external, {},
         "bob\nx@example.com\n", 0},
        // Every recipient is visited, and the first failure is the answer.
        {"a failing search before a good one", {"bob", "bob"}, internal, {kFault}, "Bob Builder (bob)\n", kFault},
        {"two failing searches", {"bob", "bob"}, internal, {kFault, kOtherFault}, "", kFault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        g_failing_reads = c.failingSearches;
        g_next_failing_read = 0;
        platform::faults::set_call_observer(fail_reads_in_turn);
        std::string body = "head\n";
        EXPECT_EQ(write_mail_recipients(body, static_cast<int>(c.recipients.size()), c.recipients.data(), c.settings),
                  c.code);
        platform::faults::set_call_observer(nullptr);
        EXPECT_EQ(body, std::string("head\n") + c.lines);
        EXPECT_EQ(g_next_failing_read, c.failingSearches.size());
        control::clear_faults();
    }
}

TEST_F(CannedRoutinesTest, RevisionsWithAnyStatusAreCollected) {
    const epm_test::StoredItem part = epm_test::stored_item("P1", {"A", "B", "C"});
    ASSERT_NO_FATAL_FAILURE(release(part.revisions[0], "Released"));
    ASSERT_NO_FATAL_FAILURE(release(part.revisions[2], "Obsolete"));
    control::reset_errors();

    const TagList revisions(static_cast<int>(part.revisions.size()), part.revisions.data());
    TagList released;
    EXPECT_EQ(collect_released_revisions(revisions, released), 0);
    EXPECT_EQ(released.tags(), (std::vector<tag_t>{part.revisions[0], part.revisions[2]}));

    // An entry whose statuses cannot be read (no revision at all) does not hide the
    // released revisions after it; its failure is the answer.
    TagList withItem(1, &part.item);
    withItem.append(revisions);
    released.clear();
    EXPECT_NE(collect_released_revisions(withItem, released), 0);
    EXPECT_EQ(released.tags(), (std::vector<tag_t>{part.revisions[0], part.revisions[2]}));
}

#endif

}  // namespace
