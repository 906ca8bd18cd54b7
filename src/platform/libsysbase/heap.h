#pragma once
// The runtime heap, for the few structures that live outside the suite's memory service
// (and so outside its accounting): plain malloc, calloc and free behind one door.
//
// Fault switch: platform::control::fail_nth_allocation counts these allocations together
// with the SM_ ones; the one it names gives null.

#include <cstddef>

void* HEAP_malloc(std::size_t size);
void* HEAP_calloc(std::size_t count, std::size_t size);
void HEAP_free(void* block);
