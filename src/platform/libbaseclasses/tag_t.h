#pragma once
// The handle of a persistent object: an unsigned 32-bit number, 0 for none.

#include <cstdint>

using tag_t = std::uint32_t;
