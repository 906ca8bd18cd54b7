#pragma once
// Control API: fault switches. For tests and fixtures only, never for the engine.

namespace platform::control {
// The next `count` calls of `operation` fail with `code`; a count of 0 disarms it.
// Operation names are those the services document in their headers (for example "lock",
// "save"; "object_type", the lookup of an object's business type, in libzelkcore/type.h).
void fail_next_calls(const char* operation, int count, int code);
// As fail_next_calls, after `skip` further calls of the operation have succeeded, so a
// test can aim at a later step of a multi-step change.
void fail_calls_after(const char* operation, int skip, int count, int code);
// The n-th allocation from now fails (1 = the next one), of the suite's memory service
// and of the runtime-heap door (libsysbase/heap.h) alike; 0 disarms.
void fail_nth_allocation(long n);
void clear_faults();
}  // namespace platform::control
