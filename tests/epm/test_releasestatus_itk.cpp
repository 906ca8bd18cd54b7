// Release statuses as callers see them: the exported functions with the rules of the
// status behind them, the effectivity users of a site, statuses put on objects (stamped
// once, every object tried) and taken off a task's targets, and the runtime properties.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/releasestatus_itk.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libzelk/login_user.h"
#include "platform/libzelk/preferences.h"
#include "platform/libzelkcore/workspace_object.h"
#include "legacy_store_fixture.h"
#include "process_fixture.h"
#include "release_status_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::day;

// Injected through fail_next_calls, so that the reader test can tell its own failure from an error
// the functions raise themselves.
constexpr int kFault = 515002;

// First in this file: the baseline names are read once per process.
TEST(ItkBaselineNames, WithoutThePreferenceNoNamesButTheFileMustStillLoad) {
    // A plain TEST has no fixture behind it, so the world is emptied by hand before the first
    // question is asked.
    epm_test::LegacySite::resetWorld();
    // No data directory: the site's definitions cannot be made from the base file.
    std::vector<std::string> names{"stale"};
    // The entry "stale" is there for the second call below: the names must come back empty because
    // the function cleared the list, not because it started out empty.
    EXPECT_FALSE(ReleaseStatus::askBaselineReleaseStatusNames(names).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), EPM_no_definition_anchor);

    // The object has to outlive the calls that follow, as it provides the site's files. The same
    // question now succeeds, so the failure above must not have been remembered as the answer for
    // the process.
    const epm_test::LegacySite site;
    ASSERT_TRUE(ReleaseStatus::askBaselineReleaseStatusNames(names).ok());
    EXPECT_TRUE(names.empty());
    // The definitions were made from the shipped base file.
    tag_t procedure = 0;
    ASSERT_EQ(EPM_find_process_def("Review Process", &procedure), 0);
    char status[33] = "";
    ASSERT_EQ(CR_ask_process_def_status_name(procedure, status), 0);
    EXPECT_STREQ(status, "Released");
}

class ReleaseStatusFunctionsTest : public epm_test::ProcessTest {
protected:
    // A fatal failure inside a called function ends only that function, hence the check after each
    // step: the release status classes need the world that the base set-up builds.
    void SetUp() override {
        ProcessTest::SetUp();
        if (HasFatalFailure()) return;
        epm_test::set_up_release_status_classes();
        if (HasFatalFailure()) return;
        // Several tests compare the whole error stack, so nothing the set-up left there may
        // remain.
        control::reset_errors();
    }

    // Returns the tag, so it can only use EXPECT: the ASSERT macros need a void function. After a
    // failure the caller goes on with whatever tag was written, 0 if none was.
    static tag_t created(const char* name = "Released") {
        tag_t status = 0;
        EXPECT_EQ(CR_create_release_status(name, &status), 0) << name;
        return status;
    }

    // The statuses an object carries, as this session holds it.
    static std::vector<tag_t> statusesOf(tag_t object) {
        // If the object cannot be loaded as a workspace object, the cast gives null and the list
        // comes back empty. The failed expectation is then what tells this apart from an object
        // without statuses.
        POMObject* loaded = nullptr;
        EXPECT_TRUE(Tag(object).object(WorkspaceObject::pomClassName(), &loaded).ok());
        TagList statuses;
        auto* workspaceObject = dynamic_cast<WorkspaceObject*>(loaded);
        if (workspaceObject != nullptr) {
            EXPECT_TRUE(workspaceObject->listMyStatuses(statuses).ok());
        }
        return statuses.tags();
    }

    // A saved dataset, a version of `anchor` when given.
    static tag_t dataset(const char* name, tag_t anchor = 0) {
        return epm_test::stored_instance("Dataset", {{"object_name", name}, {"rev_chain_anchor", nullptr, anchor}});
    }

