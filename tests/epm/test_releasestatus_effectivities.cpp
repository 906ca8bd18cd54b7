// The effectivities of a release status: added new or existing, one per end item through
// the tagged add; ranges changed and read through the status and kept by its save;
// foreign effectivities refused; shared ones only detached and protected ones kept; every
// failed edit leaving the status as it was.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "release_status_fixture.h"

namespace {

namespace control = platform::control;
using epm_test::effectivities_of;
using epm_test::range_of;
// A suite name of its own: the status tests of the other file share the fixture.
using EffectivityTest = epm_test::ReleaseStatusTest;

// Having no end item counts as an end item of its own here: tag 0 is accepted once and refused the
// second time, just like END-1. The cases build on each other, so their order matters.
TEST_F(EffectivityTest, TheTaggedAddTakesOneEffectivityPerEndItem) {
    ReleaseStatus* status = epm_test::new_status();
    const tag_t item = epm_test::stored_item("END-1");
    const struct {
        tag_t endItem;
        int code;
    } adds[] = {{0, 0}, {item, 0}, {0, CR_end_item_taken}, {item, CR_end_item_taken}};
    for (const auto& add : adds) {
        SCOPED_TRACE(add.endItem);
        control::reset_errors();
        // A value that is not null, so that a refused add has to write null itself to pass the
        // check below. The pointer is never followed.
        Effectivity* added = reinterpret_cast<Effectivity*>(0x1);
        EXPECT_EQ(status->addEffectivity(add.endItem, &added).ok(), add.code == 0);
        EXPECT_EQ(ERROR_store_ask_last_ifail(), add.code);
        EXPECT_EQ(added == nullptr, add.code != 0);
    }
    // Four adds leave two effectivities, so the refused ones added no entry.
    EXPECT_EQ(effectivities_of(status).size(), 2u);
#if !WF_RELEASE9
    // Without an end item, the untagged add makes as many as asked.
    for (int i = 0; i < 2; ++i) {
        // The status already has an effectivity without an end item, yet both of these are
        // accepted: the untagged add does not apply the rule of one per end item. Two and two make
        // the four counted below.
        Effectivity* added = nullptr;
        EXPECT_TRUE(status->addEffectivity(&added).ok());
        EXPECT_NE(added, nullptr);
    }
    EXPECT_EQ(effectivities_of(status).size(), 4u);
#endif
}

TEST_F(EffectivityTest, AnEndItemTheStatusHasIsRefused) {
    ReleaseStatus* status = epm_test::new_status();
    const tag_t first = epm_test::stored_item("END-1");
    const tag_t second = epm_test::stored_item("END-2");
    Effectivity* a = nullptr;
    Effectivity* b = nullptr;
    ASSERT_TRUE(status->addEffectivity(first, &a).ok());
    ASSERT_TRUE(status->addEffectivity(0, &b).ok());

    // The effectivity already holds this very end item, and setting it again is refused as well.
    // The test for a taken end item does not leave out the effectivity being changed, so callers
    // cannot repeat the call without an error.
    EXPECT_FALSE(status->setEffEndItem(a->tag(), first).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), CR_end_item_taken);
    // The refusal leaves the second effectivity free to take END-2 in the next step.
    EXPECT_FALSE(status->setEffEndItem(b->tag(), first).ok());
    EXPECT_TRUE(status->setEffEndItem(b->tag(), second).ok());
    tag_t held = 0;
    ASSERT_TRUE(status->askEffEndItem(b->tag(), &held).ok());
    EXPECT_EQ(held, second);
#if !WF_RELEASE9
    // Revisions follow the same rule as end items: the first effectivity takes the revision, and
    // after that it is refused to both, including the one that holds it.
    const tag_t revision = epm_test::stored_instance("ItemRevision", {{"item_revision_id", "A"}});
    EXPECT_TRUE(status->setEffEndItemRev(a->tag(), revision).ok());
    EXPECT_FALSE(status->setEffEndItemRev(a->tag(), revision).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), CR_end_item_taken);
    EXPECT_FALSE(status->setEffEndItemRev(b->tag(), revision).ok());
    // The variable still holds END-2 from the earlier question, so the zero shows both that the
    // output was written and that the refused call set no revision.
    ASSERT_TRUE(status->askEffEndItemRev(b->tag(), &held).ok());
    EXPECT_EQ(held, tag_t{0});
