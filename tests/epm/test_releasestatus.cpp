// Status types and release status objects: types found by their exact name and listed by
// name; the baseline status names of the legacy release procedures; creation; the rules
// of the legacy effectivity; save, refresh, unload and destroy together with the
// effectivities, each all or nothing; the status type and the text form.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "epm/include/old_epm_process_definition_itk.h"
#include "legacy_store_fixture.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libzelk/preferences.h"
#include "release_status_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::day;
using epm_test::ReleaseStatusTest;

// The code the tests inject through fail_next_calls and fail_calls_after. Finding this same number
// as the last error shows that the injected failure itself reached the caller, and not some other
// error met on the way.
constexpr int kFault = 515001;

// A new status saved (and still locked) with two unit effectivities: `first` for "1-3"
// without an end item, `second` for "4-6" of the end item "END-1".
void save_status_with_two_ranges(ReleaseStatus*& status, Effectivity*& first, Effectivity*& second) {
    // ASSERT macros need a function that returns void, so the three objects go out through
    // reference parameters. A failed ASSERT ends only this helper; a caller that must stop as well
    // wraps the call in ASSERT_NO_FATAL_FAILURE.
    status = epm_test::new_status();
    ASSERT_TRUE(status->addUnitEffectivity(0, "1-3", &first).ok());
    ASSERT_TRUE(status->addUnitEffectivity(epm_test::stored_item("END-1"), "4-6", &second).ok());
    ASSERT_TRUE(status->save().ok());
}

// ---- baseline names (first in this file: they are read once per process) ----

TEST(BaselineNames, AFailedFirstReadIsReadAgainAndThenKept) {
    // This is a plain TEST without the fixture, because the order matters: the world is reset, a
    // lookup is made before any site exists, and the site is set up by hand only afterwards.
    epm_test::LegacySite::resetWorld();
    // Nothing is loaded yet: no definition can be found.
    tag_t found = 4711;
    // The output starts at 4711, so the zero checked next shows that a failed lookup clears it
    // instead of leaving the caller's value.
    EXPECT_EQ(EPM_find_process_def("Change Order", &found), EPM_no_definition_file);
    EXPECT_EQ(found, tag_t{0});

    // Forty characters are more than the 32 a status name keeps, so the long name has to come back
    // cut.
    const std::string longName(40, 'x');
    // Each listed procedure stands for one case: a status made at the start, no definition at all,
    // a status made only at completion, and a name that is too long.
    control::define_preference(control::kSiteLayer, "Baseline_release_procedures",
                               {"Change Order", "Missing", "Quick Release", "Long Names"});
    // The caller's scope would not see the site's list; it comes back afterwards.
    ASSERT_EQ(PREF_set_search_scope(2), 0);

    // A site without definitions, whose base file is missing: none can be made.
    epm_test::LegacySite site("");
    // The file is taken away only after the site object exists. The read below then has a site to
    // work with but nothing to make the definitions from, and fails with the missing anchor.
    std::filesystem::remove(site.data().path() + "/" + epm_test::kBaseFileName);
    std::vector<std::string> names{"stale"};
    EXPECT_FALSE(ReleaseStatus::askBaselineReleaseStatusNames(names).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), EPM_no_definition_anchor);
    EXPECT_NE(control::system_log().find("Unable to find named revision anchor."), std::string::npos);

    // The base file the site's definitions are made from at the next read.
    (void)site.data().write(epm_test::kBaseFileName,
                            "PROCESS \"Change Order\" { ACTION START \"create-status\" ( \"Approved\" ) }\n"
                            "PROCESS \"Quick Release\" { ACTION COMPLETE \"create-status\" ( \"Not at start\" ) }\n"
                            "PROCESS \"Long Names\" { ACTION START \"create-status\" ( \"" +
                                longName + "\" ) }\n");
    // The same call in the same process now succeeds, so the failed read was not kept as a result.
    // Had it been remembered, the new base file would never be looked at.
    ASSERT_TRUE(ReleaseStatus::askBaselineReleaseStatusNames(names).ok());
    // Four procedures give three entries: "Missing" is left out, "Quick Release" gives an empty
    // name because its create-status action does not run at START, and the long name is cut to 32
    // characters. The "stale" entry is gone, so the list is replaced and not appended to.
    EXPECT_EQ(names, (std::vector<std::string>{"Approved", "", longName.substr(0, 32)}));
    int scope = 0;
    ASSERT_EQ(PREF_ask_search_scope(&scope), 0);
    // The search scope belongs to the caller. It was set to 2 before both the failed and the
    // successful read, and neither may leave another value behind.
    EXPECT_EQ(scope, 2);

    // The preference now lists a single procedure, yet three names still come back: after a
    // successful read a changed preference has no effect in this process. Code that runs later in
    // the same process sees these names too.
    control::define_preference(control::kSiteLayer, "Baseline_release_procedures", {"Quick Release"});
    ASSERT_TRUE(ReleaseStatus::askBaselineReleaseStatusNames(names).ok());
    EXPECT_EQ(names.size(), 3u);
    bool forBaseline = false;
    // The answer is expected to be true although the name asked about is not among the three kept
    // ones, of which one is empty.
    ASSERT_TRUE(ReleaseStatus::askIsForBaseline("no status has this name", &forBaseline).ok());
    EXPECT_TRUE(forBaseline);

    // A tag that is no definition.
    char status[33] = "junk";
    // The buffer holds 32 characters and the terminator. It starts with "junk" so that the empty
    // string afterwards proves it was written on failure too.
    EXPECT_EQ(CR_ask_process_def_status_name(4711, status), EPM_invalid_tag);
    EXPECT_STREQ(status, "");
}

