/*
 * Keeps a header and an item array in two heap blocks, and moves to new blocks when the spare
 * slots run out. Appending goes through vector_grow, which builds a larger vector with vector_new,
 * copies the pointers and frees the old one, so earlier pointers to the vector or its array go
 * stale. Removal closes the gap inside the same array and counts the slots as spare again. Sorting
 * turns the key's address into an offset once, then partitions the pointers recursively; the
 * records themselves stay where they are.
 */
#include "epm/code/ptr_vector.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/libsysbase/heap.h"

namespace {

// The key of an item, at the same distance from the record's start as the key given for
// the first item of the range.
const void* key_of(const void* item, std::ptrdiff_t offset) { return static_cast<const char*>(item) + offset; }

// Copies the bytes out instead of casting the pointer, so a key may lie at an address that its
// type's alignment would not allow.
template <class T>
T read(const void* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Whether the key at `a` is strictly less than the key at `b`; an unordered floating
// comparison counts as not less.
bool less(int key_type, const void* a, const void* b) {
    switch (key_type) {
    case PTR_VECTOR_KEY_U8: return read<std::uint8_t>(a) < read<std::uint8_t>(b);
    case PTR_VECTOR_KEY_S8: return read<std::int8_t>(a) < read<std::int8_t>(b);
    case PTR_VECTOR_KEY_U16: return read<std::uint16_t>(a) < read<std::uint16_t>(b);
    case PTR_VECTOR_KEY_S16: return read<std::int16_t>(a) < read<std::int16_t>(b);
    case PTR_VECTOR_KEY_U32: return read<std::uint32_t>(a) < read<std::uint32_t>(b);
    case PTR_VECTOR_KEY_S32: return read<std::int32_t>(a) < read<std::int32_t>(b);
    case PTR_VECTOR_KEY_F32: return read<float>(a) < read<float>(b);
    case PTR_VECTOR_KEY_F64: return read<double>(a) < read<double>(b);
    // Only the text type gets here, because sort_range refuses types outside 1 to 9 before it
    // compares anything.
    default: return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) < 0;
    }
}

// Quicksort with the first item of the range as pivot, kept at index p. Items from start to p - 1
// have smaller keys, items from p + 1 to j - 1 do not. Keys 5, 3, 8, 1 become 3, 5, 8, 1 and then
// 3, 1, 5, 8: the pivot ends at index 2, and the parts on either side are sorted in turn.
int sort_range(ptr_vector* vector, int key_type, std::ptrdiff_t offset, int start, int n) {
    if (vector->count < start + n) return 2;
    if (key_type < PTR_VECTOR_KEY_U8 || key_type > PTR_VECTOR_KEY_TEXT) return 1;
    void** items = vector->items;
    int p = start;
    for (int j = start + 1; j < start + n; ++j) {
        if (!less(key_type, key_of(items[j], offset), key_of(items[p], offset))) continue;
        // Item j goes before the pivot, the item after the pivot takes j's place.
        void* pivot = items[p];
        items[p] = items[j];
        items[j] = items[p + 1];
        items[p + 1] = pivot;
        ++p;
    }
    // A part of fewer than two items is already in order, which is also what ends the recursion.
    if (p - start >= 2) {
        if (const int result = sort_range(vector, key_type, offset, start, p - start)) return result;
    }
    const int after = start + n - (p + 1);
    if (after >= 2) return sort_range(vector, key_type, offset, p + 1, after);
    return 0;
}

}  // namespace

ptr_vector* vector_new(int slots, int increment) {
    // A vector that could never grow (its growth divides by the increment) is refused.
    if (increment < 1 || slots < 0) return nullptr;
    errno = 0;
    auto* vector = static_cast<ptr_vector*>(HEAP_malloc(sizeof(ptr_vector)));
    if (vector == nullptr) return nullptr;
    vector->count = 0;
    vector->free = slots;
    vector->increment = increment;
    // calloc of no slots may answer none; one slot keeps "none" meaning an exhausted heap.
    vector->items = static_cast<void**>(HEAP_calloc(slots > 0 ? static_cast<std::size_t>(slots) : 1, sizeof(void*)));
    if (vector->items == nullptr) {
        HEAP_free(vector);
        return nullptr;
    }
    return vector;
}