#endif
}

TEST_F(EffectivityTest, RangesAreChangedAndReadThroughTheStatusAndKeptByItsSave) {
    ReleaseStatus* status = epm_test::new_status();
    Effectivity* units = nullptr;
    // The values are read in pairs, and with an open end the last one stands alone. So 1, 5, 8
    // means 1-5 and 8-UP, and an open range needs an odd number of values.
    const int values[] = {1, 5, 8};
    ASSERT_TRUE(status->addEffectivity(0, 3, values, EFFECTIVITY_open_ended, &units).ok());
    Effectivity* dates = nullptr;
    ASSERT_TRUE(status->addDateEffectivity(epm_test::stored_item("END-1"), "2024/03/01 to UP", &dates).ok());
    ASSERT_TRUE(status->save().ok());
    ASSERT_TRUE(status->unlock().ok());
    // The tags are kept because the status is reloaded further down, and the effectivities are
    // then named by tag and no longer through these pointers.
    const tag_t u = units->tag();
    const tag_t d = dates->tag();

    // The saved effectivities change with the status, which takes the lock for them.
    ASSERT_TRUE(status->setEffUnitRange(u, "1-3").ok());
    // Setting a range replaces what was there, while adding one appends to it. The original 1-5
    // and 8-UP are gone, and the result is 1-3 and 7-UP.
    ASSERT_TRUE(status->addEffUnitRange(u, "7-UP").ok());
    ASSERT_TRUE(status->setEffRange(d, "2024/03/01 to 2024/04/01").ok());
    EXPECT_TRUE(status->isLocked());
    ASSERT_TRUE(status->save().ok());
    ASSERT_TRUE(status->refresh(0).ok());

    // The status is reloaded before anything is read, so the ranges come from the store and not
    // from the objects that were edited.
    status = epm_test::reloaded(status);
    char* text = nullptr;
    ASSERT_TRUE(status->askEffRange(u, &text).ok());
    EXPECT_STREQ(text, "1-3, 7-UP");
    SM_free(text);
    // A date given without a time is read back as midnight, so the text returned is longer than
    // the text that was set.
    EXPECT_EQ(range_of(d), "2024/03/01 00:00:00 to 2024/04/01 00:00:00");
    WSOM_range_type_e type = EFFECTIVITY_range_none;
    ASSERT_TRUE(status->askEffRangeType(d, &type).ok());
    EXPECT_EQ(type, EFFECTIVITY_range_date);
    int n = 0;
    int* read = nullptr;
    WSOM_open_ended_status_e open = EFFECTIVITY_closed;
    ASSERT_TRUE(status->askEffUnitRange(u, &n, &read, &open).ok());
    // The array form of the same range: 1-3 gives the pair 1 and 3, and 7-UP gives a single 7
    // together with the open-ended status. The caller frees the array with SM_free, as it does the
    // text above.
    EXPECT_EQ(std::vector<int>(read, read + n), (std::vector<int>{1, 3, 7}));
    EXPECT_EQ(open, EFFECTIVITY_open_ended);
    SM_free(read);
}