// ---- status types ----

TEST_F(ReleaseStatusTest, StatusTypesAreFoundByExactNameAndListedByName) {
    // Both outputs start with the opposite of the expected answer. A name that is not there is no
    // error: the call succeeds and reports it through found and a zero tag.
    tag_t tag = 4711;
    bool found = true;
    ASSERT_TRUE(TaskType::find("Released", &found, &tag).ok());
    EXPECT_FALSE(found);
    EXPECT_EQ(tag, tag_t{0});

    // The tags are kept in the order of creation, which is not the order of the names: made[0] is
    // Released, made[1] Approved and made[2] Obsolete. The checks below rely on these positions.
    std::vector<tag_t> made;
    for (const char* name : {"Released", "Approved", "Obsolete"}) {
        TaskType* type = nullptr;
        ASSERT_TRUE(TaskType::createInstance(name, &type).ok()) << name;
        ASSERT_TRUE(type->save().ok());
        made.push_back(type->tag());
    }
    // A name in another case and a name that is only the beginning of a stored one must both miss,
    // which rules out a pattern or case-blind search.
    const struct {
        const char* name;
        bool found;
        tag_t tag;
    } lookups[] = {
        {"Released", true, made[0]}, {"released", false, 0}, {"Release", false, 0}, {"Obsolete", true, made[2]}};
    for (const auto& lookup : lookups) {
        ASSERT_TRUE(TaskType::find(lookup.name, &found, &tag).ok()) << lookup.name;
        EXPECT_EQ(found, lookup.found) << lookup.name;
        EXPECT_EQ(tag, lookup.tag) << lookup.name;
    }

    // A new type stores the literal word "empty" in these attributes, not an empty string, so code
    // that tests them for a length of zero would not see them as unset.
    for (const char* attr : {"description", "followup_action", "form_name"}) {
        int id = 0;
        ASSERT_EQ(POM_attr_id_of_attr(attr, TaskType::kClassName, &id), 0);
        char* value = nullptr;
        ASSERT_EQ(POM_ask_attr_string(made[0], id, &value), 0);
        EXPECT_STREQ(value, "empty") << attr;
        SM_free(value);
    }

    TagList all;
    ASSERT_TRUE(TaskType::extent(all).ok());
    // Sorted by name the types are Approved, Obsolete, Released, which is made[1], made[2],
    // made[0]. A list in order of creation would fail here.
    EXPECT_EQ(all.tags(), (std::vector<tag_t>{made[1], made[2], made[0]}));
    EXPECT_EQ(TaskType::initializeClass(), 0);
    EXPECT_EQ(ReleaseStatus::initializeClass(), 0);
}

// ---- creation ----

