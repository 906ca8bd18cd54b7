// The release status object: creation, name, job and release date, the legacy
// effectivity and its upgrade, the lifecycle together with the effectivities, the
// baseline status names, the status type and the text form.

#include "epm/include/releasestatus.h"

#include <cstdio>
#include <new>

#include "epm/code/epm_markpoint.h"
#include "epm/include/epm_errors.h"
#include "epm/include/old_epm_process_definition_itk.h"
#include "epm/include/releasestatus_itk.h"
#include "epm/include/tasktype.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libeffpackage/appr_upd_changed_eff_pkg.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelk/preferences.h"

namespace {

constexpr const char* kBaselinePreference = "Baseline_release_procedures";

// The baseline status names of this process, read once; unread until a read succeeded
// in full.
bool g_baseline_read = false;
std::vector<std::string> g_baseline_names;

// Always answers NOT_OK, so a caller can store the code and return in one expression.
status_t fail_with(int code) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

// A persistence call's own code, stored at severity 3 unless the layer left it on top.
status_t layer_failure(int code) {
    if (ERROR_store_ask_last_ifail() != code) (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

// A null pointer stands for "no date" and becomes the store's null date.
date_s date_or_null(const date_s* date) { return date != nullptr ? *date : POM_null_date(); }

// The status names of the legacy procedures named by the preference, in its order; a
// procedure that the definition file lacks is left out.
status_t read_baseline_names(std::vector<std::string>& names) {
    int count = 0;
    char** procedures = nullptr;
    // An absent preference leaves the count at 0: the definition file is still loaded, and the
    // list comes out empty with OK.
    if (Preferences::exists(kBaselinePreference) &&
        PREF_ask_char_values(kBaselinePreference, &count, &procedures) != 0)
        return status_t::NOT_OK;
    status_t result = EPM_load_process_def_file() == 0 ? status_t::OK : status_t::NOT_OK;
    for (int i = 0; result.ok() && i < count; ++i) {
        tag_t procedure = 0;
        if (EPM_find_process_def(procedures[i], &procedure) != 0) {
            // Leaves the loop rather than the function, so that the procedure array is still freed
            // below.
            result = status_t::NOT_OK;
            break;
        }
        if (procedure == 0) continue;
        char statusName[33] = "";
        if (CR_ask_process_def_status_name(procedure, statusName) != 0) {
            result = status_t::NOT_OK;
            break;
        }
        // A procedure listed twice adds its status name twice; nothing removes duplicates.
        names.emplace_back(statusName);
    }
    SM_free(procedures);
    return result;
}

}  // namespace

// ---- creation ----

status_t ReleaseStatus::createInstance(const char* name, ReleaseStatus** out) {
    return createWith(out, [&](ReleaseStatus& created) { return created.initialize(name); });
}

// Runs in steps and stops at the first failure; `*out` still holds the created object when a later
// step fails. With both dates null and both serial numbers -1, the effectivity setters are not
// called, so neither the mode nor the effectivity user is checked for such a status.
status_t ReleaseStatus::createInstance(const char* name, const date_s* start, const date_s* end, int startSerial,
                                       int endSerial, tag_t job, ReleaseStatus** out) {
    if (!createInstance(name, out).ok()) return status_t::NOT_OK;
    ReleaseStatus* created = *out;
    status_t result = status_t::OK;
    if (start != nullptr || end != nullptr) result = created->effectivityDates(start, end, false);
    if (result.ok() && (startSerial != -1 || endSerial != -1))
        result = created->serialNumbers(startSerial, endSerial, false);
    if (result.ok()) result = created->jobTag(job);
    return result;
}

// Writes the effectivity fields directly, without the mode and user checks of the public setters.
// The null dates and the two -1 values together are what upgradeEffectivities later recognizes as
// nothing to convert.
status_t ReleaseStatus::initialize(const char* name) {
    if (this->name(name) == nullptr) return status_t::NOT_OK;
    if (!jobTag(0).ok()) return status_t::NOT_OK;
    if (!date_released_.setNull().ok() || !start_date_.setNull().ok() || !end_date_.setNull().ok())
        return status_t::NOT_OK;
    if (!start_serial_number_.assign(-1).ok()) return status_t::NOT_OK;
    return end_serial_number_.assign(-1);
}

// ---- name, job, release date ----

const char* ReleaseStatus::name() const {
    // The text is kept in a member so that the returned pointer outlives the call; the next call
    // of name() on this object rewrites it. A failed read gives an empty text, never null.
    if (!name_.getValue(name_text_).ok()) name_text_.clear();
    return name_text_.c_str();
}

// Unlike name(), reports a failed read to the caller instead of passing it off as an empty name.
status_t ReleaseStatus::askName(std::string& text) const {
    text.clear();
    return name_.getValue(text);
}

const char* ReleaseStatus::name(const char* text) {
    if (text == nullptr) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, EPM_invalid_argument);
        return nullptr;
    }
    if (!name_.assign(text).ok()) return nullptr;
    // The object's in-memory name follows the stored one.
    if (!EIMObject::name(text).ok()) return nullptr;
    // Answers the name as read back, in the object's own buffer, not the caller's pointer. Null
    // means that the name was not set completely.
    return name();
}