// An effectivity changes only through its status: unlocking the status gives back the
// effectivities' locks as well, new ones once saved and saved ones changed later.
TEST_F(EffectivityTest, UnlockingTheStatusUnlocksItsEffectivities) {
    // The lock is asked from the store by tag and not from the object, so the checks do not depend
    // on what the status or effectivity believes about itself.
    const auto locked = [](tag_t tag) {
        int held = 0;
        EXPECT_EQ(POM_ask_instance_lock(tag, &held), 0);
        return held != 0;
    };
    // First the new effectivities: creating them leaves them locked, so one save and one unlock of
    // the status must free all three instances.
    ReleaseStatus* status = epm_test::new_status();
    Effectivity* dates = nullptr;
    ASSERT_TRUE(status->addDateEffectivity(0, "2024/03/01 to UP", &dates).ok());
    Effectivity* units = nullptr;
    const int values[] = {1, 5};
    ASSERT_TRUE(status->addEffectivity(epm_test::stored_item("END-1"), 2, values, EFFECTIVITY_closed, &units).ok());
    ASSERT_TRUE(status->save().ok());
    ASSERT_TRUE(status->unlock().ok());
    const tag_t d = dates->tag();
    const tag_t u = units->tag();
    EXPECT_FALSE(locked(status->tag()));
    EXPECT_FALSE(locked(d));
    EXPECT_FALSE(locked(u));

    // Now a saved one: changing the range through the unlocked status takes the lock on the
    // effectivity too. The second round shows that this later lock is given back in the same way.
    ASSERT_TRUE(status->setEffRange(d, "2024/03/01 to 2024/04/01").ok());
    EXPECT_TRUE(locked(d));
    ASSERT_TRUE(status->save().ok());
    ASSERT_TRUE(status->unlock().ok());
    EXPECT_FALSE(locked(status->tag()));
    EXPECT_FALSE(locked(d));
    EXPECT_EQ(range_of(d), "2024/03/01 00:00:00 to 2024/04/01 00:00:00");
}

// Both statuses hold an effectivity with the same range and no end item, so only the ownership can
// be the reason for the refusal. The table has questions as well as changes, since reading through
// the wrong status is refused too.
TEST_F(EffectivityTest, AnEffectivityOfAnotherStatusIsRefusedAndNotChanged) {
    ReleaseStatus* status = epm_test::new_status("Released");
    Effectivity* own = nullptr;
    ASSERT_TRUE(status->addUnitEffectivity(0, "1-5", &own).ok());
    ReleaseStatus* other = epm_test::new_status("Other");
    Effectivity* foreign = nullptr;
    ASSERT_TRUE(other->addUnitEffectivity(0, "1-5", &foreign).ok());
    const tag_t f = foreign->tag();
    char* text = nullptr;
    bool flag = false;
    tag_t held = 0;
    const int units[] = {2, 4};
    const struct {
        const char* operation;
        std::function<bool()> call;
    } operations[] = {
        {"setEffUnitRange", [&] { return status->setEffUnitRange(f, "9-10").ok(); }},
        {"setEffUnitRange array", [&] { return status->setEffUnitRange(f, 2, units, EFFECTIVITY_closed).ok(); }},
        {"addEffRange", [&] { return status->addEffRange(f, "7-8").ok(); }},
        {"setEffRangeType", [&] { return status->setEffRangeType(f, EFFECTIVITY_range_date).ok(); }},
        {"clearEffRanges", [&] { return status->clearEffRanges(f).ok(); }},
        {"setEffProtection", [&] { return status->setEffProtection(f, true).ok(); }},
        {"setEffEndItem", [&] { return status->setEffEndItem(f, epm_test::stored_item("END-9")).ok(); }},
        {"askEffRange", [&] { return status->askEffRange(f, &text).ok(); }},
        {"askEffProtection", [&] { return status->askEffProtection(f, &flag).ok(); }},
        {"askEffEndItem", [&] { return status->askEffEndItem(f, &held).ok(); }},
        {"removeEffectivity", [&] { return status->removeEffectivity(f).ok(); }},
    };
    for (const auto& o : operations) {
        SCOPED_TRACE(o.operation);
        control::reset_errors();
        EXPECT_FALSE(o.call());
        EXPECT_EQ(ERROR_store_ask_last_ifail(), CR_not_effectivity_of_status);
    }
    // The refused question allocated nothing, so the pointer is still null and there is no text to
    // free.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(range_of(f), "1-5");
    // The protection is asked through the status that owns the effectivity, the only one of the
    // two that may answer.
    ASSERT_TRUE(other->askEffProtection(f, &flag).ok());
    EXPECT_FALSE(flag);
    EXPECT_EQ(effectivities_of(status), (std::vector<tag_t>{own->tag()}));
}

