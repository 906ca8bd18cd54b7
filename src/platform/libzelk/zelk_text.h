#pragma once
// The application core's door to the text server.

// A new text the caller frees with MEM_free, or null when the key has no text (or
// memory ran out: 1023 stored). Callers that need a text then use the key itself.
[[nodiscard]] char* ZELK_text(const char* key);