TEST_F(ReleaseStatusTest, ANewStatusHoldsNoEffectivityJobOrReleaseDate) {
    // An unset serial number is -1 and not 0, because 0 is a value that the serial number rules
    // accept. Unset dates are null dates, and an unset job is tag 0.
    const ReleaseStatus* status = epm_test::new_status("Released");
    ASSERT_NE(status, nullptr);
    EXPECT_STREQ(status->name(), "Released");
    EXPECT_TRUE(status->startDate().isNull());
    EXPECT_TRUE(status->endDate().isNull());
    EXPECT_EQ(status->startSerialNumber(), -1);
    EXPECT_EQ(status->endSerialNumber(), -1);
    EXPECT_EQ(status->jobTag(), tag_t{0});
    EXPECT_TRUE(status->dateReleased().isNull());
    EXPECT_TRUE(epm_test::effectivities_of(status).empty());
}

// Creation fails in two ways. The short form gives back null and leaves no instance; the long
// form, which also sets values, hands out the status it made even when one of those values is
// refused.
TEST_F(ReleaseStatusTest, AFailedCreationLeavesNoStatusAndANullOutput) {
    // One character more than the 32 a status name may have, so this is the shortest name that is
    // refused.
    const std::string tooLong(33, 'n');
    const struct {
        const char* what;
        const char* name;
        const char* fault;
        int code;
    } cases[] = {
        {"the instance cannot be made", "Released", "create", kFault},
        {"the name is refused", tooLong.c_str(), nullptr, platform::codes::kStringTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        control::reset_errors();
        // Only the first case injects a fault. The second gets as far as the name, so it also
        // shows that an instance already made is taken away again.
        if (c.fault != nullptr) control::fail_next_calls(c.fault, 1, c.code);
        // A pointer that is not null but is never followed. If the call left its output alone, the
        // null check below would fail.
        ReleaseStatus* status = reinterpret_cast<ReleaseStatus*>(0x1);
        EXPECT_FALSE(ReleaseStatus::createInstance(c.name, &status).ok());
        EXPECT_EQ(status, nullptr);
        EXPECT_EQ(ERROR_store_ask_last_ifail(), c.code);
        TagList all;
        ASSERT_TRUE(POMObject::extent(ReleaseStatus::kClassName, all).ok());
        EXPECT_EQ(all.size(), 0);
    }

    // A failure after the status was made keeps it for the caller.
    const date_s start = day("2024/03/01");
    // The dates are in order and are taken first. The serial numbers 5 and 3 are then refused, and
    // the job 4711 is never reached. So the start date is set, while the serial number is still -1
    // and the job still 0.
    const date_s end = day("2024/04/01");
    ReleaseStatus* status = nullptr;
    EXPECT_FALSE(ReleaseStatus::createInstance("Released", &start, &end, 5, 3, 4711, &status).ok());
    ASSERT_NE(status, nullptr);
    ASSERT_FALSE(codes().empty());
    EXPECT_EQ(codes().back(), CR_end_serial_number_before_start);
    EXPECT_EQ(Date(start), status->startDate());
    EXPECT_EQ(status->startSerialNumber(), -1);
    EXPECT_EQ(status->jobTag(), tag_t{0});
}

// ---- legacy effectivity ----

TEST_F(ReleaseStatusTest, SerialNumbersFollowTheLegacyRules) {
    // Here -1 means unset, so 5 with -1 has no end and is accepted, as are equal numbers and a
    // start of 0. For -3 and -5 both rules are broken and both codes are stored, the order error
    // first. For -3 and 4 only the start is wrong.
    const struct {
        int start;
        int end;
        std::vector<int> codes;
    } cases[] = {
        {-1, -1, {}},
        {5, -1, {}},
        {5, 5, {}},
        {0, 7, {}},
        {5, 3, {CR_end_serial_number_before_start}},
        {-3, -5, {CR_end_serial_number_before_start, CR_start_serial_number_invalid}},
        {-3, 4, {CR_start_serial_number_invalid}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ", " << c.end);
        ReleaseStatus* status = epm_test::new_status();
        // Known values are set first, so a refused pair can be told from a half-applied one: after
        // 5 and 3 the status must still hold 9 and 12. The errors are reset afterwards so that
        // only the tested call is counted.
        ASSERT_TRUE(status->serialNumbers(9, 12, false).ok());
        control::reset_errors();
        EXPECT_EQ(status->serialNumbers(c.start, c.end, false).ok(), c.codes.empty());
        EXPECT_EQ(codes(), c.codes);
        EXPECT_EQ(status->startSerialNumber(), c.codes.empty() ? c.start : 9);
        EXPECT_EQ(status->endSerialNumber(), c.codes.empty() ? c.end : 12);
    }
}

// A null date on either side leaves that side open, and equal dates are accepted. Only an end
// before the start is refused, and then neither side changes.
TEST_F(ReleaseStatusTest, DatesFollowTheLegacyRules) {
    const date_s march = day("2024/03/01");
    const date_s april = day("2024/04/01");
    const date_s none{};
    const struct {
        date_s start;
        date_s end;
        bool accepted;
    } cases[] = {
        {march, april, true}, {march, march, true}, {april, none, true},
        {none, march, true},  {none, none, true},   {april, march, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << Date(c.start).asString() << " - " << Date(c.end).asString());
        ReleaseStatus* status = epm_test::new_status();
        // Both sides start at a date that no case uses, so an unchanged status can be recognised
        // in the checks at the end of the loop.
        const date_s before = day("2020/01/01");
        ASSERT_TRUE(status->effectivityDates(&before, &before, false).ok());
        control::reset_errors();
        EXPECT_EQ(status->effectivityDates(&c.start, &c.end, false).ok(), c.accepted);
        EXPECT_EQ(codes(), c.accepted ? std::vector<int>{} : std::vector<int>{CR_end_date_before_start});
        EXPECT_EQ(status->startDate(), Date(c.accepted ? c.start : before));
        EXPECT_EQ(status->endDate(), Date(c.accepted ? c.end : before));
    }
    // The single-side setters keep the other side.
    ReleaseStatus* status = epm_test::new_status();
    // The end is set first, while there is no start. April then stays in place when March is set,
    // and it is what makes the start in May fail: a single-side setter checks its value against
    // the side already held.
    ASSERT_TRUE(status->endDate(Date(april)).ok());
    ASSERT_TRUE(status->startDate(Date(march)).ok());
    EXPECT_EQ(status->endDate(), Date(april));
    EXPECT_FALSE(status->startDate(Date(day("2024/05/01"))).ok());
    EXPECT_EQ(status->startDate(), Date(march));
}

// The setters that take the flag are told to skip the user test, so their refusal comes from the
// mode alone. The property messages are included because they are a second way to the same values
// and must not get round the rule.
TEST_F(ReleaseStatusTest, InV7ModeEveryLegacySetterIsRefused) {
    ReleaseStatus* status = epm_test::new_status();
    const tag_t tag = status->tag();
    // The mode is switched on only after the status was made, so the refusals concern the setters
    // and not the creation.
    control::set_v7_effectivity_mode(true);
    const date_s date = day("2024/03/01");
    const struct {
        const char* setter;
        // Every entry is brought to one form, true for success. The setters return a status
        // object, while the property messages return a number that is 0 on success.
        std::function<bool()> call;
    } setters[] = {
        {"effectivityDates", [&] { return status->effectivityDates(&date, &date, true).ok(); }},
        {"serialNumbers", [&] { return status->serialNumbers(1, 2, true).ok(); }},
        {"startDate", [&] { return status->startDate(Date(date)).ok(); }},
        {"endDate", [&] { return status->endDate(Date(date)).ok(); }},
        {"startSerialNumber", [&] { return status->startSerialNumber(1).ok(); }},
        {"endSerialNumber", [&] { return status->endSerialNumber(2).ok(); }},
        {"property start_date",
         [&] { return control::invoke_property_message(tag, "start_date", "PROP_set_value_date", date) == 0; }},
        {"property end_date",
         [&] { return control::invoke_property_message(tag, "end_date", "PROP_set_value_date", date) == 0; }},
        {"property start_serial_number",
         [&] { return control::invoke_property_message(tag, "start_serial_number", "PROP_set_value_int", 1) == 0; }},
        {"property end_serial_number",
         [&] { return control::invoke_property_message(tag, "end_serial_number", "PROP_set_value_int", 2) == 0; }},
    };
    for (const auto& s : setters) {
        SCOPED_TRACE(s.setter);
        control::reset_errors();
        EXPECT_FALSE(s.call());
        EXPECT_EQ(ERROR_store_ask_last_ifail(), CR_legacy_effectivity_in_v7_mode);
    }
    // After all the refused calls the values are still those of a new status, so no setter wrote
    // first and checked later.
    EXPECT_TRUE(status->startDate().isNull());
    EXPECT_EQ(status->startSerialNumber(), -1);
    EXPECT_EQ(status->endSerialNumber(), -1);
}

TEST_F(ReleaseStatusTest, OnlyEffectivityUsersSetLegacyValues) {
    // The list names only somebody else, so the user the test runs as is not an effectivity user.
    control::define_preference(control::kSiteLayer, "ZELK_effectivity_users", {"somebody else"});
    ReleaseStatus* status = epm_test::new_status();
    EXPECT_FALSE(status->serialNumbers(1, 2, false).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), CR_not_effectivity_user);
    EXPECT_EQ(status->startSerialNumber(), -1);
    // Told to skip the test, the status takes the values.
    EXPECT_TRUE(status->serialNumbers(1, 2, true).ok());
    EXPECT_EQ(status->endSerialNumber(), 2);
}