TEST_F(EffectivityTest, RemovalKeepsProtectedEffectivitiesAndDestroysTheOthersWithTheSave) {
    ReleaseStatus* status = epm_test::new_status();
    Effectivity* plain = nullptr;
    Effectivity* guarded = nullptr;
    ASSERT_TRUE(status->addUnitEffectivity(0, "1-5", &plain).ok());
    ASSERT_TRUE(status->addUnitEffectivity(epm_test::stored_item("END-1"), "6-9", &guarded).ok());
    // The protection is set before the save, so the refusal below concerns a stored effectivity
    // with a stored protection.
    ASSERT_TRUE(status->setEffProtection(guarded->tag(), true).ok());
    ASSERT_TRUE(status->save().ok());
    const tag_t p = plain->tag();
    const tag_t g = guarded->tag();

    EXPECT_FALSE(status->removeEffectivity(g).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), CR_effectivity_protected);
    EXPECT_TRUE(status->removeEffectivity(p).ok());
    // Taken off already: it is no effectivity of the status any more.
    control::reset_errors();
    EXPECT_FALSE(status->removeEffectivity(p).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), CR_not_effectivity_of_status);
    EXPECT_EQ(effectivities_of(status), (std::vector<tag_t>{g}));
    // Off the list but still in the store: the removal takes effect at once in the status, while
    // the instance is destroyed only by the next save. Until then a refresh can bring it back.
    EXPECT_TRUE(epm_test::stored(p));
    ASSERT_TRUE(status->save().ok());
    EXPECT_FALSE(epm_test::stored(p));
    EXPECT_TRUE(epm_test::stored(g));

    // Only effectivity users take effectivities off.
    ASSERT_TRUE(status->setEffProtection(g, false).ok());
    // The protection was lifted first, so it cannot be the reason for the refusal. Here the roles
    // are limited instead of the users, and the role the test runs with is not the one listed.
    control::define_preference(control::kSiteLayer, "ZELK_effectivity_roles", {"Effectivity Editor"});
    EXPECT_FALSE(status->removeEffectivity(g).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), CR_not_effectivity_user);
    EXPECT_EQ(effectivities_of(status), (std::vector<tag_t>{g}));
}

TEST_F(EffectivityTest, ClearingWithOneProtectedEffectivityKeepsThemAll) {
    ReleaseStatus* status = epm_test::new_status();
    std::vector<tag_t> made;
    for (const char* range : {"1-2", "3-4", "5-6"}) {
        Effectivity* added = nullptr;
        // Each effectivity gets an end item of its own, the first none and the others an item
        // named after the range, so that none is refused as a duplicate.
        ASSERT_TRUE(status->addUnitEffectivity(made.empty() ? 0 : epm_test::stored_item(range), range, &added).ok());
        made.push_back(added->tag());
    }
    // The protected one stands in the middle. A clear that removed one after the other would
    // already have taken off the first before it met the protection.
    ASSERT_TRUE(status->setEffProtection(made[1], true).ok());
    ASSERT_TRUE(status->save().ok());
    EXPECT_FALSE(status->clearEffectivities().ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), CR_effectivity_protected);
    EXPECT_EQ(effectivities_of(status), made);
    // Saving after the refused clear must destroy nothing. If the first effectivity had been
    // marked for destruction before the refusal, it would be missing from the store now.
    ASSERT_TRUE(status->save().ok());
    for (const tag_t t : made) EXPECT_TRUE(epm_test::stored(t)) << t;

    ASSERT_TRUE(status->setEffProtection(made[1], false).ok());
    // Without the protection the list is empty at once, and the save that follows destroys the
    // instances.
    EXPECT_TRUE(status->clearEffectivities().ok());
    EXPECT_TRUE(effectivities_of(status).empty());
    ASSERT_TRUE(status->save().ok());
    for (const tag_t t : made) EXPECT_FALSE(epm_test::stored(t)) << t;
}

