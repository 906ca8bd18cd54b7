#include "platform/libobjstore/sqlite_memory.h"

#include <sqlite3.h>

#include <climits>

#include "platform/libsysbase/block_pool.h"

namespace platform::store {

namespace {

using platform::heap::BlockPool;

// The allocator SQLite had before the pool: the system's, or one a program wrapped
// around it before the store opened (a benchmark counting what reaches the heap).
sqlite3_mem_methods g_heap{};
// Never destroyed: a connection closed at exit still gives its blocks back.
BlockPool* g_pool = nullptr;

void* heap_take(std::size_t bytes) { return bytes > INT_MAX ? nullptr : g_heap.xMalloc(static_cast<int>(bytes)); }
void heap_give(void* block) { g_heap.xFree(block); }

void* pool_malloc(int bytes) { return bytes < 0 ? nullptr : g_pool->take(static_cast<std::size_t>(bytes)); }
void pool_free(void* block) { g_pool->give(block); }
void* pool_realloc(void* block, int bytes) {
    return bytes < 0 ? nullptr : g_pool->resize(block, static_cast<std::size_t>(bytes));
}
int pool_size(void* block) { return block ? static_cast<int>(BlockPool::capacity(block)) : 0; }
int pool_roundup(int bytes) {
    std::size_t rounded = BlockPool::rounded(static_cast<std::size_t>(bytes < 0 ? 0 : bytes));
    return rounded > INT_MAX ? bytes : static_cast<int>(rounded);
}
int pool_init(void*) { return SQLITE_OK; }
// After sqlite3_shutdown nothing of SQLite's is left in use: what waits goes back.
void pool_shutdown(void*) { g_pool->release(); }

}  // namespace

void configure_sqlite_memory() {
    static const bool configured = [] {
        if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_heap) != SQLITE_OK) return false;
        g_pool = new BlockPool({heap_take, heap_give});
        sqlite3_mem_methods pooled{pool_malloc, pool_free, pool_realloc, pool_size,
                                   pool_roundup, pool_init, pool_shutdown, nullptr};
        return sqlite3_config(SQLITE_CONFIG_MALLOC, &pooled) == SQLITE_OK;
    }();
    (void)configured;
}

}  // namespace platform::store
