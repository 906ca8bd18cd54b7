// The effectivities of a release status: adding new and existing ones, removing them,
// and their ranges, end items and protection, each change all or nothing under a
// markpoint with the status locked.
//
// An effectivity belongs to its status: a change of its ranges locks it together with
// the status, and the status's save stores it and its unlock or refresh releases it.

#include "epm/include/releasestatus.h"

#include "epm/code/epm_markpoint.h"
#include "epm/include/epm_errors.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/sm.h"

namespace {

// Stores the code on the error stack and hands back NOT_OK, so a test can refuse in a single
// return statement. Callers see only the failed status; the reason has to be read from the stack.
status_t fail_with(int code) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

// The markpoint calls answer 0 for success, which is turned here into the status type of this
// class. Keeping the mark is the last step that can fail in a change; a method that returns
// earlier leaves its mark unkept.
status_t keep(EPMMarkpoint& mark) { return mark.keep() == 0 ? status_t::OK : status_t::NOT_OK; }

// The object of an effectivity's tag.
status_t effectivity_of(tag_t tag, Effectivity** out) {
    *out = nullptr;
    POMObject* object = nullptr;
    // Two failures are told apart: when the tag cannot be loaded nothing further is stored here,
    // while an object that loads but is no Effectivity stores EPM_internal_error. In both cases
    // the output stays null.
    if (!Tag(tag).object(Effectivity::pomClassName(), &object).ok()) return status_t::NOT_OK;
    *out = dynamic_cast<Effectivity*>(object);
    return *out != nullptr ? status_t::OK : fail_with(EPM_internal_error);
}

}  // namespace

// ---- tests ----

status_t ReleaseStatus::validateEffInStatus(tag_t effectivity) const {
    // Membership is decided by the tag alone, without loading the effectivity; index answers -1
    // for a tag that is not in the list.
    return effectivities_.index(effectivity) != -1 ? status_t::OK : fail_with(CR_not_effectivity_of_status);
}

// Walks the whole list and compares the end item of each effectivity. With effectivities holding
// items 10 and 20, asking for 20 stops at the second with CR_end_item_taken, while 30 passes; an
// empty list passes too.
status_t ReleaseStatus::validateEffUniqueByEndItem(tag_t endItem) const {
    TagList effectivities;
    if (!effectivities_.getValues(effectivities).ok()) return status_t::NOT_OK;
    for (const tag_t effectivity : effectivities.tags()) {
        tag_t held = 0;
        // An effectivity whose end item cannot be read fails the test instead of being skipped,
        // since it might be the one that holds the item.
        if (!askEffEndItem(effectivity, &held).ok()) return status_t::NOT_OK;
        if (held == endItem) return fail_with(CR_end_item_taken);
    }
    return status_t::OK;
}

#if !WF_RELEASE9
// The same scan over end item revisions. It looks at the revision only, so it says nothing about
// whether the end item itself is taken.
status_t ReleaseStatus::validateEffUniqueByEndItemRev(tag_t revision) const {
    TagList effectivities;
    if (!effectivities_.getValues(effectivities).ok()) return status_t::NOT_OK;
    for (const tag_t effectivity : effectivities.tags()) {
        tag_t held = 0;
        if (!askEffEndItemRev(effectivity, &held).ok()) return status_t::NOT_OK;
        if (held == revision) return fail_with(CR_end_item_taken);
    }
    return status_t::OK;
}
#endif

// The common way in for the ask methods: no lock and no markpoint, only the membership test and
// the load. A tag that belongs to another status is refused before anything is loaded.
status_t ReleaseStatus::effectivityToRead(tag_t effectivity, Effectivity** out) const {
    *out = nullptr;
    if (!validateEffInStatus(effectivity).ok()) return status_t::NOT_OK;
    return effectivity_of(effectivity, out);
}

