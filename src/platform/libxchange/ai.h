#pragma once
// Application-interface objects: the stored object ("AppInterface") through which objects
// are handed to an outside application, and the export through it, which this stand-in
// records (platform::control::ai_exports) instead of sending. Each function returns 0 or a
// code it has stored.
//
// Fault switches (platform::control::fail_next_calls): "AI_create_instance" and
// "AI_export_objects" fail the call of that name with the armed code, stored; a failed
// export is not recorded.

#include "platform/libbaseclasses/tag_t.h"

// A new, saved and unlocked "AppInterface" object: its object type `type`, its name and
// description.
int AI_create_instance(const char* type, const char* name, const char* description, tag_t* appInterface);
// Hands the objects to the outside application through the object; `flag` is recorded.
int AI_export_objects(tag_t appInterface, int n, const tag_t* objects, bool flag);

namespace platform::xchange {
void reset_ai();
}  // namespace platform::xchange
