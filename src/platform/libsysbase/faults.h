#pragma once
// Fault switches: a test says "the next n calls of operation F fail with code C" or
// "the n-th allocation fails", and the service that owns F asks here before acting.

namespace platform::faults {
// True when this call of the named operation must fail; *code is the code to store.
bool take(const char* operation, int* code);
// True when this allocation must fail.
bool take_allocation();
// Test support: called with the operation's name at every call that asks take(), before
// any switch is looked at; null for none.
void set_call_observer(void (*observer)(const char* operation));
}  // namespace platform::faults
