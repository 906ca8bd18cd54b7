#pragma once
// ptr_vector: a growable array of untyped pointers on the runtime heap, for collecting
// records whose number cannot be foreseen (deferred errors, lines, objects). It knows
// nothing of what its items point to: freeing a vector frees its two blocks, never the
// items. Internal to the engine; not exported.
//
// A vector may move when it grows: every operation that can grow it answers the vector
// to use from then on (none when the heap is exhausted, the old vector then still valid
// and still the caller's), and the caller replaces its own pointer with the result.

struct ptr_vector {
    int count;      // items held
    int free;       // spare slots after the last item
    int increment;  // growth step, fixed at creation, at least 1
    void** items;   // count + free slots; items 0 to count - 1 are valid
};

// Key types of vector_sort: the key is read at the same place in every record.
enum ptr_vector_key_e {
    PTR_VECTOR_KEY_U8 = 1,
    PTR_VECTOR_KEY_S8 = 2,
    PTR_VECTOR_KEY_U16 = 3,
    PTR_VECTOR_KEY_S16 = 4,
    PTR_VECTOR_KEY_U32 = 5,
    PTR_VECTOR_KEY_S32 = 6,
    PTR_VECTOR_KEY_F32 = 7,
    PTR_VECTOR_KEY_F64 = 8,
    PTR_VECTOR_KEY_TEXT = 9  // a text held inside the record, compared as strcmp does
};

// A new empty vector with `slots` free slots; none when the heap is exhausted, or when
// the increment is below 1 or the slots negative (such a vector could never grow).
ptr_vector* vector_new(int slots, int increment);
// Appends the one pointer given after the vector.
ptr_vector* vector_add(ptr_vector* vector, ...);
ptr_vector* vector_add_n(ptr_vector* vector, int n, void* const* items);
// Makes room for `needed` free slots, growing by whole multiples of the increment.
ptr_vector* vector_grow(ptr_vector* vector, int needed);
// Removes n items from `index` on: 0, or 2 (with a message on standard error) when the
// range goes past the count; the vector is then unchanged.
int vector_rem_n_at(ptr_vector* vector, int n, int index);
int vector_rem_at(ptr_vector* vector, int index);
// The item at the index; no bounds check.
void* vector_at(const ptr_vector* vector, int index);
int vector_count(const ptr_vector* vector);
// Frees the item array and the header; answers none.
ptr_vector* vector_free(ptr_vector* vector);
// Sorts ascending (not stable) by the key of `key_type` found at `key` inside the first
// item (vector_sort) or the item at `start` (vector_sort_n_at). 0; 1 for a key type
// outside 1 to 9; 2 for a range past the count.
int vector_sort(ptr_vector* vector, int key_type, const void* key);
int vector_sort_n_at(ptr_vector* vector, int key_type, const void* key, int start, int n);
// Reverses the order: 0, or 2 when fewer than two items are held.
int vector_reverse(ptr_vector* vector);
// The item array itself, or none for none.
void** vector_items(const ptr_vector* vector);
// A new heap array (HEAP_free) with a copy of the items; none for none, and when the heap
// is exhausted.
void** vector_copy_items(const ptr_vector* vector);
