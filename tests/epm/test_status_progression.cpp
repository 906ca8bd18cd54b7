// The status-progression rule: a target may not be given a status that stands before its
// current one in its type's progression, read from the progression file of the data
// directory. Item revisions compare the status of the revision the "rev" argument picks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "epm/code/ebr_canned_br_handlers_internal.h"
#include "epm/include/epm_errors.h"
#include "epm/include/epm_handlers.h"
#include "epm/include/epmtask.h"
#include "error_stack_reads.h"
#include "handler_message.h"
#include "platform/control/errors.h"
#include "platform/control/faults.h"
#include "platform/control/types.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libzelkcore/workspace_object.h"
#include "release_status_fixture.h"
#include "review_fixture.h"
#include "progression_fixture.h"
#include "stored_objects.h"

namespace {

// Items and their revisions progress through three statuses; documents have only a class
// entry ("Item"); folders have a list of their own; memos have an empty list; datasets
// progress through two.
const char* const kProgression = R"(<?xml version="1.0"?>
<document>
  <userdata><value title="Type">ItemRevision</value>
    <value title="ReleaseProgressionList">Pending,Approved,Released</value></userdata>
  <userdata><value title="Type">PSBOMViewRevision</value>
    <value title="ReleaseProgressionList">Pending,Approved,Released</value></userdata>
  <userdata><value title="Type">Item</value>
    <value title="ReleaseProgressionList">Draft,Approved,Released</value></userdata>
  <userdata><value title="Type">Folder</value>
    <value title="ReleaseProgressionList">Open,Closed</value></userdata>
  <userdata><value title="Type">Dataset</value>
    <value title="ReleaseProgressionList">Checked,Released</value></userdata>
  <userdata><value title="Type">Memo</value>
    <value title="ReleaseProgressionList"></value></userdata>
</document>
)";

using namespace epm_test;
namespace control = platform::control;

#if WF_RELEASE9
constexpr bool kEarlierRelease = true;
#else
constexpr bool kEarlierRelease = false;
#endif

constexpr const char* kRule = "EPM-check-status-progression";

class StatusProgressionTest : public ProgressionTest {
protected:
    const char* progression() const override { return kProgression; }
    void SetUp() override {
        ProgressionTest::SetUp();
        if (HasFatalFailure()) return;
        (void)control::create_type("Document", "Item", nullptr);
        (void)control::create_type("Memo", "Item", nullptr);
        control::reset_errors();
    }
    const char* rule() const override { return kRule; }
};

