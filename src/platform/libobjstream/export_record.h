#pragma once
// Export records: for each object sent out in the suite's exchange format, one or more
// stored records that say when it was last exported. When an effectivity changes, the
// objects that carry a release status referring to it must read as changed since their
// last export, so that the next export sends them again: the engine moves the records'
// last-export dates back (lock, setLastExportDate, save, unlock, as any stored object).
//
// A record names its object by number, not by a stored reference, so that a record never
// keeps its object from being deleted.
//
// Fault switches (platform::control::fail_next_calls), each storing the armed code:
//   "export_record_find"      find: nothing is handed out
//   "export_record_set_date"  setLastExportDate: the date stays as it was
// Loading, locking and saving a record ask the store's own switches ("load", "lock",
// "save").

#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/status.h"
#include "platform/libbaseclasses/tag_t.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/taglist.h"

class ZelkExportRecord : public POMAppObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "ZelkExportRecord"; }
    static POMObject* constructor() { return new ZelkExportRecord; }

    // A new record of `object` exported at `exported`, locked by its creator; the
    // caller saves it. What the exchange library does at an export.
    [[nodiscard]] static status_t createInstance(tag_t object, const date_s& exported, ZelkExportRecord** out);
    // The records of `object`, oldest first; none is no error. The records are not
    // loaded: callers load each by its tag.
    [[nodiscard]] static status_t find(tag_t object, TagList& records);

    ZelkExportRecord();
    const char* className() const override { return "ZelkExportRecord"; }
    const int* classId() const override { return &object_class_id; }
    using POMAppObject::areYouA;  // keeps the by-name form next to the id form
    bool areYouA(const int* id) const override;

    // The object must be new or locked. A date that does not exist on the calendar
    // (30 February, or 29 February of a common year) is refused with 990052.
    [[nodiscard]] status_t setLastExportDate(const date_s& date);
    // The null date when it cannot be read.
    date_s lastExportDate() const;
    tag_t exportedObject() const;

private:
    POMInteger exported_object_;
    POMDate last_export_date_;
};
