#pragma once
// Event posting and the site audit switch. Posted events are recorded
// (platform::control::posted_events) in the order posted.
//
// Fault switches (platform::control::fail_next_calls): "post_event" fails
// ZELKEVENTMGR_post_event (nothing recorded, the code stored and returned); "site_audit"
// fails AUDIT__is_site_audit_enable (the answer false, the code stored and returned).

#include "platform/libbaseclasses/tag_t.h"

// Records (object, event); returns 0. An empty or null event name is refused.
int ZELKEVENTMGR_post_event(tag_t object, const char* event);
// Records the "__Attained_Release_Status" event of the object with the status name.
int ZELKEVENTMGR_post_assign_status_event(tag_t object, const char* statusName);
// The id of a known event type (a new SM text); kUnknownEventType otherwise.
int ZELKEVENTTYPE_ask_eventtype_id(const char* eventType, char** id);
// Whether the site audit service is on (a control switch, off by default).
int AUDIT__is_site_audit_enable(bool* enabled);

namespace platform::events {
void reset();
}  // namespace platform::events
