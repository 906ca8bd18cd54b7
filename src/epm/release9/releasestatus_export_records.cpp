// The earlier release keeps the export records of released objects in step with the
// effectivities of their statuses: when a status saves or destroys an effectivity, the
// objects that carry a status referring to it must be exported again. Their records get
// a last-export date a year before the object's last change, which makes every export
// that compares the two send the object again.
//
// The walk goes effectivity -> release statuses referring to it -> item revisions
// carrying one of them (and every other object carrying one, a candidate attachment);
// each revision's records, those of its attachments among the candidates and those of
// its item (once per call) are moved back.

#include "epm/include/releasestatus.h"

#include "epm/code/epm_dropped_errors.h"
#include "epm/code/epm_handler_utils_internal.h"
#include "epm/include/epm_errors.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libobjstream/export_record.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libsysbase/syslog.h"
#include "platform/libzelkcore/item.h"

namespace {

// Referencers one level up, as the store keeps them in the database.
constexpr int kLevels = 1;

status_t stored_failure(int code) {
    (void)EPM__store_step_failure(code);
    return status_t::NOT_OK;
}

void note(const char* text) { ERROR_note(ReleaseStatus::kSourceUnit, __LINE__, "%s", text); }

// The level-1 referencers of an object, as a list.
status_t referencers_of(tag_t object, TagList& out) {
    out.clear();
    int n = 0;
    tag_t* instances = nullptr;
    int nClasses = 0;
    int* classes = nullptr;
    if (const int code = POM_referencers_of_instance(object, kLevels, POM_in_ds_and_db, &n, &instances, &nClasses,
                                                     &classes))
        return stored_failure(code);
    out = TagList(n, instances);
    SM_free(instances);
    SM_free(classes);
    return status_t::OK;
}

// The export date of an object's records: its last change a year back. 29 February has
// no day a year back; the record gets 28 February, still before the change.
status_t export_date_of(tag_t object, date_s* date) {
    POMObject* loaded = nullptr;
    if (!Tag(object).object(&loaded).ok()) return status_t::NOT_OK;
    auto* app = dynamic_cast<POMAppObject*>(loaded);
    if (app == nullptr) return stored_failure(EPM_unexplained_failure);
    if (!app->askDateLastModified(date).ok()) return status_t::NOT_OK;
    --date->year;
    if (date->month == 1 && date->day == 29) date->day = 28;
    return status_t::OK;
}

// The object's export records in `records`, *found telling whether the lookup had them
// (a lookup that refuses finds none, and its refusal is dropped); NOT_OK when the store
// failed to read them.
status_t records_of(tag_t object, TagList& records, bool* found) {
    EPMDroppedErrors lookup;
    *found = ZelkExportRecord::find(object, records).ok();
    if (lookup.storeFailure() != 0) return status_t::NOT_OK;
    if (*found) lookup.keep();
    return status_t::OK;
}

// Moves each record's last-export date to `date`. A record that cannot be loaded fails
// the update; a record that cannot be changed (its date refused, or locked by another
// session: the one failure of the store its question expects) keeps its date, and its
// refusal is dropped: an export record must never stop a status save. A store that fails
// otherwise fails it.
status_t update_records(const TagList& records, const date_s& date) {
    for (const tag_t tag : records.tags()) {
        POMObject* loaded = nullptr;
        if (!Tag(tag).object(ZelkExportRecord::pomClassName(), &loaded).ok()) {
            note("Error accessing ZXR record.\n");
            return status_t::NOT_OK;
        }
        auto* record = static_cast<ZelkExportRecord*>(loaded);
        const EPMDroppedErrors dropped(platform::codes::kLockedByOther);
        if (!record->lock(0).ok()) continue;
        if (record->setLastExportDate(date).ok() && record->save().ok()) {
            (void)record->unlock();
        } else {
            // What did not reach the store is not left in memory either.
            (void)record->refresh(0, 0);
        }
    }
    return status_t::OK;
}

}  // namespace

status_t ReleaseStatus::findItemRevsReferringReleaseStatuses(tag_t status, TagList& revisions, TagList& others) {
    int revisionClass = 0;
    if (const int code = POM_class_id_of_class(ItemRevision::pomClassName(), &revisionClass))
        return stored_failure(code);
    TagList referencers;
    if (!referencers_of(status, referencers).ok()) return status_t::NOT_OK;
    for (const tag_t referencer : referencers.tags()) {
        // The exact class: a subclass of the revision class counts among the others.
        int cls = 0;
        if (const int code = POM_class_of_instance(referencer, &cls)) {
            note("Error. Getting class of current referencer. \n");
            return stored_failure(code);
        }
        if (cls == revisionClass) {
            revisions.append(referencer);
        } else {
            others.append(referencer);
        }
    }
    return status_t::OK;
}

