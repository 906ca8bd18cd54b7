// The export records that a release status keeps in step with its effectivities in the
// earlier release: when a saved effectivity changes or is taken off, the records of the
// item revisions carrying a status that refers to it, of their attachments carrying such
// a status and of their items are dated a year before the revision's (the item's own)
// last change. The later release leaves the records alone.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/control/clock.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/store.h"
#include "platform/control/types.h"
#include "platform/libobjstream/export_record.h"
#include "platform/libsysbase/faults.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/workspace_object.h"
#include "process_fixture.h"
#include "release_status_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::day;

constexpr int kFault = 515001;
constexpr const char* kExported = "2025/01/01 00:00:00";

// proc: item P1 with revisions A and B; datasets D and E held by A; an unrelated item Q.
// A, B and D carry one status with one effectivity, E none; every object has one export
// record.
class ExportRecordsTest : public epm_test::ReleaseStatusTest {
protected:
    void TearDown() override {
        platform::faults::set_call_observer(nullptr);
        control::reset_clock();
        ReleaseStatusTest::TearDown();
    }

    // `revisionSaved` is when A last changes; B and D change a day later each.
    void build(const char* revisionSaved = "2024/03/05 10:00:00", bool recordsOnRevisions = true) {
        control::fix_clock(day("2024/01/10 08:00:00"));
        part_ = epm_test::stored_item("P1", {"A", "B"});
        other_ = epm_test::stored_item("Q1");
        dataset_ = epm_test::stored_instance("Dataset", {{"object_name", "D"}});
        unreleased_ = epm_test::stored_instance("Dataset", {{"object_name", "E"}});
        tag_t holds = 0;
        ASSERT_EQ(control::create_relation_type("Holds", &holds), 0);
        for (const tag_t held : {dataset_, unreleased_}) {
            tag_t relation = 0;
            ASSERT_EQ(GRM_create_relation(part_.revisions[0], held, holds, 0, &relation), 0);
            ASSERT_EQ(GRM_save_relation(relation), 0);
        }

        status_ = epm_test::new_status();
        ASSERT_TRUE(status_->addUnitEffectivity(0, "1-3", &effectivity_).ok());
        ASSERT_TRUE(status_->save().ok());

        control::fix_clock(day(revisionSaved));
        ASSERT_NO_FATAL_FAILURE(release(part_.revisions[0]));
        control::advance_clock(86400);
        ASSERT_NO_FATAL_FAILURE(release(part_.revisions[1]));
        control::advance_clock(86400);
        ASSERT_NO_FATAL_FAILURE(release(dataset_));

        std::vector<tag_t> recorded = {part_.item, dataset_, unreleased_, other_};
        if (recordsOnRevisions) recorded.insert(recorded.end(), part_.revisions.begin(), part_.revisions.end());
        for (const tag_t object : recorded) {
            ZelkExportRecord* made = nullptr;
            ASSERT_TRUE(ZelkExportRecord::createInstance(object, day(kExported), &made).ok());
            ASSERT_TRUE(made->save().ok());
            ASSERT_TRUE(made->unlock().ok());
        }
        control::fix_clock(day("2025/06/01 12:00:00"));
        control::reset_errors();
    }

    void release(tag_t object) {
        epm_test::change_stored(object, [&](POMObject& loaded) {
            ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(loaded).addStatus(status_->tag(), false).ok());
        });
    }

    // Changes the effectivity's range and saves the status.
    status_t changeRange() {
        EXPECT_TRUE(status_->setEffUnitRange(effectivity_->tag(), "7-9").ok());
        return status_->save();
    }

    // The last-export date of the object's record(s), "" for none, "<differ>" when its
    // records disagree.
    static std::string exported(tag_t object) {
        TagList records;
        EXPECT_TRUE(ZelkExportRecord::find(object, records).ok());
        std::string date;
        for (const tag_t record : records.tags()) {
            POMObject* loaded = nullptr;
            EXPECT_TRUE(Tag(record).object(&loaded).ok());
            const std::string text = Date(static_cast<ZelkExportRecord*>(loaded)->lastExportDate()).asString();
            if (!date.empty() && date != text) return "<differ>";
            date = text;
        }
        return date;
    }
    // A year before the object's last change.
    static std::string yearBefore(tag_t object) {
        POMObject* loaded = nullptr;
        EXPECT_TRUE(Tag(object).object(&loaded).ok());
        date_s date{};
        EXPECT_TRUE(dynamic_cast<POMAppObject*>(loaded)->askDateLastModified(&date).ok());
        --date.year;
        return Date(date).asString();
    }

    epm_test::StoredItem part_;
    tag_t other_ = 0;
    tag_t dataset_ = 0;
    tag_t unreleased_ = 0;
    ReleaseStatus* status_ = nullptr;
    Effectivity* effectivity_ = nullptr;
};