TEST_F(EffectivityTest, AFailedRangeOfANewEffectivityLeavesNoEntry) {
    ReleaseStatus* status = epm_test::new_status();
    Effectivity* kept = nullptr;
    ASSERT_TRUE(status->addUnitEffectivity(0, "1-5", &kept).ok());
    // The end item is free, so no add below can fail because of it. The range is the only thing
    // wrong in each case.
    const tag_t item = epm_test::stored_item("END-1");
    // Two units with an open end leave no single value to be the open start, and one date with a
    // closed end has no partner. Either way the number of values does not fit the status given
    // with them.
    const int units[] = {1, 2};
    const date_s dates[] = {epm_test::day("2024/03/01")};
    const struct {
        const char* add;
        std::function<status_t(Effectivity**)> call;
    } adds[] = {
        {"range text", [&](Effectivity** out) { return status->addEffectivity(item, "x-3", out); }},
        {"date text", [&](Effectivity** out) { return status->addDateEffectivity(item, "2024/13/40 to UP", out); }},
        {"unit text", [&](Effectivity** out) { return status->addUnitEffectivity(item, "5-1", out); }},
        {"units",
         [&](Effectivity** out) { return status->addEffectivity(item, 2, units, EFFECTIVITY_open_ended, out); }},
        {"dates", [&](Effectivity** out) { return status->addEffectivity(item, 1, dates, EFFECTIVITY_closed, out); }},
    };
    for (const auto& add : adds) {
        SCOPED_TRACE(add.add);
        control::reset_errors();
        Effectivity* added = reinterpret_cast<Effectivity*>(0x1);
        EXPECT_FALSE(add.call(&added).ok());
        EXPECT_EQ(added, nullptr);
        EXPECT_EQ(ERROR_store_ask_last_ifail(), platform::codes::kBadRange);
        // The effectivity has to exist before its range can be refused, so the check after every
        // case makes sure that it was taken off the status again.
        EXPECT_EQ(effectivities_of(status), (std::vector<tag_t>{kept->tag()}));
    }
    // Nothing of the failed adds is left to save.
    ASSERT_TRUE(status->save().ok());
    // The whole class is listed, not just the effectivities of the status. An instance that was
    // detached but never deleted would be found here.
    TagList all;
    ASSERT_TRUE(POMObject::extent(Effectivity::pomClassName(), all).ok());
    EXPECT_EQ(all.tags(), (std::vector<tag_t>{kept->tag()}));
}

#if !WF_RELEASE9
TEST_F(EffectivityTest, ASharedEffectivityIsOnlyDetached) {
    ReleaseStatus* first = epm_test::new_status("First");
    Effectivity* shared = nullptr;
    ASSERT_TRUE(first->addUnitEffectivity(0, "1-5", &shared).ok());
    // The protection shows the difference between the two removals below: it does not stop a
    // detach while another status holds the effectivity, but it does once only one is left.
    ASSERT_TRUE(first->setEffProtection(shared->tag(), true).ok());
    ASSERT_TRUE(first->save().ok());
    ReleaseStatus* second = epm_test::new_status("Second");
    // The same instance is attached to a second status, not a copy of it, and the tag compared
    // further down is therefore the same for both.
    ASSERT_TRUE(second->addExistingEffectivity(POMRef<Effectivity>(shared->tag())).ok());
    ASSERT_TRUE(second->save().ok());
    const tag_t s = shared->tag();

    // A reference to anything but an effectivity leaves the status as it was.
    EXPECT_THROW((void)second->addExistingEffectivity(POMRef<Effectivity>(first->tag())), IFail);
    // The wrong reference names a release status and is answered by an exception, not by a
    // returned error. The list must be unchanged even though the call was left that way.
    EXPECT_EQ(effectivities_of(second), (std::vector<tag_t>{s}));

    EXPECT_TRUE(first->removeEffectivity(s).ok());
    EXPECT_TRUE(effectivities_of(first).empty());
    ASSERT_TRUE(first->save().ok());
    // The save of the first status destroys nothing, because the second still refers to the
    // effectivity. Otherwise the second would be left naming an instance that is gone.
    EXPECT_TRUE(epm_test::stored(s));
    TagList held;
    ASSERT_TRUE(second->askEffectivities(held).ok());
    EXPECT_EQ(held.tags(), (std::vector<tag_t>{s}));
    // Held by one status only now, and protected: it stays.
    EXPECT_FALSE(second->removeEffectivity(s).ok());
    EXPECT_EQ(ERROR_store_ask_last_ifail(), CR_effectivity_protected);
}
#endif

}  // namespace