// Answers 0 both for a status without a job and for a failed read; askJob tells the two apart.
tag_t ReleaseStatus::jobTag() const {
    tag_t job = 0;
    return authorization_.getValue(&job).ok() ? job : 0;
}

status_t ReleaseStatus::askJob(tag_t* job) const {
    *job = 0;
    // Read into a local first, so that the caller's value stays 0 when the read fails.
    tag_t read = 0;
    if (!authorization_.getValue(&read).ok()) return status_t::NOT_OK;
    *job = read;
    return status_t::OK;
}

// No job is stored as a null attribute, not as a tag of value 0.
status_t ReleaseStatus::jobTag(tag_t job) { return job == 0 ? authorization_.setNull() : authorization_.assign(job); }

// A failed read looks the same as a status not yet released: both give the null date.
Date ReleaseStatus::dateReleased() const {
    date_s date{};
    return date_released_.getValue(&date).ok() ? Date(date) : Date(POM_null_date());
}

status_t ReleaseStatus::dateReleased(const Date& date) { return date_released_.assign(date.value()); }

// ---- legacy effectivity ----

Date ReleaseStatus::startDate() const {
    date_s date{};
    return start_date_.getValue(&date).ok() ? Date(date) : Date(POM_null_date());
}

Date ReleaseStatus::endDate() const {
    date_s date{};
    return end_date_.getValue(&date).ok() ? Date(date) : Date(POM_null_date());
}

// Here -1 means "no limit set" and also "could not be read". Code that must not lose a value reads
// the attribute itself, as upgradeEffectivities does.
int ReleaseStatus::startSerialNumber() const {
    int number = -1;
    return start_serial_number_.getValue(&number).ok() ? number : -1;
}

int ReleaseStatus::endSerialNumber() const {
    int number = -1;
    return end_serial_number_.getValue(&number).ok() ? number : -1;
}

// Sets one bound by writing both, so that the new start is checked against the stored end.
status_t ReleaseStatus::startDate(const Date& date) {
    const date_s end = endDate().value();
    return effectivityDates(&date.value(), &end, false);
}

status_t ReleaseStatus::endDate(const Date& date) {
    const date_s start = startDate().value();
    return effectivityDates(&start, &date.value(), false);
}

// The check against the stored end makes the order of calls matter. To move a range of 1 to 10 up
// to 20 to 30, set the end first: a start of 20 against an end of 10 is refused.
status_t ReleaseStatus::startSerialNumber(int number) { return serialNumbers(number, endSerialNumber(), false); }

status_t ReleaseStatus::endSerialNumber(int number) { return serialNumbers(startSerialNumber(), number, false); }

// Succeeds only outside v7 mode, since the legacy dates and serial numbers may not be set while
// that mode is on. A mode that cannot be read also blocks the change.
status_t ReleaseStatus::v7EffectivityModeCompatibility() {
    bool v7 = false;
    if (!EffectivityMode::isInV7Mode(&v7).ok()) return status_t::NOT_OK;
    return v7 ? fail_with(CR_legacy_effectivity_in_v7_mode) : status_t::OK;
}

// A failed query and a user without the right both give NOT_OK; only the second stores
// CR_not_effectivity_user here.
status_t ReleaseStatus::requireEffectivityUser() {
    EPM_logical_t isUser = false;
    if (CR_ask_is_effectivity_user(&isUser) != 0) return status_t::NOT_OK;
    return isUser ? status_t::OK : fail_with(CR_not_effectivity_user);
}

