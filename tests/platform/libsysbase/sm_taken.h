#pragma once
// What the platform hands out in SM memory, taken into plain values and freed, so that a
// test can compare it in one expression and leaks nothing.

#include <string>
#include <vector>

#include "platform/libsysbase/sm.h"

// The text, freed. `null_as` stands for a null pointer.
inline std::string take_text(char* text, const char* null_as = "(null)") {
    std::string out = text ? text : null_as;
    SM_free(text);
    return out;
}

// The first n items of an array, freed; none when the array is null (a failed call may
// leave the count unset).
template <class T>
std::vector<T> take_items(int n, T* items) {
    std::vector<T> out(items, items + (items != nullptr ? n : 0));
    SM_free(items);
    return out;
}