    // Gives the status to the object as the suite's own status service would.
    static void carry(tag_t object, tag_t status) {
        // Puts the status on the object directly and not through EPM_add_release_status, so tests
        // of removal do not depend on that function. The ASSERT inside the lambda leaves the
        // lambda only, not the test.
        epm_test::change_stored(object, [&](POMObject& o) {
            ASSERT_TRUE(dynamic_cast<WorkspaceObject&>(o).addStatus(status, false).ok());
        });
    }
};

// ---- effectivity users ----

TEST_F(ReleaseStatusFunctionsTest, EffectivityUsersComeFromTheSiteLists) {
    // One user with two roles in the same group: the rows below can then show that the current
    // role counts, not a role the user merely holds.
    ASSERT_NE(control::create_group("eng"), tag_t{0});
    for (const char* role : {"Designer", "Checker"}) ASSERT_NE(control::create_role(role), tag_t{0});
    ASSERT_NE(control::create_user({.id = "ann"}), tag_t{0});
    ASSERT_NE(control::add_member("ann", "eng", "Designer", true), tag_t{0});
    ASSERT_NE(control::add_member("ann", "eng", "Checker"), tag_t{0});
    using List = std::optional<std::vector<std::string>>;
    // A preference that is defined but has no values, as opposed to nullopt, where it is not
    // defined at all. Both must count as no restriction.
    const List none = std::vector<std::string>{};
    // With both lists empty or absent, everyone qualifies; otherwise a match in either list is
    // enough. Users {bob} with roles {Designer} accepts ann as Designer through the role, while
    // roles {Designer} alone refuses her as Checker. Names match whole and by case: neither "Ann"
    // nor "an" is ann.
    const struct {
        List users;
        List roles;
        const char* role;  // ann's current role; null: a login without one
        bool answer;
    } cases[] = {
        {std::nullopt, std::nullopt, nullptr, true},
        {none, none, "Designer", true},
        {List{{"ann"}}, std::nullopt, "Designer", true},
        {List{{"bob", "ann"}}, none, "Designer", true},
        {List{{"Ann"}}, std::nullopt, "Designer", false},
        {List{{"an"}}, std::nullopt, "Designer", false},
        {std::nullopt, List{{"Designer"}}, "Designer", true},
        {List{{"bob"}}, List{{"Designer"}}, "Designer", true},
        {std::nullopt, List{{"Designer"}}, "Checker", false},
        {std::nullopt, List{{"designer"}}, "Designer", false},
        {std::nullopt, List{{"Designer"}}, nullptr, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index++);
        // Without this a row with nullopt would still see the lists defined by the row before it.
        control::reset_preferences();
        if (c.users) control::define_preference(control::kSiteLayer, "ZELK_effectivity_users", *c.users);
        if (c.roles) control::define_preference(control::kSiteLayer, "ZELK_effectivity_roles", *c.roles);
        if (c.role != nullptr)
            ASSERT_EQ(control::log_in_as("ann", "eng", c.role), 0);
        else
            control::set_login({.userId = "ann", .userName = "ann"});
        // The caller's own scope, which would not see the site's lists, comes back.
        ASSERT_EQ(PREF_set_search_scope(1), 0);
        control::reset_errors();
        // Starts as the opposite of the expected answer, so a call that succeeds without writing
        // its output fails the row.
        EPM_logical_t answer = !c.answer;
        EXPECT_EQ(CR_ask_is_effectivity_user(&answer), 0);
        EXPECT_EQ(static_cast<bool>(answer), c.answer);
        EXPECT_TRUE(control::error_codes().empty());
        int scope = 0;
        ASSERT_EQ(PREF_ask_search_scope(&scope), 0);
        EXPECT_EQ(scope, 1);
    }
}

// ---- the functions ----