// A null pointer clears that bound. The mode, the user and the order of the dates are all checked
// before the first attribute is written, so a refused call changes nothing.
status_t ReleaseStatus::effectivityDates(const date_s* start, const date_s* end, bool skipUserTest) {
    if (!v7EffectivityModeCompatibility().ok()) return status_t::NOT_OK;
    if (!skipUserTest && !requireEffectivityUser().ok()) return status_t::NOT_OK;
    const date_s from = date_or_null(start);
    const date_s to = date_or_null(end);
    // A day of 0 marks a missing date, so a range open on either side is not compared. Equal dates
    // are accepted.
    if (from.day != 0 && to.day != 0 && Date(to) < Date(from)) return fail_with(CR_end_date_before_start);
    if (!start_date_.assign(from).ok()) return status_t::NOT_OK;
    return end_date_.assign(to);
}

// An end of -1 leaves the range open, so 5 with -1 is valid, and so is 5 with 5.
status_t ReleaseStatus::serialNumbers(int start, int end, bool skipUserTest) {
    if (!v7EffectivityModeCompatibility().ok()) return status_t::NOT_OK;
    if (!skipUserTest && !requireEffectivityUser().ok()) return status_t::NOT_OK;
    bool refused = false;
    // Both tests run before the refusal, so one call can store two errors: start -5 with end -7
    // fails both. No separate test of the end is needed, because an end below -1 is either less
    // than the start or comes with a start that is itself invalid.
    if (end < start && end != -1) refused = !fail_with(CR_end_serial_number_before_start).ok();
    if (start < 0 && start != -1) refused = !fail_with(CR_start_serial_number_invalid).ok();
    if (refused) return status_t::NOT_OK;
    if (!start_serial_number_.assign(start).ok()) return status_t::NOT_OK;
    return end_serial_number_.assign(end);
}

// Moves the legacy dates and serial numbers into one Effectivity object. A status that already has
// effectivities is left alone, so repeated calls do not add a second one.
status_t ReleaseStatus::upgradeEffectivities() {
    if (effectivities_.size() > 0) return status_t::OK;
    date_s start{};
    date_s end{};
    int startSerial = -1;
    int endSerial = -1;
    // Reads the attributes rather than calling the getters, which would turn a failed read into
    // "none" and let the values be taken as absent.
    if (!start_date_.getValue(&start).ok() || !end_date_.getValue(&end).ok() ||
        !start_serial_number_.getValue(&startSerial).ok() || !end_serial_number_.getValue(&endSerial).ok())
        return status_t::NOT_OK;
    const date_s none = POM_null_date();
    if (start == none && end == none && startSerial == -1 && endSerial == -1) return status_t::OK;
    Effectivity* upgraded = nullptr;
    if (!Effectivity::createLegacyInstance(startSerial, endSerial, start, end, &upgraded).ok()) return status_t::NOT_OK;
    // The new effectivity joins the list before the legacy fields are cleared, so the values are
    // not dropped until something else holds them.
    if (!effectivities_.append(upgraded->tag()).ok()) return status_t::NOT_OK;
    if (!start_date_.assign(none).ok() || !end_date_.assign(none).ok()) return status_t::NOT_OK;
    if (!start_serial_number_.assign(-1).ok()) return status_t::NOT_OK;
    return end_serial_number_.assign(-1);
}

// ---- lifecycle ----