ptr_vector* vector_grow(ptr_vector* vector, int needed) {
    if (vector->free >= needed) return vector;
    // Rounds up to whole increments: 5 needed with an increment of 4 gives k = 2, so 8 slots. The
    // old spare slots are not counted in: 10 items with 2 spare move to an array of 18.
    const int k = (needed + vector->increment - 1) / vector->increment;
    ptr_vector* grown = vector_new(vector->count + k * vector->increment, vector->increment);
    if (grown == nullptr) return nullptr;
    grown->count = vector->count;
    // vector_new counted every slot as free; this leaves out those that the copied items take.
    grown->free = k * vector->increment;
    if (vector->count > 0) {
        std::memcpy(grown->items, vector->items, static_cast<std::size_t>(vector->count) * sizeof(void*));
    }
    vector_free(vector);
    return grown;
}

// When the vector has to grow, `items` must not point into its own array, which is freed before
// the copy.
ptr_vector* vector_add_n(ptr_vector* vector, int n, void* const* items) {
    ptr_vector* to_use = vector_grow(vector, n);
    if (to_use == nullptr) return nullptr;
    if (n > 0) std::memcpy(to_use->items + to_use->count, items, static_cast<std::size_t>(n) * sizeof(void*));
    to_use->count += n;
    to_use->free -= n;
    return to_use;
}

ptr_vector* vector_add(ptr_vector* vector, ...) {
    va_list args;
    va_start(args, vector);
    // Read as a void*, so the caller must pass a real pointer; a plain integer 0 has another type
    // and possibly another size.
    void* item = va_arg(args, void*);
    va_end(args);
    return vector_add_n(vector, 1, &item);
}

int vector_rem_n_at(ptr_vector* vector, int n, int index) {
    if (vector->count < index + n) {
        std::fprintf(stderr, "vector_rem_n_at: cannot remove %d elements from a vector of size %d\n", n, vector->count);
        return 2;
    }
    // With 5 items, removing 2 at index 1 leaves 2 behind the gap: items 3 and 4 move to 1 and 2.
    // The ranges may overlap, hence memmove.
    const int after = vector->count - (index + n);
    if (after > 0) {
        std::memmove(vector->items + index, vector->items + index + n, static_cast<std::size_t>(after) * sizeof(void*));
    }
    vector->count -= n;
    vector->free += n;
    return 0;
}

int vector_rem_at(ptr_vector* vector, int index) { return vector_rem_n_at(vector, 1, index); }

void* vector_at(const ptr_vector* vector, int index) { return vector->items[index]; }

int vector_count(const ptr_vector* vector) { return vector->count; }

ptr_vector* vector_free(ptr_vector* vector) {
    if (vector == nullptr) return nullptr;
    HEAP_free(vector->items);
    HEAP_free(vector);
    return nullptr;
}

int vector_sort(ptr_vector* vector, int key_type, const void* key) {
    return vector_sort_n_at(vector, key_type, key, 0, vector->count);
}

int vector_sort_n_at(ptr_vector* vector, int key_type, const void* key, int start, int n) {
    if (vector->count < start + n) return 2;
    // Leaves before items[start] is read, which an empty vector does not have. The key type is not
    // checked on this path.
    if (n <= 0) return 0;
    const std::ptrdiff_t offset = static_cast<const char*>(key) - static_cast<const char*>(vector->items[start]);
    return sort_range(vector, key_type, offset, start, n);
}

int vector_reverse(ptr_vector* vector) {
    if (vector->count < 2) return 2;
    // Starts at the innermost pair and works outwards. With 5 items it swaps 1 with 3, then 0 with
    // 4, and the middle one stays.
    for (int i = (vector->count - 2) / 2; i >= 0; --i) {
        void* kept = vector->items[i];
        vector->items[i] = vector->items[vector->count - 1 - i];
        vector->items[vector->count - 1 - i] = kept;
    }
    return 0;
}

void** vector_items(const ptr_vector* vector) { return vector != nullptr ? vector->items : nullptr; }

void** vector_copy_items(const ptr_vector* vector) {
    if (vector == nullptr) return nullptr;
    // Asks for at least one slot, so that an empty vector still gets an array and null keeps its
    // meaning of failure.
    auto** copy = static_cast<void**>(
        HEAP_malloc(static_cast<std::size_t>(vector->count > 0 ? vector->count : 1) * sizeof(void*)));
    if (copy == nullptr) return nullptr;
    if (vector->count > 0) std::memcpy(copy, vector->items, static_cast<std::size_t>(vector->count) * sizeof(void*));
    return copy;
}
