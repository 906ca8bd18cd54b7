#include "platform/libzelkcore/aom.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/codes.h"
#include "platform/libattrdesc/prop.h"
#include "platform/libattrdesc/property_registry.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/result_code.h"
#include "platform/libobjstore/am.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"
#include "platform/libzelkcore/aom_object.h"
#include "platform/libzelkcore/workspace_object.h"

namespace codes = platform::codes;

int ZelkObject::object_class_id = 0;

namespace {

int stored(int code) { return ERROR_store(ERROR_SEVERITY_ERROR, code); }

using platform::code_of;
using platform::last_code;

int object_of(tag_t tag, POMObject** out) { return code_of(Tag(tag).object(out)); }

template <typename Op>
int with_object(tag_t tag, Op op) {
    POMObject* o = nullptr;
    if (int rc = object_of(tag, &o)) return rc;
    return code_of(op(o));
}

int property(tag_t object, const char* name, tag_t* prop) {
    if (!name) return stored(codes::kBadArgument);
    return PROP_ask_property_by_name(object, name, prop);
}

// Sets one property in the lock pattern: in memory on an object the caller holds, else
// lock, set, save and unlock. A failure before the save puts back the values the lock read
// or confirmed as stored (a re-read could fail as the change did), so nothing half-changed
// stays behind. Once the save is done (committed, or the caller's transaction's) the value
// is stored and the call answers 0: a failure then would tell the caller that nothing was
// kept. Either way the lock is let go as after any change, later when its row cannot be
// deleted now.
template <typename Set>
int set_in_lock_pattern(tag_t object, const char* name, Set set) {
    tag_t prop = 0;
    if (int rc = property(object, name, &prop)) return rc;
    POMObject* o = nullptr;
    bool persistent = EIM_transient_object(object) == nullptr;
    if (persistent) {
        if (int rc = object_of(object, &o)) return rc;
    }
    bool took = o && !o->isNew() && !o->isLocked();
    if (took) {
        if (int rc = code_of(o->lock(0))) return rc;
    }
    const POMObject::HeldValues stored = took ? o->heldValues() : POMObject::HeldValues{};
    int rc = set(prop);
    if (rc == 0 && took) rc = code_of(o->save());
    if (!took) return rc;
    if (rc != 0) o->putBack(stored);
    o->unlockCommitted();
    return rc;
}

int owners(tag_t object, tag_t* user, tag_t* group) {
    tag_t u = 0, g = 0;
    if (int rc = POM_ask_owner(object, &u, &g)) return rc;
    if (user) *user = u;
    if (group) *group = g;
    return 0;
}

}  // namespace

int AOM_lock(tag_t object) {
    return with_object(object, [](POMObject* o) { return o->lock(0); });
}

int AOM_refresh(tag_t object, int lock) {
    return with_object(object, [lock](POMObject* o) { return o->refresh(lock ? 1 : 0, 0); });
}

int AOM_save(tag_t object) {
    return with_object(object, [](POMObject* o) { return o->save(); });
}

int AOM_unlock(tag_t object) {
    return with_object(object, [](POMObject* o) { return o->unlock(); });
}

int AOM_delete(tag_t object) {
    POMObject* o = nullptr;
    if (int rc = object_of(object, &o)) return rc;
    bool took = !o->isNew() && !o->isLocked();
    if (took) {
        if (int rc = code_of(o->lock(0))) return rc;
    }
    // The object's own test (for a workspace object: may the login delete it), then the
    // persistence layer's: a deleted object that others still name would leave them
    // pointing at nothing. A class that tests its references itself, and removes those
    // it allows, is left to its own destroy, which runs both tests.
    int rc = 0;
    if (!o->testsOwnReferences()) {
        rc = code_of(o->okToDelete());
        if (rc == 0 && dynamic_cast<WorkspaceObject*>(o) != nullptr) rc = code_of(o->POMObject::okToDelete());
    }
    if (rc == 0) rc = code_of(o->destroy());
    // A lock whose row cannot be deleted now is let go later, as after any failed call.
    if (rc != 0 && took) o->unlockCommitted();
    return rc;
}

int AOM_load(tag_t object) {
    return with_object(object, [](POMObject* o) { return o->isLoaded() ? status_t::OK : o->load(0); });
}

int AOM_unload(tag_t object) { return code_of(Tag(object).unload()); }

int AOM_ask_value_tag(tag_t object, const char* prop, tag_t* value) {
    tag_t p = 0;
    if (int rc = property(object, prop, &p)) return rc;
    return PROP_ask_value_tag(p, value);
}

int AOM_get_value_tag(tag_t object, const char* prop, tag_t* value) { return AOM_ask_value_tag(object, prop, value); }

int AOM_ask_value_tags(tag_t object, const char* prop, int* n, tag_t** values) {
    tag_t p = 0;
    if (int rc = property(object, prop, &p)) return rc;
    return PROP_ask_value_tags(p, n, values);
}

int AOM_ask_value_logical(tag_t object, const char* prop, bool* value) {
    tag_t p = 0;
    if (int rc = property(object, prop, &p)) return rc;
    return PROP_ask_value_logical(p, value);
}

