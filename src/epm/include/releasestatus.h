#pragma once
// ReleaseStatus: a named status that a process puts on the objects it releases. It
// records the process it was made under (its job reference, stored as "authorization"),
// the date it was first applied to objects, and its effectivity in two forms: the legacy
// one held on the status itself (one date range, one serial-number range) and a list of
// effectivity objects edited through the status. The name of a status also names its
// status type (TaskType).
//
// Nothing here locks, saves or unlocks the status unless said: callers lock it, change
// it, save it and unlock it. A save makes the status persistent together with the
// effectivities that need it and destroys those taken off since the last save.
//
// Units: releasestatus (the object, legacy effectivity, lifecycle, names, type, text
// form), releasestatus_effectivities (the effectivity list), releasestatus_objects
// (statuses on objects), releasestatus_props (runtime properties), releasestatus_itk
// (the exported functions); the earlier release adds the export-record refresh.

#include <string>
#include <vector>

#include "epm/include/epm_persistent_class.hxx"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libzelkcore/effectivity.h"

class ReleaseStatus : public EPMPersistentClass<ReleaseStatus, POMObject> {
    using Pattern = EPMPersistentClass<ReleaseStatus, POMObject>;
    friend Pattern;

public:
    static constexpr const char* kClassName = "ReleaseStatus";
    static constexpr const char* kSourceUnit = "releasestatus";
    // The status brings its own save, refresh, unload and destroy (below), which carry
    // the effectivities along; the pattern's journalled forms are not used.
    static constexpr bool kInheritsLifecycle = true;

    // Registers the factory, restores the stored definition and the type's property
    // initialiser; 0 once done (also on a second call), 26003 when "ReleaseStatus" is not
    // declared.
    using Pattern::initializeClass;
    // The runtime properties of every release status type (releasestatus_props).
    static const PROPUTILS_prop_row_s kPropertyRows[10];
#if !WF_RELEASE9
    static const EPMPropMethodEntry kPropMethodEntries[11];
#endif

    // ---- creation ----

    // A new status of that name with no effectivity, no job and no release date, not
    // saved. On failure nothing is left behind and `out` is null.
    [[nodiscard]] static status_t createInstance(const char* name, ReleaseStatus** out);
    // As above, then the legacy dates (when either is given; both or neither are meant),
    // the serial numbers (when either differs from -1) and the job. A failure of these
    // later steps keeps the new status in `out`.
    [[nodiscard]] static status_t createInstance(const char* name, const date_s* start, const date_s* end,
                                                 int startSerial, int endSerial, tag_t job, ReleaseStatus** out);
    // A new name, no job, null dates and serial numbers -1.
    [[nodiscard]] status_t initialize(const char* name);

    // ---- name, job, release date ----

    // The stored status name ("" when it cannot be read); valid until the next call.
    const char* name() const override;
    // The same, NOT_OK (the code stored) when it cannot be read: for the callers whose
    // work depends on the name.
    [[nodiscard]] status_t askName(std::string& text) const;
    // Stores the name (at most 32 characters); the name now held, or null when it was not
    // stored (the code is on the error stack).
    const char* name(const char* text);
    // The process the status was made under; 0 when none.
    tag_t jobTag() const;
    // The same, NOT_OK (the code stored) when it cannot be read.
    [[nodiscard]] status_t askJob(tag_t* job) const;
    // Stores the job reference (0: none) as given.
    [[nodiscard]] status_t jobTag(tag_t job);
    // When the status was first applied to objects; the null date until then.
    Date dateReleased() const;
    [[nodiscard]] status_t dateReleased(const Date& date);

    // ---- legacy effectivity ----
    //
    // The setters refuse while the site runs its effectivities in the V7 way (22039) and,
    // unless told to skip it, for a login user who may not edit effectivity (22107). A
    // refused change changes nothing.

