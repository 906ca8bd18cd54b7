// The synchronisation date of a view revision with the CAD system: the job description's
// element from the CAD master or else the revision cache, and the two lookups behind it
// with their one-entry caches, their debug lines and what a rollback takes back.
//
// The lookups keep what their first use found for the process. Each test runs inside a
// markpoint that its end rolls back, which takes that back too, so that every test
// starts as a fresh process would.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epm/code/epm_canned_handlers.h"
#include "epm/include/epm_schema.h"
#include "platform/control/preferences.h"
#include "platform/control/store.h"
#include "platform/control/types.h"
#include "platform/libdatasets/ae.h"
#include "platform/libdatasets/ae_internal.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsheets/form.h"
#include "platform/libzelkcore/aom.h"
#include "platform/libzelkcore/relation.h"
#include "platform/libzelkcore/type.h"
#include "structure_fixture.h"

namespace {

using namespace epm_test;
namespace control = platform::control;

// Checks an XML element and the lookups that produce it against a store holding a schema the
// fixture defines. A test builds a part and its structure of a given view type, then may attach a
// dated dataset through master() or a text through cache(). It then either expands the structure
// with write() and searches the XML, or calls the lookups directly and compares tags, log text and
// statement counts. Objects must be in place before the first question about them, because answers
// are kept between calls.
constexpr const char* kLabel = "sync";

// Counts matches that do not overlap, as each search resumes behind the previous match. The part
// must not be empty: the position would then never advance and the loop would not end.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class SyncDates : public StructureTest {
protected:
    void SetUp() override {
        StructureTest::SetUp();
        // An ASSERT that fails in the base set-up leaves only that function, so the failure has to
        // be asked for here before anything is built on it.
        if (HasFatalFailure()) return;
        defineForm();
        tag_t formType = 0;
        ASSERT_EQ(ZELKTYPE_create("BVRSyncInfo", "Form", &formType), 0);
        // The reference name BVRSYNCINFO given here is the one under which master() attaches its
        // form, so the two must stay the same.
        masterType_ = platform::datasets::define_type("NQMASTER", {{"BVRSYNCINFO", "FORM"}}, "", {});
        ASSERT_NE(masterType_, tag_t{0});
        ASSERT_EQ(control::create_relation_type("Specs", &specs_), 0);
        control::define_preference(4, "ZELK_NQ_View_Type", {"cad"});
        control::reset_errors();
        // Placed last, so that the types, the relation type and the preference lie before the mark
        // and the rollback takes back only what the test itself did.
        ASSERT_EQ(POM_place_markpoint(&mark_), 0);
    }
    void TearDown() override {
        bool changed = false;
        // The rollback comes before the base class tears down, while the store that the mark
        // belongs to is still set up.
        EXPECT_EQ(POM_roll_to_markpoint(mark_, &changed), 0);
        StructureTest::TearDown();
    }

    // The revision's CAD master with its form holding the date (none: null).
    void master(tag_t revision, const date_s* synced) const {
        tag_t form = 0;
        ASSERT_EQ(FORM_create("sync", "", "BVRSyncInfo", &form), 0);
        ASSERT_EQ(AOM_save(form), 0);
        tag_t storage = 0;
        // The date is not on the form itself but on its storage instance, which is asked for once
        // the form is saved.
        ASSERT_EQ(FORM_ask_pom_instance(form, &storage), 0);
        // With no date the storage is left untouched, which gives a master that exists but has a
        // null date, a different case from having no master.
        if (synced != nullptr) {
            change_stored(storage, [&](POMObject& loaded) {
                auto* date = dynamic_cast<POMDate*>(loaded.holderFor(attr_of("BVRSyncInfoStorage", "last_struct_mod")));
                // An ASSERT inside the lambda leaves only the lambda: the test is marked as
                // failed, but master() goes on to build the dataset.
                ASSERT_NE(date, nullptr);
                ASSERT_TRUE(date->assign(*synced).ok());
            });
        }
        tag_t dataset = 0;
        ASSERT_EQ(AE_create_dataset_with_id(masterType_, "master", "", "M", nullptr, &dataset), 0);
        ASSERT_EQ(AE_add_dataset_named_ref(dataset, "BVRSYNCINFO", 0, form), 0);
        ASSERT_EQ(AOM_save(dataset), 0);
        ASSERT_EQ(AOM_unlock(dataset), 0);
        tag_t relation = 0;
        // The relation runs from the revision to the dataset. Calling master() twice on one
        // revision attaches two masters, and the order of the calls is then the order of
        // attachment.
        ASSERT_EQ(GRM_create_relation(revision, dataset, specs_, 0, &relation), 0);
        ASSERT_EQ(GRM_save_relation(relation), 0);
    }
    // The revision's cache object with the text (null: a null value).
    static tag_t cache(tag_t revision, const char* text) {
        // The date is stored here as plain text, so a value that is no full date, such as
        // "2024-01-01 T", can be stored too.
        return stored_instance("PDI_reprev_cache", {{"item_rev", nullptr, revision}, {"NQ_SYNCHRONISATION_DATE", text}});
    }

