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

// How many allocations of this process have given null so far, of this heap and of the
// SM_ service together (a failure the fault switch made included). A null is not always
// passed on with a code by whoever asked for the block, so the engine's action frame
// compares this count at its start and end: an action that lost an allocation is never
// kept.
unsigned long HEAP_failed_allocations();
// Counts one allocation that gave null; the allocators call it.
void HEAP_note_failed_allocation();
