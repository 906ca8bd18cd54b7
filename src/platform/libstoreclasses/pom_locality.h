#pragma once
// Which site owns an object. Every object is owned here unless the control API says it
// belongs to another site (platform::control::set_object_local); POMObject::isLocal asks.

#include "platform/libbaseclasses/tag_t.h"

namespace platform::locality {
// True when the control API made the object one of another site.
bool owned_elsewhere(tag_t object);
}  // namespace platform::locality