    tag_t masterType_ = 0;
    tag_t specs_ = 0;
    int mark_ = 0;
};

TEST_F(SyncDates, TheElementComesFromTheCadMasterElseFromTheRevisionCache) {
    // Months count from zero in date_s, so the 6 is July and the date is written as 2025/07/08
    // 09:10:11.
    const date_s synced{2025, 6, 8, 9, 10, 11};
    enum class Master { none, dated, null };
    const struct {
        const char* what;
        const char* viewType;
        Master master;
        // Two kinds of absence are kept apart: without a cache object no element is written, while
        // an object with a null value gives an element reading "null or empty".
        const char* cache;  // the cache's text: null for no cache object, "" for a null value
        const char* written;  // null for no element
    } cases[] = {
        {"the CAD master's date", "cad", Master::dated, nullptr, "2025/07/08 09:10:11"},
        {"the first source wins", "cad", Master::dated, "2024-01-01", "2025/07/08 09:10:11"},
        {"no master: the cache's text as stored", "cad", Master::none, "2024-01-01 T", "2024-01-01 T"},
        {"a master without a date: the cache", "cad", Master::null, "2024-02-02", "2024-02-02"},
        {"a null cache value", "cad", Master::null, "", "null or empty"},
        {"a master without a date and no cache", "cad", Master::null, nullptr, nullptr},
        {"nothing", "cad", Master::none, nullptr, nullptr},
        {"a view of another type", "view", Master::dated, "2024-01-01", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a part of its own, S1, S2 and so on, so neither an attachment nor a kept
        // answer of an earlier case can decide it.
        const Part p = part("S" + std::to_string(++n));
        const tag_t structureOf = structure(p, p.name + " structure", false, c.viewType);
        if (c.master != Master::none) master(p.revision, c.master == Master::dated ? &synced : nullptr);
        // The table's empty string becomes a null pointer here, which stores a null value rather
        // than an empty text.
        if (c.cache != nullptr) (void)cache(p.revision, *c.cache != '\0' ? c.cache : nullptr);
        const Written got = write(structureOf, 0, nullptr, nullptr);
        EXPECT_EQ(got.result, 0) << got.log;
        // A missing source is no error: also in the cases without an element, nothing may be
        // deferred.
        EXPECT_EQ(got.deferred, std::vector<std::string>{});
        // The two leading spaces belong to the expected text, so the element's indentation is
        // checked as well.
        const std::string syncDate = "  <zELK_Proc_XML_Proc_WSO_NQBVR_SyncDate>";
        const std::size_t found = got.text.find(syncDate);
        if (c.written == nullptr) {
            EXPECT_EQ(found, std::string::npos) << got.text;
        } else {
            // The closing tag and line end are part of the search, so a longer value that merely
            // begins with the expected one does not pass.
            EXPECT_NE(got.text.find(syncDate + c.written + "</zELK_Proc_XML_Proc_WSO_NQBVR_SyncDate>\n"),
                      std::string::npos)
                << got.text;
            // Between the mode and the structure date.
            EXPECT_LT(got.text.find("BOMmode"), found);
            EXPECT_GT(got.text.find("BVR_Struct_LastModifiedDate"), found);
        }
    }
}

TEST_F(SyncDates, AViewRevisionAskedAgainIsAnsweredWithoutTheStore) {
    const Part p = part("P");
    const tag_t bvr = structure(p, "P structure", false, "cad");
    const tag_t cached = cache(p.revision, "2024-03-03");
    tag_t revision = 0;
    tag_t object = 0;
    {
        // The counter lives in its own block so that it covers just these two calls. The count
        // above zero shows that the counter sees the lookups' statements, without which the zero
        // expected below would prove nothing.
        const control::StatementCounter counter;
        EXPECT_EQ(get_nq_bvr_owning_rev(0, kLabel, bvr, &revision), 0);
        EXPECT_EQ(get_nq_bvr_synch_object(0, kLabel, bvr, &object), 0);
        EXPECT_GT(counter.count(), 0);
    }
    EXPECT_EQ(revision, p.revision);
    EXPECT_EQ(object, cached);
    {
        const control::StatementCounter counter;
        // Cleared so that the values compared after the block must come from the second pair of
        // calls.
        revision = object = 0;
        EXPECT_EQ(get_nq_bvr_owning_rev(0, kLabel, bvr, &revision), 0);
        EXPECT_EQ(get_nq_bvr_synch_object(0, kLabel, bvr, &object), 0);
        EXPECT_EQ(counter.count(), 0);
    }
    EXPECT_EQ(revision, p.revision);
    EXPECT_EQ(object, cached);

    // The log is emptied first because the check below wants the message at its very start: rfind
    // with position 0 matches only there.
    control::clear_system_log();
    EXPECT_EQ(get_nq_bvr_synch_object(1, kLabel, bvr, &object), 0);
    const std::string log = control::system_log();
    EXPECT_EQ(log.rfind("sync: returning cached nq synch object for obj_id=", 0), 0u) << log;
    EXPECT_NE(log.find("name=P structure"), std::string::npos) << log;
    EXPECT_TRUE(control::error_codes().empty());
}

TEST_F(SyncDates, AViewRevisionOfSeveralRevisionsIsTheFirstOnesAndIsDescribedWithThem) {
    const Part a = part("A");
    const Part b = part("B");
    const Part c = part("C");
    const tag_t bvr = structure(a, "shared", false, "cad");
    // structure() has already put the view revision on A; adding it to the structure revisions of
    // B and C makes three carriers, the number the log line names.
    append_stored_tags(b.revision, "ItemRevision", "structure_revisions", {bvr});
    append_stored_tags(c.revision, "ItemRevision", "structure_revisions", {bvr});
    control::clear_system_log();
    tag_t revision = 0;
    EXPECT_EQ(get_nq_bvr_owning_rev(1, kLabel, bvr, &revision), 0);
    EXPECT_EQ(revision, a.revision);
    const std::string log = control::system_log();
    EXPECT_EQ(log.rfind("sync: bvr is shared by 3 ItemRevisions:\n", 0), 0u) << log;
    // The view revision, then each revision.
    EXPECT_EQ(occurrences(log, "obj_id="), 4u) << log;
    EXPECT_LT(log.find("name=shared"), log.find("name=A/A"));
    // Together with the count of four descriptions, these comparisons show that the view revision
    // and all three carriers are described, not just the one returned.
    EXPECT_LT(log.find("name=B/A"), log.find("name=C/A"));
}

TEST_F(SyncDates, TheFirstMasterInAttachmentOrderGivesTheDate) {
    const Part p = part("M");
    const tag_t bvr = structure(p, "M structure", false, "cad");
    // January, as months count from zero: the expected text has 01 where this has 0. The second
    // date is later, so choosing the latest date instead of the first master would fail.
    const date_s first{2025, 0, 2, 3, 4, 5};
    const date_s second{2025, 5, 6, 7, 8, 9};
    master(p.revision, &first);
    master(p.revision, &second);
    control::clear_system_log();
    char* text = nullptr;
    EXPECT_EQ(get_nq_bvr_sync_date(1, kLabel, bvr, &text), 0);
    EXPECT_STREQ(text, "2025/01/02 03:04:05");
    // The text is handed over to the caller, who frees it with SM_free.
    SM_free(text);
    // The whole log is compared, so with debug on the call may write this single line and nothing
    // else.
    EXPECT_EQ(control::system_log(), "sync: get_nq_bvr_sync_date: sync_date=2025/01/02 03:04:05\n");
}

TEST_F(SyncDates, ALookupLeavesAnObjectTheActionHoldsAsTheActionLeftIt) {
    const Part p = part("H");
    const tag_t bvr = structure(p, "H structure", false, "cad");
    // The running action has changed the revision and not saved it yet.
    ASSERT_EQ(AOM_refresh(p.revision, 1), 0);
    // The new name exists only in the session's copy. A lookup that read the revision again from
    // the store would lose it, and the name asked for below would be the stored one.
    ASSERT_EQ(AOM_set_value_string(p.revision, "object_name", "changed, not saved"), 0);
    tag_t revision = 0;
    EXPECT_EQ(get_nq_bvr_owning_rev(0, kLabel, bvr, &revision), 0);
    EXPECT_EQ(revision, p.revision);
    char* name = nullptr;
    ASSERT_EQ(AOM_ask_name(p.revision, &name), 0);
    EXPECT_STREQ(name, "changed, not saved");
    SM_free(name);
}

TEST_F(SyncDates, ARollbackPastTheFirstUseMakesTheNextUseLookAgain) {
    const Part p = part("R");
    const tag_t bvr = structure(p, "R structure", false, "cad");
    (void)structure(part("V"), "V structure", false, "view");
    // A second mark inside the fixture's own. The structures lie before it and survive the
    // rollback, so only what the lookup kept is taken back.
    int mark = 0;
    ASSERT_EQ(POM_place_markpoint(&mark), 0);
    tag_t revision = 0;
    EXPECT_EQ(get_nq_bvr_owning_rev(0, kLabel, bvr, &revision), 0);
    EXPECT_EQ(revision, p.revision);
    bool changed = false;
    ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);

    // The site names another CAD view type: a lookup that kept its first use would still
    // answer from before.
    control::define_preference(4, "ZELK_NQ_View_Type", {"view"});
    EXPECT_EQ(get_nq_bvr_owning_rev(0, kLabel, bvr, &revision), 0);
    // The variable still held R's revision before the call, so the zero shows that the lookup
    // looked again, found the "cad" view not to match "view", and cleared its output.
    EXPECT_EQ(revision, tag_t{0});
}

