#pragma once
// The public names of the memory service: the same heap as SM_*, so a block from
// either side may be freed by the other.

#include <cstddef>

void* MEM_alloc(size_t size);
void MEM_free(void* block);