status_t ReleaseStatus::save() {
    // The mark is placed before anything changes, and keep() is reached only when every step has
    // succeeded; each early return leaves without it.
    EPMMarkpoint mark;
    if (mark.place() != 0) return status_t::NOT_OK;
    bool v7 = false;
    if (!EffectivityMode::isInV7Mode(&v7).ok()) return status_t::NOT_OK;
    // Has to come before the list is read below, so that an effectivity created by the upgrade is
    // among those examined and saved.
    if (v7 && !upgradeEffectivities().ok()) return status_t::NOT_OK;

    // Records whether an effectivity was saved or destroyed; a change to the status alone does not
    // set it.
    bool changed = false;
    TagList effectivities;
    if (!effectivities_.getValues(effectivities).ok()) return status_t::NOT_OK;
    for (const tag_t effectivity : effectivities.tags()) {
        bool required = false;
        // Effectivities without pending changes are skipped, which spares them a save and the
        // follow-up work below.
        if (const int code = POM_save_required(effectivity, &required)) return layer_failure(code);
        if (!required) continue;
        POMObject* object = nullptr;
        if (!Tag(effectivity).object(&object).ok() || !object->save().ok()) return status_t::NOT_OK;
#if WF_RELEASE9
        if (!updateZXRsOfObjectsReferringEffectivity(effectivity).ok()) return status_t::NOT_OK;
#endif
        changed = true;
    }

    TagList waiting;
    if (!effs_to_destroy_.getValues(waiting).ok()) return status_t::NOT_OK;
#if WF_RELEASE9
    // The objects released under an effectivity that goes are found through the status
    // as the store still holds it, naming the effectivity: once the status below is
    // written, nothing leads to them any more.
    for (const tag_t effectivity : waiting.tags())
        if (!updateZXRsOfObjectsReferringEffectivity(effectivity).ok()) return status_t::NOT_OK;
#endif
    // The waiting list is emptied before the status is written, so that the stored status
    // never names an effectivity this save destroys: a list of destroyed tags would make
    // every later save and destruction of the status fail on them.
    if (waiting.size() > 0 && !effs_to_destroy_.clear().ok()) return status_t::NOT_OK;
    if (!POMObject::save().ok()) return status_t::NOT_OK;
    // Works from the copy taken earlier, since the attribute itself is empty by now.
    for (const tag_t effectivity : waiting.tags()) {
        if (!Tag(effectivity).destroy().ok()) return status_t::NOT_OK;
        changed = true;
    }

    // Called once at the end, however many effectivities changed, and after the status has been
    // written.
    if (changed && !ApprUpdChangedEffPkg::effectivityModified(tag()).ok()) return status_t::NOT_OK;
    return mark.keep() == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t ReleaseStatus::refresh(int lock, int mode) {
    EPMMarkpoint mark;
    if (mark.place() != 0) return status_t::NOT_OK;
    // The status goes first, so that the list read next is the refreshed one and not the list held
    // in memory before.
    if (!POMObject::refresh(lock, mode).ok()) return status_t::NOT_OK;
    TagList effectivities;
    if (!effectivities_.getValues(effectivities).ok()) return status_t::NOT_OK;
    for (const tag_t effectivity : effectivities.tags()) {
        bool loaded = false;
        if (const int code = POM_is_loaded(effectivity, &loaded)) return layer_failure(code);
        // An effectivity that is not in memory has no outdated copy to refresh, and is not loaded
        // just for this.
        if (!loaded) continue;
        POMObject* object = nullptr;
        if (!Tag(effectivity).object(&object).ok() || !object->refresh(lock, mode).ok()) return status_t::NOT_OK;
    }
    // What was read is what the store holds: nothing waits to be destroyed there.
    if (effs_to_destroy_.size() > 0 && !effs_to_destroy_.clear().ok()) return status_t::NOT_OK;
    return mark.keep() == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t ReleaseStatus::unlock() {
    // If the status itself cannot be unlocked, its effectivities are not tried.
    if (!POMObject::unlock().ok()) return status_t::NOT_OK;
    TagList effectivities;
    if (!effectivities_.getValues(effectivities).ok()) return status_t::NOT_OK;
    status_t result = status_t::OK;
    for (const tag_t effectivity : effectivities.tags()) {
        bool loaded = false;
        if (const int code = POM_is_loaded(effectivity, &loaded)) {
            // Once a failure is recorded, the codes of later load checks are not stored on top of
            // it; the loop still goes on to the remaining effectivities.
            if (result.ok()) result = layer_failure(code);
            continue;
        }
        if (!loaded) continue;
        POMObject* object = nullptr;
        if (!Tag(effectivity).object(&object).ok()) {
            result = status_t::NOT_OK;
            continue;
        }
        // Every lock is given back that can be: one that stays must not keep the others.
        if (object->isLocked() && !object->isNew() && !object->unlock().ok()) result = status_t::NOT_OK;
    }
    return result;
}

status_t ReleaseStatus::unload() {
    // Both lists are copied while the object is still loaded; the loops below use only these
    // copies.
    TagList effectivities;
    TagList waiting;
    if (!effectivities_.getValues(effectivities).ok() || !effs_to_destroy_.getValues(waiting).ok())
        return status_t::NOT_OK;
    EPMMarkpoint mark;
    if (mark.place() != 0) return status_t::NOT_OK;
    for (const tag_t effectivity : effectivities.tags())
        if (!Tag(effectivity).unload().ok()) return status_t::NOT_OK;
    for (const tag_t effectivity : waiting.tags())
        if (!Tag(effectivity).unload().ok()) return status_t::NOT_OK;
    // This object is gone after the next call: nothing of it may be used afterwards.
    if (!POMObject::unload().ok()) return status_t::NOT_OK;
    // Still allowed after the object is gone, because the mark is a local variable and not a
    // member.
    return mark.keep() == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t ReleaseStatus::destroy() {
    TagList members;
    TagList waiting;
    if (!effectivities_.getValues(members).ok() || !effs_to_destroy_.getValues(waiting).ok())
        return status_t::NOT_OK;
    // Effectivities still waiting for a save to destroy them go as well; otherwise nothing would
    // name them once the status is gone.
    members.append(waiting);
    EPMMarkpoint mark;
    if (mark.place() != 0) return status_t::NOT_OK;
    // A new object has not been stored yet, so there is nothing to lock for deletion.
    if (!isNew() && !lockForDelete().ok()) return status_t::NOT_OK;
    if (!POMObject::destroy().ok()) return status_t::NOT_OK;
    // Comes after the status is destroyed, so that no status still refers to the effectivities
    // through its list when they go. The tags were copied beforehand for this.
    if (!members.destroyInstances().ok()) return status_t::NOT_OK;
    return mark.keep() == 0 ? status_t::OK : status_t::NOT_OK;
}

// ---- baseline names, status type, text form ----

status_t ReleaseStatus::askIsForBaseline(const char* /*name*/, bool* answer) {
    *answer = true;
    return status_t::OK;
}

// After the first success the names come from memory, so a later change of the preference is not
// seen by this process.
status_t ReleaseStatus::askBaselineReleaseStatusNames(std::vector<std::string>& names) {
    if (!g_baseline_read) {
        // The procedures are the site's: their names are read at site scope, and the
        // caller's scope comes back whatever happens.
        int scope = 0;
        if (PREF_ask_search_scope(&scope) != 0 || PREF_set_search_scope(4) != 0) return status_t::NOT_OK;
        // Filled apart from the cache, so that a read that breaks off half way leaves no partial
        // list behind.
        std::vector<std::string> read;
        status_t result = read_baseline_names(read);
        // Runs even when the read failed. If the scope cannot be put back, the call fails and the
        // names just read are not cached.
        if (PREF_set_search_scope(scope) != 0) result = status_t::NOT_OK;
        if (!result.ok()) return status_t::NOT_OK;
        g_baseline_names = std::move(read);
        g_baseline_read = true;
    }
    // The caller gets a copy and may change it without touching the cache.
    names = g_baseline_names;
    return status_t::OK;
}

status_t ReleaseStatus::askStatusType(tag_t* type) const {
    *type = 0;
    bool found = false;
    tag_t statusType = 0;
    // The type is found by the name of the status, so renaming the status can change the answer. A
    // failed search returns at once; a name without a type is reported separately, with the name
    // in the error.
    if (!TaskType::find(name(), &found, &statusType).ok()) return status_t::NOT_OK;
    if (!found) {
        (void)ERROR_store(ERROR_SEVERITY_ERROR, CR_no_status_type, name());
        return status_t::NOT_OK;
    }
    *type = statusType;
    return status_t::OK;
}

// The caller owns the text and releases it with delete[]; null means that memory ran out.
char* ReleaseStatus::asString() const {
    constexpr int kLength = 80;
    char* text = new (std::nothrow) char[kLength];
    if (text == nullptr) return nullptr;
    // The columns take 20, 10, 10, 16 and 16 characters plus 4 blanks, 76 in all. A serial number
    // is padded with zeros to ten digits, so 42 prints as 0000000042, and a negative one needs an
    // eleventh character for its sign. Two of those make 78, which with the terminator still fits
    // in 80. Longer names and dates are cut to their column.
    std::snprintf(text, kLength, "%-20.20s %10.10d %10.10d %-16.16s %-16.16s", name(), startSerialNumber(),
                  endSerialNumber(), startDate().asString().c_str(), endDate().asString().c_str());
    return text;
}