    Date startDate() const;
    Date endDate() const;
    // -1: not set (start) or open (end).
    int startSerialNumber() const;
    int endSerialNumber() const;
    [[nodiscard]] status_t startDate(const Date& date);
    [[nodiscard]] status_t endDate(const Date& date);
    [[nodiscard]] status_t startSerialNumber(int number);
    [[nodiscard]] status_t endSerialNumber(int number);
    // Null pointers or null dates are unset sides; with both set the end must not be
    // earlier than the start (22037).
    [[nodiscard]] status_t effectivityDates(const date_s* start, const date_s* end, bool skipUserTest);
    // The start must be -1 or not negative (22035); the end -1 or not below the start
    // (22036). Both may be reported by one call.
    [[nodiscard]] status_t serialNumbers(int start, int end, bool skipUserTest);
    // Moves legacy values into one new effectivity when the status has none yet, and
    // clears them.
    [[nodiscard]] status_t upgradeEffectivities();

    // ---- lifecycle, each all or nothing ----

    // Saves the effectivities that need it and the status, then destroys the
    // effectivities taken off it; in V7 mode legacy values become an effectivity first.
    [[nodiscard]] status_t save() override;
    // Refreshes the status and its loaded effectivities with the same arguments and
    // forgets the effectivities waiting to be destroyed.
    [[nodiscard]] status_t refresh(int lock, int mode = 0) override;
    // Releases the status's lock and the locks this session holds on its saved
    // effectivities, which change only through the status: a caller that unlocks the
    // status leaves nothing of it locked. A new effectivity keeps its creator's lock
    // until a save stores it.
    [[nodiscard]] status_t unlock() override;
    // Unloads the effectivities (also those waiting) and then the status: the object is
    // gone afterwards, also when NOT_OK is returned after that point.
    [[nodiscard]] status_t unload() override;
    // Destroys the status with all its effectivities, also those waiting.
    [[nodiscard]] status_t destroy() override;

    // ---- baseline names, status type, text form ----

    // True for every name.
    [[nodiscard]] static status_t askIsForBaseline(const char* name, bool* answer);
    // The status names of the legacy release procedures named by the preference
    // "Baseline_release_procedures" (read once per process, kept only when the whole
    // read succeeded); `names` is replaced.
    [[nodiscard]] static status_t askBaselineReleaseStatusNames(std::vector<std::string>& names);
    // The status type named like the status; 27036 (with the name) when there is none.
    [[nodiscard]] status_t askStatusType(tag_t* type) const;
    // "%-20.20s %10.10d %10.10d %-16.16s %-16.16s" of name, serial numbers and dates: a
    // new text of 80 characters the caller releases with delete[]; null without memory.
    char* asString() const;

    // ---- effectivities (releasestatus_effectivities) ----
    //
    // Every change runs under a markpoint (a failed one leaves nothing behind) and locks
    // the status, which stays locked for the caller to save and unlock. An effectivity
    // argument is the tag of an effectivity of the status (27072 otherwise). Outputs are
    // null after a failure.

    // The tags of the effectivities in the order they were added (SM array).
    [[nodiscard]] status_t askEffectivities(int* n, tag_t** effectivities) const;
    // A new effectivity for the end item; 27052 when another effectivity has that end
    // item (no end item, 0, counts as one).
    [[nodiscard]] status_t addEffectivity(tag_t endItem, Effectivity** out);
    // As above, then its range by text (either kind), date text, unit text or array.
    [[nodiscard]] status_t addEffectivity(tag_t endItem, const char* range, Effectivity** out);
    [[nodiscard]] status_t addDateEffectivity(tag_t endItem, const char* range, Effectivity** out);
    [[nodiscard]] status_t addUnitEffectivity(tag_t endItem, const char* range, Effectivity** out);
    [[nodiscard]] status_t addEffectivity(tag_t endItem, int n, const int* units, WSOM_open_ended_status_e open,
                                          Effectivity** out);
    [[nodiscard]] status_t addEffectivity(tag_t endItem, int n, const date_s* dates, WSOM_open_ended_status_e open,
                                          Effectivity** out);
#if !WF_RELEASE9
    [[nodiscard]] status_t askEffectivities(TagList& effectivities) const;
    // A new effectivity without end item, whatever the others have.
    [[nodiscard]] status_t addEffectivity(Effectivity** out);
    // Appends an existing effectivity. A reference to anything else raises IFail (the
    // status stays as it was).
    [[nodiscard]] status_t addExistingEffectivity(const POMRef<Effectivity>& effectivity);
#endif
    // Takes the effectivity off: one shared with other objects is only detached (later
    // release); any other must not be protected (27060) and is destroyed by the next
    // save. Needs an effectivity user (22107).
    [[nodiscard]] status_t removeEffectivity(tag_t effectivity);
    // Takes every effectivity off, or none.
    [[nodiscard]] status_t clearEffectivities();