// Takes the locks in a fixed order, the status first and the effectivity second. It does not test
// membership itself, so the caller must have done so, as changeEffectivity does.
status_t ReleaseStatus::effectivityToChange(tag_t effectivity, Effectivity** out) {
    if (!lock(0).ok()) return status_t::NOT_OK;
    if (!effectivity_of(effectivity, out).ok()) return status_t::NOT_OK;
    Effectivity* changed = *out;
    // A new effectivity or one already locked needs no further lock, so several changes in a row
    // to the same effectivity work under the first lock.
    if (changed->isNew() || changed->isLocked()) return status_t::OK;
    return changed->lock(0);
}

// The frame of every setter and adder of ranges below: `change` receives the locked effectivity
// and returns a status. The template stands ahead of its callers because each one instantiates it
// with a lambda type of its own.
template <class Change>
status_t ReleaseStatus::changeEffectivity(tag_t effectivity, Change&& change) {
    // Tested before the mark is placed, so a foreign tag is refused without a markpoint or a lock.
    if (!validateEffInStatus(effectivity).ok()) return status_t::NOT_OK;
    EPMMarkpoint mark;
    if (mark.place() != 0) return status_t::NOT_OK;
    Effectivity* changed = nullptr;
    // The short circuit matters: `changed` is set and locked only when the first call succeeds,
    // and `change` must not run otherwise. A failure of either one returns with the mark unkept.
    if (!effectivityToChange(effectivity, &changed).ok() || !change(*changed).ok()) return status_t::NOT_OK;
    return keep(mark);
}

// ---- the list ----

status_t ReleaseStatus::askEffectivities(int* n, tag_t** effectivities) const {
    *n = 0;
    *effectivities = nullptr;
    // On success the caller owns the array and gives it back with SM_free, as the TagList overload
    // below does.
    return effectivities_.getValues(n, effectivities);
}

// Creates the effectivity and puts it in the list without asking whether the end item is taken;
// addEffectivity with an end item makes that test first. The output is filled only once the mark
// is kept, so no caller receives an effectivity from a change that failed.
status_t ReleaseStatus::appendNewEffectivity(tag_t endItem, Effectivity** out) {
    *out = nullptr;
    EPMMarkpoint mark;
    if (mark.place() != 0 || !lock(0).ok()) return status_t::NOT_OK;
    Effectivity* created = nullptr;
    if (!Effectivity::createInstance(endItem, &created).ok()) return status_t::NOT_OK;
    // An instance that could not be put in the list belongs to no status, so it is unloaded here
    // before the failure is reported.
    if (!effectivities_.append(created->tag()).ok()) {
        (void)created->unload();
        return status_t::NOT_OK;
    }
    if (!keep(mark).ok()) return status_t::NOT_OK;
    *out = created;
    return status_t::OK;
}

status_t ReleaseStatus::addEffectivity(tag_t endItem, Effectivity** out) {
    *out = nullptr;
    // The test comes first because it reads end items from the list, where the new effectivity
    // would otherwise be found holding the very item asked for.
    if (!validateEffUniqueByEndItem(endItem).ok()) return status_t::NOT_OK;
    return appendNewEffectivity(endItem, out);
}

// Covers creation and range with one outer mark. addEffectivity places and keeps a mark of its own
// before `set` runs, so only the outer one spans a failing range: if setRange refuses the text,
// the outer mark stays unkept, the new effectivity is unloaded and the output remains null.
template <class Set>
status_t ReleaseStatus::addWithRange(tag_t endItem, Effectivity** out, Set&& set) {
    *out = nullptr;
    EPMMarkpoint mark;
    // The status is locked before addEffectivity scans the list, so the list that is tested is the
    // list that is appended to. The lock is asked for again further down, so lock(0) has to accept
    // a status that is already locked.
    if (mark.place() != 0 || !lock(0).ok()) return status_t::NOT_OK;
    Effectivity* created = nullptr;
    if (!addEffectivity(endItem, &created).ok()) return status_t::NOT_OK;
    if (!set(*created).ok()) {
        (void)created->unload();
        return status_t::NOT_OK;
    }
    if (!keep(mark).ok()) return status_t::NOT_OK;
    *out = created;
    return status_t::OK;
}

