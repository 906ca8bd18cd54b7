#pragma once
// A pool of small blocks kept by size class, for an allocator that asks for the same few
// sizes over and over (SQLite's cursors, bound values, journal chunks and cache pages):
// a block given back waits on its class's free list and serves the next request of that
// class, so that the steady state of a busy connection costs no call to the heap.
//
// What the free lists hold is bounded (`kHeldBytes`): a block given back beyond that goes
// back to the heap at once, so the pool never keeps more than a burst's worth of memory
// that nobody uses. Blocks larger than the largest class go straight to the heap.
//
// The blocks come from, and go back to, the allocator the pool is given (the heap's or a
// wrapper of it). Safe to use from several threads.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform::heap {

class BlockPool {
public:
    // The heap the pool draws on; `take` gives null when it has no memory.
    struct Source {
        void* (*take)(std::size_t bytes);
        void (*give)(void* block);
    };

    // Memory waiting on the free lists, at most.
    static constexpr std::size_t kHeldBytes = std::size_t{1} << 20;
    // The largest block served by a class: room for a cache page of 8 KB with its header.
    static constexpr std::size_t kLargestClass = std::size_t{16} << 10;

    explicit BlockPool(Source source) : source_(source) {}
    ~BlockPool() { release(); }
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // A block of at least `bytes` (8-byte aligned), or null when the heap has none.
    void* take(std::size_t bytes);
    // Null is allowed.
    void give(void* block);
    // A block of at least `bytes` holding the start of `block`; `block` may be kept when it
    // is large enough. Null (and `block` untouched) when the heap has no memory.
    void* resize(void* block, std::size_t bytes);
    // What `block` can hold (at least what was asked for).
    static std::size_t capacity(const void* block);
    // What a request of `bytes` would get.
    static std::size_t rounded(std::size_t bytes);

    // Gives every waiting block back to the heap.
    void release();
    // Memory now waiting on the free lists.
    std::size_t heldBytes() const { return held_.load(std::memory_order_relaxed); }

private:
    static constexpr int kClasses = 16 + 4 * 6;  // 16-byte steps to 256, then 4 per doubling

    struct Free {
        Free* next;
    };
    class Guard;

    Source source_;
    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
    std::atomic<std::size_t> held_{0};
    Free* free_[kClasses] = {};
};

}  // namespace platform::heap
