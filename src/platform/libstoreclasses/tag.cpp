#include "platform/libstoreclasses/tag.h"

#include <cstring>

#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/store_db.h"
#include "platform/libobjstore/world.h"
#include "platform/libstoreclasses/object_layer.h"
#include "platform/libstoreclasses/pom_object.h"

using namespace platform::store;

status_t Tag::object(POMObject** out) const {
    if (!out) return fail(platform::codes::kBadArgument);
    return load_object(tag_, out);
}

status_t Tag::object(const char* cls, POMObject** out) const {
    if (!out) return fail(platform::codes::kBadArgument);
    *out = nullptr;
    POMObject* o = nullptr;
    status_t st = load_object(tag_, &o);
    if (!st.ok()) return st;
    POMClass* actual = POM_find_class(o->pomClassId());
    // Most callers ask for the object's own class: that needs no look-up by name.
    const bool own = actual && cls && std::strcmp(actual->name(), cls) == 0;
    POMClass* wanted = own ? actual : POM_find_class(cls);
    if (!wanted || !actual || !actual->descendsFrom(wanted)) return fail(platform::codes::kWrongClass);
    *out = o;
    return status_t::OK;
}

int Tag::isValid(const char* cls) const {
    POMObject* o = nullptr;
    status_t st = object(cls, &o);
    if (st.ok()) return 0;
    int code = ERROR_store_ask_last_ifail();
    ERROR_store_forget_last_error(code);  // a question leaves the stack as it was
    return code ? code : platform::codes::kInstanceGone;
}

void Tag::recordDeleted(tag_t tag) {
    // A never-saved instance has no row: it is gone once its loaded object is detached.
    POMObject* o = tag != 0 ? cached(tag) : nullptr;
    if (!o || !o->isNew()) return;  // stored or already gone: nothing to record
    let_go_now_or_later(session(), tag);
    detach(o);
}

status_t Tag::unload() const {
    if (unload_refusal(tag_) != 0) return status_t::NOT_OK;
    POMObject* o = cached(tag_);
    if (!o) {
        for (POMObject* d : objects().detached)
            if (d->tag() == tag_) o = d;
    }
    if (o) unload_object(o);
    return status_t::OK;
}

status_t Tag::destroy() const {
    POMObject* o = nullptr;
    status_t st = object(&o);
    if (st.ok() && !o->isNew()) st = o->lockForDelete();
    if (st.ok()) st = o->destroy();
    return st;
}