    // Range operations: the effectivity's own operations, behind the tests above.
    [[nodiscard]] status_t addEffDateRange(tag_t effectivity, int n, const date_s* dates,
                                           WSOM_open_ended_status_e open);
    [[nodiscard]] status_t addEffDateRange(tag_t effectivity, const char* range);
    [[nodiscard]] status_t addEffRange(tag_t effectivity, const char* range);
    [[nodiscard]] status_t addEffUnitRange(tag_t effectivity, int n, const int* units, WSOM_open_ended_status_e open);
    [[nodiscard]] status_t addEffUnitRange(tag_t effectivity, const char* range);
    [[nodiscard]] status_t askEffDateRange(tag_t effectivity, int* n, date_s** dates,
                                           WSOM_open_ended_status_e* open) const;
    [[nodiscard]] status_t askEffDateRange(tag_t effectivity, char** range) const;
    [[nodiscard]] status_t askEffRange(tag_t effectivity, char** range) const;
    [[nodiscard]] status_t askEffRangeType(tag_t effectivity, WSOM_range_type_e* type) const;
    [[nodiscard]] status_t askEffUnitRange(tag_t effectivity, int* n, int** units,
                                           WSOM_open_ended_status_e* open) const;
    [[nodiscard]] status_t askEffUnitRange(tag_t effectivity, char** range) const;
    [[nodiscard]] status_t askEffEndItem(tag_t effectivity, tag_t* endItem) const;
    [[nodiscard]] status_t askEffProtection(tag_t effectivity, bool* isProtected) const;
    [[nodiscard]] status_t setEffDateRange(tag_t effectivity, int n, const date_s* dates,
                                           WSOM_open_ended_status_e open);
    [[nodiscard]] status_t setEffDateRange(tag_t effectivity, const char* range);
    [[nodiscard]] status_t setEffRange(tag_t effectivity, const char* range);
    [[nodiscard]] status_t setEffRangeType(tag_t effectivity, WSOM_range_type_e type);
    [[nodiscard]] status_t setEffUnitRange(tag_t effectivity, int n, const int* units, WSOM_open_ended_status_e open);
    [[nodiscard]] status_t setEffUnitRange(tag_t effectivity, const char* range);
    // 27052 when an effectivity of the status (this one too) has that end item already.
    [[nodiscard]] status_t setEffEndItem(tag_t effectivity, tag_t endItem);
    [[nodiscard]] status_t setEffProtection(tag_t effectivity, bool isProtected);
    [[nodiscard]] status_t clearEffRanges(tag_t effectivity);
#if !WF_RELEASE9
    [[nodiscard]] status_t askEffEndItemRev(tag_t effectivity, tag_t* revision) const;
    // 27052 when an effectivity of the status (this one too) has that revision already.
    [[nodiscard]] status_t setEffEndItemRev(tag_t effectivity, tag_t revision);
#endif