TEST_F(StatusProgressionTest, PlainTargetsCompareTheirOwnStatus) {
    const tag_t document = typed("Item", "DOC", "Document");  // only its class has a list
    release(document, {{"Draft", "2026/01/01"}, {"Approved", "2026/02/01"}});
    const tag_t fresh = typed("Item", "NEW", "Document");
    start({fresh, document});
    const Case cases[] = {
        {"the same status again", {"-status=Approved"}, EPM_go, 0},
        {"a later status", {"-status=Released"}, EPM_go, 0},
        {"names without case", {"-STATUS=released"}, EPM_go, 0},
        {"an earlier status", {"-status=Draft"}, EPM_nogo, EPM_status_progression_backwards},
        {"a status not in the list", {"-status=Obsolete"}, EPM_nogo, EPM_status_not_in_progression},
        {"an empty status", {"-status="}, EPM_nogo, EPM_status_not_in_progression},
        {"the last value counts", {"-status=Draft", "-status=Released"}, EPM_go, 0},
        {"other names are ignored", {"-status=Released", "-colour=red"}, EPM_go, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        expect_case(c, check(c.arguments));
    }

    const HandlerRun back = check({"-status=Draft"});
    ASSERT_FALSE(back.stack.empty());
    EXPECT_EQ(last_error().texts, (std::vector<std::string>{"Draft", "Approved"}));
    const HandlerRun missing = check({"-status=Obsolete"});
    EXPECT_EQ(last_error().texts, (std::vector<std::string>{"Obsolete", "Approved"}));
    EXPECT_NE(missing.log.find("Either to be applied status or previous status of the object could not be found in "
                               "Progression Path..."),
              std::string::npos);
}

TEST_F(StatusProgressionTest, AnObjectWithoutStatusTakesAnyStatus) {
    start({typed("Item", "NEW", "Document"), stored_instance("Folder", {{"object_name", "F"}})});
    for (const char* status : {"-status=Released", "-status=Obsolete"}) {
        SCOPED_TRACE(status);
        expect_case({"", {}, EPM_go, 0}, check({status}));
    }
}

TEST_F(StatusProgressionTest, AFolderIsComparedWithItsOwnStatus) {
    const tag_t folder = stored_instance("Folder", {{"object_name", "F"}});
    release(folder, {{"Closed", "2026/01/01"}});
    start({folder});
    expect_case({"", {}, EPM_nogo, EPM_status_progression_backwards}, check({"-status=Open"}));
    expect_case({"", {}, EPM_go, 0}, check({"-status=Closed"}));
}

TEST_F(StatusProgressionTest, RevisionsCompareTheRevisionTheRevArgumentPicks) {
    // B is released last; A stands furthest in the progression; C, the target, has none.
    const StoredItem part = stored_item("P", {"A", "B", "C"});
    release(part.revisions[0], {{"Released", "2026/01/01"}});
    release(part.revisions[1], {{"Approved", "2026/03/01"}});
    start({part.revisions[2]});
    const Case cases[] = {
        {"the latest released revision by default", {"-status=Pending"}, EPM_nogo, EPM_status_progression_backwards},
        {"latest released: the same status", {"-status=Approved"}, EPM_go, 0},
        {"a word in another case falls back to the latest", {"-status=Pending", "-rev=Current_Rev"}, EPM_nogo,
         EPM_status_progression_backwards},
        {"the current revision has no status", {"-status=Pending", "-rev=current_rev"}, EPM_go, 0},
        {"the previous revision", {"-status=Pending", "-rev=previous_rev"}, EPM_nogo,
         EPM_status_progression_backwards},
        {"the greatest released revision", {"-status=Approved", "-rev=greatest_released_rev"}, EPM_nogo,
         EPM_status_progression_backwards},
        {"the greatest released revision: passing", {"-status=Released", "-rev=greatest_released_rev"}, EPM_go, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        expect_case(c, check(c.arguments));
    }
}

TEST_F(StatusProgressionTest, StructureRevisionsCompareTheViewOfTheChosenRevision) {
    // A (released furthest, no view), B (released last, its view approved), C with the
    // target view, which has no status.
    const StoredItem part = stored_item("P", {"A", "B", "C"});
    release(part.revisions[0], {{"Released", "2026/01/01"}});
    release(part.revisions[1], {{"Approved", "2026/03/01"}});
    const tag_t viewOfB = stored_bom_view_revision(part.item, part.revisions[1], "view");
    release(viewOfB, {{"Approved", "2026/03/01"}});
    const tag_t target = stored_bom_view_revision(part.item, part.revisions[2], "view");
    start({target});
    const Case cases[] = {
        {"the view of the latest released revision", {"-status=Pending"}, EPM_nogo, EPM_status_progression_backwards},
        {"the view of the previous revision", {"-status=Pending", "-rev=previous_rev"}, EPM_nogo,
         EPM_status_progression_backwards},
        {"a revision without a view: the target itself", {"-status=Pending", "-rev=greatest_released_rev"}, EPM_go, 0},
        {"the target itself", {"-status=Pending", "-rev=current_rev"}, EPM_go, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        expect_case(c, check(c.arguments));
    }
}

// A version of the dataset chain `anchor` starts (0: a chain of its own) with that number.
tag_t dataset_version(tag_t anchor, int number) {
    int classId = 0;
    int anchorAttr = 0;
    int numberAttr = 0;
    tag_t version = 0;
    EXPECT_EQ(POM_class_id_of_class("Dataset", &classId), 0);
    EXPECT_EQ(POM_attr_id_of_attr("rev_chain_anchor", "Dataset", &anchorAttr), 0);
    EXPECT_EQ(POM_attr_id_of_attr("revision_number", "Dataset", &numberAttr), 0);
    EXPECT_EQ(POM_create_instance(classId, &version), 0);
    if (anchor != 0) {
        EXPECT_EQ(POM_set_attr_tag(1, &version, anchorAttr, anchor), 0);
    }
    EXPECT_EQ(POM_set_attr_int(1, &version, numberAttr, number), 0);
    EXPECT_EQ(POM_save_instances(1, &version, 0), 0);
    return version;
}

TEST_F(StatusProgressionTest, DatasetsCompareTheVersionTheRevArgumentPicks) {
    // Version 0 is released, version 1 checked, versions 2 and 3 have none. A process
    // holds a dataset by its chain's version 0, whichever version was attached.
    const tag_t first = dataset_version(0, 0);
    const tag_t checked = dataset_version(first, 1);
    const tag_t target = dataset_version(first, 2);
    (void)dataset_version(first, 3);
    release(first, {{"Released", "2026/01/01"}});
    release(checked, {{"Checked", "2026/02/01"}});
    start({target});
    const Case cases[] = {
        {"the latest version with a status", {"-status=Checked"}, EPM_go, 0},
        {"the greatest released: the latest with a status", {"-status=Checked", "-rev=greatest_released_rev"},
         EPM_go, 0},
        {"the first version itself", {"-status=Checked", "-rev=current_rev"}, EPM_nogo,
         EPM_status_progression_backwards},
        {"the first version is its own previous one", {"-status=Checked", "-rev=previous_rev"}, EPM_nogo,
         EPM_status_progression_backwards},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        expect_case(c, check(c.arguments));
    }

    // The walk back stops at the first version with a status; the previous version of a
    // later one is the one before it.
    control::reset_errors();
    tag_t found = 0;
    ASSERT_EQ(get_previous_revision(first, &found), 0);
    EXPECT_EQ(found, first);
    ASSERT_EQ(get_latest_released_dataset(target, &found), 0);
    EXPECT_EQ(found, checked);
    ASSERT_EQ(get_previous_revision(target, &found), 0);
    EXPECT_EQ(found, checked);
    // A chain without any status answers its first version.
    const tag_t lone = dataset_version(0, 0);
    const tag_t later = dataset_version(lone, 1);
    ASSERT_EQ(get_latest_released_dataset(later, &found), 0);
    EXPECT_EQ(found, lone);
    EXPECT_TRUE(control::error_stack().empty());
}

TEST_F(StatusProgressionTest, AStructureRevisionNoRevisionCarriesIsRefused) {
    const tag_t loose = stored_instance("PSBOMViewRevision", {{"object_name", "loose"}});
    start({loose});
    expect_case({"", {}, EPM_nogo, EPM_bom_view_revision_unresolved}, check({"-status=Pending"}));
}

TEST_F(StatusProgressionTest, ThePreviousRevisionOfTheFirstIsItself) {
    const StoredItem part = stored_item("P", {"A", "B"});
    release(part.revisions[0], {{"Approved", "2026/01/01"}});
    start({part.revisions[0]});
    expect_case({"", {}, EPM_nogo, EPM_status_progression_backwards}, check({"-status=Pending", "-rev=previous_rev"}));
    expect_case({"", {}, EPM_go, 0}, check({"-status=Approved", "-rev=previous_rev"}));
}

TEST_F(StatusProgressionTest, TheStatusToApplyFromTheProcess) {
    const tag_t document = typed("Item", "DOC", "Document");
    release(document, {{"Approved", "2026/01/01"}});
    start({document}, "Draft");
    const HandlerRun fromTemplate = check({});
    if (kEarlierRelease) {
        // The earlier release does not look in the process.
        expect_case({"", {}, EPM_nogo, EPM_no_status_to_apply}, fromTemplate);
        return;
    }
    expect_case({"", {}, EPM_nogo, EPM_status_progression_backwards}, fromTemplate);
    EXPECT_EQ(last_error().texts, (std::vector<std::string>{"Draft", "Approved"}));
    // A task below the root takes the last status attached to the root task.
    const HandlerRun fromAttachment = check({}, "work");
    EXPECT_EQ(fromAttachment.result, EPM_nogo);
    ASSERT_FALSE(fromAttachment.stack.empty());
    EXPECT_EQ(last_error().texts.at(0), "Draft");
}

TEST_F(StatusProgressionTest, NoStatusToApplyIsRefused) {
    start({typed("Item", "DOC", "Document")});
    expect_case({"", {}, EPM_nogo, EPM_no_status_to_apply}, check({}));
}

TEST_F(StatusProgressionTest, UnreadableListsAndOverlongArgumentsAreExplained) {
    const tag_t memo = typed("Item", "MEMO", "Memo");
    release(memo, {{"Open", "2026/01/01"}});
    start({memo});
    // A list that is there but empty names the type instead of refusing silently.
    const HandlerRun empty = check({"-status=Open"});
    EXPECT_EQ(empty.result, EPM_nogo) << codes_of(empty);
    EXPECT_NE(std::find(empty.stack.begin(), empty.stack.end(), std::make_pair(int{EPM_progression_list_missing}, 3)),
              empty.stack.end());

    // A value too long for its field is refused, not cut short.
    const std::string longStatus = "-status=" + std::string(40, 'R');
    const std::string longRev = "-rev=" + std::string(33, 'r');
    for (const std::string& text : {longStatus, longRev}) {
        SCOPED_TRACE(text);
        const HandlerRun run = check({text.c_str()});
        expect_case({"", {}, EPM_nogo, EPM_rule_argument_too_long}, run);
        EXPECT_EQ(last_error().texts.size(), 1u);
    }
    // A value that fits goes on to the list, which is empty here.
    expect_case({"", {}, EPM_nogo, EPM_progression_list_missing}, check({("-status=" + std::string(32, 'R')).c_str()}));
}

TEST_F(StatusProgressionTest, TheLatestReleasedEnquiryIsBuiltOnceAndRebuiltAfterAFailure) {
    const StoredItem part = stored_item("P", {"A", "B"});
    release(part.revisions[0], {{"Approved", "2026/01/01"}});
    start({part.revisions[1]});
    tag_t latest = 0;
    ASSERT_EQ(get_latest_released_revision(part.revisions[1], &latest), 0);
    EXPECT_EQ(latest, part.revisions[0]);
    // Kept: asked again, it answers without being created anew.
    control::fail_next_calls("enquiry_create", 1, 990141);
    ASSERT_EQ(get_latest_released_revision(part.revisions[1], &latest), 0);
    EXPECT_EQ(latest, part.revisions[0]);
    control::clear_faults();
    // A failed run deletes it; the next call builds it again.
    control::fail_next_calls("enquiry_execute", 1, 990141);
    EXPECT_EQ(get_latest_released_revision(part.revisions[1], &latest), 990141);
    control::clear_faults();
    ASSERT_EQ(get_latest_released_revision(part.revisions[1], &latest), 0);
    EXPECT_EQ(latest, part.revisions[0]);
}

TEST_F(StatusProgressionTest, TheLatestReleasedEnquiryIsRebuiltAfterARollbackPastItsBuild) {
    const StoredItem part = stored_item("P", {"A", "B"});
    release(part.revisions[0], {{"Approved", "2026/01/01"}});
    start({part.revisions[1]});
    // The enquiry must be first built under the markpoint: a fresh process.
    in_fresh_process(nullptr, [&](FreshRun& fresh) {
        int mark = 0;
        bool changed = false;
        fresh.expect(POM_place_markpoint(&mark) == 0, "markpoint placed");
        tag_t latest = 0;
        fresh.expect(get_latest_released_revision(part.revisions[1], &latest) == 0, "first call");
        fresh.expect(POM_roll_to_markpoint(mark, &changed) == 0, "rolled back");
        // Built again: a failing build now shows.
        control::fail_next_calls("enquiry_create", 1, 990141);
        fresh.expect(get_latest_released_revision(part.revisions[1], &latest) == 990141, "built again");
        control::clear_faults();
        fresh.expect(get_latest_released_revision(part.revisions[1], &latest) == 0 && latest == part.revisions[0],
                     "answers after the failed build");
    });
}

TEST_F(StatusProgressionTest, AnUnusableDataDirectoryReadsNoFile) {
    const tag_t document = typed("Item", "DOC", "Document");
    release(document, {{"Approved", "2026/01/01"}});
    start({document});
    const std::string tooLong(300, 'd');
    for (const char* value : {static_cast<const char*>(nullptr), tooLong.c_str()}) {
        if (value == nullptr) {
            ::unsetenv("ZELK_DATA");
        } else {
            ::setenv("ZELK_DATA", value, 1);
        }
        in_fresh_process(nullptr, [&](FreshRun& fresh) {
            Arguments arguments({"-status=Released"});
            control::reset_errors();
            const EPM_decision_e decision =
                EPM_check_status_progression(rule_message(tasks.at("proc"), EPM_complete_action, arguments.get()));
            fresh.expect(decision == EPM_nogo, "no-go");
            const auto stack = control::error_stack();
            fresh.expect(!stack.empty() && stack.back().code == EPM_progression_file_unreadable &&
                             stack.back().severity == 3,
                         "33105 stored");
        });
    }
}

}  // namespace
