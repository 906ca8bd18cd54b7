// Links to objects: one text per object and kind, refused for what names no object.

#include "platform/libzelk/tag_url.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/codes.h"
#include "platform/control/control.h"
#include "platform/control/faults.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

namespace {

// Copies the link so that the returned buffer can be freed here; a null result becomes an empty
// text, which the caller's emptiness check then reports.
std::string url_of(tag_t object, int kind) {
    char* url = nullptr;
    EXPECT_EQ(ZELK_tag_to_url(object, kind, &url), 0);
    std::string out = url != nullptr ? url : "";
    SM_free(url);
    return out;
}

TEST(TagUrl, EachKindAndObjectHasItsOwnStableLink) {
    platform::control::reset_world();
    std::set<std::string> seen;
    // Two objects and three kinds must give six different links: one set spans both loops, so
    // insert fails on a repeat across kinds as well as across objects.
    for (const tag_t object : {tag_t{7}, tag_t{8}}) {
        for (const int kind : {ZELK_url_rich_client, ZELK_url_dynamic_web, ZELK_url_plain_web}) {
            const std::string url = url_of(object, kind);
            EXPECT_FALSE(url.empty());
            EXPECT_EQ(url_of(object, kind), url);
            EXPECT_TRUE(seen.insert(url).second) << url;
        }
    }
}

TEST(TagUrl, RefusalsAreStoredAndLeaveNoText) {
    platform::control::reset_world();
    const struct {
        tag_t object;
        int kind;
    } cases[] = {{0, 0}, {7, 3}, {7, -1}};
    for (const auto& c : cases) {
        // The non-null start value proves that a refusal overwrites the output with null.
        char* url = reinterpret_cast<char*>(1);
        EXPECT_EQ(ZELK_tag_to_url(c.object, c.kind, &url), platform::codes::kBadArgument);
        EXPECT_EQ(url, nullptr);
    }
    platform::control::fail_next_calls("tag_to_url", 1, 515001);
    char* url = nullptr;
    EXPECT_EQ(ZELK_tag_to_url(7, 0, &url), 515001);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), 515001);
    EXPECT_EQ(url, nullptr);
    // No fixture tears this test down, so the fault state is cleared here before other tests run.
    platform::control::clear_faults();
}

}  // namespace
