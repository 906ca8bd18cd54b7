#pragma once
// The suite's memory service. Every block handed to a caller comes from here and is
// freed with SM_free (MEM_free in the public interface). Blocks are tracked: a double,
// foreign or interior-pointer free is caught. A failed allocation gives null.

#include <cstdarg>
#include <cstddef>

void* SM_alloc(size_t size);
void* SM_calloc(size_t count, size_t size);
void* SM_realloc(void* block, size_t size);
void SM_free(void* block);
// The size asked for when a live block was allocated (or last reallocated): what a caller
// may store in it. 0 for null or for anything that is not a live block.
size_t SM_block_size(const void* block);

// A null text gives null.
char* SM_string_copy(const char* text);
// The first n bytes of text (fewer when the text ends sooner) plus a terminating zero.
char* SM_string_ncopy(const char* text, size_t n);
// Appends text to a block of SM_string_copy; may move it. A null block copies text.
// On failure gives null, and the block is unchanged and still the caller's.
char* SM_string_append(char* block, const char* text);
char* SM_sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* SM_vsprintf(const char* format, va_list args);
char* SM_sprintf_persistent(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The persistent kind lives on the same heap here and is freed by SM_free.
void* SM_alloc_persistent(size_t size);
void* SM_realloc_persistent(void* block, size_t size);
char* SM_string_copy_persistent(const char* text);

// Named areas: blocks freed all at once. They grow, or give null; they never overflow.
struct SM_area_s;
using SM_area_t = SM_area_s*;
SM_area_t SM_create_area(const char* name, size_t size);
void* SM_alloc_in_area(SM_area_t area, size_t size);
char* SM_string_copy_in_area(SM_area_t area, const char* text);
void SM_free_area(SM_area_t area);