// A lookup's last answer made inside a markpoint goes with its rollback: the view revision
// the rollback removed is looked for again, and nothing is found of it.
TEST_F(SyncDates, ALastAnswerMadeInsideARolledBackMarkpointIsGone) {
    const Part kept = part("K");
    const tag_t keptView = structure(kept, "K structure", false, "cad");
    (void)cache(kept.revision, "2024-04-04");
    const struct {
        const char* what;
        // Both lookups share this signature, so one sequence of steps serves for both.
        int (*lookup)(int debug, const char* label, tag_t viewRevision, tag_t* found);
    } cases[] = {
        {"the owning revision", get_nq_bvr_owning_rev},
        {"the cache object", get_nq_bvr_synch_object},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first use, and an answer, before the markpoint.
        tag_t found = 0;
        // Asking before the mark keeps the first use's findings through the rollback. What is
        // tested is then the last answer alone, unlike in the test before.
        EXPECT_EQ(c.lookup(0, kLabel, keptView, &found), 0);
        EXPECT_NE(found, tag_t{0});
        int mark = 0;
        ASSERT_EQ(POM_place_markpoint(&mark), 0);
        // The name G is used again in the second case, which works because the rollback has
        // removed the first G.
        const Part gone = part("G");
        const tag_t goneView = structure(gone, "G structure", false, "cad");
        (void)cache(gone.revision, "2024-05-05");
        // This answer replaces the one kept for K, so at the rollback the kept entry is about an
        // object that is going away.
        EXPECT_EQ(c.lookup(0, kLabel, goneView, &found), 0);
        EXPECT_NE(found, tag_t{0});
        bool changed = false;
        ASSERT_EQ(POM_roll_to_markpoint(mark, &changed), 0);
        // Cleared because it still holds the answer from before the rollback. The next call's
        // return code is left unchecked, as only the absence of a result matters for a view
        // revision that is gone.
        found = 0;
        (void)c.lookup(0, kLabel, goneView, &found);
        EXPECT_EQ(found, tag_t{0});
        // Errors that the lookup may have left for the removed view revision must not carry over
        // into the next case.
        control::reset_errors();
    }
}

}  // namespace