// ---- lifecycle ----

TEST_F(ReleaseStatusTest, AV7SaveTurnsLegacyValuesIntoOneEffectivity) {
    // The two statuses differ in one point: the first holds only legacy values, the second holds
    // legacy values and an effectivity of its own. Only the first is converted by the save in V7
    // mode.
    ReleaseStatus* legacy = epm_test::new_status("Legacy");
    ASSERT_TRUE(legacy->serialNumbers(5, -1, false).ok());
    ReleaseStatus* both = epm_test::new_status("Both");
    ASSERT_TRUE(both->serialNumbers(7, 9, false).ok());
    Effectivity* created = nullptr;
    ASSERT_TRUE(both->addUnitEffectivity(0, "1-3", &created).ok());
    const tag_t kept = created->tag();
    // Outside V7 mode the legacy values are saved as they are.
    ASSERT_TRUE(legacy->save().ok());
    EXPECT_TRUE(epm_test::effectivities_of(legacy).empty());
    EXPECT_EQ(legacy->startSerialNumber(), 5);

    // The first status is saved a second time here, now with the mode on, while the second is
    // saved for the first time. Each is unlocked before it is reloaded to check what was stored.
    control::set_v7_effectivity_mode(true);
    for (ReleaseStatus* status : {legacy, both}) {
        ASSERT_TRUE(status->save().ok()) << status->name();
        ASSERT_TRUE(status->unlock().ok());
    }
    legacy = epm_test::reloaded(legacy);
    const std::vector<tag_t> upgraded = epm_test::effectivities_of(legacy);
    ASSERT_EQ(upgraded.size(), 1u);
    // The start 5 with an unset end of -1 becomes the open range "5-UP". The legacy values are
    // then cleared, so the same range is not held twice.
    EXPECT_EQ(epm_test::range_of(upgraded[0]), "5-UP");
    EXPECT_EQ(legacy->startSerialNumber(), -1);
    EXPECT_EQ(legacy->endSerialNumber(), -1);
    EXPECT_TRUE(legacy->startDate().isNull());

    both = epm_test::reloaded(both);
    // A status that already has an effectivity keeps it as the only one. Its legacy numbers 7 and
    // 9 are neither converted nor cleared.
    EXPECT_EQ(epm_test::effectivities_of(both), (std::vector<tag_t>{kept}));
    EXPECT_EQ(both->startSerialNumber(), 7);
    EXPECT_EQ(both->endSerialNumber(), 9);
    // One notification for each status, in the order of the saves in V7 mode. The earlier save of
    // the first status, made outside that mode, adds none.
    EXPECT_EQ(control::effectivity_packages_notified(), (std::vector<tag_t>{legacy->tag(), both->tag()}));
}

