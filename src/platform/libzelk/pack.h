#pragma once
// Arrays handed to callers as one block, released with one SM_free.

// Copies n texts into one block: the array of n pointers first, the copies after it.
// A null text stays a null pointer. n == 0 gives a null *out. Returns 0, or a stored
// code (nothing handed out) when an argument is bad or memory runs out.
[[nodiscard]] int ZELK_pack_strings(int n, const char* const* texts, char*** out);

// One zeroed block of n * width chars, for n fixed-size texts of width chars each.
// n == 0 gives a null *out. Returns 0 or a stored code.
[[nodiscard]] int ZELK_alloc_fixed_array(int n, int width, char** out);
// The same texts reached through an array of n pointers, each to the next text of width
// chars: one block holding the pointers first, then the zeroed texts (one SM_free).
[[nodiscard]] int ZELK_alloc_fixed_array(int n, int width, char*** out);
