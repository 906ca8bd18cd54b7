#pragma once
// Fault switches: a test says "the next n calls of operation F fail with code C" or
// "the n-th allocation fails", and the service that owns F asks here before acting.

namespace platform::faults {
// True when this call of the named operation must fail; *code is the code to store.
bool take(const char* operation, int* code);
// True when this allocation must fail.
bool take_allocation();
}  // namespace platform::faults