TEST_F(ReleaseStatusTest, AFailedDestructionOfAWaitingEffectivityUndoesTheWholeSave) {
    ReleaseStatus* status = nullptr;
    Effectivity* first = nullptr;
    Effectivity* second = nullptr;
    ASSERT_NO_FATAL_FAILURE(save_status_with_two_ranges(status, first, second));
    // The tags are noted now because the checks go on after one effectivity is destroyed and the
    // status is reloaded, when the old pointers can no longer be relied on.
    const tag_t tag = status->tag();
    const tag_t gone = first->tag();
    const tag_t kept = second->tag();

    // Three different edits wait for one save: a removal, a new name and a new range. If the save
    // were not undone as a whole, at least one of them would show in the store.
    ASSERT_TRUE(status->removeEffectivity(gone).ok());
    ASSERT_NE(status->name("Renamed"), nullptr);
    ASSERT_TRUE(status->setEffUnitRange(kept, "7-9").ok());
    control::reset_errors();
    // The removed effectivity is destroyed during the save, not by removeEffectivity, so the fault
    // strikes there. It is used up by one call, which lets the second save succeed without any
    // clean-up.
    control::fail_next_calls("destroy", 1, kFault);
    EXPECT_FALSE(status->save().ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), kFault);
    EXPECT_TRUE(epm_test::stored(gone));

    // What the store holds is the state before the failed save.
    epm_test::as_reader([&] {
        const ReleaseStatus* seen = epm_test::status_of(tag);
        EXPECT_STREQ(seen != nullptr ? seen->name() : "<none>", "Released");
        EXPECT_EQ(epm_test::range_of(kept), "4-6");
        return 0;
    });
    // The stored list still names both effectivities in their old order, so it refers to nothing
    // that is gone.
    EXPECT_EQ(epm_test::stored_tags(tag, ReleaseStatus::kClassName, "effectivities"), (std::vector<tag_t>{gone, kept}));

    // The same save goes through once nothing fails, and the stored status names no
    // destroyed effectivity: it is saved and destroyed again as any other.
    ASSERT_TRUE(status->save().ok());
    ASSERT_TRUE(status->refresh(0).ok());
    EXPECT_FALSE(epm_test::stored(gone));
    status = epm_test::reloaded(status);
    EXPECT_STREQ(status->name(), "Renamed");
    EXPECT_EQ(epm_test::effectivities_of(status), (std::vector<tag_t>{kept}));
    EXPECT_TRUE(epm_test::stored_tags(tag, ReleaseStatus::kClassName, "effs_to_destroy").empty());
    EXPECT_EQ(epm_test::range_of(kept), "7-9");
    ASSERT_TRUE(status->lock(0).ok());
    EXPECT_TRUE(status->save().ok());
    EXPECT_TRUE(status->destroy().ok());
}