TEST_F(ReleaseStatusFunctionsTest, ACreatedStatusReadsAsUnsetThroughTheFunctions) {
    const tag_t status = created("Released");
    ASSERT_NE(status, tag_t{0});
    // The outputs start with values no unset status would give, which proves that each reader
    // writes them: -1 for serial numbers, the null date for dates and 0 for the job.
    int start = 7;
    int end = 7;
    ASSERT_EQ(CR_ask_unit_effectivity(status, &start, &end), 0);
    EXPECT_EQ(start, -1);
    EXPECT_EQ(end, -1);
    date_s from = day("2020/01/01");
    date_s to = from;
    ASSERT_EQ(CR_ask_date_effectivity(status, &from, &to), 0);
    EXPECT_EQ(from, POM_null_date());
    EXPECT_EQ(to, POM_null_date());
    tag_t job = 4711;
    ASSERT_EQ(CR_ask_status_job(status, &job), 0);
    EXPECT_EQ(job, tag_t{0});
    char type[33] = "junk";
    ASSERT_EQ(CR_ask_release_status_type(status, type), 0);
    EXPECT_STREQ(type, "Released");

    // A name may have 32 characters, which with the terminator fill the char[33] buffers used
    // here. This one has 33, so it is refused and the output tag is set to 0 rather than left at
    // 4711.
    tag_t refused = 4711;
    EXPECT_EQ(CR_create_release_status(std::string(33, 'n').c_str(), &refused), platform::codes::kStringTooLong);
    EXPECT_EQ(refused, tag_t{0});
}

TEST_F(ReleaseStatusFunctionsTest, TheSettersKeepTheRulesOfTheStatus) {
    const tag_t status = created("Released");
    int start = 0;
    int end = 0;
    // A refused range must leave both ends as they were: after 10 to 5 the status still reads -1
    // and -1, not a half-stored 10.
    EXPECT_EQ(CR_set_unit_effectivity(status, 10, 5), CR_end_serial_number_before_start);
    ASSERT_EQ(CR_ask_unit_effectivity(status, &start, &end), 0);
    EXPECT_EQ(start, -1);
    EXPECT_EQ(end, -1);
    ASSERT_EQ(CR_set_unit_effectivity(status, 10, 20), 0);
    ASSERT_EQ(CR_ask_unit_effectivity(status, &start, &end), 0);
    EXPECT_EQ(start, 10);
    EXPECT_EQ(end, 20);

    const date_s march = day("2024/03/01");
    const date_s april = day("2024/04/01");
    EXPECT_EQ(CR_set_date_effectivity(status, april, march), CR_end_date_before_start);
    ASSERT_EQ(CR_set_date_effectivity(status, march, april), 0);
    date_s from{};
    date_s to{};
    ASSERT_EQ(CR_ask_date_effectivity(status, &from, &to), 0);
    EXPECT_EQ(from, march);
    EXPECT_EQ(to, april);

    // An ordinary item stands in for the job: the setter takes its tag without asking for a
    // process.
    const tag_t job = epm_test::stored_item("JOB");
    ASSERT_EQ(CR_set_status_job(status, job), 0);
    tag_t read = 0;
    ASSERT_EQ(CR_ask_status_job(status, &read), 0);
    EXPECT_EQ(read, job);

    // The limit from both sides: 33 characters are refused and the old type stays, 32 are stored
    // and read back whole.
    const std::string longest(32, 'L');
    char type[33] = "";
    EXPECT_EQ(CR_set_release_status_type(status, (longest + "X").c_str()), platform::codes::kStringTooLong);
    ASSERT_EQ(CR_ask_release_status_type(status, type), 0);
    EXPECT_STREQ(type, "Released");
    ASSERT_EQ(CR_set_release_status_type(status, longest.c_str()), 0);
    ASSERT_EQ(CR_ask_release_status_type(status, type), 0);
    EXPECT_EQ(std::string(type), longest);

    // Initializing a status already in use gives it the new name and also drops the serial
    // numbers, dates and job set above.
    ASSERT_EQ(CR_initialize_release_status(status, "Fresh"), 0);
    const ReleaseStatus* fresh = epm_test::status_of(status);
    EXPECT_STREQ(fresh->name(), "Fresh");
    EXPECT_EQ(fresh->startSerialNumber(), -1);
    EXPECT_TRUE(fresh->startDate().isNull());
    EXPECT_EQ(fresh->jobTag(), tag_t{0});
}

