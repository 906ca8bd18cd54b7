#pragma once
// Fault switches: a test says "the next n calls of operation F fail with code C" or
// "the n-th allocation fails", and the service that owns F asks here before acting.

namespace platform::faults {
namespace detail {
// True while a switch is armed or a call observer is set; faults.cpp keeps it.
extern bool watched;
}  // namespace detail

// False when no switch is armed and nobody observes the calls: a service asked on every
// read may skip take() then, which answers false without looking further.
inline bool watched() { return detail::watched; }
// True when this call of the named operation must fail; *code is the code to store.
bool take(const char* operation, int* code);
// True when this allocation must fail.
bool take_allocation();
// Test support: called with the operation's name at every call that asks take(), before
// any switch is looked at; null for none.
void set_call_observer(void (*observer)(const char* operation));
}  // namespace platform::faults