TEST_F(ReleaseStatusTest, RefreshAndUnloadCarryTheEffectivities) {
    ReleaseStatus* status = nullptr;
    Effectivity* first = nullptr;
    Effectivity* second = nullptr;
    ASSERT_NO_FATAL_FAILURE(save_status_with_two_ranges(status, first, second));
    const tag_t tag = status->tag();

    // Unsaved removals and range changes go with a refresh, and the locks with them.
    ASSERT_TRUE(status->setEffUnitRange(second->tag(), "7-9").ok());
    // The removal is only noted until a save, so the refresh can drop it and the list comes back
    // with both effectivities in the old order.
    ASSERT_TRUE(status->removeEffectivity(first->tag()).ok());
    ASSERT_TRUE(status->refresh(0).ok());
    EXPECT_FALSE(status->isLocked());
    EXPECT_FALSE(second->isLocked());
    EXPECT_EQ(epm_test::effectivities_of(status), (std::vector<tag_t>{first->tag(), second->tag()}));
    EXPECT_EQ(epm_test::range_of(second->tag()), "4-6");
    ASSERT_TRUE(status->lock(0).ok());
    // This save would carry out a removal that the refresh had forgotten to drop. The first
    // effectivity being stored afterwards shows that none was left waiting.
    ASSERT_TRUE(status->save().ok());
    EXPECT_TRUE(epm_test::stored(first->tag()));
    ASSERT_TRUE(status->unlock().ok());

    // The tags are copied before the unload, since the effectivity objects are unloaded together
    // with the status and must not be asked afterwards.
    const tag_t effectivities[] = {first->tag(), second->tag()};
    ASSERT_TRUE(status->unload().ok());
    for (const tag_t t : {tag, effectivities[0], effectivities[1]}) {
        bool loaded = true;
        ASSERT_EQ(POM_is_loaded(t, &loaded), 0);
        EXPECT_FALSE(loaded) << t;
    }
}