TEST_F(ReleaseStatusFunctionsTest, ATagThatIsNoStatusIsRefusedWithTheOutputsAsSetFirst) {
    // A valid tag of a stored object, so the refusals below come from its class and not from a tag
    // that cannot be resolved.
    const tag_t item = epm_test::stored_item("ITEM-1");
    int start = 7;
    int end = 7;
    date_s from = day("2020/01/01");
    date_s to = from;
    tag_t job = 4711;
    char type[33] = "junk";
    const struct {
        const char* function;
        std::function<int()> call;
    } calls[] = {
        {"CR_initialize_release_status", [&] { return CR_initialize_release_status(item, "x"); }},
        {"CR_ask_unit_effectivity", [&] { return CR_ask_unit_effectivity(item, &start, &end); }},
        {"CR_ask_date_effectivity", [&] { return CR_ask_date_effectivity(item, &from, &to); }},
        {"CR_set_unit_effectivity", [&] { return CR_set_unit_effectivity(item, 1, 2); }},
        {"CR_ask_status_job", [&] { return CR_ask_status_job(item, &job); }},
        {"CR_ask_release_status_type", [&] { return CR_ask_release_status_type(item, type); }},
        {"CR_set_release_status_type", [&] { return CR_set_release_status_type(item, "x"); }},
        {"CR_remove_status_from_targets", [&] { return CR_remove_status_from_targets(item, item); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.function);
        control::reset_errors();
        EXPECT_EQ(c.call(), platform::codes::kWrongClass);
    }
    // The unit and date readers set their outputs to the unset values before they look at the tag,
    // so these change even on refusal. The job and type readers write only after the status is
    // found: a caller must not take its job variable for 0 after an error.
    EXPECT_EQ(start, -1);
    EXPECT_EQ(end, -1);
    EXPECT_EQ(from, POM_null_date());
    EXPECT_EQ(job, tag_t{4711});
    EXPECT_STREQ(type, "junk");
}

TEST_F(ReleaseStatusFunctionsTest, AReaderAnswersWhatReadingStoredAndLeavesItOnTheStack) {
    const tag_t status = created();
    const struct {
        const char* function;
        std::function<int()> call;
    } readers[] = {
        {"CR_ask_unit_effectivity",
         [&] {
             int start = 0;
             int end = 0;
             return CR_ask_unit_effectivity(status, &start, &end);
         }},
        {"CR_ask_date_effectivity",
         [&] {
             date_s from{};
             date_s to{};
             return CR_ask_date_effectivity(status, &from, &to);
         }},
        {"CR_ask_status_job",
         [&] {
             tag_t job = 0;
             return CR_ask_status_job(status, &job);
         }},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.function);
        control::reset_errors();
        // Only the next read fails, and it happens inside the reader because the status was
        // created before the fault was set.
        control::fail_next_calls("read", 1, kFault);
        EXPECT_EQ(r.call(), kFault);
        // Exactly one entry: the reader must neither clear the error it returns nor store it a
        // second time. No protect mark may be left behind on this path either.
        EXPECT_EQ(control::error_codes(), std::vector<int>{kFault});
        EXPECT_TRUE(control::protect_mark_depths().empty());
    }
}

// ---- statuses on objects ----

#if !WF_RELEASE9
TEST_F(ReleaseStatusFunctionsTest, TheFirstApplicationStampsTheReleaseDate) {
    control::fix_clock(day("2024/03/01 10:00:00"));
    const tag_t status = created();
    // No objects at all: the call still stamps and stores the date, which is why the status is
    // reloaded before it is compared.
    ASSERT_EQ(EPM_add_release_status(status, 0, nullptr, false), 0);
    const Date stamped(day("2024/03/01 10:00:00"));
    EXPECT_EQ(epm_test::reloaded(epm_test::status_of(status))->dateReleased(), stamped);

    // Two months later the same status goes onto real objects. The date must stay at March, as
    // only an unset date is stamped.
    control::fix_clock(day("2024/05/01 10:00:00"));
    const tag_t objects[] = {epm_test::stored_item("A"), epm_test::stored_item("B")};
    ASSERT_EQ(EPM_add_release_status(status, 2, objects, false), 0);
    EXPECT_EQ(epm_test::reloaded(epm_test::status_of(status))->dateReleased(), stamped);
    for (const tag_t object : objects) EXPECT_EQ(statusesOf(object), std::vector<tag_t>{status});
}

