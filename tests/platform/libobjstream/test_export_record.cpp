// Export records of the exchange library: records kept per object and found by it, a
// last-export date that only a calendar date can take, and the fault switches of finding
// and dating a record.

#include "platform/libobjstream/export_record.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/codes.h"
#include "platform/control/faults.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libzelkcore/workspace_fixture.h"

namespace {

// The tests create export records through ZelkExportRecord, then reach them again by object tag or
// by record tag and compare dates as text. A stored record is changed in a fixed order: lock, set
// the date, save, unlock. The fixture's helpers check with EXPECT, so a test carries on after a
// helper has failed. Armed fault switches outlive a call that never uses them, so they are cleared
// after each test.
constexpr int kFault = 515001;

date_s on(const char* text) { return Date::stringAsDate(text).value(); }

class ExportRecordTest : public WorkspaceFixture {
protected:
    void TearDown() override { platform::control::clear_faults(); }

    // Gives tag 0 if creation yields no record. Otherwise the record is saved and unlocked, so a
    // test can load it and take its own lock.
    static tag_t record(tag_t object, const char* exported) {
        ZelkExportRecord* made = nullptr;
        EXPECT_TRUE(ZelkExportRecord::createInstance(object, on(exported), &made).ok());
        if (made == nullptr) return 0;
        EXPECT_TRUE(made->save().ok());
        EXPECT_TRUE(made->unlock().ok());
        return made->tag();
    }
    static std::vector<tag_t> found(tag_t object) {
        TagList records;
        EXPECT_TRUE(ZelkExportRecord::find(object, records).ok());
        return records.tags();
    }
    static ZelkExportRecord* loaded(tag_t tag) {
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(tag).object(ZelkExportRecord::pomClassName(), &object).ok());
        return static_cast<ZelkExportRecord*>(object);
    }
};

TEST_F(ExportRecordTest, RecordsAreFoundByTheirObjectAndKeepTheirDate) {
    const tag_t first = record(101, "2024/05/01 10:00:00");
    const tag_t other = record(202, "2024/05/02 10:00:00");
    const tag_t second = record(101, "2024/06/01 10:00:00");
    // The order counts in this comparison: first comes before second, with the record of object
    // 202 created between them left out.
    EXPECT_EQ(found(101), (std::vector<tag_t>{first, second}));
    EXPECT_EQ(found(202), (std::vector<tag_t>{other}));
    EXPECT_TRUE(found(303).empty());

    // A record changed like any stored object: locked, dated, saved, read back.
    ZelkExportRecord* changed = loaded(second);
    ASSERT_TRUE(changed->lock(0).ok());
    ASSERT_TRUE(changed->setLastExportDate(on("2023/02/28 09:30:00")).ok());
    ASSERT_TRUE(changed->save().ok());
    ASSERT_TRUE(changed->unlock().ok());
    // Unloading makes the next loaded() read the record from the store, so the date below proves
    // that the save worked.
    ASSERT_TRUE(Tag(second).unload().ok());
    EXPECT_EQ(Date(loaded(second)->lastExportDate()).asString(), "2023/02/28 09:30:00");
    EXPECT_EQ(loaded(second)->exportedObject(), tag_t{101});
}

TEST_F(ExportRecordTest, ADateTheCalendarLacksOrAnArmedSwitchIsRefused) {
    const tag_t tag = record(101, "2024/05/01 10:00:00");
    ZelkExportRecord* changed = loaded(tag);
    ASSERT_TRUE(changed->lock(0).ok());
    // 2024 has a 29 February and 2023 has none, so changing only the year gives a date that does
    // not exist.
    date_s leapDay = on("2024/02/29 12:00:00");
    leapDay.year = 2023;
    EXPECT_FALSE(changed->setLastExportDate(leapDay).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kInvalidDate);

    platform::control::fail_next_calls("export_record_set_date", 1, kFault);
    EXPECT_FALSE(changed->setLastExportDate(on("2023/01/01 00:00:00")).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), kFault);
    // Neither refused call touched the date given at creation.
    EXPECT_EQ(Date(changed->lastExportDate()).asString(), "2024/05/01 10:00:00");
    ASSERT_TRUE(changed->unlock().ok());

    platform::control::fail_next_calls("export_record_find", 1, kFault);
    TagList records;
    // The tag added beforehand shows that a failed find also empties the list: size 0 is expected,
    // not 1.
    records.add(7);
    EXPECT_FALSE(ZelkExportRecord::find(101, records).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), kFault);
    EXPECT_EQ(records.size(), 0);
}

}  // namespace