status_t ReleaseStatus::findItemRevsAndAttachmentsReferringEffectivity(const Tag& effectivity, TagList& revisions,
                                                                        TagList& candidates) {
    int statusClass = 0;
    if (const int code = POM_class_id_of_class(kClassName, &statusClass)) return stored_failure(code);
    TagList referencers;
    if (!referencers_of(effectivity.tag(), referencers).ok()) return status_t::NOT_OK;
    TagList statuses;
    for (const tag_t referencer : referencers.tags()) {
        int cls = 0;
        if (const int code = POM_class_of_instance(referencer, &cls)) {
            note("Error. Getting class of current referencer. \n");
            return stored_failure(code);
        }
        if (cls == statusClass) statuses.append(referencer);
    }
    for (const tag_t status : statuses.tags()) {
        TagList found;
        if (!findItemRevsReferringReleaseStatuses(status, found, candidates).ok()) {
            note("Error. Cannot get ItemRevisions referring ReleaseStatus. \n");
            return status_t::NOT_OK;
        }
        revisions.append(found);
    }
    revisions.removeDuplicates();
    return status_t::OK;
}

status_t ReleaseStatus::updateZXRsOfObjectsReferringEffectivity(const Tag& effectivity) {
    TagList revisions;
    TagList candidates;
    if (!findItemRevsAndAttachmentsReferringEffectivity(effectivity, revisions, candidates).ok())
        return status_t::NOT_OK;
    TagList itemsDone;
    for (const tag_t revision : revisions.tags()) {
        // A revision that is gone has nothing to export.
        bool exists = false;
        if (POM_instance_exists(revision, &exists) != 0) return status_t::NOT_OK;
        if (!exists) continue;
        date_s date{};
        if (!export_date_of(revision, &date).ok()) return status_t::NOT_OK;
        // A revision that was never exported, or whose records the lookup refuses, is left
        // out with its attachments and its item: nothing of it was sent out. One whose
        // records the store failed to read fails the update.
        TagList records;
        bool found = false;
        if (!records_of(revision, records, &found).ok()) return status_t::NOT_OK;
        if (!found || records.size() == 0) continue;
        if (!update_records(records, date).ok()) return status_t::NOT_OK;
        if (!updateItemRevAttachmentsZXRs(revision, candidates).ok()) return status_t::NOT_OK;

        POMObject* loaded = nullptr;
        if (!Tag(revision).object(ItemRevision::pomClassName(), &loaded).ok()) return status_t::NOT_OK;
        tag_t item = 0;
        if (!static_cast<ItemRevision*>(loaded)->askItem(&item).ok()) return status_t::NOT_OK;
        if (itemsDone.contains(item)) continue;
        itemsDone.append(item);
        if (!updateItemZXRs(item).ok()) return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t ReleaseStatus::updateItemRevAttachmentsZXRs(tag_t revision, const TagList& candidates) {
    int n = 0;
    ITEM_attached_object_t* attachments = nullptr;
    if (ITEM_list_all_rev_attachments(revision, &n, &attachments) != 0) {
        note("Error. Could not get item revision attachments.\n");
        return status_t::NOT_OK;
    }
    // The attachments take the revision's date: it is the revision that changed.
    date_s date{};
    status_t result = export_date_of(revision, &date);
    for (int i = 0; result.ok() && i < n; ++i) {
        const tag_t attachment = attachments[i].attachment;
        int cls = 0;
        if (const int code = POM_class_of_instance(attachment, &cls)) {
            note("Error. Cannot get class of attachment. \n");
            result = stored_failure(code);
            break;
        }
        if (!candidates.contains(attachment)) continue;
        TagList records;
        bool found = false;
        if (!records_of(attachment, records, &found).ok()) {
            result = status_t::NOT_OK;
            break;
        }
        if (!found) continue;
        result = update_records(records, date);
    }
    SM_free(attachments);
    return result;
}

status_t ReleaseStatus::updateItemZXRs(tag_t item) {
    date_s date{};
    if (!export_date_of(item, &date).ok()) return status_t::NOT_OK;
    TagList records;
    if (!ZelkExportRecord::find(item, records).ok()) return status_t::NOT_OK;
    return update_records(records, date);
}