TEST_F(ReleaseStatusFunctionsTest, ADatasetGivesTheStatusToItsVersionZero) {
    const tag_t anchor = dataset("drawing");
    // The status is asked for on this later version but lands on the anchor, and the version
    // itself carries none.
    const tag_t version = dataset("drawing", anchor);
    const tag_t status = created();
    ASSERT_EQ(EPM_add_release_status(status, 1, &version, false), 0);
    EXPECT_EQ(statusesOf(anchor), std::vector<tag_t>{status});
    EXPECT_TRUE(statusesOf(version).empty());
}

// The call is all or nothing: one object it cannot change, and no object gets the status.
TEST_F(ReleaseStatusFunctionsTest, AnObjectLockedByAnotherUserFailsTheWholeCall) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "bypass held" : "bypass not held");
        const tag_t objects[] = {epm_test::stored_item("A"), epm_test::stored_item("B"), epm_test::stored_item("C")};
        // start_session makes the new session the current one, so the lock is taken there.
        // Switching back is needed for the call to meet a lock that belongs to someone else.
        const int mine = control::current_session();
        const int other = control::start_session("other");
        POMObject* theirs = nullptr;
        ASSERT_TRUE(Tag(objects[0]).object(&theirs).ok());
        ASSERT_TRUE(theirs->lock(0).ok());
        ASSERT_TRUE(control::switch_session(mine));
        if (held) {
            ASSERT_EQ(loginUser::grantByPassPrivilege(), 0);
        }

        const tag_t status = created();
        control::reset_errors();
        const int code = EPM_add_release_status(status, 3, objects, false);
        EXPECT_NE(code, 0);
        EXPECT_EQ(code, ERROR_store_ask_last_ifail());
        for (const tag_t object : objects) EXPECT_TRUE(statusesOf(object).empty());
        // The privilege must be as the call found it, on or off, even though the call failed;
        // bypass does not get past another session's lock.
        bool on = !held;
        ASSERT_EQ(loginUser::isByPassPrivilege(&on), 0);
        EXPECT_EQ(on, held);
        // Ends the lock and the privilege before the next round. In the first round nothing was
        // granted, and revoking must succeed all the same.
        ASSERT_TRUE(control::end_session(other));
        ASSERT_EQ(loginUser::revokeByPassPrivilege(), 0);
    }
}
#endif

TEST_F(ReleaseStatusFunctionsTest, RemovalTakesTheStatusOffTheTargetsOnly) {
    EPMTaskTemplate* root = writeTemplate("proc");
    const tag_t task = makeProcess(root).at("proc");
    const tag_t targets[] = {epm_test::stored_item("T1"), epm_test::stored_item("T2")};
    const tag_t reference = epm_test::stored_item("R");
    // The reference sits between the two targets, so the removal has to go by attachment type and
    // cannot stop at the first attachment that is no target.
    setAttachments(task, {{targets[0], EPM_target_attachment},
                          {reference, EPM_reference_attachment},
                          {targets[1], EPM_target_attachment}});
    const tag_t status = epm_test::saved_status("Released")->tag();
    const tag_t nameless = epm_test::saved_status("")->tag();
    for (const tag_t object : {targets[0], targets[1], reference}) carry(object, status);
    carry(targets[0], nameless);

    // A status without a name, or a tag that is no task: nothing changes.
    EXPECT_EQ(CR_remove_status_from_targets(nameless, task), 0);
    // The second argument may be of the wrong class and the answer is still 0, whereas a first
    // argument that is no status gives kWrongClass.
    EXPECT_EQ(CR_remove_status_from_targets(status, reference), 0);
    EXPECT_EQ(statusesOf(targets[0]), (std::vector<tag_t>{status, nameless}));

    // T1 goes from {status, nameless} to {nameless}, T2 from {status} to empty, and the reference
    // keeps its status.
    ASSERT_EQ(CR_remove_status_from_targets(status, task), 0);
    EXPECT_EQ(statusesOf(targets[0]), std::vector<tag_t>{nameless});
    EXPECT_TRUE(statusesOf(targets[1]).empty());
    EXPECT_EQ(statusesOf(reference), std::vector<tag_t>{status});
}

