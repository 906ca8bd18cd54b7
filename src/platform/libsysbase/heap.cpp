/*
 * Passes allocations to the C runtime after asking the fault switch, and counts each null result
 * in one process-wide counter.
 */
#include "platform/libsysbase/heap.h"

#include <atomic>
#include <cstdlib>

#include "platform/libsysbase/faults.h"

namespace {
std::atomic<unsigned long> failed_allocations{0};

void* counted(void* block) {
    if (block == nullptr) HEAP_note_failed_allocation();
    return block;
}
}  // namespace

void* HEAP_malloc(std::size_t size) {
    // Returns without counted(), because take_allocation() has already noted this failure and it
    // would count twice.
    if (platform::faults::take_allocation()) return nullptr;
    return counted(std::malloc(size));
}

void* HEAP_calloc(std::size_t count, std::size_t size) {
    if (platform::faults::take_allocation()) return nullptr;
    return counted(std::calloc(count, size));
}

void HEAP_free(void* block) { std::free(block); }

unsigned long HEAP_failed_allocations() { return failed_allocations.load(std::memory_order_relaxed); }

// Relaxed order is enough: the counter is a bare tally and publishes no other data.
void HEAP_note_failed_allocation() { failed_allocations.fetch_add(1, std::memory_order_relaxed); }