#if WF_RELEASE9

int g_date_settings = 0;

TEST_F(ExportRecordsTest, TheRevisionsTheirAttachmentsAndTheirItemAreDatedBack) {
    ASSERT_NO_FATAL_FAILURE(build());
    platform::faults::set_call_observer([](const char* operation) {
        if (std::string(operation) == "export_record_set_date") ++g_date_settings;
    });
    g_date_settings = 0;
    ASSERT_TRUE(changeRange().ok());
    const tag_t a = part_.revisions[0];
    const tag_t b = part_.revisions[1];
    EXPECT_EQ(exported(a), yearBefore(a));
    EXPECT_EQ(exported(b), yearBefore(b));
    // The dataset takes the date of the revision that holds it, not its own.
    EXPECT_NE(yearBefore(dataset_), yearBefore(a));
    EXPECT_EQ(exported(dataset_), yearBefore(a));
    EXPECT_EQ(exported(part_.item), yearBefore(part_.item));
    // A dataset of the revision without the status was not sent out under it.
    EXPECT_EQ(exported(unreleased_), kExported);
    EXPECT_EQ(exported(other_), kExported);
    // The item reached through both revisions is dated once: four records in all.
    EXPECT_EQ(g_date_settings, 4);
    EXPECT_TRUE(codes().empty());
}

// An effectivity taken off the status dates the records back as a changed one does, and
// the status the save stores no longer names it.
TEST_F(ExportRecordsTest, AnEffectivityTakenOffDatesTheRecordsBack) {
    const std::pair<const char*, std::function<status_t(ReleaseStatus&, tag_t)>> removals[] = {
        {"removeEffectivity", [](ReleaseStatus& s, tag_t e) { return s.removeEffectivity(e); }},
        {"clearEffectivities", [](ReleaseStatus& s, tag_t) { return s.clearEffectivities(); }},
    };
    for (const auto& [label, remove] : removals) {
        SCOPED_TRACE(label);
        SetUp();
        ASSERT_NO_FATAL_FAILURE(build());
        const tag_t gone = effectivity_->tag();
        ASSERT_TRUE(remove(*status_, gone).ok());
        ASSERT_TRUE(status_->save().ok());
        const tag_t a = part_.revisions[0];
        const tag_t b = part_.revisions[1];
        EXPECT_EQ(exported(a), "2023/03/05 10:00:00");
        EXPECT_EQ(exported(b), "2023/03/06 10:00:00");
        EXPECT_EQ(exported(dataset_), "2023/03/05 10:00:00");
        EXPECT_EQ(exported(part_.item), yearBefore(part_.item));
        for (const tag_t object : {unreleased_, other_}) EXPECT_EQ(exported(object), kExported) << object;
        EXPECT_TRUE(codes().empty());
        EXPECT_FALSE(epm_test::stored(gone));
        const tag_t tag = status_->tag();
        for (const char* list : {"effectivities", "effs_to_destroy"})
            EXPECT_TRUE(epm_test::stored_tags(tag, ReleaseStatus::kClassName, list).empty()) << list;
    }
}

TEST_F(ExportRecordsTest, AnEffectivityNoStatusObjectCarriesChangesNoRecord) {
    ASSERT_NO_FATAL_FAILURE(build());
    ReleaseStatus* alone = epm_test::new_status("Alone");
    Effectivity* own = nullptr;
    ASSERT_TRUE(alone->addUnitEffectivity(0, "1-3", &own).ok());
    ASSERT_TRUE(alone->save().ok());
    ASSERT_TRUE(alone->setEffUnitRange(own->tag(), "4-5").ok());
    ASSERT_TRUE(alone->save().ok());
    for (const tag_t object : {part_.revisions[0], part_.revisions[1], dataset_, part_.item, other_})
        EXPECT_EQ(exported(object), kExported) << object;
}

