/*
 * Gives objects an in-memory name, a type tag and, on first request, a transient tag that a
 * process-wide map ties to the object's address. The destructor takes that entry out again, so a
 * lookup after destruction gives null. The map does not own the objects.
 */
#include "platform/libstoreclasses/eim_object.h"

#include <cstring>
#include <map>

#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/faults.h"

int EIMObject::object_class_id = 0;

namespace {

// Transient tags count up from the top half of the tag space, which the store never
// hands out, and are never reused within the process.
tag_t g_next_transient = 0x80000000u;

std::map<tag_t, EIMObject*>& transient_objects() {
    static std::map<tag_t, EIMObject*> objects;
    return objects;
}

}  // namespace

// The transient tag is not copied: it names one object, and the copy gets its own when asked.
EIMObject::EIMObject(const EIMObject& other) : name_(other.name_), type_tag_(other.type_tag_) {}

EIMObject& EIMObject::operator=(const EIMObject& other) {
    name_ = other.name_;
    type_tag_ = other.type_tag_;
    return *this;
}

EIMObject::~EIMObject() {
    if (transient_tag_ != 0) transient_objects().erase(transient_tag_);
}

status_t EIMObject::name(const char* text) {
    if (int code = 0; platform::faults::take("name", &code)) {
        ERROR_store(ERROR_SEVERITY_ERROR, code);
        return status_t::NOT_OK;
    }
    name_ = text ? text : "";
    return status_t::OK;
}

tag_t EIMObject::objectTag() const {
    if (transient_tag_ == 0) {
        // The counter is raised before use, so the first tag handed out is 0x80000001.
        transient_tag_ = ++g_next_transient;
        transient_objects()[transient_tag_] = const_cast<EIMObject*>(this);
    }
    return transient_tag_;
}

bool EIMObject::areYouA(const char* cls) const { return cls && std::strcmp(className(), cls) == 0; }

void EIMObject::printSelf(FILE* stream) const {
    if (!stream) return;
    std::fprintf(stream, "%s tag %u name \"%s\"\n", className(), objectTag(), name());
}

EIMObject* EIM_transient_object(tag_t tag) {
    auto& m = transient_objects();
    auto it = m.find(tag);
    return it == m.end() ? nullptr : it->second;
}
