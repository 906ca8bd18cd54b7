#include "platform/libstoreclasses/enquiry_class.h"

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libsysbase/sm.h"

namespace {

status_t failed(int code) {
    ERROR_store(ERROR_SEVERITY_ERROR, code);
    return status_t::NOT_OK;
}

// The class to search: the holder's object's class rather than the class that declares
// the attribute, so that a name held by every workspace object is looked up among one
// class only.
int class_of(const POMAttribute& holder) {
    if (POMObject* owner = holder.owner()) {
        if (owner->pomClassId() != 0) return owner->pomClassId();
        if (POMClass* cls = owner->pomDefinition()) return cls->pomId();
    }
    const POMAttributeDefinition* def = holder.definition();
    return def && def->owner() ? def->owner()->pomId() : 0;
}

}  // namespace

Enquiry::~Enquiry() { release(); }

void Enquiry::release() {
    if (enq_ == 0) return;
    // A world reset may already have dropped the handle; that is no error of the caller's.
    if (const int code = POM_delete_enquiries(1, &enq_)) ERROR_store_forget_last_error(code);
    enq_ = 0;
}

status_t Enquiry::make(const POMAttribute& holder, int op, Kind kind) {
    if (!holder.definition()) return failed(platform::codes::kHolderNotBound);
    const int cls = class_of(holder);
    const int attr = holder.pomId();
    int enq = 0;
    int code = 0;
    switch (kind) {
        case Kind::kString: code = POM_create_enquiry_on_string(cls, attr, op, 1, &text_ptr_, &enq); break;
        case Kind::kTag: code = POM_create_enquiry_on_tag(cls, attr, op, &tag_, &enq); break;
        case Kind::kInt: code = POM_create_enquiry_on_int(cls, attr, op, &int_, &enq); break;
        case Kind::kNone: break;
    }
    if (code != 0 || enq == 0) return status_t::NOT_OK;
    release();
    enq_ = enq;
    kind_ = kind;
    return status_t::OK;
}

status_t Enquiry::create(const POMAttribute& holder, int op, const char* value) {
    // On failure the earlier enquiry stays, with its own value.
    const std::string old_text = text_;
    const bool old_null = text_ptr_ == nullptr;
    text_ = value ? value : "";
    text_ptr_ = value ? text_.c_str() : nullptr;
    const status_t st = make(holder, op, Kind::kString);
    if (!st.ok()) {
        text_ = old_text;
        text_ptr_ = old_null ? nullptr : text_.c_str();
    }
    return st;
}

status_t Enquiry::create(const POMAttribute& holder, int op, tag_t value) {
    const tag_t old = tag_;
    tag_ = value;
    const status_t st = make(holder, op, Kind::kTag);
    if (!st.ok()) tag_ = old;
    return st;
}

status_t Enquiry::create(const POMAttribute& holder, int op, int value) {
    const int old = int_;
    int_ = value;
    const status_t st = make(holder, op, Kind::kInt);
    if (!st.ok()) int_ = old;
    return st;
}

status_t Enquiry::testValue(const char* value) {
    if (kind_ != Kind::kString) return failed(platform::codes::kAttrKindMismatch);
    text_ = value ? value : "";
    text_ptr_ = value ? text_.c_str() : nullptr;
    return status_t::OK;
}

status_t Enquiry::testValue(tag_t value) {
    if (kind_ != Kind::kTag) return failed(platform::codes::kAttrKindMismatch);
    tag_ = value;
    return status_t::OK;
}

status_t Enquiry::testValue(int value) {
    if (kind_ != Kind::kInt) return failed(platform::codes::kAttrKindMismatch);
    int_ = value;
    return status_t::OK;
}

status_t Enquiry::execute(TagList& found) const {
    if (enq_ == 0) return failed(platform::codes::kUnknownEnquiry);
    int n = 0;
    tag_t* tags = nullptr;
    if (POM_execute_enquiry(enq_, &n, &tags) != 0) return status_t::NOT_OK;
    found = TagList(n, tags);
    SM_free(tags);
    return status_t::OK;
}

// Destroying what an enquiry finds belongs to the object layer: the enquiry gives tags,
// the objects are destroyed here.
int POM_delete_instances_by_enq(int enq) {
    int n = 0;
    tag_t* found = nullptr;
    if (const int code = POM_execute_enquiry(enq, &n, &found)) return code;
    const TagList victims(n, found);
    SM_free(found);
    if (victims.destroyInstances().ok()) return 0;
    // The object layer stored its own code; pass that on rather than a second entry.
    const int code = ERROR_store_ask_last_ifail();
    return code != 0 ? code : ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kStoreFailure);
}
