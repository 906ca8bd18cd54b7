#include "platform/libsysbase/heap.h"

#include <cstdlib>

#include "platform/libsysbase/faults.h"

void* HEAP_malloc(std::size_t size) {
    if (platform::faults::take_allocation()) return nullptr;
    return std::malloc(size);
}

void* HEAP_calloc(std::size_t count, std::size_t size) {
    if (platform::faults::take_allocation()) return nullptr;
    return std::calloc(count, size);
}

void HEAP_free(void* block) { std::free(block); }