// ---- runtime properties ----

TEST_F(ReleaseStatusFunctionsTest, PropertiesGoThroughTheRulesOfTheStatus) {
    tag_t subtype = 0;
    ASSERT_EQ(control::create_type("Baseline Status", ReleaseStatus::kClassName, nullptr, &subtype), 0);
    ReleaseStatus* status = epm_test::new_status("Released");
    status->setTypeTag(subtype);
    const tag_t tag = status->tag();
    // The property hands over an allocated string, which is copied and then freed here. A null
    // value shows as "<null>", so it cannot pass for an empty text.
    const auto askString = [&](const char* property) {
        char* value = nullptr;
        EXPECT_EQ(control::invoke_property_message(tag, property, "PROP_ask_value_string", &value), 0) << property;
        const std::string text = value != nullptr ? value : "<null>";
        SM_free(value);
        return text;
    };

    ASSERT_EQ(control::invoke_property_message(tag, "object_name", "PROP_set_value_string", "Renamed"), 0);
    EXPECT_STREQ(status->name(), "Renamed");
    EXPECT_EQ(askString("object_string"), "Renamed");
    // The status has the type "Baseline Status" by now, yet this property answers with the class
    // name.
    EXPECT_EQ(askString("object_type"), "ReleaseStatus");

    EXPECT_EQ(control::invoke_property_message(tag, "date_released", "PROP_set_value_date", day("2024/01/01")),
              platform::codes::kNoPropertyMethod);
    EXPECT_TRUE(status->dateReleased().isNull());

    // An end date is accepted while the start is unset. The later start in May is then checked
    // against it and refused, and the start stays null. An end serial number without a start is
    // accepted in the same way.
    ASSERT_EQ(control::invoke_property_message(tag, "end_date", "PROP_set_value_date", day("2024/04/01")), 0);
    EXPECT_EQ(control::invoke_property_message(tag, "start_date", "PROP_set_value_date", day("2024/05/01")),
              CR_end_date_before_start);
    date_s start = day("2020/01/01");
    ASSERT_EQ(control::invoke_property_message(tag, "start_date", "PROP_ask_value_date", &start), 0);
    EXPECT_EQ(start, POM_null_date());
    ASSERT_EQ(control::invoke_property_message(tag, "end_serial_number", "PROP_set_value_int", 9), 0);
    EXPECT_EQ(status->endSerialNumber(), 9);

    Effectivity* units = nullptr;
    ASSERT_TRUE(status->addUnitEffectivity(epm_test::stored_item("END-1"), "1-5", &units).ok());
    const date_s release = day("2024/06/30 08:00:00");
    Effectivity* dates = nullptr;
    // One date with the open-ended flag gives a range without an end, which the text shows as
    // "UP".
    ASSERT_TRUE(status->addEffectivity(0, 1, &release, EFFECTIVITY_open_ended, &dates).ok());
#if WF_RELEASE9
    // The text is built from the two effectivities only: the end date and end serial number set on
    // the status above do not appear. Here each range names its end item, or "none".
    EXPECT_EQ(askString("effectivity_text"), "1-5 (end item END-1) 2024/06/30 08:00:00 to UP (end item none)");
#else
    // The ranges are grouped under "Units" and "Dates" here, and the end item END-1 is not
    // mentioned.
    EXPECT_EQ(askString("effectivity_text"), "Units 1-5 Dates 2024/06/30 08:00:00 to UP");
#endif
}

}  // namespace
