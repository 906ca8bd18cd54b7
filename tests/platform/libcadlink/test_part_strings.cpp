// The CAD link's part strings as the control API sets them, and the earlier release's
// login cookie text.

#include <gtest/gtest.h>

#include <vector>

#include "platform/control/control.h"
#include "platform/libcadlink/bkmgen.h"
#include "platform/libpelvo_utils/cookie.h"
#include "platform/libsysbase/sm.h"

namespace {

namespace control = platform::control;

// Dataset 42 has a string and 43 has none. The pointer still holds the freed address when 43 is
// asked, so the null afterwards shows that a failing call overwrites it.
TEST(PartStrings, TheStringSetForTheDatasetOrACode) {
    control::reset_world();
    control::set_part_string(42, "part 42/A");
    char* text = nullptr;
    ASSERT_EQ(BKMGEN_PDI_get_nqmgr_string(42, &text), 0);
    EXPECT_STREQ(text, "part 42/A");
    SM_free(text);
    EXPECT_EQ(BKMGEN_PDI_get_nqmgr_string(43, &text), 990289);
    EXPECT_EQ(text, nullptr);
    control::fail_next_calls("part_string", 1, 990136);
    EXPECT_EQ(BKMGEN_PDI_get_nqmgr_string(42, &text), 990136);
    // Both failures are stored, in the order they happened. The reset that follows also drops the
    // string, so 42 then answers like 43.
    EXPECT_EQ(control::error_codes(), (std::vector<int>{990289, 990136}));
    control::reset_world();
    EXPECT_EQ(BKMGEN_PDI_get_nqmgr_string(42, &text), 990289);
}

// Each byte becomes two hex digits, so "ann" is 616e6e and the quote in the second text is 22.
// Empty and null texts both leave nothing between their colons, hence the three colons before 78.
TEST(ReleaseNineCookie, EachTextInHexSeparatedByColons) {
    EXPECT_EQ(Cookie("ann", "p\"w", "eng", "", nullptr, "x").asString(),
              "ZELK=\"616e6e:702277:656e67:::78\"; path=/;");
}

}  // namespace
