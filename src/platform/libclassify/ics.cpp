/*
 * Answers whether an object is classified by looking for its tag in one process-wide set.
 * set_classified adds and removes tags, and both ICS_ calls let an armed fault fail them before
 * they answer.
 */
#include "platform/libclassify/ics.h"

#include <set>

#include "platform/codes.h"
#include "platform/control/classify.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/store_internal.h"
#include "platform/libsysbase/faults.h"

namespace {

// The classified objects of the current world; forgotten with the world, whose tags a
// fresh world gives out again.
std::set<tag_t>& classified_objects() {
    // Allocated once and not destroyed, so the set can still be used while other static objects
    // are torn down at exit.
    static std::set<tag_t>& objects = *new std::set<tag_t>;
    static bool hooked = false;
    if (!hooked) {
        // Set before registering, because the callback goes through this function too and would
        // register again if it ran at once.
        hooked = true;
        platform::store::on_world_change([] { classified_objects().clear(); });
    }
    return objects;
}

int faulted() {
    int code = 0;
    if (platform::faults::take("classify", &code)) return ERROR_store(ERROR_SEVERITY_ERROR, code);
    return 0;
}

}  // namespace

int ICS_init_module() { return faulted(); }

int ICS_is_wsobject_classified(tag_t object, bool* classified) {
    if (classified == nullptr) return ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kBadArgument);
    if (const int code = faulted()) return code;
    *classified = classified_objects().count(object) > 0;
    return 0;
}

namespace platform::control {

void set_classified(tag_t object, bool classified) {
    if (classified) classified_objects().insert(object);
    else classified_objects().erase(object);
}

}  // namespace platform::control