TEST_F(ExportRecordsTest, TheTwentyNinthOfFebruaryGoesBackToTheTwentyEighth) {
    ASSERT_NO_FATAL_FAILURE(build("2024/02/29 10:00:00"));
    ASSERT_TRUE(changeRange().ok());
    EXPECT_EQ(exported(part_.revisions[0]), "2023/02/28 10:00:00");
    EXPECT_EQ(exported(dataset_), "2023/02/28 10:00:00");
}

TEST_F(ExportRecordsTest, ARevisionWithoutRecordsIsLeftOutWithItsAttachmentsAndItem) {
    ASSERT_NO_FATAL_FAILURE(build("2024/03/05 10:00:00", false));
    ASSERT_TRUE(changeRange().ok());
    for (const tag_t object : {dataset_, part_.item}) EXPECT_EQ(exported(object), kExported) << object;
}

TEST_F(ExportRecordsTest, ARecordThatCannotBeChangedKeepsItsDateAndTheSaveGoesOn) {
    ASSERT_NO_FATAL_FAILURE(build());
    control::fail_next_calls("export_record_set_date", 1, kFault);
    ASSERT_TRUE(changeRange().ok());
    int kept = 0;
    for (const tag_t object : {part_.revisions[0], part_.revisions[1], dataset_, part_.item})
        kept += exported(object) == kExported ? 1 : 0;
    EXPECT_EQ(kept, 1);
    // The record's failure went with it.
    EXPECT_TRUE(codes().empty());
    ASSERT_TRUE(status_->refresh(0).ok());
    EXPECT_EQ(epm_test::range_of(effectivity_->tag()), "7-9");
}

// A record another session holds locked keeps its date as well: that lock is the answer
// its question asked for, and it goes with the record.
TEST_F(ExportRecordsTest, ARecordAnotherSessionHoldsKeepsItsDateAndTheSaveGoesOn) {
    ASSERT_NO_FATAL_FAILURE(build());
    TagList records;
    ASSERT_TRUE(ZelkExportRecord::find(dataset_, records).ok());
    ASSERT_EQ(records.size(), 1);
    const int mine = control::current_session();
    const int other = control::start_session("other");
    ASSERT_NE(other, 0);
    POMObject* held = nullptr;
    ASSERT_TRUE(Tag(records.at(0)).object(&held).ok());
    ASSERT_TRUE(held->lock(0).ok());
    ASSERT_TRUE(control::switch_session(mine));
    control::reset_errors();

    ASSERT_TRUE(changeRange().ok());
    EXPECT_EQ(exported(dataset_), kExported);
    EXPECT_EQ(exported(part_.revisions[0]), yearBefore(part_.revisions[0]));
    EXPECT_TRUE(codes().empty()) << ::testing::PrintToString(codes());
    EXPECT_TRUE(control::end_session(other));
}

TEST_F(ExportRecordsTest, ARecordThatCannotBeLoadedFailsTheSave) {
    ASSERT_NO_FATAL_FAILURE(build());
    for (const tag_t object : {part_.revisions[0], part_.revisions[1], dataset_, part_.item, other_}) {
        TagList records;
        ASSERT_TRUE(ZelkExportRecord::find(object, records).ok());
        for (const tag_t record : records.tags()) ASSERT_TRUE(Tag(record).unload().ok());
    }
    control::fail_next_calls("load", 1, kFault);
    EXPECT_FALSE(changeRange().ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), kFault);
    EXPECT_NE(control::system_log().find("Error accessing ZXR record."), std::string::npos);
    control::clear_faults();
    ASSERT_TRUE(status_->refresh(0).ok());
    EXPECT_EQ(epm_test::range_of(effectivity_->tag()), "1-3");
    for (const tag_t object : {part_.revisions[0], part_.revisions[1], dataset_, part_.item})
        EXPECT_EQ(exported(object), kExported) << object;
}

#else

TEST_F(ExportRecordsTest, TheLaterReleaseLeavesTheRecordsAlone) {
    ASSERT_NO_FATAL_FAILURE(build());
    ASSERT_TRUE(changeRange().ok());
    for (const tag_t object : {part_.revisions[0], part_.revisions[1], dataset_, part_.item})
        EXPECT_EQ(exported(object), kExported) << object;
}

#endif

}  // namespace