TEST_F(ReleaseStatusTest, DestroyTakesEveryEffectivityOrNothing) {
    // The removal is not saved, so the removed effectivity is still stored and waits for its
    // destruction. Destroying the status has to take it along with the one still attached. The
    // lambda returns a value, so it can only use EXPECT.
    const auto make = [] {
        ReleaseStatus* status = nullptr;
        Effectivity* removed = nullptr;
        Effectivity* kept = nullptr;
        save_status_with_two_ranges(status, removed, kept);
        EXPECT_TRUE(status->removeEffectivity(removed->tag()).ok());
        return std::vector<tag_t>{status->tag(), kept->tag(), removed->tag()};
    };
    const std::vector<tag_t> failing = make();
    // The first destruction goes through and the next one fails, so there is already something to
    // undo. All three instances must be stored afterwards.
    control::fail_calls_after("destroy", 1, 1, kFault);
    EXPECT_FALSE(epm_test::status_of(failing[0])->destroy().ok());
    for (const tag_t t : failing) EXPECT_TRUE(epm_test::stored(t)) << t;

    const std::vector<tag_t> going = make();
    EXPECT_TRUE(epm_test::status_of(going[0])->destroy().ok());
    for (const tag_t t : going) EXPECT_FALSE(epm_test::stored(t)) << t;
}

// ---- status type and text form ----

TEST_F(ReleaseStatusTest, TheStatusTypeIsTheTypeOfTheName) {
    const ReleaseStatus* status = epm_test::new_status("Released");
    // No type has this name yet, so the call fails, clears the preset tag and stores an error that
    // carries the status name as its text.
    tag_t type = 4711;
    EXPECT_FALSE(status->askStatusType(&type).ok());
    EXPECT_EQ(type, tag_t{0});
    const std::vector<control::StoredError> stack = control::error_stack();
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.back().code, CR_no_status_type);
    EXPECT_EQ(stack.back().texts, (std::vector<std::string>{"Released"}));

    // The type is made after the status and is still found. The status holds no link to its type;
    // it is looked up by name at each request, so a type created later counts.
    TaskType* released = nullptr;
    ASSERT_TRUE(TaskType::createInstance("Released", &released).ok());
    ASSERT_TRUE(released->save().ok());
    ASSERT_TRUE(status->askStatusType(&type).ok());
    EXPECT_EQ(type, released->tag());
}

TEST_F(ReleaseStatusTest, TheTextFormCutsTheNameToTwentyCharacters) {
    ReleaseStatus* status = epm_test::new_status("ABCDEFGHIJKLMNOPQRSTUVWXY");
    const date_s start = day("2024/03/01 08:30:00");
    ASSERT_TRUE(status->serialNumbers(5, 12, false).ok());
    // A null pointer for the end leaves that date unset, which the text form shows as blanks.
    ASSERT_TRUE(status->effectivityDates(&start, nullptr, false).ok());
    char* text = status->asString();
    ASSERT_NE(text, nullptr);
    // The name is cut from 25 to 20 characters, the numbers are filled with zeros to ten digits,
    // and the start date loses its seconds. The 17 blanks are one separator and the 16 places of
    // the missing end date.
    EXPECT_EQ(std::string(text), "ABCDEFGHIJKLMNOPQRST 0000000005 0000000012 2024/03/01 08:30" + std::string(17, ' '));
    // The text is an array the caller owns and frees with delete[], unlike the strings from the
    // store, which go to SM_free.
    delete[] text;
    ASSERT_TRUE(status->serialNumbers(-1, -1, false).ok());
    text = status->asString();
    // The minus sign comes in front of the ten digits, so each unset number takes 11 places
    // instead of 10 and the columns after it move to the right. With the two separators that makes
    // the 24 characters compared.
    EXPECT_EQ(std::string(text).substr(20, 24), " -0000000001 -0000000001");
    delete[] text;
}

}  // namespace
