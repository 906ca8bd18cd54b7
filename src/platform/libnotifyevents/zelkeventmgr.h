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
// Event types are objects of the event service: each known type has a tag of its own,
// the same in every world (a band above the store's tags, which nothing stores).
// The tag of the event type of that name; kUnknownEventType (and 0) otherwise.
int ZELKEVENTTYPE_find_eventtype(const char* name, tag_t* eventType);
// The id of an event type given by its tag (a new SM text, the type's name);
// kUnknownEventType for a tag that is no event type.
int ZELKEVENTTYPE_ask_eventtype_id(tag_t eventType, char** id);
// Whether the site audit service is on (a control switch, off by default).
int AUDIT__is_site_audit_enable(bool* enabled);

// The record the audit service hands to an audit exit when it writes the audit record
// of an event: 32-bit words, of which the second names the object the event is about
// and the fifth the event type; the others are the audit service's own.
typedef struct AUDIT_message_s {
    unsigned int record_kind;
    tag_t object;
    unsigned int user_word;
    unsigned int group_word;
    tag_t event_type;
    unsigned int date_word;
} AUDIT_message_s;

namespace platform::events {
void reset();
}  // namespace platform::events
