/*
 * Serves blocks from one free list per size class and falls back on the source heap. The word in
 * front of a block is written when the heap supplies it and survives the block's waits on a free
 * list; that is how a returned block's class or size is known. A spin lock guards the lists and
 * the held total, and take() and give() let go of it before they call the heap.
 */
#include "platform/libsysbase/block_pool.h"

#include <array>
#include <bit>
#include <cstring>
#include <thread>

namespace platform::heap {

namespace {

// Each block starts with one word: its class, or for a block of the heap's own the number
// of classes plus its size. The word keeps the block 8-byte aligned.
using Word = std::uint64_t;
constexpr std::size_t kHeader = sizeof(Word);
constexpr int kSteps = 16;  // classes of 16-byte steps, up to 256

Word& word_of(const void* block) { return *reinterpret_cast<Word*>(static_cast<char*>(const_cast<void*>(block)) - kHeader); }

// Up to 256 bytes in steps of 16; above, each doubling in four steps, so that a block
// wastes at most a fifth of itself.
int class_of(std::size_t bytes) {
    if (bytes <= 256) return bytes == 0 ? 0 : static_cast<int>((bytes - 1) >> 4);
    const std::size_t over = bytes - 1;
    const int doubling = std::bit_width(over) - 9;
    // For 1000 bytes, over is 999 and its bit width 10, so doubling is 1; (999 - 512) >> 7 is 3,
    // which gives class 16 + 4 + 3 = 23, a block of 1024. Using bytes - 1 keeps an exact size such
    // as 320 in its own class.
    return kSteps + 4 * doubling + static_cast<int>((over - (std::size_t{256} << doubling)) >> (6 + doubling));
}

template <int N>
constexpr std::array<std::size_t, N> class_sizes() {
    std::array<std::size_t, N> sizes{};
    for (int c = 0; c < N; ++c) {
        if (c < kSteps) {
            sizes[c] = static_cast<std::size_t>(c + 1) * 16;
        } else {
            const int doubling = (c - kSteps) / 4, step = (c - kSteps) % 4;
            sizes[c] = (std::size_t{256} << doubling) + static_cast<std::size_t>(step + 1) * (std::size_t{64} << doubling);
        }
    }
    return sizes;
}

}  // namespace

// Spins, yielding the processor, until the flag is free. It is not re-entrant: a thread that takes
// it twice waits forever.
class BlockPool::Guard {
public:
    explicit Guard(std::atomic_flag& busy) : busy_(busy) {
        while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~Guard() { busy_.clear(std::memory_order_release); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    std::atomic_flag& busy_;
};

namespace {
constexpr auto kSizes = class_sizes<16 + 4 * 6>();
static_assert(kSizes.back() == BlockPool::kLargestClass, "the last class is the largest pooled block");
}  // namespace

void* BlockPool::take(std::size_t bytes) {
    if (bytes > kLargestClass) {
        // Rounded before the word is written, so that the word minus kClasses is the block's true
        // capacity.
        bytes = rounded(bytes);
        auto* raw = static_cast<char*>(source_.take(kHeader + bytes));
        if (!raw) return nullptr;
        *reinterpret_cast<Word*>(raw) = kClasses + bytes;
        return raw + kHeader;
    }
    const int c = class_of(bytes);
    {
        Guard guard(busy_);
        if (Free* block = free_[c]) {
            free_[c] = block->next;
            // A separate load and store are enough because writers hold the guard; the atomic is
            // there for heldBytes(), which reads without it.
            held_.store(held_.load(std::memory_order_relaxed) - (kHeader + kSizes[c]), std::memory_order_relaxed);
            return block;
        }
    }
    auto* raw = static_cast<char*>(source_.take(kHeader + kSizes[c]));
    if (!raw) return nullptr;
    *reinterpret_cast<Word*>(raw) = static_cast<Word>(c);
    return raw + kHeader;
}

void BlockPool::give(void* block) {
    if (!block) return;
    const Word word = word_of(block);
    if (word < kClasses) {
        const std::size_t bytes = kHeader + kSizes[word];
        Guard guard(busy_);
        const std::size_t held = held_.load(std::memory_order_relaxed);
        if (held + bytes <= kHeldBytes) {
            // The link overlays the caller's bytes, not the word in front, so take() can hand the
            // block out again without rewriting its class.
            auto* free = static_cast<Free*>(block);
            free->next = free_[word];
            free_[word] = free;
            held_.store(held + bytes, std::memory_order_relaxed);
            return;
        }
    }
    source_.give(static_cast<char*>(block) - kHeader);
}

void* BlockPool::resize(void* block, std::size_t bytes) {
    if (!block) return take(bytes);
    const std::size_t had = capacity(block);
    if (bytes <= had) return block;
    void* grown = take(bytes);
    if (!grown) return nullptr;
    // The size first asked for is not recorded, so the whole old capacity is copied; the new block
    // is larger and has room for it.
    std::memcpy(grown, block, had);
    give(block);
    return grown;
}

std::size_t BlockPool::capacity(const void* block) {
    const Word word = word_of(block);
    return word < kClasses ? kSizes[word] : static_cast<std::size_t>(word - kClasses);
}

std::size_t BlockPool::rounded(std::size_t bytes) {
    return bytes > kLargestClass ? (bytes + 7) & ~std::size_t{7} : kSizes[class_of(bytes)];
}

void BlockPool::release() {
    // Held across the calls to the source, whose give must therefore not come back into this pool.
    Guard guard(busy_);
    for (Free*& head : free_) {
        while (Free* block = head) {
            head = block->next;
            source_.give(reinterpret_cast<char*>(block) - kHeader);
        }
    }
    held_.store(0, std::memory_order_relaxed);
}

}  // namespace platform::heap
