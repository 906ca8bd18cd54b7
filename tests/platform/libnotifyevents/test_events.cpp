/*
 * Checks the event, event type and site audit calls against a simulated world that the control
 * functions reset, switch and make fail. Each test drives the public calls, then compares the
 * returned code, the output argument and, where relevant, the recorded events or the error store.
 * Recorded events and switches are shared state, so every test starts from a reset.
 */
#include "platform/libnotifyevents/zelkeventmgr.h"

#include <gtest/gtest.h>

#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

namespace {

class EventsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::control::reset_world(); }
};

TEST_F(EventsTest, PostedEventsAreRecordedInOrder) {
    ASSERT_EQ(ZELKEVENTMGR_post_event(7, "__Start"), 0);
    // This call takes a status name, not an event name: the record gets a fixed event name and
    // keeps "Released" as its detail.
    ASSERT_EQ(ZELKEVENTMGR_post_assign_status_event(9, "Released"), 0);
    ASSERT_EQ(ZELKEVENTMGR_post_event(7, "__Complete"), 0);
    const auto& events = platform::control::posted_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].object, 7u);
    EXPECT_EQ(events[0].event, "__Start");
    EXPECT_EQ(events[1].event, "__Attained_Release_Status");
    EXPECT_EQ(events[1].detail, "Released");
    EXPECT_EQ(events[2].event, "__Complete");

    // An empty event name is refused and must leave the three recorded events as they were.
    EXPECT_EQ(ZELKEVENTMGR_post_event(7, ""), platform::codes::kBadArgument);
    EXPECT_EQ(events.size(), 3u);
    platform::control::reset_world();
    EXPECT_TRUE(platform::control::posted_events().empty());
}

TEST_F(EventsTest, EventTypesHaveTagsThatGiveTheirIds) {
    tag_t promote = 0;
    tag_t notify = 0;
    ASSERT_EQ(ZELKEVENTTYPE_find_eventtype("__Promote", &promote), 0);
    ASSERT_EQ(ZELKEVENTTYPE_find_eventtype("__Notify", &notify), 0);
    EXPECT_NE(promote, tag_t{0});
    EXPECT_NE(promote, notify);
    char* id = nullptr;
    ASSERT_EQ(ZELKEVENTTYPE_ask_eventtype_id(promote, &id), 0);
    EXPECT_STREQ(id, "__Promote");
    // The id string belongs to the caller, who releases it with SM_free.
    SM_free(id);

    // Starts non-zero so that the zero expected below proves the failed lookup cleared it.
    tag_t unknown = 5;
    EXPECT_EQ(ZELKEVENTTYPE_find_eventtype("__Nonsense", &unknown), platform::codes::kUnknownEventType);
    EXPECT_EQ(unknown, tag_t{0});
    for (const tag_t tag : {tag_t{0}, tag_t{1}, promote + 1000}) {
        // `id` still holds the freed pointer on the first pass, so a failing call must overwrite
        // it with null.
        EXPECT_EQ(ZELKEVENTTYPE_ask_eventtype_id(tag, &id), platform::codes::kUnknownEventType) << tag;
        EXPECT_EQ(id, nullptr);
    }
    EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kUnknownEventType);
}

TEST_F(EventsTest, SiteAuditIsOffUntilSwitchedOn) {
    // Starts as the opposite of the expected answer, so a call that wrote nothing would be caught.
    bool on = true;
    ASSERT_EQ(AUDIT__is_site_audit_enable(&on), 0);
    EXPECT_FALSE(on);
    platform::control::set_site_audit(true);
    ASSERT_EQ(AUDIT__is_site_audit_enable(&on), 0);
    EXPECT_TRUE(on);
}

TEST_F(EventsTest, FaultSwitchesFailPostingAndTheAuditQuestion) {
    // The count of 1 fails just the next post with 990123; the same post then succeeds.
    platform::control::fail_next_calls("post_event", 1, 990123);
    EXPECT_EQ(ZELKEVENTMGR_post_event(7, "__Start"), 990123);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 990123);
    EXPECT_TRUE(platform::control::posted_events().empty());
    ASSERT_EQ(ZELKEVENTMGR_post_event(7, "__Start"), 0);

    platform::control::set_site_audit(true);
    platform::control::fail_next_calls("site_audit", 1, 990124);
    // Auditing is on here, so false can only come from the failing call resetting its output.
    bool on = true;
    EXPECT_EQ(AUDIT__is_site_audit_enable(&on), 990124);
    EXPECT_FALSE(on);
    ASSERT_EQ(AUDIT__is_site_audit_enable(&on), 0);
    EXPECT_TRUE(on);
}

}  // namespace
