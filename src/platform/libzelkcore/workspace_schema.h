#pragma once
// The attributes and classes that the workspace services keep beyond the suite schema
// every world starts with: mail receivers on envelopes, the names of file objects and
// the effectivity class.

namespace platform::workspace {

// Declares whatever of these is missing in the open world. Cheap when all is there, so
// constructors call it: a world opened from a file, or a schema rolled back with a
// markpoint, is completed before an object binds its holders.
void ensure_schema();

}  // namespace platform::workspace