status_t ReleaseStatus::addEffectivity(tag_t endItem, const char* range, Effectivity** out) {
    return addWithRange(endItem, out, [&](Effectivity& e) { return e.setRange(range); });
}

status_t ReleaseStatus::addDateEffectivity(tag_t endItem, const char* range, Effectivity** out) {
    return addWithRange(endItem, out, [&](Effectivity& e) { return e.setDateRange(range); });
}

status_t ReleaseStatus::addUnitEffectivity(tag_t endItem, const char* range, Effectivity** out) {
    return addWithRange(endItem, out, [&](Effectivity& e) { return e.setUnitRange(range); });
}

// The lambda holds its arguments by reference, which is enough because addWithRange runs it before
// returning; it must not be stored for later.
status_t ReleaseStatus::addEffectivity(tag_t endItem, int n, const int* units, WSOM_open_ended_status_e open,
                                       Effectivity** out) {
    return addWithRange(endItem, out, [&](Effectivity& e) { return e.setUnitRange(n, units, open); });
}

// Differs from the unit overload only in the element type of the array, which is what selects
// between the two.
status_t ReleaseStatus::addEffectivity(tag_t endItem, int n, const date_s* dates, WSOM_open_ended_status_e open,
                                       Effectivity** out) {
    return addWithRange(endItem, out, [&](Effectivity& e) { return e.setDateRange(n, dates, open); });
}

#if !WF_RELEASE9
// The list is emptied first, so a failed read leaves the caller with no effectivities and not with
// those of an earlier call.
status_t ReleaseStatus::askEffectivities(TagList& effectivities) const {
    effectivities.clear();
    int n = 0;
    tag_t* tags = nullptr;
    if (!askEffectivities(&n, &tags).ok()) return status_t::NOT_OK;
    effectivities = TagList(n, tags);
    SM_free(tags);
    return status_t::OK;
}

// Passes 0 as the end item and goes straight to appendNewEffectivity, so the uniqueness test is
// not made for an effectivity created this way.
status_t ReleaseStatus::addEffectivity(Effectivity** out) { return appendNewEffectivity(0, out); }

// Only the status is locked, because only its list changes; the ranges and the end item of the
// effectivity stay as they are.
status_t ReleaseStatus::addExistingEffectivity(const POMRef<Effectivity>& effectivity) {
    EPMMarkpoint mark;
    if (mark.place() != 0 || !lock(0).ok()) return status_t::NOT_OK;
    const Effectivity* existing = effectivity.resolve();
    if (!effectivities_.append(existing->tag()).ok()) return status_t::NOT_OK;
    return keep(mark);
}
#endif

// The checks run from the user to the sharing to the protection, and the lists are touched last.
// An effectivity that is not shared leaves the list and is queued in effs_to_destroy_; it is not
// destroyed here.
status_t ReleaseStatus::removeEffectivity(tag_t effectivity) {
    if (!requireEffectivityUser().ok()) return status_t::NOT_OK;
#if !WF_RELEASE9
    Effectivity* removed = nullptr;
    bool shared = false;
    if (!effectivity_of(effectivity, &removed).ok() || !removed->askIsShared(&shared).ok()) return status_t::NOT_OK;
    // Used elsewhere as well: only this status lets go of it.
    if (shared) {
        if (!lock(0).ok()) return status_t::NOT_OK;
        return effectivities_.remove(effectivity);
    }
#endif
    bool isProtected = false;
    // Asking for the protection also tests membership, by way of effectivityToRead. It therefore
    // has to happen while the effectivity is still in the list.
    if (!askEffProtection(effectivity, &isProtected).ok()) return status_t::NOT_OK;
    if (isProtected) return fail_with(CR_effectivity_protected);
    EPMMarkpoint mark;
    if (mark.place() != 0 || !lock(0).ok()) return status_t::NOT_OK;
    // Both lists change under the same mark: an effectivity taken off the first but missing from
    // the second would be neither listed nor queued for destruction.
    if (!effectivities_.remove(effectivity).ok() || !effs_to_destroy_.append(effectivity).ok())
        return status_t::NOT_OK;
    return keep(mark);
}

