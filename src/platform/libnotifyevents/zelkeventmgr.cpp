#include "platform/libnotifyevents/zelkeventmgr.h"

#include <cstring>
#include <vector>

#include "platform/codes.h"
#include "platform/control/recorders.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/sm.h"

namespace {

std::vector<platform::control::PostedEvent>& posted() {
    static std::vector<platform::control::PostedEvent> events;
    return events;
}

bool g_site_audit = false;

// The event types the suite knows; an id is the type's name.
constexpr const char* kEventTypes[] = {
    "__Assign",   "__Start",          "__Complete",          "__Promote",           "__Demote",
    "__Approve",  "__Reject",         "__Suspend",           "__Resume",            "__Abort",
    "__Perform",  "__Notify",         "__Add_Attachment",    "__Remove_Attachment", "__Assign_Approver",
    "__Process_Initiated", "__Delete", "__Modify",           "__Check_Out",         "__Transfer_Check_Out",
    "__Attained_Release_Status", "__Check_In",
};
constexpr tag_t kEventTypeCount = sizeof kEventTypes / sizeof kEventTypes[0];

// The tags of the event types: a type's place in the table above this base. The store
// counts its tags up from 1, objects in memory count theirs up from the top half, and the
// type service keeps 0x7F000000 and up; this band lies below the type service's.
constexpr tag_t kEventTypeBase = 0x7E000000u;

int fail(int code) {
    ERROR_store(3, code);
    return code;
}

// The fault switch of an operation: its armed code, stored and answered, else 0.
int injected(const char* operation) {
    int code = 0;
    if (!platform::faults::take(operation, &code)) return 0;
    return fail(code);
}

}  // namespace

int ZELKEVENTMGR_post_event(tag_t object, const char* event) {
    if (event == nullptr || *event == '\0') return fail(platform::codes::kBadArgument);
    if (const int code = injected("post_event")) return code;
    posted().push_back({object, event, ""});
    return 0;
}

int ZELKEVENTMGR_post_assign_status_event(tag_t object, const char* statusName) {
    posted().push_back({object, "__Attained_Release_Status", statusName ? statusName : ""});
    return 0;
}

int ZELKEVENTTYPE_find_eventtype(const char* name, tag_t* eventType) {
    if (eventType == nullptr) return fail(platform::codes::kBadArgument);
    *eventType = 0;
    for (tag_t i = 0; i < kEventTypeCount; ++i) {
        if (name == nullptr || std::strcmp(kEventTypes[i], name) != 0) continue;
        *eventType = kEventTypeBase + i;
        return 0;
    }
    return fail(platform::codes::kUnknownEventType);
}

int ZELKEVENTTYPE_ask_eventtype_id(tag_t eventType, char** id) {
    if (id == nullptr) return fail(platform::codes::kBadArgument);
    *id = nullptr;
    if (eventType < kEventTypeBase || eventType >= kEventTypeBase + kEventTypeCount)
        return fail(platform::codes::kUnknownEventType);
    char* copy = SM_string_copy(kEventTypes[eventType - kEventTypeBase]);
    if (copy == nullptr) return fail(platform::codes::kNoMemory);
    *id = copy;
    return 0;
}

int AUDIT__is_site_audit_enable(bool* enabled) {
    if (enabled == nullptr) return fail(platform::codes::kBadArgument);
    *enabled = false;
    if (const int code = injected("site_audit")) return code;
    *enabled = g_site_audit;
    return 0;
}

namespace platform::events {
void reset() {
    posted().clear();
    g_site_audit = false;
}
}  // namespace platform::events

namespace platform::control {
const std::vector<PostedEvent>& posted_events() { return posted(); }
void set_site_audit(bool on) { g_site_audit = on; }
}  // namespace platform::control
