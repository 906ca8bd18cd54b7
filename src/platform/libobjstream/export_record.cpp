#include "platform/libobjstream/export_record.h"

#include "platform/codes.h"
#include "platform/libbaseclasses/date.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"

int ZelkExportRecord::object_class_id = 0;

namespace {

status_t fail(int code) {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

// A store call's code, stored unless the call left it on top already.
status_t failed_call(int code) {
    if (ERROR_store_ask_last_ifail() != code) return fail(code);
    return status_t::NOT_OK;
}

bool faulted(const char* operation, int* code) { return platform::faults::take(operation, code); }

// Records are loaded by tag like any stored object: the class keeps the first
// constructor registered for it.
void register_class() {
    static const bool registered = [] {
        (void)CXPOM::registerConstructor(ZelkExportRecord::pomClassName(), ZelkExportRecord::constructor);
        return true;
    }();
    (void)registered;
}

}  // namespace

ZelkExportRecord::ZelkExportRecord() {
    bindHolders(pomClassName(), {{&exported_object_, "exported_object"}, {&last_export_date_, "last_export_date"}});
}

bool ZelkExportRecord::areYouA(const int* id) const { return id == &object_class_id || POMAppObject::areYouA(id); }

status_t ZelkExportRecord::createInstance(tag_t object, const date_s& exported, ZelkExportRecord** out) {
    if (out == nullptr) return fail(platform::codes::kBadArgument);
    *out = nullptr;
    register_class();
    auto* record = new ZelkExportRecord;
    if (!record->create().ok()) {
        delete record;
        return status_t::NOT_OK;
    }
    CXPOM::registerObject(record);
    if (!record->exported_object_.assign(static_cast<int>(object)).ok() || !record->setLastExportDate(exported).ok()) {
        (void)record->unload();
        return status_t::NOT_OK;
    }
    *out = record;
    return status_t::OK;
}

status_t ZelkExportRecord::find(tag_t object, TagList& records) {
    records.clear();
    if (int code = 0; faulted("export_record_find", &code)) return fail(code);
    register_class();
    int classId = 0;
    int attrId = 0;
    if (const int code = POM_class_id_of_class(pomClassName(), &classId)) return failed_call(code);
    if (const int code = POM_attr_id_of_attr("exported_object", pomClassName(), &attrId)) return failed_call(code);
    // Asked of the store: the records are not loaded to be found.
    const int wanted = static_cast<int>(object);
    int enquiry = 0;
    if (const int code = POM_create_enquiry_on_int(classId, attrId, POM_is_equal_to, &wanted, &enquiry))
        return failed_call(code);
    int n = 0;
    tag_t* found = nullptr;
    const int code = POM_execute_enquiry(enquiry, &n, &found);
    (void)POM_delete_enquiries(1, &enquiry);
    if (code != 0) return failed_call(code);
    records = TagList(n, found);
    SM_free(found);
    return status_t::OK;
}

status_t ZelkExportRecord::setLastExportDate(const date_s& date) {
    if (int code = 0; faulted("export_record_set_date", &code)) return fail(code);
    if (!platform::dates::exists(date)) return fail(platform::codes::kInvalidDate);
    return last_export_date_.assign(date);
}

date_s ZelkExportRecord::lastExportDate() const {
    date_s date{};
    if (!last_export_date_.getValue(&date).ok()) return date_s{};
    return date;
}

tag_t ZelkExportRecord::exportedObject() const {
    int object = 0;
    if (!exported_object_.getValue(&object).ok()) return 0;
    return static_cast<tag_t>(object);
}