// The outer mark joins the single removals, each of which may keep a mark of its own. If the third
// of five is protected, the loop stops there and the outer mark is not kept, so the clearing fails
// as a whole. An empty list succeeds.
status_t ReleaseStatus::clearEffectivities() {
    TagList effectivities;
    // The tags are read out beforehand because removeEffectivity alters effectivities_ while the
    // loop is running.
    if (!effectivities_.getValues(effectivities).ok()) return status_t::NOT_OK;
    EPMMarkpoint mark;
    if (mark.place() != 0) return status_t::NOT_OK;
    for (const tag_t effectivity : effectivities.tags())
        if (!removeEffectivity(effectivity).ok()) return status_t::NOT_OK;
    return keep(mark);
}

// ---- range operations ----

status_t ReleaseStatus::addEffDateRange(tag_t effectivity, int n, const date_s* dates, WSOM_open_ended_status_e open) {
    // Like the other changes in this section, it contributes only the call on the effectivity;
    // membership, mark and locks come from changeEffectivity.
    return changeEffectivity(effectivity, [&](Effectivity& e) { return e.addDateRange(n, dates, open); });
}

status_t ReleaseStatus::addEffDateRange(tag_t effectivity, const char* range) {
    return changeEffectivity(effectivity, [&](Effectivity& e) { return e.addDateRange(range); });
}

status_t ReleaseStatus::addEffRange(tag_t effectivity, const char* range) {
    return changeEffectivity(effectivity, [&](Effectivity& e) { return e.addRange(range); });
}

status_t ReleaseStatus::addEffUnitRange(tag_t effectivity, int n, const int* units, WSOM_open_ended_status_e open) {
    return changeEffectivity(effectivity, [&](Effectivity& e) { return e.addUnitRange(n, units, open); });
}

status_t ReleaseStatus::addEffUnitRange(tag_t effectivity, const char* range) {
    return changeEffectivity(effectivity, [&](Effectivity& e) { return e.addUnitRange(range); });
}

// When the effectivity is refused or cannot be loaded, this method leaves the outputs as the
// caller had them, so they count only after an OK.
status_t ReleaseStatus::askEffDateRange(tag_t effectivity, int* n, date_s** dates,
                                        WSOM_open_ended_status_e* open) const {
    Effectivity* read = nullptr;
    if (!effectivityToRead(effectivity, &read).ok()) return status_t::NOT_OK;
    return read->askDateRange(n, dates, open);
}

status_t ReleaseStatus::askEffDateRange(tag_t effectivity, char** range) const {
    Effectivity* read = nullptr;
    if (!effectivityToRead(effectivity, &read).ok()) return status_t::NOT_OK;
    return read->askDateRange(range);
}

status_t ReleaseStatus::askEffRange(tag_t effectivity, char** range) const {
    Effectivity* read = nullptr;
    if (!effectivityToRead(effectivity, &read).ok()) return status_t::NOT_OK;
    return read->askRange(range);
}

status_t ReleaseStatus::askEffRangeType(tag_t effectivity, WSOM_range_type_e* type) const {
    Effectivity* read = nullptr;
    if (!effectivityToRead(effectivity, &read).ok()) return status_t::NOT_OK;
    return read->askRangeType(type);
}

status_t ReleaseStatus::askEffUnitRange(tag_t effectivity, int* n, int** units,
                                        WSOM_open_ended_status_e* open) const {
    Effectivity* read = nullptr;
    if (!effectivityToRead(effectivity, &read).ok()) return status_t::NOT_OK;
    return read->askUnitRange(n, units, open);
}

status_t ReleaseStatus::askEffUnitRange(tag_t effectivity, char** range) const {
    Effectivity* read = nullptr;
    if (!effectivityToRead(effectivity, &read).ok()) return status_t::NOT_OK;
    return read->askUnitRange(range);
}

