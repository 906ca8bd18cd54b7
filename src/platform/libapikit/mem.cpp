/*
 * Passes allocation and release straight on to SM_alloc and SM_free.
 */
#include "platform/libapikit/mem.h"

#include "platform/libsysbase/sm.h"

void* MEM_alloc(size_t size) { return SM_alloc(size); }

void MEM_free(void* block) { SM_free(block); }