    // ---- statuses on objects (releasestatus_objects) ----

#if !WF_RELEASE9
    // Stamps the release date on first use, then gives the status to each workspace
    // object of the list (a dataset: to its version 0), each locked, changed, saved and
    // unlocked by itself, under the bypass privilege. Every object is tried; NOT_OK when
    // the stamp or any object failed (the codes are on the error stack). `retain` goes to
    // the objects' status operation.
    [[nodiscard]] status_t addStatusToObjects(TagList& objects, bool retain);
#endif
    // Takes the status, by its name, off every target of the task, stopping at the first
    // failure. A tag that is no task, or a status without a name: OK and no change; a
    // target that is gone is passed over. A task, its attachments, the name or a target
    // that cannot be read: NOT_OK (the code stored).
    [[nodiscard]] status_t removeStatusFromTargets(const Tag& task);

protected:
    ReleaseStatus() { (void)bindPomDefinition(); }

private:
    // 22039 while the site runs its effectivities in the V7 way.
    [[nodiscard]] static status_t v7EffectivityModeCompatibility();
    // 22107 unless the login user may edit effectivity.
    [[nodiscard]] static status_t requireEffectivityUser();

    // Effectivity list (releasestatus_effectivities).
    [[nodiscard]] status_t validateEffInStatus(tag_t effectivity) const;
    [[nodiscard]] status_t validateEffUniqueByEndItem(tag_t endItem) const;
    // The effectivity of a tag of the status, for reading or (locked with the status,
    // under the caller's markpoint) for changing.
    [[nodiscard]] status_t effectivityToRead(tag_t effectivity, Effectivity** out) const;
    [[nodiscard]] status_t effectivityToChange(tag_t effectivity, Effectivity** out);
    template <class Change>
    [[nodiscard]] status_t changeEffectivity(tag_t effectivity, Change&& change);
    template <class Set>
    [[nodiscard]] status_t addWithRange(tag_t endItem, Effectivity** out, Set&& set);
    [[nodiscard]] status_t appendNewEffectivity(tag_t endItem, Effectivity** out);
#if !WF_RELEASE9
    [[nodiscard]] status_t validateEffUniqueByEndItemRev(tag_t revision) const;
#else
    // The export records of the objects that carry a status referring to the effectivity
    // (release9/releasestatus_export_records): for each item revision with such a status,
    // the records of the revision, of its attachments that carry such a status and of its
    // item get the last-export date a year before the revision's (the item's own) last
    // change, so that the next export sends them again. A failure on one record is no
    // failure of the save: the record keeps its date.
    [[nodiscard]] status_t updateZXRsOfObjectsReferringEffectivity(const Tag& effectivity);
    // The item revisions (no duplicates) whose statuses refer to the effectivity, and
    // every other referencer of those statuses.
    [[nodiscard]] status_t findItemRevsAndAttachmentsReferringEffectivity(const Tag& effectivity, TagList& revisions,
                                                                          TagList& candidates);
    // One status's referencers: the item revisions, and the others.
    [[nodiscard]] status_t findItemRevsReferringReleaseStatuses(tag_t status, TagList& revisions, TagList& others);
    [[nodiscard]] status_t updateItemRevAttachmentsZXRs(tag_t revision, const TagList& candidates);
    [[nodiscard]] status_t updateItemZXRs(tag_t item);
#endif

    POMString name_{32};
    POMDate start_date_;
    POMDate end_date_;
    POMInteger start_serial_number_;
    POMInteger end_serial_number_;
    POMTag authorization_;
    POMDate date_released_;
    POMTagList effectivities_;
    POMTagList effs_to_destroy_;

    mutable std::string name_text_;

    static constexpr EPMAttributeBinding<ReleaseStatus> kAttributes[] = {
        {"name", &EPM_holder<&ReleaseStatus::name_>},
        {"start_date", &EPM_holder<&ReleaseStatus::start_date_>},
        {"end_date", &EPM_holder<&ReleaseStatus::end_date_>},
        {"start_serial_number", &EPM_holder<&ReleaseStatus::start_serial_number_>},
        {"end_serial_number", &EPM_holder<&ReleaseStatus::end_serial_number_>},
        {"authorization", &EPM_holder<&ReleaseStatus::authorization_>},
        {"date_released", &EPM_holder<&ReleaseStatus::date_released_>},
        {"effectivities", &EPM_holder<&ReleaseStatus::effectivities_>},
        {"effs_to_destroy", &EPM_holder<&ReleaseStatus::effs_to_destroy_>},
    };
};