// validateEffUniqueByEndItem calls this for each entry of the list, so it must stay a plain read
// that takes no lock.
status_t ReleaseStatus::askEffEndItem(tag_t effectivity, tag_t* endItem) const {
    Effectivity* read = nullptr;
    if (!effectivityToRead(effectivity, &read).ok()) return status_t::NOT_OK;
    return read->askEndItem(endItem);
}

status_t ReleaseStatus::askEffProtection(tag_t effectivity, bool* isProtected) const {
    Effectivity* read = nullptr;
    if (!effectivityToRead(effectivity, &read).ok()) return status_t::NOT_OK;
    return read->askProtection(isProtected);
}

status_t ReleaseStatus::setEffDateRange(tag_t effectivity, int n, const date_s* dates, WSOM_open_ended_status_e open) {
    return changeEffectivity(effectivity, [&](Effectivity& e) { return e.setDateRange(n, dates, open); });
}

status_t ReleaseStatus::setEffDateRange(tag_t effectivity, const char* range) {
    return changeEffectivity(effectivity, [&](Effectivity& e) { return e.setDateRange(range); });
}

status_t ReleaseStatus::setEffRange(tag_t effectivity, const char* range) {
    return changeEffectivity(effectivity, [&](Effectivity& e) { return e.setRange(range); });
}

status_t ReleaseStatus::setEffRangeType(tag_t effectivity, WSOM_range_type_e type) {
    return changeEffectivity(effectivity, [&](Effectivity& e) { return e.setRangeType(type); });
}

status_t ReleaseStatus::setEffUnitRange(tag_t effectivity, int n, const int* units, WSOM_open_ended_status_e open) {
    return changeEffectivity(effectivity, [&](Effectivity& e) { return e.setUnitRange(n, units, open); });
}

status_t ReleaseStatus::setEffUnitRange(tag_t effectivity, const char* range) {
    return changeEffectivity(effectivity, [&](Effectivity& e) { return e.setUnitRange(range); });
}

status_t ReleaseStatus::setEffEndItem(tag_t effectivity, tag_t endItem) {
    // Membership is tested ahead of uniqueness, although changeEffectivity tests it again, so that
    // a tag from another status is reported as CR_not_effectivity_of_status and not as
    // CR_end_item_taken.
    if (!validateEffInStatus(effectivity).ok() || !validateEffUniqueByEndItem(endItem).ok()) return status_t::NOT_OK;
    return changeEffectivity(effectivity, [&](Effectivity& e) { return e.setEndItem(endItem); });
}

// The flag set here is the one removeEffectivity reads before it takes an unshared effectivity off
// the status.
status_t ReleaseStatus::setEffProtection(tag_t effectivity, bool isProtected) {
    return changeEffectivity(effectivity, [&](Effectivity& e) { return e.setProtection(isProtected); });
}

// Empties the ranges but keeps the effectivity in the status's list, unlike clearEffectivities,
// which takes the effectivities themselves away.
status_t ReleaseStatus::clearEffRanges(tag_t effectivity) {
    return changeEffectivity(effectivity, [&](Effectivity& e) { return e.clearRanges(); });
}

#if !WF_RELEASE9
status_t ReleaseStatus::askEffEndItemRev(tag_t effectivity, tag_t* revision) const {
    Effectivity* read = nullptr;
    if (!effectivityToRead(effectivity, &read).ok()) return status_t::NOT_OK;
    return read->askEndItemRev(revision);
}

status_t ReleaseStatus::setEffEndItemRev(tag_t effectivity, tag_t revision) {
    // The same order as in setEffEndItem, with the revision scan in place of the end item scan.
    if (!validateEffInStatus(effectivity).ok() || !validateEffUniqueByEndItemRev(revision).ok())
        return status_t::NOT_OK;
    return changeEffectivity(effectivity, [&](Effectivity& e) { return e.setEndItemRev(revision); });
}
#endif
