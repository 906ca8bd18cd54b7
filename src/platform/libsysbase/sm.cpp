#include "platform/libsysbase/sm.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/control/memory.h"
#include "platform/libsysbase/faults.h"
#include "platform/libsysbase/heap.h"
#include "platform/libsysbase/undo.h"

// Every block carries a header in front of the caller's bytes: a magic word and the
// size asked for. The header alone cannot tell a live block from a freed one (reading
// a freed header is itself a fault), so the live blocks are also kept in a registry;
// a free is checked against the registry first and only then against the header.

namespace {

constexpr std::uint64_t kMagic = 0x534d424c4f434b31ULL;  // "SMBLOCK1"

struct alignas(std::max_align_t) Header {
    std::uint64_t magic;
    size_t size;
};

// The registry's nodes, one per live block, are made and dropped at every allocation and
// free: they wait on a free list (at most kKeptNodes of them) instead of going back to the
// heap, so that a block costs the registry no allocation of its own in the steady state.
template <class T>
class NodeRecycler {
public:
    using value_type = T;
    NodeRecycler() = default;
    template <class U>
    NodeRecycler(const NodeRecycler<U>&) {}

    T* allocate(std::size_t n) {
        Kept& kept = kept_nodes();
        if (n == 1 && kept.head != nullptr) {
            Free* node = kept.head;
            kept.head = node->next;
            --kept.count;
            return reinterpret_cast<T*>(node);
        }
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) {
        Kept& kept = kept_nodes();
        if (n == 1 && kept.count < kKeptNodes) {
            auto* node = reinterpret_cast<Free*>(p);
            node->next = kept.head;
            kept.head = node;
            ++kept.count;
            return;
        }
        std::allocator<T>().deallocate(p, n);
    }
    friend bool operator==(const NodeRecycler&, const NodeRecycler&) { return true; }

private:
    static constexpr std::size_t kKeptNodes = 4096;
    // A node waiting to be used again (every node the map asks for holds a pointer).
    struct Free {
        Free* next;
    };
    struct Kept {
        Free* head = nullptr;
        std::size_t count = 0;
    };
    // Never destroyed, like the registry.
    static Kept& kept_nodes() {
        static Kept* kept = new Kept;
        return *kept;
    }
};

struct Registry {
    // user pointer -> size
    std::unordered_map<const void*, size_t, std::hash<const void*>, std::equal_to<const void*>,
                       NodeRecycler<std::pair<const void* const, size_t>>>
        live;
    size_t live_bytes = 0;
    long rejected_frees = 0;
};

// Never destroyed: blocks may still be freed by static destructors at exit.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

constexpr size_t kMaxBlock = SIZE_MAX / 2 - sizeof(Header);

void* user_of(Header* header) { return header + 1; }
Header* header_of(void* block) { return static_cast<Header*>(block) - 1; }

// Allocates a tracked block without asking the allocation fault switch; the public
// entry points ask it once per call, so one call counts as one allocation.
void* allocate_tracked(size_t size, bool zeroed) {
    if (size > kMaxBlock) return nullptr;
    void* raw = zeroed ? std::calloc(1, sizeof(Header) + size) : std::malloc(sizeof(Header) + size);
    if (!raw) {
        HEAP_note_failed_allocation();
        return nullptr;
    }
    auto* header = new (raw) Header{kMagic, size};
    void* block = user_of(header);
    auto& reg = registry();
    reg.live.emplace(block, size);
    reg.live_bytes += size;
    return block;
}

void* allocate(size_t size, bool zeroed = false) {
    if (platform::faults::take_allocation()) return nullptr;
    return allocate_tracked(size, zeroed);
}

// A free of something that is not a live block: in test builds the process stops at
// once, so the fault is seen where it happens; elsewhere the free is refused, which
// leaks at worst instead of corrupting the heap.
void reject(const char* operation, const void* block, const char* why) {
    std::fprintf(stderr, "%s(%p): %s\n", operation, block, why);
#ifdef WF_TRACKING_ABORTS
    std::abort();
#else
    ++registry().rejected_frees;
#endif
}

const char* classify_unknown(const void* block) {
    auto address = reinterpret_cast<std::uintptr_t>(block);
    for (const auto& [start, size] : registry().live) {
        auto first = reinterpret_cast<std::uintptr_t>(start);
        bool inside = address >= first - sizeof(Header) && address < first + (size ? size : 1);
        if (inside) return "pointer into the middle of a live block";
    }
    return "not a live block (freed already, or never allocated here)";
}

// Checks a block handed back to us; returns its size, or false when it was rejected.
bool check_live(const char* operation, void* block, size_t* size) {
    auto& reg = registry();
    auto it = reg.live.find(block);
    if (it == reg.live.end()) {
        reject(operation, block, classify_unknown(block));
        return false;
    }
    const Header* header = header_of(block);
    if (header->magic != kMagic || header->size != it->second) {
        reject(operation, block, "block header overwritten");
        return false;
    }
    *size = it->second;
    return true;
}

void release(void* block, size_t size) {
    auto& reg = registry();
    reg.live.erase(block);
    reg.live_bytes -= size;
    Header* header = header_of(block);
    header->magic = 0;
    std::free(header);
}

char* copy_text(const char* text, size_t length) {
    auto* copy = static_cast<char*>(allocate(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace

void* SM_alloc(size_t size) { return allocate(size); }

void* SM_calloc(size_t count, size_t size) {
    if (size != 0 && count > kMaxBlock / size) return nullptr;
    return allocate(count * size, true);
}

void* SM_realloc(void* block, size_t size) {
    if (!block) return SM_alloc(size);
    size_t old_size = 0;
    if (!check_live("SM_realloc", block, &old_size)) return nullptr;
    // On failure the old block stays valid and owned by the caller, as with realloc.
    void* moved = allocate(size);
    if (!moved) return nullptr;
    std::memcpy(moved, block, old_size < size ? old_size : size);
    release(block, old_size);
    return moved;
}

void SM_free(void* block) {
    if (!block) return;
    size_t size = 0;
    if (!check_live("SM_free", block, &size)) return;
    release(block, size);
}

size_t SM_block_size(const void* block) {
    if (!block) return 0;
    const auto& live = registry().live;
    const auto it = live.find(block);
    return it != live.end() ? it->second : 0;
}

char* SM_string_copy(const char* text) {
    if (!text) return nullptr;
    return copy_text(text, std::strlen(text));
}

char* SM_string_ncopy(const char* text, size_t n) {
    if (!text) return nullptr;
    // Never reads past the text's end when the text is shorter than n.
    return copy_text(text, strnlen(text, n));
}

char* SM_string_append(char* block, const char* text) {
    if (!block) return SM_string_copy(text ? text : "");
    if (!text || !*text) return block;
    size_t have = std::strlen(block);
    size_t add = std::strlen(text);
    auto* grown = static_cast<char*>(SM_realloc(block, have + add + 1));
    if (!grown) return nullptr;  // the caller's block is untouched and still theirs
    std::memcpy(grown + have, text, add + 1);
    return grown;
}

char* SM_vsprintf(const char* format, va_list args) {
    if (!format) return nullptr;
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return nullptr;
    auto* text = static_cast<char*>(allocate(static_cast<size_t>(length) + 1));
    if (!text) return nullptr;
    std::vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
    return text;
}

char* SM_sprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = SM_vsprintf(format, args);
    va_end(args);
    return text;
}

char* SM_sprintf_persistent(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = SM_vsprintf(format, args);
    va_end(args);
    return text;
}

void* SM_alloc_persistent(size_t size) { return SM_alloc(size); }
void* SM_realloc_persistent(void* block, size_t size) { return SM_realloc(block, size); }
char* SM_string_copy_persistent(const char* text) { return SM_string_copy(text); }

// ---- areas ----
// An area hands out pieces of larger chunks and frees them all at once. A request
// that does not fit the current chunk gets a new chunk (at least the area's size), so
// a piece never runs past its chunk.

struct SM_area_s {
    std::string name;
    size_t chunk_size = 0;
    std::vector<char*> chunks;
    size_t used = 0;  // bytes used in chunks.back()
    size_t room = 0;  // capacity of chunks.back()
};

namespace {

constexpr size_t kAreaAlign = alignof(std::max_align_t);

bool round_up(size_t size, size_t* rounded) {
    if (size > SIZE_MAX - (kAreaAlign - 1)) return false;
    *rounded = (size + kAreaAlign - 1) / kAreaAlign * kAreaAlign;
    return true;
}

void* carve(SM_area_t area, size_t size) {
    size_t need = 0;
    if (!round_up(size == 0 ? 1 : size, &need)) return nullptr;
    if (area->chunks.empty() || area->room - area->used < need) {
        size_t capacity = need > area->chunk_size ? need : area->chunk_size;
        auto* chunk = static_cast<char*>(allocate_tracked(capacity, false));
        if (!chunk) return nullptr;
        area->chunks.push_back(chunk);
        area->used = 0;
        area->room = capacity;
    }
    char* piece = area->chunks.back() + area->used;
    area->used += need;
    return piece;
}

}  // namespace

SM_area_t SM_create_area(const char* name, size_t size) {
    if (platform::faults::take_allocation()) return nullptr;
    auto* area = new (std::nothrow) SM_area_s;
    if (!area) return nullptr;
    area->name = name ? name : "";
    size_t chunk = 0;
    area->chunk_size = round_up(size == 0 ? kAreaAlign : size, &chunk) ? chunk : kAreaAlign;
    return area;
}

void* SM_alloc_in_area(SM_area_t area, size_t size) {
    if (!area) return nullptr;
    if (platform::faults::take_allocation()) return nullptr;
    return carve(area, size);
}

char* SM_string_copy_in_area(SM_area_t area, const char* text) {
    if (!area || !text) return nullptr;
    if (platform::faults::take_allocation()) return nullptr;
    size_t length = std::strlen(text);
    if (length == SIZE_MAX) return nullptr;
    auto* copy = static_cast<char*>(carve(area, length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length + 1);
    return copy;
}

void SM_free_area(SM_area_t area) {
    if (!area) return;
    for (char* chunk : area->chunks) SM_free(chunk);
    delete area;
}

// ---- control ----

namespace platform::control {

void reset_memory() {
    // Blocks are never freed here: the engine's process-wide state may still point to
    // them. Open undo levels are dropped without restoring anything, because the
    // ranges they name may belong to a world that is gone.
    platform::undo::drop_levels();
    registry().rejected_frees = 0;
}

long live_blocks() { return static_cast<long>(registry().live.size()); }

size_t live_bytes() { return registry().live_bytes; }

long rejected_frees() { return registry().rejected_frees; }

}  // namespace platform::control