namespace {

// The property behind a display value: the object's own, or for a property a form lacks,
// its stored instance's ("data_file"). The question of the instance is asked in a
// bracket of its own, and what it stored goes with it. `owner` is the object that holds
// the property.
int display_property(tag_t object, const char* prop, tag_t* p, tag_t* owner) {
    *owner = object;
    int rc = property(object, prop, p);
    if (rc != codes::kNoSuchProperty) return rc;
    tag_t instance = 0;
    int mark = 0;
    (void)ERROR_store_set_protect_mark(&mark, __FILE__, __LINE__);
    tag_t file = 0;
    const bool found = PROP_ask_property_by_name(object, "data_file", &file) == 0 &&
                       PROP_ask_value_tag(file, &instance) == 0 && instance != 0;
    ERROR_store_clear();
    ERROR_store_clear_protect_mark(mark);
    if (!found) return rc;
    ERROR_store_forget_last_error(codes::kNoSuchProperty);
    *owner = instance;
    return property(instance, prop, p);
}

// A value of the property's type read from its display text: texts as they are,
// integers in decimal, logicals as "Y" or "N" (or what the preferences take for true and
// false). Other types are not set from a display text.
int set_from_display(tag_t p, const char* text) {
    int type = 0;
    if (int rc = PROP_ask_value_type(p, &type)) return rc;
    switch (type) {
        case 8: return PROP_set_value_string(p, text);
        case 5: {
            char* end = nullptr;
            errno = 0;
            const long value = std::strtol(text, &end, 10);
            if (end == text || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
                return stored(codes::kBadArgument);
            return PROP_set_value_int(p, static_cast<int>(value));
        }
        case 6: {
            for (const char* yes : {"Y", "1", "TRUE", "true", "YES", "yes"})
                if (std::strcmp(text, yes) == 0) return PROP_set_value_logical(p, true);
            for (const char* no : {"N", "0", "FALSE", "false", "NO", "no"})
                if (std::strcmp(text, no) == 0) return PROP_set_value_logical(p, false);
            return stored(codes::kBadArgument);
        }
        default: return stored(codes::kBadArgument);
    }
}

}  // namespace

int AOM_UIF_ask_value(tag_t object, const char* prop, char** text) {
    tag_t p = 0;
    tag_t owner = 0;
    if (int rc = display_property(object, prop, &p, &owner)) return rc;
    return PROP_UIF_ask_value(p, text);
}

int AOM_UIF_set_value(tag_t object, const char* prop, const char* text) {
    if (!text) return stored(codes::kBadArgument);
    tag_t p = 0;
    tag_t owner = 0;
    if (int rc = display_property(object, prop, &p, &owner)) return rc;
    return set_in_lock_pattern(owner, prop, [text](tag_t found) { return set_from_display(found, text); });
}

int AOM_set_value_int(tag_t object, const char* prop, int value) {
    return set_in_lock_pattern(object, prop, [value](tag_t p) { return PROP_set_value_int(p, value); });
}

int AOM_set_value_string(tag_t object, const char* prop, const char* value) {
    return set_in_lock_pattern(object, prop, [value](tag_t p) { return PROP_set_value_string(p, value); });
}

int AOM_set_value_logical(tag_t object, const char* prop, bool value) {
    return set_in_lock_pattern(object, prop, [value](tag_t p) { return PROP_set_value_logical(p, value); });
}

int AOM_ask_owner(tag_t object, tag_t* user) {
    if (!user) return stored(codes::kBadArgument);
    return owners(object, user, nullptr);
}

int AOM_ask_group(tag_t object, tag_t* group) {
    if (!group) return stored(codes::kBadArgument);
    return owners(object, nullptr, group);
}

namespace {

// A date of an object with an owner and dates (POMAppObject).
template <class Ask>
int app_object_date(tag_t object, date_s* date, Ask&& ask) {
    if (!date) return stored(codes::kBadArgument);
    POMObject* loaded = nullptr;
    if (!Tag(object).object(&loaded).ok()) return last_code();
    auto* app = dynamic_cast<POMAppObject*>(loaded);
    if (app == nullptr) return stored(codes::kBadArgument);
    date_s read{};
    if (!ask(*app, &read).ok()) return last_code();
    *date = read;
    return 0;
}

}  // namespace

int AOM_ask_creation_date(tag_t object, date_s* date) {
    return app_object_date(object, date, [](const POMAppObject& app, date_s* read) { return app.askDateCreated(read); });
}

int AOM_ask_modified_date(tag_t object, date_s* date) {
    return app_object_date(object, date,
                           [](const POMAppObject& app, date_s* read) { return app.askDateLastModified(read); });
}

int AOM_ask_if_modifiable(tag_t object, bool* modifiable) {
    if (!modifiable) return stored(codes::kBadArgument);
    *modifiable = false;
    if (const int code = AOM_load(object)) return code;
    return AM_check_privilege(object, "WRITE", modifiable);
}

int AOM_ask_name(tag_t object, char** name) {
    if (!name) return stored(codes::kBadArgument);
    std::string text;
    if (!platform::props::object_name(object, text).ok()) return last_code();
    char* copy = SM_string_copy(text.c_str());
    if (!copy) return stored(codes::kNoMemory);
    *name = copy;
    return 0;
}

int AOM_set_ownership(tag_t object, tag_t user, tag_t group) { return POM_set_owners(object, user, group); }
