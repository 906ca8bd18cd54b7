/*
 * Checks how an effectivity takes unit or date ranges, as text or arrays, and gives them back in
 * canonical form. The fixture makes a new instance for each test, and successive sets or adds
 * within a test act on that same instance. Refused input must leave the earlier ranges untouched.
 */
#include "platform/libzelkcore/effectivity.h"

#include <gtest/gtest.h>

#include "platform/codes.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/sm_taken.h"
#include "platform/libzelkcore/workspace_fixture.h"

namespace {

class EffectivityTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        ASSERT_TRUE(Effectivity::createInstance(0, &eff_).ok());
    }

    std::string range() {
        char* text = nullptr;
        EXPECT_TRUE(eff_->askRange(&text).ok());
        return take_text(text, "");
    }

    Effectivity* eff_ = nullptr;
};

TEST_F(EffectivityTest, RangeTextsReadBackInTheirCanonicalForm) {
    struct Case {
        const char* text;
        const char* canonical;
        WSOM_range_type_e type;
    };
    const Case cases[] = {
        {"1-5, 8, 10-UP", "1-5, 8-8, 10-UP", EFFECTIVITY_range_unit},
        {"3-SO", "3-SO", EFFECTIVITY_range_unit},
        {"2024/03/01 00:00:00 to 2024/04/01 12:00:00, 2024/05/01 to UP",
         "2024/03/01 00:00:00 to 2024/04/01 12:00:00, 2024/05/01 00:00:00 to UP", EFFECTIVITY_range_date},
    };
    // One instance takes the cases in turn, so each setRange must replace the earlier ranges, even
    // units by dates. A lone 8 reads back as 8-8, and a date without a time gains 00:00:00.
    for (const Case& c : cases) {
        ASSERT_TRUE(eff_->setRange(c.text).ok()) << c.text;
        EXPECT_EQ(range(), c.canonical);
        WSOM_range_type_e type = EFFECTIVITY_range_none;
        ASSERT_TRUE(eff_->askRangeType(&type).ok());
        EXPECT_EQ(type, c.type);
    }
}

TEST_F(EffectivityTest, MalformedRangesAreRefusedAndChangeNothing) {
    ASSERT_TRUE(eff_->setUnitRange("1-5").ok());
    // In order: empty, descending, a range after an open one, no number, no start, an impossible
    // date, and dates running backwards.
    const char* bad[] = {"", "5-1", "1-UP, 7-9", "x-3", "-4", "2024/13/40 to UP", "2024/05/01 to 2024/04/01"};
    for (const char* text : bad) {
        EXPECT_FALSE(eff_->setRange(text).ok()) << text;
        EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kBadRange) << text;
        EXPECT_EQ(range(), "1-5");
    }
    // Values pair up as start and end, and an open range adds a last start without an end: two
    // values can't be open-ended, and one can't be closed.
    int units[] = {1, 2};
    EXPECT_FALSE(eff_->setUnitRange(2, units, EFFECTIVITY_open_ended).ok());  // open needs an odd count
    EXPECT_FALSE(eff_->setUnitRange(1, units, EFFECTIVITY_closed).ok());
}

TEST_F(EffectivityTest, AddingAfterAnOpenRangeIsRefused) {
    ASSERT_TRUE(eff_->addUnitRange("1-3").ok());
    ASSERT_TRUE(eff_->addUnitRange("5-UP").ok());
    EXPECT_EQ(range(), "1-3, 5-UP");
    // 5-UP has no upper end, so nothing may follow it.
    EXPECT_FALSE(eff_->addUnitRange("9-10").ok());
    EXPECT_EQ(range(), "1-3, 5-UP");
}

TEST_F(EffectivityTest, OneOpenDateFromTheArrayForm) {
    date_s release = Date::stringAsDate("2024/06/30 08:00:00").value();
    ASSERT_TRUE(eff_->addDateRange(1, &release, EFFECTIVITY_open_ended).ok());
    int n = 0;
    date_s* dates = nullptr;
    WSOM_open_ended_status_e open = EFFECTIVITY_closed;
    ASSERT_TRUE(eff_->askDateRange(&n, &dates, &open).ok());
    // An open range comes back as its start alone, with no filler for the missing end; only the
    // status tells that it is open.
    ASSERT_EQ(n, 1);
    EXPECT_EQ(dates[0], release);
    EXPECT_EQ(open, EFFECTIVITY_open_ended);
    SM_free(dates);
    String text;
    ASSERT_TRUE(eff_->toString(text).ok());
    EXPECT_STREQ(text.c_str(), "Dates 2024/06/30 08:00:00 to UP");
}

TEST_F(EffectivityTest, LegacyValuesBecomeARange) {
    Effectivity* units = nullptr;
    // An end of -1 means no end, so 10 and -1 become 10-UP.
    ASSERT_TRUE(Effectivity::createLegacyInstance(10, -1, date_s{}, date_s{}, &units).ok());
    char* text = nullptr;
    ASSERT_TRUE(units->askRange(&text).ok());
    EXPECT_STREQ(text, "10-UP");
    SM_free(text);
    ASSERT_TRUE(units->save().ok());
    ASSERT_EQ(WSOM_eff_ask_range(units->tag(), &text), 0);
    EXPECT_STREQ(text, "10-UP");
    SM_free(text);
}

// Resolving gives the very object already in memory; a tag of another class, or a zero tag, throws
// instead of giving null.
TEST_F(EffectivityTest, ReferenceToAnotherClassThrowsIFail) {
    ASSERT_TRUE(eff_->save().ok());
    EXPECT_EQ(POMRef<Effectivity>(eff_->tag()).resolve(), eff_);
    tag_t other = make<WorkspaceObject>("not an effectivity")->tag();
    EXPECT_THROW(POMRef<Effectivity>(other).resolve(), IFail);
    EXPECT_THROW(POMRef<Effectivity>(0).resolve(), IFail);
}

TEST_F(EffectivityTest, V7ModeIsASwitch) {
    // Starts true so that the false answer must come from the call.
    bool on = true;
    ASSERT_TRUE(EffectivityMode::isInV7Mode(&on).ok());
    EXPECT_FALSE(on);
    platform::control::set_v7_effectivity_mode(true);
    ASSERT_TRUE(EffectivityMode::isInV7Mode(&on).ok());
    EXPECT_TRUE(on);
}

}  // namespace
